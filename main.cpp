#include "app/lib.hpp"
#include "app/platform/process.hpp"

int main(int argc, char** argv) {
    kithward_lib::platform::process::relaunch_with_allocator_settings(argv);
    return kithward_lib::run(argc, argv);
}
