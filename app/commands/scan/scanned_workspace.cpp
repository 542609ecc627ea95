#include "app/commands/scan/scanned_workspace.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/commands/shared/common.hpp"
#include "app/state/scan_memo.hpp"

namespace kithward_lib::commands::common {

// The per-kind lookups, each built the first time a command asks for it: a list command
// needs only the documents, a lookup by number never needs the map by id. A marked scan's
// lookups are kept in the memo and shared by the commands that read the same scan, so each
// part is built at most once and by one thread. A marked scan's lookups name documents by
// their place among the kind's documents alone, which holds while the kind's mark does,
// even when the kind's run moved within the scan (another kind gained or lost a document
// before it): a write of one kind leaves the other kinds' lookups as they were.
struct ScannedWorkspace::KindIndex {
    // The kind's mark the places were taken under (0: unmarked, kept nowhere).
    std::uint64_t kind_mark = 0;
    // How many documents the kind had, and, for an unmarked scan alone, their addresses: a
    // marked scan's documents of a kind are one run of its array of addresses, which
    // of_kind hands out where it lies. A copy of the run after each write of the kind cost
    // a large kind's next read a pass over every address.
    std::size_t count = 0;
    std::vector<const core_ws::EntityDocument*> documents;
    // Each document's number with its place, by number and then place, so that the first
    // of equal numbers is the first in scan order, as the linear search would find it. One
    // flat array rather than a node per document: it is quick to fill again after a write
    // and to let go of.
    using NumberEntry = std::pair<std::uint64_t, std::uint32_t>;
    std::once_flag numbers_built;
    std::vector<NumberEntry> by_number;
    // The ids in byte order, each with its document's place; of equal ids the first in scan
    // order comes first, as the linear search would find it. One array and no node per
    // document.
    using IdEntry = std::pair<decltype(kithward_core::Uuid::bytes), std::uint32_t>;
    std::once_flag ids_built;
    std::vector<IdEntry> by_id;
    std::once_flag marks_built;
    std::vector<std::uint64_t> marks;
    // Whether `by_number` and `marks` were filled: the lookups of the next scan may then
    // take them over.
    std::atomic<bool> numbers_ready = false;
    std::atomic<bool> marks_ready = false;
    // Taken over from the lookups of an earlier scan (numbers_prior): `by_number` as it was
    // there and that scan's document marks, so that the few documents that changed are put
    // in or taken out instead of the whole array being sorted again.
    bool numbers_prior = false;
    std::vector<std::uint64_t> prior_marks;
    // The documents are in id order already (a marked scan's run): a lookup halves them
    // where they are, and no copy is made.
    bool in_id_order = false;

    // `by_number` of the earlier scan brought up to this one through `change`: the entries
    // of the documents that went leave, the places after them move, and those of the
    // documents that came are merged in.
    void patch_numbers(const KindChange& change, Documents documents) {
        if (change.spans.size() == 1) {
            std::erase_if(by_number,
                          [&](const NumberEntry& entry) { return change.gone(entry.second); });
            if (!change.keeps_places()) {
                for (NumberEntry& entry : by_number)
                    entry.second = change.moved(entry.second);
            }
        } else {
            // Changes at several places: each entry's place is looked up, not searched for
            // among the spans (a search per entry of a hundred thousand cost milliseconds).
            static thread_local std::vector<std::uint32_t> later_place;
            change.place_map(later_place, by_number.size());
            auto out = by_number.begin();
            for (const NumberEntry& entry : by_number) {
                const std::uint32_t place = later_place[entry.second];
                if (place != KindChange::kGone)
                    *out++ = NumberEntry(entry.first, place);
            }
            by_number.erase(out, by_number.end());
        }
        std::vector<NumberEntry> came;
        came.reserve(change.came_count());
        change.for_each_came([&](std::uint32_t place) {
            came.emplace_back(core_ws::entity_numeric_id(documents[place]->envelope.id), place);
        });
        std::sort(came.begin(), came.end());
        // Merged from the back, where the array has grown: no entry is moved twice.
        const std::size_t kept = by_number.size();
        reserve_room(by_number, kept + came.size());
        by_number.resize(kept + came.size());
        auto out = by_number.rbegin();
        auto from = by_number.rbegin() + static_cast<std::ptrdiff_t>(came.size());
        const auto from_end = by_number.rend();
        for (auto it = came.rbegin(); it != came.rend(); ++out) {
            if (from != from_end && *it < *from)
                *out = *from++;
            else
                *out = *it++;
        }
    }

