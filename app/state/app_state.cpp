#include "app/state/app_state.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/platform/files.hpp"
#include "app/platform/notifications.hpp"
#include "app/platform/paths.hpp"
#include "core/os/os.hpp"
#include "core/repositories/sqlite.hpp"
#include "core/text/text.hpp"
#include "core/uuid/uuid.hpp"

namespace kithward_lib {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
namespace json = kithward_core::json;
using kithward_core::AppError;
using kithward_core::ErrorCode;
using kithward_core::workspace::watcher::FileEventBatch;
using kithward_core::workspace::watcher::WatcherReceiver;

// The reading rule of the selection file: an object whose "path" is a string that is not
// blank; the string is then taken unchanged.
std::optional<fs::path> selected_path(const json::Value& value) {
    if (!value.is_object())
        return std::nullopt;
    const json::Value* path = value.find("path");
    if (path == nullptr)
        return std::nullopt;
    const auto* text = path->if_string();
    if (text == nullptr || kithward_core::text::trim_white_space(*text).empty())
        return std::nullopt;
    return fs::path(text->view());
}

constexpr const char* kLegacySelectionQuery =
    "SELECT workspace_path\n"
    "FROM workspace_state\n"
    "WHERE workspace_path IS NOT NULL AND TRIM(workspace_path) <> ''\n"
    "ORDER BY id\n"
    "LIMIT 1";

// The first remembered folder of the legacy database; none when it has no usable row.
// Fails Internal when the database cannot be opened, CorruptData when it cannot be read.
kithward_core::Result<std::optional<std::string>> read_legacy_selection(const fs::path& path) {
    namespace sqlite = kithward_core::repositories::sqlite;
    auto unreadable = [](std::string_view text) {
        return std::unexpected(AppError::corrupt(fmt::format("无法解析旧版仓库配置：{}", text)));
    };
    auto db = sqlite::open(path.c_str(), SQLITE_OPEN_READONLY);
    if (!db)
        return std::unexpected(AppError::internal("无法读取旧版仓库配置：" + db.error()));
    // The statement's failures are SQLite's own texts; the caller words them.
    auto statement = sqlite::Statement::prepare(
        db->get(), kLegacySelectionQuery,
        [](std::string_view text) { return kithward_core::AppError::internal(text); });
    if (!statement)
        return unreadable(statement.error().message);
    auto row = statement->step();
    if (!row)
        return unreadable(row.error().message);
    if (!*row)
        return std::nullopt;
    if (int type = statement->column_type(0); type != SQLITE_TEXT) {
        return unreadable(fmt::format("invalid column type {} at index 0, name workspace_path",
                                      sqlite::column_type_name(type)));
    }
    return std::string(statement->raw_text(0));
}

// ---------------------------------------------------------------------------------------
// The watcher bridge.

std::string event_path_text(const fs::path& relative) {
    std::string text = platform::paths::path_text(relative);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

void run_bridge(WatcherReceiver receiver, AppHandle handle) {
    for (;;) {
        auto batch = receiver.recv();
        if (!batch)
            return;  // the watcher stopped: its channel is closed
        json::Array paths;
        std::set<std::string> kinds;  // distinct first segments, in byte order
        for (const auto& event : *batch) {
            std::string text = event_path_text(event.path);
            kinds.insert(text.substr(0, text.find('/')));
            paths.emplace_back(std::move(text));
        }
        json::Array kind_list(kinds.begin(), kinds.end());
        // The watcher cannot tell the program's own writes from others, so every batch is
        // reported as external.
        json::Object changed;
        changed.emplace("entity_kinds", kind_list);
        changed.emplace("origin", "external");
        changed.emplace("paths", std::move(paths));
        handle->emit("workspace-changed", changed);
        json::Object invalidated;
        invalidated.emplace("domains", std::move(kind_list));
        handle->emit("domain-invalidated", invalidated);
    }
}

}  // namespace

AppState::AppState(std::chrono::milliseconds watch_period)
    : device_id(kithward_core::Uuid::new_v4().to_string()), workspace(watch_period) {}

kithward_core::Result<fs::path> AppState::cache_db_path() const {
    auto path = cache_db_path_.get();
    if (!path)
        return std::unexpected(AppError::internal("应用缓存目录尚未初始化。"));
    return std::move(*path);
}

void AppState::set_cache_db_path(fs::path path) const {
    cache_db_path_.set(std::move(path));
}

std::optional<fs::path> AppState::remembered_workspace_path() const {
    return remembered_workspace_path_.get();
}

kithward_core::Result<void> AppState::remember_workspace_path(const fs::path& path) const {
    remembered_workspace_path_.set(path);
    workspace_restore_error_.set(std::nullopt);
    auto file = workspace_selection_file_.get();
    if (!file)
        return {};  // not configured: the choice lives in memory only

    json::Object selection;
    selection.emplace("path", platform::paths::path_text(path));
    // The text is valid UTF-8 by construction, so encoding cannot fail here.
    std::string bytes = json::to_pretty_string(selection);
    // Durably: a crash while the choice is saved must leave the old choice or the new one,
    // never an empty file (which would forget the workspace at the next start).
    if (auto written = kithward_core::os::replace_file(*file, bytes); !written) {
        return std::unexpected(AppError::from_errno("无法保存仓库选择配置：", written.error().error,
                                                    ErrorCode::Internal));
    }
    return {};
}

std::optional<std::string> AppState::workspace_restore_error() const {
    return workspace_restore_error_.get();
}

void AppState::set_workspace_restore_error(std::optional<std::string> message) const {
    workspace_restore_error_.set(std::move(message));
}

kithward_core::Result<void> AppState::configure_workspace_selection_file(
    const fs::path& path) const {
    if (fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            return std::unexpected(
                AppError::from_errno("无法创建应用配置目录：", ec, ErrorCode::Internal));
        }
    }
    workspace_selection_file_.set(path);

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};  // no file: nothing remembered yet

    auto bytes = files::read_file(path);
    if (!bytes) {
        return std::unexpected(
            AppError::from_errno("无法读取仓库选择配置：", bytes.error(), ErrorCode::Internal));
    }
    auto parsed = json::parse(*bytes);
    if (!parsed) {
        return std::unexpected(
            AppError::corrupt(fmt::format("仓库选择配置格式错误：{}", parsed.error().to_string())));
    }
    remembered_workspace_path_.set(selected_path(*parsed));
    return {};
}

