#include "app/dispatch/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kithward_lib::dispatch {
namespace {

using namespace std::chrono_literals;

// The queue runs on a thread of its own, as in window mode; stopped and joined at the end.
class QuietJobTest : public ::testing::Test {
  protected:
    void start() {
        runner_ = std::thread([this] { queue_.run(); });
    }
    void TearDown() override {
        queue_.stop();
        if (runner_.joinable())
            runner_.join();
    }
    // Runs a job and waits until it has run.
    void run_job(std::atomic<int>& ran) {
        std::promise<void> done;
        queue_.post([&] {
            ran.fetch_add(1);
            done.set_value();
        });
        done.get_future().wait();
    }

    CommandQueue queue_;
    std::thread runner_;
};

TEST_F(QuietJobTest, RunsOnceAfterEachBusySpellAndNeverBetweenItsJobs) {
    std::atomic<int> quiet{0};
    std::atomic<int> jobs{0};
    std::atomic<bool> quiet_during_job{false};
    queue_.when_quiet(300ms, [&] {
        quiet.fetch_add(1);
        return true;
    });
    start();

    // Nothing ran yet: an idle queue is not a quiet one.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(quiet.load(), 0);

    // Jobs closer together than the quiet time: the quiet job waits for the last one.
    for (int i = 0; i < 10; ++i) {
        queue_.post([&] {
            if (quiet.load() != 0)
                quiet_during_job.store(true);
        });
        run_job(jobs);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_FALSE(quiet_during_job.load());
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(quiet.load(), 1);  // once, however long the quiet lasts

    run_job(jobs);
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(quiet.load(), 2);
    EXPECT_EQ(jobs.load(), 11);
}

TEST_F(QuietJobTest, NotTheMomentYetRunsItAgainAfterTheNextQuietSpell) {
    std::atomic<int> quiet{0};
    std::atomic<int> jobs{0};
    queue_.when_quiet(100ms, [&] { return quiet.fetch_add(1) + 1 >= 3; });
    start();
    run_job(jobs);
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(quiet.load(), 3);  // twice not the moment, then done until the next job
}

// Work handed to a DelayedWork, each piece noting when it ran.
class DelayedWorkTest : public ::testing::Test {
  protected:
    using Clock = std::chrono::steady_clock;
    std::function<void()> noting(int name) {
        return [this, name] {
            std::lock_guard lock(mutex_);
            ran_.push_back({name, Clock::now()});
        };
    }
    struct Ran {
        int name;
        Clock::time_point at;
    };
    std::vector<Ran> ran() {
        std::lock_guard lock(mutex_);
        return ran_;
    }

    std::mutex mutex_;
    std::vector<Ran> ran_;
};

TEST_F(DelayedWorkTest, OnlyTheLatestWorkRunsOnceItsWaitIsOver) {
    DelayedWork ahead(300ms);
    const auto first = Clock::now();
    ahead.post(noting(1));
    std::this_thread::sleep_for(150ms);
    // Handed on again before the first wait was over: the wait starts afresh, with it alone.
    const auto second = Clock::now();
    ahead.post(noting(2));
    std::this_thread::sleep_for(1500ms);
    const auto after_two = ran();
    ASSERT_EQ(after_two.size(), 1u);
    EXPECT_EQ(after_two[0].name, 2);
    EXPECT_GE(after_two[0].at - second, 300ms);
    EXPECT_GE(after_two[0].at - first, 450ms);

    // Once that ran, the next work waits its own time, on the same terms.
    const auto third = Clock::now();
    ahead.post(noting(3));
    std::this_thread::sleep_for(1500ms);
    const auto after_three = ran();
    ASSERT_EQ(after_three.size(), 2u);
    EXPECT_EQ(after_three[1].name, 3);
    EXPECT_GE(after_three[1].at - third, 300ms);
}

TEST_F(DelayedWorkTest, WorkUnderWayFinishesBeforeTheNextAndAFailureIsDropped) {
    DelayedWork ahead(50ms);
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    ahead.post([&, released] {
        started.set_value();
        released.wait();
        noting(1)();
        throw std::runtime_error("failed");
    });
    started.get_future().wait();
    ahead.post(noting(2));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(ran().empty());  // the second waits for the first, under way
    release.set_value();
    std::this_thread::sleep_for(1000ms);
    const auto both = ran();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].name, 1);
    EXPECT_EQ(both[1].name, 2);
}

// Work handed on to wait for a pause in the calls, which these cases make and end
// themselves: it starts once none has run for the pause (the hand-on counting as one),
// not while one is under way, and at the latest when its delay is over.
TEST_F(DelayedWorkTest, WorkAtAPauseStartsOnceTheCallsStandStill) {
    std::mutex calls_mutex;
    int under_way = 0;
    Clock::time_point last_ended{};
    auto paused = [&](std::chrono::milliseconds pause) {
        std::lock_guard lock(calls_mutex);
        return under_way == 0 && Clock::now() - last_ended >= pause;
    };
    auto call = [&](bool begins) {
        std::lock_guard lock(calls_mutex);
        under_way += begins ? 1 : -1;
        if (!begins)
            last_ended = Clock::now();
    };
    DelayedWork ahead(1500ms, 200ms, paused);

    // No call at all: it starts after the pause, long before its delay.
    const auto first = Clock::now();
    ahead.post_at_pause(noting(1));
    std::this_thread::sleep_for(1000ms);
    ASSERT_EQ(ran().size(), 1u);
    EXPECT_GE(ran()[0].at - first, 200ms);
    EXPECT_LT(ran()[0].at - first, 900ms);

    // Calls one after another: it waits for the pause after the last.
    ahead.post_at_pause(noting(2));
    for (int i = 0; i < 4; ++i) {
        call(true);
        std::this_thread::sleep_for(100ms);
        call(false);
    }
    const auto calls_ended = Clock::now();
    std::this_thread::sleep_for(800ms);
    ASSERT_EQ(ran().size(), 2u);
    EXPECT_GE(ran()[1].at - calls_ended, 190ms);

    // A call under way longer than the delay: the delay wins.
    const auto third = Clock::now();
    call(true);
    ahead.post_at_pause(noting(3));
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(ran().size(), 2u);
    std::this_thread::sleep_for(1500ms);
    call(false);
    ASSERT_EQ(ran().size(), 3u);
    EXPECT_GE(ran()[2].at - third, 1500ms);

    // Work handed on with post keeps its delay, pause or none.
    const auto fourth = Clock::now();
    ahead.post(noting(4));
    std::this_thread::sleep_for(2500ms);
    ASSERT_EQ(ran().size(), 4u);
    EXPECT_GE(ran()[3].at - fourth, 1500ms);
}

TEST_F(DelayedWorkTest, TheEndLeavesWaitingWorkUndoneAtOnce) {
    const auto start = Clock::now();
    {
        DelayedWork ahead(std::chrono::seconds(60));
        ahead.post(noting(1));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(ran().empty());
    // Never handed any work: nothing to end.
    DelayedWork idle(10ms);
}

}  // namespace
}  // namespace kithward_lib::dispatch
