/*
 * Exercises the Application that takes page calls and file requests: ordinary commands wait in a
 * queue for one command thread, shell commands are checked against a grant and answered on the
 * caller's thread, and work still queued at stop is refused. The fixture builds an AppState over
 * temporary user folders, a dispatcher whose only command counts overlapping runs and records its
 * thread, and a RecordingPlugins table. Tests start run_commands on loop_ only when they want the
 * queue drained. Two tests also follow when the buffer of a large reply is kept between calls and
 * when it is given back.
 */
#include "app/shell/application.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/binding.hpp"
#include "app/dispatch/file_route.hpp"
#include "app/dispatch/reply_writer.hpp"
#include "app/shell/plugins.hpp"
#include "core/json/json.hpp"
#include "tests/app/app_env.hpp"
#include "tests/app/shell/shell_env.hpp"
#include "tests/app/shell/shell_names.hpp"
#include "tests/support/cases.hpp"

namespace {

using namespace kithward_test::shell_names;
using namespace std::chrono_literals;
using kithward_lib::AppState;
using kithward_lib::dispatch::CommandContext;
using kithward_lib::dispatch::FileRefusal;
using kithward_lib::dispatch::FileRoute;
using kithward_lib::dispatch::ServedFile;
using kithward_lib::dispatch::binding::command;
using Served = std::expected<ServedFile, FileRefusal>;

// A shell's plug-in table that records every call that reached it and answers as the
// browser's table does (refusing, as the Application would, what that table lacks).
class RecordingPlugins {
  public:
    // Only the six names listed are wrapped. Each wrapper records the call's name under mutex,
    // then forwards the call to inner_, the browser's own table. A name the grant blocks never
    // reaches a wrapper, so seen tells a test whether the Application let the call through.
    RecordingPlugins() {
        kithward_lib::shell::add_browser_plugins(inner_);
        for (std::string_view name :
             {"plugin:app|version", "plugin:dialog|open", "plugin:dialog|confirm",
              "plugin:process|exit", "plugin:nothing|here", "plugin:opener|open_url"}) {
            // The handler captures this, so this object must outlive table and must not be moved
            // or copied once built.
            table.add(name, [this](Call& call, const CommandContext& context) {
                {
                    std::lock_guard lock(mutex);
                    seen.push_back(call.name);
                }
                // When inner_ does not dispatch the name, the call is rejected with the shell's
                // not-provided message, so the page gets the refusal the browser table alone would
                // give.
                if (!inner_.dispatch(call, context))
                    call.reject_message(kithward_lib::shell::not_provided_message(call.name));
            });
        }
    }
    // The table handed to the Application: the shell's base commands plus the six recording
    // wrappers.
    Dispatcher table = kithward_lib::shell::shell_command_table();
    std::mutex mutex;
    // Names of the calls that reached a wrapper, in arrival order; appended under mutex.
    std::vector<std::string> seen;

  private:
    // A second, separate table holding the real browser plug-ins, so a wrapper forwards to them
    // and never to itself.
    Dispatcher inner_ = kithward_lib::shell::shell_command_table();
};

class ApplicationTest : public ::testing::Test {
  protected:
    ApplicationTest() : grant_(kithward_test::builtin_grant()) {
        state_ = folders_.make_state();
        // The one synchronous command. It raises in_flight_, keeps the highest count seen in
        // max_in_flight_ and records its thread, so two runs that overlap would leave a maximum of
        // 2 or a second thread id.
        dispatcher_.add("get_workspace_status", command([this]() {
                            const int now = ++in_flight_;
                            max_in_flight_ = std::max(max_in_flight_.load(), now);
                            {
                                std::lock_guard lock(threads_mutex_);
                                threads_.insert(std::this_thread::get_id());
                            }
                            // The pause widens the window in which an overlapping run would be
                            // caught.
                            std::this_thread::sleep_for(1ms);
                            --in_flight_;
                            return json::Value(true);
                        }));
        // Built in the body, after every member passed to it has been constructed.
        app_ = std::make_unique<Application>(*state_, dispatcher_, grant_, plugins_.table,
                                             std::make_shared<EventHub>());
    }
    ~ApplicationTest() override {
        // Stop comes before the join: the join waits for run_commands, and the stop is what lets
        // it return.
        app_->stop();
        if (loop_.joinable())
            loop_.join();
    }

