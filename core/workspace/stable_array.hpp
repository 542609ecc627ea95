// An array whose elements keep their addresses while the array around them changes: each
// element lives in its own allocation (or in one made for many at once) and the array holds
// the pointers, in a two-ended array. An element put in or taken out moves pointers on the shorter
// side of it, eight bytes each, where a scan's documents (well over a hundred bytes each) used to
// move themselves: a creation in a workspace of a hundred thousand interactions moved tens of
// thousands of documents, megabytes bound by memory, before the next read could start.
// Lookups built from a scan may keep an element's address for as long as the element
// itself stays in the array, whatever comes or goes around it.
// Otherwise it behaves as the parts of std::vector its callers use, with random-access
// iterators over the elements themselves. Algorithms that assign through them (a reverse, a
// remove_if) move contents between the elements, which then keep their addresses but not
// their contents; whatever must follow an element is moved with `swap_slots` and `reorder`.
// Threading: none of its own; as a std::vector.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "core/workspace/two_ended_array.hpp"

namespace kithward_core::workspace {

template <typename T>
class StableArray {
    template <bool Const>
    class Iterator {
        using Slot = T* const*;

      public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const T&, T&>;
        using pointer = std::conditional_t<Const, const T*, T*>;

        Iterator() = default;
        explicit Iterator(Slot at) : at_(at) {}
        // A mutable iterator is a constant one too.
        operator Iterator<true>() const requires(!Const) { return Iterator<true>(at_); }

        reference operator*() const { return **at_; }
        pointer operator->() const { return *at_; }
        reference operator[](difference_type n) const { return *at_[n]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) { return Iterator(at_++); }
        Iterator& operator--() {
            --at_;
            return *this;
        }
        Iterator operator--(int) { return Iterator(at_--); }
        Iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        Iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return a.at_ - b.at_;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.at_ <=> b.at_; }

        Slot slot() const { return at_; }

      private:
        Slot at_ = nullptr;
    };

