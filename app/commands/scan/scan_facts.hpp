// What the commands that walk every document of a kind read from them, derived in one
// pass per kind and kept while that kind's documents stay as they were (the kind's scan
// mark), so that a command reads its answer from the facts instead of looking up keys and
// parsing texts in every document on every call. One way for every such command: a struct
// of facts per kind, derived by one function, kept in the scan memo under the kind's mark.
// When the kind changes by a few documents (a write, an outside edit), the kept facts are
// brought up to the new scan by those documents alone (KindChange): what the documents
// that went gave is taken out, what the ones that came give is added, and the places of
// the others move. The result is always what deriving afresh gives.
// Places are places among the scan's documents of the kind (ScannedWorkspace::of_kind),
// in scan order; a command still judges each document it takes from the facts whole, so
// the facts only have to name every document that can match.
// Threading: runs on the calling command's thread, deriving the interactions' facts with
// the worker pool's help; the kept facts are immutable and shared through the scan memo.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "core/services/gamification_service.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"

namespace kithward_lib::commands::scan_facts {

// Facts that keep records by slot (a number a record keeps while it stays) list them in
// place order; `place_of` gives each slot's place in the scan.

// The places of the slots listed under `key` in `map`, ascending; empty when none.
template <typename Map, typename Key>
std::vector<std::uint32_t> places_of_slots(const Map& map, const Key& key,
                                           const std::vector<std::uint32_t>& place_of) {
    std::vector<std::uint32_t> found;
    auto it = map.find(key);
    if (it == map.end())
        return found;
    found.reserve(it->second.size());
    for (std::uint32_t slot : it->second)
        found.push_back(place_of[slot]);
    return found;
}

// Where a slot at `place` goes among `slots`, kept in place order: the end when it sorts
// last (the common case, a record appended), else the first slot not before it.
inline std::vector<std::uint32_t>::iterator place_order_at(
    std::vector<std::uint32_t>& slots, std::uint32_t place,
    const std::vector<std::uint32_t>& place_of) {
    if (slots.empty() || place_of[slots.back()] < place)
        return slots.end();
    return std::lower_bound(
        slots.begin(), slots.end(), place,
        [&](std::uint32_t listed, std::uint32_t wanted) { return place_of[listed] < wanted; });
}

// What the facts keep by a document's UUID.
template <class T>
using ByUuid = std::unordered_map<kithward_core::Uuid, T, kithward_core::UuidHash>;

// The document marks of one kind that a kept value was derived from, or last brought up
// to, by place, with the kind's mark then. Following a later scan finds what changed from
// the few steps the scan cache took since (ScanMarks::steps_since) where it kept them, and
// only where it did not (a scan assembled afresh, an outside edit of many files) by
// comparing every mark. The marks themselves are brought up to date only then, or once
// many changes wait: after a write the marks of a long kind are neither compared nor moved.
class KindMarks {
  public:
    KindMarks() = default;
    // The marks of `workspace`'s documents of `kind`.
    KindMarks(const common::ScannedWorkspace& workspace, kithward_core::workspace::EntityKind kind);

    // How many documents the marks are of.
    std::size_t size() const { return count_; }
    // The change from the documents these marks are of to `workspace`'s of `kind`, the marks
    // then being `workspace`'s; none when too many changed (the marks are then unspecified).
    std::optional<KindChange> follow(const common::ScannedWorkspace& workspace,
                                     kithward_core::workspace::EntityKind kind);
    // Every mark by place.
    const std::vector<std::uint64_t>& all();

  private:
    // The changes the marks still have to take, each with the marks of what came.
    struct Behind {
        KindChange change;
        std::vector<std::uint64_t> came;
    };
    void settle();

