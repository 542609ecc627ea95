// The detail view of one person ("get_person_profile"): the person record with its
// organization and tags, the person's first relationships, five newest interactions,
// pending reminders, projects and archives, and the whole counts of each. Everything is
// found through the facts kept beside the scan, never by walking a kind. Part of the
// persons module; read-only; runs on the command thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/commands/activity/activity.hpp"
#include "app/commands/archives/archives.hpp"
#include "app/commands/people/people.hpp"
#include "app/commands/shared/briefs.hpp"
#include "app/commands/shared/common.hpp"

namespace kithward_lib::commands::persons {

// A person at the other end of a relationship.
using PersonBrief = briefs::PersonTitleBrief;

struct PersonRelationshipItem : relationships::RelationshipKind {
    std::int64_t id = 0;
    std::optional<std::string> notes;
    PersonBrief other_person;
};
constexpr auto record_fields(std::type_identity<PersonRelationshipItem>) {
    using P = PersonRelationshipItem;
    return common::fields(field("id", &P::id), relationships::relationship_kind_fields(),
                          field("notes", &P::notes), field("other_person", &P::other_person));
}

struct ProfileInteraction {
    std::int64_t id = 0;
    std::string title;
    std::string interaction_type;
    std::optional<std::string> occurred_at;
    std::optional<std::string> summary;
    std::optional<std::string> mood;
};
constexpr auto record_fields(std::type_identity<ProfileInteraction>) {
    using P = ProfileInteraction;
    return common::fields(field("id", &P::id), field("title", &P::title),
                          field("interaction_type", &P::interaction_type),
                          field("occurred_at", &P::occurred_at), field("summary", &P::summary),
                          field("mood", &P::mood));
}

// A project the person is listed in, with the person's role there.
struct RelatedProject {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> category;
    std::string status;
    std::string role;
};
constexpr auto record_fields(std::type_identity<RelatedProject>) {
    using P = RelatedProject;
    return common::fields(field("id", &P::id), field("name", &P::name),
                          field("category", &P::category), field("status", &P::status),
                          field("role", &P::role));
}

struct PersonProfileStats {
    std::int64_t relationship_count = 0;
    std::int64_t interaction_count = 0;
    std::int64_t pending_reminder_count = 0;
    std::int64_t archive_count = 0;
    std::int64_t project_count = 0;
    std::int64_t active_project_count = 0;
};
constexpr auto record_fields(std::type_identity<PersonProfileStats>) {
    using P = PersonProfileStats;
    return common::fields(field("relationship_count", &P::relationship_count),
                          field("interaction_count", &P::interaction_count),
                          field("pending_reminder_count", &P::pending_reminder_count),
                          field("archive_count", &P::archive_count),
                          field("project_count", &P::project_count),
                          field("active_project_count", &P::active_project_count));
}

struct PersonProfile {
    PersonRead person;
    std::vector<PersonRelationshipItem> relationships;    // the first kProfileRelationships
    std::vector<ProfileInteraction> recent_interactions;  // the newest, newest first
    PersonProfileStats stats;                             // whole counts, not the lists' lengths
    std::optional<OrganizationBrief> organization;
    std::vector<TagItem> tags;
    std::vector<commands::reminders::Reminder>
        pending_reminders;                         // stored "pending" or "overdue", by due text
    std::vector<RelatedProject> related_projects;  // in scan order
    std::vector<commands::archives::PersonArchive> archives;  // in scan order
};
constexpr auto record_fields(std::type_identity<PersonProfile>) {
    using P = PersonProfile;
    return common::fields(field("person", &P::person), field("organization", &P::organization),
                          field("tags", &P::tags), field("relationships", &P::relationships),
                          field("recent_interactions", &P::recent_interactions),
                          field("pending_reminders", &P::pending_reminders),
                          field("related_projects", &P::related_projects),
                          field("archives", &P::archives), field("stats", &P::stats));
}

inline constexpr std::size_t kProfileRelationships = 8;
inline constexpr std::size_t kProfileInteractions = 5;

CommandResult<PersonProfile> get_person_profile(std::int64_t id, const AppState& state);

}  // namespace kithward_lib::commands::persons
