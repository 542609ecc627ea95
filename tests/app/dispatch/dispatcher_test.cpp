/*
 * Exercises Dispatcher, the table that maps a command name to a handler built by command or
 * blocking_command from a callable and a list of argument readers. The fixture registers handlers
 * whose bodies record each run in a shared Probe, so a test can tell whether a handler ran and
 * with which values. A call goes through dispatch_here on the current thread and yields a Reply
 * whose json is either the result or a refusal. A name that matches nothing gives no reply.
 * Blocking commands answer later through a future filled from another thread.
 */
#include "app/dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/args.hpp"
#include "app/dispatch/binding.hpp"
#include "core/json/json.hpp"
#include "tests/app/app_env.hpp"
#include "tests/app/shell/shell_env.hpp"
#include "tests/support/cases.hpp"

namespace {

namespace json = kithward_core::json;
namespace args = kithward_lib::dispatch::args;
using kithward_lib::AppState;
using kithward_lib::dispatch::Call;
using kithward_lib::dispatch::CallArgs;
using kithward_lib::dispatch::CommandContext;
using kithward_lib::dispatch::CommandError;
using kithward_lib::dispatch::CommandResult;
using kithward_lib::dispatch::Dispatcher;
using kithward_lib::dispatch::Reply;
using kithward_lib::dispatch::TaskPool;
using kithward_lib::dispatch::TextRefusal;
using kithward_lib::dispatch::TextResult;
using kithward_lib::dispatch::args::optional;
using kithward_lib::dispatch::args::required;
using kithward_lib::dispatch::binding::blocking_command;
using kithward_lib::dispatch::binding::command;

// A record reader like the handlers' payload readers: an object with a text "name".
args::ArgResult<std::string> read_payload(const json::Value& value) {
    // The record name given here appears in the refusals for null and wrong-type payloads, as
    // "expected struct PersonPayload".
    auto record = args::RecordReader::open(value, "PersonPayload", {"name"});
    if (!record)
        return std::unexpected(record.error());
    return record->required("name", args::read_string);
}

// runs counts every handler run, and last holds the most recent run's arguments rendered as text.
// A refusal is proven by runs not changing.
struct Probe {
    std::atomic<int> runs{0};
    std::string last;
};

class DispatcherTest : public ::testing::Test {
  protected:
    // A handler's parameters follow the order of its readers, then may end with the AppState.
    // create_relationship_type and open_workspace_in_finder show that the AppState can be left
    // out.
    DispatcherTest() {
        state_ = folders_.make_state();
        // The lambdas capture this reference to count runs and record what they saw.
        Probe& p = probe_;
        dispatcher_.add("update_person",
                        command(
                            [&p](std::int64_t id, std::string payload,
                                 const AppState&) -> CommandResult<json::Value> {
                                ++p.runs;
                                p.last = std::to_string(id) + ":" + payload;
                                // The id itself is the result, so a successful reply carries it as
                                // JSON.
                                return json::Value(id);
                            },
                            required("id", args::read_i64), required("payload", read_payload)));
        dispatcher_.add("list_persons",
                        command(
                            [&p](std::optional<std::string> query, const AppState&) {
                                ++p.runs;
                                p.last = query.value_or("<none>");
                                return CommandResult<json::Value>(json::Value());
                            },
                            optional("query", read_payload)));
        dispatcher_.add(
            "get_ego_graph",
            command(
                [&p](std::string node, std::int64_t depth, const AppState&) {
                    ++p.runs;
                    p.last = node + "/" + std::to_string(depth);
                    return CommandResult<json::Value>(json::Value());
                },
                required("nodeId", args::read_string), required("depth", args::read_i64)));
        dispatcher_.add("get_graph", command([&p](const AppState&) {
                            ++p.runs;
                            return CommandResult<json::Value>(json::Array{});
                        }));
        // A handler may take no arguments at all and return a bare json::Value instead of a
        // CommandResult.
        dispatcher_.add("create_relationship_type", command([&p]() {
                            ++p.runs;
                            return json::Value("made");
                        }));
        dispatcher_.add("open_workspace_in_finder",
                        command(
                            [](std::string path) -> TextResult<void> {
                                if (path == "/ok")
                                    return {};
                                return std::unexpected(TextRefusal{"仓库路径不是文件夹。"});
                            },
                            required("path", args::read_string)));
        dispatcher_.add("get_person",
                        command(
                            [](std::int64_t, const AppState&) -> CommandResult<json::Value> {
                                // Unlike a TextRefusal, an AppError keeps its code and context,
                                // and the reply turns them into a structured object.
                                kithward_core::AppError error = kithward_core::AppError::with_code(
                                    kithward_core::ErrorCode::NotFound, "人物不存在。");
                                error.context.emplace("id", 7);
                                return std::unexpected(CommandError::from(std::move(error)));
                            },
                            required("id", args::read_i64)));
    }

