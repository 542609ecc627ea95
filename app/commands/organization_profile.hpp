// The organization detail view ("get_organization_profile"): the organization with its
// member persons (those whose "organization_id" names it, by id text or number) and the
// projects whose "organizations" list names it, with the two counts. Part of the
// organizations module; read-only; command thread.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "app/commands/briefs.hpp"
#include "app/commands/common.hpp"
#include "app/commands/organizations.hpp"

namespace kithward_lib::commands::organizations {

// A member person as the organization profile shows it.
using PersonBrief = briefs::PersonBrief;

// A project that lists the organization.
using OrganizationProfileProject = briefs::ProjectBrief;

struct OrganizationProfileStats {
    std::int64_t people_count = 0;
    std::int64_t project_count = 0;
};
constexpr auto record_fields(std::type_identity<OrganizationProfileStats>) {
    using S = OrganizationProfileStats;
    return common::fields(common::field("people_count", &S::people_count),
                          common::field("project_count", &S::project_count));
}

struct OrganizationProfile {
    OrganizationRead organization;
    std::vector<PersonBrief> people;
    std::vector<OrganizationProfileProject> projects;
    OrganizationProfileStats stats;
};
constexpr auto record_fields(std::type_identity<OrganizationProfile>) {
    using P = OrganizationProfile;
    using common::field;
    return common::fields(field("organization", &P::organization), field("people", &P::people),
                          field("projects", &P::projects), field("stats", &P::stats));
}

CommandResult<OrganizationProfile> get_organization_profile(std::int64_t id, const AppState& state);

}  // namespace kithward_lib::commands::organizations
