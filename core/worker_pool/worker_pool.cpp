#include "core/worker_pool/worker_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace kithward_core::worker_pool {
namespace {

// One range being worked on: helpers and the caller take chunks from `next` until it is
// used up; the caller waits until every helper that joined has left.
struct Task {
    std::size_t count = 0;
    std::size_t chunk = 1;
    const std::function<void(std::size_t)>* work = nullptr;
    std::atomic<std::size_t> next{0};
    std::size_t helpers_wanted = 0;  // how many workers may still join (under the pool lock)
    std::size_t helpers_active = 0;  // joined and not yet left (under the pool lock)

    void run() {
        for (;;) {
            std::size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= count)
                return;
            std::size_t end = std::min(begin + chunk, count);
            for (std::size_t i = begin; i < end; ++i)
                (*work)(i);
        }
    }
};

class Pool {
  public:
    explicit Pool(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) {
            try {
                // Detached: the pool lives as long as the process and is never destroyed,
                // so a scan under way at exit cannot hold the exit up.
                std::thread([this] { serve(); }).detach();
                ++size_;
            } catch (const std::system_error&) {
                break;  // fewer helpers; callers still do their own work
            }
        }
    }

    std::size_t size() const { return size_; }

    void run(Task& task) {
        {
            std::lock_guard lock(mutex_);
            if (task.helpers_wanted > 0) {
                queue_.push_back(&task);
                wake_.notify_all();
            }
        }
        task.run();
        std::unique_lock lock(mutex_);
        // No helper may join once the caller has finished: remove the task if it waits.
        std::erase(queue_, &task);
        task.helpers_wanted = 0;
        done_.wait(lock, [&] { return task.helpers_active == 0; });
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            Task* task = queue_.front();
            ++task->helpers_active;
            if (--task->helpers_wanted == 0)
                queue_.pop_front();
            lock.unlock();
            task->run();
            lock.lock();
            if (--task->helpers_active == 0)
                done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Task*> queue_;
    std::size_t size_ = 0;
};

Pool& pool() {
    // Never destroyed (see the constructor); idle helpers sleep on the condition variable.
    static Pool* instance = new Pool(available_cpus() > 1 ? available_cpus() - 1 : 0);
    return *instance;
}

}  // namespace

unsigned available_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<unsigned>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work,
                    std::size_t chunk, std::size_t min_per_thread, unsigned max_threads) {
    if (count == 0)
        return;
    Task task;
    task.count = count;
    task.chunk = std::max<std::size_t>(chunk, 1);
    task.work = &work;
    std::size_t threads = max_threads == 0 ? available_cpus() : max_threads;
    threads = std::min(threads, count / std::max<std::size_t>(min_per_thread, 1));
    if (threads <= 1) {
        task.run();
        return;
    }
    Pool& shared = pool();
    task.helpers_wanted = std::min(threads - 1, shared.size());
    shared.run(task);
}

}  // namespace kithward_core::worker_pool
