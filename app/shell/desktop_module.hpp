// The native desktop as a module of its own. The window, its web view, the status-area tray
// and the icon need WebKitGTK, JavaScriptCore, GTK 3 and the AppIndicator library, which
// map tens of megabytes as soon as the program starts when it links them. They are built
// into kithward_desktop.so beside the program's file instead, and the program loads it
// only when it is about to open a window: browser mode never maps them.
// The module and the program are built together from one tree and share one C++ run time;
// the module uses the program's own code (the Application, the setup, the state), which the
// program exports to it. The one entry point hands over a versioned table of functions; a
// module built for another version of the table is refused.
// Threading: load() is called once, on the main thread, before any window exists; the
// table's functions are called as their comments say.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/shell/context.hpp"
#include "app/shell/event_hub.hpp"
#include "app/shell/setup_hooks.hpp"
#include "app/state/app_state.hpp"
#include "core/error/error.hpp"

namespace kithward_lib::shell::window {
class WindowProbe;
}

namespace kithward_lib::shell::desktop {

// Raised whenever the table or a type it carries changes its layout or meaning.
inline constexpr std::uint32_t kInterfaceVersion = 3;

// The module's file name, looked for in the folder of the running program's file.
inline constexpr const char* kModuleFile = "kithward_desktop.so";

// The name of the module's entry point: extern "C" const Entry* kithward_desktop_entry().
inline constexpr const char* kEntrySymbol = "kithward_desktop_entry";

// What the window needs of the program; every reference outlives run_window().
struct WindowSession {
    AppState& state;
    const dispatch::Dispatcher& commands;
    const ShellContext& context;
    std::shared_ptr<EventHub> events;
    window::WindowProbe* probe = nullptr;
    // The rest of the program's start-up work (what setup_hook does beyond the workspace's
    // part, which began before the window) with the window's own hooks (the icon and the
    // tray) filled in; run on the main thread once the window exists. Its failure ends the
    // program.
    std::function<kithward_core::Result<void>(SetupHooks hooks)> start_up;
};

// How a window ended.
struct WindowOutcome {
    int status = 0;        // the exit status: 0, or 101 when the start-up failed
    bool restart = false;  // the page asked for the program to start again
};

struct Entry {
    std::uint32_t version;  // kInterfaceVersion of the module's build
    // Connects the toolkit to the display; false, after the toolkit's own warning on
    // standard error, when it cannot be opened. Main thread.
    bool (*open_display)();
    // Runs the window until the tray's "退出", the window's closing or request_quit()
    // ends it. Gives the state the desktop's notifier. Main thread, once, after
    // open_display().
    WindowOutcome (*run_window)(WindowSession& session);
    // Ends the running window's main loop as the tray's "退出" would; from any thread,
    // also before the loop runs (it then ends as soon as it starts).
    void (*request_quit)();
};

// Whether the session names a display a window can go on ($WAYLAND_DISPLAY or $DISPLAY).
// Looks at the environment only: it maps nothing.
bool display_available();

// Loads the module from the folder of the running program's file and answers its table,
// or why it cannot be used (no such file, a library it needs is missing, another
// version), Unsupported. The module stays loaded until the process ends.
kithward_core::Result<const Entry*> load();

}  // namespace kithward_lib::shell::desktop
