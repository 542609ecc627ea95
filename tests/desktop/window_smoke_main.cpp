// The program as the window smoke test (window_smoke.sh) runs it: kithward itself, with a
// probe in its window that reports the steps the test waits for on standard output and
// takes SIGUSR1 as a click on the tray's "退出". The shipped program has no such hook.
//   kithward-smoke: first call NAME       the page's first call reached the back end
//   kithward-smoke: reply delivered       its answer reached the page's script
//   kithward-smoke: launches=N            the page's storage has counted N launches
//   kithward-smoke: download asked        the page offered a file for saving
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/lib.hpp"
#include "app/shell/window.hpp"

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

void say(const std::string& line) {
    std::fputs(("kithward-smoke: " + line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

class SmokeProbe final : public WindowProbe {
  public:
    void started(WindowControl& control) override {
        control_ = &control;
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
    WindowControl* control_ = nullptr;
    guint quit_signal_ = 0;
    bool call_seen_ = false;
    bool reply_seen_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    SmokeProbe probe;
    return kithward_lib::run(argc, argv, &probe);
}
