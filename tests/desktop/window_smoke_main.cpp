// The program as the window smoke test (window_smoke.sh) runs it: kithward itself, with a
// probe in its window that reports the steps the test waits for on standard output and
// takes SIGUSR1 as a click on the tray's "退出". The shipped program has no such hook.
//   kithward-smoke: first call NAME       the page's first call reached the back end
//   kithward-smoke: reply delivered       its answer reached the page's script
//   kithward-smoke: launches=N            the page's storage has counted N launches
//   kithward-smoke: download asked        the page offered a file for saving
// With KITHWARD_SMOKE_WALK naming a script (route_walk.js, for window_routes.sh), the probe
// runs that script in the page after the first answer instead, polls `window.__kwWalk`
// for the lines it adds, prints each, and ends the program once the walk is done: with
// status 1 when a line starts with "FAIL" or the walk takes over KITHWARD_SMOKE_WALK_SECONDS
// (150 by default), else 0. The script's "__LAUNCHED_AT__" becomes the moment this process
// started (milliseconds since the epoch), for the walk to time today from the launch.
#include <glib-unix.h>
#include <glib.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/lib.hpp"
#include "app/shell/window.hpp"
#include "core/os/os.hpp"

namespace {

using kithward_lib::shell::window::WindowControl;
using kithward_lib::shell::window::WindowProbe;

// Counts launches in the page's storage, which shows that the page's origin and storage
// survive a restart.
constexpr std::string_view kStorageScript = R"js((() => {
  const key = 'kithward:smoke-launches';
  const launches = Number(window.localStorage.getItem(key) || '0') + 1;
  window.localStorage.setItem(key, String(launches));
  return String(launches);
})())js";

// Offers a file for saving the way the page offers a card image: an object address with a
// download name. The window must save it in the download folder.
constexpr std::string_view kDownloadScript = R"js((() => {
  const anchor = document.createElement('a');
  anchor.href = URL.createObjectURL(new Blob(['<svg xmlns="http://www.w3.org/2000/svg"/>'], { type: 'image/svg+xml' }));
  anchor.download = 'smoke_card.svg';
  document.body.appendChild(anchor);
  anchor.click();
  anchor.remove();
  return 'asked';
})())js";

// A process's command name, parent and start (clock ticks since boot) from /proc/PID/stat;
// none when it cannot be read. The name is in parentheses and may hold spaces: the parent
// is the 4th field, the start the 22nd.
struct ProcessStat {
    std::string name;
    long parent = 0;
    long long start_ticks = 0;
};

std::optional<ProcessStat> read_stat(const std::filesystem::path& path) {
    std::string stat;
    try {
        std::ifstream in(path);
        stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return std::nullopt;  // a process that ended while it was read
    }
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    ProcessStat process;
    process.name = stat.substr(open + 1, close - open - 1);
    std::size_t at = close + 2;
    for (int field = 3; field < 22 && at != 0 && at < stat.size(); ++field) {
        if (field == 4)
            process.parent = std::atol(stat.c_str() + at);
        at = stat.find(' ', at) + 1;
    }
    if (at == 0 || at >= stat.size())
        return std::nullopt;
    process.start_ticks = std::atoll(stat.c_str() + at);
    return process;
}

long long ticks_to_ms(long long ticks) {
    return ticks * 1000LL / sysconf(_SC_CLK_TCK);
}

// When this process started, in milliseconds since the epoch, from its start in clock ticks
// since boot: the loader's and the libraries' start-up count too. The present moment when
// that cannot be read.
long long process_started_ms() {
    timespec real{};
    timespec boot{};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const long long now_ms = real.tv_sec * 1000LL + real.tv_nsec / 1000000;
    const std::optional<ProcessStat> self = read_stat("/proc/self/stat");
    if (!self)
        return now_ms;
    const long long boot_ms = boot.tv_sec * 1000LL + boot.tv_nsec / 1000000;
    return now_ms - (boot_ms - ticks_to_ms(self->start_ticks));
}

// How long after this process the engine's page process (a child of this one) started;
// none when there is no such process.
std::optional<long long> page_process_started_after_ms() {
    const std::optional<ProcessStat> self = read_stat("/proc/self/stat");
    if (!self)
        return std::nullopt;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;  // not a process
        const std::optional<ProcessStat> child = read_stat(entry->path() / "stat");
        if (child && child->parent == getpid() && child->name.starts_with("WebKitWebProc"))
            return ticks_to_ms(child->start_ticks - self->start_ticks);
    }
    return std::nullopt;
}

// Hands the lines the walk added since the last poll, after "DONE" or "RUN"; nothing
// before the walk has started (or after the page was loaded again).
constexpr std::string_view kWalkPollScript = R"js((() => {
  const walk = window.__kwWalk;
  if (!walk) return '';
  const lines = walk.lines.splice(0);
  return [walk.done ? 'DONE' : 'RUN', ...lines].join('\n');
})())js";

