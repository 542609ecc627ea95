// A program that starts as the real one does (relaunch_with_allocator_settings first) and
// prints what its run sees: whether it is the relaunched image (its start environment, as
// the system keeps it, carries the mark), the allocator settings in its environment now,
// whether the mark is left, and its arguments.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/platform/process.hpp"

int main(int argc, char** argv) {
    kithward_lib::platform::process::relaunch_with_allocator_settings(argv);
    std::ifstream start("/proc/self/environ", std::ios::binary);
    const std::string environment((std::istreambuf_iterator<char>(start)),
                                  std::istreambuf_iterator<char>());
    const std::string mark = "KITHWARD_TUNABLES_BEFORE=";
    const bool relaunched =
        environment.starts_with(mark) || environment.find('\0' + mark) != std::string::npos;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    std::printf("relaunched=%d\n", relaunched ? 1 : 0);
    std::printf("tunables=%s\n", tunables != nullptr ? tunables : "(unset)");
    std::printf("mark=%s\n",
                std::getenv("KITHWARD_TUNABLES_BEFORE") != nullptr ? "set" : "(unset)");
    for (int i = 1; i < argc; ++i)
        std::printf("arg=%s\n", argv[i]);
    return 0;
}
