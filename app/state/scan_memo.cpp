#include "app/state/scan_memo.hpp"

#include <algorithm>

namespace kithward_lib {

void KindChange::apply(std::vector<std::uint32_t>& places) const {
    auto first = std::lower_bound(places.begin(), places.end(), begin);
    auto kept = std::lower_bound(first, places.end(), old_end);
    if (old_end != new_end) {
        for (auto it = kept; it != places.end(); ++it)
            *it = moved(*it);
    }
    places.erase(first, kept);
}

std::optional<KindChange> kind_change(const std::vector<std::uint64_t>& earlier,
                                      const std::vector<std::uint64_t>& later, std::size_t most) {
    std::size_t head = 0;
    const std::size_t shorter = std::min(earlier.size(), later.size());
    while (head < shorter && earlier[head] == later[head])
        ++head;
    std::size_t tail = 0;
    while (tail < shorter - head &&
           earlier[earlier.size() - 1 - tail] == later[later.size() - 1 - tail])
        ++tail;
    const std::size_t old_span = earlier.size() - head - tail;
    const std::size_t new_span = later.size() - head - tail;
    if (old_span + new_span > most)
        return std::nullopt;
    return KindChange{static_cast<std::uint32_t>(head),
                      static_cast<std::uint32_t>(earlier.size() - tail),
                      static_cast<std::uint32_t>(later.size() - tail)};
}

std::shared_ptr<const void> ScanMemo::find(std::type_index type, const Marks& marks) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(type);
    if (it == entries_.end() || it->second.marks != marks)
        return nullptr;
    return it->second.value;
}

std::shared_ptr<const void> ScanMemo::find_any(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(type);
    return it == entries_.end() ? nullptr : it->second.value;
}

std::shared_ptr<const void> ScanMemo::take(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(type);
    if (it == entries_.end())
        return nullptr;
    std::shared_ptr<const void> taken = std::move(it->second.value);
    entries_.erase(it);
    return taken;
}

void ScanMemo::keep(std::type_index type, Marks marks, std::shared_ptr<const void> value) const {
    Entry replaced{std::move(marks), std::move(value)};
    {
        std::lock_guard lock(mutex_);
        std::swap(entries_[type], replaced);
    }
    // The value replaced is freed here, outside the lock.
}

}  // namespace kithward_lib
