// Projects ("事项"): persons and organizations tied together around one undertaking.
// "list_projects", "get_project", "create_project", "update_project", "delete_project",
// and the views around one project: "get_project_profile", "get_project_graph",
// "list_project_reminders". A project stores its tags as tag numbers and its members as
// objects naming persons and organizations by UUID text. Handlers run on the command
// thread, one at a time; they keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/common.hpp"
#include "app/dispatch/args.hpp"

namespace kithward_lib::commands::projects {

namespace json = kithward_core::json;
namespace core_ws = kithward_core::workspace;

// Message that get_project hands to common::find_entity when no project has the number asked for.
inline constexpr std::string_view kNotFound = "项目不存在。";
// Message used by update_project and delete_project when the number finds no project.
inline constexpr std::string_view kGone = "项目不存在或已被删除。";

// One tag as resolve_tags builds it from a tag document: the number it was looked up by, plus the
// document's "name" and "color" read with get_str_def.
struct TagItem {
    std::int64_t id = 0;
    std::string name;
    std::string color;
};
json::Value to_json(const TagItem& tag);

// The record returned by the list, get, create and update handlers. common::doc_to reads its
// fields from the project document, and doc_to_list_item then fills tags through resolve_tags, so
// a stored tag number that no longer finds a tag is absent here.
struct ProjectListItem {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> category;
    std::string status;
    // The default 3 matches list_projects, which reads a document without "priority" as 3 when a
    // priority filter is given.
    std::int64_t priority = 3;
    std::optional<std::string> description;
    std::optional<std::string> notes;
    std::optional<std::string> start_at;
    std::optional<std::string> expected_close_at;
    std::optional<std::string> closed_at;
    std::string created_at;
    std::string updated_at;
    std::vector<TagItem> tags;
    std::int64_t people_count = 0;
    std::int64_t organization_count = 0;
};
json::Value to_json(const ProjectListItem& project);

struct PersonBrief {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> avatar;
};
json::Value to_json(const PersonBrief& person);

struct OrganizationBrief {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> type;
    std::optional<std::string> industry;
    std::optional<std::string> region;
};
json::Value to_json(const OrganizationBrief& organization);

// A project member as the profile presents it; the project stores each member as an object with
// its UUID reference, "role", "influence_level" for persons and "notes" when given.
struct ProfilePersonEntry {
    PersonBrief person;
    std::string role;
    // Defaults to 3 here, while ProjectPersonPayload defaults to 0 and stored_members writes
    // whatever value the payload carries.
    std::int64_t influence_level = 3;
    std::optional<std::string> notes;
};
json::Value to_json(const ProfilePersonEntry& entry);

struct ProfileOrganizationEntry {
    OrganizationBrief organization;
    std::string role;
    std::optional<std::string> notes;
};
json::Value to_json(const ProfileOrganizationEntry& entry);

struct ProfileInteraction {
    std::int64_t id = 0;
    std::string title;
    std::string interaction_type;
    std::string occurred_at;
    std::optional<std::string> summary;
    std::optional<std::string> details;
    std::optional<std::string> next_action;
    std::optional<std::string> next_follow_up_at;
    std::optional<std::string> mood;
    std::string created_at;
    std::string updated_at;
    std::vector<PersonBrief> persons;
};
json::Value to_json(const ProfileInteraction& interaction);

struct ProfileReminder {
    std::int64_t id = 0;
    std::string title;
    std::string reminder_type;
    std::string due_at;
    std::string status;
    std::string effective_status;
    std::optional<std::string> notes;
    std::string created_at;
    std::string updated_at;
};
json::Value to_json(const ProfileReminder& reminder);

struct ProjectProfileStats {
    std::int64_t people_count = 0;
    std::int64_t organization_count = 0;
    std::int64_t interaction_count = 0;
    std::int64_t pending_reminder_count = 0;
};
json::Value to_json(const ProjectProfileStats& stats);

// Everything get_project_profile returns for one project; the project record already carries its
// resolved tags, and a tags list sits beside it as well.
struct ProjectProfile {
    ProjectListItem project;
    std::vector<TagItem> tags;
    std::vector<ProfilePersonEntry> people;
    std::vector<ProfileOrganizationEntry> organizations;
    std::vector<ProfileInteraction> recent_interactions;
    std::vector<ProfileReminder> pending_reminders;
    ProjectProfileStats stats;
};
json::Value to_json(const ProjectProfile& profile);

struct GraphNode {
    std::string id;
    std::string type;
    std::string label;
    std::int64_t ref_id = 0;
};
json::Value to_json(const GraphNode& node);

struct GraphEdge {
    std::string id;
    std::string source;
    std::string target;
    std::string type;
};
json::Value to_json(const GraphEdge& edge);

// The graph get_project_graph returns, as two flat lists of nodes and edges; nodes carry a text id
// and the entity number in ref_id.
struct GraphResponse {
    std::vector<GraphNode> nodes;
    std::vector<GraphEdge> edges;
};
json::Value to_json(const GraphResponse& graph);

// One person as a caller sends it: stored_members turns person_id into a UUID reference under
// "person_id" and drops the entry when no person has that number; an unsent influence_level is
// written as 0.
struct ProjectPersonPayload {
    std::int64_t person_id = 0;
    std::string role;
    std::int64_t influence_level = 0;
    std::optional<std::string> notes;
};

// Same as the person form but stored under "organization_id", and with no influence level, since
// stored_members writes that key only for member types that have the field.
struct ProjectOrganizationPayload {
    std::int64_t organization_id = 0;
    std::string role;
    std::optional<std::string> notes;
};

// What create_project and update_project write. update_project removes every optional field left
// unset, so an update that omits tag_ids or people clears them from the project.
struct ProjectPayload {
    std::string name;
    std::optional<std::string> category;
    std::string status;
    std::int64_t priority = 0;
    std::optional<std::string> description;
    std::optional<std::string> notes;
    std::optional<std::string> start_at;
    std::optional<std::string> expected_close_at;
    std::optional<std::string> closed_at;
    // Stored as tag numbers; when read back, resolve_tags skips any number that no longer finds a
    // tag.
    std::optional<std::vector<std::int64_t>> tag_ids;
    std::optional<std::vector<ProjectPersonPayload>> people;
    std::optional<std::vector<ProjectOrganizationPayload>> organizations;
};

// Filters for list_projects: each given filter must match and an absent one matches everything. q
// is a case-insensitive substring of the name, e.g. q "REP" matches "Report"; tag_id matches only
// tags that still resolve; limit and offset count within the filtered matches.
struct ProjectQuery {
    std::optional<std::string> q;
    std::optional<std::string> category;
    std::optional<std::string> status;
    std::optional<std::int64_t> priority;
    std::optional<std::int64_t> tag_id;
    std::optional<std::int64_t> person_id;
    std::optional<std::int64_t> organization_id;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
};

args::ArgResult<ProjectPayload> read_project_payload(const json::Value& value);
args::ArgResult<ProjectQuery> read_project_query(const json::Value& value);

// The project's tags: each integer element of `tag_ids` that numbers a tag, in stored
// order (duplicates kept); anything else is skipped.
std::vector<TagItem> resolve_tags(const json::Value* tag_ids,
                                  const common::ScannedWorkspace& workspace);
// Builds the list record from a project document, resolving its tags against the same scan the
// caller holds.
ProjectListItem doc_to_list_item(const core_ws::EntityDocument& project,
                                 const common::ScannedWorkspace& workspace);
// True when some entry of the project's member list holds UUID text whose local number equals the
// one given; an entry that is not an object, or whose text does not parse as a UUID, never
// matches.
bool project_has_person(const core_ws::EntityDocument& project, std::int64_t person_id);
bool project_has_organization(const core_ws::EntityDocument& project, std::int64_t organization_id);

// Each handler scans the workspace from state anew on every call rather than keeping a cache.
CommandResult<common::PaginatedResponse<ProjectListItem>> list_projects(ProjectQuery query,
                                                                        const AppState& state);
CommandResult<ProjectListItem> get_project(std::int64_t id, const AppState& state);
CommandResult<common::MutationResult<ProjectListItem>> create_project(ProjectPayload payload,
                                                                      const AppState& state);
CommandResult<common::MutationResult<ProjectListItem>> update_project(std::int64_t id,
                                                                      ProjectPayload payload,
                                                                      const AppState& state);
CommandResult<common::MutationResult<>> delete_project(std::int64_t id, const AppState& state);
CommandResult<ProjectProfile> get_project_profile(std::int64_t id, const AppState& state);
CommandResult<GraphResponse> get_project_graph(std::int64_t id, const AppState& state);
CommandResult<std::vector<ProfileReminder>> list_project_reminders(std::int64_t id,
                                                                   const AppState& state);

}  // namespace kithward_lib::commands::projects
