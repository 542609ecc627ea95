/*
 * Assembles one person's detail view from a single workspace scan, using the facts indexed beside
 * it to find candidate interactions, relationships, reminders, projects and archives. The facts
 * only narrow the search: interactions are re-checked by interaction_names, relationships by
 * relationship_item and projects by member_reference, so loosely matched candidates drop out
 * before they are listed or counted. Interactions are fully sorted newest first and relationships
 * are taken in facts order, each list cut to its constant while the stats keep the full counts.
 */
#include "app/commands/profiles/person_profile.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <cstdint>

#include "app/commands/projects/projects.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::persons {
namespace {

using common::get_opt_str;
using common::get_str_def;
using core_ws::EntityKind;

// Whether the interaction's "people" holds an object naming the person by UUID text.
bool interaction_names(const core_ws::EntityDocument& interaction,
                       const kithward_core::Uuid& person) {
    // An interaction with no "people" array names nobody.
    const json::Array* people = common::array_field(interaction, "people");
    if (people == nullptr)
        return false;
    return std::ranges::any_of(*people, [&](const json::Value& member) {
        const json::Value* reference = member.find("person_id");
        // A member counts only if it is an object with a string "person_id" that parses as a UUID
        // equal to the person's.
        const json::String* text =
            reference != nullptr && member.is_object() ? reference->if_string() : nullptr;
        if (text == nullptr)
            return false;
        auto id = kithward_core::Uuid::parse(*text);
        return id && *id == person;
    });
}

PersonBrief other_person_brief(const core_ws::EntityDocument* other,
                               const common::ScannedWorkspace& workspace) {
    // When no entity is found for the other end, the brief carries id 0 and the fixed fallback
    // name.
    if (other == nullptr)
        return PersonBrief{0, "未知", std::nullopt, std::nullopt};
    // A missing name uses the same fallback name; a missing title leaves the title absent.
    const auto* name_text = common::string_field(*other, "name");
    const auto* title_text = common::string_field(*other, "title");
    return PersonBrief{common::local_id(other->envelope.id),
                       name_text != nullptr ? name_text->str() : std::string("未知"),
                       title_text != nullptr ? std::optional(title_text->str()) : std::nullopt,
                       organization_brief(workspace, *other)};
}

std::optional<PersonRelationshipItem> relationship_item(const core_ws::EntityDocument& relationship,
                                                        const kithward_core::Uuid& person,
                                                        const std::string& canonical,
                                                        const common::ScannedWorkspace& workspace) {
    const std::string source = get_str_def(relationship, "source_person_id");
    const std::string target = get_str_def(relationship, "target_person_id");
    std::string other;
    // The source end is matched as exact canonical text, the target end by parsing; if the source
    // matches, the target is taken as the other end even when it also names this person.
    if (source == canonical) {
        other = target;
    } else if (auto parsed = kithward_core::Uuid::parse(target); parsed && *parsed == person) {
        other = source;
    } else {
        return std::nullopt;
    }
    // An other end that does not parse as a UUID drops the relationship, so it is neither listed
    // nor counted.
    auto other_id = kithward_core::Uuid::parse(other);
    if (!other_id)
        return std::nullopt;
    PersonRelationshipItem item;
    item.id = common::local_id(relationship.envelope.id);
    item.relation_type = get_str_def(relationship, "relation_type");
    // Strength defaults to 3 and direction to "undirected" when absent.
    item.strength = common::get_i64_def(relationship, "strength", 3);
    item.direction = get_opt_str(relationship, "direction").value_or("undirected");
    item.notes = get_opt_str(relationship, "notes");
    // A null result from find_any is turned into the fallback brief by other_person_brief.
    item.other_person = other_person_brief(workspace.find_any(*other_id), workspace);
    return item;
}

}  // namespace

