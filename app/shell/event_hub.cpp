/*
 * Fans each emitted event out to one queue per subscriber, with every queue and the closed flag
 * guarded by one mutex in a Core that the hub and each Subscription share, so a subscription stays
 * usable after the hub is gone. emit() copies the serialised event into each live queue and wakes
 * all waiters. next() drains its own queue, and close() marks every queue ended.
 */
#include "app/shell/event_hub.hpp"

#include <algorithm>

namespace kithward_lib::shell {

struct EventHub::Subscription::Core {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::shared_ptr<Queue>> queues;
    bool closed = false;
};

// Unlisting the queue stops emit() from filling it; only then does listener_count() stop counting
// it.
EventHub::Subscription::~Subscription() {
    std::lock_guard lock(core_->mutex);
    std::erase(core_->queues, queue_);
}

std::optional<std::vector<EventHub::Event>> EventHub::Subscription::next(
    std::chrono::milliseconds timeout) {
    std::unique_lock lock(core_->mutex);
    // On a quiet timeout the predicate is still false, so the copy below yields an empty vector.
    core_->wake.wait_for(lock, timeout, [&] { return queue_->ended || !queue_->events.empty(); });
    // Ended is tested first, so events still queued when close() ran are not handed out.
    if (queue_->ended)
        return std::nullopt;
    std::vector<Event> events(std::make_move_iterator(queue_->events.begin()),
                              std::make_move_iterator(queue_->events.end()));
    queue_->events.clear();
    return events;
}

EventHub::EventHub() : core_(std::make_shared<Subscription::Core>()) {}

std::unique_ptr<EventHub::Subscription> EventHub::subscribe() {
    auto queue = std::make_shared<Subscription::Queue>();
    std::lock_guard lock(core_->mutex);
    // A late subscriber is never listed; its first next() returns none at once.
    if (core_->closed) {
        queue->ended = true;
    } else {
        core_->queues.push_back(queue);
    }
    return std::unique_ptr<Subscription>(new Subscription(core_, std::move(queue)));
}

void EventHub::emit(std::string_view name, const json::Value& payload) {
    // Serialised once, outside the lock; the lock then orders this event against every
    // other emit for all listeners alike.
    Event event{std::string(name), json::to_string(payload)};
    {
        std::lock_guard lock(core_->mutex);
        for (const auto& queue : core_->queues) {
            if (queue->ended)
                continue;
            // A queue holding 4096 undrained events is marked ended and emptied, but stays listed
            // until its Subscription is destroyed.
            if (queue->events.size() >= kMaxQueued) {
                queue->ended = true;
                queue->events.clear();
                continue;
            }
            queue->events.push_back(event);
        }
    }
    // Notified after the lock is released, so woken listeners do not block on it at once.
    core_->wake.notify_all();
}

void EventHub::close() {
    {
        std::lock_guard lock(core_->mutex);
        core_->closed = true;
        for (const auto& queue : core_->queues)
            queue->ended = true;
    }
    core_->wake.notify_all();
}

std::size_t EventHub::listener_count() const {
    std::lock_guard lock(core_->mutex);
    return core_->queues.size();
}

}  // namespace kithward_lib::shell
