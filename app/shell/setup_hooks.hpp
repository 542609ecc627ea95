// What a shell fills in of the program's start-up work (setup_hook, app/setup.hpp): the
// window sets the application icon and builds the tray, which need the desktop's toolkit;
// browser mode and the tests leave them empty and may name their own folders and report.
// Plain value; the functions run on the thread that runs the setup.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/error/error.hpp"

namespace kithward_lib::shell {

struct SetupHooks {
    // Sets the application icon; a failure ends the setup. Empty: no icon to set.
    std::function<kithward_core::Result<void>()> set_application_icon;
    // Builds the tray; a failure is reported and start-up goes on. Empty: no tray.
    std::function<kithward_core::Result<void>()> setup_tray;
    // The per-user folders; by default the platform's, named after the identifier.
    std::function<kithward_core::Result<std::filesystem::path>()> cache_dir;
    std::function<kithward_core::Result<std::filesystem::path>()> config_dir;
    // Where the one-line reports of start-up go; by default standard error.
    std::function<void(const std::string& line)> report;
    // Runs `reopen`, the reopening of the remembered workspace: the long part of start-up,
    // as a large workspace is scanned. Empty: it runs at once, before the setup returns.
    // The program starts it on a thread of its own before the window's toolkits load, and
    // the window hands the wait for that thread to the command thread ahead of the page's
    // first call, so that the page loads while the workspace opens, and every call still
    // finds it open.
    std::function<void(std::function<void()> reopen)> reopen_workspace;
    // Runs `work` on a thread of its own that no call waits for: what the reopened
    // workspace makes worth doing before the page asks (the graph page's graph, seconds on a
    // large workspace), handed over by the reopening once it is done. The program runs it
    // once the first screen has had its time, not beside it. Empty: it is not done.
    std::function<void(std::function<void()> work)> run_ahead;
};

}  // namespace kithward_lib::shell
