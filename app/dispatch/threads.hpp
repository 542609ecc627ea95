// The two kinds of thread on which the page's commands run. Synchronous commands run one
// after another on the one thread that runs the CommandQueue (the main thread in browser
// mode, a thread of its own beside the GTK main loop in window mode), so they never overlap; work
// that must not hold that thread up ("open_workspace") gets a thread of its own from a TaskPool.
// Both classes are safe to use from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace kithward_lib::dispatch {

class CommandQueue {
  public:
    using Job = std::move_only_function<void()>;

    // Queues a job behind the others; false, with the job dropped unrun, once the queue
    // has been stopped.
    bool post(Job job);
    // `job` runs on the queue's thread once the queue has stood empty for `quiet` after a
    // job: once per busy spell, never while a job waits; when it answers false (not the
    // moment yet), again after the next quiet spell. Set it before run().
    using QuietJob = std::move_only_function<bool()>;
    void when_quiet(std::chrono::milliseconds quiet, QuietJob job);
    // Runs queued jobs on the calling thread until stop(); jobs still queued then are
    // dropped unrun. Call it on one thread only.
    void run();
    void stop();

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopped_ = false;
    std::chrono::milliseconds quiet_{0};
    QuietJob quiet_job_;
    // A job ran since the quiet job last did.
    bool busy_ = false;
};

class TaskPool {
  public:
    TaskPool() = default;
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;
    // Waits for every task still running.
    ~TaskPool();

    // Runs `work` on a new thread; false when no thread can be started (the work is
    // dropped unrun).
    bool spawn(std::move_only_function<void()> work);
    // Whether a task is still running.
    bool busy();

  private:
    struct Task {
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    std::mutex mutex_;
    std::vector<Task> tasks_;
};

// Work worth doing ahead of the page's asks that must not run while the page starts and
// draws its first screen: it runs on a thread of its own once `delay` has passed since it
// was handed on. Only the latest work waits: handing on another restarts the wait with it
// in place of the one waiting. Work under way when more is handed on finishes first; an
// exception escaping it is dropped. The destructor leaves the waiting work undone and waits
// for work under way.
// Work handed on with post_at_pause() may start sooner: as soon as the page's calls have
// stood still for `pause` (which `calls_paused` tells; the hand-on counts as a call), and
// at the latest after `delay` all the same.
class DelayedWork {
  public:
    // Whether no call has run for the time given.
    using CallsPaused = std::function<bool(std::chrono::milliseconds)>;
    explicit DelayedWork(std::chrono::milliseconds delay,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(0),
                         CallsPaused calls_paused = nullptr)
        : delay_(delay), pause_(pause), calls_paused_(std::move(calls_paused)) {}
    DelayedWork(const DelayedWork&) = delete;
    DelayedWork& operator=(const DelayedWork&) = delete;
    ~DelayedWork();

    void post(std::function<void()> work);
    void post_at_pause(std::function<void()> work);

  private:
    void hand_on(std::function<void()> work, bool at_pause);
    void run(std::stop_token stop);
    // Whether the waiting work may start before it is due.
    bool paused(std::chrono::steady_clock::time_point now) const;

    const std::chrono::milliseconds delay_;
    const std::chrono::milliseconds pause_;
    const CallsPaused calls_paused_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::function<void()> waiting_;
    bool at_pause_ = false;
    std::chrono::steady_clock::time_point posted_;
    std::chrono::steady_clock::time_point due_;
    // Started by the first post; last, so that it ends before the members it uses.
    std::jthread thread_;
};

}  // namespace kithward_lib::dispatch
