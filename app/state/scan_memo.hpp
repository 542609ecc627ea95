// What the commands compute from a workspace scan, kept while the content it was computed
// from stays the same, so that a command repeated on an unchanged workspace does not
// compute it again. A value is kept under its type with the scan marks it was computed from
// (core's ScanMarks: the marks of the kinds it reads, or the whole scan's); asked with
// other marks, or with an unmarked scan (mark 0), it is computed afresh, and then kept in
// place of the old one when the marks allow. One value per type: the lookups of the last
// scan are the ones worth keeping. A value kept under a kind's mark names that kind's
// documents by their place among them (ScannedWorkspace::of_kind), not by address: a
// creation or deletion of another kind moves them in memory while the mark holds. Only a
// value kept under the whole mark may point into the scan, and a caller may follow such a
// pointer only while it holds the scan the mark came from. The kind's lookups
// (scanned_workspace.cpp) keep places alone too, and are taken only after `fresh` has found
// the kind's run of the scan as long as they were made for, and otherwise are worked out
// again (get_reusing).
// A value whose kind changed by a few documents need not be computed afresh: get_updated
// hands the kept one to an update that brings it to the new scan (kind_change tells it
// which of the kind's documents changed), in place when nothing else holds it.
// Threading: any thread. One mutex guards the table; it is never held while a value is
// computed, so two threads may compute the same value at once and the later one is kept.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kithward_lib {

// How a kind's documents changed from one scan to another, found from their document marks
// in place order: each span's places [old_begin, old_end) of the earlier run gave way to
// [new_begin, new_end) of the later one, and the documents between the spans kept their
// content and their order. The spans are ascending and apart. A document inside a span may
// be one that stayed: a value updated by taking out what the spans' earlier documents gave
// it and adding what the later ones give is still exact.
struct KindChange {
    struct Span {
        std::uint32_t old_begin = 0;
        std::uint32_t old_end = 0;
        std::uint32_t new_begin = 0;
        std::uint32_t new_end = 0;
        bool operator==(const Span&) const = default;
    };
    std::vector<Span> spans;

