// The relationship-type commands: the user's own catalogue of relation words, each with a
// number for ordering them. Nothing ties a relationship's or a person's relation text to
// these entries; the list is a catalogue only, in scan order. Handlers run on the command
// thread; each starts from a fresh scan (creation excepted) and keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "app/commands/shared/common.hpp"
#include "app/dispatch/args.hpp"
#include "app/dispatch/error.hpp"
#include "app/state/app_state.hpp"
#include "core/json/json.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::relationship_types {

namespace json = kithward_core::json;

struct RelationshipTypeOption : common::Stamps {
    std::int64_t id = 0;
    std::string name;
    std::int64_t sort_order = 0;

    bool operator==(const RelationshipTypeOption&) const = default;
};
constexpr auto record_fields(std::type_identity<RelationshipTypeOption>) {
    using O = RelationshipTypeOption;
    return common::fields(common::field("id", &O::id), common::field("name", &O::name),
                          common::field("sort_order", &O::sort_order), common::stamp_fields());
}

struct RelationshipTypePayload {
    std::string name;
    std::optional<std::int64_t> sort_order;
};
constexpr auto record_fields(std::type_identity<RelationshipTypePayload>) {
    using P = RelationshipTypePayload;
    return common::fields("RelationshipTypePayload", common::field("name", &P::name),
                          common::field("sort_order", &P::sort_order));
}

// Required argument "query"; every field optional.
struct RelationshipTypeQuery : common::PageQuery {};
constexpr auto record_fields(std::type_identity<RelationshipTypeQuery>) {
    return common::page_query_fields("RelationshipTypeQuery");
}

CommandResult<common::PaginatedResponse<RelationshipTypeOption>> list_relationship_types(
    RelationshipTypeQuery query, const AppState& state);
CommandResult<common::MutationResult<RelationshipTypeOption>> create_relationship_type(
    RelationshipTypePayload payload, const AppState& state);
CommandResult<common::MutationResult<RelationshipTypeOption>> update_relationship_type(
    std::int64_t id, RelationshipTypePayload payload, const AppState& state);
CommandResult<common::MutationResult<>> delete_relationship_type(std::int64_t id,
                                                                 const AppState& state);

}  // namespace kithward_lib::commands::relationship_types
