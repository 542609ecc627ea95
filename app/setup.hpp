// The program's own start-up work, run once before the page's first call is served (on the
// command thread in browser mode, on the main thread once the window exists in window
// mode, which hands the workspace's reopening to its command thread): the application
// icon, the per-user cache and configuration folders, the tray, the state's slots, the
// remembered workspace (loaded, or migrated from the legacy database) and its reopening,
// and the event "capability-changed". The icon and the tray belong to the desktop shell;
// where there is none they are left out.
#pragma once

#include <expected>

#include "app/shell/setup_hooks.hpp"
#include "app/state/app_state.hpp"
#include "core/error/error.hpp"

namespace kithward_lib {

// The hooks are the shell's to fill in (the window's icon and tray).
using shell::SetupHooks;

// Runs the setup steps in order with the given application handle. Fails with the error
// that ends start-up (the icon, or a per-user folder that cannot be found or created);
// every other failure is reported and start-up goes on.
kithward_core::Result<void> setup_hook(const AppState& state, AppHandle handle, SetupHooks hooks);

}  // namespace kithward_lib