    // Dispatches a call on this thread; none when the name matched nothing.
    std::optional<Reply> call(const std::string& name, CallArgs arguments) {
        // dispatch_here runs the dispatch on this thread. It records whether the name was handled,
        // the reply, and how many times the reply callback fired.
        auto dispatched = kithward_test::dispatch_here(dispatcher_, CommandContext{*state_, tasks_},
                                                       name, std::move(arguments));
        // A handled call must produce a reply and an unhandled one none. More than one answer
        // would mean the call was answered twice.
        EXPECT_EQ(dispatched.handled, dispatched.reply.has_value()) << name;
        EXPECT_LE(dispatched.answers, 1);
        return dispatched.reply;
    }
    std::optional<Reply> call(const std::string& name, std::string_view arguments) {
        // This form turns JSON text into CallArgs through the test helper, so cases can be written
        // as plain JSON.
        return call(name, kithward_test::call_args(arguments));
    }

    kithward_test::UserFolders folders_;
    // state_ is made from folders_ in the constructor body. Members are destroyed in reverse order
    // of declaration, so state_ goes before folders_.
    std::unique_ptr<AppState> state_;
    TaskPool tasks_;
    Dispatcher dispatcher_;
    Probe probe_;
};

TEST_F(DispatcherTest, MatchesOnlyTheExactName) {
    // The default table refuses to register names of eight and twenty-six bytes, as
    // RefusesNamesOutsideTheLengthRangeAndDuplicates shows, so these names probe both ends of its
    // length range.
    const std::vector<kithward_test::NamedCase<std::string, bool>> cases = {
        {"exact", "create_relationship_type", true},
        {"upper case", "CREATE_RELATIONSHIP_TYPE", false},
        {"trailing space", "create_relationship_type ", false},
        {"one more letter", "create_relationship_types", false},
        {"hyphen for the last underscore", "create_relationship-type", false},
        {"prefix", "create_relationship", false},
        {"empty", "", false},
        {"eight bytes", "get_grap", false},
        {"twenty-six bytes", "get_workspace_diagnosticsx", false},
        {"shortest registered", "get_graph", true},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const int before = probe_.runs;
        // Both matching handlers read no arguments, so a match shows as exactly one run even with
        // empty CallArgs.
        auto reply = call(c.input, CallArgs());
        EXPECT_EQ(reply.has_value(), c.expected);
        EXPECT_EQ(probe_.runs - before, c.expected ? 1 : 0);
    });
}

