#include "core/worker_pool/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kithward_core::worker_pool {
namespace {

// How often each index ran, and on which threads: counted with atomics so that the check
// itself adds no ordering the pool does not give.
struct Tally {
    explicit Tally(std::size_t count) : runs(count) {}

    void record(std::size_t i) {
        runs[i].fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    }

    std::vector<std::atomic<int>> runs;
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

TEST(WorkerPoolTest, AvailableCpusIsAtLeastOne) {
    EXPECT_GE(available_cpus(), 1u);
}

TEST(WorkerPoolTest, EveryIndexRunsExactlyOnce) {
    struct Case {
        std::string name;
        std::size_t count;
        std::size_t chunk;
        std::size_t min_per_thread;
        unsigned max_threads;
    };
    const std::vector<Case> cases = {
        {"empty range", 0, 16, 128, 0},
        {"one index", 1, 16, 128, 0},
        {"fewer than one chunk", 7, 16, 1, 0},
        {"chunk of zero is taken as one", 100, 0, 1, 0},
        {"count not a multiple of the chunk", 1001, 16, 1, 0},
        {"large range, default split", 100'000, 16, 128, 0},
        {"one thread only", 5'000, 16, 1, 1},
        {"more threads asked than there are", 5'000, 1, 1, 64},
        {"too little work for helpers", 200, 16, 1'000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tally tally(c.count);
        for_each_index(
            c.count, [&](std::size_t i) { tally.record(i); }, c.chunk, c.min_per_thread,
            c.max_threads);
        for (std::size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(tally.runs[i].load(), 1) << "index " << i;
    }
}

TEST(WorkerPoolTest, SmallRangesAndOneThreadStayOnTheCaller) {
    struct Case {
        std::string name;
        std::size_t count;
        std::size_t min_per_thread;
        unsigned max_threads;
    };
    const std::vector<Case> cases = {
        {"max_threads 1", 10'000, 1, 1},
        {"fewer indexes than one thread's share", 100, 128, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tally tally(c.count);
        for_each_index(
            c.count, [&](std::size_t i) { tally.record(i); }, 16, c.min_per_thread, c.max_threads);
        EXPECT_EQ(tally.threads, std::set{std::this_thread::get_id()});
    }
}

TEST(WorkerPoolTest, LargeRangesAreSharedWithTheWorkers) {
    if (available_cpus() < 2)
        GTEST_SKIP() << "one processor: the caller does all the work";
    // Work long enough per index that helpers have time to join before the caller alone
    // has used the range up.
    const std::size_t count = 4'096;
    Tally tally(count);
    for_each_index(
        count,
        [&](std::size_t i) {
            tally.record(i);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        },
        1, 1, 0);
    EXPECT_GT(tally.threads.size(), 1u);
}

// Callers on several threads share the workers; each returns only when its own range is
// done, and no index of one range runs for another.
TEST(WorkerPoolTest, ConcurrentCallersEachGetTheirWholeRange) {
    constexpr int kCallers = 6;
    constexpr std::size_t kCount = 20'000;
    std::vector<std::unique_ptr<Tally>> tallies;
    for (int c = 0; c < kCallers; ++c)
        tallies.push_back(std::make_unique<Tally>(kCount));
    // One byte per caller: the callers write their own elements at once, which the bits of
    // a std::vector<bool> (several to a byte) would make a race.
    std::vector<char> complete_on_return(kCallers, 0);
    {
        std::vector<std::jthread> callers;
        for (int c = 0; c < kCallers; ++c) {
            callers.emplace_back([&, c] {
                Tally& tally = *tallies[static_cast<std::size_t>(c)];
                for_each_index(
                    kCount, [&](std::size_t i) { tally.record(i); }, 8, 64);
                bool complete = true;
                for (std::size_t i = 0; i < kCount; ++i)
                    complete = complete && tally.runs[i].load() == 1;
                complete_on_return[static_cast<std::size_t>(c)] = complete;
            });
        }
    }
    for (int c = 0; c < kCallers; ++c)
        EXPECT_TRUE(complete_on_return[static_cast<std::size_t>(c)]) << "caller " << c;
}

// Many short calls one after another: a helper that joined a finished range must not
// run indexes of the next one, nor may a caller return while a helper is still inside.
TEST(WorkerPoolTest, BackToBackCallsNeverLeakIntoEachOther) {
    for (int round = 0; round < 500; ++round) {
        const std::size_t count = 64 + static_cast<std::size_t>(round % 7) * 31;
        auto tally = std::make_unique<Tally>(count);
        for_each_index(
            count, [&](std::size_t i) { tally->record(i); }, 1, 1);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(tally->runs[i].load(), 1) << "round " << round << " index " << i;
        // Destroyed right away: a helper still running this round would touch freed memory
        // (caught by the sanitizers of the fuzz build, and by the counts of the next round).
        tally.reset();
    }
}

// A range that goes first is served while an ordinary range still holds every worker: the
// workers leave the ordinary range between two chunks, help the first one, and come back.
// Served in turn, the first range would run on its caller alone until the ordinary one is
// used up. Both ranges still run each index exactly once.
TEST(WorkerPoolTest, ARangeThatGoesFirstIsServedBeforeTheRangesUnderWay) {
    if (available_cpus() < 3)
        GTEST_SKIP() << "too few processors for helpers to share";
    constexpr std::size_t kLong = 4'000;  // about half a second on eight threads
    constexpr std::size_t kFirst = 64;
    Tally in_turn(kLong);
    Tally first(kFirst);
    std::atomic<std::size_t> in_turn_done{0};
    std::atomic<bool> started{false};
    std::size_t in_turn_done_when_first_ended = 0;
    std::thread::id first_caller;
    {
        std::jthread long_caller([&] {
            for_each_index(
                kLong,
                [&](std::size_t i) {
                    started.store(true);
                    in_turn.record(i);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    in_turn_done.fetch_add(1);
                },
                1, 1);
        });
        while (!started.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every helper joined
        std::jthread first_caller_thread([&] {
            first_caller = std::this_thread::get_id();
            for_each_index(
                kFirst,
                [&](std::size_t i) {
                    first.record(i);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                },
                1, 1, 0, Order::first);
            in_turn_done_when_first_ended = in_turn_done.load();
        });
    }
    for (std::size_t i = 0; i < kLong; ++i)
        ASSERT_EQ(in_turn.runs[i].load(), 1) << "in turn, index " << i;
    for (std::size_t i = 0; i < kFirst; ++i)
        ASSERT_EQ(first.runs[i].load(), 1) << "first, index " << i;
    // Helpers joined the first range...
    EXPECT_GT(first.threads.size(), 1u);
    EXPECT_TRUE(first.threads.contains(first_caller));
    // ...while the ordinary range was still far from done.
    EXPECT_LT(in_turn_done_when_first_ended, kLong / 2);
    // And came back to it: it did not end on its caller alone.
    EXPECT_GT(in_turn.threads.size(), 2u);
}

// A range that goes first and wants fewer helpers than there are leaves the others with
// the ranges under way; many such ranges back to back beside an ordinary one never lose
// or repeat an index of either.
TEST(WorkerPoolTest, RangesThatGoFirstBesideOrdinaryOnesRunEachIndexOnce) {
    constexpr std::size_t kOrdinary = 200'000;
    Tally ordinary(kOrdinary);
    std::jthread beside([&] {
        for_each_index(
            kOrdinary, [&](std::size_t i) { ordinary.runs[i].fetch_add(1); }, 64, 64);
    });
    for (int round = 0; round < 300; ++round) {
        const std::size_t count = 1 + static_cast<std::size_t>(round % 13) * 17;
        auto tally = std::make_unique<Tally>(count);
        for_each_index(
            count, [&](std::size_t i) { tally->runs[i].fetch_add(1); }, 1, 1,
            static_cast<unsigned>(1 + round % 4), Order::first);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(tally->runs[i].load(), 1) << "round " << round << " index " << i;
    }
    beside.join();
    for (std::size_t i = 0; i < kOrdinary; ++i)
        ASSERT_EQ(ordinary.runs[i].load(), 1) << "ordinary, index " << i;
}

// While held back, a large range runs on its caller alone, as with one thread, and still
// runs each index once; once the last hold is gone, the workers join the range that was
// already under way instead of leaving its rest to the caller.
TEST(WorkerPoolTest, HeldBackWorkersJoinTheRangeUnderWayOnceReleased) {
    if (available_cpus() < 2)
        GTEST_SKIP() << "one processor: the caller does all the work";
    constexpr std::size_t kCount = 2'000;
    Tally held(kCount);
    Tally released(kCount);
    std::thread::id caller;
    std::atomic<bool> second_started{false};
    std::atomic<bool> released_now{false};
    std::atomic<std::size_t> done_while_held{0};
    std::atomic<std::size_t> helped_while_held{0};
    {
        std::optional<HeldBack> outer(std::in_place);
        std::optional<HeldBack> inner(std::in_place);
        std::jthread caller_thread([&] {
            caller = std::this_thread::get_id();
            for_each_index(
                kCount,
                [&](std::size_t i) {
                    held.record(i);
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                },
                1, 1);
            const std::thread::id self = std::this_thread::get_id();
            for_each_index(
                kCount,
                [&](std::size_t i) {
                    released.record(i);
                    second_started.store(true);
                    if (!released_now.load()) {
                        done_while_held.fetch_add(1);
                        if (std::this_thread::get_id() != self)
                            helped_while_held.fetch_add(1);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                },
                1, 1);
        });
        while (!second_started.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        inner.reset();  // one hold of two gone: still held
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Set before the last hold goes: no worker can join until after it.
        released_now.store(true);
        outer.reset();
    }
    for (std::size_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(held.runs[i].load(), 1) << "held, index " << i;
        ASSERT_EQ(released.runs[i].load(), 1) << "released, index " << i;
    }
    EXPECT_EQ(held.threads, std::set<std::thread::id>{caller});
    // The caller alone ran the second range while a hold was left...
    EXPECT_GT(done_while_held.load(), 0u);
    EXPECT_EQ(helped_while_held.load(), 0u);
    EXPECT_LT(done_while_held.load(), kCount / 2);
    // ...and workers joined it once the last one went.
    EXPECT_GT(released.threads.size(), 1u);
}

}  // namespace
}  // namespace kithward_core::worker_pool
