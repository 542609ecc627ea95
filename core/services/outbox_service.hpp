// The outbox: lets a write survive a workspace folder that cannot be written right now.
// Every durable write is first a QueuedWorkspaceOperation. write_or_enqueue tries it on
// the storage at once and, when the storage answers workspace_unavailable, stores it as a
// row of the cache's pending_operations instead; retry_pending later replays the rows of
// one workspace in order and removes those that went through. The outbox holds no state;
// the workspace service calls it under its lock with the open workspace's cache, its
// workspace id and the step that applies one operation to the storage.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/error.hpp"
#include "core/repositories/cache.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_core::services::outbox_service {

// A write request in the durable form the outbox stores.
struct QueuedWorkspaceOperation {
    struct WriteEntity {
        workspace::EntityKind kind = workspace::EntityKind::Profile;
        workspace::EntityMutation mutation;
        workspace::WritePrecondition precondition;

        bool operator==(const WriteEntity&) const = default;
    };
    struct WriteTombstone {
        workspace::EntityKind kind = workspace::EntityKind::Profile;
        Uuid entity_id;
        std::uint64_t revision = 1;
        time::Timestamp updated_at;
        Uuid updated_by;
        workspace::WritePrecondition precondition;

        bool operator==(const WriteTombstone&) const = default;
    };
    std::variant<WriteEntity, WriteTombstone> value;

    bool operator==(const QueuedWorkspaceOperation&) const = default;
};

// The compact JSON text stored in operation_json, tagged by "operation" first:
// {"operation":"write_entity","kind":..,"mutation":..,"precondition":..} or
// {"operation":"write_tombstone","kind":..,"entity_id":..,"revision":..,"updated_at":..,
//  "updated_by":..,"precondition":..}
std::string operation_to_json(const QueuedWorkspaceOperation& operation);
// Reads that text back; keys in any order, unknown keys skipped, a missing or repeated
// key refused. Fails with corrupt_data "待提交操作解析失败：{}".
Result<QueuedWorkspaceOperation> parse_operation(std::string_view json_text);

// The outbox row to be saved for one operation.
struct PendingMutation {
    std::string operation_id;
    // The envelope type of a write; for a tombstone the kind's value name in lower case
    // ("relationshiptype"), so a write and a tombstone of one entity keep separate rows.
    std::string entity_type;
    std::string entity_id;
    std::optional<std::int64_t> expected_revision;  // none for an Absent precondition
    std::string operation_json;

    // Fails with validation "待提交操作 revision 超出 SQLite 整数范围。" when the expected
    // revision does not fit a signed 64-bit integer.
    static Result<PendingMutation> for_workspace_operation(
        std::string_view operation_id, const QueuedWorkspaceOperation& operation);
    static PendingMutation from_row(repositories::cache::PendingOperation row);
    Result<QueuedWorkspaceOperation> workspace_operation() const;
};

enum class WriteDisposition : std::uint8_t {
    Written,    // the workspace file was created or changed
    Queued,     // saved in the outbox
    Unchanged,  // the stored business content already matched
};

// A row a replay could not write for a reason a later replay will meet again (a conflict
// with the folder, a refused value, a row that does not parse): it stays, told to the user,
// until they discard it or a later write of its entity takes its place.
struct FailedOperation {
    std::string operation_id;
    AppError error;

    bool operator==(const FailedOperation&) const = default;
};

struct RetrySummary {
    std::vector<std::string> committed;      // applied and removed, in replay order
    std::vector<std::string> still_pending;  // left because the workspace is unavailable
    std::vector<FailedOperation> failed;     // left because they cannot be written as they are

    bool operator==(const RetrySummary&) const = default;
};

// What a storage outcome means to the outbox: created and updated are Written, unchanged
// is Unchanged, a refused precondition or tombstone is the conflict
// "待提交操作与当前 Workspace 版本冲突。".
Result<WriteDisposition> disposition_of(const workspace::MutationOutcome& outcome);
// That conflict, for callers that detect a lost update before they write.
AppError conflict_error();

class OutboxService {
  public:
    // Applies the operation once; never answers Queued.
    using Attempt = std::function<Result<WriteDisposition>()>;
    using ReplayAttempt = std::function<Result<WriteDisposition>(const QueuedWorkspaceOperation&)>;

    // Written or Unchanged as the attempt says; Queued after a workspace_unavailable
    // failure was turned into an outbox row of `workspace_id` (the storage's error is then
    // dropped); every other error unchanged, with nothing queued.
    static Result<WriteDisposition> write_or_enqueue(repositories::cache::WorkspaceCache& cache,
                                                     std::string_view workspace_id,
                                                     PendingMutation pending,
                                                     const Attempt& attempt);
    // Replays the rows of `workspace_id` in outbox order. Rows that still meet an
    // unavailable workspace stay; so does a row that fails otherwise, listed as failed,
    // while the replay goes on: one row that can never be written must not hold up the
    // writes queued after it. Only a failure of the cache itself stops the replay.
    static Result<RetrySummary> retry_pending(repositories::cache::WorkspaceCache& cache,
                                              std::string_view workspace_id,
                                              const ReplayAttempt& attempt);
};

}  // namespace kithward_core::services::outbox_service
