/*
 * Checks that register_commands fills a Dispatcher with exactly the commands the page sends, each
 * once and within the name-length bounds, and that every registered signature fully describes its
 * arguments and reply. A fixture gives each test fresh user folders, an AppState built from them,
 * a TaskPool and a fully registered dispatcher. Calls run through dispatch_here, so replies can be
 * compared as exact JSON text. The tests then cover argument binding order and error texts, the
 * handler that status and rescan share, the hand-off of the graph build after open_workspace, and
 * the asynchronous address-book read with its warnings and size cap.
 */
#include "app/commands/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include "app/commands/activity/today.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/shape.hpp"
#include "app/dispatch/threads.hpp"
#include "app/platform/contacts.hpp"
#include "core/json/json.hpp"
#include "tests/app/app_env.hpp"
#include "tests/app/shell/shell_env.hpp"
#include "tests/support/cases.hpp"

namespace {

using kithward_lib::dispatch::CommandContext;
using kithward_lib::dispatch::Dispatcher;
using kithward_lib::dispatch::Reply;
using kithward_lib::dispatch::TaskPool;

// Every command the page may call, spelled exactly as the page sends it.
const std::vector<std::string_view> kCommandNames = {
    "create_workspace",
    "initialize_workspace",
    "open_workspace",
    "preview_workspace",
    "get_workspace_status",
    "rescan_workspace",
    "get_pending_operations",
    "retry_pending_operations",
    "discard_pending_operation",
    "get_workspace_diagnostics",
    "list_persons",
    "get_person",
    "get_person_profile",
    "create_person",
    "update_person",
    "delete_person",
    "batch_update_persons",
    "list_organizations",
    "get_organization",
    "get_organization_profile",
    "create_organization",
    "update_organization",
    "delete_organization",
    "list_relationships",
    "list_person_relationships",
    "create_relationship",
    "update_relationship",
    "delete_relationship",
    "list_relationship_types",
    "create_relationship_type",
    "update_relationship_type",
    "delete_relationship_type",
    "list_tags",
    "get_tag_profile",
    "create_tag",
    "update_tag",
    "delete_tag",
    "get_network_stats",
    "get_bridge_people",
    "get_owner_profile",
    "update_owner_profile",
    "list_interactions",
    "create_interaction",
    "update_interaction",
    "delete_interaction",
    "list_reminders",
    "list_today_reminders",
    "list_overdue_reminders",
    "create_reminder",
    "update_reminder",
    "delete_reminder",
    "complete_reminder",
    "snooze_reminder",
    "ignore_reminder",
    "list_projects",
    "get_project",
    "get_project_profile",
    "get_project_graph",
    "list_project_reminders",
    "create_project",
    "update_project",
    "delete_project",
    "get_today_overview",
    "get_streak",
    "tick_streak",
    "get_heatmap",
    "get_insights",
    "get_mood_stats",
    "get_achievements",
    "check_achievements",
    "get_graph",
    "get_ego_graph",
    "list_archives",
    "get_archive",
    "preview_archive",
    "create_text_archive",
    "create_upload_archive",
    "parse_archive",
    "apply_archive_to_person",
    "delete_archive",
    "preview_vcard_import",
    "preview_contacts_import",
    "apply_vcard_import",
    "generate_public_card_qr",
    "read_macos_contacts",
    "open_workspace_in_finder",
};

// Names are checked on both sides of the bound: every registered name must be 9 to 25 bytes long,
// and a separate empty dispatcher shows that add itself enforces those limits, inclusive at both
// ends.
TEST(CommandNames, TheListHoldsEightySixDistinctNamesOfNineToTwentyFiveBytes) {
    // The list the program answers to, as the registry builds it.
    Dispatcher dispatcher;
    // ASSERT stops the test here, since the counts and bounds below mean nothing if registration
    // reported failure.
    ASSERT_TRUE(kithward_lib::commands::registry::register_commands(dispatcher));
    const auto names = dispatcher.names();
    // 86 is the length of kCommandNames; the set built next has 86 entries only if no name was
    // registered twice.
    EXPECT_EQ(names.size(), 86u);
    const std::set<std::string_view> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), 86u);
    for (std::string_view name : names) {
        SCOPED_TRACE(std::string(name));
        // The shortest names are 9 bytes (for example "get_graph" and "list_tags"), and the
        // longest is "get_workspace_diagnostics" at 25 bytes.
        EXPECT_GE(name.size(), 9u);
        EXPECT_LE(name.size(), 25u);
    }
    // The dispatcher refuses what lies outside those bounds.
    Dispatcher bounded;
    // "get_tags" is 8 bytes, one under the floor, so add refuses it.
    EXPECT_FALSE(bounded.add("get_tags", [](auto&, const auto&) {}));
    // A 26-byte name, one over the ceiling, is also refused.
    EXPECT_FALSE(bounded.add(std::string(26, 'x'), [](auto&, const auto&) {}));
    // Exactly 9 bytes, the floor itself, is accepted.
    EXPECT_TRUE(bounded.add("list_tags", [](auto&, const auto&) {}));
}