kithward_core::Result<void> AppState::migrate_legacy_workspace_selection(
    const fs::path& path) const {
    if (remembered_workspace_path())
        return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};

    const std::optional<std::string> selection = KW_TRY(read_legacy_selection(path));
    if (!selection)
        return {};
    return remember_workspace_path(fs::path(*selection));
}

void AppState::set_app_handle(AppHandle handle) const {
    app_handle_.set(std::move(handle));
}

AppHandle AppState::app_handle() const {
    return app_handle_.get();
}

bool AppState::emit_event(std::string_view name, const json::Value& payload) const {
    std::lock_guard lock(app_handle_.mutex);
    if (!app_handle_.value)
        return false;
    app_handle_.value->emit(name, payload);
    return true;
}

void AppState::set_notifier(std::shared_ptr<platform::notifications::Notifier> notifier) const {
    notifier_.set(std::move(notifier));
}

void AppState::set_ahead_runner(AheadRunner runner) const {
    ahead_runner_.set(std::move(runner));
}

void AppState::run_ahead(std::function<void()> work) const {
    const AheadRunner runner = ahead_runner_.get();
    if (runner)
        runner(std::move(work));
    else
        work();
}

void AppState::note_command_begins() const {
    std::lock_guard lock(commands_.mutex);
    ++commands_.value.under_way;
}

void AppState::note_command_ends() const {
    std::lock_guard lock(commands_.mutex);
    --commands_.value.under_way;
    commands_.value.last_ended = std::chrono::steady_clock::now();
}

bool AppState::commands_paused_for(std::chrono::milliseconds pause) const {
    std::lock_guard lock(commands_.mutex);
    const Commands& commands = commands_.value;
    return commands.under_way == 0 &&
           (!commands.last_ended ||
            std::chrono::steady_clock::now() - *commands.last_ended >= pause);
}

bool AppState::notify(std::string_view title, std::string_view body) const {
    const auto notifier = notifier_.get();
    if (!notifier)
        return false;
    std::lock_guard lock(app_handle_.mutex);
    if (!app_handle_.value)
        return false;
    notifier->show(title, body);
    return true;
}

void AppState::store_watcher_receiver(std::optional<WatcherReceiver> receiver) const {
    std::optional<WatcherReceiver> replaced;
    {
        std::lock_guard lock(watcher_receiver_.mutex);
        replaced = std::exchange(watcher_receiver_.value, std::move(receiver));
    }
    // `replaced` closes here, outside the lock.
}

std::optional<WatcherReceiver> AppState::take_watcher_receiver() const {
    std::lock_guard lock(watcher_receiver_.mutex);
    return std::exchange(watcher_receiver_.value, std::nullopt);
}

namespace state {

void start_watcher_event_loop(const AppState& state) {
    auto receiver = state.take_watcher_receiver();
    if (!receiver)
        return;
    AppHandle handle = state.app_handle();
    if (!handle)
        return;  // nobody to tell: the receiver is dropped with this frame
    try {
        // Never joined: the thread ends by itself once the watcher's channel closes.
        std::thread(run_bridge, std::move(*receiver), std::move(handle)).detach();
    } catch (const std::system_error&) {
        // Without a thread the workspace stays open, only its changes go unreported.
    }
}

}  // namespace state

}  // namespace kithward_lib
