#include "app/lib.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "app/commands/archives/archives.hpp"
#include "app/commands/registry.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/threads.hpp"
#include "app/platform/notifications.hpp"
#include "app/platform/paths.hpp"
#include "app/platform/process.hpp"
#include "app/setup.hpp"
#include "app/shell/application.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/browser_address.hpp"
#include "app/shell/context.hpp"
#include "app/shell/desktop_module.hpp"
#include "app/shell/engine_settings.hpp"
#include "app/shell/event_hub.hpp"
#include "app/shell/http_bridge.hpp"
#include "app/shell/plugins.hpp"
#include "app/state/app_state.hpp"
#include "app/updater/plugin.hpp"
#include "core/error/error.hpp"
#include "core/worker_pool/worker_pool.hpp"

namespace kithward_lib {

namespace {

using kithward_core::AppError;

constexpr int kStartupFailed = 101;  // the built-in context, the setup or the shell failed
constexpr int kUsage = 2;

// The built-in context is assembled on a thread with a stack of this size.
constexpr std::size_t kContextStackBytes = 8u << 20;

// How long the work handed on by an open (the graph, built on several cores for seconds on
// a large workspace) waits after it: the start-up's reopening and the page's own open alike.
// Started at once, it ran while the page started and drew today, the screen the program
// opens on (and the one the page shows after its open), and took the processors that the
// window's engine, the page and the answers to its first calls wanted then (on L the CPU of
// today's first read after the page's open went from 0.5-0.9 s to 1.5-2.9 s). The graph
// page's call still finds the graph kept when it comes later than this, and builds it
// itself (once: the build ahead then finds it kept) when it comes sooner.
constexpr std::chrono::seconds kAheadAfter{3};
// After the page's own open the page is already drawn, and its first reads follow the
// open's answer within milliseconds: the graph's build starts sooner, once the calls have
// stood still this long (those reads answered), rather than when the graph page asks.
constexpr std::chrono::milliseconds kAheadAtPause{500};

// How long at most the reopening's scan leaves the shared workers alone while the window
// starts (see run): on a quiet machine the window's setup starts well before; on a busy one
// the scan, which the page's first call waits for, then gets every processor again.
constexpr std::chrono::milliseconds kHoldWorkersAtMost{1000};

struct Options {
    bool headless = false;
    int port = 0;
};

kithward_core::Result<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--port" || arg.starts_with("--port=")) {
            std::string_view value;
            if (arg == "--port") {
                if (i + 1 >= argc)
                    return std::unexpected(AppError::validation("--port needs a number"));
                value = argv[++i];
            } else {
                value = arg.substr(7);
            }
            int port = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (error != std::errc() || end != value.data() + value.size() || port < 1 ||
                port > 65535) {
                return std::unexpected(AppError::validation(
                    fmt::format("--port needs a number from 1 to 65535, not {}", value)));
            }
            options.port = port;
        } else {
            return std::unexpected(AppError::validation(fmt::format("unknown argument {}", arg)));
        }
    }
    return options;
}

void print_error(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Runs `work` on a thread with a stack of `stack_bytes` and waits for it; false when no
// such thread can be created.
template <typename Work>
bool run_on_large_stack(std::size_t stack_bytes, Work& work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread;
    const bool created = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                         pthread_create(
                             &thread, &attributes,
                             [](void* arg) -> void* {
                                 (*static_cast<Work*>(arg))();
                                 return nullptr;
                             },
                             &work) == 0;
    pthread_attr_destroy(&attributes);
    if (!created)
        return false;
    pthread_join(thread, nullptr);
    return true;
}

// The program ends on SIGINT or SIGTERM. The signals are blocked in every thread and
// taken by one waiting thread, which stops the command loop; the program then shuts down
// in order and exits with status 0.
// Libraries may start threads before main does anything (JavaScriptCore did while the
// program linked it), and those do not block the signals; the kernel would hand a signal
// to such a thread and the process would die of it. A handler there passes the signal on
// to the waiting thread instead, or keeps it for that thread when it has not started yet.
class SignalWaiter {
  public:
    SignalWaiter() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        struct sigaction forward {};
        forward.sa_handler = &SignalWaiter::forward;
        sigemptyset(&forward.sa_mask);
        forward.sa_flags = SA_RESTART;
        sigaction(SIGINT, &forward, nullptr);
        sigaction(SIGTERM, &forward, nullptr);
        // A page that goes away mid-reply must not end the program.
        signal(SIGPIPE, SIG_IGN);
    }
    template <typename OnSignal>
    void start(OnSignal on_signal) {
        thread_ = std::thread([this, on_signal] {
            waiter_tid_.store(static_cast<pid_t>(syscall(SYS_gettid)));
            if (early_signal_.exchange(0) == 0) {
                int received = 0;
                sigwait(&set_, &received);
            }
            on_signal();
        });
    }
    // Ends the waiting thread, waking it when no signal came; call it while what the
    // callback touches is still alive.
    void finish() {
        if (!thread_.joinable())
            return;
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
        waiter_tid_.store(0);
    }
    ~SignalWaiter() { finish(); }

  private:
    // Runs on a thread that does not block the signal; async-signal-safe.
    static void forward(int signal_number) {
        if (waiter_tid_.load() == 0) {
            early_signal_.store(signal_number);
            // The waiter may have started meanwhile without seeing the note.
            if (waiter_tid_.load() == 0)
                return;
        }
        syscall(SYS_tgkill, getpid(), waiter_tid_.load(), signal_number);
    }

    static inline std::atomic<pid_t> waiter_tid_{0};
    static inline std::atomic<int> early_signal_{0};
    sigset_t set_;
    std::thread thread_;
};

