// The one application state of the process, handed to every command that touches the
// workspace: the identity of this program run, the workspace service, the memo of what the
// commands computed from its scans, and eight slots through which start-up, the commands
// and the watcher bridge hand each other the event sink of the shell, the notifier, the
// watcher's receiver, the cache database path, the selection file path, the remembered
// workspace folder, the last restore error and the runner of work done ahead. It also
// keeps the remembered folder across restarts in "workspace-selection.json" and migrates it
// once from the legacy database "kithward.db".
// Threading: shared by every thread. Each slot has a mutex of its own; an operation holds
// one slot lock at a time, only for a copy or an assignment (emit_event and notify also
// while the event or notification is handed on), never during file input or output and
// never together with the workspace service's lock.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/events.hpp"
#include "app/state/scan_memo.hpp"
#include "core/json/json.hpp"
#include "core/services/workspace_service.hpp"
#include "core/workspace/watcher.hpp"

namespace kithward_lib {

namespace platform::notifications {
class Notifier;
}

inline constexpr std::string_view kSelectionFileName = "workspace-selection.json";
inline constexpr std::string_view kLegacyDatabaseName = "kithward.db";
inline constexpr std::string_view kCacheDatabaseName = "workspace-cache.sqlite3";

class AppState {
  public:
    // A new random device id and a workspace service without a connection; every slot
    // empty. `watch_period` exists for tests; the program always polls every 2 seconds.
    explicit AppState(std::chrono::milliseconds watch_period =
                          kithward_core::workspace::watcher::kDefaultPollPeriod);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // A random version-4 UUID in canonical text, new at every launch: the writer id of
    // every write, the creator of new workspaces.
    const std::string device_id;
    kithward_core::services::workspace_service::WorkspaceService workspace;
    // What the commands computed from the workspace's scans, kept while those stay as they
    // were.
    const ScanMemo scan_memo;

    // Fails (Internal) with "应用缓存目录尚未初始化。" before set_cache_db_path.
    kithward_core::Result<std::filesystem::path> cache_db_path() const;
    void set_cache_db_path(std::filesystem::path path) const;

    std::optional<std::filesystem::path> remembered_workspace_path() const;
    // Remembers the folder in memory and clears the restore error, then writes the
    // selection file when one is configured. The memory change stands even when the write
    // fails (Internal): the folder is then remembered for this run but not for the next.
    kithward_core::Result<void> remember_workspace_path(const std::filesystem::path& path) const;

    std::optional<std::string> workspace_restore_error() const;
    void set_workspace_restore_error(std::optional<std::string> message) const;

    // Creates the file's folder, stores the path and loads the remembered folder from the
    // file when it exists (a file without a usable "path" clears it). Fails Internal when
    // the folder or the file cannot be made or read, CorruptData when the file is not JSON.
    kithward_core::Result<void> configure_workspace_selection_file(
        const std::filesystem::path& path) const;
    // When nothing is remembered and the legacy database exists, reads it read-only and
    // remembers its first non-blank workspace path. Fails Internal when the database cannot
    // be opened, CorruptData when it cannot be read.
    kithward_core::Result<void> migrate_legacy_workspace_selection(
        const std::filesystem::path& path) const;

    // The shell's handle, stored once by start-up.
    void set_app_handle(AppHandle handle) const;
    AppHandle app_handle() const;
    // Hands the event to the stored handle, holding the slot's lock meanwhile; false when
    // no handle is stored.
    bool emit_event(std::string_view name, const kithward_core::json::Value& payload) const;

    // Where the commands' desktop notifications go; none until start-up stores one.
    void set_notifier(std::shared_ptr<platform::notifications::Notifier> notifier) const;
    // Shows one notification through the stored notifier, holding the handle's slot lock
    // meanwhile (the notifier's own lock is not held then). Shows nothing, and answers
    // false, while no handle or no notifier is stored.
    bool notify(std::string_view title, std::string_view body) const;

    // Where work worth doing ahead of the page's asks goes (the graph after an open):
    // start-up stores a runner that holds it back while the page draws its first screen.
    // While none is stored, run_ahead runs the work at once on the calling thread.
    using AheadRunner = std::function<void(std::function<void()> work)>;
    void set_ahead_runner(AheadRunner runner) const;
    void run_ahead(std::function<void()> work) const;
    // The page's commands as they run, noted by the shell, so that such work can wait for
    // a pause in them: whether none has run for `pause` (none ever: a pause).
    void note_command_begins() const;
    void note_command_ends() const;
    bool commands_paused_for(std::chrono::milliseconds pause) const;

    // Puts a new watcher receiver in its slot; the one it replaces is closed.
    void store_watcher_receiver(
        std::optional<kithward_core::workspace::watcher::WatcherReceiver> receiver) const;
    std::optional<kithward_core::workspace::watcher::WatcherReceiver> take_watcher_receiver() const;

  private:
    template <typename T>
    struct Slot {
        mutable std::mutex mutex;
        mutable T value{};

        T get() const {
            std::lock_guard lock(mutex);
            return value;
        }
        void set(T next) const {
            std::lock_guard lock(mutex);
            value = std::move(next);
        }
    };

    Slot<AppHandle> app_handle_;
    Slot<std::shared_ptr<platform::notifications::Notifier>> notifier_;
    Slot<std::optional<kithward_core::workspace::watcher::WatcherReceiver>> watcher_receiver_;
    Slot<std::optional<std::filesystem::path>> cache_db_path_;
    Slot<std::optional<std::filesystem::path>> workspace_selection_file_;
    Slot<std::optional<std::filesystem::path>> remembered_workspace_path_;
    Slot<std::optional<std::string>> workspace_restore_error_;
    Slot<AheadRunner> ahead_runner_;
    struct Commands {
        int under_way = 0;
        std::optional<std::chrono::steady_clock::time_point> last_ended;
    };
    Slot<Commands> commands_;
};

namespace state {

// Takes the receiver out of the state's slot and, when an application handle is stored,
// starts the bridge thread that turns each batch of file events into the page events
// "workspace-changed" and "domain-invalidated". The thread ends when the watcher's channel
// closes. Without a receiver nothing starts; without a handle the receiver is dropped.
void start_watcher_event_loop(const AppState& state);

}  // namespace state

}  // namespace kithward_lib
