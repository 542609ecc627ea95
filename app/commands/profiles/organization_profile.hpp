// The organization detail view ("get_organization_profile"): the organization with its
// member persons (those whose "organization_id" names it, by id text or number) and the
// tags they carry, the projects whose "organizations" list names it, the newest
// interactions that link it and the reminders about it still to do, with the whole
// counts. Everything is found through the facts kept beside the scan. Part of the
// organizations module; read-only; command thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/commands/activity/activity.hpp"
#include "app/commands/people/people.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/briefs.hpp"
#include "app/commands/shared/common.hpp"

namespace kithward_lib::commands::organizations {

// A member person as the organization profile shows it, with the last contact and tags
// the records give (persons::Mapper).
struct OrganizationMember : briefs::PersonBrief {
    std::optional<std::string> title;
    std::int64_t importance = 3;
    std::optional<std::string> last_contact_at;
    std::vector<briefs::TagItem> tags;

    bool operator==(const OrganizationMember&) const = default;
};
constexpr auto record_fields(std::type_identity<OrganizationMember>) {
    using M = OrganizationMember;
    return common::fields(record_fields(std::type_identity<briefs::PersonBrief>{}),
                          field("title", &M::title), field("importance", &M::importance),
                          field("last_contact_at", &M::last_contact_at), field("tags", &M::tags));
}

// A project that lists the organization, with the organization's role in it.
struct OrganizationProfileProject {
    std::int64_t id = 0;
    std::string name;
    std::string status;
    std::int64_t priority = 3;
    std::string role;
    std::optional<std::string> expected_close_at;

    bool operator==(const OrganizationProfileProject&) const = default;
};
constexpr auto record_fields(std::type_identity<OrganizationProfileProject>) {
    using P = OrganizationProfileProject;
    return common::fields(field("id", &P::id), field("name", &P::name), field("status", &P::status),
                          field("priority", &P::priority), field("role", &P::role),
                          field("expected_close_at", &P::expected_close_at));
}

// A tag the members carry, with how many of them carry it.
struct OrganizationTagCount : briefs::TagItem {
    std::int64_t count = 0;
};
constexpr auto record_fields(std::type_identity<OrganizationTagCount>) {
    return common::fields(record_fields(std::type_identity<briefs::TagItem>{}),
                          common::field("count", &OrganizationTagCount::count));
}

struct OrganizationProfileStats {
    std::int64_t people_count = 0;
    std::int64_t project_count = 0;
    std::int64_t interaction_count = 0;
    std::int64_t pending_reminder_count = 0;
};
constexpr auto record_fields(std::type_identity<OrganizationProfileStats>) {
    using S = OrganizationProfileStats;
    return common::fields(common::field("people_count", &S::people_count),
                          common::field("project_count", &S::project_count),
                          common::field("interaction_count", &S::interaction_count),
                          common::field("pending_reminder_count", &S::pending_reminder_count));
}

inline constexpr std::size_t kOrganizationInteractions = 10;

struct OrganizationProfile {
    OrganizationRead organization;
    std::vector<OrganizationMember> people;            // in scan order
    std::vector<OrganizationProfileProject> projects;  // in scan order
    OrganizationProfileStats stats;                    // whole counts
    // The members' tags, most carried first (then as first met among the members).
    std::vector<OrganizationTagCount> tags;
    // The kOrganizationInteractions newest (interactions::occurred_instant), newest first.
    std::vector<interactions::Interaction> recent_interactions;
    // Stored "pending" or "overdue", by due text (reminders::sort_by_due, empty last).
    std::vector<reminders::Reminder> pending_reminders;
};
constexpr auto record_fields(std::type_identity<OrganizationProfile>) {
    using P = OrganizationProfile;
    return common::fields(field("organization", &P::organization), field("people", &P::people),
                          field("projects", &P::projects), field("stats", &P::stats),
                          field("tags", &P::tags),
                          field("recent_interactions", &P::recent_interactions),
                          field("pending_reminders", &P::pending_reminders));
}

// The persons whose "organization_id" names `organization` (by id text or number) and the
// projects whose "organizations" list names it by its canonical id text: the counts the
// organization's rows show elsewhere (the tag drawer).
std::int64_t member_count(const common::ScannedWorkspace& workspace,
                          const kithward_core::workspace::EntityDocument& organization);
std::int64_t project_count(const common::ScannedWorkspace& workspace,
                           const kithward_core::workspace::EntityDocument& organization);

CommandResult<OrganizationProfile> get_organization_profile(std::int64_t id, const AppState& state);

}  // namespace kithward_lib::commands::organizations
