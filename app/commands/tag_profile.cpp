#include "app/commands/tag_profile.hpp"

#include <algorithm>

#include "app/commands/organizations.hpp"

namespace kithward_lib::commands::tags {
namespace {

namespace json = kithward_core::json;
namespace core_ws = kithward_core::workspace;
using common::get_opt_str;
using common::get_str_def;
using core_ws::EntityKind;

bool carries(const core_ws::EntityDocument& document, std::int64_t tag) {
    const auto numbers = common::get_reference_local_ids(document, "tag_ids");
    return std::ranges::find(numbers, tag) != numbers.end();
}

std::optional<TagPersonBrief> endpoint(const core_ws::EntityDocument& relationship,
                                       std::string_view key,
                                       const common::ScannedWorkspace& workspace) {
    auto id = common::uuid_field(relationship, key);
    const core_ws::EntityDocument* found = id ? workspace.find_any(*id) : nullptr;
    if (found == nullptr)
        return std::nullopt;
    return TagPersonBrief{common::local_id(*id), get_str_def(*found, "name"),
                          get_opt_str(*found, "title")};
}

}  // namespace

json::Value to_json(const TagProfilePerson& p) {
    json::Record r;
    r.add("id", p.id);
    r.add("name", p.name);
    r.add("avatar", common::reply_json(p.avatar));
    r.add("nickname", common::reply_json(p.nickname));
    r.add("phone", common::reply_json(p.phone));
    r.add("wechat", common::reply_json(p.wechat));
    r.add("telegram", common::reply_json(p.telegram));
    r.add("whatsapp", common::reply_json(p.whatsapp));
    r.add("email", common::reply_json(p.email));
    r.add("city", common::reply_json(p.city));
    r.add("organization_id", p.organization_id ? json::Value(*p.organization_id) : json::Value());
    r.add("organization", json::Value());
    r.add("title", common::reply_json(p.title));
    r.add("relationship_type", common::reply_json(p.relationship_type));
    r.add("is_starred", p.is_starred);
    r.add("importance", p.importance);
    r.add("last_contact_at", common::reply_json(p.last_contact_at));
    r.add("next_follow_up_at", common::reply_json(p.next_follow_up_at));
    r.add("created_at", p.created_at);
    r.add("updated_at", p.updated_at);
    return r;
}

json::Value to_json(const TagProfileProject& p) {
    json::Record r;
    r.add("id", p.id);
    r.add("name", p.name);
    r.add("category", common::reply_json(p.category));
    r.add("status", p.status);
    r.add("priority", p.priority);
    r.add("description", common::reply_json(p.description));
    r.add("notes", common::reply_json(p.notes));
    r.add("start_at", common::reply_json(p.start_at));
    r.add("expected_close_at", common::reply_json(p.expected_close_at));
    r.add("closed_at", common::reply_json(p.closed_at));
    r.add("created_at", p.created_at);
    r.add("updated_at", p.updated_at);
    r.add("people_count", 0);
    r.add("organization_count", 0);
    return r;
}

json::Value to_json(const TagProfileOrganization& o) {
    json::Record r;
    r.add("id", o.id);
    r.add("name", o.name);
    r.add("type", common::reply_json(o.type));
    r.add("industry", common::reply_json(o.industry));
    r.add("region", common::reply_json(o.region));
    r.add("people_count", 0);
    r.add("project_count", 0);
    return r;
}

json::Value to_json(const TagPersonBrief& p) {
    json::Record r;
    r.add("id", p.id);
    r.add("name", p.name);
    r.add("title", common::reply_json(p.title));
    return r;
}

json::Value to_json(const TagProfileRelationship& rel) {
    json::Record r;
    r.add("id", rel.id);
    r.add("source_person", common::reply_json(rel.source_person));
    r.add("target_person", common::reply_json(rel.target_person));
    r.add("relation_type", rel.relation_type);
    r.add("strength", rel.strength);
    r.add("notes", common::reply_json(rel.notes));
    return r;
}

json::Value to_json(const TagProfile& profile) {
    json::Record stats;
    stats.add("people_count", static_cast<std::int64_t>(profile.people.size()));
    stats.add("project_count", static_cast<std::int64_t>(profile.projects.size()));
    stats.add("organization_count", static_cast<std::int64_t>(profile.organizations.size()));
    stats.add("relationship_count", static_cast<std::int64_t>(profile.relationships.size()));
    json::Record r;
    r.add("tag", to_json(profile.tag));
    r.add("people", common::reply_json(profile.people));
    r.add("projects", common::reply_json(profile.projects));
    r.add("organizations", common::reply_json(profile.organizations));
    r.add("relationships", common::reply_json(profile.relationships));
    r.add("stats", json::Value(std::move(stats)));
    return r;
}

CommandResult<TagProfile> get_tag_profile(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    auto tag = KW_TRY(common::find_entity(workspace, EntityKind::Tag, id, "标签不存在。"));
    TagProfile profile;
    profile.tag = doc_to_tag(*tag);
    for (const core_ws::EntityDocument* d : workspace.of_kind(EntityKind::Person)) {
        if (!carries(*d, id))
            continue;
        profile.people.push_back(
            {common::local_id(d->envelope.id), get_str_def(*d, "name"), get_opt_str(*d, "avatar"),
             get_opt_str(*d, "nickname"), get_opt_str(*d, "phone"), get_opt_str(*d, "wechat"),
             get_opt_str(*d, "telegram"), get_opt_str(*d, "whatsapp"), get_opt_str(*d, "email"),
             get_opt_str(*d, "city"), common::get_reference_local_id(*d, "organization_id"),
             get_opt_str(*d, "title"), get_opt_str(*d, "relationship_type"),
             common::get_bool(*d, "is_starred"), common::get_i64_def(*d, "importance", 3),
             get_opt_str(*d, "last_contact_at"), get_opt_str(*d, "next_follow_up_at"),
             get_str_def(*d, "created_at"), common::record_updated_at(*d)});
    }
    for (const core_ws::EntityDocument* d : workspace.of_kind(EntityKind::Project)) {
        if (!carries(*d, id))
            continue;
        profile.projects.push_back(
            {common::local_id(d->envelope.id), get_str_def(*d, "name"), get_opt_str(*d, "category"),
             get_str_def(*d, "status"), common::get_i64_def(*d, "priority", 3),
             get_opt_str(*d, "description"), get_opt_str(*d, "notes"), get_opt_str(*d, "start_at"),
             get_opt_str(*d, "expected_close_at"), get_opt_str(*d, "closed_at"),
             get_str_def(*d, "created_at"), common::record_updated_at(*d)});
    }
    for (const core_ws::EntityDocument* d : workspace.of_kind(EntityKind::Organization)) {
        if (!carries(*d, id))
            continue;
        profile.organizations.push_back({common::local_id(d->envelope.id), get_str_def(*d, "name"),
                                         get_opt_str(*d, organizations::kTypeField),
                                         get_opt_str(*d, "industry"), get_opt_str(*d, "region")});
    }
    for (const core_ws::EntityDocument* d : workspace.of_kind(EntityKind::Relationship)) {
        if (!carries(*d, id))
            continue;
        profile.relationships.push_back(
            {common::local_id(d->envelope.id), endpoint(*d, "source_person_id", workspace),
             endpoint(*d, "target_person_id", workspace), get_str_def(*d, "relation_type"),
             common::get_i64_def(*d, "strength", 3), get_opt_str(*d, "notes")});
    }
    return profile;
}

}  // namespace kithward_lib::commands::tags
