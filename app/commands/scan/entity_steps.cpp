/*
 * Implements the shared steps of entity commands on a scanned workspace. scan_workspace pairs a
 * shared scan with the app state's scan memo. find_entity and named_matches look documents up in
 * that scan, and delete_entity_by_number chains scan, lookup and delete. Each step returns a
 * CommandResult, and KW_TRY passes a failure on unchanged, so later steps run only after earlier
 * ones succeed.
 */
#include "app/commands/scan/entity_steps.hpp"

#include "app/commands/shared/documents.hpp"
#include "app/commands/shared/paging.hpp"

namespace kithward_lib::commands::common {

Written ReferenceIn::operator()(std::int64_t number) const {
    if (auto reference = workspace->reference_to(kind, number))
        return json::Value(std::move(*reference));
    return Unsent::Kept;
}

CommandResult<ScannedWorkspace> scan_workspace(const AppState& state) {
    // A failed scan ends the command here, before any lookup.
    auto scan = KW_TRY(state.workspace.scan_shared());
    return ScannedWorkspace(std::move(scan), &state.scan_memo);
}

CommandResult<const core_ws::EntityDocument*> find_entity(const ScannedWorkspace& workspace,
                                                          core_ws::EntityKind kind,
                                                          std::int64_t number,
                                                          std::string_view message) {
    const core_ws::EntityDocument* document = workspace.find(kind, number);
    if (document == nullptr) {
        return std::unexpected(not_found(message));
    }
    return document;
}

std::vector<const core_ws::EntityDocument*> named_matches(const ScannedWorkspace& workspace,
                                                          core_ws::EntityKind kind,
                                                          const std::optional<std::string>& q) {
    // The query is built once and reused for every document of the kind.
    const TextQuery filter(q);
    std::vector<const core_ws::EntityDocument*> matches;
    for (const core_ws::EntityDocument* document : workspace.of_kind(kind)) {
        // A document with no stored "name" is not skipped: it is tested against get_str_def's
        // fallback text.
        if (filter.matches(get_str_def(*document, "name")))
            matches.push_back(document);
    }
    return matches;
}

CommandResult<MutationResult<>> delete_entity_by_number(const AppState& state,
                                                        core_ws::EntityKind kind,
                                                        std::int64_t number,
                                                        std::string_view message) {
    auto workspace = KW_TRY(scan_workspace(state));
    // An unknown number fails here with not_found(message), so no tombstone is written.
    auto found = KW_TRY(find_entity(workspace, kind, number, message));
    return delete_entity(state, kind, *found);
}

}  // namespace kithward_lib::commands::common