    std::uint64_t kind_mark_ = 0;
    std::size_t count_ = 0;
    std::vector<std::uint64_t> marks_;
    std::vector<Behind> behind_;
};

// The change a kind's documents went through in `steps` (in order), from `earlier_count`
// documents to `later_count`; none when the steps do not fit those counts.
std::optional<KindChange> change_of_steps(
    std::span<const kithward_core::workspace::ScanMarks::KindStep> steps, std::size_t earlier_count,
    std::size_t later_count);

struct InteractionFacts {
    // Places among the scan's interactions, ascending, each at most once.
    using Places = std::vector<std::uint32_t>;
    // Slots of interactions (below) in the order of their places, each at most once.
    using Slots = std::vector<std::uint32_t>;
    using Newest = std::unordered_map<kithward_core::Uuid, kithward_core::time::Timestamp,
                                      kithward_core::UuidHash>;

    // The lists name an interaction by its slot, a number it keeps for as long as it stays
    // as it is: a creation or deletion moves the places of every interaction after it, and
    // then only the array of places by slot changes, not every list. `place_of` gives each
    // slot's place (kNoPlace for a slot no interaction holds), `slot_at` each place's slot.
    static constexpr std::uint32_t kNoPlace = static_cast<std::uint32_t>(-1);
    std::vector<std::uint32_t> place_of;
    std::vector<std::uint32_t> slot_at;
    std::vector<std::uint32_t> free_slots;

    // "people" members that are objects whose "person_id" text parses as a UUID (any
    // standard form), by that UUID and by its number.
    ByUuid<Slots> by_person;
    std::unordered_map<std::int64_t, Slots> by_person_number;
    // String elements of a "project_ids" array that parse as UUIDs (the comma-separated
    // text form is not searched).
    ByUuid<Slots> by_project;
    // The days written in "occurred_at" (gamification_service::written_day, days since the
    // epoch), ascending, each once; and the same days with how many interactions each has.
    std::vector<std::int64_t> days;
    std::vector<std::pair<std::int64_t, std::uint64_t>> day_counts;
    // The whole seconds of every RFC 3339 "occurred_at" instant, ascending.
    std::vector<std::int64_t> instants;
    // The newest RFC 3339 "occurred_at" of the interactions whose "people" members (objects)
    // name a person by its id's canonical text, the only text a person's id is compared
    // with as written.
    Newest newest_named_exactly;
    // For each person a "people" member's "person_id" text names in any form, the newest
    // "occurred_at" read as an instant (RFC 3339, or a bare date from the day's start): the
    // last contact the interactions give (LastContacts).
    Newest last_contact;
    // One entry per distinct non-empty mood text (exact bytes), highest count first and,
    // among equal counts, by the mood's bytes, so that the order never changes by chance.
    std::vector<kithward_core::services::gamification_service::MoodStat> moods;
    // The places of the newest interactions by "occurred_at" text (greater first; of two
    // texts where one is the other's prefix the longer first), scan order among equal
    // texts: the first of that order, every interaction when there are few.
    Places recent;

    // What was derived from and what each document gave, so that a later scan can take
    // out what a changed document gave: the document marks by place, and by slot each
    // one's written day and instant (when its "occurred_at" parses), mood, and the persons
    // and projects whose lists name it (`named`, from `first`: the persons, then the
    // projects).
    struct Given {
        std::int64_t day = 0;
        std::int64_t second = 0;
        std::uint32_t mood = 0;  // 1 + its place in mood_names; 0 for none
        std::uint32_t first = 0;
        std::uint16_t persons = 0;
        std::uint16_t projects = 0;
        bool dated = false;
    };
    KindMarks marks;
    std::vector<Given> given;
    // Only ever added to: the entries of interactions that went stay until they are many
    // (`named_spent`), and the live ones are then gathered again.
    std::vector<kithward_core::Uuid> named;
    std::size_t named_spent = 0;
    // The kind's mark of the scan the facts were last brought up to, and of the one they
    // were brought up from (0 when they were derived afresh), with the persons whose last
    // contact that update may have changed: a value kept over the earlier scan need look
    // again at these persons alone.
    std::uint64_t kind_mark = 0;
    std::uint64_t earlier_kind_mark = 0;
    std::vector<kithward_core::Uuid> touched;
    // The same of the last few updates, oldest first, one after another (each `from` the
    // `to` of the one before, the last `to` kind_mark): a value kept over a scan a few
    // writes back, the reads between them having read other facts, looks again at the
    // persons these touched alone. Emptied when the facts are derived afresh.
    struct Update {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        std::vector<kithward_core::Uuid> touched;
    };
    std::vector<Update> updates;
    std::vector<std::string> mood_names;
    std::unordered_map<std::string, std::uint32_t> mood_ids;
    std::vector<std::uint64_t> mood_counts;  // by mood id - 1

