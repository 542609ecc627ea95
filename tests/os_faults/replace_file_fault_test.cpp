// The durable writer under injected system-call failures, one call at a time, in the manner
// of an I/O-error sweep: the program's every own file goes through `replace_file_at`, so each
// of its steps failing must leave the old file or the new one (never a mixture, an empty
// file or a stray temporary file) and report the step that failed.
//
// The test program is linked with `--wrap` for the calls the writer makes (see
// tests/CMakeLists.txt): each `__wrap_` function below forwards to the real call unless a
// fault is armed on the calling thread, so nothing in the library is built differently for
// the test, and nothing but the writer's own calls on this thread is ever failed.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/os.hpp"
#include "tests/support/temp_workspace.hpp"

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_openat(int dir, const char* path, int flags, ...);
ssize_t __real_write(int fd, const void* data, std::size_t size);
int __real_fsync(int fd);
int __real_close(int fd);
int __real_renameat(int from_dir, const char* from, int to_dir, const char* to);
}

namespace {

// What a faulted call does instead of its work.
enum class Fault {
    Fail,   // returns -1 with `error` in errno
    Short,  // a write takes only its first byte
};

// The calls seen while armed, by name, and the one to fault (its index among them).
struct Injector {
    std::size_t fail_at = 0;
    Fault fault = Fault::Fail;
    int error = EIO;
    // A fault that repeats on every later call of the same name too (a disk that stays
    // full), or only once.
    bool sticky = false;
    std::vector<std::string> calls;
    bool fired = false;

    // True when this call is to fail.
    bool next(std::string name) {
        calls.push_back(std::move(name));
        const std::size_t index = calls.size() - 1;
        if (index == fail_at || (sticky && fired && calls[fail_at] == calls.back())) {
            fired = true;
            return true;
        }
        return false;
    }
};

thread_local Injector* armed = nullptr;

// Arms `injector` on this thread for the life of the guard.
class Armed {
  public:
    explicit Armed(Injector& injector) { armed = &injector; }
    ~Armed() { armed = nullptr; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

// Consulted by each wrapper: the injector when it wants this call to fail, else null.
Injector* faulting(const char* name) {
    Injector* injector = armed;
    if (injector == nullptr)
        return nullptr;
    // The wrapper's own bookkeeping must not be seen as calls of the writer.
    armed = nullptr;
    const bool fail = injector->next(name);
    armed = injector;
    return fail ? injector : nullptr;
}

int fail_with(const Injector& injector) {
    errno = injector.error;
    return -1;
}

mode_t mode_argument(int flags, std::va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
    std::va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    if (const Injector* injector = faulting("open"))
        return fail_with(*injector);
    return __real_open(path, flags, mode);
}

int __wrap_openat(int dir, const char* path, int flags, ...) {
    std::va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    if (const Injector* injector = faulting("openat"))
        return fail_with(*injector);
    return __real_openat(dir, path, flags, mode);
}

ssize_t __wrap_write(int fd, const void* data, std::size_t size) {
    if (const Injector* injector = faulting("write")) {
        if (injector->fault == Fault::Short)
            return __real_write(fd, data, size > 1 ? 1 : size);
        return fail_with(*injector);
    }
    return __real_write(fd, data, size);
}

int __wrap_fsync(int fd) {
    if (const Injector* injector = faulting("fsync"))
        return fail_with(*injector);
    return __real_fsync(fd);
}

int __wrap_close(int fd) {
    if (const Injector* injector = faulting("close")) {
        // close releases the descriptor even when it reports an error.
        __real_close(fd);
        return fail_with(*injector);
    }
    return __real_close(fd);
}

int __wrap_renameat(int from_dir, const char* from, int to_dir, const char* to) {
    if (const Injector* injector = faulting("renameat"))
        return fail_with(*injector);
    return __real_renameat(from_dir, from, to_dir, to);
}

}  // extern "C"

namespace {

namespace fs = std::filesystem;
using kithward_core::os::ReplaceFault;
using Step = ReplaceFault::Step;

constexpr std::string_view kOld = "the old content\n";
constexpr std::string_view kNew = "the new content, longer than the old one\n";

class ReplaceFileFaultTest : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }

    void reset() const { folder_.write_file("person.md", kOld); }
    std::string content() const { return folder_.read_file("person.md"); }

    // Every name in the folder but the target: a failed write must leave none behind.
    std::vector<std::string> strays() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_.root())) {
            if (entry.path() != target_)
                names.push_back(entry.path().filename().string());
        }
        return names;
    }

    kithward_test::TempWorkspace folder_{kithward_test::TempWorkspace::Manifest::None};
    fs::path target_ = folder_.path("person.md");
};

// The calls of one undisturbed replace, in order: what makes it durable is that the data is
// synced before the rename and the folder after it.
const std::vector<std::string> kCalls = {
    "open",      // the target's folder
    "openat",    // the temporary file, created exclusively
    "write",     // the bytes
    "fsync",     // the temporary file's data
    "close",     // the temporary file
    "renameat",  // over the target
    "fsync",     // the folder, so that the rename survives a crash
    "close",     // the folder
};

