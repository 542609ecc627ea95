#include "app/shell/application.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "app/dispatch/args.hpp"
#include "app/dispatch/reply_writer.hpp"
#include "app/platform/process.hpp"
#include "app/shell/plugins.hpp"

namespace kithward_lib::shell {

namespace {

// What waits for an answer while its job is queued for the command thread: a page's call
// or a file request's delivery. Dropped unrun (the queue stopped), it is refused with
// `refuse`, so that whoever waits on it always gets an answer.
template <typename Waiting, void (*refuse)(Waiting&)>
class Queued {
  public:
    explicit Queued(Waiting waiting) : waiting_(std::make_unique<Waiting>(std::move(waiting))) {}
    Queued(Queued&&) noexcept = default;
    Queued& operator=(Queued&&) noexcept = default;
    ~Queued() {
        if (waiting_)
            refuse(*waiting_);
    }
    // Hands it over; the caller answers it from now on.
    Waiting take() {
        Waiting waiting = std::move(*waiting_);
        waiting_.reset();
        return waiting;
    }

  private:
    std::unique_ptr<Waiting> waiting_;
};

void refuse_call(dispatch::Call& call) {
    call.reject_message(kShuttingDownMessage);
}

void refuse_file(Application::FileDelivery& deliver) {
    deliver(std::unexpected(dispatch::FileRefusal{503, std::string(kShuttingDownMessage)}));
}

using QueuedCall = Queued<dispatch::Call, refuse_call>;
using QueuedFile = Queued<Application::FileDelivery, refuse_file>;

// How long the commands stand still before the memory their large replies left behind goes
// back to the system, for a watcher that looks every `watch_period`. The page's calls come
// in bursts (a view's reads, a write and the reads it changes), a few milliseconds apart.
// After a write, one more follows: the watcher reports the program's own write up to a
// period later, plus the time its look takes (a second period is left for that, longer on
// a large folder whose change feed cannot be trusted), and the page then reads again what
// it names: a second more. Memory given back in between is faulted in afresh by those
// reads (on L, with a quiet second, the depth-2 ego graph's 18 MB reply took 4,400 page
// faults again 3 s after a write). Still short beside the time a person takes to look at
// the page.
std::chrono::milliseconds quiet_before_giving_back(std::chrono::milliseconds watch_period) {
    return 2 * watch_period + std::chrono::seconds(1);
}

// The buffer kept for the next large reply, and what the heaps hold free: a burst of reads
// on a large workspace frees tens of megabytes the allocator would otherwise keep resident.
// Not while a task runs: an open decodes on every core meanwhile, and would wait for each
// heap's lock and fault in again the pages handed back.
bool give_back_memory(dispatch::TaskPool& tasks) {
    if (tasks.busy())
        return false;
    dispatch::release_kept_buffers();
    platform::process::give_back_free_memory();
    return true;
}

}  // namespace

Application::Application(const AppState& state, const dispatch::Dispatcher& commands,
                         const grant::Grant& grant, const dispatch::Dispatcher& plugins,
                         std::shared_ptr<EventHub> events)
    : state_(state),
      commands_(commands),
      grant_(grant),
      plugins_(plugins),
      events_(std::move(events)),
      quiet_before_giving_back_(quiet_before_giving_back(state.workspace.watch_period())) {
    queue_.when_quiet(quiet_before_giving_back_, [this] { return give_back_memory(tasks_); });
}

Application::~Application() {
    stop();
}

void Application::invoke(dispatch::Call call) {
    if (grant::is_shell_command(call.name)) {
        if (!grant_.allows(call.name)) {
            call.reject_message(grant::not_allowed_message(call.name));
            return;
        }
        if (call.name == "plugin:opener|open_url") {
            // The scope is part of the grant: an address outside it is refused here,
            // before any opener sees it.
            auto url = dispatch::args::read_argument(
                dispatch::args::required("url", dispatch::args::read_string), call.args, call.name);
            if (!url || !grant_.url_in_scope(*url)) {
                call.reject_message(grant::url_not_allowed_message(
                    url ? *url : call.args.find("url").value_or("")));
                return;
            }
        }
        const dispatch::CommandContext context{state_, tasks_};
        if (!plugins_.dispatch(call, context))
            call.reject_message(not_provided_message(call.name));
        return;
    }

    auto job = [this, queued = QueuedCall(std::move(call))]() mutable {
        dispatch::Call call = queued.take();
        const dispatch::CommandContext context{state_, tasks_};
        // Work done ahead after an open waits for a pause in the calls (AppState::run_ahead).
        struct UnderWay {
            const AppState& state;
            explicit UnderWay(const AppState& noted) : state(noted) { state.note_command_begins(); }
            UnderWay(const UnderWay&) = delete;
            UnderWay& operator=(const UnderWay&) = delete;
            ~UnderWay() { state.note_command_ends(); }
        } under_way(state_);
        if (!commands_.dispatch(call, context)) {
            call.reject_message(dispatch::command_not_found_message(call.name));
        }
        // Calls that never stand still for the quiet time (writes one after another)
        // still let go of a large reply's buffer that none of them took. Not of the heaps'
        // free pages: given back once a second while the calls went on, they made the large
        // reads on L far slower (the whole graph 10 -> 25 ms, the ego graph 50 -> 80 ms).
        dispatch::release_kept_buffers_unused_for(quiet_before_giving_back_);
    };
    // A refused post destroys the job, whose queued call then answers for itself.
    queue_.post(std::move(job));
}

void Application::serve_file(const dispatch::FileRoute& route, std::string path,
                             FileDelivery deliver) {
    auto job = [&route, path = std::move(path), queued = QueuedFile(std::move(deliver))]() mutable {
        // Read first: should the route throw, the queued request still refuses itself.
        std::expected<dispatch::ServedFile, dispatch::FileRefusal> served =
            route ? route(path) : std::unexpected(dispatch::FileRefusal{404, "not found"});
        queued.take()(std::move(served));
    };
    // A refused post destroys the job, whose queued request then refuses itself.
    queue_.post(std::move(job));
}

void Application::run_in_turn(std::move_only_function<void()> job) {
    queue_.post(std::move(job));
}

void Application::run_commands() {
    queue_.run();
}

bool Application::start_command_thread() {
    try {
        command_thread_ = std::thread([this] { queue_.run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Application::stop() {
    queue_.stop();
    if (command_thread_.joinable())
        command_thread_.join();
}

}  // namespace kithward_lib::shell
