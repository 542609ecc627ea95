#include "app/setup.hpp"

#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/commands/activity/today.hpp"
#include "app/commands/workspace/workspace.hpp"
#include "app/platform/paths.hpp"
#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace kithward_lib {

namespace {

namespace fs = std::filesystem;
namespace json = kithward_core::json;

kithward_core::Result<void> create_folder(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) {
        return std::unexpected(
            kithward_core::AppError::from_errno("", error, kithward_core::ErrorCode::Internal));
    }
    return {};
}

}  // namespace

kithward_core::Result<void> setup_hook(const AppState& state, AppHandle handle, SetupHooks hooks) {
    if (!hooks.cache_dir)
        hooks.cache_dir = platform::paths::app_cache_dir;
    if (!hooks.config_dir)
        hooks.config_dir = platform::paths::app_config_dir;
    if (!hooks.report) {
        hooks.report = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        };
    }

    if (hooks.set_application_icon) {
        KW_TRY(hooks.set_application_icon());
    }

    auto cache_dir = KW_TRY(hooks.cache_dir());
    auto config_dir = KW_TRY(hooks.config_dir());
    KW_TRY(create_folder(cache_dir));
    KW_TRY(create_folder(config_dir));

    if (hooks.setup_tray) {
        if (auto tray = hooks.setup_tray(); !tray) {
            hooks.report(fmt::format("系统托盘初始化失败：{}", tray.error().message));
        }
    }

    // The handle comes first: the watcher bridge that the reopen below starts emits
    // through it.
    state.set_app_handle(handle);
    state.set_cache_db_path(cache_dir / kCacheDatabaseName);
    if (auto configured = state.configure_workspace_selection_file(config_dir / kSelectionFileName);
        configured) {
        if (auto migrated =
                state.migrate_legacy_workspace_selection(config_dir / kLegacyDatabaseName);
            !migrated) {
            hooks.report(fmt::format("旧版仓库选择迁移失败：{}", migrated.error().message));
        }
        auto reopen = [&state] { commands::workspace::restore_remembered_workspace(state); };
        if (hooks.reopen_workspace) {
            // The window opens on today. Its overview (the counts, and the facts kept beside
            // the scan that its lists come from) is made and kept right after the reopen,
            // while the window's web process is still starting, instead of when the page
            // first asks; the page's ask is then answered from what was kept.
            hooks.reopen_workspace([reopen = std::move(reopen), &state] {
                reopen();
                (void)commands::today::get_today_overview_reply(std::nullopt, state);
            });
        } else {
            reopen();
        }
    } else {
        hooks.report(fmt::format("仓库选择配置加载失败：{}", configured.error().message));
        state.set_workspace_restore_error(configured.error().message);
    }

    if (handle) {
        json::Record capabilities;
        capabilities.add("contacts", true);
        capabilities.add("desktop", true);
        handle->emit("capability-changed", capabilities);
    }
    return {};
}

}  // namespace kithward_lib
