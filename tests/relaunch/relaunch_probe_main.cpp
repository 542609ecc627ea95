// A program that starts as the real one does (relaunch_with_allocator_settings first) and
// prints what its run sees: whether it is the relaunched image (its start environment, as
// the system keeps it, carries the mark), the allocator settings in its environment now,
// whether the mark is left, whether its heap asks the system for large pages, and its
// arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/platform/process.hpp"

namespace {

// Whether the mapping that holds `address` was advised to take large pages (the "hg" flag
// of /proc/self/smaps), as the allocator does for its blocks when told to use them.
bool advised_large_pages(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= at && at < end;
            continue;
        }
        if (inside && line.starts_with("VmFlags:"))
            return (line + " ").find(" hg ") != std::string::npos;
    }
    return false;
}

}  // namespace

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
    // A block of several large pages, as an open's documents fill.
    constexpr std::size_t kBlock = std::size_t{16} << 20;
    void* block = std::malloc(kBlock);
    std::printf("large_pages=%d\n", advised_large_pages(block) ? 1 : 0);
    std::free(block);
    for (int i = 1; i < argc; ++i)
        std::printf("arg=%s\n", argv[i]);
    return 0;
}