// Checks both directions: each registered name must appear in kCommandNames, and each entry of
// kCommandNames must be registered. A renamed command therefore fails twice, once as an unknown
// name and once as a missing one.
TEST(CommandRegistry, RegistersEveryCommandOfThePageEachOnce) {
    Dispatcher dispatcher;
    ASSERT_TRUE(kithward_lib::commands::registry::register_commands(dispatcher));
    const auto names = dispatcher.names();
    EXPECT_FALSE(names.empty());
    std::set<std::string_view> seen;
    for (std::string_view name : names) {
        SCOPED_TRACE(std::string(name));
        EXPECT_NE(std::ranges::find(kCommandNames, name), kCommandNames.end())
            << "registered under a name the page does not use";
        // set::insert yields false in .second when the name is already present, which is how a
        // duplicate registration shows up.
        EXPECT_TRUE(seen.insert(name).second) << "registered twice";
    }
    // Every command the page calls is registered.
    for (std::string_view name : kCommandNames) {
        EXPECT_TRUE(seen.contains(name)) << name;
    }
    // Equal sizes, together with the two loops, mean the registered names and the page's list are
    // the same set.
    EXPECT_EQ(seen.size(), kCommandNames.size());
}

// Each test starts with no workspace open, because the state comes from fresh user folders that
// hold nothing yet.
class RegisteredCommandsTest : public ::testing::Test {
  protected:
    RegisteredCommandsTest() {
        state_ = folders_.make_state();
        EXPECT_TRUE(kithward_lib::commands::registry::register_commands(dispatcher_));
    }

    // Runs one command synchronously with a fresh CommandContext over the fixture's state and
    // pool, parsing the arguments from JSON text with call_args. A name the dispatcher did not
    // handle, or a call that gave no reply, is recorded as a failure.
    Reply call(const std::string& name, std::string_view arguments = "{}") {
        auto dispatched = kithward_test::dispatch_here(dispatcher_, CommandContext{*state_, tasks_},
                                                       name, kithward_test::call_args(arguments));
        EXPECT_TRUE(dispatched.handled) << name;
        EXPECT_TRUE(dispatched.reply) << name;
        // Returning a default Reply lets the test continue, so later comparisons fail instead of
        // the test reading an empty optional.
        return dispatched.reply.value_or(Reply{});
    }

    // A call that must fail, and the reply's text: the argument reader's refusal, or the
    // handler's answer when the arguments bind.
    struct FailingCall {
        std::string name;
        std::string command;
        std::string arguments;
        std::string expected;
    };
    // Every case must come back not ok, with its JSON text matching character for character, key
    // order included.
    void expect_failures(std::initializer_list<FailingCall> cases) {
        kithward_test::for_each_case(cases, [&](const FailingCall& c) {
            const Reply reply = call(c.command, c.arguments);
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.json, c.expected);
        });
    }

    // Members are destroyed in reverse order, so the dispatcher and the task pool go first, and
    // the folders the state was built from outlive the state.
    kithward_test::UserFolders folders_;
    std::unique_ptr<kithward_lib::AppState> state_;
    TaskPool tasks_;
    Dispatcher dispatcher_;
};

