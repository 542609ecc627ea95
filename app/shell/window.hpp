// Window mode: the program as a native desktop application. One GTK window "main" holds a
// WebKitGTK web view that shows the embedded page from the program's own URI scheme
// (kithward://localhost/), with its storage in the application's data folder. A script
// that the web view injects into the page carries the page's calls to the back end through
// a script-message handler and the answers and events back, so no secret ever appears in
// an address. The status-area tray, the application icon, the folder dialog and the opener
// come with it.
// Threading: everything here runs on the main thread, which runs the GTK main loop; the
// page's commands run there one at a time, except "open_workspace", whose answer comes
// back from its own thread through the main loop. request_quit() alone may be called from
// any thread.
#pragma once

#include <memory>

#include "app/shell/context.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/event_hub.hpp"
#include "app/state.hpp"

namespace kithward_lib::shell::window {

// Whether the session names a display a window can go on ($WAYLAND_DISPLAY or $DISPLAY).
bool display_available();

// Connects the toolkit to the display; false, after the toolkit's own warning on standard
// error, when the display cannot be opened. The program's arguments are left alone.
bool open_display();

class WindowMode {
  public:
    // Every reference must outlive the window mode.
    WindowMode(const AppState& state, const Dispatcher& dispatcher, const ShellContext& context,
               std::shared_ptr<EventHub> events);
    ~WindowMode();
    WindowMode(const WindowMode&) = delete;
    WindowMode& operator=(const WindowMode&) = delete;

    // Creates the window, runs the setup hook (icon, folders, tray, remembered workspace),
    // then the main loop until the tray's "退出", the window's closing or request_quit()
    // ends it. Winds everything down (the commands still running are waited for) and
    // answers the exit status: 0, or 101 when the setup failed. Call it once, after
    // open_display().
    int run();

    // Ends the main loop as the tray's "退出" would; from any thread.
    void request_quit();

    // Whether the page asked for a restart ("plugin:process|restart"); the caller then
    // starts the program again once run() has returned.
    bool restart_requested() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kithward_lib::shell::window