// Readers run in the order given to command, and the first one that fails decides the refusal.
// Faults in later arguments are never reported, and the handler does not run.
TEST_F(DispatcherTest, BindsArgumentsInHandlerOrderAndReportsTheFirstBadOne) {
    struct Case {
        const char* name;
        std::string command;
        std::string arguments;
        std::optional<std::string> ran;  // what the handler saw; none when refused
        std::string refusal;             // the JSON string of the refusal
    };
    // Two cases share this refusal: a missing id, and an id whose key differs only in letter case,
    // because keys match exactly.
    const std::string missing_id =
        R"("invalid args `id` for command `update_person`: command update_person missing required key id")";
    const std::vector<Case> cases = {
        {"both good", "update_person", R"({"id":12,"payload":{"name":"Ann"}})", "12:Ann", ""},
        {"id as text and bad payload: id is reported", "update_person",
         R"({"payload":5,"id":"12"})", std::nullopt,
         R"("invalid args `id` for command `update_person`: invalid type: string \"12\", expected i64")"},
        {"id as fraction", "update_person", R"({"id":12.5,"payload":{"name":"A"}})", std::nullopt,
         R"("invalid args `id` for command `update_person`: invalid type: floating point `12.5`, expected i64")"},
        {"id missing", "update_person", R"({"payload":{"name":"A"}})", std::nullopt, missing_id},
        {"a key in another case is not the key", "update_person",
         R"({"ID":1,"payload":{"name":"A"}})", std::nullopt, missing_id},
        {"payload missing", "update_person", R"({"id":1})", std::nullopt,
         R"("invalid args `payload` for command `update_person`: command update_person missing required key payload")"},
        {"required payload null", "update_person", R"({"id":1,"payload":null})", std::nullopt,
         R"("invalid args `payload` for command `update_person`: invalid type: null, expected struct PersonPayload")"},
        {"record field missing", "update_person", R"({"id":1,"payload":{}})", std::nullopt,
         R"("invalid args `payload` for command `update_person`: missing field `name`")"},
        {"record key given twice", "update_person", R"({"id":1,"payload":{"name":"a","name":"b"}})",
         std::nullopt,
         R"("invalid args `payload` for command `update_person`: duplicate field `name`")"},
        {"a repeated argument key: the last counts", "update_person",
         R"({"id":"x","id":3,"payload":{"name":"A"}})", "3:A", ""},
        {"unknown keys and a state key are ignored", "update_person",
         R"({"id":1,"payload":{"name":"A"},"state":{"device_id":"x"},"extra":[1]})", "1:A", ""},
        {"optional absent", "list_persons", "{}", "<none>", ""},
        {"optional null", "list_persons", R"({"query":null})", "<none>", ""},
        {"optional present", "list_persons", R"({"query":{"name":"q"}})", "q", ""},
        {"optional of the wrong type", "list_persons", R"({"query":"q"})", std::nullopt,
         R"("invalid args `query` for command `list_persons`: invalid type: string \"q\", expected struct PersonPayload")"},
        {"nodeId is read before depth", "get_ego_graph", R"({"depth":"deep","node_id":"n"})",
         std::nullopt,
         R"("invalid args `nodeId` for command `get_ego_graph`: command get_ego_graph missing required key nodeId")"},
        {"ego graph bound", "get_ego_graph", R"({"nodeId":"person:1","depth":2})", "person:1/2",
         ""},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        probe_.last.clear();
        const int before = probe_.runs;
        auto reply = call(c.command, c.arguments);
        ASSERT_TRUE(reply);
        if (c.ran) {
            EXPECT_TRUE(reply->ok) << reply->json;
            EXPECT_EQ(probe_.runs - before, 1);
            EXPECT_EQ(probe_.last, *c.ran);
        } else {
            EXPECT_FALSE(reply->ok);
            // An unchanged run count proves that binding failed before the handler was called.
            EXPECT_EQ(probe_.runs, before) << "the handler must not run";
            // The refusal is itself a JSON string, so quotes inside the message appear escaped in
            // the expected text.
            EXPECT_EQ(reply->json, c.refusal);
        }
    });
}

TEST_F(DispatcherTest, ArgumentsThatAreNotAnObject) {
    // A command without page arguments runs; one that needs an argument is refused.
    auto graph = call("get_graph", CallArgs::raw_bytes("\x01\x02"));
    ASSERT_TRUE(graph);
    EXPECT_TRUE(graph->ok);
    EXPECT_EQ(graph->json, "[]");

    auto person = call("update_person", CallArgs::raw_bytes("bytes"));
    ASSERT_TRUE(person);
    EXPECT_FALSE(person->ok);
    // The first reader reports the problem, so the refusal names id even though no key could be
    // looked up.
    EXPECT_EQ(
        person->json,
        R"("invalid args `id` for command `update_person`: the arguments are not a JSON object")");

    // An array is valid JSON but still not an object, so even the optional query reader refuses
    // it.
    auto listed = call("list_persons", "[1]");
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->ok);
}

TEST_F(DispatcherTest, AnswersOfTheHandler) {
    // The handler's AppError comes back as an object holding code, context, message and retryable,
    // with keys in the exact order this text fixes.
    auto failed = call("get_person", R"({"id":7})");
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(
        failed->json,
        R"({"code":"not_found","context":{"id":7},"message":"人物不存在。","retryable":false})");

    auto text_failure = call("open_workspace_in_finder", R"({"path":"/nope"})");
    ASSERT_TRUE(text_failure);
    EXPECT_FALSE(text_failure->ok);
    EXPECT_EQ(text_failure->json, R"("仓库路径不是文件夹。")");

    auto nothing = call("open_workspace_in_finder", R"({"path":"/ok"})");
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->ok);
    // A void success answers JSON null.
    EXPECT_EQ(nothing->json, "null");
}

TEST_F(DispatcherTest, RefusesNamesOutsideTheLengthRangeAndDuplicates) {
    // add returns false on refusal. Eight and twenty-six bytes fall outside the default table's
    // range, and get_graph is already registered.
    EXPECT_FALSE(dispatcher_.add("get_grap", command([] { return json::Value(); })));
    EXPECT_FALSE(
        dispatcher_.add("get_workspace_diagnosticsx", command([] { return json::Value(); })));
    EXPECT_FALSE(dispatcher_.add("get_graph", command([] { return json::Value(); })));
    // The refused adds leave the table as it was: names() still starts with update_person, the
    // first name added.
    EXPECT_EQ(dispatcher_.names().front(), "update_person");
}

