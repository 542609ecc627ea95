// Start-up of the desktop program: builds the application state, the command table, the
// built-in configuration and the shell, runs the setup hook and then the shell's loop until
// the program ends. `run` is called once, from main, on the main thread, which becomes
// the command thread in browser mode; in window mode it runs the GTK main loop of the
// desktop module (shell/desktop_module.hpp) and the commands get a thread of their own
// (shell/application.hpp).
#pragma once

namespace kithward_lib {

namespace shell::window {
class WindowProbe;
}

// Runs the program until it ends; returns the process exit status.
//   kithward [--headless] [--port N]
// --headless (or a machine without a display, or a program whose desktop module cannot be
// loaded, which it reports on standard error) starts browser mode: the page is served on
// 127.0.0.1 and its address is printed on standard output as
// "Kithward: http://127.0.0.1:PORT/#token=TOKEN". --port picks the port (default: a free
// one).
int run(int argc, char** argv);

// The same with a test's seam into the window (the desktop smoke test); the program itself
// passes none. `probe` must outlive the call.
int run(int argc, char** argv, shell::window::WindowProbe* probe);

}  // namespace kithward_lib
