/*
 * Backs ScanMemo's lookups and stores, each under mutex_: find answers a kept value only for equal
 * marks, find_any answers whatever is kept, and keep replaces the type's single entry.
 */
#include "app/scan_memo.hpp"

namespace kithward_lib {

std::shared_ptr<const void> ScanMemo::find(std::type_index type, const Marks& marks) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(type);
    // Marks compare element by element, so the same marks in another order miss.
    if (it == entries_.end() || it->second.marks != marks)
        return nullptr;
    return it->second.value;
}

std::shared_ptr<const void> ScanMemo::find_any(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(type);
    return it == entries_.end() ? nullptr : it->second.value;
}

void ScanMemo::keep(std::type_index type, Marks marks, std::shared_ptr<const void> value) const {
    Entry replaced{std::move(marks), std::move(value)};
    {
        std::lock_guard lock(mutex_);
        // Swapping leaves the old entry, or a default one for a new type, in `replaced`.
        std::swap(entries_[type], replaced);
    }
    // The value replaced is freed here, outside the lock.
}

}  // namespace kithward_lib
