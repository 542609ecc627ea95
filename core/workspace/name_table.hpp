// A map from directory entry names (raw bytes) to small records: the per-file state that
// the scan cache and the watcher keep for every file of an open workspace. A node-based
// map spends, per file, a node with a hash link and a heap block for each name longer
// than a string's inline buffer (a "<uuid>.json" name is); on a large workspace that was
// about half of what the records themselves hold. Here the names lie end to end in large
// blocks, the records in blocks of 256 entries, and an open-addressing index finds them:
// each place holds a record number beside 32 bits of its name's hash, so a probe reads a
// name only where those bits match and growing never hashes a name again (on a large
// folder nearly every other step of a probe was a name fetched from another block, a
// cache miss). Inserting never moves a record, so a pointer from `find`
// stays valid until the next erase; erasing moves the last record into the hole. A table
// mapped from another (map_values) shares its blocks of names instead of copying them: a
// name, once written, is never written again (erased names are left in place until a
// compaction writes the live ones into new blocks), so the two tables only ever read the
// shared bytes; the copy writes its next names into blocks of its own, and the original
// goes on writing after its last name, past every byte the copy reads. Limits:
// fewer than 2^32 - 1 records and 4 GiB of names. The order of `for_each` is
// unspecified: callers that report something sort it.
// Threading: none of its own; one owner at a time, like any standard container. Two
// tables that share names may be used on two threads at once.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kithward_core::workspace::name_table {

template <class Value>
class NameTable {
  public:
    NameTable() = default;
    NameTable(NameTable&& other) noexcept { *this = std::move(other); }
    NameTable& operator=(NameTable&& other) noexcept {
        slots_ = std::move(other.slots_);
        names_ = std::move(other.names_);
        index_ = std::move(other.index_);
        size_ = std::exchange(other.size_, 0);
        name_end_ = std::exchange(other.name_end_, 0);
        name_garbage_ = std::exchange(other.name_garbage_, 0);
        other.slots_.clear();
        other.names_.clear();
        other.index_.clear();
        return *this;
    }
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    Value* find(std::string_view name) {
        std::size_t at = locate(name);
        return at == kNowhere ? nullptr : &slot(record_of(index_[at])).value;
    }
    const Value* find(std::string_view name) const {
        std::size_t at = locate(name);
        return at == kNowhere ? nullptr : &slot(record_of(index_[at])).value;
    }
    bool contains(std::string_view name) const { return locate(name) != kNowhere; }

    // The record of `name`, a value-initialised one when the name is new.
    Value& operator[](std::string_view name) {
        if (Value* found = find(name))
            return *found;
        return add(name, Value{});
    }
    // Sets the record of `name`, adding the name when it is new.
    Value& assign(std::string_view name, Value value) {
        if (Value* found = find(name)) {
            *found = std::move(value);
            return *found;
        }
        return add(name, std::move(value));
    }
    // Adds `name` with `value` when the name is new: its record, or nothing (and the
    // value dropped) when the name was there. One probe for both.
    Value* add_new(std::string_view name, Value value) {
        const std::uint64_t h = hash(name);
        if (locate(name, h) != kNowhere)
            return nullptr;
        return &add(name, h, std::move(value));
    }

    // Whether the name was there.
    bool erase(std::string_view name) {
        std::size_t at = locate(name);
        if (at == kNowhere)
            return false;
        remove(record_of(index_[at]), at);
        settle();
        return true;
    }
    // Erases every record for which `predicate(name, value)` holds; the number erased.
    template <class Predicate>
    std::size_t erase_if(Predicate predicate) {
        std::size_t erased = 0;
        for (std::size_t i = 0; i < size_;) {
            Slot& item = slot(i);
            if (predicate(name_of(item), static_cast<const Value&>(item.value))) {
                remove(i, position_of(i));
                ++erased;  // the last record now sits at `i`: look at it next
            } else {
                ++i;
            }
        }
        settle();
        return erased;
    }
    void clear() { *this = NameTable(); }

    // The bytes of the blocks of names that no other table shares (for tests and
    // measurements).
    std::size_t unshared_name_bytes() const {
        std::size_t bytes = 0;
        for (std::size_t block = 0; block < names_.size(); ++block) {
            if (names_[block] && names_[block].use_count() == 1) {
                std::size_t blocks = 1;
                while (block + blocks < names_.size() && !names_[block + blocks])
                    ++blocks;
                bytes += blocks * kNameBlock;
            }
        }
        return bytes;
    }

    // `function(name, value)` for every record; it must not add or erase any.
    template <class Function>
    void for_each(Function function) {
        for (std::size_t i = 0; i < size_; ++i)
            function(name_of(slot(i)), slot(i).value);
    }
    template <class Function>
    void for_each(Function function) const {
        for (std::size_t i = 0; i < size_; ++i)
            function(name_of(slot(i)), slot(i).value);
    }

