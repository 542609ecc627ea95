/*
 * Serves the organization commands over the scanned workspace. Listing, reading, updating and
 * deleting look an organization up by its number in a fresh scan. Creation builds a new mutation
 * from the acting writer and the current time and writes it without scanning. Listing first keeps
 * the organizations whose name matches the query text, then those whose stored type equals the
 * wanted one, and pages what is left into briefs. An update hands update_by_number a callback that
 * sets the payload's fields on the mutation that call prepares.
 */
#include "app/commands/people/organizations.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <utility>
#include <vector>

#include "core/time/time.hpp"

namespace kithward_lib::commands::organizations {

namespace {

constexpr core_ws::EntityKind kKind = core_ws::EntityKind::Organization;

}  // namespace

CommandResult<common::PaginatedResponse<OrganizationListItem>> list_organizations(
    std::optional<OrganizationQuery> query, const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    // An absent query acts as one with every filter unset: no text, no type, and paging with no
    // limit or offset given.
    const OrganizationQuery filters = std::move(query).value_or(OrganizationQuery{});
    auto matches = common::named_matches(scanned, kKind, filters.q);
    // A missing or empty type never matches, so a filter of "" keeps nothing.
    if (filters.type) {
        std::erase_if(matches, [&](const core_ws::EntityDocument* organization) {
            return common::get_opt_str(*organization, kTypeField) != *filters.type;
        });
    }
    return common::paginate<OrganizationListItem>(matches, filters.limit, filters.offset,
                                                  common::doc_to<OrganizationListItem>);
}

CommandResult<OrganizationRead> get_organization(std::int64_t id, const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    // A number that finds no organization in the scan ends the call here with the
    // kOrganizationNotFound message.
    auto found = KW_TRY(common::find_entity(scanned, kKind, id, kOrganizationNotFound));
    return common::doc_to<OrganizationRead>(*found);
}

CommandResult<common::MutationResult<OrganizationRead>> create_organization(
    OrganizationPayload payload, const AppState& state) {
    // No scan is needed to create: the mutation is new and stamped with the acting writer and the
    // current time.
    auto mutation = common::new_entity_mutation(kKind, common::actor(state), time::now());
    // The name is stored as sent: neither trimmed nor checked.
    common::set_fields(mutation, payload, common::Unsent::Kept);
    return common::write_create(state, kKind, std::move(mutation),
                                common::doc_to<OrganizationRead>);
}

CommandResult<common::MutationResult<OrganizationRead>> update_organization(
    std::int64_t id, OrganizationPayload payload, const AppState& state) {
    // The callback ignores the timestamp it is given; update_by_number looks the number up and
    // writes the result.
    return common::update_by_number(
        state, kKind, id, kOrganizationNotFound,
        [&](core_ws::EntityMutation& mutation, time::Timestamp) {
            // The type is always rewritten: a payload without one clears it.
            common::set_fields(
                mutation, payload, common::Unsent::Kept,
                common::unsent_leaves(common::Unsent::Null, &briefs::OrganizationKind::type));
        },
        common::doc_to<OrganizationRead>);
}

CommandResult<common::MutationResult<>> delete_organization(std::int64_t id,
                                                            const AppState& state) {
    return common::delete_entity_by_number(state, kKind, id, kOrganizationNotFound);
}

}  // namespace kithward_lib::commands::organizations
