// The one road of a command's write to the workspace: write_entity_durably and
// write_tombstone_durably hand a write to the workspace service; durable_result and
// combine_unit_mutations shape the outcomes; the creation, update and deletion flows build
// on them. Threading: the functions run on the calling command's thread and hold no lock
// of their own; the workspace service takes its lock inside each write.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/commands/shared/results.hpp"
#include "app/state/app_state.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::common {

// ---------------------------------------------------------------------------------------
// Durable writes.

// The envelope of one write's outcome, with the empty value as data. Never fails.
MutationResult<> durable_result(DurableMutationOutcome outcome);

namespace detail {
CommandResult<MutationResult<>> write_entity(const AppState& state, core_ws::EntityKind kind,
                                             core_ws::EntityMutation mutation,
                                             core_ws::WritePrecondition precondition);
MutationResult<> combine(std::vector<MutationResult<>> units);

template <typename T>
MutationResult<T> with_data(MutationResult<> unit, T data) {
    return MutationResult<T>{std::move(data), unit.persistence, std::move(unit.operation_id),
                             std::move(unit.warnings)};
}
}  // namespace detail

// Hands one entity write to the workspace service (written now, or queued while the folder
// cannot be written). `data` is answered as the caller built it, never read back; on a
// failure it is dropped and the service's error is answered unchanged.
template <typename T>
CommandResult<MutationResult<T>> write_entity_durably(const AppState& state,
                                                      core_ws::EntityKind kind,
                                                      core_ws::EntityMutation mutation,
                                                      core_ws::WritePrecondition precondition,
                                                      T data) {
    auto unit =
        KW_TRY(detail::write_entity(state, kind, std::move(mutation), std::move(precondition)));
    return detail::with_data(std::move(unit), std::move(data));
}

// Hands one tombstone write, stamped with the current time, to the workspace service. The
// revision and writer are passed on untested; the tombstone writer judges them.
CommandResult<MutationResult<>> write_tombstone_durably(const AppState& state,
                                                        core_ws::EntityKind kind,
                                                        const kithward_core::Uuid& entity_id,
                                                        std::uint64_t revision,
                                                        const kithward_core::Uuid& writer,
                                                        core_ws::WritePrecondition precondition);

// Folds the unit results of a batch, in the order the writes were made, into the batch's
// answer: committed when none was queued; otherwise pending with the first queued
// operation's id and one warning counting the queued writes. The units' own warnings and
// other ids are dropped. Never fails.
template <typename T>
MutationResult<T> combine_unit_mutations(T data, std::vector<MutationResult<>> units) {
    return detail::with_data(detail::combine(std::move(units)), std::move(data));
}

// The writer of every write: the state's device id parsed leniently, or a fresh random
// version-4 UUID for this one write when it does not parse.
kithward_core::Uuid actor(const AppState& state);

// The missing-entity failure: code "internal", not retryable, no context, the module's
// message ("人物不存在。").
CommandError not_found(std::string_view message);

// A creation: schema 1, the kind's text, a new random id, revision 1, `now`, the writer.
// The module sets its fields, materializes, maps, and writes with WritePrecondition::absent.
core_ws::EntityMutation new_entity_mutation(core_ws::EntityKind kind,
                                            const kithward_core::Uuid& writer,
                                            kithward_core::time::Timestamp now);

// An update built from the scanned document: every stored field set, the body kept, the
// revision raised by one, `now` and the writer stamped; schema, type and id as stored.
core_ws::EntityMutation update_mutation(const core_ws::EntityDocument& scanned,
                                        const kithward_core::Uuid& writer,
                                        kithward_core::time::Timestamp now);

// The stored version that an update of `scanned` must match, read straight from storage.
// The update was built from the scanned document, so a stored file that still has the
// scanned revision but other content (another program edited it by hand and kept the
// revision) would be overwritten unseen: that answers the outbox's conflict error instead.
// A stored file at a later revision answers the scanned revision with no hash, which no
// stored file matches: storage answers a conflict (or unchanged, when the file already
// holds the change), and such a write is never queued. A stored revision below the
// scanned one (an update still queued) is left to storage's own revision rule.
CommandResult<core_ws::EntityVersion> version_for_update(const AppState& state,
                                                         core_ws::EntityKind kind,
                                                         const core_ws::EntityDocument& scanned);

// The whole update step after the module applied its changes to `mutation`: the version
// read (above), materialize, map, and the durable write with WritePrecondition::matches of
// what changes `scanned` alone (EntityMutation::keep_only_changes).
template <typename Map>
auto write_update(const AppState& state, core_ws::EntityKind kind,
                  const core_ws::EntityDocument& scanned, core_ws::EntityMutation mutation,
                  Map&& map)
    -> CommandResult<MutationResult<std::invoke_result_t<Map&, const core_ws::EntityDocument&>>> {
    auto version = KW_TRY(version_for_update(state, kind, scanned));
    auto record = map(mutation.materialize());
    mutation.keep_only_changes(scanned);
    return write_entity_durably(state, kind, std::move(mutation),
                                core_ws::WritePrecondition::matches(std::move(version)),
                                std::move(record));
}

// The creation's write: materialize, map, and the durable write with Absent.
template <typename Map>
auto write_create(const AppState& state, core_ws::EntityKind kind, core_ws::EntityMutation mutation,
                  Map&& map)
    -> CommandResult<MutationResult<std::invoke_result_t<Map&, const core_ws::EntityDocument&>>> {
    auto record = map(mutation.materialize());
    return write_entity_durably(state, kind, std::move(mutation),
                                core_ws::WritePrecondition::absent(), std::move(record));
}

// A deletion: a tombstone with the document's current revision (not raised), the actor,
// and Absent (no tombstone may exist yet). Answers data null.
CommandResult<MutationResult<>> delete_entity(const AppState& state, core_ws::EntityKind kind,
                                              const core_ws::EntityDocument& document);

}  // namespace kithward_lib::commands::common
