/*
 * Turns the outbox's queued operations into the compact JSON text stored in a row, reads that text
 * back, builds the row for an operation, maps storage outcomes to dispositions, and runs the
 * try-then-queue and replay loops. parse_operation checks the "operation" tag, then hands the same
 * record to one of two readers, each taking its fields by a fixed key list. operation_to_json
 * writes those keys so a row reads back as the same operation. write_or_enqueue saves a row only
 * after the attempt fails with workspace_unavailable. retry_pending replays one workspace's rows
 * and deletes each one that went through. No state is kept here; the cache passed in holds the
 * rows.
 */
#include "core/services/outbox_service.hpp"

#include <array>
#include <cctype>
#include <limits>
#include <utility>

#include <fmt/core.h>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/json/struct_reader.hpp"
#include "core/workspace/fields.hpp"

namespace kithward_core::services::outbox_service {
namespace {

using workspace::ReadError;
using workspace::ReadResult;
using Operation = QueuedWorkspaceOperation;

constexpr std::string_view kConflict = "待提交操作与当前 Workspace 版本冲突。";

// Wraps the shared type-mismatch message in a ReadError; `expected` names the form the reader
// wanted, and it appears in the message.
ReadError wrong_type(const json::Value& v, std::string_view expected) {
    return {workspace::fields::invalid_type(v, expected)};
}

// A queued operation: its tag "operation" and the fields of that operation, each at most
// once and every one of them there; a fault says no place.
constexpr json::StructForm kOperation{.name = "QueuedWorkspaceOperation",
                                      .kind = "internally tagged enum"};

// The array's slots follow the order of `keys`, so callers can bind or index them by position; a
// missing or repeated key becomes a ReadError through read_fault.
template <std::size_t N>
ReadResult<std::array<const json::Value*, N>> required(
    const json::Value& record, const std::array<std::string_view, N>& keys) {
    return workspace::fields::read_fault(json::require_fields(record, kOperation, keys));
}

// A tombstone's ids accept every form the UUID parser reads, as they always have.
ReadResult<Uuid> read_lenient_uuid(const json::Value& v) {
    const auto* s = v.if_string();
    if (!s) {
        return std::unexpected(wrong_type(v, "UUID parsable string"));
    }
    auto id = KW_TRY(Uuid::parse(*s));
    return id;
}

// Same shape as read_lenient_uuid: a non-string fails with a type error, and a string that
// parse_rfc3339 refuses passes on the parser's error.
ReadResult<time::Timestamp> read_time(const json::Value& v) {
    const auto* s = v.if_string();
    if (!s) {
        return std::unexpected(wrong_type(v, "an RFC 3339 formatted date and time string"));
    }
    auto t = KW_TRY(time::parse_rfc3339(*s));
    return t;
}

ReadResult<Operation> read_write_entity(const json::Value& record) {
    // The fields are read in key-list order, and the first field that fails ends the read with its
    // error.
    auto values = KW_TRY(required<3>(record, {"kind", "mutation", "precondition"}));
    auto [kind_v, mutation_v, precondition_v] = values;
    auto kind = KW_TRY(workspace::read_kind(*kind_v));
    auto mutation = KW_TRY(workspace::read_mutation(*mutation_v));
    auto precondition = KW_TRY(workspace::read_precondition(*precondition_v));
    return Operation{Operation::WriteEntity{kind, std::move(mutation), std::move(precondition)}};
}

ReadResult<Operation> read_write_tombstone(const json::Value& record) {
    auto values = KW_TRY(required<6>(
        record, {"kind", "entity_id", "revision", "updated_at", "updated_by", "precondition"}));
    // v[0] to v[5] line up with the key list above: kind, entity_id, revision, updated_at,
    // updated_by, precondition.
    const auto& v = values;
    auto kind = KW_TRY(workspace::read_kind(*v[0]));
    auto entity_id = KW_TRY(read_lenient_uuid(*v[1]));
    auto revision = KW_TRY(workspace::fields::read_u64(*v[2]));
    auto updated_at = KW_TRY(read_time(*v[3]));
    auto updated_by = KW_TRY(read_lenient_uuid(*v[4]));
    auto precondition = KW_TRY(workspace::read_precondition(*v[5]));
    return Operation{Operation::WriteTombstone{kind, entity_id, revision, updated_at, updated_by,
                                               std::move(precondition)}};
}

// The tag is read on its own first, and the variant reader then reads the whole record again for
// its own keys. The record check comes first, so an array or a string fails with the enum's own
// type message rather than a missing-field fault.
ReadResult<Operation> read_operation(const json::Value& value) {
    const json::Record* record = value.if_record();
    if (!record) {
        return std::unexpected(
            wrong_type(value, "internally tagged enum QueuedWorkspaceOperation"));
    }
    // Only "operation" is required here, so the variant's keys and any unknown keys are left for
    // the next step.
    const auto [tag] = KW_TRY(required<1>(value, {"operation"}));
    const auto* name = tag->if_string();
    if (!name) {
        return std::unexpected(wrong_type(*tag, "variant identifier"));
    }
    if (*name == "write_entity") {
        return read_write_entity(value);
    }
    if (*name == "write_tombstone") {
        return read_write_tombstone(value);
    }
    // Any tag other than the two known names fails here, and the message quotes the name that was
    // found.
    return std::unexpected(ReadError{
        fmt::format("unknown variant `{}`, expected `write_entity` or `write_tombstone`", *name)});
}

// "RelationshipType" -> "relationshiptype".
std::string tombstone_entity_type(workspace::EntityKind kind) {
    // The cast to unsigned char stops bytes above 127 from reaching std::tolower as negative
    // values, which it does not accept.
    std::string text(workspace::kind_display_text(kind));
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

// Keys are written by hand with "operation" first and no spaces. The revision is written as plain
// decimal digits, and both ids use Uuid::to_string.
std::string operation_to_json(const QueuedWorkspaceOperation& operation) {
    std::string out;
    if (const auto* write = std::get_if<Operation::WriteEntity>(&operation.value)) {
        out += R"({"operation":"write_entity","kind":)";
        json::write_compact(out, workspace::kind_to_json(write->kind));
        out += R"(,"mutation":)";
        workspace::write_mutation(out, write->mutation);
        out += R"(,"precondition":)";
        workspace::write_precondition(out, write->precondition);
    } else {
        // The variant has only two alternatives, so when the operation is not a WriteEntity,
        // std::get on WriteTombstone always finds its value.
        const auto& tombstone = std::get<Operation::WriteTombstone>(operation.value);
        out += R"({"operation":"write_tombstone","kind":)";
        json::write_compact(out, workspace::kind_to_json(tombstone.kind));
        out += R"(,"entity_id":)";
        json::write_string(out, tombstone.entity_id.to_string());
        out += R"(,"revision":)";
        out += std::to_string(tombstone.revision);
        out += R"(,"updated_at":)";
        json::write_string(out, time::format_z(tombstone.updated_at));
        out += R"(,"updated_by":)";
        json::write_string(out, tombstone.updated_by.to_string());
        out += R"(,"precondition":)";
        workspace::write_precondition(out, tombstone.precondition);
    }
    out += '}';
    return out;
}

Result<QueuedWorkspaceOperation> parse_operation(std::string_view json_text) {
    // The record holds a field's value four containers deeper than an entity file does
    // (record, mutation, fields, the field's action); whatever a file may hold must also
    // come back out of the outbox.
    constexpr int kRecordNesting = 4;
    auto parsed = json::parse_ordered(json_text, json::kMaxDepth + kRecordNesting);
    if (!parsed) {
        return std::unexpected(
            AppError::corrupt(fmt::format("待提交操作解析失败：{}", parsed.error().to_string())));
    }
    // Text that is not JSON and JSON that is not a valid operation both end as corrupt_data with
    // the same prefix; only the message after the prefix differs.
    auto operation = read_operation(*parsed);
    if (!operation) {
        // The reader works on text here, so the message names where the object ends.
        std::string message = operation.error().message;
        // A position is added only when the parsed record carries one (line above 0).
        if (const json::Record* record = parsed->if_record(); record && record->line > 0) {
            message += fmt::format(" at line {} column {}", record->line, record->column);
        }
        return std::unexpected(AppError::corrupt(fmt::format("待提交操作解析失败：{}", message)));
    }
    return std::move(*operation);
}

// For a write, the row's entity_type and entity_id come from the mutation's envelope. For a
// tombstone they come from the lowercased kind and the entity_id. An expected revision is set only
// for a matching precondition. The JSON text is built last, after the range check can fail.
Result<PendingMutation> PendingMutation::for_workspace_operation(
    std::string_view operation_id, const QueuedWorkspaceOperation& operation) {
    PendingMutation pending;
    const workspace::WritePrecondition* precondition = nullptr;
    if (const auto* write = std::get_if<Operation::WriteEntity>(&operation.value)) {
        pending.entity_type = write->mutation.envelope.type;
        pending.entity_id = write->mutation.envelope.id.to_string();
        precondition = &write->precondition;
    } else {
        const auto& tombstone = std::get<Operation::WriteTombstone>(operation.value);
        pending.entity_type = tombstone_entity_type(tombstone.kind);
        pending.entity_id = tombstone.entity_id.to_string();
        precondition = &tombstone.precondition;
    }
    if (const workspace::EntityVersion* version = precondition->if_matches()) {
        // SQLite stores signed 64-bit integers, so any revision above 9223372036854775807 is
        // refused. For example, a revision of 2^63 fails here, while 2^63 - 1 is stored.
        if (version->revision >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(
                AppError::validation("待提交操作 revision 超出 SQLite 整数范围。"));
        }
        pending.expected_revision = static_cast<std::int64_t>(version->revision);
    }
    pending.operation_json = operation_to_json(operation);
    pending.operation_id = std::string(operation_id);
    return pending;
}

// This is positional aggregate initialisation, so the row's values land in PendingMutation's
// fields by declaration order. Reordering those fields would put values in the wrong places.
PendingMutation PendingMutation::from_row(repositories::cache::PendingOperation row) {
    return PendingMutation{std::move(row.operation_id), std::move(row.entity_type),
                           std::move(row.entity_id), row.expected_revision,
                           std::move(row.operation_json)};
}

// The stored text is parsed again on every call. A damaged row fails here with corrupt_data and
// does not fail earlier.
Result<QueuedWorkspaceOperation> PendingMutation::workspace_operation() const {
    return parse_operation(operation_json);
}

// Any outcome other than Created, Updated or Unchanged becomes the conflict error.
Result<WriteDisposition> disposition_of(const workspace::MutationOutcome& outcome) {
    using workspace::MutationOutcome;
    if (std::holds_alternative<MutationOutcome::Created>(outcome.value) ||
        std::holds_alternative<MutationOutcome::Updated>(outcome.value)) {
        return WriteDisposition::Written;
    }
    if (std::holds_alternative<MutationOutcome::Unchanged>(outcome.value)) {
        return WriteDisposition::Unchanged;
    }
    return std::unexpected(conflict_error());
}

AppError conflict_error() {
    return AppError::conflict(kConflict);
}

Result<WriteDisposition> OutboxService::write_or_enqueue(repositories::cache::WorkspaceCache& cache,
                                                         std::string_view workspace_id,
                                                         PendingMutation pending,
                                                         const Attempt& attempt) {
    // The attempt runs exactly once. Success, or any error other than workspace_unavailable, is
    // returned untouched and nothing is saved.
    Result<WriteDisposition> attempted = attempt();
    if (attempted || attempted.error().code != ErrorCode::WorkspaceUnavailable) {
        return attempted;
    }
    // If the cache cannot save the row, its error is returned in place of Queued, so the caller
    // never hears of a write that was not kept.
    KW_TRY(cache.save_pending(workspace_id, pending.operation_id, pending.entity_type,
                              pending.entity_id, pending.expected_revision,
                              pending.operation_json));
    return WriteDisposition::Queued;
}

Result<RetrySummary> OutboxService::retry_pending(repositories::cache::WorkspaceCache& cache,
                                                  std::string_view workspace_id,
                                                  const ReplayAttempt& attempt) {
    // An error while listing the rows ends the replay before any row is tried.
    auto rows = KW_TRY(cache.try_list_pending(workspace_id));
    RetrySummary summary;
    for (auto& row : rows) {
        PendingMutation pending = PendingMutation::from_row(std::move(row));
        auto operation = pending.workspace_operation();
        // A row that does not parse skips the attempt. Its corrupt_data error is not
        // workspace_unavailable, so the row lands in `failed` and stays in the cache.
        Result<WriteDisposition> attempted =
            operation ? attempt(*operation)
                      : Result<WriteDisposition>(std::unexpect, std::move(operation.error()));
        if (!attempted) {
            if (attempted.error().code != ErrorCode::WorkspaceUnavailable) {
                summary.failed.push_back(
                    {std::move(pending.operation_id), std::move(attempted.error())});
                continue;
            }
            summary.still_pending.push_back(std::move(pending.operation_id));
            continue;
        }
        if (*attempted == WriteDisposition::Queued) {
            // An attempt never queues; should one ever claim to, the row is still needed.
            summary.still_pending.push_back(std::move(pending.operation_id));
            continue;
        }
        // The row is deleted before it is listed as committed. If the delete fails, the replay
        // ends with the cache's error.
        KW_TRY(cache.delete_pending(pending.operation_id));
        summary.committed.push_back(std::move(pending.operation_id));
    }
    return summary;
}

}  // namespace kithward_core::services::outbox_service