    // `marks_of()` gives this scan's document marks of the kind.
    template <typename MarksOf>
    const std::vector<NumberEntry>& numbers(Documents documents, MarksOf marks_of) {
        std::call_once(numbers_built, [&] {
            if (std::exchange(numbers_prior, false)) {
                const auto& later = marks_of();
                // The patch is one pass over the array whatever the change; past this many
                // documents changed, sorting afresh is as quick.
                if (auto change = kind_change(prior_marks, later, 256 + later.size() / 4)) {
                    patch_numbers(*change, documents);
                    numbers_ready = true;
                    return;
                }
            }
            by_number.clear();
            reserve_room(by_number, documents.size());
            for (std::uint32_t place = 0; place < documents.size(); ++place) {
                by_number.emplace_back(core_ws::entity_numeric_id(documents[place]->envelope.id),
                                       place);
            }
            std::sort(by_number.begin(), by_number.end());
            // The marks these numbers go with, so that the next scan's lookups patch them:
            // without them, the lookup by number after every write of the kind sorted the
            // whole kind again (8 ms for the interactions of a large workspace) whenever no
            // other reader had asked for the kind's marks.
            if (kind_mark != 0)
                (void)marks_of();
            numbers_ready = true;
        });
        return by_number;
    }
    static bool id_less(const IdEntry& a, const IdEntry& b) { return a.first < b.first; }
    const std::vector<IdEntry>& ids(Documents documents) {
        std::call_once(ids_built, [this, documents] {
            by_id.reserve(documents.size());
            for (std::uint32_t place = 0; place < documents.size(); ++place)
                by_id.emplace_back(documents[place]->envelope.id.bytes, place);
            if (!std::is_sorted(by_id.begin(), by_id.end(), id_less)) {
                std::stable_sort(by_id.begin(), by_id.end(), id_less);
            }
        });
        return by_id;
    }
};

namespace {

// One kind's lookups as the memo keeps them: a type per kind, since the memo keeps one value
// per type. Kept under the kind's mark, while which the kind's documents keep their places
// and their addresses.
template <std::size_t Kind>
struct KeptKindIndex {
    std::shared_ptr<ScannedWorkspace::KindIndex> index;
};

}  // namespace

ScannedWorkspace::ScannedWorkspace(core_ws::WorkspaceScan scan)
    : ScannedWorkspace(std::make_shared<const core_ws::WorkspaceScan>(std::move(scan))) {}

ScannedWorkspace::ScannedWorkspace(std::shared_ptr<const core_ws::WorkspaceScan> scan,
                                   const ScanMemo* memo)
    : scan_(std::move(scan)), memo_(memo) {
    kinds_.resize(core_ws::kAllEntityKinds.size());
    runs_.resize(core_ws::kAllEntityKinds.size());
}
ScannedWorkspace::ScannedWorkspace(ScannedWorkspace&&) noexcept = default;
ScannedWorkspace& ScannedWorkspace::operator=(ScannedWorkspace&&) noexcept = default;
ScannedWorkspace::~ScannedWorkspace() = default;

ScannedWorkspace::KindIndex& ScannedWorkspace::index(core_ws::EntityKind kind) const {
    auto& slot = kinds_[static_cast<std::size_t>(kind)];
    if (!slot) {
        if (scan_->marks.whole() != 0)
            runs_[static_cast<std::size_t>(kind)] = run_of(kind);
        slot = memo_ != nullptr && scan_->marks.whole() != 0
                   ? kept_index(kind, std::make_index_sequence<core_ws::kAllEntityKinds.size()>())
                   : build_index(kind, nullptr);
    }
    return *slot;
}

template <std::size_t... Kinds>
std::shared_ptr<ScannedWorkspace::KindIndex> ScannedWorkspace::kept_index(
    core_ws::EntityKind kind, std::index_sequence<Kinds...>) const {
    std::shared_ptr<KindIndex> found;
    auto kept = [&]<std::size_t Kind>(std::integral_constant<std::size_t, Kind>) {
        using Kept = KeptKindIndex<Kind>;
        found = memo_
                    ->get_reusing<Kept>(
                        ScanMemo::Marks{scan_->marks.of(kind)},
                        [&](const Kept& kept) { return holds_run(*kept.index, kind); },
                        [&](Kept* earlier) {
                            // Only a value no command holds any more may be changed.
                            std::shared_ptr<KindIndex> taken;
                            if (earlier != nullptr && earlier->index.use_count() == 1)
                                taken = std::move(earlier->index);
                            return Kept{build_index(kind, std::move(taken))};
                        })
                    ->index;
    };
    (void)((kind == static_cast<core_ws::EntityKind>(Kinds)
                ? (kept(std::integral_constant<std::size_t, Kinds>()), true)
                : false) ||
           ...);
    return found;
}

namespace {

// The first place in [0, size) where `before` turns false (the places are partitioned by
// it), searched outward from `hint`: found with two looks when the hint is right, and with
// a few more for each doubling of the distance when it is not. Each look reads a document
// of its own, a cache miss on a large workspace: a search from the ends took 30-40 of them
// for each end of each kind's run.
template <typename Before>
std::size_t partition_from(std::size_t size, std::size_t hint, Before before) {
    hint = std::min(hint, size);
    std::size_t low = 0;
    std::size_t high = size;
    if (hint < size && before(hint)) {
        low = hint + 1;
        for (std::size_t step = 1;; step *= 2) {
            const std::size_t probe = hint + step;
            if (probe >= size)
                break;
            if (!before(probe)) {
                high = probe;
                break;
            }
            low = probe + 1;
        }
    } else {
        high = hint;
        for (std::size_t step = 1; step <= hint; step *= 2) {
            const std::size_t probe = hint - step;
            if (before(probe)) {
                low = probe + 1;
                break;
            }
            high = probe;
        }
    }
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (before(middle))
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

}  // namespace

std::pair<std::size_t, std::size_t> ScannedWorkspace::run_of(core_ws::EntityKind kind) const {
    // Documents are sorted by type text, so a marked scan's documents of a kind (it comes
    // from the scan cache as it is, with nothing laid over) are one run, by id bytes. The
    // search starts where the run lay in the last scan that looked for it.
    const std::string_view type = core_ws::kind_text(kind);
    const auto entities = scan_->entities.elements();
    const auto number = static_cast<std::size_t>(kind);
    const auto [begin_hint, end_hint] =
        memo_ != nullptr ? memo_->run_hint(number) : std::pair<std::size_t, std::size_t>{};
    const std::size_t begin = partition_from(entities.size(), begin_hint, [&](std::size_t place) {
        return entities[place]->envelope.type < type;
    });
    const std::size_t end =
        begin + partition_from(entities.size() - begin, end_hint - std::min(end_hint, begin),
                               [&](std::size_t place) {
                                   return !(type < entities[begin + place]->envelope.type);
                               });
    if (memo_ != nullptr)
        memo_->note_run(number, {begin, end});
    return {begin, end};
}

std::shared_ptr<ScannedWorkspace::KindIndex> ScannedWorkspace::build_index(
    core_ws::EntityKind kind, std::shared_ptr<KindIndex> earlier) const {
    const std::uint64_t kind_mark = scan_->marks.whole() != 0 ? scan_->marks.of(kind) : 0;
    std::shared_ptr<KindIndex> built;
    const bool same = earlier && kind_mark != 0 && earlier->kind_mark == kind_mark;
    if (same) {
        // The kind's documents are as they were, only elsewhere: the places still hold.
        built = std::move(earlier);
    } else {
        built = std::make_shared<KindIndex>();
        built->kind_mark = kind_mark;
        if (earlier) {
            // Only a marked scan's lookups are handed on, and those keep no document
            // addresses. The lists' storage is taken over, so that a large kind's lists are
            // filled again where they were rather than in memory mapped afresh; the numbers
            // with the marks they were taken under, to be brought up to this scan.
            if (earlier->numbers_ready && earlier->marks_ready) {
                built->by_number = std::move(earlier->by_number);
                built->prior_marks = std::move(earlier->marks);
                built->marks = std::move(earlier->prior_marks);
                built->numbers_prior = true;
            } else if (earlier->numbers_prior) {
                // The numbers were never brought up to the earlier scan: they still go with
                // the marks they were taken under, and are brought up from those.
                built->by_number = std::move(earlier->by_number);
                built->prior_marks = std::move(earlier->prior_marks);
                built->marks = std::move(earlier->marks);
                built->numbers_prior = true;
            } else {
                built->marks = std::move(earlier->marks);
                built->by_number = std::move(earlier->by_number);
                built->by_number.clear();
                // Kept for its storage: the next scan's marks go into it.
                built->prior_marks = std::move(earlier->prior_marks);
                built->prior_marks.clear();
            }
            built->marks.clear();
            built->by_id = std::move(earlier->by_id);
            built->by_id.clear();
        }
    }
    const auto& entities = scan_->entities;
    if (scan_->marks.whole() != 0) {
        // The lookups name the documents by place in the run, which of_kind finds in the
        // scan itself.
        const auto [begin, end] = runs_[static_cast<std::size_t>(kind)];
        built->count = end - begin;
        built->in_id_order = true;
        return built;
    }
    built->documents.clear();
    const std::string_view type = core_ws::kind_text(kind);
    for (const core_ws::EntityDocument& document : entities) {
        if (document.envelope.type == type) {
            built->documents.push_back(&document);
        }
    }
    built->count = built->documents.size();
    return built;
}

bool ScannedWorkspace::holds_run(const KindIndex& kind_index, core_ws::EntityKind kind) const {
    // The kind's mark vouches for the rest; the ends are a cheap guard.
    const auto [begin, end] = runs_[static_cast<std::size_t>(kind)];
    return kind_index.kind_mark != 0 && kind_index.kind_mark == scan_->marks.of(kind) &&
           kind_index.in_id_order && kind_index.count == end - begin;
}

ScannedWorkspace::Documents ScannedWorkspace::of_kind(core_ws::EntityKind kind) const {
    const KindIndex& kind_index = index(kind);
    if (!kind_index.in_id_order)
        return kind_index.documents;
    const auto [begin, end] = runs_[static_cast<std::size_t>(kind)];
    return scan_->entities.elements().subspan(begin, end - begin);
}

std::optional<std::span<const std::uint64_t>> ScannedWorkspace::run_marks(
    core_ws::EntityKind kind, const KindIndex& kind_index) const {
    if (!kind_index.in_id_order || scan_->marks.whole() == 0)
        return std::nullopt;
    const auto [begin, end] = runs_[static_cast<std::size_t>(kind)];
    const auto all = scan_->marks.of_documents();
    if (end > all.size() || end - begin != kind_index.count)
        return std::nullopt;
    return all.subspan(begin, end - begin);
}

const std::vector<std::uint64_t>& ScannedWorkspace::document_marks(core_ws::EntityKind kind) const {
    KindIndex& kind_index = index(kind);
    std::call_once(kind_index.marks_built, [&] {
        if (const auto in_place = run_marks(kind, kind_index)) {
            assign_with_room(kind_index.marks, *in_place);
        } else {
            // Only an unmarked scan's lookups take another form, and it has no marks.
            reserve_room(kind_index.marks, kind_index.count);
            kind_index.marks.assign(kind_index.count, 0);
        }
        kind_index.marks_ready = true;
    });
    return kind_index.marks;
}

std::span<const std::uint64_t> ScannedWorkspace::kind_marks(core_ws::EntityKind kind) const {
    const KindIndex& kind_index = index(kind);
    if (const auto in_place = run_marks(kind, kind_index))
        return *in_place;
    return document_marks(kind);
}

std::uint64_t ScannedWorkspace::mark_of(const core_ws::EntityDocument* document) const {
    if (document == nullptr || scan_->marks.whole() == 0)
        return 0;
    const auto kind = core_ws::kind_from_text(document->envelope.type);
    if (!kind)
        return 0;
    const auto place = place_in_run(*kind, document->envelope.id);
    return place && of_kind(*kind)[*place] == document ? kind_marks(*kind)[*place] : 0;
}

std::uint64_t ScannedWorkspace::mark_of(core_ws::EntityKind kind,
                                        const kithward_core::Uuid& id) const {
    if (scan_->marks.whole() == 0)
        return 0;
    const auto place = place_in_run(kind, id);
    return place ? kind_marks(kind)[*place] : 0;
}

std::optional<std::size_t> ScannedWorkspace::place_in_run(core_ws::EntityKind kind,
                                                          const kithward_core::Uuid& id) const {
    // A marked scan's documents of a kind are in id order, each id once.
    const KindIndex& kind_index = index(kind);
    if (!kind_index.in_id_order)
        return std::nullopt;
    const Documents documents = of_kind(kind);
    auto it = std::lower_bound(documents.begin(), documents.end(), id.bytes,
                               [](const core_ws::EntityDocument* listed, const auto& bytes) {
                                   return listed->envelope.id.bytes < bytes;
                               });
    if (it == documents.end() || (*it)->envelope.id.bytes != id.bytes)
        return std::nullopt;
    return static_cast<std::size_t>(it - documents.begin());
}

const core_ws::EntityDocument* ScannedWorkspace::find(core_ws::EntityKind kind,
                                                      std::int64_t number) const {
    constexpr std::int64_t kMax = 0x001F'FFFF'FFFF'FFFF;
    if (number < 1 || number > kMax) {
        return nullptr;
    }
    KindIndex& kind_index = index(kind);
    const Documents documents = of_kind(kind);
    const auto& by_number = kind_index.numbers(
        documents, [&]() -> const std::vector<std::uint64_t>& { return document_marks(kind); });
    const auto wanted = static_cast<std::uint64_t>(number);
    auto it =
        std::lower_bound(by_number.begin(), by_number.end(), KindIndex::NumberEntry(wanted, 0));
    return it != by_number.end() && it->first == wanted ? documents[it->second] : nullptr;
}

const core_ws::EntityDocument* ScannedWorkspace::find(core_ws::EntityKind kind,
                                                      const kithward_core::Uuid& id) const {
    KindIndex& kind_index = index(kind);
    const Documents documents = of_kind(kind);
    if (kind_index.in_id_order) {
        auto it = std::lower_bound(documents.begin(), documents.end(), id.bytes,
                                   [](const core_ws::EntityDocument* document, const auto& bytes) {
                                       return document->envelope.id.bytes < bytes;
                                   });
        return it != documents.end() && (*it)->envelope.id.bytes == id.bytes ? *it : nullptr;
    }
    const auto& by_id = kind_index.ids(documents);
    auto it = std::lower_bound(by_id.begin(), by_id.end(), KindIndex::IdEntry(id.bytes, 0),
                               KindIndex::id_less);
    return it != by_id.end() && it->first == id.bytes ? documents[it->second] : nullptr;
}

const core_ws::EntityDocument* ScannedWorkspace::find_any(const kithward_core::Uuid& id) const {
    // Storage keeps a document only under the folder of its envelope's kind, so every
    // document is in one kind's lookup; of the kinds' first matches the one earliest in the
    // scan's one array is the first in scan order. A map over every document of the scan
    // would cost each command that asks once far more than these few halvings.
    const core_ws::EntityDocument* first = nullptr;
    for (core_ws::EntityKind kind : core_ws::kAllEntityKinds) {
        const core_ws::EntityDocument* found = find(kind, id);
        if (found != nullptr && (first == nullptr || std::less<>()(found, first))) {
            first = found;
        }
    }
    return first;
}

std::optional<std::string> ScannedWorkspace::reference_to(core_ws::EntityKind kind,
                                                          std::int64_t number) const {
    const core_ws::EntityDocument* document = find(kind, number);
    if (document == nullptr) {
        return std::nullopt;
    }
    return document->envelope.id.to_string();
}

json::Array ScannedWorkspace::references_to(core_ws::EntityKind kind,
                                            const std::vector<std::int64_t>& numbers) const {
    json::Array references;
    for (std::int64_t number : numbers) {
        if (auto reference = reference_to(kind, number))
            references.emplace_back(std::move(*reference));
    }
    return references;
}

}  // namespace kithward_lib::commands::common
