/*
 * Builds the tag detail reply from one workspace scan: the tag is found by its number, then for
 * each of four kinds the documents carrying that number are taken from the kept tag index
 * (carrying) and mapped row by row into TagProfile. Person rows share one persons::Mapper for
 * their organization brief and last contact text. Organization rows take their member and project
 * counts from the organizations module. Relationship rows resolve both endpoints to person briefs.
 * The stats are filled last, from the lengths of the four finished lists.
 */
#include "app/commands/tag_profile.hpp"

#include <algorithm>

#include "app/commands/organization_profile.hpp"
#include "app/commands/organizations.hpp"
#include "app/commands/persons.hpp"
#include "app/commands/scan_facts.hpp"

namespace kithward_lib::commands::tags {
namespace {

namespace core_ws = kithward_core::workspace;
using common::get_opt_str;
using common::get_str_def;
using core_ws::EntityKind;

// The documents of `Kind` whose "tag_ids" name the tag, in scan order, from the kept facts:
// a profile walked every document of four kinds on each call.
template <EntityKind Kind>
std::vector<const core_ws::EntityDocument*> carrying(const common::ScannedWorkspace& workspace,
                                                     std::int64_t tag) {
    // The kept facts map a tag number to positions within of_kind(Kind), so each `place` indexes
    // `documents` directly and no document is walked again.
    const auto facts = scan_facts::tagged<Kind>(workspace);
    const auto& documents = workspace.of_kind(Kind);
    std::vector<const core_ws::EntityDocument*> found;
    // A tag that no document of this kind names has no entry, and the answer is the empty vector.
    if (auto it = facts->by_tag_number.find(tag); it != facts->by_tag_number.end()) {
        found.reserve(it->second.size());
        for (const std::uint32_t place : it->second)
            found.push_back(documents[place]);
    }
    return found;
}

// One side of a relationship as a brief, or nullopt when the UUID field is absent, does not parse,
// or names no scanned document.
std::optional<TagPersonBrief> endpoint(const core_ws::EntityDocument& relationship,
                                       std::string_view key,
                                       const common::ScannedWorkspace& workspace) {
    auto id = common::uuid_field(relationship, key);
    const core_ws::EntityDocument* found = id ? workspace.find_any(*id) : nullptr;
    if (found == nullptr)
        return std::nullopt;
    // The id is the local id of the referenced UUID. A found document without a name gives
    // get_str_def's default.
    return TagPersonBrief{common::local_id(*id), get_str_def(*found, "name"),
                          get_opt_str(*found, "title")};
}

// The entries of a project's member list, as the project's own row counts them.
std::int64_t entry_count(const core_ws::EntityDocument& project, std::string_view list) {
    // A list that array_field does not find counts 0 rather than failing the whole profile.
    const json::Array* entries = common::array_field(project, list);
    return entries != nullptr ? static_cast<std::int64_t>(entries->size()) : 0;
}

}  // namespace

// The tag's number serves twice: to find the tag (failing with the module's not-found message) and
// as the key of every carrying() lookup.
CommandResult<TagProfile> get_tag_profile(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    auto tag = KW_TRY(common::find_entity(workspace, EntityKind::Tag, id, "标签不存在。"));
    TagProfile profile;
    profile.tag = doc_to_tag(*tag);
    // Built once and used by every person row, so its lookups over the workspace are not rebuilt
    // per person.
    const persons::Mapper mapper(workspace);
    for (const core_ws::EntityDocument* d : carrying<EntityKind::Person>(workspace, id)) {
        // The brace list fills TagProfilePerson in member order, so adding or moving a member
        // there means changing this list in step. Importance falls back to 3 when unstored.
        profile.people.push_back({common::local_id(d->envelope.id),
                                  get_str_def(*d, "name"),
                                  get_opt_str(*d, "avatar"),
                                  get_opt_str(*d, "nickname"),
                                  get_opt_str(*d, "phone"),
                                  get_opt_str(*d, "wechat"),
                                  get_opt_str(*d, "telegram"),
                                  get_opt_str(*d, "whatsapp"),
                                  get_opt_str(*d, "email"),
                                  get_opt_str(*d, "city"),
                                  common::get_reference_local_id(*d, "organization_id"),
                                  mapper.organization(*d),
                                  get_opt_str(*d, "title"),
                                  get_opt_str(*d, "relationship_type"),
                                  common::get_bool(*d, "is_starred"),
                                  common::get_i64_def(*d, "importance", 3),
                                  mapper.last_contacts().text_of(*d),
                                  get_opt_str(*d, "next_follow_up_at"),
                                  get_str_def(*d, "created_at"),
                                  common::record_updated_at(*d)});
    }
    for (const core_ws::EntityDocument* d : carrying<EntityKind::Project>(workspace, id)) {
        // Same member-order rule as the person row. Priority falls back to 3, and the two counts
        // are the lengths of the project's own "people" and "organizations" arrays.
        profile.projects.push_back(
            {common::local_id(d->envelope.id), get_str_def(*d, "name"), get_opt_str(*d, "category"),
             get_str_def(*d, "status"), common::get_i64_def(*d, "priority", 3),
             get_opt_str(*d, "description"), get_opt_str(*d, "notes"), get_opt_str(*d, "start_at"),
             get_opt_str(*d, "expected_close_at"), get_opt_str(*d, "closed_at"),
             get_str_def(*d, "created_at"), common::record_updated_at(*d),
             entry_count(*d, "people"), entry_count(*d, "organizations")});
    }
    for (const core_ws::EntityDocument* d : carrying<EntityKind::Organization>(workspace, id)) {
        // The counts are computed from the workspace by the organizations module, not read from
        // the organization's own fields.
        profile.organizations.push_back({common::local_id(d->envelope.id), get_str_def(*d, "name"),
                                         get_opt_str(*d, organizations::kTypeField),
                                         get_opt_str(*d, "industry"), get_opt_str(*d, "region"),
                                         organizations::member_count(workspace, *d),
                                         organizations::project_count(workspace, *d)});
    }
    for (const core_ws::EntityDocument* d : carrying<EntityKind::Relationship>(workspace, id)) {
        // Each endpoint may be null independently of the other. Strength falls back to 3.
        profile.relationships.push_back(
            {common::local_id(d->envelope.id), endpoint(*d, "source_person_id", workspace),
             endpoint(*d, "target_person_id", workspace), get_str_def(*d, "relation_type"),
             common::get_i64_def(*d, "strength", 3), get_opt_str(*d, "notes")});
    }
    // Members of TagProfileStats in order: people, projects, organizations, relationships. Filled
    // after all four loops so each count equals its list's length.
    profile.stats = {static_cast<std::int64_t>(profile.people.size()),
                     static_cast<std::int64_t>(profile.projects.size()),
                     static_cast<std::int64_t>(profile.organizations.size()),
                     static_cast<std::int64_t>(profile.relationships.size())};
    return profile;
}

}  // namespace kithward_lib::commands::tags
