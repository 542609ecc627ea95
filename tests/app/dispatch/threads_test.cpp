#include "app/dispatch/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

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

}  // namespace
}  // namespace kithward_lib::dispatch