    // The places named for `key` in one of the maps of the other facts, which keep
    // places; empty when none.
    template <typename Map, typename Key>
    static const Places& places(const Map& map, const Key& key) {
        static const Places kNone;
        auto it = map.find(key);
        return it == map.end() ? kNone : it->second;
    }
    // The places of the interactions named for `key` in one of these facts' maps, which
    // keep slots; empty when none.
    template <typename Map, typename Key>
    Places places_of(const Map& map, const Key& key) const {
        return places_of_slots(map, key, place_of);
    }
    // The places of the `limit` newest interactions as `recent` orders them; none when the
    // facts keep fewer than that of a longer list.
    std::optional<Places> newest(std::size_t limit, std::size_t interactions) const;
};

// What the facts of each kind below share: the places they list, and the marks of the
// documents they were derived from, by place.
struct DerivedFacts {
    using Places = InteractionFacts::Places;
    KindMarks marks;
};

// Relationships by the persons at their ends.
struct RelationshipFacts : DerivedFacts {
    // Relationships whose "source_person_id" or "target_person_id" is a string parsing as
    // a UUID, by that UUID's number (a relationship with both ends at one number once).
    std::unordered_map<std::int64_t, Places> by_end_number;
};

// Persons by the organization they belong to.
struct PersonFacts : DerivedFacts {
    // Persons whose "organization_id" reads as a number (common::get_reference_local_id: an
    // integer as it is, a UUID text in any standard form as its number), by that number.
    std::unordered_map<std::int64_t, Places> by_organization_number;
};

// Projects by the organizations and persons they list.
struct ProjectFacts : DerivedFacts {
    // Projects with an "organizations" entry that is an object whose "organization_id"
    // string parses as a UUID (any standard form), by that UUID.
    ByUuid<Places> by_organization;
    // The same for "people" entries and their "person_id".
    ByUuid<Places> by_person;
};

// Reminders by their project, person and organization. The lists name a reminder by its
// slot, a number it keeps for as long as it stays as it is, in the order of their places:
// a creation or deletion moves the places of every reminder after it (a new reminder's id
// sorts anywhere among those of a workspace made elsewhere), and then only the arrays of
// places by slot and slots by place change, while the lists of the reminders that came and
// went alone are touched, where moving the places of every list cost most of the next
// person list's time on a large workspace.
struct ReminderFacts : DerivedFacts {
    using Slots = InteractionFacts::Slots;
    static constexpr std::uint32_t kNoPlace = InteractionFacts::kNoPlace;
    // Reminders whose "project_id" string parses as a UUID (any standard form), by that UUID.
    ByUuid<Slots> by_project;
    // The same for "person_id" and "organization_id".
    ByUuid<Slots> by_person;
    ByUuid<Slots> by_organization;
    // Each slot's place (kNoPlace for a slot no reminder holds), each place's slot, and the
    // slots free for the next reminders that come.
    std::vector<std::uint32_t> place_of;
    std::vector<std::uint32_t> slot_at;
    std::vector<std::uint32_t> free_slots;
    // By slot, the UUIDs the reminder is filed under, to take it out of its lists alone when
    // it goes.
    struct Given {
        std::optional<kithward_core::Uuid> project;
        std::optional<kithward_core::Uuid> person;
        std::optional<kithward_core::Uuid> organization;
    };
    std::vector<Given> given;

