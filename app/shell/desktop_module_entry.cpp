// The desktop module's entry point (desktop_module.hpp): the table the program calls to
// open its window. Built into kithward_desktop.so only.
#include <memory>
#include <utility>

#include "app/platform/icon.hpp"
#include "app/platform/notifications.hpp"
#include "app/shell/desktop_module.hpp"
#include "app/shell/window.hpp"

namespace kithward_lib::shell::desktop {

namespace {

// Gives the state the desktop notifier, then runs the window; the start-up passed to run() fills
// SetupHooks with the platform icon, this window's tray and its run_before_calls, and hands them
// to session.start_up, whose result decides the status.
WindowOutcome run_window(WindowSession& session) {
    session.state.set_notifier(std::make_shared<platform::notifications::DesktopNotifier>());
    window::WindowMode window(session.state, session.commands, session.context, session.events,
                              session.probe);
    WindowOutcome outcome;
    outcome.status = window.run([&] {
        SetupHooks hooks;
        hooks.set_application_icon = [] { return platform::set_application_icon(); };
        hooks.setup_tray = [&window] { return window.setup_tray(); };
        hooks.reopen_workspace = [&window](std::function<void()> reopen) {
            window.run_before_calls(std::move(reopen));
        };
        return session.start_up(std::move(hooks));
    });
    // A restart counts only when the window ended with status 0, so a failed start-up never
    // restarts even when the page asked for one.
    outcome.restart = outcome.status == 0 && window.restart_requested();
    return outcome;
}

constexpr Entry kEntry{
    .version = kInterfaceVersion,
    .open_display = &window::open_display,
    .run_window = &run_window,
    .request_quit = &window::request_quit,
};

}  // namespace

}  // namespace kithward_lib::shell::desktop

// Default visibility exports this C-named symbol so that load() can find it with dlsym.
extern "C" __attribute__((visibility("default"))) const kithward_lib::shell::desktop::Entry*
kithward_desktop_entry() {
    return &kithward_lib::shell::desktop::kEntry;
}
