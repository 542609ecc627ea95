// The program's own start-up work, run once before the page's first call is served: the
// application icon, the per-user cache and configuration folders, the state's slots, the
// remembered workspace (loaded, or migrated from the legacy database) and its reopening,
// the tray, and the event "capability-changed". The icon and the tray belong to the desktop
// shell; where there is none they are left out. The workspace's part needs no shell: the
// program runs it first, on the main thread before the window's toolkits load, and hands
// the reopening to a thread of its own that the command thread waits for before the
// page's first call; the shell's part runs once the window exists.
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

// The workspace's steps of setup_hook alone: the folders, the state's slots (the handle
// first), the remembered workspace and its reopening (handed to hooks.reopen_workspace,
// with today's overview made after it, or run at once; the graph then handed on to
// hooks.run_ahead). The icon and the tray are left out.
kithward_core::Result<void> setup_workspace(const AppState& state, AppHandle handle,
                                            SetupHooks hooks);
// The shell's steps of setup_hook alone, for a program that ran setup_workspace before: the
// icon (its failure ends start-up), the tray and the event "capability-changed".
kithward_core::Result<void> setup_shell(AppHandle handle, SetupHooks hooks);

}  // namespace kithward_lib