    // The places of the reminders filed under `key` in one of the maps, ascending; empty
    // when none.
    Places places_of(const ByUuid<Slots>& map, const kithward_core::Uuid& key) const {
        return places_of_slots(map, key, place_of);
    }
};

// Interactions by the organizations they link (domain::id_list_references of
// "organization_ids": every form the interaction's record reads), in place order.
struct InteractionLinkFacts : DerivedFacts {
    ByUuid<Places> by_organization;
};

// Archives by their person.
struct ArchiveFacts : DerivedFacts {
    // Archives whose "person_id" string parses as a UUID (any standard form), by that UUID.
    ByUuid<Places> by_person;
};

// The documents of one kind by the tags their "tag_ids" name (common::get_reference_local_ids:
// an integer as it is, a UUID text in any standard form as its number), by that number.
template <kithward_core::workspace::EntityKind Kind>
struct TaggedFacts : DerivedFacts {
    std::unordered_map<std::int64_t, Places> by_tag_number;
};

// The facts of the workspace's documents of each kind, kept in the scan memo under their
// kind's mark.
std::shared_ptr<const InteractionFacts> interactions(const common::ScannedWorkspace& workspace);
std::shared_ptr<const RelationshipFacts> relationships(const common::ScannedWorkspace& workspace);
std::shared_ptr<const PersonFacts> persons(const common::ScannedWorkspace& workspace);
std::shared_ptr<const ProjectFacts> projects(const common::ScannedWorkspace& workspace);
std::shared_ptr<const ReminderFacts> reminders(const common::ScannedWorkspace& workspace);
std::shared_ptr<const ArchiveFacts> archives(const common::ScannedWorkspace& workspace);
std::shared_ptr<const InteractionLinkFacts> interaction_links(
    const common::ScannedWorkspace& workspace);
// For persons, projects, organizations and relationships.
template <kithward_core::workspace::EntityKind Kind>
std::shared_ptr<const TaggedFacts<Kind>> tagged(const common::ScannedWorkspace& workspace);

// Run by the command thread after every command, once its reply is on its way: when the
// command wrote, the kept scan takes the write in (WorkspaceService::settle_writes) and the
// interactions' facts, when some are kept, are brought up to it, so that the read that
// follows a write, which most often reads them, finds both ready.
void settle_writes(const AppState& state);

// The updates that brought `facts` from the kind's mark `earlier` to their own, oldest
// first (none when they are the facts of that mark); nullopt when the facts do not keep
// them all (derived afresh since, or more updates than they keep).
std::optional<std::span<const InteractionFacts::Update>> updates_since(
    const InteractionFacts& facts, std::uint64_t earlier);

// The places of the `limit` newest interactions in InteractionFacts::recent's order.
InteractionFacts::Places newest_interactions(const common::ScannedWorkspace& workspace,
                                             std::size_t limit);

// The same facts derived afresh from every document, and brought up to `workspace` from
// facts derived from an earlier scan (false: the change is too large, and they are left
// in an unspecified state). What the two give always agrees. Deriving reads the documents
// on the worker pool and gathers the lists by person and by project in `shares` shares of
// them, one to a thread (0: as many as the interactions are worth and processors run);
// any number of shares gives the same facts.
InteractionFacts derive_interactions(const common::ScannedWorkspace& workspace,
                                     std::size_t shares = 0);
bool update_interactions(InteractionFacts& facts, const common::ScannedWorkspace& workspace);
RelationshipFacts derive_relationships(const common::ScannedWorkspace& workspace);
bool update_relationships(RelationshipFacts& facts, const common::ScannedWorkspace& workspace);

// The change of a kind's documents from those marked `earlier` to `workspace`'s, when few
// enough of them changed that updating beats deriving afresh.
std::optional<KindChange> change_since(const std::vector<std::uint64_t>& earlier,
                                       const common::ScannedWorkspace& workspace,
                                       kithward_core::workspace::EntityKind kind);

}  // namespace kithward_lib::commands::scan_facts
