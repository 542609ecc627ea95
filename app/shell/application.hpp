// The running shell as the page sees it: every call of the page enters through invoke(),
// from whichever transport carries it (the browser's HTTP bridge, the window's web view).
// Shell commands ("plugin:…") are checked against the page's grant and answered by the
// shell's plug-in table on the calling thread; the program's own commands are queued for
// the one command thread, where the command table matches the name and runs the glue, so
// they never overlap and run in call order. Events go out through the EventHub.
// invoke() may be called from any thread. The command thread is either a thread that
// calls run_commands() (browser mode: the main thread) or the one start_command_thread()
// starts (window mode, beside the GTK main loop).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/dispatch/call.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/file_route.hpp"
#include "app/dispatch/threads.hpp"
#include "app/shell/event_hub.hpp"
#include "app/shell/grant.hpp"
#include "app/state/app_state.hpp"

namespace kithward_lib::shell {

class Application {
  public:
    // Every reference must outlive the application. `commands` is the program's command
    // table, `plugins` the shell's (plugins.hpp).
    Application(const AppState& state, const dispatch::Dispatcher& commands,
                const grant::Grant& grant, const dispatch::Dispatcher& plugins,
                std::shared_ptr<EventHub> events);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    // Stops the command thread and waits for the tasks still running ("open_workspace").
    ~Application();

    // Takes one call of the page; it is answered exactly once, possibly later and from
    // another thread.
    void invoke(dispatch::Call call);

    // What a served file's reader is handed: the file, or why it is refused.
    using FileDelivery = std::move_only_function<void(
        std::expected<dispatch::ServedFile, dispatch::FileRefusal> served)>;
    // Reads one of the program's own files (`path` under "/api/") through `route` on the
    // command thread, in turn with the calls, so that a transport whose thread must not wait
    // on a disk (the window's main loop) never runs a route itself. `deliver` is called
    // exactly once, on the command thread; with a 503 refusal when the program is shutting
    // down, and with a 404 one when there is no route. `route` must outlive the command
    // thread.
    void serve_file(const dispatch::FileRoute& route, std::string path, FileDelivery deliver);

    // Queues `job` for the command thread in turn with the calls: start-up work that every
    // call queued after it must find done. Dropped unrun once the program is shutting down.
    void run_in_turn(std::move_only_function<void()> job);

    // Runs the command thread's queue on the calling thread until stop().
    void run_commands();
    // Runs the queue on a thread of its own until stop(); false when no thread can be
    // started. Call it at most once, and not together with run_commands().
    bool start_command_thread();
    // Ends the command thread (waiting for the command it runs, when start_command_thread
    // started it); calls still queued are answered with a refusal. Not from the command
    // thread itself.
    void stop();

    const std::shared_ptr<EventHub>& events() const { return events_; }

  private:
    const AppState& state_;
    const dispatch::Dispatcher& commands_;
    const grant::Grant& grant_;
    const dispatch::Dispatcher& plugins_;
    std::shared_ptr<EventHub> events_;
    // How long the commands stand still before the memory of large replies goes back.
    std::chrono::milliseconds quiet_before_giving_back_;
    dispatch::CommandQueue queue_;
    dispatch::TaskPool tasks_;
    std::thread command_thread_;
};

// The refusal of a call that the program can no longer run.
inline constexpr std::string_view kShuttingDownMessage = "the program is shutting down";

}  // namespace kithward_lib::shell