    // A table of the same names with `map(name, value)` as each one's record: the index is
    // copied whole, none hashed or placed again, and the blocks of names are shared, not
    // copied (a large folder's table is handed on this way at every open, and the scan and
    // the watcher then hold the same names for as long as the workspace is open).
    template <class To, class Map>
    NameTable<To> map_values(Map map) const& {
        NameTable<To> out;
        out.index_ = index_;
        out.names_ = names_;
        map_records(*this, out, map);
        // This table goes on writing after its last name, in a block `out` shares: `out`
        // writes its own next names from a block of its own.
        out.name_end_ = names_.size() * kNameBlock;
        return out;
    }
    // The same from a table given up: its names and index move over as they are, and each
    // block of its records is let go once mapped, so the two tables never stand whole side
    // by side. This table is left empty.
    template <class To, class Map>
    NameTable<To> map_values(Map map) && {
        NameTable<To> out;
        map_records(*this, out, map);
        out.index_ = std::move(index_);
        out.names_ = std::move(names_);
        clear();
        return out;
    }

  private:
    template <class>
    friend class NameTable;

    // The records of `out` from those of `from`, mapped: everything of `out` but names and
    // index. A table given up (not const) lets each block of its records go once mapped.
    template <class Self, class To, class Map>
    static void map_records(Self& from, NameTable<To>& out, Map& map) {
        out.slots_.reserve(from.slots_.size());
        for (std::size_t i = 0; i < from.size_; ++i) {
            if (i % kSlotBlock == 0)
                out.slots_.push_back(std::make_unique<typename NameTable<To>::Slot[]>(kSlotBlock));
            const Slot& item = from.slot(i);
            auto& to = out.slot(i);
            to.name_at = item.name_at;
            to.name_size = item.name_size;
            to.value = map(from.name_of(item), static_cast<const Value&>(item.value));
            if constexpr (!std::is_const_v<Self>) {
                if ((i + 1) % kSlotBlock == 0)
                    from.slots_[i / kSlotBlock].reset();
            }
        }
        out.size_ = from.size_;
        out.name_end_ = from.name_end_;
        out.name_garbage_ = from.name_garbage_;
    }

