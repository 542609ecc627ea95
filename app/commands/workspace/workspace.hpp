// The workspace commands of the page: creating, initialising and opening a workspace
// (each opening replaces the service's connection, remembers the folder and starts the
// watcher bridge), reopening the remembered one at start-up, and the status, preview,
// pending-operation, diagnostic and retry commands.
// Threading: every handler runs on the calling thread. open_workspace_blocking is the work
// of "open_workspace", which the dispatcher runs on a worker thread; all of them may
// overlap. They keep no state or lock of their own: the workspace service and the slots
// of AppState guard what they touch, and no two of those locks are held together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/commands/shared/common.hpp"
#include "app/dispatch/error.hpp"
#include "app/state/app_state.hpp"
#include "core/json/json.hpp"

namespace kithward_lib::commands::workspace {

namespace json = kithward_core::json;
using common::MutationResult;

// Entry counts per kind text ("person", ...); a kind without entries has no key. The page
// must not rely on the key order.
using EntityCounts = std::map<std::string, std::uint64_t, std::less<>>;

struct WorkspaceStatusResponse {
    bool configured = false;  // a workspace is open or a folder is remembered
    bool available = false;   // a workspace is open
    std::optional<std::string> path;
    std::optional<std::string> workspace_id;
    std::string device_id;
    EntityCounts entity_counts;
    std::optional<std::string> last_error;  // the restore error
};
constexpr auto record_fields(std::type_identity<WorkspaceStatusResponse>) {
    using W = WorkspaceStatusResponse;
    return common::fields(field("configured", &W::configured), field("available", &W::available),
                          field("path", &W::path), field("workspace_id", &W::workspace_id),
                          field("device_id", &W::device_id),
                          field("entity_counts", &W::entity_counts),
                          field("last_error", &W::last_error));
}

struct WorkspacePreview {
    std::string path;
    std::string workspace_id;
    std::uint32_t format_version = 0;
    std::optional<std::string> created_at;
    EntityCounts counts;
};
constexpr auto record_fields(std::type_identity<WorkspacePreview>) {
    using W = WorkspacePreview;
    return common::fields(field("path", &W::path), field("workspace_id", &W::workspace_id),
                          field("format_version", &W::format_version),
                          field("created_at", &W::created_at), field("counts", &W::counts));
}

// Counts the entries of the nine entity folders (the profile folder is not counted) whose
// name is longer than 5 bytes and does not begin with "."; files and folders alike, no
// file is opened. Unreadable folders and entries are skipped; never fails. A folder whose
// identity shows no change since it was last counted is not listed again.
EntityCounts quick_counts(const std::filesystem::path& root);

// "get_workspace_status" and "rescan_workspace". Never fails: with no workspace open it
// answers the remembered folder, if any, and the restore error.
WorkspaceStatusResponse workspace_status_response(const AppState& state);

// "preview_workspace": the manifest of a folder that need not be open, unvalidated.
CommandResult<WorkspacePreview> preview_workspace(const std::string& path);

// Why the last replay could not write a queued write for good.
struct OperationFailure {
    std::string code;
    std::string message;
};
constexpr auto record_fields(std::type_identity<OperationFailure>) {
    using F = OperationFailure;
    return common::fields(field("code", &F::code), field("message", &F::message));
}

// A queued write as the page lists it: the outbox row's own keys, what the write was
// ("action": "create", "update" or "delete"; "name": the record's name or title, as the
// write or the folder holds it) and the last replay's failure, if any.
struct PendingOperation {
    std::string action;
    std::string created_at;
    std::string entity_id;
    std::string entity_type;
    std::optional<std::int64_t> expected_revision;
    std::optional<OperationFailure> failure;
    std::optional<std::string> name;
    std::string operation_id;
};
constexpr auto record_fields(std::type_identity<PendingOperation>) {
    using P = PendingOperation;
    return common::fields(field("action", &P::action), field("created_at", &P::created_at),
                          field("entity_id", &P::entity_id), field("entity_type", &P::entity_type),
                          field("expected_revision", &P::expected_revision),
                          field("failure", &P::failure), field("name", &P::name),
                          field("operation_id", &P::operation_id));
}

// A replay's outcome, as answered and as the "persistence-changed" event tells it: the
// operations written for good and those still waiting; the rows that could not be written
// for good come as "failed" only when there are any.
struct PendingRetry {
    std::vector<std::string> committed;
    std::optional<std::vector<PendingOperation>> failed;
    std::vector<std::string> still_pending;
};
constexpr auto record_fields(std::type_identity<PendingRetry>) {
    using R = PendingRetry;
    return common::fields(field("committed", &R::committed),
                          common::field_if_present("failed", &R::failed),
                          field("still_pending", &R::still_pending));
}

// One problem of a scan.
struct WorkspaceDiagnostic {
    std::string code;
    std::string message;
    std::string relative_path;
};
constexpr auto record_fields(std::type_identity<WorkspaceDiagnostic>) {
    using D = WorkspaceDiagnostic;
    return common::fields(field("code", &D::code), field("message", &D::message),
                          field("relative_path", &D::relative_path));
}

// "get_pending_operations": the outbox rows in queue order.
CommandResult<std::vector<PendingOperation>> get_pending_operations(const AppState& state);
// "get_workspace_diagnostics": the problems of a fresh scan; empty when nothing is open.
CommandResult<std::vector<WorkspaceDiagnostic>> get_workspace_diagnostics(const AppState& state);
// "retry_pending_operations": replays the outbox, answers its outcome and emits the same
// as "persistence-changed". Rows that could not be written for good stay queued.
CommandResult<PendingRetry> retry_pending_operations(const AppState& state);
// "discard_pending_operation": the user gives one queued write up; its row leaves the
// outbox (a row of another workspace, or one already written, is not found). Emits
// "persistence-changed" with nothing committed; answers null.
CommandResult<void> discard_pending_operation(const std::string& operation_id,
                                              const AppState& state);

// "create_workspace": makes the folder `parent_path`/`name` with its sub-folders, manifest
// and default owner profile, then opens it.
CommandResult<MutationResult<WorkspaceStatusResponse>> create_workspace(
    const std::string& parent_path, const std::string& name, const AppState& state);
// "initialize_workspace": opens the folder when it holds a manifest, else creates a
// workspace at that very place.
CommandResult<MutationResult<WorkspaceStatusResponse>> initialize_workspace(const std::string& path,
                                                                            const AppState& state);
// The work of "open_workspace": opens an existing workspace folder with the cache.
CommandResult<MutationResult<WorkspaceStatusResponse>> open_workspace_blocking(
    const std::string& path, const AppState& state);
// Start-up: reopens the remembered folder, if any; a failure becomes the restore error.
// True when a workspace was reopened.
bool restore_remembered_workspace(const AppState& state);

}  // namespace kithward_lib::commands::workspace
