#include "app/setup.hpp"

#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/commands/activity/today.hpp"
#include "app/commands/graph/graph.hpp"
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

SetupHooks with_defaults(SetupHooks hooks) {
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
    return hooks;
}

// The shell's steps after the workspace's: the tray, and the event "capability-changed".
void finish_setup(AppHandle handle, const SetupHooks& hooks) {
    if (hooks.setup_tray) {
        if (auto tray = hooks.setup_tray(); !tray) {
            hooks.report(fmt::format("系统托盘初始化失败：{}", tray.error().message));
        }
    }
    if (handle) {
        json::Record capabilities;
        capabilities.add("contacts", true);
        capabilities.add("desktop", true);
        handle->emit("capability-changed", capabilities);
    }
}

}  // namespace

kithward_core::Result<void> setup_workspace(const AppState& state, AppHandle handle,
                                            SetupHooks hooks) {
    hooks = with_defaults(std::move(hooks));
    auto cache_dir = KW_TRY(hooks.cache_dir());
    auto config_dir = KW_TRY(hooks.config_dir());
    KW_TRY(create_folder(cache_dir));
    KW_TRY(create_folder(config_dir));

    // The handle comes first: the watcher bridge that the reopen below starts emits
    // through it.
    state.set_app_handle(std::move(handle));
    state.set_cache_db_path(cache_dir / kCacheDatabaseName);
    auto configured = state.configure_workspace_selection_file(config_dir / kSelectionFileName);
    if (!configured) {
        hooks.report(fmt::format("仓库选择配置加载失败：{}", configured.error().message));
        state.set_workspace_restore_error(configured.error().message);
        return {};
    }
    if (auto migrated = state.migrate_legacy_workspace_selection(config_dir / kLegacyDatabaseName);
        !migrated) {
        hooks.report(fmt::format("旧版仓库选择迁移失败：{}", migrated.error().message));
    }
    if (!hooks.reopen_workspace) {
        (void)commands::workspace::restore_remembered_workspace(state);
        return {};
    }
    // The program opens on today. Its overview (the counts, and the facts kept beside the
    // scan that its lists come from) is made and kept right after the reopen, while the
    // page is still loading, instead of when the page first asks; the page's ask is then
    // answered from what was kept. The graph is handed on after it, to be built where no
    // call waits for it, once today has been drawn (hooks.run_ahead): the graph page's first
    // ask then finds it, or waits for that build instead of making a second one.
    hooks.reopen_workspace([&state, run_ahead = hooks.run_ahead] {
        // With nothing reopened there is nothing to make ahead; a graph build handed on
        // now would only fall on the first workspace the user opens, just as its own first
        // reads are answered.
        if (!commands::workspace::restore_remembered_workspace(state))
            return;
        (void)commands::today::get_today_overview_reply(std::nullopt, state);
        if (run_ahead)
            run_ahead([&state] { commands::graph::prepare_graph(state); });
    });
    return {};
}

kithward_core::Result<void> setup_shell(AppHandle handle, SetupHooks hooks) {
    hooks = with_defaults(std::move(hooks));
    if (hooks.set_application_icon) {
        KW_TRY(hooks.set_application_icon());
    }
    finish_setup(handle, hooks);
    return {};
}

kithward_core::Result<void> setup_hook(const AppState& state, AppHandle handle, SetupHooks hooks) {
    hooks = with_defaults(std::move(hooks));
    if (hooks.set_application_icon) {
        KW_TRY(hooks.set_application_icon());
    }
    KW_TRY(setup_workspace(state, handle, hooks));
    finish_setup(handle, hooks);
    return {};
}

}  // namespace kithward_lib