// The window's part of the setup, once the window exists: after the workspace's part (whose
// failure ends start-up here, as the window reports it) the shell's, with the wait for the
// reopening handed to the command thread ahead of the page's first call.
kithward_core::Result<void> setup_window(const kithward_core::Result<void>& workspace_setup,
                                         const std::function<void()>& await_reopening,
                                         AppHandle handle, SetupHooks hooks) {
    KW_TRY(workspace_setup);
    if (hooks.reopen_workspace)
        hooks.reopen_workspace(await_reopening);
    else
        await_reopening();
    return setup_shell(std::move(handle), std::move(hooks));
}

// A browser-mode run that restarts itself hands its port and token to the next run in the
// environment, so the tab that asked for the restart finds the program again. Read and
// removed at start-up; only a run started by exec_self sees it. Between the two runs the
// port is held by a bound socket that the new run inherits ("PORT TOKEN FD"): on a busy
// machine another program could otherwise be given the port in the gap. Both that socket
// and the server's allow the port to be shared by the same user, so the new run binds
// beside it and then closes it.
constexpr const char* kResumeVariable = "KITHWARD_RESUME_BRIDGE";

struct ResumedBridge {
    int port = 0;
    std::string token;
    int held_port_fd = -1;
};

// A socket bound to 127.0.0.1:`port` that is kept across exec; -1 when none can be had.
int hold_port(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int yes = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<ResumedBridge> take_resumed_bridge() {
    const char* value = std::getenv(kResumeVariable);
    if (value == nullptr)
        return std::nullopt;
    const std::string text = value;
    ::unsetenv(kResumeVariable);
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos)
        return std::nullopt;
    ResumedBridge resumed;
    auto [end, error] = std::from_chars(text.data(), text.data() + blank, resumed.port);
    resumed.token = text.substr(blank + 1);
    if (const std::size_t second = resumed.token.find(' '); second != std::string::npos) {
        const std::string fd_text = resumed.token.substr(second + 1);
        resumed.token.resize(second);
        int fd = -1;
        auto [fd_end, fd_error] =
            std::from_chars(fd_text.data(), fd_text.data() + fd_text.size(), fd);
        struct stat info {};
        // Only a socket is taken for the held port; anything else is left alone.
        if (fd_error == std::errc() && fd_end == fd_text.data() + fd_text.size() && fd > 2 &&
            ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode))
            resumed.held_port_fd = fd;
    }
    if (error != std::errc() || end != text.data() + blank || resumed.port < 1 ||
        resumed.port > 65535 || resumed.token.size() != 64 ||
        resumed.token.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    return resumed;
}

// A command on a large workspace builds indexes of many megabytes and frees them when it
// answers. By default the allocator then raises its thresholds to the largest block freed
// and keeps such blocks, on every thread that ran a command, so resident memory climbs with
// use. Fixed thresholds hand large blocks straight back and trim a heap's free top.
// An open decodes a few hundred thousand documents on the worker threads. A heap grows by
// the pad at once rather than one page per system call, each a costly trip on a virtual
// machine. The heaps are few but not one: with a single heap the decoding threads of an
// idle eight-core machine spent most of the open waiting on its lock (the open took twice
// as long and four times the CPU), while resident memory after many calls was the same
// with eight.
void tune_allocator() {
#if defined(__GLIBC__)
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    ::mallopt(M_ARENA_MAX, 8);
    ::mallopt(M_TOP_PAD, 8 * 1024 * 1024);
#endif
}

}  // namespace