TEST_F(DispatcherTest, ATableOfOtherNameLengthsMatchesOnlyWithinItsOwnRange) {
    // The shell's plug-in table holds names longer than any of the program's commands.
    Dispatcher shell(1, 40);
    const std::string long_name = "plugin:app|supports_multiple_windows";
    EXPECT_TRUE(shell.add(long_name, command([] { return json::Value(false); })));
    EXPECT_FALSE(shell.add(std::string(41, 'x'), command([] { return json::Value(); })));
    EXPECT_FALSE(shell.add("", command([] { return json::Value(); })));
    const auto matched = kithward_test::dispatch_here(shell, CommandContext{*state_, tasks_},
                                                      long_name, kithward_test::call_args("{}"));
    EXPECT_TRUE(matched.handled);
    ASSERT_TRUE(matched.reply);
    EXPECT_EQ(matched.reply->json, "false");
    // Each miss stays unhandled and unanswered, including a name one byte longer than a registered
    // one.
    for (const std::string& name : {std::string(41, 'x'), std::string(), long_name + "s"}) {
        SCOPED_TRACE(name);
        const auto missed = kithward_test::dispatch_here(shell, CommandContext{*state_, tasks_},
                                                         name, kithward_test::call_args("{}"));
        EXPECT_FALSE(missed.handled);
        EXPECT_EQ(missed.answers, 0);
    }
    // The program's table never matches it.
    EXPECT_FALSE(dispatcher_.add(long_name, command([] { return json::Value(); })));
}

TEST_F(DispatcherTest, HandlerExceptionsBecomeRefusals) {
    // The exception is caught during dispatch and becomes a text refusal that names the command
    // and ends with the exception's message.
    dispatcher_.add("explode_now",
                    command([]() -> json::Value { throw std::runtime_error("kaput"); }));
    auto reply = call("explode_now", "{}");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->json, R"("command explode_now failed: kaput")");
}

// Answers of a blocking command arrive later, from another thread.
class BlockingCommandTest : public DispatcherTest {
  protected:
    // The future is filled through the respond callback when the blocking command answers.
    std::future<Reply> call_async(const std::string& name, std::string_view arguments) {
        auto [respond, future] = kithward_test::reply_future();
        Call c{name, kithward_test::call_args(arguments), std::move(respond)};
        const CommandContext context{*state_, tasks_};
        // dispatch returns only whether the name matched; the reply itself comes through the
        // future.
        EXPECT_TRUE(dispatcher_.dispatch(c, context));
        return std::move(future);
    }
};

TEST_F(BlockingCommandTest, RunsOffTheDispatchingThreadAndRefusesFromThere) {
    std::atomic<std::thread::id> ran_on{};
    // The first argument is a prefix for the message of an exception thrown by the handler, which
    // is then reported as an internal error object.
    dispatcher_.add("open_workspace",
                    blocking_command(
                        "工作区连接任务异常：",
                        [&](std::string path, const AppState&) -> CommandResult<json::Value> {
                            // Recording the thread id lets the test check that the handler ran off
                            // the test's own thread.
                            ran_on = std::this_thread::get_id();
                            if (path == "/boom")
                                throw std::runtime_error("boom");
                            return json::Value(path);
                        },
                        required("path", args::read_string)));

    auto ok = call_async("open_workspace", R"({"path":"/w"})");
    // Each wait is bounded, so a lost reply fails the test instead of hanging it.
    ASSERT_EQ(ok.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Reply reply = ok.get();
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, R"("/w")");
    EXPECT_NE(ran_on.load(), std::this_thread::get_id());

    // Argument errors of a blocking command also arrive through the future, with the same text
    // refusal a plain command gives.
    auto missing = call_async("open_workspace", "{}");
    ASSERT_EQ(missing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(
        missing.get().json,
        R"("invalid args `path` for command `open_workspace`: command open_workspace missing required key path")");

    auto failed = call_async("open_workspace", R"({"path":"/boom"})");
    ASSERT_EQ(failed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    Reply failure = failed.get();
    EXPECT_FALSE(failure.ok);
    EXPECT_EQ(failure.json,
              R"({"code":"internal","message":"工作区连接任务异常：boom","retryable":false})");
}

}  // namespace