    struct Slot {
        std::uint32_t name_at = 0;  // in names_, as a block number times kNameBlock + offset
        std::uint32_t name_size = 0;
        Value value{};
    };
    static constexpr std::size_t kSlotBlock = 256;
    static constexpr std::size_t kNameBlock = 16 * 1024;
    // An index place: the record number in the low half, the low 32 bits of its name's
    // hash in the high half. No record has the number 2^32 - 1, so no place in use is
    // kEmpty.
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);
    static constexpr std::size_t kMinIndex = 16;

    static std::uint64_t hash(std::string_view name) {
        return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
    }
    static std::uint64_t place_value(std::uint64_t h, std::size_t record) {
        return h << 32 | record;
    }
    static std::size_t record_of(std::uint64_t place) { return static_cast<std::uint32_t>(place); }
    std::size_t home_of(std::uint64_t h) const { return static_cast<std::size_t>(h) & mask(); }

    Slot& slot(std::size_t i) { return slots_[i / kSlotBlock][i % kSlotBlock]; }
    const Slot& slot(std::size_t i) const { return slots_[i / kSlotBlock][i % kSlotBlock]; }
    std::string_view name_of(const Slot& item) const {
        if (item.name_size == 0)
            return {};
        return {names_[item.name_at / kNameBlock].get() + item.name_at % kNameBlock,
                item.name_size};
    }
    std::size_t mask() const { return index_.size() - 1; }

    // Where the index holds `name` (whose hash is `h`), or kNowhere.
    std::size_t locate(std::string_view name) const { return locate(name, hash(name)); }
    std::size_t locate(std::string_view name, std::uint64_t h) const {
        if (index_.empty())
            return kNowhere;
        for (std::size_t at = home_of(h); index_[at] != kEmpty; at = (at + 1) & mask()) {
            if (index_[at] >> 32 == h && name_of(slot(record_of(index_[at]))) == name)
                return at;
        }
        return kNowhere;
    }
    // Where the index holds record `i`.
    std::size_t position_of(std::size_t i) const {
        std::size_t at = home_of(hash(name_of(slot(i))));
        while (index_[at] == kEmpty || record_of(index_[at]) != i)
            at = (at + 1) & mask();
        return at;
    }
    // The first free place on the probe path of a hash.
    std::size_t free_place(std::uint64_t h) const {
        std::size_t at = home_of(h);
        while (index_[at] != kEmpty)
            at = (at + 1) & mask();
        return at;
    }

    Value& add(std::string_view name, Value value) {
        return add(name, hash(name), std::move(value));
    }
    Value& add(std::string_view name, std::uint64_t h, Value value) {
        // At most three quarters full, so a probe stays short.
        if ((size_ + 1) * 4 > index_.size() * 3)
            reindex(std::max(kMinIndex, index_.size() * 2));
        if (size_ == slots_.size() * kSlotBlock)
            slots_.push_back(std::make_unique<Slot[]>(kSlotBlock));
        Slot& item = slot(size_);
        store_name(item, name);
        item.value = std::move(value);
        index_[free_place(h)] = place_value(h, size_);
        ++size_;
        return item.value;
    }

    void store_name(Slot& item, std::string_view name) {
        item.name_size = static_cast<std::uint32_t>(name.size());
        if (name.empty()) {
            item.name_at = 0;
            return;
        }
        // A name never straddles two blocks; one longer than a block gets a block of its
        // own, with empty numbers after it so that positions stay block number times size.
        std::size_t block = name_end_ / kNameBlock;
        if (block >= names_.size() || name_end_ % kNameBlock + name.size() > kNameBlock) {
            block = names_.size();
            std::size_t blocks = (name.size() + kNameBlock - 1) / kNameBlock;
            names_.push_back(std::make_shared_for_overwrite<char[]>(blocks * kNameBlock));
            for (std::size_t i = 1; i < blocks; ++i)
                names_.emplace_back();
            name_end_ = block * kNameBlock;
        }
        std::memcpy(names_[block].get() + name_end_ % kNameBlock, name.data(), name.size());
        item.name_at = static_cast<std::uint32_t>(name_end_);
        name_end_ += name.size();
        if (name.size() > kNameBlock)
            name_end_ = names_.size() * kNameBlock;  // the next name starts a new block
    }

    // Takes record `i`, held at index place `at`, out; the last record moves into it.
    void remove(std::size_t i, std::size_t at) {
        unlink(at);
        name_garbage_ += slot(i).name_size;
        std::size_t last = size_ - 1;
        if (i != last) {
            const std::size_t moved = position_of(last);
            index_[moved] = place_value(index_[moved] >> 32, i);
            slot(i) = std::move(slot(last));
        }
        slot(last) = Slot{};  // gives back what the record held
        --size_;
    }

    // Empties index place `hole`, moving later entries of the same probe run back so that
    // every entry stays reachable from its home place.
    void unlink(std::size_t hole) {
        for (std::size_t next = (hole + 1) & mask(); index_[next] != kEmpty;
             next = (next + 1) & mask()) {
            std::size_t home = home_of(index_[next] >> 32);
            // The entry may move into the hole unless its home lies after the hole.
            if (((next - home) & mask()) >= ((next - hole) & mask())) {
                index_[hole] = index_[next];
                hole = next;
            }
        }
        index_[hole] = kEmpty;
    }

    void reindex(std::size_t places) {
        std::vector<std::uint64_t> old = std::move(index_);
        index_.assign(places, kEmpty);
        for (std::uint64_t place : old) {
            if (place != kEmpty)
                index_[free_place(place >> 32)] = place;
        }
    }

    // After erasing: gives back blocks, index places and name space no longer needed.
    void settle() {
        if (size_ == 0) {
            clear();
            return;
        }
        // One spare block, so that a file coming and going does not allocate each time.
        std::size_t blocks = (size_ + kSlotBlock - 1) / kSlotBlock + 1;
        if (slots_.size() > blocks)
            slots_.resize(blocks);
        if (index_.size() > kMinIndex && size_ * 8 < index_.size())
            reindex(std::max(kMinIndex, std::bit_ceil(size_ * 2)));
        if (name_garbage_ > kNameBlock && name_garbage_ * 2 > name_end_)
            compact_names();
    }

    void compact_names() {
        std::vector<std::shared_ptr<char[]>> old = std::move(names_);
        names_.clear();
        name_end_ = 0;
        name_garbage_ = 0;
        for (std::size_t i = 0; i < size_; ++i) {
            Slot& item = slot(i);
            if (item.name_size == 0)
                continue;
            store_name(item, {old[item.name_at / kNameBlock].get() + item.name_at % kNameBlock,
                              item.name_size});
        }
    }

    std::vector<std::unique_ptr<Slot[]>> slots_;
    // Shared with the tables mapped from this one or that this one was mapped from; a
    // name longer than a block holds several, the ones after its first empty.
    std::vector<std::shared_ptr<char[]>> names_;
    std::vector<std::uint64_t> index_;  // see kEmpty
    std::size_t size_ = 0;
    std::size_t name_end_ = 0;      // where the next name goes
    std::size_t name_garbage_ = 0;  // bytes of names erased since the last compaction
};

}  // namespace kithward_core::workspace::name_table
