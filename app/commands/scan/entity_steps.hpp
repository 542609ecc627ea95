// The steps of an entity command on the scanned workspace: the scan itself
// (scan_workspace), the entity a number names (find_entity), the named documents a query
// matches, a reference written as the UUID its number names (ReferenceIn), and the whole
// update and delete commands by number. Threading: on the calling command's thread; the
// workspace service locks inside each scan and write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/commands/scan/scanned_workspace.hpp"
#include "app/commands/shared/field_writes.hpp"
#include "app/commands/shared/results.hpp"
#include "app/commands/shared/writes.hpp"
#include "app/state/app_state.hpp"
#include "core/time/time.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::common {

// A write rule of set_fields for a link or a reference: the number written as the UUID text
// of the entity of `kind` it names in the scan; a number that finds none keeps the stored
// value.
struct ReferenceIn {
    const ScannedWorkspace* workspace;
    core_ws::EntityKind kind;
    Written operator()(std::int64_t number) const;
};

// Step one of every entity command: a fresh scan of the open workspace (outbox laid over
// it). Its failure is the command's error, unchanged.
CommandResult<ScannedWorkspace> scan_workspace(const AppState& state);

// The entity of `kind` numbered `number`, or not_found(message).
CommandResult<const core_ws::EntityDocument*> find_entity(const ScannedWorkspace& workspace,
                                                          core_ws::EntityKind kind,
                                                          std::int64_t number,
                                                          std::string_view message);

// The documents of `kind` whose stored "name" the query text `q` matches (TextQuery), in
// scan order.
std::vector<const core_ws::EntityDocument*> named_matches(const ScannedWorkspace& workspace,
                                                          core_ws::EntityKind kind,
                                                          const std::optional<std::string>& q);

// A whole update command of a record its payload alone changes: scan, find the entity of
// `kind` numbered `number` (or fail with not_found(message)), begin its update at the clock,
// let `change(mutation, now)` set what the payload sends, and write it as write_update does,
// answering what `map` makes of the written document.
template <typename Change, typename Map>
auto update_by_number(const AppState& state, core_ws::EntityKind kind, std::int64_t number,
                      std::string_view message, Change&& change, Map&& map)
    -> CommandResult<MutationResult<std::invoke_result_t<Map&, const core_ws::EntityDocument&>>> {
    auto scanned = KW_TRY(scan_workspace(state));
    const core_ws::EntityDocument& stored = *KW_TRY(find_entity(scanned, kind, number, message));
    const kithward_core::time::Timestamp now = kithward_core::time::now();
    core_ws::EntityMutation mutation = update_mutation(stored, actor(state), now);
    change(mutation, now);
    return write_update(state, kind, stored, std::move(mutation), map);
}

// A whole delete command: scan, find the entity of `kind` numbered `number` (or fail with
// not_found(message)), and write its tombstone as delete_entity does.
CommandResult<MutationResult<>> delete_entity_by_number(const AppState& state,
                                                        core_ws::EntityKind kind,
                                                        std::int64_t number,
                                                        std::string_view message);

}  // namespace kithward_lib::commands::common
