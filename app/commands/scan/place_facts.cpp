#include "app/commands/scan/scan_facts.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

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
    if (source)
        add(facts.by_end_number[common::local_id(*source)], place);
    if (target)
        add(facts.by_end_number[common::local_id(*target)], place);
}

void add_person(PersonFacts& facts, const EntityDocument& person, std::uint32_t place) {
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

void file_reminder(ReminderFacts& facts, const ReminderFacts::Given& given, std::uint32_t place) {
    if (given.project)
        add(facts.by_project[*given.project], place);
    if (given.person)
        add(facts.by_person[*given.person], place);
    if (given.organization)
        add(facts.by_organization[*given.organization], place);
}

// Derived in place order: the place is the next of `given`.
void add_reminder(ReminderFacts& facts, const EntityDocument& reminder, std::uint32_t place) {
    facts.given.push_back(reminder_given(reminder));
    file_reminder(facts, facts.given.back(), place);
}

// Takes `place` out of the list of `key` in `map`, dropping the list once empty.
void take_out(ByUuid<Places>& map, const std::optional<Uuid>& key, std::uint32_t place) {
    if (!key)
        return;
    const auto it = map.find(*key);
    if (it == map.end())
        return;
    Places& places = it->second;
    const auto at = std::lower_bound(places.begin(), places.end(), place);
    if (at != places.end() && *at == place)
        places.erase(at);
    if (places.empty())
        map.erase(it);
}

bool update_reminders(ReminderFacts& facts, const common::ScannedWorkspace& workspace) {
    const auto change = change_since(facts.marks, workspace, EntityKind::Reminder);
    if (!change)
        return false;
    const auto& documents = workspace.of_kind(EntityKind::Reminder);
    const std::size_t earlier_count = facts.marks.size();
    const bool others_stay =
        change->keeps_places() ||
        (change->spans.size() == 1 && change->spans.front().old_end == earlier_count);
    if (others_stay) {
        change->for_each_gone([&](std::uint32_t place) {
            const ReminderFacts::Given& given = facts.given[place];
            take_out(facts.by_project, given.project, place);
            take_out(facts.by_person, given.person, place);
            take_out(facts.by_organization, given.organization, place);
        });
    } else {
        for (auto* map : {&facts.by_project, &facts.by_person, &facts.by_organization})
            move_places(*map, *change, [](const auto&) {});
    }
    std::vector<ReminderFacts::Given> came;
    came.reserve(change->came_count());
    change->for_each_came([&](std::uint32_t place) {
        came.push_back(reminder_given(*documents[place]));
        file_reminder(facts, came.back(), place);
    });
    change->splice(facts.given, std::move(came));
    change->splice_marks(facts.marks, workspace.kind_marks(EntityKind::Reminder));
    return true;
}

void add_links(InteractionLinkFacts& facts, const EntityDocument& interaction,
               std::uint32_t place) {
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
    facts.marks = workspace.document_marks(kind);
    for (std::uint32_t place = 0; place < documents.size(); ++place)
        add_one(facts, *documents[place], place);
    return facts;
}

template <typename Facts, typename AddOne, typename... Maps>
bool update_places(Facts& facts, const common::ScannedWorkspace& workspace, EntityKind kind,
                   AddOne add_one, Maps Facts::*... maps) {
    const auto change = change_since(facts.marks, workspace, kind);
    if (!change)
        return false;
    const auto& documents = workspace.of_kind(kind);
    (move_places(facts.*maps, *change, [](const auto&) {}), ...);
    change->for_each_came([&](std::uint32_t place) { add_one(facts, *documents[place], place); });
    change->splice_marks(facts.marks, workspace.kind_marks(kind));
    return true;
}

// The same kept in the scan memo.
template <typename Facts, typename AddOne, typename... Maps>
std::shared_ptr<const Facts> kept_places(const common::ScannedWorkspace& workspace, EntityKind kind,
                                         AddOne add_one, Maps Facts::*... maps) {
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
        for (const std::int64_t number : common::get_reference_local_ids(document, "tag_ids"))
            add(facts.by_tag_number[number], place);
    };
    return kept_places<TaggedFacts<Kind>>(workspace, Kind, add_tags,
                                          &TaggedFacts<Kind>::by_tag_number);
}

template std::shared_ptr<const TaggedFacts<EntityKind::Person>> tagged(
    const common::ScannedWorkspace&);
template std::shared_ptr<const TaggedFacts<EntityKind::Project>> tagged(
    const common::ScannedWorkspace&);
template std::shared_ptr<const TaggedFacts<EntityKind::Organization>> tagged(
    const common::ScannedWorkspace&);
template std::shared_ptr<const TaggedFacts<EntityKind::Relationship>> tagged(
    const common::ScannedWorkspace&);

}  // namespace kithward_lib::commands::scan_facts
