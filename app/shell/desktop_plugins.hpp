// The shell's own commands as the native window provides them: the window's title, the
// folder (or file) dialog, the opener for outside addresses and the restart of the
// program, on top of the application identity that every shell answers (plugins.hpp). The
// native parts sit behind DesktopServices, so the commands' reading and answering is tested
// without a display. The rows run on the main thread only (the window hands the page's
// calls to the Application there); the grant and the opener's scope are checked before a
// call gets here.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/args.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace kithward_lib::shell {

struct DialogRequest {
    std::string title;       // empty: the toolkit's own title
    bool directory = false;  // choose folders, not files
    bool multiple = false;
    std::optional<std::string> default_path;  // the folder the dialog starts in
};

// The desktop behind the commands. Every member is called on the main thread.
class DesktopServices {
  public:
    virtual ~DesktopServices() = default;
    // Sets the title of the window with this label; false when there is none.
    virtual bool set_window_title(std::string_view label, const std::string& title) = 0;
    // Shows an open dialog and calls `done` once, later, on the main thread, with the
    // chosen paths: none when cancelled.
    virtual void choose_paths(const DialogRequest& request,
                              std::function<void(std::vector<std::string> paths)> done) = 0;
    // Opens the address with the desktop's default application.
    virtual kithward_core::Result<void> open_url(const std::string& url) = 0;
    // Ends the program and starts it again with the same arguments.
    virtual void restart() = 0;
};

// Adds the identity rows and the native window's commands, answered through `services`
// (which must outlive the table):
// "plugin:window|set_title" {label?, value}: null, or refused when no such window.
// "plugin:dialog|open" {options?: {directory?, multiple?, title?, defaultPath?}}: the
//     chosen path (an array of paths when multiple), null when cancelled.
// "plugin:opener|open_url" {url}: null, or refused with the opener's error.
// "plugin:process|restart": null, then the program restarts.
void add_desktop_plugins(dispatch::Dispatcher& table, DesktopServices& services);

// The reader of the dialog's "options" (an object; absent or null members keep their
// defaults), an argument reader like those of args.hpp.
dispatch::args::ArgResult<DialogRequest> read_dialog_options(
    const kithward_core::json::Value& value);

}  // namespace kithward_lib::shell
