// Owns the one open workspace of the process: its storage, manifest, cache, scan cache and
// watcher, installed together by open_with_cache and replaced whole by the next open. Every
// read is a scan with the workspace's queued outbox operations laid over it; the scan cache
// answers it as a fresh scan of the folder would, rereading only the files that may have
// changed since the previous one (core/workspace/scan_cache.hpp). Every durable
// write is a direct storage write or, while the folder is unavailable, an outbox row.
// Threading: any thread may call any operation. One mutex, not re-entrant, is held for the
// whole of each operation (a scan with its overlay, a write with its outbox save, a
// replay, a listing, a with_storage function, an open from its scan to the installation
// of the new connection), so the SQLite connection is only used under it. A function
// given to with_storage must not call the service. The watcher thread never takes it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error/error.hpp"
#include "core/repositories/cache.hpp"
#include "core/services/outbox_service.hpp"
#include "core/time/time.hpp"
#include "core/workspace/scan_cache.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/types.hpp"
#include "core/workspace/watcher.hpp"

namespace kithward_core::services::workspace_service {

using outbox_service::QueuedWorkspaceOperation;
using outbox_service::RetrySummary;

// One outbox row of the open workspace, with why the last replay could not write it when
// that was for good (a conflict, a refused value): none while it only waits for the folder.
struct WaitingWrite {
    repositories::cache::PendingOperation row;
    std::optional<AppError> failure;
};

// What an open's scan listed of one entity folder: the number of its names a caller's rule
// accepted, for a caller that would otherwise list the folder again to count them.
struct ListedFolder {
    workspace::EntityKind kind = workspace::EntityKind::Profile;
    workspace::change_feed::FileIdentity identity;  // of the folder as its listing began
    std::int64_t listed_at_ns = 0;                  // the clock then (change_feed::realtime_ns)
    std::uint64_t counted = 0;
};

// A rule that counts names of the entity folders (open_with_cache).
using NameRule = std::function<bool(std::string_view)>;

struct WorkspaceInfo {
    std::string root;  // the root as the caller passed it (bytes that are not UTF-8: U+FFFD)
    workspace::WorkspaceManifest manifest;
    // With a rule: every entity folder the scan listed whole; a folder it did not (missing,
    // unreadable, a failed read) is left out.
    std::vector<ListedFolder> listed;
};

struct DurableMutationOutcome {
    struct Applied {
        workspace::MutationOutcome outcome;  // created, updated or unchanged
    };
    struct Queued {
        std::string operation_id;
    };
    std::variant<Applied, Queued> value;
};

// One operation applied to the storage: an entity write or a tombstone write with the
// operation's own precondition. The storage's outcome or error comes back unchanged.
// `scans`, when given, may answer an entity write's tombstone check without a walk of the
// tombstones (ScanCache::tombstoned). With JudgeOnly nothing is written.
Result<workspace::MutationOutcome> apply_workspace_operation(
    const workspace::WorkspaceStorage& storage, const QueuedWorkspaceOperation& operation,
    workspace::scan_cache::ScanCache* scans = nullptr,
    workspace::WriteMode mode = workspace::WriteMode::Write);

// The open workspace. Replaced whole; only `watcher_rx` is ever taken out of it.
struct WorkspaceConnection {
    workspace::WorkspaceStorage storage;
    workspace::WorkspaceManifest manifest;
    repositories::cache::WorkspaceCache cache;
    workspace::scan_cache::ScanCache scans;  // the last scan, kept for the next one
    std::optional<workspace::watcher::WorkspaceWatcher> watcher;  // none when it failed
    std::optional<workspace::watcher::WatcherReceiver> watcher_rx;
    std::string workspace_id;  // the manifest's id as text: the owner of outbox rows
};

class WorkspaceService {
  public:
    // `watch_period` exists for tests; the system polls every 2 seconds.
    explicit WorkspaceService(
        std::chrono::milliseconds watch_period = workspace::watcher::kDefaultPollPeriod)
        : watch_period_(watch_period) {}
    WorkspaceService(const WorkspaceService&) = delete;
    WorkspaceService& operator=(const WorkspaceService&) = delete;

    // How often the watcher of each opened workspace looks at its folders: a change,
    // the system's own writes included, is reported at most this long (and the look's own
    // time) after it was made.
    std::chrono::milliseconds watch_period() const { return watch_period_; }

    // Opens storage and cache (in memory without a path), reads the manifest, then under
    // the lock scans (reading only the files whose identities do not match what the cache
    // file kept from an earlier open), rebuilds the search index (as the scan reads, when it
    // reads every file: IndexFeed), starts a watcher (a
    // failing watcher is left out) and replaces the installed connection. Any failure
    // before the replacement leaves the installed connection as it was. The outbox is not
    // replayed. What the scan read is kept in the cache file for the next open after this
    // one returns, on a thread of its own (save_kept_files). `counted`, when given, counts
    // the names of each entity folder the scan listed (WorkspaceInfo::listed); it runs
    // under the lock.
    Result<WorkspaceInfo> open_with_cache(const std::filesystem::path& root,
                                          const std::optional<std::filesystem::path>& cache_path,
                                          const NameRule& counted = {}) const;
    // Creates the workspace at `root` (core/workspace/creation.hpp: the folders, then
    // `manifest` over any earlier one), writes `profile` as the profile unless one exists,
    // and installs it as open_with_cache does, with the storage opened for the creation.
    // A failure after the folder was laid out leaves the installed connection as it was.
    Result<WorkspaceInfo> create_with_cache(const std::filesystem::path& root,
                                            const std::optional<std::filesystem::path>& cache_path,
                                            const workspace::WorkspaceManifest& manifest,
                                            const workspace::EntityMutation& profile) const;