  public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    StableArray() = default;
    StableArray(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
    // So that a list of documents built as a vector can be laid into a scan.
    StableArray(const std::vector<T>& items) { assign(items.begin(), items.end()); }
    StableArray(const StableArray& other) { assign(other.begin(), other.end()); }
    StableArray(StableArray&& other) noexcept
        : slots_(std::move(other.slots_)),
          blocks_(std::move(other.blocks_)),
          last_block_(std::exchange(other.last_block_, nullptr)) {}
    StableArray& operator=(const StableArray& other) {
        if (this != &other) {
            clear();
            assign(other.begin(), other.end());
        }
        return *this;
    }
    StableArray& operator=(StableArray&& other) noexcept {
        if (this != &other) {
            clear();
            slots_ = std::move(other.slots_);
            blocks_ = std::move(other.blocks_);
            last_block_ = std::exchange(other.last_block_, nullptr);
        }
        return *this;
    }
    StableArray& operator=(std::initializer_list<T> items) {
        clear();
        assign(items.begin(), items.end());
        return *this;
    }
    StableArray& operator=(const std::vector<T>& items) {
        clear();
        assign(items.begin(), items.end());
        return *this;
    }
    ~StableArray() { clear(); }

    iterator begin() { return iterator(slots_.data()); }
    iterator end() { return iterator(slots_.data() + slots_.size()); }
    const_iterator begin() const { return const_iterator(slots_.data()); }
    const_iterator end() const { return const_iterator(slots_.data() + slots_.size()); }
    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    T& operator[](std::size_t i) { return *slots_[i]; }
    const T& operator[](std::size_t i) const { return *slots_[i]; }
    T& front() { return *slots_.front(); }
    T& back() { return *slots_.back(); }
    const T& front() const { return *slots_.front(); }
    const T& back() const { return *slots_.back(); }
    // The addresses of the elements, in order: element i is *elements()[i].
    std::span<const T* const> elements() const { return {slots_.data(), slots_.size()}; }

    // Room for `count` elements' pointers, without moving them again.
    void reserve(std::size_t count) { slots_.reserve(count); }
    void push_back(T&& item) { push_back(std::make_unique<T>(std::move(item))); }
    void push_back(const T& item) { push_back(std::make_unique<T>(item)); }
    void push_back(std::unique_ptr<T> item) {
        slots_.push_back(item.get());  // may move the pointers, never the element
        item.release();
    }
    void resize(std::size_t count) {
        slots_.reserve(count);
        while (slots_.size() < count)
            push_back(std::make_unique<T>());
        while (slots_.size() > count) {
            end_element(slots_.back());
            slots_.erase(slots_.end() - 1);
        }
    }
    void clear() {
        for (T* element : slots_)
            end_element(element);
        slots_.clear();
    }

    iterator insert(const_iterator at, T&& item) {
        return insert(at, std::make_unique<T>(std::move(item)));
    }
    // The element itself comes in, at the address it has.
    iterator insert(const_iterator at, std::unique_ptr<T> item) {
        const auto place = at - begin();
        auto it = slots_.insert(slots_.begin() + place, item.get());
        item.release();
        return iterator(it);
    }
    iterator erase(const_iterator at) {
        end_element(*at.slot());
        return iterator(slots_.erase(slots_.begin() + (at - begin())));
    }
    iterator erase(const_iterator from, const_iterator to) {
        const auto place = from - begin();
        for (auto it = from; it != to; ++it)
            end_element(*it.slot());
        return iterator(slots_.erase(slots_.begin() + place, slots_.begin() + (to - begin())));
    }
    // The element at `at` leaves the array whole (at the address it has, unless it was made
    // in a block: then its value moves to an element of its own).
    std::unique_ptr<T> take(const_iterator at) {
        std::unique_ptr<T> taken = own(*at.slot());
        slots_.erase(slots_.begin() + (at - begin()));
        return taken;
    }

    // `count` default elements appended, made side by side in a block of room for many: for
    // an array filled in place, where thousands of small allocations (on several threads at
    // once) cost more than the filling. They go into the room left in the last block, or into
    // a new one with room for at least `room` elements and twice the last one's, so that
    // batch after batch appended takes few allocations. `prepare(data, bytes)` sees each new
    // block before the first element is made in it. Each element is ended where it lies, and
    // a block goes with the last of its elements.
    template <typename Prepare>
    void append_block(std::size_t count, Prepare&& prepare, std::size_t room = 0) {
        if (count == 0)
            return;
        Block& block = room_for(count, prepare, room);
        for (std::size_t i = 0; i < count; ++i) {
            slots_.push_back(new (block.first + block.used) T());
            ++block.used;
            ++block.live;
        }
        last_block_ = &block;
    }
    void append_block(std::size_t count) {
        append_block(count, [](void*, std::size_t) {});
    }
    // `count` elements appended as append_block appends them, made by the caller instead of
    // made default first: `make(places)` constructs one element at each of places[0] ..
    // places[count - 1], on whatever threads it likes, before it returns, and must not throw.
    // For an array filled in place on several threads: made default on one thread, its
    // fresh memory was first touched there, one page after another.
    template <typename Make>
    void append_made(std::size_t count, Make&& make, std::size_t room = 0) {
        if (count == 0)
            return;
        Block& block = room_for(
            count, [](void*, std::size_t) {}, room);
        T* places = block.first + block.used;
        make(places);
        for (std::size_t i = 0; i < count; ++i)
            slots_.push_back(places + i);
        block.used += count;
        block.live += count;
        last_block_ = &block;
    }

    // The element at `i` leaves whole (as with `take`), and its slot stays empty: an array
    // with an empty slot may only be let go, cleared, or have the slot erased or swapped
    // away, for the elements of an array about to be dropped to go on into another.
    std::unique_ptr<T> release(std::size_t i) { return own(std::exchange(slots_[i], nullptr)); }

    // The elements change places, each keeping its address.
    void swap_slots(std::size_t a, std::size_t b) { std::swap(slots_[a], slots_[b]); }
    // The element at place order[i] comes to place i; `order` holds every place once.
    void reorder(std::span<const std::size_t> order) {
        TwoEndedArray<T*> ordered;
        ordered.reserve(slots_.size());
        for (std::size_t i : order)
            ordered.push_back(slots_[i]);
        slots_ = std::move(ordered);
    }

    friend bool operator==(const StableArray& a, const StableArray& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

  private:
    template <typename It>
    void assign(It from, It to) {
        slots_.reserve(static_cast<std::size_t>(std::distance(from, to)));
        for (; from != to; ++from)
            push_back(std::make_unique<T>(*from));
    }

    static constexpr std::align_val_t kAlign{alignof(T)};
    // Elements made side by side in one allocation: `used` of its `capacity` made, `live` of
    // them still there.
    struct Block {
        T* first = nullptr;
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::size_t live = 0;
    };

    // Room for `count` more pointers, and the last block when it has room for `count` more
    // elements, else a new block (seen by `prepare` first) with room for at least `room` and
    // twice the last one's.
    template <typename Prepare>
    Block& room_for(std::size_t count, Prepare&& prepare, std::size_t room) {
        if (slots_.size() + count > slots_.capacity())
            slots_.reserve(std::max(slots_.size() + count, slots_.size() * 2));
        Block* block = last_block_;
        if (block != nullptr && block->capacity - block->used >= count)
            return *block;
        const std::size_t capacity =
            std::max({count, room, block != nullptr ? block->capacity * 2 : 0});
        Block made{static_cast<T*>(::operator new(capacity * sizeof(T), kAlign)), capacity};
        prepare(static_cast<void*>(made.first), capacity * sizeof(T));
        auto at = blocks_.insert(std::upper_bound(blocks_.begin(), blocks_.end(), made.first,
                                                  [](const T* first, const Block& b) {
                                                      return std::less<const T*>()(first, b.first);
                                                  }),
                                 made);
        return *at;
    }

    // The block `element` lies in, if any.
    Block* find_block(const T* element) {
        auto it = std::upper_bound(
            blocks_.begin(), blocks_.end(), element,
            [](const T* e, const Block& b) { return std::less<const T*>()(e, b.first); });
        if (it == blocks_.begin())
            return nullptr;
        --it;
        return std::less<const T*>()(element, it->first + it->capacity) ? &*it : nullptr;
    }
    void end_element(T* element) {
        if (element == nullptr)
            return;
        Block* block = blocks_.empty() ? nullptr : find_block(element);
        if (block == nullptr) {
            delete element;
            return;
        }
        element->~T();
        if (--block->live == 0) {
            ::operator delete(block->first, kAlign);
            blocks_.erase(blocks_.begin() + (block - blocks_.data()));
            last_block_ = nullptr;  // it may have moved in `blocks_`
        }
    }
    // An element of the array as one of its own: a block's element gives its value to a new one.
    std::unique_ptr<T> own(T* element) {
        if (element == nullptr || blocks_.empty() || find_block(element) == nullptr)
            return std::unique_ptr<T>(element);
        auto owned = std::make_unique<T>(std::move(*element));
        end_element(element);
        return owned;
    }

    TwoEndedArray<T*> slots_;      // each owned; null only after `release`
    std::vector<Block> blocks_;    // by address
    Block* last_block_ = nullptr;  // where append_block made elements last, while it lasts
};

}  // namespace kithward_core::workspace
