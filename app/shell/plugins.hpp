// The shell's own commands ("plugin:group|command") as rows of a command table
// (dispatch::Dispatcher), bound like the program's commands (commands/binding.hpp): the
// application's identity for every shell, the native window's commands where a desktop
// exists (desktop_plugins.hpp). The Application checks the page's grant before a call
// reaches the table and runs the rows on the thread that brings the call, so the browser
// shell's rows must be thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app/dispatch/dispatcher.hpp"

namespace kithward_lib::shell {

// An empty table for shell commands: their names run longer than the program's.
dispatch::Dispatcher shell_command_table();

// The application's identity ("plugin:app|version", "|shell_version", "|name",
// "|identifier", "|supports_multiple_windows"), as every shell answers it.
void add_identity_plugins(dispatch::Dispatcher& table);

// Browser mode: the page runs in a browser tab served over the loopback bridge. The
// application's identity is answered; the window title is the page's own business
// ("plugin:window|set_title" answers null); there is no native dialog (the page asks for a
// folder path itself) and no opener, so those are not provided. With `restart` given,
// "plugin:process|restart" answers null and then calls it (the program stops serving and
// starts again); without, restarting is not provided either.
void add_browser_plugins(dispatch::Dispatcher& table, std::function<void()> restart = {});

// The refusal of a granted shell command that this shell does not provide.
std::string not_provided_message(std::string_view command);

}  // namespace kithward_lib::shell
