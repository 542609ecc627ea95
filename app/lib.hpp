// Start-up of the desktop program. `run` is called once, from main, on the main thread.
#pragma once

namespace kithward_lib {

// Runs the program until it ends; returns the process exit status.
int run(int argc, char** argv);

}  // namespace kithward_lib
