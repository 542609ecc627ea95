/*
 * Shapes the answers of command writes and hands entity and tombstone writes to the workspace
 * service. Both kinds of write are wrapped in a QueuedWorkspaceOperation and sent through
 * write_operation. durable_result turns the service's outcome into a committed or pending
 * envelope, and combine folds a batch of such envelopes into one. get_opt_str and get_str_def read
 * string fields from a document's fields.
 */
#include "app/commands/common.hpp"

#include <fmt/format.h>

#include "core/time.hpp"

namespace kithward_lib::commands::common {
namespace {

using kithward_core::services::outbox_service::QueuedWorkspaceOperation;

// Builds the envelope of a queued write: PendingWorkspace, the outbox operation's id, Empty data,
// and one warning of code kWritePendingCode that carries `message`.
MutationResult<> pending(std::string operation_id, std::string message) {
    return MutationResult<>{Empty{},
                            PersistenceStatus::PendingWorkspace,
                            std::move(operation_id),
                            {AppWarning{std::string(kWritePendingCode), std::move(message)}}};
}

CommandResult<MutationResult<>> write_operation(const AppState& state,
                                                QueuedWorkspaceOperation operation) {
    auto outcome = state.workspace.write_workspace_operation(std::move(operation));
    // A failed write answers the service's error, converted by CommandError::from, and no envelope
    // is built.
    if (!outcome) {
        return std::unexpected(CommandError::from(std::move(outcome.error())));
    }
    return durable_result(std::move(*outcome));
}

}  // namespace

std::string_view persistence_text(PersistenceStatus status) {
    switch (status) {
        case PersistenceStatus::Committed:
            return "committed";
        case PersistenceStatus::PendingWorkspace:
            return "pending_workspace";
    }
    // Reached only when `status` holds neither named enumerator; such a value reads as
    // "committed".
    return "committed";
}

json::Value to_json(PersistenceStatus status) {
    return json::Value(std::string(persistence_text(status)));
}

json::Value to_json(const AppWarning& warning) {
    json::Record record;
    record.add("code", warning.code);
    record.add("message", warning.message);
    return record;
}

MutationResult<> durable_result(DurableMutationOutcome outcome) {
    // An Applied outcome is committed whatever the storage did, unchanged included.
    if (auto* queued = std::get_if<DurableMutationOutcome::Queued>(&outcome.value)) {
        return pending(std::move(queued->operation_id), std::string(kWritePendingMessage));
    }
    return MutationResult<>::committed(Empty{});
}

CommandResult<MutationResult<>> write_tombstone_durably(const AppState& state,
                                                        core_ws::EntityKind kind,
                                                        const kithward_core::Uuid& entity_id,
                                                        std::uint64_t revision,
                                                        const kithward_core::Uuid& writer,
                                                        core_ws::WritePrecondition precondition) {
    // The tombstone is stamped with the time of this call, not the time the outbox later writes
    // it.
    return write_operation(state, QueuedWorkspaceOperation{QueuedWorkspaceOperation::WriteTombstone{
                                      kind, entity_id, revision, kithward_core::time::now(), writer,
                                      std::move(precondition)}});
}

namespace detail {

CommandResult<MutationResult<>> write_entity(const AppState& state, core_ws::EntityKind kind,
                                             core_ws::EntityMutation mutation,
                                             core_ws::WritePrecondition precondition) {
    return write_operation(state, QueuedWorkspaceOperation{QueuedWorkspaceOperation::WriteEntity{
                                      kind, std::move(mutation), std::move(precondition)}});
}

// Example: units committed, pending("a"), pending("b") give pending_count 2 and first_id "a", so
// the answer is pending with id "a" and a message that counts 2 operations.
MutationResult<> combine(std::vector<MutationResult<>> units) {
    std::size_t pending_count = 0;
    std::optional<std::string> first_id;
    for (auto& unit : units) {
        if (unit.persistence != PersistenceStatus::PendingWorkspace) {
            continue;
        }
        if (pending_count == 0) {
            first_id = std::move(unit.operation_id);
        }
        ++pending_count;
    }
    if (pending_count == 0) {
        return MutationResult<>::committed(Empty{});
    }
    // pending is given no id here; the first queued unit's id is set on the next line, so the
    // warning counts every queued unit while the id names only the first.
    MutationResult<> combined = pending(
        {},
        fmt::format("已在本机保存 {} 项操作，将在 Workspace 恢复可写后自动重试。", pending_count));
    combined.operation_id = std::move(first_id);
    return combined;
}

}  // namespace detail

std::optional<std::string> get_opt_str(const core_ws::EntityDocument& document,
                                       std::string_view key) {
    auto it = document.fields.find(key);
    if (it == document.fields.end()) {
        return std::nullopt;
    }
    const std::string* text = it->second.if_string();
    // A missing key, a non-string value and the empty string all give none.
    if (text == nullptr || text->empty()) {
        return std::nullopt;
    }
    return *text;
}

std::string get_str_def(const core_ws::EntityDocument& document, std::string_view key) {
    auto it = document.fields.find(key);
    if (it == document.fields.end()) {
        return {};
    }
    const std::string* text = it->second.if_string();
    // A non-string value gives "", the same as a missing key.
    return text != nullptr ? *text : std::string();
}

}  // namespace kithward_lib::commands::common
