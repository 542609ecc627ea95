// The start-up's one relaunch with the allocator's settings, on the real probe program
// (relaunch_probe_main.cpp): it runs itself again once, with the same arguments, and
// then holds the environment it was started with, so that its children get that.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    ::pclose(pipe);
    return out;
}

// Whether the allocator, told to use large pages, advises its blocks to take them here: it
// does only where the system hands them out on request ("[madvise]"); where it gives them
// always or never, advice would change nothing and none is given.
bool allocator_advises_large_pages() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    return text.find("[madvise]") != std::string::npos;
}

// The program's own settings never ask for large pages: on a virtual machine that hands
// its free memory back to the host, each one's first touch costs milliseconds. The user's
// own settings still win (the last case shows that the probe sees the advice at all).
TEST(Relaunch, RunsOnceMoreWithTheSameArgumentsAndPutsTheEnvironmentBack) {
    struct Case {
        std::string name;
        std::string environment;  // env(1) arguments
        std::string tunables;     // what the run sees
        bool large_pages = false;
    };
    const std::vector<Case> cases = {
        {"unset", "-u GLIBC_TUNABLES", "(unset)"},
        {"empty", "GLIBC_TUNABLES=", ""},
        {"the user's own", "GLIBC_TUNABLES=glibc.malloc.mxfast=0", "glibc.malloc.mxfast=0"},
        {"the user's own large pages", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1",
         "glibc.malloc.hugetlb=1", allocator_advises_large_pages()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = run("env -u KITHWARD_TUNABLES_BEFORE " + c.environment + " '" +
                                    KITHWARD_RELAUNCH_PROBE + "' one 'two words' ''");
        EXPECT_EQ(out, "relaunched=1\ntunables=" + c.tunables + "\nmark=(unset)\nlarge_pages=" +
                           (c.large_pages ? "1" : "0") + "\narg=one\narg=two words\narg=\n");
    }
}

}  // namespace
