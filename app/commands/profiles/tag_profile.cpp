/*
 * Builds the tag detail view from one scan. It finds the tag by its number, then for each of four
 * kinds takes the documents that the kept tag facts list under that number, maps each to its row,
 * and adds the fields that come from other lookups. Relationships get their two endpoints resolved
 * to person briefs. The stats are the lengths of the four lists.
 */
#include "app/commands/profiles/tag_profile.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>

#include "app/commands/people/people.hpp"
#include "app/commands/profiles/organization_profile.hpp"
#include "app/commands/scan/scan_facts.hpp"

namespace kithward_lib::commands::tags {
namespace {

using core_ws::EntityKind;

// The documents of `Kind` whose "tag_ids" name the tag, in scan order, from the kept facts:
// a profile walked every document of four kinds on each call.
template <EntityKind Kind>
std::vector<const core_ws::EntityDocument*> carrying(const common::ScannedWorkspace& workspace,
                                                     std::int64_t tag) {
    // For this kind, the facts map a tag number to places in the same scan's document list.
    const auto facts = scan_facts::tagged<Kind>(workspace);
    const auto& documents = workspace.of_kind(Kind);
    std::vector<const core_ws::EntityDocument*> found;
    // A number that no document carries gives an empty list.
    if (auto it = facts->by_tag_number.find(tag); it != facts->by_tag_number.end()) {
        // Reserving the exact size avoids regrowth while the places are copied.
        found.reserve(it->second.size());
        for (const std::uint32_t place : it->second)
            found.push_back(documents[place]);
    }
    return found;
}

std::optional<TagPersonBrief> endpoint(const core_ws::EntityDocument& relationship,
                                       std::string_view key,
                                       const common::ScannedWorkspace& workspace) {
    // The reference field is read as a UUID and looked up across every kind. A missing field,
    // unparsable text or a dangling id gives nullopt, and the relationship is still listed.
    auto id = common::uuid_field(relationship, key);
    const core_ws::EntityDocument* found = id ? workspace.find_any(*id) : nullptr;
    if (found == nullptr)
        return std::nullopt;
    return common::doc_to<TagPersonBrief>(*found);
}

}  // namespace

CommandResult<TagProfile> get_tag_profile(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    // Looked up by the tag's number; a missing tag ends the command with this message.
    auto tag = KW_TRY(common::find_entity(workspace, EntityKind::Tag, id, "标签不存在。"));
    TagProfile profile;
    profile.tag = common::doc_to<Tag>(*tag);
    // One mapper for every tagged person, built once over the scan.
    const persons::Mapper mapper(workspace);
    for (const core_ws::EntityDocument* d : carrying<EntityKind::Person>(workspace, id)) {
        TagProfilePerson& person =
            profile.people.emplace_back(common::doc_to<TagProfilePerson>(*d));
        // These two overwrite whatever doc_to set, with values from the mapper.
        person.organization = mapper.organization(*d);
        person.last_contact_at = mapper.last_contacts().text_of(*d);
    }
    for (const core_ws::EntityDocument* d : carrying<EntityKind::Project>(workspace, id)) {
        profile.projects.push_back(common::doc_to<TagProfileProject>(*d));
    }
    for (const core_ws::EntityDocument* d : carrying<EntityKind::Organization>(workspace, id)) {
        TagProfileOrganization& organization =
            profile.organizations.emplace_back(common::doc_to<TagProfileOrganization>(*d));
        // Both counts are computed for each organization from the whole scan.
        organization.people_count = organizations::member_count(workspace, *d);
        organization.project_count = organizations::project_count(workspace, *d);
    }
    for (const core_ws::EntityDocument* d : carrying<EntityKind::Relationship>(workspace, id)) {
        TagProfileRelationship& relationship =
            profile.relationships.emplace_back(common::doc_to<TagProfileRelationship>(*d));
        relationship.source_person = endpoint(*d, "source_person_id", workspace);
        relationship.target_person = endpoint(*d, "target_person_id", workspace);
    }
    // Order is people, projects, organizations, relationships, matching TagProfileStats.
    profile.stats = {static_cast<std::int64_t>(profile.people.size()),
                     static_cast<std::int64_t>(profile.projects.size()),
                     static_cast<std::int64_t>(profile.organizations.size()),
                     static_cast<std::int64_t>(profile.relationships.size())};
    return profile;
}

}  // namespace kithward_lib::commands::tags
