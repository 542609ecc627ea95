// Assembling the scanned workspace from the entries: the listed directories' documents
// merged in id order, duplicates and tombstoned ids left out, documents moved (or, when
// the scan before is still held, copied) into the new scan in its order.
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/workspace/scan_cache.hpp"
#include "core/workspace/scan_cache_detail.hpp"

namespace kithward_core::workspace::scan_cache {

using namespace cache_detail;

namespace {

// An id as two numbers that order as its bytes do, so that comparing two is two integer
// comparisons.
struct IdKey {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    auto operator<=>(const IdKey&) const = default;
};

IdKey key_of(const Uuid& id) {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, id.bytes.data(), sizeof high);
    std::memcpy(&low, id.bytes.data() + sizeof high, sizeof low);
    if constexpr (std::endian::native == std::endian::little)
        return {std::byteswap(high), std::byteswap(low)};
    return {high, low};
}

// Walks `Runs` runs of items, each in id order (run r is [bounds[r], bounds[r + 1])), as one
// sequence in id order, the runs of an id in their own order: `visit(run, i, first)` for
// every item, `first` false when an item before it in that sequence has the same id.
// `key_at(i)` is the key of item i; it is asked once per item. A large run's next item
// mostly comes before the other runs' next ones, which costs one comparison.
// g++ 12 at -O3 sees the sort of the heads below reach past their array once this is
// inlined here (a false positive: at most `Runs` heads are ever live).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
template <std::size_t Runs, typename KeyAt, typename Visit>
void merge_runs(const std::array<std::size_t, Runs + 1>& bounds, KeyAt key_at, Visit visit) {
    struct Head {
        IdKey key;
        std::size_t run;
        std::size_t at;
    };
    const auto before = [](const Head& a, const Head& b) {
        return a.key != b.key ? a.key < b.key : a.run < b.run;
    };
    std::array<Head, Runs> heads{};  // of the runs not yet walked through, in order
    std::size_t live = 0;
    for (std::size_t run = 0; run < Runs; ++run) {
        if (bounds[run] < bounds[run + 1])
            heads[live++] = Head{key_at(bounds[run]), run, bounds[run]};
    }
    std::sort(heads.begin(), heads.begin() + static_cast<std::ptrdiff_t>(live), before);
    bool any = false;
    IdKey last;
    while (live > 0) {
        Head& head = heads[0];
        visit(head.run, head.at, !any || head.key != last);
        any = true;
        last = head.key;
        if (++head.at == bounds[head.run + 1]) {
            std::move(heads.begin() + 1, heads.begin() + static_cast<std::ptrdiff_t>(live),
                      heads.begin());
            --live;
            continue;
        }
        head.key = key_at(head.at);
        for (std::size_t i = 0; i + 1 < live && before(heads[i + 1], heads[i]); ++i)
            std::swap(heads[i], heads[i + 1]);
    }
}
#pragma GCC diagnostic pop

}  // namespace

