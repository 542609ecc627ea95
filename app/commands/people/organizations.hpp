// The organization commands: a named body that persons belong to (their "organization_id")
// and projects work with (their "organizations" list). This module lists, reads, creates,
// updates and deletes organizations; the organization profile is in organization_profile.hpp.
// The organization's own type (company, school …) is kept in the file under
// "organization_type", because "type" is the envelope's kind; records and payloads still
// call it `type`.
// Handlers run on the command thread; each starts from a fresh scan (creation excepted)
// and keeps no state between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/commands/shared/briefs.hpp"
#include "app/commands/shared/common.hpp"
#include "app/dispatch/args.hpp"
#include "app/dispatch/error.hpp"
#include "app/state/app_state.hpp"
#include "core/json/json.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::organizations {

namespace json = kithward_core::json;

// The file key of the organization's type.
inline constexpr std::string_view kTypeField = briefs::kOrganizationTypeField;

// The message of an organization number that finds none.
inline constexpr std::string_view kOrganizationNotFound = "组织不存在。";

// Where to find an organization and what the user notes of it.
struct OrganizationDetails {
    std::optional<std::string> address;
    std::optional<std::string> website;
    std::optional<std::string> notes;

    bool operator==(const OrganizationDetails&) const = default;
};
constexpr auto organization_detail_fields() {
    using O = OrganizationDetails;
    return common::fields(field("address", &O::address), field("website", &O::website),
                          field("notes", &O::notes));
}

struct OrganizationRead : briefs::OrganizationBrief, OrganizationDetails, common::Stamps {
    bool operator==(const OrganizationRead&) const = default;
};
constexpr auto record_fields(std::type_identity<OrganizationRead>) {
    return common::fields(record_fields(std::type_identity<briefs::OrganizationBrief>{}),
                          organization_detail_fields(), common::stamp_fields());
}

// An organization in the list: the brief every record that names one carries.
using OrganizationListItem = briefs::OrganizationBrief;

// The "payload" of create and update. Its faults name it "struct OrganizationCreate", the
// name the page has always been told.
struct OrganizationPayload : briefs::OrganizationKind, OrganizationDetails {
    std::string name;
};
constexpr auto record_fields(std::type_identity<OrganizationPayload>) {
    return common::fields("OrganizationCreate", common::field("name", &OrganizationPayload::name),
                          briefs::organization_kind_fields(), organization_detail_fields());
}

// The optional "query" of the list.
struct OrganizationQuery : common::PageQuery {
    std::optional<std::string> type;
};
constexpr auto record_fields(std::type_identity<OrganizationQuery>) {
    return common::page_query_fields("OrganizationQuery",
                                     common::field("type", &OrganizationQuery::type));
}

CommandResult<common::PaginatedResponse<OrganizationListItem>> list_organizations(
    std::optional<OrganizationQuery> query, const AppState& state);
CommandResult<OrganizationRead> get_organization(std::int64_t id, const AppState& state);
CommandResult<common::MutationResult<OrganizationRead>> create_organization(
    OrganizationPayload payload, const AppState& state);
CommandResult<common::MutationResult<OrganizationRead>> update_organization(
    std::int64_t id, OrganizationPayload payload, const AppState& state);
CommandResult<common::MutationResult<>> delete_organization(std::int64_t id, const AppState& state);

}  // namespace kithward_lib::commands::organizations
