// The running shell as the page sees it: every call of the page enters through invoke(),
// from whichever transport carries it. Shell commands are checked against the page's grant
// and answered by the plug-ins; the program's own commands are queued for the one command
// thread, where the dispatcher matches the name and runs the glue, so synchronous commands
// never overlap. Events go out through the EventHub. invoke() may be called from any
// thread; run_commands() runs on the command thread only.
#pragma once

#include <memory>

#include "app/shell/call.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/shell/event_hub.hpp"
#include "app/shell/grant.hpp"
#include "app/shell/plugins.hpp"
#include "app/shell/threads.hpp"
#include "app/state.hpp"

namespace kithward_lib::shell {

class Application {
  public:
    // Every reference must outlive the application.
    Application(const AppState& state, const Dispatcher& dispatcher, const grant::Grant& grant,
                ShellPlugins& plugins, std::shared_ptr<EventHub> events);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    // Waits for the tasks still running ("open_workspace").
    ~Application();

    // Takes one call of the page; it is answered exactly once, possibly later and from
    // another thread.
    void invoke(Call call);

    // Queues work for the command thread behind the calls already queued; false once
    // stopped.
    bool post(CommandQueue::Job job);
    // Runs the command thread's queue on the calling thread until stop().
    void run_commands();
    // Ends run_commands(); calls still queued are answered with a refusal.
    void stop();

    const std::shared_ptr<EventHub>& events() const { return events_; }

  private:
    const AppState& state_;
    const Dispatcher& dispatcher_;
    const grant::Grant& grant_;
    ShellPlugins& plugins_;
    std::shared_ptr<EventHub> events_;
    CommandQueue queue_;
    TaskPool tasks_;
};

// The refusal of a call that the program can no longer run.
inline constexpr std::string_view kShuttingDownMessage = "the program is shutting down";

}  // namespace kithward_lib::shell
