// Window mode: the program as a native desktop application. One GTK window "main" holds a
// WebKitGTK web view that shows the embedded page from the program's own URI scheme
// (kithward://localhost/), with its storage in the application's data folder. A script
// that the web view injects into the page carries the page's calls to the back end through
// a script-message handler and the answers and events back, so no secret ever appears in
// an address. The status-area tray, the application icon, the folder dialog and the opener
// come with it. The window is split along its parts: window_page.* (the page's bridge
// script, its calls and the answers and events back), window_scheme.* (the page's scheme
// and the files' own windows), desktop_plugins.* (the shell's commands) and this file's
// window, tray and life cycle.
// Threading: the window, its web view and the shell's commands run on the main thread,
// which runs the GTK main loop; the page's program commands run one at a time, in call
// order, on the Application's command thread ("open_workspace" on a thread of its own), and
// their answers come back through the main loop, so the window never waits for the
// workspace. request_quit() alone may be called from any thread. Built into the desktop module
// (desktop_module.hpp), not into the program.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/dispatcher.hpp"
#include "app/shell/context.hpp"
#include "app/shell/event_hub.hpp"
#include "app/state/app_state.hpp"
#include "core/error/error.hpp"

namespace kithward_lib::shell::window {

// Connects the toolkit to the display; false, after the toolkit's own warning on standard
// error, when the display cannot be opened. The program's arguments are left alone.
bool open_display();

// Ends the running window's main loop as the tray's "退出" would; from any thread. Asked
// before the loop runs, the loop ends as soon as it starts.
void request_quit();

// What a test may do to the running window (WindowProbe::started).
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    // Runs `script` in the page; `done` gets its value as text, or why it failed.
    virtual void run_script(std::string script,
                            std::function<void(kithward_core::Result<std::string>)> done) = 0;
    // Chooses the tray's "退出" as a user does; false when the tray has no such item.
    virtual bool choose_tray_quit() = 0;
    // Ends the main loop with `status`.
    virtual void exit(int status) = 0;
};

// A test's seam into the running window: the desktop smoke test drives the program through
// it, with the page's console on standard output so that a failing page shows why. The
// program itself runs with none. Every member is called on the main thread.
class WindowProbe {
  public:
    virtual ~WindowProbe() = default;
    // The setup hook has run and the main loop is about to; `control` is valid until
    // stopping().
    virtual void started(WindowControl& control) = 0;
    // The main loop has ended.
    virtual void stopping() = 0;
    // The page sent a call of this name.
    virtual void call_received(std::string_view command) = 0;
    // The page's script has taken an answer in (none), or failed to (why).
    virtual void reply_taken(const std::optional<std::string>& failure) = 0;
    // The engine asked the page's scheme for `path` (the page's own files, parked answers).
    virtual void page_requested(std::string_view path) = 0;
};

class WindowMode {
  public:
    // Every reference must outlive the window mode; so must `probe`, when there is one.
    WindowMode(const AppState& state, const dispatch::Dispatcher& commands,
               const ShellContext& context, std::shared_ptr<EventHub> events,
               WindowProbe* probe = nullptr);
    ~WindowMode();
    WindowMode(const WindowMode&) = delete;
    WindowMode& operator=(const WindowMode&) = delete;

    // The program's start-up work (icon, folders, tray, remembered workspace), run on the
    // main thread once the window exists and before the main loop, save what it hands to
    // run_before_calls; its failure ends the program.
    using StartUp = std::function<kithward_core::Result<void>()>;

    // Creates the window, runs `start_up`, then the main loop until the tray's "退出", the
    // window's closing or request_quit() ends it. Winds everything down (the commands still
    // running are waited for) and answers the exit status: 0, or 101 when the start-up
    // failed. Call it once, after open_display().
    int run(const StartUp& start_up);

    // Builds the status-area tray ("显示暖邻", "退出"); for the start-up work.
    kithward_core::Result<void> setup_tray();
    // Runs `job` on the command thread before any call of the page; for the start-up work
    // that may take long (the wait for the workspace's reopening), so that the page loads
    // meanwhile.
    void run_before_calls(std::function<void()> job);

    // Whether the page asked for a restart ("plugin:process|restart"); the caller then
    // starts the program again once run() has returned.
    bool restart_requested() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kithward_lib::shell::window
