// kithward_generate DIR [S|L|5L] [SEED]: writes a benchmark workspace into DIR.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testkit/generate_workspace.hpp"

int main(int argc, char** argv) {
    // Accepts one to three arguments after the program name. Usage errors exit with 2, and a
    // failed generation exits with 1.
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s DIR [S|L|5L] [SEED]\n", argv[0]);
        return 2;
    }
    // S is used when no size is given. An unrecognised name is rejected before anything is
    // written.
    kithward_bench::WorkspaceSize size = kithward_bench::WorkspaceSize::small();
    if (argc >= 3 && !kithward_bench::WorkspaceSize::by_name(argv[2], size)) {
        std::fprintf(stderr, "size must be S, L or 5L\n");
        return 2;
    }
    // The fixed seed is used only when no SEED argument is given.
    std::uint64_t seed = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 20240501;
    auto written = kithward_bench::generate_workspace(argv[1], size, seed);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().message.c_str());
        return 1;
    }
    // On success, written holds the number of files generated.
    std::printf("%zu files written to %s\n", *written, argv[1]);
    return 0;
}
