// Projects ("事项"): persons and organizations tied together around one undertaking.
// "list_projects", "get_project", "create_project", "update_project", "delete_project";
// the views around one project are in project_profile.hpp. A project stores its tags as tag numbers
// and its members as objects naming persons and organizations by UUID text. Handlers run on the
// command thread, one at a time; they keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/briefs.hpp"
#include "app/commands/shared/common.hpp"
#include "app/dispatch/args.hpp"

namespace kithward_lib::commands::projects {

namespace json = kithward_core::json;

inline constexpr std::string_view kNotFound = "项目不存在。";
inline constexpr std::string_view kGone = "项目不存在或已被删除。";

using TagItem = briefs::TagItem;

// What the user writes of a project: the same keys in its records and its payload.
struct ProjectText {
    std::string name;
    std::optional<std::string> category;
    std::string status;
    std::int64_t priority = 3;
    std::optional<std::string> description;
    std::optional<std::string> notes;
    std::optional<std::string> start_at;
    std::optional<std::string> expected_close_at;
    std::optional<std::string> closed_at;
};
constexpr auto project_text_fields() {
    using P = ProjectText;
    return common::fields(
        field("name", &P::name), field("category", &P::category), field("status", &P::status),
        field("priority", &P::priority), field("description", &P::description),
        field("notes", &P::notes), field("start_at", &P::start_at),
        field("expected_close_at", &P::expected_close_at), field("closed_at", &P::closed_at));
}

// A project with how many persons and organizations it lists (the tag profile's projects).
struct ProjectSummary : ProjectText, common::Stamps {
    std::int64_t id = 0;
    std::int64_t people_count = 0;        // entries of its "people"
    std::int64_t organization_count = 0;  // entries of its "organizations"
};
constexpr auto project_count_fields() {
    using P = ProjectSummary;
    return common::fields(field("people_count", &P::people_count)
                              .stored_as(common::Stored::Count)
                              .stored_under("people"),
                          field("organization_count", &P::organization_count)
                              .stored_as(common::Stored::Count)
                              .stored_under("organizations"));
}
constexpr auto record_fields(std::type_identity<ProjectSummary>) {
    return common::fields(common::field("id", &ProjectSummary::id), project_text_fields(),
                          common::stamp_fields(), project_count_fields());
}

// A project in the list and in every reply about one project: the summary with its tags.
struct ProjectListItem : ProjectSummary {
    std::vector<TagItem> tags;
};
constexpr auto record_fields(std::type_identity<ProjectListItem>) {
    using P = ProjectListItem;
    return common::fields(
        common::field("id", &P::id), project_text_fields(), common::stamp_fields(),
        common::field("tags", &P::tags).stored_as(common::Stored::Derived), project_count_fields());
}

struct ProjectPersonPayload {
    std::int64_t person_id = 0;
    std::string role;
    std::int64_t influence_level = 0;
    std::optional<std::string> notes;
};
constexpr auto record_fields(std::type_identity<ProjectPersonPayload>) {
    using P = ProjectPersonPayload;
    return common::fields("ProjectPersonPayload", field("person_id", &P::person_id),
                          field("role", &P::role), field("influence_level", &P::influence_level),
                          field("notes", &P::notes));
}

struct ProjectOrganizationPayload {
    std::int64_t organization_id = 0;
    std::string role;
    std::optional<std::string> notes;
};
constexpr auto record_fields(std::type_identity<ProjectOrganizationPayload>) {
    using P = ProjectOrganizationPayload;
    return common::fields("ProjectOrganizationPayload",
                          field("organization_id", &P::organization_id), field("role", &P::role),
                          field("notes", &P::notes));
}

// Its required fields are read before the optional ones that precede them.
struct ProjectPayload : ProjectText {
    std::optional<std::vector<std::int64_t>> tag_ids;
    std::optional<std::vector<ProjectPersonPayload>> people;
    std::optional<std::vector<ProjectOrganizationPayload>> organizations;
};
constexpr auto record_fields(std::type_identity<ProjectPayload>) {
    using P = ProjectPayload;
    return common::fields("ProjectPayload", project_text_fields(), field("tag_ids", &P::tag_ids),
                          field("people", &P::people), field("organizations", &P::organizations))
        .reading_required_first();
}

struct ProjectQuery : common::PageQuery {
    std::optional<std::string> category;
    std::optional<std::string> status;
    std::optional<std::int64_t> priority;
    std::optional<std::int64_t> tag_id;
    std::optional<std::int64_t> person_id;
    std::optional<std::int64_t> organization_id;
};
constexpr auto record_fields(std::type_identity<ProjectQuery>) {
    using P = ProjectQuery;
    return common::page_query_fields("ProjectQuery", field("category", &P::category),
                                     field("status", &P::status), field("priority", &P::priority),
                                     field("tag_id", &P::tag_id), field("person_id", &P::person_id),
                                     field("organization_id", &P::organization_id));
}

// The project's tags: each integer element of `tag_ids` that numbers a tag, in stored
// order (duplicates kept); anything else is skipped.
std::vector<TagItem> resolve_tags(const json::Value* tag_ids,
                                  const common::ScannedWorkspace& workspace);
ProjectListItem doc_to_list_item(const core_ws::EntityDocument& project,
                                 const common::ScannedWorkspace& workspace);
bool project_has_person(const core_ws::EntityDocument& project, std::int64_t person_id);
bool project_has_organization(const core_ws::EntityDocument& project, std::int64_t organization_id);

// Readers of the member objects in a project's "people" and "organizations", shared with
// the project profile. An integer that fits 64 bits, or none:
std::optional<std::int64_t> member_integer(const json::Value* value);
// The member's text under `key`; none when absent or not a string.
const json::String* member_text(const json::Object& object, std::string_view key);
// A member object's reference to a person or organization: only a UUID text counts.
std::optional<kithward_core::Uuid> member_reference(const json::Value& member,
                                                    std::string_view key);

CommandResult<common::PaginatedResponse<ProjectListItem>> list_projects(ProjectQuery query,
                                                                        const AppState& state);
CommandResult<ProjectListItem> get_project(std::int64_t id, const AppState& state);
CommandResult<common::MutationResult<ProjectListItem>> create_project(ProjectPayload payload,
                                                                      const AppState& state);
CommandResult<common::MutationResult<ProjectListItem>> update_project(std::int64_t id,
                                                                      ProjectPayload payload,
                                                                      const AppState& state);
CommandResult<common::MutationResult<>> delete_project(std::int64_t id, const AppState& state);

}  // namespace kithward_lib::commands::projects
