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

// "get_pending_operations": the outbox rows in queue order, as objects; beside the row's
// own keys, what the write was ("action": "create", "update" or "delete"; "name": the
// record's name or title, as the write or the folder holds it, or null) and "failure":
// null, or {"code","message"} of the last replay that could not write it for good.
CommandResult<json::Value> get_pending_operations(const AppState& state);
// "get_workspace_diagnostics": the problems of a fresh scan; empty when nothing is open.
CommandResult<json::Value> get_workspace_diagnostics(const AppState& state);
// "retry_pending_operations": replays the outbox, answers {"committed","still_pending"}
// and emits the same object as "persistence-changed". Rows that could not be written for
// good stay queued and come as "failed" (only when there are any): their pending-operation
// objects, failure included.
CommandResult<json::Value> retry_pending_operations(const AppState& state);
// "discard_pending_operation": the user gives one queued write up; its row leaves the
// outbox (a row of another workspace, or one already written, is not found). Emits
// "persistence-changed" with nothing committed.
CommandResult<json::Value> discard_pending_operation(const std::string& operation_id,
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
void restore_remembered_workspace(const AppState& state);

}  // namespace kithward_lib::commands::workspace
