// The window's road for the page's calls without a display: the calls enter the
// Application on the GLib main loop's thread, the program's commands run on its command
// thread, and every answer comes back through the main loop.
#include "app/shell/main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/binding.hpp"
#include "app/shell/application.hpp"
#include "app/shell/plugins.hpp"
#include "core/json/json.hpp"
#include "tests/app/app_env.hpp"
#include "tests/app/shell/shell_env.hpp"
#include "tests/app/shell/shell_names.hpp"

namespace {

using namespace kithward_test::shell_names;
namespace main_loop = kithward_lib::shell::main_loop;
using namespace std::chrono_literals;
using kithward_lib::dispatch::binding::command;

struct Answer {
    std::string call;
    Reply reply;
    std::thread::id thread;
};

class MainLoopRoadTest : public ::testing::Test {
  protected:
    MainLoopRoadTest() : grant_(kithward_test::builtin_grant()) {
        state_ = folders_.make_state();
        kithward_lib::shell::add_browser_plugins(plugins_);
        // A command that holds the command thread until the test lets it go, as a full
        // scan of a large workspace would.
        commands_.add("slow_command", command([this] {
                          command_threads_.push_back(std::this_thread::get_id());
                          const int now = ++in_flight_;
                          max_in_flight_ = std::max(max_in_flight_.load(), now);
                          // Bounded, so that a road that ran it on the main loop's thread
                          // fails the test instead of hanging it.
                          (void)release_.get_future().wait_for(5s);
                          --in_flight_;
                          return json::Value("slow");
                      }));
        commands_.add("fast_command",
                      command(
                          [this](std::int64_t n) {
                              command_threads_.push_back(std::this_thread::get_id());
                              const int now = ++in_flight_;
                              max_in_flight_ = std::max(max_in_flight_.load(), now);
                              --in_flight_;
                              return json::Value(n);
                          },
                          kithward_lib::dispatch::args::required(
                              "n", kithward_lib::dispatch::args::read_i64)));
        // A text held in pieces, as the overview's is: the window takes it in one piece.
        commands_.add(
            "pieced_command",
            command(
                []() -> kithward_lib::dispatch::CommandResult<kithward_lib::dispatch::ReplyText> {
                    auto held = std::make_shared<const std::string>(R"({"a":1,"b":[2,3]})");
                    auto pieced = std::make_shared<kithward_lib::dispatch::PiecedText>();
                    pieced->owners.push_back(held);
                    const std::string_view text = *held;
                    pieced->pieces = {text.substr(0, 5), text.substr(5, 6), text.substr(11)};
                    return kithward_lib::dispatch::ReplyText{nullptr, true, std::move(pieced)};
                }));
        loop_ = g_main_loop_new(nullptr, FALSE);
    }
    ~MainLoopRoadTest() override { g_main_loop_unref(loop_); }

    // Hands a call to the application the way the window does: its answer comes back
    // through the main loop.
    void invoke(Application& app, std::string name, std::string_view arguments = "{}") {
        app.invoke(Call{name, kithward_test::call_args(arguments),
                        main_loop::answer_on_main_loop([this, name](const Reply& reply) {
                            answers_.push_back(Answer{name, reply, std::this_thread::get_id()});
                            if (answers_.size() == expected_answers_)
                                g_main_loop_quit(loop_);
                        })});
    }

