/*
 * Project commands over a freshly scanned workspace: each handler scans state, finds project
 * documents by number and turns them into list records with doc_to_list_item, which adds tags
 * resolved from stored numbers. Writes build an EntityMutation, fill it with apply_payload, where
 * stored_members turns member numbers into UUID references found through the scan, and pass it to
 * the common write helpers, which map the written document back through doc_to_list_item.
 * Membership checks go the other way: member_reference parses the stored UUID text and
 * common::local_id turns it back into the number callers compare.
 */
#include "app/commands/projects/projects.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/commands/scan/scan_facts.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::projects {
namespace {

using common::array_field;
using common::field;
using common::get_opt_str;
using common::get_str_def;
using common::MutationResult;
using core_ws::EntityKind;

// Scans the array stored under `list`; a missing array gives false, and entries without parseable
// UUID text under `key` are passed over instead of failing the check.
bool has_member(const core_ws::EntityDocument& project, std::string_view list, std::string_view key,
                std::int64_t number) {
    const json::Array* members = array_field(project, list);
    if (members == nullptr)
        return false;
    return std::ranges::any_of(*members, [&](const json::Value& member) {
        auto id = member_reference(member, key);
        return id && common::local_id(*id) == number;
    });
}

// Members as the payload gives them, each stored only when its number (`number`) names an
// entity of `kind`: its reference under `link`, then "role", "influence_level" where the
// member has one, and "notes" when given.
template <typename Member>
json::Array stored_members(const std::vector<Member>& given, EntityKind kind,
                           std::int64_t Member::*number, std::string_view link,
                           const common::ScannedWorkspace& workspace) {
    json::Array members;
    for (const Member& member : given) {
        // A number that finds no entity of `kind` in the scan drops that member without any error:
        // people [{person_id 7}, {person_id 9}] where only person 7 exists stores a single entry.
        auto reference = workspace.reference_to(kind, member.*number);
        if (!reference)
            continue;
        json::Object object;
        object.emplace(link, std::move(*reference));
        object.emplace("role", member.role);
        // Decided at compile time, so the organization payload, which has no influence_level
        // member, produces no such key and still compiles.
        if constexpr (requires { member.influence_level; })
            object.emplace("influence_level", member.influence_level);
        if (member.notes)
            object.emplace("notes", *member.notes);
        members.emplace_back(std::move(object));
    }
    return members;
}

// The payload's fields over the mutation: required ones set; optional ones set when sent
// and, on an update, removed when not (an update replaces the whole project).
void apply_payload(core_ws::EntityMutation& mutation, const ProjectPayload& payload,
                   const common::ScannedWorkspace& workspace, bool remove_missing) {
    using P = ProjectPayload;
    // The tags as their numbers; the persons and organizations as entries of what their
    // numbers find in the scan.
    common::set_fields(
        mutation, payload, remove_missing ? common::Unsent::Removed : common::Unsent::Kept,
        common::written_by(
            [&](const std::vector<ProjectPersonPayload>& people) -> common::Written {
                return json::Value(stored_members(people, EntityKind::Person,
                                                  &ProjectPersonPayload::person_id, "person_id",
                                                  workspace));
            },
            &P::people),
        common::written_by(
            [&](const std::vector<ProjectOrganizationPayload>& organizations) -> common::Written {
                return json::Value(stored_members(organizations, EntityKind::Organization,
                                                  &ProjectOrganizationPayload::organization_id,
                                                  "organization_id", workspace));
            },
            &P::organizations));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Member readers.

std::optional<std::int64_t> member_integer(const json::Value* value) {
    // Only a whole JSON number counts: 4 gives 4, while 4.5, the text "4" or a null pointer give
    // no value.
    const json::Number* number = value != nullptr ? value->if_number() : nullptr;
    return number != nullptr && number->is_integer() ? number->as_i64() : std::nullopt;
}

const json::String* member_text(const json::Object& object, std::string_view key) {
    auto it = object.find(key);
    // A missing key and a value of another type both give nullptr, so callers treat them alike.
    return it == object.end() ? nullptr : it->second.if_string();
}

std::optional<kithward_core::Uuid> member_reference(const json::Value& member,
                                                    std::string_view key) {
    const json::Object* object = member.if_object();
    const auto* reference = object != nullptr ? member_text(*object, key) : nullptr;
    if (reference == nullptr)
        return std::nullopt;
    // Text that is present but does not parse as a UUID gives no value, the same as a missing key.
    auto id = kithward_core::Uuid::parse(*reference);
    return id ? std::optional(*id) : std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Records.

// ---------------------------------------------------------------------------------------
// Arguments.

// ---------------------------------------------------------------------------------------
// Mappings.

std::vector<TagItem> resolve_tags(const json::Value* tag_ids,
                                  const common::ScannedWorkspace& workspace) {
    std::vector<TagItem> tags;
    // A missing "tag_ids" field, or one that is not an array, yields an empty list rather than an
    // error.
    const json::Array* numbers = tag_ids != nullptr ? tag_ids->if_array() : nullptr;
    if (numbers == nullptr)
        return tags;
    for (const json::Value& element : *numbers) {
        auto number = member_integer(&element);
        if (!number)
            continue;
        if (const core_ws::EntityDocument* tag = workspace.find(EntityKind::Tag, *number)) {
            tags.push_back({*number, get_str_def(*tag, "name"), get_str_def(*tag, "color")});
        }
    }
    return tags;
}

ProjectListItem doc_to_list_item(const core_ws::EntityDocument& project,
                                 const common::ScannedWorkspace& workspace) {
    // doc_to reads what it can from the document; tags are set afterwards because the document
    // holds only tag numbers, not tag records.
    ProjectListItem p = common::doc_to<ProjectListItem>(project);
    p.tags = resolve_tags(field(project, "tag_ids"), workspace);
    return p;
}

bool project_has_person(const core_ws::EntityDocument& project, std::int64_t person_id) {
    return has_member(project, "people", "person_id", person_id);
}

bool project_has_organization(const core_ws::EntityDocument& project,
                              std::int64_t organization_id) {
    return has_member(project, "organizations", "organization_id", organization_id);
}

// ---------------------------------------------------------------------------------------
// Handlers.

CommandResult<common::PaginatedResponse<ProjectListItem>> list_projects(ProjectQuery query,
                                                                        const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    // The query is lowered once, outside the loop; each name is lowered per document, so the match
    // ignores case on both sides.
    const std::optional<std::string> needle =
        query.q ? std::optional(kithward_core::text::to_lower(*query.q)) : std::nullopt;
    std::vector<const core_ws::EntityDocument*> matches;
    for (const core_ws::EntityDocument* project : workspace.of_kind(EntityKind::Project)) {
        // The filters read the document's fields as the list record reads them.
        if (needle && kithward_core::text::to_lower(get_str_def(*project, "name")).find(*needle) ==
                          std::string::npos)
            continue;
        if (query.category && get_opt_str(*project, "category") != *query.category)
            continue;
        if (query.status && get_str_def(*project, "status") != *query.status)
            continue;
        // A missing priority counts as 3, so a priority-3 filter also returns projects stored
        // without one.
        if (query.priority && common::get_i64_def(*project, "priority", 3) != *query.priority)
            continue;
        if (query.tag_id) {
            // Compares resolved tags rather than raw numbers, so a project whose tag_ids still
            // holds the number of a tag that is gone does not match it.
            const auto tags = resolve_tags(field(*project, "tag_ids"), workspace);
            if (std::ranges::none_of(tags, [&](const TagItem& t) { return t.id == *query.tag_id; }))
                continue;
        }
        if (query.person_id && !project_has_person(*project, *query.person_id))
            continue;
        if (query.organization_id && !project_has_organization(*project, *query.organization_id))
            continue;
        matches.push_back(project);
    }
    // limit and offset apply to the filtered matches, and the mapper builds list records with the
    // same scan the filters used.
    return common::paginate<ProjectListItem>(matches, query.limit, query.offset,
                                             [&](const core_ws::EntityDocument& project) {
                                                 return doc_to_list_item(project, workspace);
                                             });
}

CommandResult<ProjectListItem> get_project(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    // An unknown number ends the handler here through KW_TRY, with kNotFound as the message.
    auto project = KW_TRY(common::find_entity(workspace, EntityKind::Project, id, kNotFound));
    return doc_to_list_item(*project, workspace);
}

CommandResult<MutationResult<ProjectListItem>> create_project(ProjectPayload payload,
                                                              const AppState& state) {
    const auto writer = common::actor(state);
    auto workspace = KW_TRY(common::scan_workspace(state));
    const auto now = kithward_core::time::now();
    auto mutation = common::new_entity_mutation(EntityKind::Project, writer, now);
    // false: optional fields the payload leaves unset are simply not written, since a new document
    // has nothing to remove.
    apply_payload(mutation, payload, workspace, false);
    common::stamp_created(mutation, now);
    // The callback maps the document as written, resolving its tags against the scan taken before
    // the write.
    return common::write_create(state, EntityKind::Project, std::move(mutation),
                                [&](const core_ws::EntityDocument& project) {
                                    return doc_to_list_item(project, workspace);
                                });
}

CommandResult<MutationResult<ProjectListItem>> update_project(std::int64_t id,
                                                              ProjectPayload payload,
                                                              const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const core_ws::EntityDocument& project =
        *KW_TRY(common::find_entity(workspace, EntityKind::Project, id, kGone));
    const auto now = kithward_core::time::now();
    // Built from the found document, so the write applies to that existing project.
    auto mutation = common::update_mutation(project, common::actor(state), now);
    common::stamp_updated(mutation, now);
    // true: every optional field the payload leaves unset is removed, e.g. an update sent without
    // "organizations" leaves the project with no organizations.
    apply_payload(mutation, payload, workspace, true);
    return common::write_update(state, EntityKind::Project, project, std::move(mutation),
                                [&](const core_ws::EntityDocument& document) {
                                    return doc_to_list_item(document, workspace);
                                });
}

CommandResult<MutationResult<>> delete_project(std::int64_t id, const AppState& state) {
    // The lookup and the removal both happen in the common helper; kGone is its message when no
    // project has the number.
    return common::delete_entity_by_number(state, EntityKind::Project, id, kGone);
}

}  // namespace kithward_lib::commands::projects