    // Whether the earlier place lies in a span. Asked of every entry of long lists, so the
    // usual single span is answered here without a search.
    bool gone(std::uint32_t place) const {
        if (spans.size() == 1)
            return place >= spans.front().old_begin && place < spans.front().old_end;
        return gone_among(place);
    }
    // The later place of an earlier place outside the spans.
    std::uint32_t moved(std::uint32_t place) const {
        if (spans.size() == 1) {
            const Span& span = spans.front();
            return place < span.old_end ? place : place - span.old_end + span.new_end;
        }
        return moved_among(place);
    }
    // Applies the change to places ascending: the gone ones leave, the others move.
    void apply(std::vector<std::uint32_t>& places) const;
    // `map` made the later place of each of the `count` earlier places, kGone for those in
    // the spans: with changes at several places, a long list in another order (by number)
    // looks each place up there instead of searching the spans for it.
    static constexpr std::uint32_t kGone = 0xFFFF'FFFF;
    void place_map(std::vector<std::uint32_t>& map, std::size_t count) const;
    // Calls `f(place)` for each earlier place in the spans, ascending.
    template <typename F>
    void for_each_gone(F&& f) const {
        for (const Span& span : spans) {
            for (std::uint32_t place = span.old_begin; place < span.old_end; ++place)
                f(place);
        }
    }
    // Calls `f(place)` for each later place in the spans, ascending.
    template <typename F>
    void for_each_came(F&& f) const {
        for (const Span& span : spans) {
            for (std::uint32_t place = span.new_begin; place < span.new_end; ++place)
                f(place);
        }
    }
    // Whether every span gave way to as many documents as it held: no place outside the
    // spans moved.
    bool keeps_places() const {
        return std::all_of(spans.begin(), spans.end(), [](const Span& span) {
            return span.old_end - span.old_begin == span.new_end - span.new_begin;
        });
    }
    // Whether every document is as it was: the scan assembled again with nothing changed (the
    // watcher's report of a write already taken in) comes out as one empty span.
    bool none() const {
        return std::all_of(spans.begin(), spans.end(), [](const Span& span) {
            return span.old_begin == span.old_end && span.new_begin == span.new_end;
        });
    }
    std::size_t gone_count() const {
        std::size_t count = 0;
        for (const Span& span : spans)
            count += span.old_end - span.old_begin;
        return count;
    }
    std::size_t came_count() const {
        std::size_t count = 0;
        for (const Span& span : spans)
            count += span.new_end - span.new_begin;
        return count;
    }
    // Applies the change to a list in place order (one entry per place): the entries of the
    // spans leave and `came` (one per later place of the spans, in order) takes their room.
    // The entries that came take the room of those that went, and the entries between the
    // spans move within the list's own storage, each once and only by the difference before
    // them (not at all after an update): a long list made afresh after writes was memory
    // zeroed and faulted in again, and its tail moved twice (erased and inserted).
    template <typename Entry>
    void splice(std::vector<Entry>& list, std::vector<Entry> came) const {
        const std::size_t size = list.size();
        const std::size_t later_size = size + came.size() - gone_count();
        if (later_size > size) {
            if (list.capacity() < later_size)
                list.reserve(later_size + later_size / 8 + 64);
            list.resize(later_size);
        }
        // The entries between the spans (and after the last), from [from, to) to `at`.
        struct Kept {
            std::size_t from;
            std::size_t to;
            std::size_t at;
        };
        const auto kept = [&](std::size_t i) {
            if (i < spans.size()) {
                const std::size_t from = i == 0 ? 0 : spans[i - 1].old_end;
                const std::size_t at = i == 0 ? 0 : spans[i - 1].new_end;
                return Kept{from, spans[i].old_begin, at};
            }
            return spans.empty() ? Kept{0, size, 0}
                                 : Kept{spans.back().old_end, size, spans.back().new_end};
        };
        // Those moving towards the front first, front to back, then those moving towards the
        // back, back to front: neither overwrites entries still to be moved.
        for (std::size_t i = 0; i <= spans.size(); ++i) {
            const Kept part = kept(i);
            if (part.at < part.from)
                std::move(list.begin() + static_cast<std::ptrdiff_t>(part.from),
                          list.begin() + static_cast<std::ptrdiff_t>(part.to),
                          list.begin() + static_cast<std::ptrdiff_t>(part.at));
        }
        for (std::size_t i = spans.size() + 1; i-- > 0;) {
            const Kept part = kept(i);
            if (part.at > part.from)
                std::move_backward(
                    list.begin() + static_cast<std::ptrdiff_t>(part.from),
                    list.begin() + static_cast<std::ptrdiff_t>(part.to),
                    list.begin() + static_cast<std::ptrdiff_t>(part.at + (part.to - part.from)));
        }
        auto next = came.begin();
        for (const Span& span : spans) {
            const auto count = static_cast<std::ptrdiff_t>(span.new_end - span.new_begin);
            std::move(next, next + count, list.begin() + span.new_begin);
            next += count;
        }
        if (later_size < size)
            list.resize(later_size);
    }

    // `marks`, one per earlier place, made the marks of the later run `later` through the
    // change: the spans' marks are taken from `later` and the others move with their
    // documents, where a copy of the whole run read and wrote every mark after each write.
    void splice_marks(std::vector<std::uint64_t>& marks,
                      std::span<const std::uint64_t> later) const {
        std::vector<std::uint64_t> came;
        came.reserve(came_count());
        for_each_came([&](std::uint32_t place) { came.push_back(later[place]); });
        splice(marks, std::move(came));
    }

  private:
    bool gone_among(std::uint32_t place) const;
    std::uint32_t moved_among(std::uint32_t place) const;
};

// Makes room in `list` for `size` entries with some to spare, when it has less: a list
// refilled after each write grows by one entry at a creation, and memory taken afresh for
// a long list costs more in page faults than filling it.
template <typename List>
void reserve_room(List& list, std::size_t size) {
    if (list.capacity() < size)
        list.reserve(size + size / 8 + 64);
}

// `list` made a copy of `from` in its own storage, with room to spare when it grows.
template <typename List>
void assign_with_room(List& list, const List& from) {
    reserve_room(list, from.size());
    list.assign(from.begin(), from.end());
}
template <typename List>
void assign_with_room(List& list, std::span<const typename List::value_type> from) {
    reserve_room(list, from.size());
    list.assign(from.begin(), from.end());
}

