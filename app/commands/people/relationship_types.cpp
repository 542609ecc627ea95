/*
 * Implements the relationship-type commands by handing each one to shared helpers, with all of
 * them using one entity kind and one not-found message. List pages the scan's name matches. Create
 * builds a fresh mutation and writes it. Update goes through update_by_number, which calls back to
 * stamp and set fields. Delete removes by number.
 */
#include "app/commands/people/relationship_types.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <utility>
#include <vector>

#include "core/time/time.hpp"

namespace kithward_lib::commands::relationship_types {

namespace {

constexpr core_ws::EntityKind kKind = core_ws::EntityKind::RelationshipType;
// Returned by update and delete when the number matches no stored relationship type.
constexpr std::string_view kNotFound = "关系类型不存在或已被删除。";

}  // namespace

CommandResult<common::PaginatedResponse<RelationshipTypeOption>> list_relationship_types(
    RelationshipTypeQuery query, const AppState& state) {
    // A failed scan returns its error at once, before any paging.
    auto scanned = KW_TRY(common::scan_workspace(state));
    // Scan order (by id): neither the sort order nor the name decides the order.
    return common::paginate<RelationshipTypeOption>(common::named_matches(scanned, kKind, query.q),
                                                    query.limit, query.offset,
                                                    common::doc_to<RelationshipTypeOption>);
}

CommandResult<common::MutationResult<RelationshipTypeOption>> create_relationship_type(
    RelationshipTypePayload payload, const AppState& state) {
    // One instant feeds both the new mutation and its created stamp, so the two agree.
    const time::Timestamp now = time::now();
    auto mutation = common::new_entity_mutation(kKind, common::actor(state), now);
    // Create fills a missing sort order with 0, so each new document carries one; update leaves it
    // unset.
    payload.sort_order = payload.sort_order.value_or(0);
    common::set_fields(mutation, payload, common::Unsent::Kept);
    common::stamp_created(mutation, now);
    return common::write_create(state, kKind, std::move(mutation),
                                common::doc_to<RelationshipTypeOption>);
}

CommandResult<common::MutationResult<RelationshipTypeOption>> update_relationship_type(
    std::int64_t id, RelationshipTypePayload payload, const AppState& state) {
    return common::update_by_number(
        state, kKind, id, kNotFound,
        [&](core_ws::EntityMutation& mutation, time::Timestamp now) {
            // The timestamp comes from update_by_number rather than being read here.
            common::stamp_updated(mutation, now);
            // An empty name means "keep the name"; blanks are a name like any other.
            common::set_fields(
                mutation, payload, common::Unsent::Kept,
                common::written_by(common::unless_empty, &RelationshipTypePayload::name));
        },
        common::doc_to<RelationshipTypeOption>);
}

CommandResult<common::MutationResult<>> delete_relationship_type(std::int64_t id,
                                                                 const AppState& state) {
    return common::delete_entity_by_number(state, kKind, id, kNotFound);
}

}  // namespace kithward_lib::commands::relationship_types
