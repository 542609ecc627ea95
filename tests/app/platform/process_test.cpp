#include "app/platform/process.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/cases.hpp"

namespace {

using kithward_lib::platform::process::run_and_wait;

TEST(ProcessRunAndWait, AnswersTheExitStatusOrWhyTheProgramDidNotStart) {
    struct Case {
        std::string name;
        std::string program;
        std::vector<std::string> args;
        int status = 0;  // when it runs
        int error = 0;   // errno when it cannot start
    };
    const std::vector<Case> cases = {
        {"success", "/bin/true", {}, 0, 0},
        {"found on the search path", "false", {}, 1, 0},
        {"arguments passed one by one", "sh", {"-c", "test \"$0\" = 'a b\"c'", "a b\"c"}, 0, 0},
        {"an exit status", "sh", {"-c", "exit 7"}, 7, 0},
        {"ended by a signal", "sh", {"-c", "kill -KILL $$"}, 128 + SIGKILL, 0},
        {"missing by path", "/nonexistent/opener", {}, 0, ENOENT},
        {"missing on the search path", "kithward-no-such-program", {}, 0, ENOENT},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto result = run_and_wait(c.program, c.args);
        if (c.error != 0) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().value(), c.error);
        } else {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(*result, c.status);
        }
    });
}

// The program blocks SIGTERM in all its threads and ignores SIGPIPE; a child must start
// without either, or the file manager could not be stopped and would not see broken pipes.
TEST(ProcessRunAndWait, TheChildStartsWithDefaultSignalHandling) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    auto previous_pipe = signal(SIGPIPE, SIG_IGN);

    auto terminated = run_and_wait("sh", {"-c", "kill -TERM $$; exit 0"});
    // An ignored signal stays ignored across exec; SigIgn in /proc shows it (SIGPIPE is
    // bit 12).
    auto pipe = run_and_wait("sh", {"-c",
                                    "m=$((0x$(awk '/^SigIgn/ { print $2 }' /proc/self/status))); "
                                    "[ $((m & 0x1000)) -eq 0 ]"});

    signal(SIGPIPE, previous_pipe);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    ASSERT_TRUE(terminated);
    EXPECT_EQ(*terminated, 128 + SIGTERM);
    ASSERT_TRUE(pipe);
    EXPECT_EQ(*pipe, 0);
}

}  // namespace
