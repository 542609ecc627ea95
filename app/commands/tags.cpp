/*
 * Implements the tag commands. Listing scans the workspace, keeps tags whose name passes the text
 * filter, and paginates them. Creation fills a new mutation and writes it with the create flow.
 * Update finds the scanned tag and writes only the payload's changes through the update flow.
 * Deletion is delegated by number.
 */
#include "app/commands/tags.hpp"

#include <utility>
#include <vector>

#include "core/time/time.hpp"

namespace kithward_lib::commands::tags {

namespace {

namespace ws = kithward_core::workspace;
namespace time = kithward_core::time;

// The one kind every handler here reads and writes.
constexpr ws::EntityKind kKind = ws::EntityKind::Tag;
constexpr std::string_view kNotFound = "标签不存在。";
// Used only by update, whose lookup reports a tag that is missing or already deleted.
constexpr std::string_view kNotFoundForUpdate = "标签不存在或已被删除。";

}  // namespace

CommandResult<common::PaginatedResponse<Tag>> list_tags(TagQuery query, const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    // The filter is built once from the query text and tested against each tag's name.
    const common::TextQuery filter(query.q);
    std::vector<const ws::EntityDocument*> matches;
    for (const ws::EntityDocument* tag : scanned.of_kind(kKind)) {
        if (filter.matches(common::get_str_def(*tag, "name"))) {
            matches.push_back(tag);
        }
    }
    // Matches keep scan order. Paging by limit and offset, and mapping with doc_to<Tag>, happen
    // inside paginate.
    return common::paginate<Tag>(matches, query.limit, query.offset, common::doc_to<Tag>);
}

CommandResult<common::MutationResult<Tag>> create_tag(TagPayload payload, const AppState& state) {
    // One clock reading gives the envelope time and both timestamp texts, so created_at and
    // updated_at are identical on a new tag.
    const time::Timestamp now = time::now();
    const std::string stamp = time::format_offset(now);
    auto mutation = common::new_entity_mutation(kKind, common::actor(state), now);
    // Filled before set_fields so that a created tag stores a color even when the payload leaves
    // it out.
    if (!payload.color)
        payload.color = std::string(kDefaultColor);
    common::set_fields(mutation, payload, common::Unsent::Kept);
    mutation.set_field("created_at", stamp);
    mutation.set_field("updated_at", stamp);
    return common::write_create(state, kKind, std::move(mutation), common::doc_to<Tag>);
}

CommandResult<common::MutationResult<Tag>> update_tag(std::int64_t id, TagPayload payload,
                                                      const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    // The document found here is both the base of the mutation and the version write_update checks
    // against.
    const ws::EntityDocument& stored =
        *KW_TRY(common::find_entity(scanned, kKind, id, kNotFoundForUpdate));
    const time::Timestamp now = time::now();
    auto mutation = common::update_mutation(stored, common::actor(state), now);
    // Only what the payload sends changes; nothing is ever removed.
    common::set_fields(mutation, payload, common::Unsent::Kept);
    // Restamped on every update, so the written change is never empty even when the payload sends
    // nothing.
    mutation.set_field("updated_at", time::format_offset(now));
    return common::write_update(state, kKind, stored, std::move(mutation), common::doc_to<Tag>);
}

CommandResult<common::MutationResult<>> delete_tag(std::int64_t id, const AppState& state) {
    // No scan here: the lookup by number and the not-found answer are handled by the shared delete
    // flow.
    return common::delete_entity_by_number(state, kKind, id, kNotFound);
}

}  // namespace kithward_lib::commands::tags
