// A contiguous array that keeps spare room before its first element as well as after its
// last, so that an element put in or taken out moves the elements on the shorter side of it
// instead of every one after it. A scan's document pointers and their marks live in one: they
// are ordered by kind and id, and a creation or deletion in a large kind near the front (an
// archive, an interaction) moved most of them by one place on a vector.
// Otherwise it behaves as the parts of std::vector its callers use: the elements are
// contiguous, any change may move them all (iterators and addresses are then void), and
// data() + i is the i-th element.
// Threading: none of its own; as a std::vector.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

namespace kithward_core::workspace {

template <typename T>
class TwoEndedArray {
  public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    TwoEndedArray() = default;
    TwoEndedArray(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
    TwoEndedArray(const TwoEndedArray& other) { assign(other.begin(), other.end()); }
    TwoEndedArray(TwoEndedArray&& other) noexcept { steal(other); }
    TwoEndedArray& operator=(const TwoEndedArray& other) {
        if (this != &other) {
            clear();
            assign(other.begin(), other.end());
        }
        return *this;
    }
    TwoEndedArray& operator=(TwoEndedArray&& other) noexcept {
        if (this != &other) {
            release();
            steal(other);
        }
        return *this;
    }
    TwoEndedArray& operator=(std::initializer_list<T> items) {
        clear();
        assign(items.begin(), items.end());
        return *this;
    }
    ~TwoEndedArray() { release(); }

    T* data() { return slots_ + head_; }
    const T* data() const { return slots_ + head_; }
    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    std::size_t size() const { return size_; }
    // The elements it holds room for from the first on.
    std::size_t capacity() const { return capacity_ - head_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T& front() { return data()[0]; }
    T& back() { return data()[size_ - 1]; }
    const T& front() const { return data()[0]; }
    const T& back() const { return data()[size_ - 1]; }

    // Room for `count` elements from the first on, without moving them again.
    void reserve(std::size_t count) {
        if (head_ + count > capacity_)
            move_to(count);
    }
    void push_back(T&& item) {
        if (head_ + size_ == capacity_)
            move_to(grown());
        new (data() + size_) T(std::move(item));
        ++size_;
    }
    void push_back(const T& item) { push_back(T(item)); }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        push_back(T(std::forward<Args>(args)...));
        return back();
    }
    void resize(std::size_t count) {
        if (head_ + count > capacity_)
            move_to(std::max(count, grown()));
        while (size_ < count) {
            new (data() + size_) T();
            ++size_;
        }
        while (size_ > count)
            data()[--size_].~T();
    }
    void clear() {
        std::destroy(begin(), end());
        size_ = 0;
    }

    // Moves the elements before `at` one place towards the front when they are fewer than
    // those after it and there is room there; otherwise those after it one place back.
    iterator insert(const_iterator at, T&& item) {
        const std::size_t place = static_cast<std::size_t>(at - begin());
        if (head_ > 0 && place < size_ / 2) {
            T* first = data();
            if (place == 0) {
                new (first - 1) T(std::move(item));
            } else {
                new (first - 1) T(std::move(first[0]));
                std::move(first + 1, first + place, first);
                first[place - 1] = std::move(item);
            }
            --head_;
            ++size_;
            return data() + place;
        }
        if (head_ + size_ == capacity_)
            move_to(grown());
        T* first = data();
        if (place == size_) {
            new (first + size_) T(std::move(item));
        } else {
            new (first + size_) T(std::move(first[size_ - 1]));
            std::move_backward(first + place, first + size_ - 1, first + size_);
            first[place] = std::move(item);
        }
        ++size_;
        return data() + place;
    }
    // Moves the elements on the shorter side of `at` one place towards it.
    iterator erase(const_iterator at) {
        const std::size_t place = static_cast<std::size_t>(at - begin());
        T* first = data();
        if (place < size_ / 2) {
            std::move_backward(first, first + place, first + place + 1);
            first[0].~T();
            ++head_;
        } else {
            std::move(first + place + 1, first + size_, first + place);
            first[size_ - 1].~T();
        }
        --size_;
        return data() + place;
    }
    iterator erase(const_iterator from, const_iterator to) {
        const std::size_t place = static_cast<std::size_t>(from - begin());
        const std::size_t count = static_cast<std::size_t>(to - from);
        if (count == 0)
            return data() + place;  // no element may be moved onto itself
        T* first = data();
        std::move(first + place + count, first + size_, first + place);
        std::destroy(first + size_ - count, first + size_);
        size_ -= count;
        return data() + place;
    }

    friend bool operator==(const TwoEndedArray& a, const TwoEndedArray& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

  private:
    template <typename It>
    void assign(It from, It to) {
        reserve(static_cast<std::size_t>(std::distance(from, to)));
        for (; from != to; ++from)
            push_back(T(*from));
    }
    std::size_t grown() const { return std::max<std::size_t>(16, size_ * 2); }
    // Into storage of `count` slots after the first element, with room before it in
    // proportion.
    void move_to(std::size_t count) {
        count = std::max(count, size_);
        const std::size_t room = count / 16 + 16;
        T* slots = static_cast<T*>(
            ::operator new((room + count) * sizeof(T), std::align_val_t(alignof(T))));
        std::uninitialized_move(begin(), end(), slots + room);
        const std::size_t size = size_;
        release();
        slots_ = slots;
        head_ = room;
        size_ = size;
        capacity_ = room + count;
    }
    void release() {
        if (slots_ == nullptr)
            return;
        std::destroy(begin(), end());
        ::operator delete(slots_, std::align_val_t(alignof(T)));
        slots_ = nullptr;
        head_ = size_ = capacity_ = 0;
    }
    void steal(TwoEndedArray& other) {
        slots_ = std::exchange(other.slots_, nullptr);
        head_ = std::exchange(other.head_, 0);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }

    T* slots_ = nullptr;
    std::size_t head_ = 0;  // free slots before the first element
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // all slots, those before the first element included
};

}  // namespace kithward_core::workspace