int run(int argc, char** argv, shell::window::WindowProbe* probe) {
    tune_allocator();
    // Named before anything can replace the program's file (an installed update).
    platform::process::program_path();
    auto options = parse_options(argc, argv);
    if (!options) {
        print_error(fmt::format("kithward: {}\nusage: kithward [--headless] [--port N]",
                                options.error().message));
        return kUsage;
    }
    SignalWaiter signals;
    // The window's engine inherits the environment when it starts its processes; it is
    // set now, before the reopening thread below or any other thread can read it.
    if (!options->headless && shell::desktop::display_available())
        shell::engine_settings::apply();

    AppState state;
    auto events = std::make_shared<shell::EventHub>();
    dispatch::Dispatcher command_table;
    if (!commands::registry::register_commands(command_table)) {
        print_error("error while building Kithward: the command table holds an invalid name");
        return kStartupFailed;
    }

    // What an open hands on to be done ahead of the page's asks runs on a thread of its own
    // that no call waits for, ended (joined) after the reopening's thread and the commands'
    // tasks, which hand work to it. It waits first for the first screen to have been drawn
    // (see kAheadAfter), or after the page's own open for a pause in its calls (kAheadAtPause);
    // the program's end cuts the wait short and leaves the work undone.
    dispatch::DelayedWork ahead(
        kAheadAfter, kAheadAtPause,
        [&state](std::chrono::milliseconds pause) { return state.commands_paused_for(pause); });
    state.set_ahead_runner(
        [&ahead](std::function<void()> work) { ahead.post_at_pause(std::move(work)); });
    struct AheadRunnerCleared {
        const AppState& state;
        ~AheadRunnerCleared() { state.set_ahead_runner(nullptr); }
    } ahead_runner_cleared{state};
    // While the window's toolkits load and the engine starts its page process, the
    // reopening's scan runs on its own thread alone, without the shared workers (on every
    // processor it held up the window's start more than it gained on S and on L, most of all
    // on a busy machine, where the program's share of the processors is what they contend
    // for). The workers join the scan under way once the window's setup starts, or after
    // kHoldWorkersAtMost, or when the program serves a browser instead; browser mode has no
    // toolkits to load and has them all from the start.
    std::jthread held_back;
    if (!options->headless && shell::desktop::display_available()) {
        held_back = std::jthread([held = std::make_unique<kithward_core::worker_pool::HeldBack>()](
                                     std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, kHoldWorkersAtMost, [] { return false; });
        });
    }
    // The remembered workspace reopens on a thread of its own from here on, while the
    // window's toolkits load and its page starts (or the browser's bridge starts and its page
    // loads); the command thread waits for it before the page's first call. Ended (joined)
    // before the state and the event hub are.
    std::jthread reopening;
    SetupHooks early;
    early.reopen_workspace = [&reopening](std::function<void()> reopen) {
        reopening = std::jthread(std::move(reopen));
    };
    early.run_ahead = [&ahead](std::function<void()> work) { ahead.post(std::move(work)); };
    const kithward_core::Result<void> workspace_setup =
        setup_workspace(state, events, std::move(early));
    auto await_reopening = [&reopening] {
        if (reopening.joinable())
            reopening.join();
    };

    std::optional<kithward_core::Result<shell::ShellContext>> context;
    auto build = [&] {
        context.emplace(
            shell::context_builder(shell::assets::AssetTable(shell::assets::embedded_files())));
    };
    if (!run_on_large_stack(kContextStackBytes, build)) {
        print_error("unable to create thread with 8MiB stack");
        return kStartupFailed;
    }
    if (!*context) {
        print_error(fmt::format("error: the built-in context failed during creation: {}",
                                context->error().message));
        return kStartupFailed;
    }
    shell::ShellContext& shell_context = **context;
    shell_context.files = commands::archives::archive_file_route(state);

    // A session with a display gets the native window, from the desktop module; --headless
    // serves a browser. The module is loaded only here, so browser mode never maps the
    // toolkits. A program whose module cannot be loaded still serves the page to a browser.
    if (!options->headless && shell::desktop::display_available()) {
        auto desktop = shell::desktop::load();
        if (!desktop) {
            print_error(fmt::format(
                "kithward: the window cannot be opened, serving the page to a browser instead: {}",
                desktop.error().message));
        } else if ((*desktop)->open_display()) {
            const shell::desktop::Entry& window = **desktop;
            shell::desktop::WindowSession session{
                .state = state,
                .commands = command_table,
                .context = shell_context,
                .events = events,
                .probe = probe,
                .start_up = [&](SetupHooks hooks) {
                    held_back = std::jthread();
                    return setup_window(workspace_setup, await_reopening, events, std::move(hooks));
                }};
            signals.start([&window] { window.request_quit(); });
            const shell::desktop::WindowOutcome outcome = window.run_window(session);
            signals.finish();
            events->close();
            if (outcome.restart) {
                const std::error_code error = platform::process::exec_self(argv);
                print_error(fmt::format("kithward: cannot start again: {}", error.message()));
                return kStartupFailed;
            }
            return outcome.status;
        }
    }

    held_back = std::jthread();
    // Browser mode has no native shell of its own: notifications are kept, not shown.
    state.set_notifier(std::make_shared<platform::notifications::RecordingNotifier>());
    updater::UpdaterPlugin updater(shell::updater_settings(shell_context), events);
    dispatch::Dispatcher plugins = shell::shell_command_table();
    std::atomic<bool> restart_wanted{false};
    shell::Application* serving = nullptr;
    shell::add_browser_plugins(plugins, [&restart_wanted, &serving] {
        restart_wanted = true;
        serving->stop();
    });
    updater.add_to(plugins);
    shell::Application application(state, command_table, shell_context.grant, plugins, events);
    serving = &application;

    // The rest of the setup runs here, on the command thread, before anything is served;
    // the page may load meanwhile, and its calls wait for the reopening.
    if (auto setup = workspace_setup ? setup_shell(events, {}) : workspace_setup; !setup) {
        print_error(fmt::format("Failed to setup app: {}", setup.error().message));
        return kStartupFailed;
    }
    application.run_in_turn(await_reopening);

    // A run started by a restart serves the open tab again: same port, same token.
    const std::optional<ResumedBridge> resumed = take_resumed_bridge();
    auto token = resumed ? kithward_core::Result<std::string>(resumed->token) : shell::new_token();
    if (!token) {
        print_error(fmt::format("error while building Kithward: {}", token.error().message));
        return kStartupFailed;
    }
    shell::HttpBridge bridge(application, shell_context.assets, std::move(*token),
                             shell_context.files);
    // Otherwise the page keeps the user's address: the port of the last launch (see
    // browser_address.hpp), unless a port was asked for.
    std::optional<std::filesystem::path> port_file;
    if (options->port == 0 && !resumed) {
        if (auto folder = platform::paths::app_config_dir())
            port_file = *folder / shell::browser_address::kPortFileName;
    }
    const std::optional<int> remembered =
        port_file ? shell::browser_address::remembered_port(*port_file) : std::nullopt;
    const int wanted_port = options->port != 0 ? options->port
                            : resumed          ? resumed->port
                                               : remembered.value_or(0);
    kithward_core::Result<int> port = std::unexpected(AppError::conflict("taken"));
    if (!remembered || resumed || shell::browser_address::port_free(wanted_port))
        port = bridge.start(wanted_port);
    if (resumed && resumed->held_port_fd >= 0)
        ::close(resumed->held_port_fd);
    if (!port && (resumed || remembered) && options->port == 0) {
        print_error(fmt::format("kithward: port {} is taken; the page moves to a new address",
                                wanted_port));
        port = bridge.start(0);
    }
    if (!port) {
        print_error(fmt::format("error while building Kithward: {}", port.error().message));
        return kStartupFailed;
    }
    // Only the first launch's port is written: one taken for now stays the user's address.
    if (port_file && !remembered) {
        if (auto kept = shell::browser_address::remember_port(*port_file, *port); !kept)
            print_error(fmt::format("kithward: {}", kept.error().message));
    }
    std::fprintf(stdout, "Kithward: %s\n", bridge.page_url().c_str());
    std::fflush(stdout);

    signals.start([&application] { application.stop(); });
    application.run_commands();
    signals.finish();
    const int held_port = restart_wanted ? hold_port(bridge.port()) : -1;
    bridge.stop();
    events->close();
    if (restart_wanted) {
        const std::string resume =
            held_port >= 0 ? fmt::format("{} {} {}", bridge.port(), bridge.token(), held_port)
                           : fmt::format("{} {}", bridge.port(), bridge.token());
        ::setenv(kResumeVariable, resume.c_str(), 1);
        const std::error_code error = platform::process::exec_self(argv);
        print_error(fmt::format("kithward: cannot start again: {}", error.message()));
        return kStartupFailed;
    }
    return 0;
}

int run(int argc, char** argv) {
    return run(argc, argv, nullptr);
}

}  // namespace kithward_lib
