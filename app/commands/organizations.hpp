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

#include "app/commands/briefs.hpp"
#include "app/commands/common.hpp"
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

struct OrganizationRead {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> type;
    std::optional<std::string> industry;
    std::optional<std::string> region;
    std::optional<std::string> address;
    std::optional<std::string> website;
    std::optional<std::string> notes;
    std::string created_at;
    std::string updated_at;

    bool operator==(const OrganizationRead&) const = default;
};
constexpr auto record_fields(std::type_identity<OrganizationRead>) {
    using common::field;
    using O = OrganizationRead;
    return common::fields(
        field("id", &O::id), field("name", &O::name),
        field("type", &O::type).stored_under(kTypeField), field("industry", &O::industry),
        field("region", &O::region), field("address", &O::address), field("website", &O::website),
        field("notes", &O::notes), field("created_at", &O::created_at),
        field("updated_at", &O::updated_at).stored_as(common::Stored::UpdateTime));
}

// An organization in the list: the brief every record that names one carries.
using OrganizationListItem = briefs::OrganizationBrief;

// The "payload" of create and update. Its faults name it "struct OrganizationCreate", the
// name the page has always been told.
struct OrganizationPayload {
    std::string name;
    std::optional<std::string> type;
    std::optional<std::string> industry;
    std::optional<std::string> region;
    std::optional<std::string> address;
    std::optional<std::string> website;
    std::optional<std::string> notes;
};
constexpr auto record_fields(std::type_identity<OrganizationPayload>) {
    using common::field;
    using O = OrganizationPayload;
    return common::fields("OrganizationCreate", field("name", &O::name), field("type", &O::type),
                          field("industry", &O::industry), field("region", &O::region),
                          field("address", &O::address), field("website", &O::website),
                          field("notes", &O::notes));
}

// The optional "query" of the list.
struct OrganizationQuery {
    std::optional<std::string> q;
    std::optional<std::string> type;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
};
constexpr auto record_fields(std::type_identity<OrganizationQuery>) {
    using common::field;
    using Q = OrganizationQuery;
    return common::fields("OrganizationQuery", field("q", &Q::q), field("type", &Q::type),
                          field("limit", &Q::limit), field("offset", &Q::offset));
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
