#include "app/dispatch/threads.hpp"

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

void CommandQueue::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
            if (stopped_) {
                // Dropped outside the lock: a job's destructor may answer its call.
                std::deque<Job> dropped = std::move(jobs_);
                jobs_.clear();
                lock.unlock();
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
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
        tasks = std::move(tasks_);
    }
    for (Task& task : tasks) {
        if (task.thread.joinable())
            task.thread.join();
    }
}

bool TaskPool::spawn(std::move_only_function<void()> work) {
    std::lock_guard lock(mutex_);
    // Join the threads that have finished so the list does not grow with every call.
    std::erase_if(tasks_, [](Task& task) {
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

}  // namespace kithward_lib::dispatch