    // Runs the main loop until every expected answer came, or 10 s passed.
    void run_loop() {
        const guint limit = g_timeout_add_seconds(
            10,
            +[](gpointer loop) -> gboolean {
                ADD_FAILURE() << "the answers did not all come";
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        g_main_loop_run(loop_);
        g_source_remove(limit);
    }

    kithward_test::UserFolders folders_;
    std::unique_ptr<kithward_lib::AppState> state_;
    kithward_lib::shell::grant::Grant grant_;
    Dispatcher commands_;
    Dispatcher plugins_ = kithward_lib::shell::shell_command_table();
    std::promise<void> release_;
    std::vector<std::thread::id> command_threads_;  // touched on the command thread only
    std::atomic<int> in_flight_{0};
    std::atomic<int> max_in_flight_{0};
    GMainLoop* loop_ = nullptr;
    std::vector<Answer> answers_;  // touched on the main loop's thread only
    std::size_t expected_answers_ = 0;
};

TEST_F(MainLoopRoadTest, ASlowCommandNeverHoldsUpTheMainLoopAndAnswersComeInCallOrder) {
    Application app(*state_, commands_, grant_, plugins_, std::make_shared<EventHub>());
    ASSERT_TRUE(app.start_command_thread());

    // The main loop keeps turning while the slow command runs: a timer counts its turns
    // and lets the command go only after several of them.
    struct Ticks {
        int count = 0;
        std::promise<void>* release;
        bool released = false;
    } ticks{0, &release_, false};
    const guint timer = g_timeout_add(
        5,
        +[](gpointer data) -> gboolean {
            auto* t = static_cast<Ticks*>(data);
            if (++t->count == 5) {
                t->released = true;
                t->release->set_value();
            }
            return G_SOURCE_CONTINUE;
        },
        &ticks);

    expected_answers_ = 6;
    invoke(app, "slow_command");
    invoke(app, "fast_command", R"({"n":1})");
    invoke(app, "plugin:app|name");
    invoke(app, "fast_command", R"({"n":2})");
    invoke(app, "no_such_command");
    invoke(app, "pieced_command");
    const std::thread::id main_thread = std::this_thread::get_id();
    run_loop();
    g_source_remove(timer);
    app.stop();

    ASSERT_EQ(answers_.size(), 6u);
    EXPECT_TRUE(ticks.released);
    // The shell's command is answered on the main thread at once, before the program's
    // commands, which wait behind the slow one and then answer in call order.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"plugin:app|name", R"("Kithward")"},
        {"slow_command", R"("slow")"},
        {"fast_command", "1"},
        {"fast_command", "2"},
        {"no_such_command", R"("command no_such_command not found")"},
        {"pieced_command", R"({"a":1,"b":[2,3]})"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers_[i].call, expected[i].first);
        EXPECT_EQ(answers_[i].reply.text(), expected[i].second);
        EXPECT_EQ(answers_[i].reply.pieces, nullptr);
        EXPECT_EQ(answers_[i].thread, main_thread) << "answered off the main loop";
    }
    // The program's commands ran one at a time, on one thread that is not the main one.
    EXPECT_EQ(max_in_flight_.load(), 1);
    ASSERT_EQ(command_threads_.size(), 3u);
    for (std::thread::id id : command_threads_) {
        EXPECT_EQ(id, command_threads_.front());
        EXPECT_NE(id, main_thread);
    }
}

TEST_F(MainLoopRoadTest, StoppingWaitsForTheRunningCommandAndRefusesTheQueuedOnes) {
    auto app = std::make_unique<Application>(*state_, commands_, grant_, plugins_,
                                             std::make_shared<EventHub>());
    ASSERT_TRUE(app->start_command_thread());
    expected_answers_ = 2;
    invoke(*app, "slow_command");
    invoke(*app, "fast_command", R"({"n":1})");
    // Let the slow command start, then stop while it runs and the fast one waits.
    while (in_flight_.load() == 0)
        std::this_thread::sleep_for(1ms);
    std::thread releaser([this] {
        std::this_thread::sleep_for(50ms);
        release_.set_value();
    });
    app.reset();  // stops and waits for the slow command
    releaser.join();
    run_loop();
    ASSERT_EQ(answers_.size(), 2u);
    EXPECT_EQ(answers_[0].call, "slow_command");
    EXPECT_EQ(answers_[0].reply.json, R"("slow")");
    EXPECT_EQ(answers_[1].call, "fast_command");
    EXPECT_FALSE(answers_[1].reply.ok);
    EXPECT_EQ(answers_[1].reply.json, R"("the program is shutting down")");
}

}  // namespace