CommandResult<PersonProfile> get_person_profile(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    // A missing person returns the not-found error through KW_TRY.
    const core_ws::EntityDocument& person =
        *KW_TRY(common::find_entity(workspace, EntityKind::Person, id, "人物不存在。"));
    const kithward_core::Uuid& uuid = person.envelope.id;
    const std::string canonical = uuid.to_string();

    PersonProfile profile;
    const Mapper mapper(workspace);
    profile.person = mapper.read(person);
    // The organization and tags are copies of what the mapper already put on the person record.
    profile.organization = profile.person.organization;
    profile.tags = profile.person.tags;

    // Every interaction naming the person counts; the five newest instants are listed,
    // newest first (an "occurred_at" that reads as no instant after every dated one, scan
    // order among equals).
    const auto& interactions = workspace.of_kind(EntityKind::Interaction);
    const auto facts = scan_facts::interactions(workspace);
    std::vector<std::pair<std::optional<kithward_core::time::Timestamp>, std::uint32_t>> named;
    // Facts give candidates by UUID; each is re-checked so only interactions whose "people" really
    // name the person are kept.
    for (std::uint32_t place : facts->places_of(facts->by_person, uuid)) {
        const core_ws::EntityDocument* interaction = interactions[place];
        if (!interaction_names(*interaction, uuid))
            continue;
        const auto* occurred = common::string_field(*interaction, "occurred_at");
        std::optional<kithward_core::time::Timestamp> instant;
        if (occurred != nullptr)
            instant = interactions::occurred_instant(*occurred);
        named.emplace_back(instant, place);
    }
    // Everything is sorted, dated before undated, later instant first, then lower scan place; e.g.
    // instants 9, 5 and one undated in any order come out 9, 5, undated.
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        if (a.first.has_value() != b.first.has_value())
            return a.first.has_value();
        if (a.first && *a.first != *b.first)
            return *b.first < *a.first;
        return a.second < b.second;
    });
    // Counts all named interactions before the cut: 9 named gives 9 while only 5 are listed.
    profile.stats.interaction_count = static_cast<std::int64_t>(named.size());
    for (std::size_t i = 0; i < named.size() && i < kProfileInteractions; ++i) {
        const core_ws::EntityDocument* interaction = interactions[named[i].second];
        profile.recent_interactions.push_back(
            {common::local_id(interaction->envelope.id), get_str_def(*interaction, "title"),
             get_str_def(*interaction, "interaction_type"),
             get_opt_str(*interaction, "occurred_at"), get_opt_str(*interaction, "summary"),
             get_opt_str(*interaction, "mood")});
    }

    const auto& relationships = workspace.of_kind(EntityKind::Relationship);
    const auto ends = scan_facts::relationships(workspace);
    // Candidates are keyed by the person's local number; relationship_item discards those whose
    // ends do not actually name the person's UUID.
    for (std::uint32_t place :
         scan_facts::InteractionFacts::places(ends->by_end_number, common::local_id(uuid))) {
        auto item = relationship_item(*relationships[place], uuid, canonical, workspace);
        if (!item)
            continue;
        // Counted before the cap, so 11 matching relationships count 11 while the first 8 in facts
        // order are listed.
        ++profile.stats.relationship_count;
        if (profile.relationships.size() < kProfileRelationships)
            profile.relationships.push_back(std::move(*item));
    }

    // The reminders about the person still to do, soonest first.
    const auto reminder_facts = scan_facts::reminders(workspace);
    // Reminder candidates are keyed by the person's UUID; still_to_do keeps those still to do.
    profile.pending_reminders = reminders::still_to_do(
        workspace, reminder_facts->places_of(reminder_facts->by_person, uuid));
    profile.stats.pending_reminder_count =
        static_cast<std::int64_t>(profile.pending_reminders.size());

    const auto& projects = workspace.of_kind(EntityKind::Project);
    for (std::uint32_t place :
         scan_facts::InteractionFacts::places(scan_facts::projects(workspace)->by_person, uuid)) {
        const core_ws::EntityDocument& project = *projects[place];
        const json::Array* people = common::array_field(project, "people");
        if (people == nullptr)
            continue;
        for (const json::Value& member : *people) {
            // Only the first entry naming the person is used, through the break below, so a
            // project listing the person twice appears once.
            if (projects::member_reference(member, "person_id") != uuid)
                continue;
            // A missing "role" reads as "member".
            const auto* role = projects::member_text(*member.if_object(), "role");
            profile.related_projects.push_back(
                {common::local_id(project.envelope.id), get_str_def(project, "name"),
                 get_opt_str(project, "category"), get_str_def(project, "status"),
                 role != nullptr ? role->str() : std::string("member")});
            // Only a status of exactly "active" adds to the active count.
            if (profile.related_projects.back().status == "active")
                ++profile.stats.active_project_count;
            break;
        }
    }
    profile.stats.project_count = static_cast<std::int64_t>(profile.related_projects.size());

    const auto& stored_archives = workspace.of_kind(EntityKind::Archive);
    // Every archive candidate is listed uncapped, so archive_count equals the list length.
    for (std::uint32_t place :
         scan_facts::InteractionFacts::places(scan_facts::archives(workspace)->by_person, uuid))
        profile.archives.push_back(archives::doc_to_archive(*stored_archives[place], workspace));
    profile.stats.archive_count = static_cast<std::int64_t>(profile.archives.size());
    return profile;
}

}  // namespace kithward_lib::commands::persons
