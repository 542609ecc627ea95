#include "app/shell/application.hpp"

#include <optional>
#include <string>
#include <utility>

namespace kithward_lib::shell {

namespace {

// A call queued for the command thread. Dropping it unrun (the queue stopped) still
// answers the page, so no call is left hanging.
class QueuedCall {
  public:
    explicit QueuedCall(Call call) : call_(std::make_unique<Call>(std::move(call))) {}
    QueuedCall(QueuedCall&&) noexcept = default;
    QueuedCall& operator=(QueuedCall&&) noexcept = default;
    ~QueuedCall() {
        if (call_)
            call_->reject_message(kShuttingDownMessage);
    }
    // Hands the call over; the caller answers it from now on.
    Call take() {
        Call call = std::move(*call_);
        call_.reset();
        return call;
    }

  private:
    std::unique_ptr<Call> call_;
};

}  // namespace

Application::Application(const AppState& state, const Dispatcher& dispatcher,
                         const grant::Grant& grant, ShellPlugins& plugins,
                         std::shared_ptr<EventHub> events)
    : state_(state),
      dispatcher_(dispatcher),
      grant_(grant),
      plugins_(plugins),
      events_(std::move(events)) {}

Application::~Application() {
    queue_.stop();
}

void Application::invoke(Call call) {
    if (grant::is_shell_command(call.name)) {
        if (!grant_.allows(call.name)) {
            call.reject_message(grant::not_allowed_message(call.name));
            return;
        }
        if (call.name == "plugin:opener|open_url") {
            // The scope is part of the grant: an address outside it is refused here,
            // before any opener sees it.
            const std::optional<std::string_view> url_text = call.args.find("url");
            std::optional<std::string> url;
            if (url_text) {
                if (auto value = json::parse(*url_text); value && value->is_string()) {
                    url = *value->if_string();
                }
            }
            if (!url || !grant_.url_in_scope(*url)) {
                call.reject_message(
                    grant::url_not_allowed_message(url ? *url : url_text.value_or("")));
                return;
            }
        }
        if (!plugins_.handle(call))
            call.reject_message(not_provided_message(call.name));
        return;
    }

    auto job = [this, queued = QueuedCall(std::move(call))]() mutable {
        Call call = queued.take();
        const CommandContext context{state_, tasks_};
        if (!dispatcher_.dispatch(call, context)) {
            call.reject_message(command_not_found_message(call.name));
        }
    };
    // A refused post destroys the job, whose queued call then answers for itself.
    queue_.post(std::move(job));
}

bool Application::post(CommandQueue::Job job) {
    return queue_.post(std::move(job));
}

void Application::run_commands() {
    queue_.run();
}

void Application::stop() {
    queue_.stop();
}

}  // namespace kithward_lib::shell
