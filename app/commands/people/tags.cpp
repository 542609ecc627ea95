/*
 * Runs the tag commands against a fresh workspace scan. Listing pages the tags that match the
 * query text. Creation fills in a default colour, writes the sent fields and stamps the new tag.
 * Update looks the tag up by number and changes only the fields that were sent. Every reply maps
 * the written document back to a Tag.
 */
#include "app/commands/people/tags.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <utility>
#include <vector>

#include "core/time/time.hpp"

namespace kithward_lib::commands::tags {

namespace {

constexpr core_ws::EntityKind kKind = core_ws::EntityKind::Tag;
// Not-found reply of delete_tag; update_tag uses the next one.
constexpr std::string_view kNotFound = "标签不存在。";
constexpr std::string_view kNotFoundForUpdate = "标签不存在或已被删除。";

}  // namespace

CommandResult<common::PaginatedResponse<Tag>> list_tags(TagQuery query, const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    return common::paginate<Tag>(common::named_matches(scanned, kKind, query.q), query.limit,
                                 query.offset, common::doc_to<Tag>);
}

CommandResult<common::MutationResult<Tag>> create_tag(TagPayload payload, const AppState& state) {
    const time::Timestamp now = time::now();
    auto mutation = common::new_entity_mutation(kKind, common::actor(state), now);
    // Unsent fields are kept, not written, so without this default a new tag would store no
    // colour.
    if (!payload.color)
        payload.color = std::string(kDefaultColor);
    common::set_fields(mutation, payload, common::Unsent::Kept);
    common::stamp_created(mutation, now);
    return common::write_create(state, kKind, std::move(mutation), common::doc_to<Tag>);
}

CommandResult<common::MutationResult<Tag>> update_tag(std::int64_t id, TagPayload payload,
                                                      const AppState& state) {
    return common::update_by_number(
        state, kKind, id, kNotFoundForUpdate,
        [&](core_ws::EntityMutation& mutation, time::Timestamp now) {
            // Only what the payload sends changes; nothing is ever removed.
            common::set_fields(mutation, payload, common::Unsent::Kept);
            // Stamped with the same `now` that update_by_number hands to this step.
            common::stamp_updated(mutation, now);
        },
        common::doc_to<Tag>);
}

CommandResult<common::MutationResult<>> delete_tag(std::int64_t id, const AppState& state) {
    return common::delete_entity_by_number(state, kKind, id, kNotFound);
}

}  // namespace kithward_lib::commands::tags
