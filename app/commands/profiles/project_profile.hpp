// The views around one project: "get_project_profile" (the project with its members, the
// interactions that name it or its persons, and its pending reminders), "get_project_graph"
// (the project, its members and tags as nodes and edges) and "list_project_reminders".
// Part of the projects module; read-only; command thread, no state kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/commands/activity/activity.hpp"
#include "app/commands/projects/projects.hpp"
#include "app/commands/shared/briefs.hpp"
#include "app/commands/shared/common.hpp"

namespace kithward_lib::commands::projects {

using PersonBrief = briefs::PersonBrief;

using OrganizationBrief = briefs::OrganizationBrief;

// A project member as the drawer shows it: who, with the title, organization and last
// contact the records give (persons::Mapper).
struct ProfileMember : PersonBrief {
    std::optional<std::string> title;
    std::optional<OrganizationBrief> organization;
    std::optional<std::string> last_contact_at;
};
constexpr auto record_fields(std::type_identity<ProfileMember>) {
    using M = ProfileMember;
    return common::fields(record_fields(std::type_identity<PersonBrief>{}),
                          field("title", &M::title), field("organization", &M::organization),
                          field("last_contact_at", &M::last_contact_at));
}

struct ProfilePersonEntry {
    ProfileMember person;
    std::string role;
    std::int64_t influence_level = 3;
    std::optional<std::string> notes;
};
constexpr auto record_fields(std::type_identity<ProfilePersonEntry>) {
    using P = ProfilePersonEntry;
    return common::fields(field("person", &P::person), field("role", &P::role),
                          field("influence_level", &P::influence_level), field("notes", &P::notes));
}

struct ProfileOrganizationEntry {
    OrganizationBrief organization;
    std::string role;
    std::optional<std::string> notes;
};
constexpr auto record_fields(std::type_identity<ProfileOrganizationEntry>) {
    using P = ProfileOrganizationEntry;
    return common::fields(field("organization", &P::organization), field("role", &P::role),
                          field("notes", &P::notes));
}

// An interaction that names the project, with the persons and organizations it names (the
// project's timeline shows both).
using ProfileInteraction = interactions::Interaction;

// A pending reminder of the project.
using ProfileReminder = reminders::ProfileReminder;

struct ProjectProfileStats {
    std::int64_t people_count = 0;
    std::int64_t organization_count = 0;
    std::int64_t interaction_count = 0;
    std::int64_t pending_reminder_count = 0;
};
constexpr auto record_fields(std::type_identity<ProjectProfileStats>) {
    using P = ProjectProfileStats;
    return common::fields(field("people_count", &P::people_count),
                          field("organization_count", &P::organization_count),
                          field("interaction_count", &P::interaction_count),
                          field("pending_reminder_count", &P::pending_reminder_count));
}

struct ProjectProfile {
    ProjectListItem project;
    std::vector<TagItem> tags;
    std::vector<ProfilePersonEntry> people;
    std::vector<ProfileOrganizationEntry> organizations;
    std::vector<ProfileInteraction> recent_interactions;
    // Its reminders still to do, with the persons and organizations they name.
    std::vector<reminders::Reminder> pending_reminders;
    ProjectProfileStats stats;
};
constexpr auto record_fields(std::type_identity<ProjectProfile>) {
    using P = ProjectProfile;
    return common::fields(field("project", &P::project), field("tags", &P::tags),
                          field("people", &P::people), field("organizations", &P::organizations),
                          field("recent_interactions", &P::recent_interactions),
                          field("pending_reminders", &P::pending_reminders),
                          field("stats", &P::stats));
}

struct GraphNode {
    std::string id;
    std::string type;
    std::string label;
    std::int64_t ref_id = 0;
};
constexpr auto record_fields(std::type_identity<GraphNode>) {
    using G = GraphNode;
    return common::fields(field("id", &G::id), field("type", &G::type), field("label", &G::label),
                          field("ref_id", &G::ref_id));
}

struct GraphEdge {
    std::string id;
    std::string source;
    std::string target;
    std::string type;
};
constexpr auto record_fields(std::type_identity<GraphEdge>) {
    using G = GraphEdge;
    return common::fields(field("id", &G::id), field("source", &G::source),
                          field("target", &G::target), field("type", &G::type));
}

struct GraphResponse {
    std::vector<GraphNode> nodes;
    std::vector<GraphEdge> edges;
};
constexpr auto record_fields(std::type_identity<GraphResponse>) {
    using G = GraphResponse;
    return common::fields(field("nodes", &G::nodes), field("edges", &G::edges));
}

CommandResult<ProjectProfile> get_project_profile(std::int64_t id, const AppState& state);
CommandResult<GraphResponse> get_project_graph(std::int64_t id, const AppState& state);
CommandResult<std::vector<ProfileReminder>> list_project_reminders(std::int64_t id,
                                                                   const AppState& state);

}  // namespace kithward_lib::commands::projects
