#include "app/lib.hpp"

#include <fmt/core.h>

namespace kithward_lib {

int run(int /*argc*/, char** /*argv*/) {
    // The shell, the state and the commands come here as they are built.
    fmt::print("Kithward 1.0.0\n");
    return 0;
}

}  // namespace kithward_lib
