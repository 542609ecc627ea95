// The tag commands: a tag is a user-defined label (name, colour, optional description)
// that persons and projects refer to through their "tag_ids". This module lists, creates,
// updates and deletes tags; a tag document is mapped to the record every tag reply carries
// (also the tag profile's) by the record's description (common::doc_to). Deleting a tag touches no
// other entity. Handlers run on the command thread; each starts from a fresh scan and keeps no
// state between calls.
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

namespace kithward_lib::commands::tags {

namespace json = kithward_core::json;

// The colour of a tag created without one.
inline constexpr std::string_view kDefaultColor = "#6366f1";

struct Tag : common::Stamps {
    std::int64_t id = 0;
    std::string name;
    std::string color;
    std::optional<std::string> description;

    bool operator==(const Tag&) const = default;
};
constexpr auto record_fields(std::type_identity<Tag>) {
    return common::fields(common::field("id", &Tag::id), common::field("name", &Tag::name),
                          common::field("color", &Tag::color),
                          common::field("description", &Tag::description), common::stamp_fields());
}

// The "payload" of create_tag and update_tag. Absent and null optional fields are "not sent".
struct TagPayload {
    std::string name;
    std::optional<std::string> color;
    std::optional<std::string> description;
};
constexpr auto record_fields(std::type_identity<TagPayload>) {
    return common::fields("TagPayload", common::field("name", &TagPayload::name),
                          common::field("color", &TagPayload::color),
                          common::field("description", &TagPayload::description));
}

// The "query" of list_tags; the argument itself is required (the page sends {}).
struct TagQuery : common::PageQuery {};
constexpr auto record_fields(std::type_identity<TagQuery>) {
    return common::page_query_fields("TagQuery");
}

CommandResult<common::PaginatedResponse<Tag>> list_tags(TagQuery query, const AppState& state);
CommandResult<common::MutationResult<Tag>> create_tag(TagPayload payload, const AppState& state);
CommandResult<common::MutationResult<Tag>> update_tag(std::int64_t id, TagPayload payload,
                                                      const AppState& state);
CommandResult<common::MutationResult<>> delete_tag(std::int64_t id, const AppState& state);

}  // namespace kithward_lib::commands::tags