    bool is_connected() const;
    // The new watcher's receiver, once per open; none without one.
    std::optional<workspace::watcher::WatcherReceiver> take_watcher_rx() const;

    // The storage scan with the open workspace's queued operations laid over it in outbox
    // order: a tombstone removes every document of its id; a write replaces the first
    // document of its id in place or is appended.
    Result<workspace::WorkspaceScan> scan() const;
    // The same answer without a copy: while nothing changed on disk or in the outbox, every
    // call hands out the same scan. Holders may keep it as long as they like.
    Result<std::shared_ptr<const workspace::WorkspaceScan>> scan_shared() const;
    Result<std::vector<workspace::WorkspaceDiagnostic>> diagnostics() const;

    // Tries the storage now; while the folder is unavailable the operation waits in the
    // outbox and Queued carries its new id, but only when storage's checks (precondition,
    // revision, tombstone, the size of the merged file) pass against the folder as it
    // stands: what is acknowledged as queued is what a replay can write; anything else is
    // refused now with storage's own error. A write of an entity whose earlier write still
    // waits is made one write with it (the earlier precondition and revision, both
    // changes). With no workspace open nothing is queued.
    Result<DurableMutationOutcome> write_workspace_operation(
        QueuedWorkspaceOperation operation) const;
    // Replays the outbox; a row that fails for good stays and is listed as failed (and kept
    // as the row's failure for waiting_writes) while the rest go on.
    Result<RetrySummary> retry_workspace_operations() const;
    // The outbox rows of the open workspace in queue order, each with its last failure.
    Result<std::vector<WaitingWrite>> waiting_writes() const;
    // Drops one row of the open workspace's outbox: the user gives the write up. Not found
    // when the open workspace has no such row.
    Result<void> discard_workspace_operation(std::string_view operation_id) const;
    // Brings the kept scan up to the storage writes made through this service since the
    // last scan, so that the read after a write finds them taken in: the command thread
    // calls it once the write's reply is on its way. Does nothing when none were made
    // (null); else answers with the scan it made, as the folder holds it: without the
    // outbox laid over, so marked even while writes wait there.
    std::shared_ptr<const workspace::WorkspaceScan> settle_writes() const;
    // What the last scan had to do (for tests and measurements); nothing when none is open.
    workspace::scan_cache::ScanWork last_scan_work() const;
    Result<std::vector<repositories::cache::PendingOperation>> pending_operations() const;

    // Runs `function(const WorkspaceStorage&)` under the lock, without the outbox; it
    // returns a Result<T> and that is the answer. The function must not call the service.
    template <typename F>
    auto with_storage(F&& function) const
        -> std::invoke_result_t<F&, const workspace::WorkspaceStorage&> {
        using R = std::invoke_result_t<F&, const workspace::WorkspaceStorage&>;
        static_assert(std::is_same_v<typename R::error_type, AppError>,
                      "with_storage takes a function returning Result<T>");
        std::lock_guard lock(mutex_);
        if (!connection_) {
            return R(std::unexpect, not_connected());
        }
        return std::invoke(function, std::as_const(connection_->storage));
    }

  private:
    static AppError not_connected();
    // The part of an open after the storage: cache, manifest, scan, watcher and the
    // replacement of the installed connection; with `stale_before`, the removal of the
    // temporary files older than it (WorkspaceStorage::remove_stale_temporary_files)
    // beside them.
    Result<WorkspaceInfo> connect(const std::filesystem::path& root,
                                  workspace::WorkspaceStorage storage,
                                  std::string_view manifest_text,
                                  const std::optional<std::filesystem::path>& cache_path,
                                  std::optional<time::Timestamp> stale_before = {},
                                  const NameRule& counted = {}) const;

    // Writes the files the connection of `generation` read into the cache file, a part at
    // a time on a connection of its own, taking the lock only to encode each part, once
    // `previous` (the save before) has ended and after a moment left to the page's first
    // reads. Ends once all are written, or when another open replaced that connection.
    void save_kept_files(std::stop_token stop, std::jthread previous, std::uint64_t generation,
                         const std::filesystem::path& cache_path, const std::string& root,
                         const std::string& program) const;

    std::chrono::milliseconds watch_period_;
    mutable std::mutex mutex_;
    mutable std::optional<WorkspaceConnection> connection_;
    mutable std::uint64_t generation_ = 0;  // counts the connections installed
    mutable bool wrote_ = false;            // a storage write since the last scan
    // Why the last replay could not write a row, by operation id; emptied by each open.
    mutable std::map<std::string, AppError, std::less<>> failures_;
    // The save of the installed connection's files. Last, so that it ends first: a service
    // going away lets it finish (without its wait) while everything it uses still lives.
    mutable std::jthread saver_;
};

}  // namespace kithward_core::services::workspace_service
