#include "app/shell/application.hpp"

#include <expected>
#include <string>
#include <system_error>
#include <utility>

#include "app/dispatch/args.hpp"
#include "app/shell/plugins.hpp"

namespace kithward_lib::shell {

namespace {

// A call queued for the command thread. Dropping it unrun (the queue stopped) still
// answers the page, so no call is left hanging.
class QueuedCall {
  public:
    explicit QueuedCall(dispatch::Call call)
        : call_(std::make_unique<dispatch::Call>(std::move(call))) {}
    QueuedCall(QueuedCall&&) noexcept = default;
    QueuedCall& operator=(QueuedCall&&) noexcept = default;
    ~QueuedCall() {
        if (call_)
            call_->reject_message(kShuttingDownMessage);
    }
    // Hands the call over; the caller answers it from now on.
    dispatch::Call take() {
        dispatch::Call call = std::move(*call_);
        call_.reset();
        return call;
    }

  private:
    std::unique_ptr<dispatch::Call> call_;
};

// A file request queued for the command thread; dropped unrun, it is refused, so that the
// transport waiting on it always gets its answer.
class QueuedFile {
  public:
    explicit QueuedFile(Application::FileDelivery deliver)
        : deliver_(std::make_unique<Application::FileDelivery>(std::move(deliver))) {}
    QueuedFile(QueuedFile&&) noexcept = default;
    QueuedFile& operator=(QueuedFile&&) noexcept = default;
    ~QueuedFile() {
        if (deliver_)
            (*deliver_)(
                std::unexpected(dispatch::FileRefusal{503, std::string(kShuttingDownMessage)}));
    }
    void deliver(std::expected<dispatch::ServedFile, dispatch::FileRefusal> served) {
        auto deliver = std::move(deliver_);
        (*deliver)(std::move(served));
    }

  private:
    std::unique_ptr<Application::FileDelivery> deliver_;
};

}  // namespace

Application::Application(const AppState& state, const dispatch::Dispatcher& commands,
                         const grant::Grant& grant, const dispatch::Dispatcher& plugins,
                         std::shared_ptr<EventHub> events)
    : state_(state),
      commands_(commands),
      grant_(grant),
      plugins_(plugins),
      events_(std::move(events)) {}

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
        if (!commands_.dispatch(call, context)) {
            call.reject_message(dispatch::command_not_found_message(call.name));
        }
    };
    // A refused post destroys the job, whose queued call then answers for itself.
    queue_.post(std::move(job));
}

void Application::serve_file(const dispatch::FileRoute& route, std::string path,
                             FileDelivery deliver) {
    auto job = [&route, path = std::move(path), queued = QueuedFile(std::move(deliver))]() mutable {
        if (route)
            queued.deliver(route(path));
        else
            queued.deliver(std::unexpected(dispatch::FileRefusal{404, "not found"}));
    };
    // A refused post destroys the job, whose queued request then refuses itself.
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