void say(const std::string& line) {
    std::fputs(("kithward-smoke: " + line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The route walk: starts the script, polls it, and ends the program when it is done.
class Walk {
  public:
    Walk(std::string script, int seconds) : script_(std::move(script)), seconds_(seconds) {}

    void start(WindowControl& control) {
        control_ = &control;
        started_at_ = g_get_monotonic_time();
        poll();  // the walk starts now, not a poll later
        timer_ = g_timeout_add(
            300,
            +[](gpointer data) -> gboolean {
                static_cast<Walk*>(data)->poll();
                return G_SOURCE_CONTINUE;
            },
            this);
    }

    void stop() {
        if (timer_ != 0)
            g_source_remove(timer_);
        timer_ = 0;
        control_ = nullptr;
    }

  private:
    void poll() {
        if (control_ == nullptr || polling_)
            return;
        if (g_get_monotonic_time() - started_at_ > gint64{seconds_} * G_USEC_PER_SEC) {
            say(fmt::format("FAIL the walk took over {} s", seconds_));
            finish(1);
            return;
        }
        polling_ = true;
        control_->run_script(std::string(kWalkPollScript),
                             [this](kithward_core::Result<std::string> answer) {
                                 polling_ = false;
                                 if (answer)
                                     take(*answer);
                             });
    }

    void take(std::string_view answer) {
        if (control_ == nullptr)
            return;
        if (answer.empty()) {
            control_->run_script(script_, [](kithward_core::Result<std::string> started) {
                if (!started)
                    say("walk not started: " + started.error().message);
            });
            return;
        }
        const bool done = answer.starts_with("DONE");
        std::size_t at = answer.find('\n');
        while (at != std::string_view::npos) {
            const std::size_t next = answer.find('\n', at + 1);
            const std::string_view line = answer.substr(at + 1, next - at - 1);
            failures_ += line.starts_with("FAIL") ? 1 : 0;
            say(std::string(line));
            at = next;
        }
        if (done)
            finish(failures_ == 0 ? 0 : 1);
    }

    void finish(int status) {
        say(fmt::format("walk done: {} failure(s)", failures_));
        WindowControl* control = control_;
        stop();
        control->exit(status);
    }

    std::string script_;
    int seconds_;
    WindowControl* control_ = nullptr;
    guint timer_ = 0;
    gint64 started_at_ = 0;
    bool polling_ = false;
    int failures_ = 0;
};

class SmokeProbe final : public WindowProbe {
  public:
    explicit SmokeProbe(std::optional<Walk> walk) : walk_(std::move(walk)) {}

    void started(WindowControl& control) override {
        control_ = &control;
        say(fmt::format("main loop starts {} ms after the launch",
                        g_get_real_time() / 1000 - process_started_ms()));
        quit_signal_ = g_unix_signal_add(
            SIGUSR1,
            +[](gpointer data) -> gboolean {
                WindowControl* control = static_cast<SmokeProbe*>(data)->control_;
                if (control != nullptr && !control->choose_tray_quit()) {
                    say("the tray has no quit item");
                    control->exit(1);
                }
                return G_SOURCE_CONTINUE;
            },
            this);
    }

    void stopping() override {
        if (walk_)
            walk_->stop();
        if (quit_signal_ != 0)
            g_source_remove(quit_signal_);
        quit_signal_ = 0;
        control_ = nullptr;
    }

    void call_received(std::string_view command) override {
        if (call_seen_)
            return;
        call_seen_ = true;
        say(fmt::format("first call {}", command));
    }

    // The first ask for a page file: the engine's page process has started and loads the
    // page. Its start and this ask split the launch into the program's own start, the
    // engine's, and the page's.
    void page_requested(std::string_view) override {
        if (page_seen_)
            return;
        page_seen_ = true;
        const long long asked = g_get_real_time() / 1000 - process_started_ms();
        if (const std::optional<long long> started = page_process_started_after_ms())
            say(fmt::format("page process starts {} ms after the launch", *started));
        say(fmt::format("page asked {} ms after the launch", asked));
    }

    void reply_taken(const std::optional<std::string>& failure) override {
        if (reply_seen_)
            return;
        reply_seen_ = true;
        if (failure) {
            say(fmt::format("reply failed: {}", *failure));
            return;
        }
        say("reply delivered");
        if (control_ == nullptr)
            return;
        if (walk_) {
            walk_->start(*control_);
            return;
        }
        WindowControl* control = control_;
        control_->run_script(
            std::string(kStorageScript), [control](kithward_core::Result<std::string> launches) {
                if (launches) {
                    say(fmt::format("launches={}", *launches));
                } else {
                    say(fmt::format("storage failed: {}", launches.error().message));
                }
                control->run_script(std::string(kDownloadScript),
                                    [](kithward_core::Result<std::string> asked) {
                                        say(asked ? "download " + *asked
                                                  : "download failed: " + asked.error().message);
                                    });
            });
    }

  private:
    std::optional<Walk> walk_;
    WindowControl* control_ = nullptr;
    guint quit_signal_ = 0;
    bool call_seen_ = false;
    bool reply_seen_ = false;
    bool page_seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<Walk> walk;
    if (const char* path = std::getenv("KITHWARD_SMOKE_WALK"); path != nullptr && *path != 0) {
        auto script = kithward_core::os::read_file(path);
        if (!script) {
            say(fmt::format("FAIL cannot read {}: {}", path,
                            kithward_core::os::error_text(script.error())));
            return 1;
        }
        constexpr std::string_view kLaunched = "__LAUNCHED_AT__";
        if (const std::size_t at = script->find(kLaunched); at != std::string::npos)
            script->replace(at, kLaunched.size(), std::to_string(process_started_ms()));
        const char* seconds = std::getenv("KITHWARD_SMOKE_WALK_SECONDS");
        walk.emplace(std::move(*script), seconds != nullptr ? std::atoi(seconds) : 150);
    }
    SmokeProbe probe(std::move(walk));
    return kithward_lib::run(argc, argv, &probe);
}
