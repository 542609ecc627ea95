// What the commands compute from a workspace scan, kept while the content it was computed
// from stays the same, so that a command repeated on an unchanged workspace does not
// compute it again. A value is kept under its type with the scan marks it was computed from
// (core's ScanMarks: the marks of the kinds it reads, or the whole scan's); asked with
// other marks, or with an unmarked scan (mark 0), it is computed afresh, and then kept in
// place of the old one when the marks allow. One value per type: the lookups of the last
// scan are the ones worth keeping. A value kept under a kind's mark names that kind's
// documents by their place among them (ScannedWorkspace::of_kind), never by address: a
// creation or deletion of another kind moves them in memory while the mark holds. Only a
// value kept under the whole mark may point into the scan, and a caller may follow such a
// pointer only while it holds the scan the mark came from.
// Threading: any thread. One mutex guards the table; it is never held while a value is
// computed, so two threads may compute the same value at once and the later one is kept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kithward_lib {

class ScanMemo {
  public:
    // The marks a value was computed from, in an order of the caller's choosing.
    using Marks = std::vector<std::uint64_t>;

    // The value of type T kept for `marks` when `fresh(value)` still accepts it; otherwise
    // `compute()` (a T), kept unless a mark is 0.
    template <typename T, typename Fresh, typename Compute>
    std::shared_ptr<const T> get(const Marks& marks, Fresh&& fresh, Compute&& compute) const {
        const bool keepable = std::find(marks.begin(), marks.end(), 0) == marks.end();
        if (keepable) {
            if (auto kept = std::static_pointer_cast<const T>(find(typeid(T), marks));
                kept && fresh(*kept))
                return kept;
        }
        auto computed = std::make_shared<const T>(compute());
        if (keepable)
            keep(typeid(T), marks, computed);
        return computed;
    }
    // The same for a value that depends on nothing but the marks.
    template <typename T, typename Compute>
    std::shared_ptr<const T> get(const Marks& marks, Compute&& compute) const {
        return get<T>(
            marks, [](const T&) { return true; }, std::forward<Compute>(compute));
    }

    // The value kept under T, whatever marks it was computed from (none when nothing is
    // kept): a computation may take over the parts of it that still hold.
    template <typename T>
    std::shared_ptr<const T> last() const {
        return std::static_pointer_cast<const T>(find_any(typeid(T)));
    }

  private:
    struct Entry {
        Marks marks;
        std::shared_ptr<const void> value;
    };
    std::shared_ptr<const void> find(std::type_index type, const Marks& marks) const;
    std::shared_ptr<const void> find_any(std::type_index type) const;
    void keep(std::type_index type, Marks marks, std::shared_ptr<const void> value) const;

    mutable std::mutex mutex_;
    mutable std::unordered_map<std::type_index, Entry> entries_;
};

}  // namespace kithward_lib
