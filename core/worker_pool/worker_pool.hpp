// One set of worker threads for the whole process, started on first use and kept for the
// rest of it. Scans decode files on it instead of starting threads of their own: threads
// started per scan each leave an allocator arena behind, and resident memory then climbs
// with every scan. `for_each_index` splits a range over the workers and the calling
// thread and returns when every index has run.
// Threading: any thread may call `for_each_index`; calls from several threads share the
// workers and each waits only for its own range. Workers serve ranges in the order they
// came, except that a range marked `Order::first` is served before every ordinary one:
// workers busy with an ordinary range leave it between two chunks to join it, and come
// back once it wants no more helpers. The function handed in must not throw
// and must not call `for_each_index` again (a worker waiting on its own pool could stall).
#pragma once

#include <cstddef>
#include <functional>

namespace kithward_core::worker_pool {

// The processors this process may run on (at least 1).
unsigned available_cpus();

// Whether a range waits its turn among the others or goes before them. For a range on a
// path where others wait on it (a chain of steps, one thread taking each step's result),
// while the ranges beside it can wait; never for a range whose indexes each take long, or
// the ranges it stops are held up as long.
enum class Order { in_turn, first };

// Runs `work(i)` for every i in [0, count), in chunks of `chunk` indexes, on at most
// `max_threads` threads (the caller included; 0: as many as there are processors). With
// fewer than `min_per_thread` indexes per extra thread, fewer helpers join.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work,
                    std::size_t chunk = 16, std::size_t min_per_thread = 128,
                    unsigned max_threads = 0, Order order = Order::in_turn);

// While a `HeldBack` lives, the workers join no range: each caller does its own range alone,
// as with one thread, and the workers join the ranges still under way once the last one is
// gone. For work that must not crowd out other work of the process for a while (the first
// moments of start-up, when the window's engine loads its libraries and starts its processes)
// yet should have every processor afterwards.
// Threading: made and destroyed on any thread; the holds of several threads add up.
class HeldBack {
  public:
    HeldBack();
    ~HeldBack();
    HeldBack(const HeldBack&) = delete;
    HeldBack& operator=(const HeldBack&) = delete;
};

}  // namespace kithward_core::worker_pool