void ScanCache::assemble() {
    patch_ = Patch{};
    auto next = std::make_shared<WorkspaceScan>();
    std::vector<WorkspaceDiagnostic>& diagnostics = next->diagnostics;
    diagnostics = tombstones_->diagnostics;
    const TombstoneIndex& index = tombstones_->index;
    ScanState state = index.scan_state;
    // The held documents of the listed directories: a run per directory, in the kinds'
    // order, each in id order. Those of the other directories stay out of the scan.
    constexpr std::size_t kRuns = kEntityDirectories.size();
    std::size_t held_count = 0;
    for (const Directory& directory : directories_)
        held_count += directory.entries.size();
    std::vector<Held*> runs;
    runs.reserve(held_count);
    std::array<std::size_t, kRuns + 1> bounds{};
    std::vector<Held*> left_out;  // held, and not in the new scan
    const auto by_id = [](const Held* a, const Held* b) { return key_of(a->id) < key_of(b->id); };
    const bool listing = state != ScanState::TombstonesUnavailable;
    for (std::size_t run = 0; run < kRuns; ++run) {
        const EntityDirectory& layout = kEntityDirectories[run];
        const bool unreadable = index.unreadable_types[index_of(layout.kind)];
        if (listing && unreadable)
            raise(state, ScanState::Partial);
        Directory& directory = directories_[index_of(layout.kind)];
        const bool counted = listing && !unreadable;
        if (counted) {
            diagnostics.insert(diagnostics.end(), directory.diagnostics.begin(),
                               directory.diagnostics.end());
            if (directory.status == ScanDirectory::Status::Failed)
                raise(state, ScanState::Partial);
        }
        const bool lists = counted && directory.status == ScanDirectory::Status::Opened;
        bounds[run] = runs.size();
        directory.entries.for_each([&](std::string_view, Entry& entry) {
            if (const auto* diagnostic = entry.outcome.diagnostic()) {
                if (lists)
                    diagnostics.push_back(*diagnostic);
                return;
            }
            // The held id and kind are the document's (the decoder keeps a directory to
            // documents of its own kind), so the documents themselves are not touched here.
            if (auto* held = entry.outcome.held())
                (lists ? runs : left_out).push_back(held);
        });
        bounds[run + 1] = runs.size();
        // Kept files come back in id order, and a scan keeps the order it found.
        const auto first = runs.begin() + static_cast<std::ptrdiff_t>(bounds[run]);
        if (!std::is_sorted(first, runs.end(), by_id))
            std::sort(first, runs.end(), by_id);
    }
    // An id met again is a duplicate: the first file of it in the kinds' order stays (within
    // one directory a file's name fixes its id, so only the kind order decides), and holds
    // its id even when a tombstone keeps it out. The merge of the runs meets an id's files
    // one after another, in that order. Whatever leaves a run leaves a hole behind.
    std::vector<std::pair<std::size_t, const Held*>> duplicates;  // run, document
    std::size_t holes = 0;
    const bool tombstoned = !index.tombstoned.empty();
    merge_runs<kRuns>(
        bounds, [&](std::size_t i) { return key_of(runs[i]->id); },
        [&](std::size_t run, std::size_t i, bool first) {
            Held*& held = runs[i];
            if (!first)
                duplicates.emplace_back(run, held);
            else if (!tombstoned ||
                     !index.tombstoned.contains(KindId{kEntityDirectories[run].kind, held->id}))
                return;
            left_out.push_back(held);
            held = nullptr;
            ++holes;
        });
    if (!duplicates.empty()) {
        const auto order = [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first
                                      : std::less<const Held*>{}(a.second, b.second);
        };
        std::sort(duplicates.begin(), duplicates.end(), order);
        for (auto from = duplicates.begin(); from != duplicates.end();) {
            const std::size_t run = from->first;
            const auto to = std::find_if(from, duplicates.end(),
                                         [&](const auto& item) { return item.first != run; });
            const Directory& directory = directories_[index_of(kEntityDirectories[run].kind)];
            directory.entries.for_each([&](std::string_view name, const Entry& entry) {
                const Held* held = entry.outcome.held();
                if (held != nullptr && std::binary_search(from, to, std::pair{run, held}, order))
                    record(diagnostics, fmt::format("{}/{}", directory.relative, name),
                           "Workspace 包含重复实体 ID。", ErrorCode::CorruptData);
            });
            from = to;
        }
    }
    // The scan's order: the kinds by their texts, each kind's documents by id.
    static const std::array<std::size_t, kRuns> kByText = [] {
        std::array<std::size_t, kRuns> runs_by_text{};
        for (std::size_t run = 0; run < kRuns; ++run)
            runs_by_text[run] = run;
        std::sort(runs_by_text.begin(), runs_by_text.end(), [](std::size_t a, std::size_t b) {
            return kind_text(kEntityDirectories[a].kind) < kind_text(kEntityDirectories[b].kind);
        });
        return runs_by_text;
    }();
    const auto for_each_listed = [&](auto function) {
        for (std::size_t run : kByText) {
            for (std::size_t i = bounds[run]; i < bounds[run + 1]; ++i) {
                if (runs[i] != nullptr)
                    function(*runs[i]);
            }
        }
    };
    const std::size_t listed = runs.size() - holes;

    // Documents move out of the previous scan when nobody else holds it; otherwise they
    // are copied, and its holders keep what they have.
    WorkspaceScan* previous = current_ && current_.use_count() == 1
                                  ? const_cast<WorkspaceScan*>(current_.get())
                                  : nullptr;
    // Every place is found before the first document moves out: halving needs them all.
    if (current_) {
        for (Held* held : runs) {
            if (held != nullptr && !held->own)
                place_of(*held);
        }
        for (Held* held : left_out) {
            if (!held->own)
                place_of(*held);
        }
    }
    // Each document goes whole, at its address, when it is held alone.
    auto take = [&](Held& held) -> std::unique_ptr<EntityDocument> {
        if (held.own)
            return std::move(held.own);
        if (previous != nullptr)
            return previous->entities.release(held.position);
        return std::make_unique<EntityDocument>(current_->entities[held.position]);
    };
    // Whatever stays out of the new scan but lives in the previous one is kept here.
    for (Held* held : left_out) {
        if (!held->own)
            held->own = take(*held);
        if (handing_ != nullptr)
            handing_->left_out(*held->own);
    }
    // Room for the documents that later creations add in place, so the first of them does
    // not move every document to a larger array.
    const std::size_t room = listed + listed / 8 + 16;
    // When the scan before holds these documents in this order, with at most others between
    // them (a first scan that found the restored files as they were kept), its array is
    // taken whole and closed up.
    bool whole = previous != nullptr;
    {
        const Held* before = nullptr;
        for_each_listed([&](const Held& held) {
            whole = whole && !held.own && (before == nullptr || held.position > before->position);
            before = &held;
        });
    }
    TwoEndedArray<std::uint64_t> document_marks;
    document_marks.reserve(room);
    auto& entities = next->entities;
    if (whole) {
        entities = std::move(previous->entities);
        std::size_t i = 0;
        for_each_listed([&](Held& held) {
            if (held.position != i)
                entities.swap_slots(i, held.position);
            held.position = static_cast<std::uint32_t>(i++);
            document_marks.push_back(held.mark);
        });
        entities.erase(entities.begin() + static_cast<std::ptrdiff_t>(listed), entities.end());
        entities.reserve(room);
    } else {
        entities.reserve(room);
        for_each_listed([&](Held& held) {
            document_marks.push_back(held.mark);
            entities.push_back(take(held));
            held.position = static_cast<std::uint32_t>(entities.size() - 1);
        });
    }
    if (!diagnostics.empty())
        raise(state, ScanState::Partial);
    next->scan_state = state;
    // Documents moved to new places: whatever was computed from the previous scan is void,
    // but each document keeps its own mark.
    next->marks.renew_all(std::move(document_marks));
    sort_diagnostics(diagnostics);
    current_ = std::move(next);
    assembled_ = true;
}

}  // namespace kithward_core::workspace::scan_cache
