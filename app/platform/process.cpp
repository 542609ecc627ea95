/*
 * Starts child processes with posix_spawn and waits for them, replaces the process image through
 * execv, and trims the C library's heap. Both ways of starting a program reset the signal state
 * this process keeps. Spawned children get an empty mask and default handlers for SIGPIPE, SIGINT
 * and SIGTERM through SpawnAttributes. exec_program clears the calling thread's mask and SIGPIPE's
 * disposition itself. program_path caches the executable's path on its first call, and exec_self
 * falls back to the kernel's link when that path is empty.
 */
#include "app/platform/process.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

extern char** environ;

namespace kithward_lib::platform::process {

namespace {

// The program blocks SIGINT and SIGTERM in every thread (one thread waits for them) and
// ignores SIGPIPE; a child would inherit both and then could not be stopped the usual way.
class SpawnAttributes {
  public:
    // If init fails, ready_ stays false and get answers null, so the child is spawned with default
    // attributes and inherits this process's signal state.
    SpawnAttributes() {
        if (posix_spawnattr_init(&attributes_) != 0)
            return;
        ready_ = true;
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() {
        if (ready_)
            posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return ready_ ? &attributes_ : nullptr; }

  private:
    posix_spawnattr_t attributes_{};
    bool ready_ = false;
};

}  // namespace

std::expected<int, std::error_code> run_and_wait(const std::string& program,
                                                 const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // Room for the program name, each argument and the terminating null that the exec family
    // expects.
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    SpawnAttributes attributes;
    pid_t pid = 0;
    // posix_spawnp searches $PATH, so it is chosen only for names without a slash; a name with a
    // slash is used as given, a relative one taken from the working folder.
    const bool search = program.find('/') == std::string::npos;
    const int started =
        search
            ? posix_spawnp(&pid, program.c_str(), nullptr, attributes.get(), argv.data(), environ)
            : posix_spawn(&pid, program.c_str(), nullptr, attributes.get(), argv.data(), environ);
    // posix_spawn reports failure through its return value, not through errno.
    if (started != 0)
        return std::unexpected(std::error_code(started, std::system_category()));

    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid)
            break;
        if (errno != EINTR)
            return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 128;
}

const std::filesystem::path& program_path() {
    static const std::filesystem::path path = [] {
        std::error_code error;
        std::string file = std::filesystem::read_symlink("/proc/self/exe", error).string();
        constexpr std::string_view kDeleted = " (deleted)";
        // The kernel appends " (deleted)" to the link's target once the file was removed or
        // renamed over after start; cutting it makes the path name whatever file now sits at that
        // place.
        if (file.ends_with(kDeleted))
            file.resize(file.size() - kDeleted.size());
        return std::filesystem::path(file);
    }();
    return path;
}

std::error_code exec_program(const std::filesystem::path& program, char** argv) {
    // The new run sets up its own signal handling; it must not start with this run's.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), argv);
    return std::error_code(errno, std::system_category());
}

void give_back_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

std::error_code exec_self(char** argv) {
    const std::filesystem::path& program = program_path();
    // An empty path means the link could not be read; exec then goes through /proc/self/exe, which
    // names the running image.
    return exec_program(program.empty() ? std::filesystem::path("/proc/self/exe") : program, argv);
}

}  // namespace kithward_lib::platform::process