// The status and rescan commands must answer the same JSON twice: before any workspace exists, and
// after one is created.
TEST_F(RegisteredCommandsTest, StatusAndRescanShareOneHandler) {
    const Reply before = call("get_workspace_status");
    EXPECT_TRUE(before.ok);
    EXPECT_EQ(call("rescan_workspace").json, before.json);
    // Before creation the status reports "configured":false.
    EXPECT_NE(before.json.find(R"("configured":false)"), std::string::npos) << before.json;

    const std::string parent = folders_.place("vaults").string();
    // create_workspace reads the parentPath and name keys; the new workspace folder is
    // parent/mine, as the next test relies on.
    const Reply created =
        call("create_workspace", R"({"parentPath":")" + parent + R"(","name":"mine"})");
    ASSERT_TRUE(created.ok) << created.json;

    const Reply after = call("get_workspace_status");
    EXPECT_TRUE(after.ok);
    EXPECT_NE(after.json.find(R"("available":true)"), std::string::npos) << after.json;
    EXPECT_EQ(call("rescan_workspace").json, after.json);
    // The reply of creation carries the same status as its data.
    EXPECT_EQ(created.json,
              R"({"data":)" + after.json + R"(,"persistence":"committed","warnings":[]})");
}

// Once answered, an open hands the graph's build to the state's runner of work done ahead,
// which the program holds back while the page draws its first screen; it does not build the
// graph itself.
TEST_F(RegisteredCommandsTest, TheOpenHandsTheGraphsBuildOnToTheRunnerOfWorkAhead) {
    const std::string parent = folders_.place("vaults").string();
    ASSERT_TRUE(call("create_workspace", R"({"parentPath":")" + parent + R"(","name":"mine"})").ok);
    std::mutex mutex;
    std::vector<std::function<void()>> ahead;
    // This runner only queues the work, so the test decides when the graph build runs. The mutex
    // is needed because the hand-off comes from the open's own thread, not from the test thread.
    state_->set_ahead_runner([&](std::function<void()> work) {
        std::lock_guard lock(mutex);
        ahead.push_back(std::move(work));
    });
    const std::string folder = (std::filesystem::path(parent) / "mine").string();
    // The promise sits behind a shared_ptr so the callback copied into the Call keeps it alive for
    // as long as the dispatcher holds that callback.
    auto answered = std::make_shared<std::promise<Reply>>();
    std::future<Reply> opened = answered->get_future();
    kithward_lib::dispatch::Call open{"open_workspace",
                                      kithward_test::call_args(R"({"path":")" + folder + R"("})"),
                                      [answered](Reply r) { answered->set_value(std::move(r)); }};
    // dispatch is used directly instead of call(), because open answers through its callback,
    // which the future then waits on.
    ASSERT_TRUE(dispatcher_.dispatch(open, CommandContext{*state_, tasks_}));
    // The 60-second bound turns a hang into a failure instead of a blocked test run.
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(opened.get().ok);
    // The build is handed on after the answer, from the open's own thread.
    for (int i = 0; i < 2000 && tasks_.busy(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<std::function<void()>> handed;
    {
        std::lock_guard lock(mutex);
        handed = std::move(ahead);
    }
    // Exactly one piece of work must have been handed on for the single open.
    ASSERT_EQ(handed.size(), 1u);
    // The runner captured locals of this test by reference, so it is cleared before the state can
    // call it again or outlive those locals.
    state_->set_ahead_runner(nullptr);
    const Reply before = call("get_graph", R"({"form":"compact"})");
    // The compact graph is read once before and once after running the handed-on build, and both
    // replies must have the same text.
    handed[0]();
    const Reply after = call("get_graph", R"({"form":"compact"})");
    EXPECT_TRUE(before.ok);
    EXPECT_EQ(after.text(), before.text());
}

// Three files are used: named.vcf holds only named cards, book.vcf adds two unnamed cards, and
// huge.vcf is a sparse file larger than the read's cap.
TEST_F(RegisteredCommandsTest, TheAddressBookIsReadWhileOtherCommandsAnswer) {
    std::string cards;
    // Each card is about 37 bytes plus its number, so 400,000 cards come to roughly 17 MB, well
    // under the cap.
    for (int i = 0; i < 400'000; ++i)
        cards += "BEGIN:VCARD\nFN:Card " + std::to_string(i) + "\nTEL:1\nEND:VCARD\n";
    const std::filesystem::path named = folders_.place("named.vcf");
    std::ofstream(named, std::ios::binary) << cards;
    // Two cards without a name, which give no contact.
    cards += "BEGIN:VCARD\nTEL:2\nEND:VCARD\nBEGIN:VCARD\nFN: \nEND:VCARD\n";
    const std::filesystem::path book = folders_.place("book.vcf");
    std::ofstream(book, std::ios::binary) << cards;
    // Far beyond the read's cap, and sparse: no line of it is read.
    const std::filesystem::path huge = folders_.place("huge.vcf");
    // An empty file is created and then extended with resize_file, which writes no data, to cap +
    // 1 MiB.
    std::ofstream(huge, std::ios::binary).close();
    std::filesystem::resize_file(
        huge, kithward_lib::platform::contacts::kMaxAddressBookBytes + (std::size_t{1} << 20));

    auto read_contacts = [&](const std::filesystem::path& path) {
        ::setenv("KITHWARD_CONTACTS_PATH", path.c_str(), 1);
        auto answered = std::make_shared<std::promise<Reply>>();
        std::future<Reply> reply = answered->get_future();
        kithward_lib::dispatch::Call call{
            "read_macos_contacts", kithward_test::call_args("{}"),
            [answered](Reply r) { answered->set_value(std::move(r)); }};
        // dispatch returns once the command is accepted; the reply arrives later through the
        // callback into the promise.
        EXPECT_TRUE(dispatcher_.dispatch(call, CommandContext{*state_, tasks_}));
        return reply;
    };

    std::future<Reply> reply = read_contacts(book);
    // The dispatch came back before the read was done, and the command thread answers.
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // A status call succeeds while the read is still in flight.
    EXPECT_TRUE(call("get_workspace_status").ok);
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    // A large answer is sent as the text it was written as.
    auto text_of = [](const Reply& r) { return r.kept ? *r.kept : r.json; };
    const Reply read = reply.get();
    ::unsetenv("KITHWARD_CONTACTS_PATH");
    ASSERT_TRUE(read.ok) << text_of(read).substr(0, 200);
    auto contacts = kithward_core::json::parse(text_of(read));
    ASSERT_TRUE(contacts.has_value());
    const kithward_core::json::Value* data = contacts->find("data");
    ASSERT_NE(data, nullptr);
    // All 400,000 named cards are listed; the two unnamed cards are dropped rather than listed.
    EXPECT_EQ(data->if_array()->size(), 400'000u);
    // The warning code is contacts_without_name, and its message carries the count 2.
    EXPECT_EQ(kithward_core::json::to_string(*contacts->find("warnings")),
              R"([{"code":"contacts_without_name","message":"2 张名片没有姓名，未列出。"}])");

    // With every card named the answer is the list itself.
    std::future<Reply> plain = read_contacts(named);
    ASSERT_EQ(plain.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto list = kithward_core::json::parse(text_of(plain.get()));
    ::unsetenv("KITHWARD_CONTACTS_PATH");
    ASSERT_TRUE(list.has_value() && list->is_array());
    EXPECT_EQ(list->if_array()->size(), 400'000u);

    // Past the cap the list comes in an envelope whose warning tells what was left out.
    std::future<Reply> cut = read_contacts(huge);
    ASSERT_EQ(cut.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    ::unsetenv("KITHWARD_CONTACTS_PATH");
    EXPECT_EQ(
        text_of(cut.get()),
        R"({"data":[],"persistence":"committed","warnings":[{"code":"contacts_truncated",)"
        R"("message":"通讯录超过 256 MiB 的读取上限，只读取了前 0 位联系人，其余名片未读取。"}]})");
}

TEST_F(RegisteredCommandsTest, CreateWorkspaceReadsParentPathBeforeName) {
    // Both keys are wrong here, a snake-case parent_path and a numeric name, yet only parentPath
    // is reported. Keys are read in order, and the first failure is the whole answer.
    const Reply reply = call("create_workspace", R"({"parent_path":"/tmp","name":7})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(
        reply.json,
        R"("invalid args `parentPath` for command `create_workspace`: command create_workspace missing required key parentPath")");
}

// Each error names the first required key that is missing; the create case shows that a camel-case
// parentPath binds, and reading then stops at name.
TEST_F(RegisteredCommandsTest, WorkspaceCommandsReadTheirListedKeys) {
    expect_failures({
        {"parentPath is camel case", "create_workspace", R"({"parentPath":"/tmp"})",
         R"("invalid args `name` for command `create_workspace`: command create_workspace missing required key name")"},
        {"initialize reads path", "initialize_workspace", R"({"folder":"/tmp"})",
         R"("invalid args `path` for command `initialize_workspace`: command initialize_workspace missing required key path")"},
        {"preview reads path", "preview_workspace", "{}",
         R"("invalid args `path` for command `preview_workspace`: command preview_workspace missing required key path")"},
        {"finder reads path", "open_workspace_in_finder", "{}",
         R"("invalid args `path` for command `open_workspace_in_finder`: command open_workspace_in_finder missing required key path")"},
    });
}

// The cases cover a missing key, the id read before the payload, a fractional number refused for
// i64, an array payload checked by length against a positional struct, and a missing field inside
// a record.
TEST_F(RegisteredCommandsTest, ActivityCommandsReadTheirListedKeys) {
    expect_failures({
        {"list_interactions needs its query", "list_interactions", "{}",
         R"("invalid args `query` for command `list_interactions`: command list_interactions missing required key query")"},
        {"list_reminders needs its query", "list_reminders", R"({"filter":{}})",
         R"("invalid args `query` for command `list_reminders`: command list_reminders missing required key query")"},
        {"update reads id before payload", "update_interaction", R"({"payload":{}})",
         R"("invalid args `id` for command `update_interaction`: command update_interaction missing required key id")"},
        {"a fractional id", "complete_reminder", R"({"id":1.5})",
         R"("invalid args `id` for command `complete_reminder`: invalid type: floating point `1.5`, expected i64")"},
        {"the snooze record", "snooze_reminder", R"({"id":1,"payload":[]})",
         R"("invalid args `payload` for command `snooze_reminder`: invalid length 0, expected struct SnoozePayload with 1 element")"},
        {"the reminder record", "create_reminder", R"({"payload":{"title":"t"}})",
         R"("invalid args `payload` for command `create_reminder`: missing field `reminder_type`")"},
    });
    // With the arguments read, the handler runs: no workspace is open yet.
    for (const auto& [command, arguments] : std::vector<std::pair<std::string, std::string>>{
             {"list_interactions", R"({"query":{}})"},
             {"create_interaction",
              R"({"payload":{"title":"t","interaction_type":"微信","occurred_at":"x"}})"},
             {"delete_interaction", R"({"id":1})"},
             {"list_reminders", R"({"query":{}})"},
             {"list_today_reminders", "{}"},
             {"list_overdue_reminders", "{}"},
             {"ignore_reminder", R"({"id":1})"},
             {"delete_reminder", R"({"id":1})"},
             {"get_today_overview", "{}"},
         }) {
        SCOPED_TRACE(command);
        // Each of these binds its arguments and reaches the handler, which answers the same
        // workspace_unavailable object with retryable true.
        const Reply reply = call(command, arguments);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(
            reply.json,
            R"({"code":"workspace_unavailable","message":"Workspace 未连接。","retryable":true})");
    }
}

// Shows which queries are optional: list_organizations accepts a missing or null query, while
// list_relationship_types needs the key and list_tags refuses null.
TEST_F(RegisteredCommandsTest, PeopleCommandsReadTheirListedKeys) {
    // With no workspace open, a call whose arguments bind reaches its handler and fails
    // with the scan's error; a call whose arguments do not bind is refused by the shell.
    const std::string reached =
        R"({"code":"workspace_unavailable","message":"Workspace 未连接。","retryable":true})";
    // The create_tag case shows a payload given as an array binds by position, so 2 elements
    // against a 3-field TagPayload are refused on length.
    expect_failures({
        {"organization query may be missing", "list_organizations", "{}", reached},
        {"organization query may be null", "list_organizations", R"({"query":null})", reached},
        {"relationship type query is required", "list_relationship_types", "{}",
         R"("invalid args `query` for command `list_relationship_types`: command list_relationship_types missing required key query")"},
        {"tag query is required", "list_tags", R"({"query":null})",
         R"("invalid args `query` for command `list_tags`: invalid type: null, expected struct TagQuery")"},
        {"personId is camel case", "list_person_relationships", R"({"person_id":1})",
         R"("invalid args `personId` for command `list_person_relationships`: command list_person_relationships missing required key personId")"},
        {"personId optional for the full list", "list_relationships", "{}", reached},
        {"personId read as an integer", "list_relationships", R"({"personId":"1"})",
         R"("invalid args `personId` for command `list_relationships`: invalid type: string \"1\", expected i64")"},
        {"id read before payload", "update_tag", R"({"payload":{"name":"a"}})",
         R"("invalid args `id` for command `update_tag`: command update_tag missing required key id")"},
        {"tag payload as a short array", "create_tag", R"({"payload":["a",null]})",
         R"("invalid args `payload` for command `create_tag`: invalid length 2, expected struct TagPayload with 3 elements")"},
        {"relationship payload needs its persons", "create_relationship",
         R"({"payload":{"source_person_id":1,"relation_type":"x"}})",
         R"("invalid args `payload` for command `create_relationship`: missing field `target_person_id`")"},
        {"organization payload binds", "update_organization",
         R"({"id":1,"payload":{"name":"a","type":null}})", reached},
        {"statistics take no arguments", "get_network_stats", "{}", reached},
        {"bridge people", "get_bridge_people", "{}", reached},
        {"profile", "get_organization_profile", R"({"id":5})", reached},
        {"relationship type delete", "delete_relationship_type", R"({"id":5})", reached},
    });
}

// The errors of open_workspace_in_finder are bare JSON strings, with no error object around them.
TEST_F(RegisteredCommandsTest, OpenWorkspaceInFinderFailsWithABareText) {
    folders_.home().write_file("plain.txt", "not a folder");
    const kithward_test::NamedCase<std::string> cases[] = {
        {"missing folder", folders_.place("nowhere").string(), "\"仓库目录不存在："},
        {"regular file", folders_.place("plain.txt").string(), "\"仓库路径不是文件夹。\""},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // Not a command error: no code, no retryable flag, just the text as a JSON string.
        const Reply reply = call("open_workspace_in_finder", R"({"path":")" + c.input + R"("})");
        EXPECT_FALSE(reply.ok);
        // starts_with is used because the missing-folder text goes on to include the path.
        EXPECT_TRUE(reply.json.starts_with(c.expected)) << reply.json;
    });
}

// A person query may be missing or null but must not have another type; an id must be an integer;
// a payload needs a name, yet a blank name still binds and reaches the handler.
TEST_F(RegisteredCommandsTest, PersonAndProfileCommandsReadTheirListedKeys) {
    const std::string closed =
        R"({"code":"workspace_unavailable","message":"Workspace 未连接。","retryable":true})";
    expect_failures({
        {"list without query reaches the handler", "list_persons", "{}", closed},
        {"list with null query reaches the handler", "list_persons", R"({"query":null})", closed},
        {"list with a query of another type", "list_persons", R"({"query":"x"})",
         R"("invalid args `query` for command `list_persons`: invalid type: string \"x\", expected struct PersonQuery")"},
        {"get reads id", "get_person", R"({"ID":1})",
         R"("invalid args `id` for command `get_person`: command get_person missing required key id")"},
        {"id as text", "get_person", R"({"id":"12"})",
         R"("invalid args `id` for command `get_person`: invalid type: string \"12\", expected i64")"},
        {"get with an id reaches the handler", "get_person", R"({"id":12})", closed},
        {"update reads id before payload", "update_person", R"({"payload":7})",
         R"("invalid args `id` for command `update_person`: command update_person missing required key id")"},
        {"update reads payload", "update_person", R"({"id":1})",
         R"("invalid args `payload` for command `update_person`: command update_person missing required key payload")"},
        {"create needs a name", "create_person", R"({"payload":{"phone":"1"}})",
         R"("invalid args `payload` for command `create_person`: missing field `name`")"},
        {"create reaches the handler before any validation", "create_person",
         R"({"payload":{"name":" "}})", closed},
        {"delete reads id", "delete_person", R"({"id":3})", closed},
        {"batch payload types", "batch_update_persons",
         R"({"payload":{"person_ids":[],"is_starred":"yes"}})",
         R"("invalid args `payload` for command `batch_update_persons`: invalid type: string \"yes\", expected a boolean")"},
        {"owner profile takes nothing", "get_owner_profile", R"({"payload":1})", closed},
        {"owner profile update reads payload", "update_owner_profile", "{}",
         R"("invalid args `payload` for command `update_owner_profile`: command update_owner_profile missing required key payload")"},
        {"owner profile update reaches the handler", "update_owner_profile",
         R"({"payload":{"name":null}})", closed},
    });
}

}  // namespace

// Walks every listing's reply and argument shapes recursively, and no shape may be Unknown or
// Untold. Two rows are then read field by field the way the page reads them.
TEST(CommandRegistry, EveryRowTellsWhatItTakesAndAnswers) {
    // The page's types are printed from these signatures: a row whose handler answers kept
    // text must say what the text holds, and every argument is named by its key.
    using kithward_lib::dispatch::FieldShape;
    using kithward_lib::dispatch::Shape;
    using Kind = Shape::Kind;
    Dispatcher dispatcher;
    ASSERT_TRUE(kithward_lib::commands::registry::register_commands(dispatcher));
    // Nothing the page meets is left untold, down to the records' keys (a record that holds
    // itself is looked at once).
    std::set<std::type_index> seen;
    // Held in a std::function so the lambda can call itself on nested shapes.
    const std::function<void(const Shape&)> told = [&](const Shape& shape) {
        EXPECT_NE(shape.kind, Kind::Unknown);
        EXPECT_NE(shape.kind, Kind::Untold);
        // insert returns true only the first time a record type is seen, so a record that contains
        // itself is expanded once and the recursion ends.
        if (shape.kind == Kind::Record && seen.insert(*shape.record).second) {
            for (const FieldShape& field : shape.fields()) {
                SCOPED_TRACE(std::string(field.key));
                told(field.shape);
            }
        }
        // Element shapes are checked on every visit, including inside records already seen.
        for (const Shape& element : shape.element)
            told(element);
    };
    for (const auto& [name, signature] : dispatcher.listings()) {
        SCOPED_TRACE(std::string(name));
        told(signature->reply);
        for (const auto& argument : signature->arguments) {
            EXPECT_FALSE(argument.key.empty());
            told(argument.shape);
        }
    }
    // Two rows read as the page reads them.
    const auto listings = dispatcher.listings();
    const auto row = [&](std::string_view name) {
        // Finds a listing by name, using a projection onto Listing::name.
        return std::ranges::find(listings, name, &Dispatcher::Listing::name)->signature;
    };
    // update_person takes a required numeric id followed by a PersonPayload, and answers a record.
    const auto* update = row("update_person");
    ASSERT_EQ(update->arguments.size(), 2u);
    EXPECT_EQ(update->arguments[0].key, "id");
    EXPECT_EQ(update->arguments[0].shape.kind, Kind::Number);
    EXPECT_FALSE(update->arguments[0].optional);
    EXPECT_EQ(update->arguments[1].shape.sent_name, "PersonPayload");
    EXPECT_EQ(update->reply.kind, Kind::Record);
    // get_today_overview takes one optional argument, and its reply record is identified by typeid
    // as TodayOverview.
    const auto* overview = row("get_today_overview");
    ASSERT_EQ(overview->arguments.size(), 1u);
    EXPECT_TRUE(overview->arguments[0].optional);
    ASSERT_EQ(overview->reply.kind, Kind::Record);
    EXPECT_EQ(*overview->reply.record, typeid(kithward_lib::commands::today::TodayOverview));
    // A write's envelope names the texts of its persistence; a reply of two forms, both.
    const auto& envelope = update->reply.fields();
    const auto persistence = std::ranges::find(envelope, "persistence", &FieldShape::key);
    ASSERT_NE(persistence, envelope.end());
    ASSERT_EQ(persistence->shape.kind, Kind::Choice);
    EXPECT_EQ(persistence->shape.choices,
              (std::vector<std::string_view>{"committed", "pending_workspace"}));
    // Both of these answer a OneOf with two alternatives; for the contacts read these are the bare
    // list and the envelope seen in the address-book test.
    for (const std::string_view name : {"get_graph", "read_macos_contacts"}) {
        SCOPED_TRACE(std::string(name));
        const Shape& reply = row(name)->reply;
        ASSERT_EQ(reply.kind, Kind::OneOf);
        EXPECT_EQ(reply.element.size(), 2u);
    }
}