// The change from the documents marked `earlier` to those marked `later`; none when the
// spans would hold more than `most` documents, where deriving afresh is as quick. One span
// when one is few enough, else as many as the changes scattered over the run need.
std::optional<KindChange> kind_change(std::span<const std::uint64_t> earlier,
                                      std::span<const std::uint64_t> later, std::size_t most);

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
        std::shared_ptr<const T> computed = std::make_shared<T>(compute());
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

    // The value of type T kept for `marks`; otherwise the one kept under other marks, handed
    // to `update(T&)` to be brought up to these marks (false: it cannot, and `compute()`
    // answers instead); otherwise `compute()`. The kept value is taken out of the memo for
    // the update, and changed in place when nothing else holds it, else a copy is.
    template <typename T, typename Update, typename Compute>
    std::shared_ptr<const T> get_updated(const Marks& marks, Update&& update,
                                         Compute&& compute) const {
        const bool keepable = std::find(marks.begin(), marks.end(), 0) == marks.end();
        if (keepable) {
            if (auto kept = std::static_pointer_cast<const T>(find(typeid(T), marks)))
                return kept;
            if (auto taken = std::static_pointer_cast<const T>(take(typeid(T)))) {
                // Every value of the memo was made as a T, never as a const T, so the sole
                // holder may change it.
                std::shared_ptr<T> own = taken.use_count() == 1
                                             ? std::const_pointer_cast<T>(std::move(taken))
                                             : std::make_shared<T>(*taken);
                if (update(*own)) {
                    keep(typeid(T), marks, own);
                    return own;
                }
            }
        }
        std::shared_ptr<const T> computed = std::make_shared<T>(compute());
        if (keepable)
            keep(typeid(T), marks, computed);
        return computed;
    }

    // The value of type T kept for `marks` when `fresh(value)` still accepts it; otherwise
    // `compute(earlier)` (a T), where `earlier` is the value kept before, taken out of the
    // memo and handed over when nothing else holds it (else null): the computation may take
    // over its parts that still hold, and its storage.
    template <typename T, typename Fresh, typename Compute>
    std::shared_ptr<const T> get_reusing(const Marks& marks, Fresh&& fresh,
                                         Compute&& compute) const {
        const bool keepable = std::find(marks.begin(), marks.end(), 0) == marks.end();
        std::shared_ptr<T> earlier;
        if (keepable) {
            if (auto kept = std::static_pointer_cast<const T>(find(typeid(T), marks));
                kept && fresh(*kept))
                return kept;
            // Every value of the memo was made as a T, never as a const T, so the sole
            // holder may change it.
            if (auto taken = std::static_pointer_cast<const T>(take(typeid(T)));
                taken && taken.use_count() == 1)
                earlier = std::const_pointer_cast<T>(std::move(taken));
        }
        std::shared_ptr<const T> computed = std::make_shared<T>(compute(earlier.get()));
        if (keepable)
            keep(typeid(T), marks, computed);
        return computed;
    }

    // The value kept under T, whatever marks it was computed from (none when nothing is
    // kept): a computation may take over the parts of it that still hold.
    template <typename T>
    std::shared_ptr<const T> last() const {
        return std::static_pointer_cast<const T>(find_any(typeid(T)));
    }
    // The same taken out of the memo, when nothing else holds it (else none, and the memo
    // keeps it): a computation that replaces it may change its parts in place, since no other
    // thread can reach it any more.
    template <typename T>
    std::shared_ptr<T> take_sole() const {
        // Every value of the memo was made as a T, never as a const T.
        return std::const_pointer_cast<T>(
            std::static_pointer_cast<const T>(take_if_sole(typeid(T))));
    }

    // Where the documents of a kind (by its number) lay among a scan's documents when last
    // looked for: a later scan's search starts there, since a write moves them by a few
    // places at most. Only a hint, which the search checks; any thread may leave one.
    std::pair<std::size_t, std::size_t> run_hint(std::size_t kind) const {
        if (kind >= kRunHints)
            return {0, 0};
        return {run_hints_[2 * kind].load(std::memory_order_relaxed),
                run_hints_[2 * kind + 1].load(std::memory_order_relaxed)};
    }
    void note_run(std::size_t kind, std::pair<std::size_t, std::size_t> run) const {
        if (kind >= kRunHints)
            return;
        run_hints_[2 * kind].store(run.first, std::memory_order_relaxed);
        run_hints_[2 * kind + 1].store(run.second, std::memory_order_relaxed);
    }

  private:
    struct Entry {
        Marks marks;
        std::shared_ptr<const void> value;
    };
    std::shared_ptr<const void> find(std::type_index type, const Marks& marks) const;
    std::shared_ptr<const void> find_any(std::type_index type) const;
    // The value kept under `type`, no longer kept.
    std::shared_ptr<const void> take(std::type_index type) const;
    std::shared_ptr<const void> take_if_sole(std::type_index type) const;
    void keep(std::type_index type, Marks marks, std::shared_ptr<const void> value) const;

    mutable std::mutex mutex_;
    mutable std::unordered_map<std::type_index, Entry> entries_;
    static constexpr std::size_t kRunHints = 16;
    mutable std::array<std::atomic<std::size_t>, 2 * kRunHints> run_hints_{};
};

}  // namespace kithward_lib
