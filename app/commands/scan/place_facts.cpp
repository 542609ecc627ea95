/*
 * Files each document of a kind under the ids or numbers it references, as ascending places among
 * the scan's documents of that kind. Each kind supplies one function that files a single document
 * at its place: derive_places runs it over every document in scan order, and update_places follows
 * the kind's marks to a KindChange, moves the places in each named map and files only the
 * documents that came. kept_places hands both to the scan memo under the kind's mark. Reminders
 * differ: their lists hold slots, so an update touches the slot and place arrays and only the
 * lists of the reminders that came or went.
 */
#include "app/commands/scan/scan_facts.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/commands/domain/references.hpp"
#include "app/commands/scan/places.hpp"

// The kept facts of the kinds whose every list is a map of places: relationships by their
// ends, persons by organization, projects, reminders and interactions by what they link,
// archives by person, and each tagged kind by tag (scan_facts.hpp).
namespace kithward_lib::commands::scan_facts {

namespace {

namespace json = common::json;
using core_ws::EntityDocument;
using core_ws::EntityKind;
using detail::add;
using detail::move_places;
using kithward_core::Uuid;
using Places = InteractionFacts::Places;

void add_relationship(RelationshipFacts& facts, const EntityDocument& relationship,
                      std::uint32_t place) {
    const auto source = common::uuid_field(relationship, "source_person_id");
    const auto target = common::uuid_field(relationship, "target_person_id");
    // Each end is filed on its own; when both ends give the same number, add keeps the place once,
    // so the list holds it once.
    if (source)
        add(facts.by_end_number[common::local_id(*source)], place);
    if (target)
        add(facts.by_end_number[common::local_id(*target)], place);
}

void add_person(PersonFacts& facts, const EntityDocument& person, std::uint32_t place) {
    // A person with no organization, or one that does not read as a number, is filed nowhere.
    if (auto number = common::get_reference_local_id(person, "organization_id"))
        add(facts.by_organization_number[*number], place);
}

// Files `place` under the UUID each object entry of the array `list` names in `key`.
void add_entries(std::unordered_map<Uuid, Places, kithward_core::UuidHash>& map,
                 const EntityDocument& document, std::string_view list, std::string_view key,
                 std::uint32_t place) {
    const json::Array* entries = common::array_field(document, list);
    if (entries == nullptr)
        return;
    // Entries that are not objects, lack the key, hold a non-string or a text that does not parse
    // are skipped; a UUID named twice files the place once.
    for (const json::Value& entry : *entries) {
        const json::Value* reference = entry.is_object() ? entry.find(key) : nullptr;
        const auto* text = reference != nullptr ? reference->if_string() : nullptr;
        if (text == nullptr)
            continue;
        if (auto id = common::parse_uuid(*text))
            add(map[*id], place);
    }
}

void add_project(ProjectFacts& facts, const EntityDocument& project, std::uint32_t place) {
    add_entries(facts.by_organization, project, "organizations", "organization_id", place);
    add_entries(facts.by_person, project, "people", "person_id", place);
}

ReminderFacts::Given reminder_given(const EntityDocument& reminder) {
    return {common::uuid_field(reminder, "project_id"), common::uuid_field(reminder, "person_id"),
            common::uuid_field(reminder, "organization_id")};
}

// Files `slot` in the list of `key`, in the order of the slots' places.
void file_slot(ReminderFacts& facts, ByUuid<ReminderFacts::Slots>& map,
               const std::optional<Uuid>& key, std::uint32_t slot) {
    if (!key)
        return;
    ReminderFacts::Slots& slots = map[*key];
    // The list is ordered through place_of, so this slot's place must already be written there
    // before it is filed.
    slots.insert(place_order_at(slots, facts.place_of[slot], facts.place_of), slot);
}

void file_reminder(ReminderFacts& facts, std::uint32_t slot) {
    const ReminderFacts::Given& given = facts.given[slot];
    file_slot(facts, facts.by_project, given.project, slot);
    file_slot(facts, facts.by_person, given.person, slot);
    file_slot(facts, facts.by_organization, given.organization, slot);
}

// Derived in place order: each reminder's slot is its place.
void add_reminder(ReminderFacts& facts, const EntityDocument& reminder, std::uint32_t place) {
    // Deriving starts from empty facts, so each slot equals its place and no slot is free.
    facts.place_of.push_back(place);
    facts.slot_at.push_back(place);
    facts.given.push_back(reminder_given(reminder));
    file_reminder(facts, place);
}

// Takes `slot` out of the list of `key` in `map`, dropping the list once empty; the places
// of the slots are those the list was ordered by.
void take_out(ReminderFacts& facts, ByUuid<ReminderFacts::Slots>& map,
              const std::optional<Uuid>& key, std::uint32_t slot) {
    if (!key)
        return;
    const auto it = map.find(*key);
    if (it == map.end())
        return;
    ReminderFacts::Slots& slots = it->second;
    // The search orders slots by the places the list was sorted by, so it must run before any gone
    // slot's place is cleared; a slot not found leaves the list as it was.
    const auto at = std::lower_bound(
        slots.begin(), slots.end(), facts.place_of[slot],
        [&](std::uint32_t each, std::uint32_t wanted) { return facts.place_of[each] < wanted; });
    if (at != slots.end() && *at == slot)
        slots.erase(at);
    if (slots.empty())
        map.erase(it);
}

bool update_reminders(ReminderFacts& facts, const common::ScannedWorkspace& workspace) {
    const auto change = facts.marks.follow(workspace, EntityKind::Reminder);
    // No change means too many documents changed; false tells the caller so.
    if (!change)
        return false;
    const auto& documents = workspace.of_kind(EntityKind::Reminder);
    // The reminders that went leave their own lists while the places still order them, and
    // give up their slots.
    change->for_each_gone([&](std::uint32_t place) {
        const std::uint32_t slot = facts.slot_at[place];
        // The slot's record is emptied so that a later reminder taking this slot starts with
        // nothing filed.
        const ReminderFacts::Given given = std::exchange(facts.given[slot], {});
        take_out(facts, facts.by_project, given.project, slot);
        take_out(facts, facts.by_person, given.person, slot);
        take_out(facts, facts.by_organization, given.organization, slot);
        facts.free_slots.push_back(slot);
    });
    // Places are cleared only in a second pass, once every reminder that went has left its lists:
    // take_out orders each list by place_of, which still includes other gone slots.
    change->for_each_gone([&](std::uint32_t place) {
        facts.place_of[facts.slot_at[place]] = ReminderFacts::kNoPlace;
    });
    // The reminders that came take free slots, and every place that moved or came is
    // written by its slot.
    std::vector<std::uint32_t> came;
    came.reserve(change->came_count());
    change->for_each_came([&](std::uint32_t) {
        // Slots just given up by this change are reused first, so a reminder that came may take
        // the slot of one that went; new slots are added only when none is free.
        if (facts.free_slots.empty()) {
            came.push_back(static_cast<std::uint32_t>(facts.place_of.size()));
            facts.place_of.push_back(ReminderFacts::kNoPlace);
            facts.given.emplace_back();
        } else {
            came.push_back(facts.free_slots.back());
            facts.free_slots.pop_back();
        }
    });
    // After the splice, each place that came holds one of the slots just taken, in the order they
    // were taken.
    change->splice(facts.slot_at, std::move(came));
    // When places keep their positions only the places that came need their slot's place written;
    // otherwise every place from the first span's start may have shifted. Example: five reminders,
    // place 2 goes, so places 2 and 3 are rewritten from slot_at.
    if (change->keeps_places()) {
        change->for_each_came(
            [&](std::uint32_t place) { facts.place_of[facts.slot_at[place]] = place; });
    } else if (!change->spans.empty()) {
        for (auto place = change->spans.front().new_begin; place < facts.slot_at.size(); ++place)
            facts.place_of[facts.slot_at[place]] = place;
    }
    // Filing comes last, once place_of is right for every slot, because place_order_at orders each
    // list by it.
    change->for_each_came([&](std::uint32_t place) {
        const std::uint32_t slot = facts.slot_at[place];
        facts.given[slot] = reminder_given(*documents[place]);
        file_reminder(facts, slot);
    });
    return true;
}

void add_links(InteractionLinkFacts& facts, const EntityDocument& interaction,
               std::uint32_t place) {
    // Every form the record reads becomes a UUID here; a UUID given twice is filed once by add.
    for (const Uuid& organization : domain::id_list_references(interaction, "organization_ids"))
        add(facts.by_organization[organization], place);
}

void add_archive(ArchiveFacts& facts, const EntityDocument& archive, std::uint32_t place) {
    if (auto person = common::uuid_field(archive, "person_id"))
        add(facts.by_person[*person], place);
}

// Facts whose every list is a map of places, each document adding to them on its own:
// derived in one pass, and brought up to a scan that changed by a few documents by moving
// the places and adding what the documents that came give.
template <typename Facts, typename AddOne>
Facts derive_places(const common::ScannedWorkspace& workspace, EntityKind kind, AddOne add_one) {
    const auto& documents = workspace.of_kind(kind);
    Facts facts;
    facts.marks = KindMarks(workspace, kind);
    // Places rise one by one, so each add appends at its list's end without searching.
    for (std::uint32_t place = 0; place < documents.size(); ++place)
        add_one(facts, *documents[place], place);
    return facts;
}

template <typename Facts, typename AddOne, typename... Maps>
bool update_places(Facts& facts, const common::ScannedWorkspace& workspace, EntityKind kind,
                   AddOne add_one, Maps Facts::*... maps) {
    // A change too large to follow returns false before any map is touched.
    const auto change = facts.marks.follow(workspace, kind);
    if (!change)
        return false;
    const auto& documents = workspace.of_kind(kind);
    (move_places(facts.*maps, *change, [](const auto&) {}), ...);
    // Documents that came are filed after the move, at their places in the new scan.
    change->for_each_came([&](std::uint32_t place) { add_one(facts, *documents[place], place); });
    return true;
}

// The same kept in the scan memo.
template <typename Facts, typename AddOne, typename... Maps>
std::shared_ptr<const Facts> kept_places(const common::ScannedWorkspace& workspace, EntityKind kind,
                                         AddOne add_one, Maps Facts::*... maps) {
    // Kept under the kind's mark alone, so any change to that kind's documents leads to an update
    // or a fresh derivation.
    return workspace.updated<Facts>(
        {workspace.marks().of(kind)},
        [&](Facts& facts) { return update_places(facts, workspace, kind, add_one, maps...); },
        [&] { return derive_places<Facts>(workspace, kind, add_one); });
}

}  // namespace

RelationshipFacts derive_relationships(const common::ScannedWorkspace& workspace) {
    return derive_places<RelationshipFacts>(workspace, EntityKind::Relationship, add_relationship);
}

bool update_relationships(RelationshipFacts& facts, const common::ScannedWorkspace& workspace) {
    return update_places(facts, workspace, EntityKind::Relationship, add_relationship,
                         &RelationshipFacts::by_end_number);
}

std::shared_ptr<const RelationshipFacts> relationships(const common::ScannedWorkspace& workspace) {
    return kept_places<RelationshipFacts>(workspace, EntityKind::Relationship, add_relationship,
                                          &RelationshipFacts::by_end_number);
}

std::shared_ptr<const PersonFacts> persons(const common::ScannedWorkspace& workspace) {
    return kept_places<PersonFacts>(workspace, EntityKind::Person, add_person,
                                    &PersonFacts::by_organization_number);
}

std::shared_ptr<const ProjectFacts> projects(const common::ScannedWorkspace& workspace) {
    return kept_places<ProjectFacts>(workspace, EntityKind::Project, add_project,
                                     &ProjectFacts::by_organization, &ProjectFacts::by_person);
}

std::shared_ptr<const ReminderFacts> reminders(const common::ScannedWorkspace& workspace) {
    // Same memo key as the other kinds, but updated by update_reminders, since these lists hold
    // slots that move_places cannot move.
    return workspace.updated<ReminderFacts>(
        {workspace.marks().of(EntityKind::Reminder)},
        [&](ReminderFacts& facts) { return update_reminders(facts, workspace); },
        [&] {
            return derive_places<ReminderFacts>(workspace, EntityKind::Reminder, add_reminder);
        });
}

std::shared_ptr<const InteractionLinkFacts> interaction_links(
    const common::ScannedWorkspace& workspace) {
    return kept_places<InteractionLinkFacts>(workspace, EntityKind::Interaction, add_links,
                                             &InteractionLinkFacts::by_organization);
}

std::shared_ptr<const ArchiveFacts> archives(const common::ScannedWorkspace& workspace) {
    return kept_places<ArchiveFacts>(workspace, EntityKind::Archive, add_archive,
                                     &ArchiveFacts::by_person);
}

template <EntityKind Kind>
std::shared_ptr<const TaggedFacts<Kind>> tagged(const common::ScannedWorkspace& workspace) {
    const auto add_tags = [](TaggedFacts<Kind>& facts, const EntityDocument& document,
                             std::uint32_t place) {
        // Integers are taken as they are and UUID texts as their numbers; a repeated tag files the
        // place once.
        for (const std::int64_t number : common::get_reference_local_ids(document, "tag_ids"))
            add(facts.by_tag_number[number], place);
    };
    return kept_places<TaggedFacts<Kind>>(workspace, Kind, add_tags,
                                          &TaggedFacts<Kind>::by_tag_number);
}

// Instantiated for exactly the four kinds the header names; tagged for any other kind would not
// link.
template std::shared_ptr<const TaggedFacts<EntityKind::Person>> tagged(
    const common::ScannedWorkspace&);
template std::shared_ptr<const TaggedFacts<EntityKind::Project>> tagged(
    const common::ScannedWorkspace&);
template std::shared_ptr<const TaggedFacts<EntityKind::Organization>> tagged(
    const common::ScannedWorkspace&);
template std::shared_ptr<const TaggedFacts<EntityKind::Relationship>> tagged(
    const common::ScannedWorkspace&);

}  // namespace kithward_lib::commands::scan_facts