TEST_F(ReplaceFileFaultTest, AnUndisturbedReplaceSyncsTheDataBeforeTheRenameAndTheFolderAfter) {
    Injector injector;
    injector.fail_at = SIZE_MAX;
    {
        Armed guard(injector);
        ASSERT_TRUE(kithward_core::os::replace_file(target_, kNew).has_value());
    }
    EXPECT_EQ(injector.calls, kCalls);
    EXPECT_EQ(content(), kNew);
    EXPECT_TRUE(strays().empty());
}

// Each call failing in turn: the step reported, and what the folder then holds.
TEST_F(ReplaceFileFaultTest, EachCallFailingInTurnLeavesTheOldFileOrTheNewOne) {
    struct Expected {
        std::optional<Step> step;  // none: the replace succeeds anyway
        std::string_view content;
    };
    const std::vector<Expected> expected = {
        {Step::OpenDirectory, kOld},
        {Step::Create, kOld},
        {Step::Write, kOld},
        {Step::Write, kOld},  // the data's sync
        {Step::Write, kOld},  // the temporary file's close
        {Step::Commit, kOld},
        // Renamed already: the new content is in place, but it may not survive a crash,
        // and the caller is told so.
        {Step::SyncDirectory, kNew},
        // The folder's descriptor was only read from; its close has nothing to lose.
        {std::nullopt, kNew},
    };
    ASSERT_EQ(expected.size(), kCalls.size());
    for (std::size_t at = 0; at < kCalls.size(); ++at) {
        SCOPED_TRACE("failing call " + std::to_string(at) + " (" + kCalls[at] + ")");
        reset();
        Injector injector;
        injector.fail_at = at;
        injector.error = EIO;
        std::expected<void, ReplaceFault> replaced;
        {
            Armed guard(injector);
            replaced = kithward_core::os::replace_file(target_, kNew);
        }
        ASSERT_TRUE(injector.fired);
        if (expected[at].step) {
            ASSERT_FALSE(replaced.has_value());
            EXPECT_EQ(replaced.error().step, *expected[at].step);
            EXPECT_EQ(replaced.error().error, EIO);
        } else {
            EXPECT_TRUE(replaced.has_value());
        }
        EXPECT_EQ(content(), expected[at].content);
        EXPECT_TRUE(strays().empty()) << strays().front();
    }
}

// Failures that the writer must ride over, or report with their own errno.
TEST_F(ReplaceFileFaultTest, InterruptedShortAndLastingWriteFailures) {
    struct Case {
        std::string name;
        Fault fault;
        int error;
        bool sticky;
        std::optional<Step> step;  // none: the replace succeeds
        std::string_view content;
    };
    const std::vector<Case> cases = {
        {"a write interrupted by a signal is made again", Fault::Fail, EINTR, false, std::nullopt,
         kNew},
        {"a short write goes on with the rest", Fault::Short, 0, false, std::nullopt, kNew},
        {"short writes all the way still write everything", Fault::Short, 0, true, std::nullopt,
         kNew},
        {"a full disk fails the write step", Fault::Fail, ENOSPC, false, Step::Write, kOld},
        {"a disk that stays full fails it too", Fault::Fail, ENOSPC, true, Step::Write, kOld},
    };
    const std::size_t write_call = 2;
    ASSERT_EQ(kCalls[write_call], "write");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        Injector injector;
        injector.fail_at = write_call;
        injector.fault = c.fault;
        injector.error = c.error;
        injector.sticky = c.sticky;
        std::expected<void, ReplaceFault> replaced;
        {
            Armed guard(injector);
            replaced = kithward_core::os::replace_file(target_, kNew);
        }
        if (c.step) {
            ASSERT_FALSE(replaced.has_value());
            EXPECT_EQ(replaced.error().step, *c.step);
            EXPECT_EQ(replaced.error().error, c.error);
        } else {
            EXPECT_TRUE(replaced.has_value());
        }
        EXPECT_EQ(content(), c.content);
        EXPECT_TRUE(strays().empty());
    }
}

// A link at the target is replaced by the new file, never written through: the file it
// pointed to keeps its bytes, also when the replace fails half-way.
TEST_F(ReplaceFileFaultTest, ALinkAtTheTargetIsNeverWrittenThrough) {
    const fs::path elsewhere = folder_.path("elsewhere.md");
    folder_.write_file("elsewhere.md", kOld);
    fs::remove(target_);
    fs::create_symlink(elsewhere, target_);
    for (const std::size_t at : {std::size_t{2}, std::size_t{5}, SIZE_MAX}) {
        SCOPED_TRACE("failing call " + std::to_string(at));
        Injector injector;
        injector.fail_at = at;
        {
            Armed guard(injector);
            (void)kithward_core::os::replace_file(target_, kNew);
        }
        EXPECT_EQ(folder_.read_file("elsewhere.md"), kOld);
    }
    EXPECT_FALSE(fs::is_symlink(target_));
    EXPECT_EQ(content(), kNew);
}

TEST_F(ReplaceFileFaultTest, ErrorTextNamesTheSystemErrorAndItsNumber) {
    EXPECT_EQ(kithward_core::os::error_text(ENOSPC), "No space left on device (os error 28)");
}

}  // namespace