    void start_command_thread() {
        // The thread id of loop_ is what tests compare the recorded command and route threads
        // against.
        loop_ = std::thread([this] { app_->run_commands(); });
    }

    std::future<Reply> invoke(std::string name, std::string_view arguments = "{}") {
        auto [respond, future] = kithward_test::reply_future();
        app_->invoke(
            Call{std::move(name), kithward_test::call_args(arguments), std::move(respond)});
        // The explicit move is needed: a structured binding is not moved implicitly on return, and
        // a future cannot be copied.
        return std::move(future);
    }

    std::future<Served> serve_file(const FileRoute& route, std::string path) {
        // The promise is shared so the callback keeps it alive for as long as the Application
        // holds the callback, after this function has returned.
        auto promise = std::make_shared<std::promise<Served>>();
        auto future = promise->get_future();
        app_->serve_file(route, std::move(path),
                         [promise](Served served) { promise->set_value(std::move(served)); });
        return future;
    }

    static Reply wait(std::future<Reply>& future) {
        // EXPECT rather than ASSERT because gtest allows ASSERT only in functions returning void;
        // a timeout is reported, and get still blocks until the reply comes.
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }

    kithward_test::UserFolders folders_;
    std::unique_ptr<AppState> state_;
    kithward_lib::shell::grant::Grant grant_;
    // Holds only get_workspace_status, so any other plain name is unknown to the Application.
    Dispatcher dispatcher_;
    // Declared before app_, so it is destroyed after the Application that uses its table.
    RecordingPlugins plugins_;
    std::unique_ptr<Application> app_;
    std::thread loop_;
    // Live runs of the command; 0 when none is running.
    std::atomic<int> in_flight_{0};
    // Highest value in_flight_ reached.
    std::atomic<int> max_in_flight_{0};
    std::mutex threads_mutex_;
    // Ids of every thread the command ran on, guarded by threads_mutex_.
    std::set<std::thread::id> threads_;
};

TEST_F(ApplicationTest, SynchronousCommandsRunOneAtATimeOnTheCommandThread) {
    start_command_thread();
    std::vector<std::future<Reply>> replies;
    std::mutex replies_mutex;
    std::vector<std::thread> callers;
    // Eight caller threads each send ten calls, so 80 calls compete for the queue at once.
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                auto future = invoke("get_workspace_status");
                std::lock_guard lock(replies_mutex);
                replies.push_back(std::move(future));
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    // Every call must have produced a future: 8 threads times 10 calls.
    ASSERT_EQ(replies.size(), 80u);
    for (auto& reply : replies)
        EXPECT_EQ(wait(reply).json, "true");
    // One at a time: no run ever saw another still in flight.
    EXPECT_EQ(max_in_flight_.load(), 1);
    EXPECT_EQ(threads_.size(), 1u);
    // All 80 runs were on loop_, not on the callers' threads.
    EXPECT_EQ(*threads_.begin(), loop_.get_id());
}

TEST_F(ApplicationTest, UnknownNamesAreRefusedNamingTheCommandAsSent) {
    start_command_thread();
    // Lookup goes by exact case: the sent name differs only in case from a known command and is
    // still unknown.
    auto reply = invoke("Get_Workspace_Status");
    const Reply r = wait(reply);
    EXPECT_FALSE(r.ok);
    // The refusal quotes the name exactly as it was sent.
    EXPECT_EQ(r.json, R"("command Get_Workspace_Status not found")");
}

TEST_F(ApplicationTest, ShellCommandsAreCheckedAgainstTheGrantBeforeTheyRun) {
    struct Case {
        const char* name;
        std::string command;
        std::string arguments;
        // Whether the grant let the call through to the plug-in table; the expected answer alone
        // cannot tell a grant refusal from a plug-in's.
        bool reaches_plugin;
        std::string answer;
        bool ok;
    };
    // The https address lies inside the opener's scope and passes the grant, then the browser
    // shell has no opener; the file address and a missing url are refused by the grant. With no
    // url the address in the message is empty, leaving two spaces after opening.
    const std::vector<Case> cases = {
        {"granted and provided", "plugin:app|version", "{}", true, R"("1.0.0")", true},
        {"granted, no dialog in a browser", "plugin:dialog|open", "{}", true,
         R"("plugin:dialog|open is not available in this shell")", false},
        {"confirm is not granted", "plugin:dialog|confirm", "{}", false,
         R"("plugin:dialog|confirm not allowed: the page's grant does not include it")", false},
        {"exit is not granted", "plugin:process|exit", "{}", false,
         R"("plugin:process|exit not allowed: the page's grant does not include it")", false},
        {"a command of no group", "plugin:nothing|here", "{}", false,
         R"("plugin:nothing|here not allowed: the page's grant does not include it")", false},
        {"open_url inside the scope", "plugin:opener|open_url",
         R"({"url":"https://example.org/x"})", true,
         R"("plugin:opener|open_url is not available in this shell")", false},
        {"open_url outside the scope", "plugin:opener|open_url", R"({"url":"file:///etc/passwd"})",
         false,
         R"("opening file:///etc/passwd is not allowed: the address is outside the opener's scope")",
         false},
        {"open_url without an address", "plugin:opener|open_url", "{}", false,
         R"("opening  is not allowed: the address is outside the opener's scope")", false},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // Cleared before each case so a count of 1 belongs to this case's call alone.
        plugins_.seen.clear();
        auto reply = invoke(c.command, c.arguments);
        const Reply r = wait(reply);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.json, c.answer);
        EXPECT_EQ(plugins_.seen.size(), c.reaches_plugin ? 1u : 0u);
    });
}

TEST_F(ApplicationTest, TheBrowserShellAnswersItsOwnCommandsAndRefusesTheOthersItLacks) {
    // A bare browser table with no recording wrappers, given to an Application of its own.
    Dispatcher browser = kithward_lib::shell::shell_command_table();
    kithward_lib::shell::add_browser_plugins(browser);
    Application app(*state_, dispatcher_, grant_, browser, std::make_shared<EventHub>());
    struct Case {
        std::string command;
        std::string arguments;
        bool ok;
        std::string answer;
    };
    // Arguments are not checked here: an array for name and a number for set_title are still
    // answered, set_title with null.
    const std::vector<Case> cases = {
        {"plugin:app|version", "{}", true, R"("1.0.0")"},
        {"plugin:app|name", "[1]", true, R"("Kithward")"},
        {"plugin:app|identifier", "{}", true, R"("com.kithward.desktop")"},
        {"plugin:window|set_title", R"({"value":42})", true, "null"},
        {"plugin:dialog|open", "{}", false,
         R"("plugin:dialog|open is not available in this shell")"},
        {"plugin:process|restart", "{}", false,
         R"("plugin:process|restart is not available in this shell")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Shell commands are answered on the calling thread; no command thread runs here.
        auto [respond, future] = kithward_test::reply_future();
        app.invoke(Call{c.command, kithward_test::call_args(c.arguments), std::move(respond)});
        // Ready at zero wait shows the reply was given inside invoke, on this thread.
        ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
        const Reply r = future.get();
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.json, c.answer);
    }
}

TEST_F(ApplicationTest, CallsLeftQueuedAtShutdownAreStillAnswered) {
    // No command thread runs: the calls wait in the queue until the stop.
    auto first = invoke("get_workspace_status");
    // Both calls sit in the queue, since nothing drains it yet.
    auto second = invoke("get_workspace_status");
    app_->stop();
    start_command_thread();  // returns at once: the queue has stopped
    for (auto* future : {&first, &second}) {
        const Reply r = wait(*future);
        EXPECT_FALSE(r.ok);
        // Queued calls are answered with the shutdown refusal rather than run or dropped.
        EXPECT_EQ(r.json, R"("the program is shutting down")");
    }
    // A call made after the stop gets the same refusal.
    auto late = invoke("get_workspace_status");
    EXPECT_EQ(wait(late).json, R"("the program is shutting down")");
}

TEST_F(ApplicationTest, ALargeRepliesBufferNoCallTookIsFreedWhileCallsGoOnWithoutAPause) {
    // Calls a fifth of a second apart never leave the commands quiet for the second after
    // which the memory of large replies goes back; the buffer of the last one must still not
    // stay resident all that while.
    start_command_thread();
    // Starts from an empty keep so kept_at_first can only come from the buffer below.
    kithward_lib::dispatch::release_kept_buffers();
    // A 2 MiB buffer (2 << 20 = 2,097,152 bytes) is made, shared and dropped at once;
    // kept_at_first shows that dropping it puts its memory in the keep.
    kithward_lib::dispatch::share_reply_text(
        kithward_lib::dispatch::reply_buffer(std::size_t{2} << 20))
        .reset();
    const auto given_back = std::chrono::steady_clock::now();
    bool kept_at_first = false;
    // About seven calls at roughly 200 ms intervals over 1.5 s, so the commands are never still
    // for a full second.
    while (std::chrono::steady_clock::now() - given_back < 1500ms) {
        auto reply = invoke("get_workspace_status");
        EXPECT_EQ(wait(reply).json, "true");
        // Only the first half second counts toward showing the buffer was kept.
        if (std::chrono::steady_clock::now() - given_back < 500ms)
            kept_at_first = kept_at_first || kithward_lib::dispatch::kept_buffers_capacity() != 0;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(kept_at_first);
    // By the end it has been given back although calls never paused for a second.
    EXPECT_EQ(kithward_lib::dispatch::kept_buffers_capacity(), 0u);
}

TEST_F(ApplicationTest, ALargeRepliesBufferOutlastsTheReadsTheWatchersReportOfAWriteBrings) {
    // After a write the watcher reports the program's own write up to a period later (and
    // its look's time), and the page reads again: those reads still find the memory the
    // write's reads left, which goes back only once they too are over and the commands stand
    // still. A period longer than half the old quiet second tells the two apart.
    constexpr auto period = 600ms;
    // An AppState with a 600 ms period; the fixture's state_ is not used here.
    AppState state(period);
    Application app(state, dispatcher_, grant_, plugins_.table, std::make_shared<EventHub>());
    // This is the Application's own start, which returns whether the command thread started;
    // unlike the fixture helper it needs no loop_.
    ASSERT_TRUE(app.start_command_thread());
    const auto call = [&] {
        auto [respond, future] = kithward_test::reply_future();
        app.invoke(
            Call{"get_workspace_status", kithward_test::call_args("{}"), std::move(respond)});
        EXPECT_EQ(wait(future).json, "true");
    };
    kithward_lib::dispatch::release_kept_buffers();
    // The calls made right after the write, before the 2 MiB buffer is dropped into the keep.
    call();  // the write's reads: one of them large
    kithward_lib::dispatch::share_reply_text(
        kithward_lib::dispatch::reply_buffer(std::size_t{2} << 20))
        .reset();
    const std::size_t kept = kithward_lib::dispatch::kept_buffers_capacity();
    ASSERT_NE(kept, 0u);

    // 1200 ms, twice the period: the watcher's report has had time to come, and the keep must
    // still hold the buffer.
    std::this_thread::sleep_for(2 * period);  // the report has come; the page reads again
    EXPECT_EQ(kithward_lib::dispatch::kept_buffers_capacity(), kept);
    // The second round of reads must find the same kept capacity, not a new or released one.
    call();
    EXPECT_EQ(kithward_lib::dispatch::kept_buffers_capacity(), kept);

    const auto read_again = std::chrono::steady_clock::now();
    // Polls every 50 ms for up to 20 s until the keep is empty.
    while (kithward_lib::dispatch::kept_buffers_capacity() != 0 &&
           std::chrono::steady_clock::now() - read_again < 20s)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(kithward_lib::dispatch::kept_buffers_capacity(), 0u);
    // The release took at least two periods after the second reads, so it waited on the configured
    // period rather than on a fixed half second.
    EXPECT_GE(std::chrono::steady_clock::now() - read_again, 2 * period);
    // This Application is local, so it is stopped here; the fixture's destructor stops only app_.
    app.stop();
}

TEST_F(ApplicationTest, FilesAreReadOnTheCommandThreadAndEachRequestIsAnsweredOnce) {
    start_command_thread();
    std::mutex route_mutex;
    std::vector<std::thread::id> route_threads;
    // The route records its thread; it serves one path and refuses every other with 404.
    const FileRoute route = [&](std::string_view path) -> Served {
        {
            std::lock_guard lock(route_mutex);
            route_threads.push_back(std::this_thread::get_id());
        }
        if (path == "/api/archives/1/file")
            return ServedFile{"bytes", "text/plain; charset=utf-8", "a.txt"};
        return std::unexpected(FileRefusal{404, "no such file"});
    };
    // An empty route: the Application answers 404 "not found" itself without calling anything.
    const FileRoute none;
    struct Case {
        const char* name;
        const FileRoute& route;
        std::string path;
        std::optional<std::string> bytes;  // none: refused
        int status;
        std::string message;
    };
    // Status and message are checked only for refusals; served files check bytes and name.
    const Case cases[] = {
        {"served", route, "/api/archives/1/file", "bytes", 0, ""},
        {"refused by the route", route, "/api/archives/2/file", std::nullopt, 404, "no such file"},
        {"no route installed", none, "/api/archives/1/file", std::nullopt, 404, "not found"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto future = serve_file(c.route, c.path);
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        const Served served = future.get();
        ASSERT_EQ(served.has_value(), c.bytes.has_value());
        if (c.bytes) {
            EXPECT_EQ(served->bytes, *c.bytes);
            EXPECT_EQ(served->file_name, "a.txt");
        } else {
            EXPECT_EQ(served.error().status, c.status);
            EXPECT_EQ(served.error().message, c.message);
        }
    });
    // Only the installed route ran, twice, and on the thread that runs the commands.
    ASSERT_EQ(route_threads.size(), 2u);
    for (const std::thread::id& id : route_threads)
        EXPECT_EQ(id, loop_.get_id());
}

TEST_F(ApplicationTest, FilesAskedForAtShutdownAreRefused) {
    int route_runs = 0;
    const FileRoute route = [&](std::string_view) -> Served {
        // Counts runs so the end can show the route was never called.
        ++route_runs;
        return ServedFile{"bytes", "text/plain", "a.txt"};
    };
    // No command thread runs: the first request waits in the queue until the stop.
    auto queued = serve_file(route, "/api/archives/1/file");
    app_->stop();
    start_command_thread();  // returns at once: the queue has stopped
    // A request made after the stop is refused at once.
    auto late = serve_file(route, "/api/archives/1/file");
    for (auto* future : {&queued, &late}) {
        ASSERT_EQ(future->wait_for(10s), std::future_status::ready);
        const Served served = future->get();
        ASSERT_FALSE(served.has_value());
        // Shutdown refusals of files carry status 503.
        EXPECT_EQ(served.error().status, 503);
        EXPECT_EQ(served.error().message, "the program is shutting down");
    }
    // Neither the queued nor the late request ran the route.
    EXPECT_EQ(route_runs, 0);
}

}  // namespace
