#include "app/state/scan_memo.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kithward_lib {

namespace {

// The span holding or before `place` among spans ascending by earlier place: the last whose
// earlier run begins at or before it (end() when none).
std::vector<KindChange::Span>::const_iterator span_at(const std::vector<KindChange::Span>& spans,
                                                      std::uint32_t place) {
    auto after = std::upper_bound(
        spans.begin(), spans.end(), place,
        [](std::uint32_t p, const KindChange::Span& span) { return p < span.old_begin; });
    return after == spans.begin() ? spans.end() : after - 1;
}

// The marks of a run, for a look-up of whether a mark is among them: open addressing over
// a power of two of slots, the mark 0 (an empty slot) apart.
class MarkSet {
  public:
    MarkSet(const std::uint64_t* first, const std::uint64_t* last) {
        std::size_t size = 16;
        while (size < 2 * static_cast<std::size_t>(last - first))
            size *= 2;
        slots_.assign(size, 0);
        for (auto it = first; it != last; ++it) {
            if (*it == 0) {
                zero_ = true;
                continue;
            }
            std::size_t at = slot(*it);
            while (slots_[at] != 0 && slots_[at] != *it)
                at = (at + 1) & (slots_.size() - 1);
            slots_[at] = *it;
        }
    }
    bool contains(std::uint64_t mark) const {
        if (mark == 0)
            return zero_;
        for (std::size_t at = slot(mark);; at = (at + 1) & (slots_.size() - 1)) {
            if (slots_[at] == mark)
                return true;
            if (slots_[at] == 0)
                return false;
        }
    }

