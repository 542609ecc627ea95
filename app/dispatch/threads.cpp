/*
 * Runs the page's commands and side work on three kinds of thread. CommandQueue::run takes posted
 * jobs one at a time under its mutex, and after a busy spell it runs the quiet job once the queue
 * has stood empty for `quiet`. TaskPool starts one thread per task and joins the finished ones on
 * the next spawn, and all of them in its destructor. DelayedWork keeps only the latest work handed
 * on, for one thread started on first use, which runs it when due or sooner at a pause in the
 * calls.
 */
#include "app/dispatch/threads.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace kithward_lib::dispatch {

bool CommandQueue::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void CommandQueue::when_quiet(std::chrono::milliseconds quiet, QuietJob job) {
    std::lock_guard lock(mutex_);
    quiet_ = quiet;
    quiet_job_ = std::move(job);
}

void CommandQueue::run() {
    for (;;) {
        Job job;
        bool quiet = false;
        {
            std::unique_lock lock(mutex_);
            const auto woken = [&] { return stopped_ || !jobs_.empty(); };
            // A timed wait only after a job has run and a quiet job is set. wait_for answers false
            // only on a timeout with nothing queued and no stop, which marks the quiet moment.
            if (busy_ && quiet_job_)
                quiet = !wake_.wait_for(lock, quiet_, woken);
            else
                wake_.wait(lock, woken);
            if (quiet) {
                // Clearing busy_ makes the next wait untimed, so the quiet job runs once per busy
                // spell.
                busy_ = false;
            } else if (stopped_) {
                // Dropped outside the lock: a job's destructor may answer its call.
                std::deque<Job> dropped = std::move(jobs_);
                jobs_.clear();
                lock.unlock();
                return;
            } else {
                job = std::move(jobs_.front());
                jobs_.pop_front();
                busy_ = true;
            }
        }
        if (quiet) {
            // Runs outside the lock. A false answer sets busy_ again, so it is tried after another
            // full quiet spell.
            if (!quiet_job_()) {
                std::lock_guard lock(mutex_);
                busy_ = true;
            }
            continue;
        }
        job();
    }
}

void CommandQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

TaskPool::~TaskPool() {
    std::vector<Task> tasks;
    {
        std::lock_guard lock(mutex_);
        // Joined outside the lock, since a task that calls busy() or spawn() takes mutex_ and
        // would never finish.
        tasks = std::move(tasks_);
    }
    for (Task& task : tasks) {
        if (task.thread.joinable())
            task.thread.join();
    }
}

bool TaskPool::busy() {
    std::lock_guard lock(mutex_);
    return std::any_of(tasks_.begin(), tasks_.end(),
                       [](const Task& task) { return !task.done->load(); });
}

bool TaskPool::spawn(std::move_only_function<void()> work) {
    std::lock_guard lock(mutex_);
    // Join the threads that have finished so the list does not grow with every call.
    std::erase_if(tasks_, [](Task& task) {
        // done is stored only after the work returns, so the join that follows does not wait on
        // running work.
        if (!task.done->load())
            return false;
        task.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([work = std::move(work), done]() mutable {
            work();
            done->store(true);
        });
        tasks_.push_back(Task{std::move(done), std::move(thread)});
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

DelayedWork::~DelayedWork() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void DelayedWork::post(std::function<void()> work) {
    hand_on(std::move(work), false);
}

void DelayedWork::post_at_pause(std::function<void()> work) {
    hand_on(std::move(work), true);
}

void DelayedWork::hand_on(std::function<void()> work, bool at_pause) {
    {
        std::lock_guard lock(mutex_);
        waiting_ = std::move(work);
        // Only with a calls_paused callback, because paused() calls it.
        at_pause_ = at_pause && calls_paused_;
        posted_ = std::chrono::steady_clock::now();
        due_ = posted_ + delay_;
        // Started under the lock, so posts racing on first use start a single thread.
        if (!thread_.joinable())
            thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
    }
    wake_.notify_all();
}

bool DelayedWork::paused(std::chrono::steady_clock::time_point now) const {
    return at_pause_ && now - posted_ >= pause_ && calls_paused_(pause_);
}

void DelayedWork::run(std::stop_token stop) {
    // How often work waiting for a pause looks whether the calls have paused: the calls
    // tell no one when they do.
    constexpr std::chrono::milliseconds kLook{20};
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!waiting_) {
            wake_.wait(lock, stop, [this] { return static_cast<bool>(waiting_); });
            continue;
        }
        // Woken early when newer work moved the moment on.
        const auto due = due_;
        const auto now = std::chrono::steady_clock::now();
        if (!paused(now)) {
            // With delay 3 s, pause 500 ms: a post_at_pause looks every 20 ms. It runs once 500 ms
            // have passed and the calls have paused, else at 3 s. An early `until` loops back
            // instead of running the work.
            const auto until = at_pause_ ? std::min(due, now + kLook) : due;
            if (wake_.wait_until(lock, stop, until, [this, due] { return due_ != due; }) ||
                stop.stop_requested() || until != due)
                continue;
        }
        // The lock is released while the work runs, so hand_on may leave newer work, which this
        // loop takes next.
        std::function<void()> work = std::move(waiting_);
        waiting_ = nullptr;
        lock.unlock();
        try {
            work();
        } catch (...) {
            // Work done ahead answers no one; what it failed to make is made when asked for.
        }
        lock.lock();
    }
}

}  // namespace kithward_lib::dispatch
