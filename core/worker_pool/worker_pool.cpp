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
    Order order = Order::in_turn;
    std::atomic<std::size_t> next{0};
    std::size_t helpers_wanted = 0;  // how many workers may still join (under the pool lock)
    std::size_t helpers_active = 0;  // joined and not yet left (under the pool lock)
    bool closed = false;             // the caller is done: nobody joins (under the pool lock)

    // Takes chunks until the range is used up, or, when `yield_to` is given, until it
    // names a range that goes first and wants helpers. True when it left indexes behind.
    bool run(const std::atomic<std::size_t>* yield_to = nullptr) {
        for (;;) {
            if (yield_to != nullptr && yield_to->load(std::memory_order_relaxed) > 0)
                return next.load(std::memory_order_relaxed) < count;
            std::size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= count)
                return false;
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

    void hold() {
        std::lock_guard lock(mutex_);
        ++holds_;
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            if (--holds_ > 0)
                return;
        }
        // Every waiting range may want several of them.
        wake_.notify_all();
    }

    void run(Task& task) {
        {
            std::lock_guard lock(mutex_);
            if (task.helpers_wanted > 0) {
                queue_of(task).push_back(&task);
                note_first_waiting();
                // As many as may join: the others would only wake to find nothing.
                for (std::size_t i = 0; i < task.helpers_wanted; ++i)
                    wake_.notify_one();
            }
        }
        task.run();
        std::unique_lock lock(mutex_);
        // No helper may join once the caller has finished: remove the task if it waits.
        std::erase(queue_of(task), &task);
        note_first_waiting();
        task.helpers_wanted = 0;
        task.closed = true;
        done_.wait(lock, [&] { return task.helpers_active == 0; });
    }

  private:
    std::deque<Task*>& queue_of(const Task& task) {
        return task.order == Order::first ? first_ : queue_;
    }
    // Under the lock, whenever `first_` changes.
    void note_first_waiting() { first_waiting_.store(first_.size(), std::memory_order_relaxed); }

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return holds_ == 0 && (!first_.empty() || !queue_.empty()); });
            std::deque<Task*>& from = first_.empty() ? queue_ : first_;
            Task* task = from.front();
            ++task->helpers_active;
            if (--task->helpers_wanted == 0) {
                from.pop_front();
                note_first_waiting();
            }
            lock.unlock();
            const bool left = task->run(task->order == Order::first ? nullptr : &first_waiting_);
            lock.lock();
            // Left for a range that goes first: the range it left waits at the head of the
            // queue (it came before the others) for this helper or another to come back.
            if (left && !task->closed && task->helpers_wanted++ == 0)
                queue_.push_front(task);
            if (--task->helpers_active == 0)
                done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Task*> first_;  // ranges that go first and want helpers, oldest first
    std::deque<Task*> queue_;  // the other ranges that want helpers, oldest first
    // The size of `first_`, read without the lock by helpers between two chunks.
    std::atomic<std::size_t> first_waiting_{0};
    std::size_t size_ = 0;
    std::size_t holds_ = 0;  // HeldBack objects alive (under the lock)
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
                    std::size_t chunk, std::size_t min_per_thread, unsigned max_threads,
                    Order order) {
    if (count == 0)
        return;
    Task task;
    task.count = count;
    task.chunk = std::max<std::size_t>(chunk, 1);
    task.work = &work;
    task.order = order;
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

HeldBack::HeldBack() {
    pool().hold();
}

HeldBack::~HeldBack() {
    pool().release();
}

}  // namespace kithward_core::worker_pool