  private:
    std::size_t slot(std::uint64_t mark) const {
        return static_cast<std::size_t>((mark * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
    }
    std::vector<std::uint64_t> slots_;
    bool zero_ = false;
};

// Moves `i` and `j` to the nearest pair of equal marks ahead of them (the fewest places
// passed on both runs together, at most kNear), if there is one.
bool match_near(std::span<const std::uint64_t> earlier, std::span<const std::uint64_t> later,
                std::size_t& i, std::size_t& j, std::size_t old_end, std::size_t new_end) {
    constexpr std::size_t kNear = 32;
    for (std::size_t passed = 1; passed <= kNear; ++passed) {
        for (std::size_t a = 0; a <= passed; ++a) {
            const std::size_t b = passed - a;
            if (i + a < old_end && j + b < new_end && earlier[i + a] == later[j + b]) {
                i += a;
                j += b;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool KindChange::gone_among(std::uint32_t place) const {
    auto span = span_at(spans, place);
    return span != spans.end() && place < span->old_end;
}

std::uint32_t KindChange::moved_among(std::uint32_t place) const {
    auto span = span_at(spans, place);
    if (span == spans.end())
        return place;
    return place - span->old_end + span->new_end;
}

void KindChange::apply(std::vector<std::uint32_t>& places) const {
    if (spans.size() == 1) {
        const Span& span = spans.front();
        auto first = std::lower_bound(places.begin(), places.end(), span.old_begin);
        auto kept = std::lower_bound(first, places.end(), span.old_end);
        if (span.old_end != span.new_end) {
            for (auto it = kept; it != places.end(); ++it)
                *it = *it - span.old_end + span.new_end;
        }
        places.erase(first, kept);
        return;
    }
    auto out = places.begin();
    auto span = spans.begin();
    for (std::uint32_t place : places) {
        while (span != spans.end() && span->old_end <= place)
            ++span;
        if (span != spans.end() && place >= span->old_begin)
            continue;  // gone
        *out++ = span == spans.begin() ? place : place - (span - 1)->old_end + (span - 1)->new_end;
    }
    places.erase(out, places.end());
}

void KindChange::place_map(std::vector<std::uint32_t>& map, std::size_t count) const {
    map.resize(count);
    std::uint32_t at = 0;
    std::uint32_t to = 0;
    auto keep_until = [&](std::uint32_t end) {
        for (; at < end; ++at)
            map[at] = to++;
    };
    for (const Span& span : spans) {
        keep_until(std::min<std::uint32_t>(span.old_begin, static_cast<std::uint32_t>(count)));
        for (; at < std::min<std::uint32_t>(span.old_end, static_cast<std::uint32_t>(count)); ++at)
            map[at] = kGone;
        to = span.new_end;
    }
    keep_until(static_cast<std::uint32_t>(count));
}

std::optional<KindChange> kind_change(std::span<const std::uint64_t> earlier,
                                      std::span<const std::uint64_t> later, std::size_t most) {
    // The equal head and tail are found a block at a time first: a long kind's runs are
    // compared after every write, and memcmp goes through a block far quicker than a loop.
    constexpr std::size_t kBlock = 512;
    const std::size_t shorter = std::min(earlier.size(), later.size());
    std::size_t head = 0;
    while (head + kBlock <= shorter && std::memcmp(earlier.data() + head, later.data() + head,
                                                   kBlock * sizeof(std::uint64_t)) == 0)
        head += kBlock;
    while (head < shorter && earlier[head] == later[head])
        ++head;
    std::size_t tail = 0;
    while (tail + kBlock <= shorter - head &&
           std::memcmp(earlier.data() + earlier.size() - tail - kBlock,
                       later.data() + later.size() - tail - kBlock,
                       kBlock * sizeof(std::uint64_t)) == 0)
        tail += kBlock;
    while (tail < shorter - head &&
           earlier[earlier.size() - 1 - tail] == later[later.size() - 1 - tail])
        ++tail;
    const std::size_t old_end = earlier.size() - tail;
    const std::size_t new_end = later.size() - tail;
    if ((old_end - head) + (new_end - head) <= most) {
        return KindChange{
            {{static_cast<std::uint32_t>(head), static_cast<std::uint32_t>(old_end),
              static_cast<std::uint32_t>(head), static_cast<std::uint32_t>(new_end)}}};
    }
    // Changes far apart (several writes between two reads: each document's place is set by
    // its id): the documents between them are matched one by one. Every pair matched has
    // equal marks, so a run that does not keep the documents' order comes out as too many
    // changes, never as a wrong change.
    KindChange change;
    std::size_t changed = 0;
    std::size_t i = head;
    std::size_t j = head;
    // Built only when a change is too long to see past (below).
    std::optional<MarkSet> later_marks;
    while (i < old_end || j < new_end) {
        // What stayed between two changes is most of the run: a block at a time.
        while (i + kBlock <= old_end && j + kBlock <= new_end &&
               std::memcmp(earlier.data() + i, later.data() + j, kBlock * sizeof(std::uint64_t)) ==
                   0) {
            i += kBlock;
            j += kBlock;
        }
        if (i < old_end && j < new_end && earlier[i] == later[j]) {
            ++i;
            ++j;
            continue;
        }
        KindChange::Span span{static_cast<std::uint32_t>(i), 0, static_cast<std::uint32_t>(j), 0};
        if (i == old_end || j == new_end) {
            // Past the last document that stayed on one side, the rest went or came.
            i = old_end;
            j = new_end;
        } else if (!match_near(earlier, later, i, j, old_end, new_end)) {
            // The documents that stayed keep their order and each mark is one document's:
            // the nearest pair of equal marks ahead is the next document that stayed. A
            // change too long to find it nearby is walked through instead: where the runs
            // differ, an earlier mark the later run lacks went, and otherwise the later
            // mark came.
            if (!later_marks)
                later_marks.emplace(later.data() + head, later.data() + new_end);
            while ((i < old_end || j < new_end) &&
                   !(i < old_end && j < new_end && earlier[i] == later[j])) {
                if (i < old_end && (j == new_end || !later_marks->contains(earlier[i])))
                    ++i;
                else
                    ++j;
            }
        }
        span.old_end = static_cast<std::uint32_t>(i);
        span.new_end = static_cast<std::uint32_t>(j);
        changed += (span.old_end - span.old_begin) + (span.new_end - span.new_begin);
        if (changed > most)
            return std::nullopt;
        change.spans.push_back(span);
    }
    return change;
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

std::shared_ptr<const void> ScanMemo::take_if_sole(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(type);
    // Under the lock no one can take a new hold of the value but through the memo.
    if (it == entries_.end() || it->second.value.use_count() != 1)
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
