// The shell's side of the back end's events: an EventSink (app/state/events.hpp) that hands every
// emitted event to each connected page listener (an SSE stream of the HTTP bridge, a web view), in
// the order of emission. Events emitted while nobody listens are dropped, as a page that has not
// subscribed yet misses them. Thread-safe: emit() from any thread never waits on a listener; each
// subscription is drained by one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/events.hpp"

namespace kithward_lib::shell {

namespace json = kithward_core::json;

class EventHub final : public EventSink {
  public:
    struct Event {
        std::string name;
        std::string data;  // the payload's compact JSON text

        bool operator==(const Event&) const = default;
    };

    // A listener whose queue outgrows this many events is cut off (its page reconnects);
    // a stalled page must not make the back end hoard memory.
    static constexpr std::size_t kMaxQueued = 4096;

    class Subscription {
      public:
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        // The events emitted since the last call, waiting up to `timeout` for the first;
        // empty after a quiet timeout. None once the hub is closed or this listener was
        // cut off: the listener should then end.
        std::optional<std::vector<Event>> next(std::chrono::milliseconds timeout);

      private:
        friend class EventHub;
        struct Core;
        struct Queue {
            std::deque<Event> events;
            bool ended = false;
        };
        Subscription(std::shared_ptr<Core> core, std::shared_ptr<Queue> queue)
            : core_(std::move(core)), queue_(std::move(queue)) {}
        std::shared_ptr<Core> core_;
        std::shared_ptr<Queue> queue_;
    };

    EventHub();

    // Starts listening; events emitted from now on reach the subscription.
    std::unique_ptr<Subscription> subscribe();
    // Queues the event for every current listener.
    void emit(std::string_view name, const json::Value& payload) override;
    // Ends every subscription, present and future (shutdown).
    void close();
    std::size_t listener_count() const;

  private:
    std::shared_ptr<Subscription::Core> core_;
};

}  // namespace kithward_lib::shell
