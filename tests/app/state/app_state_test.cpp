/*
 * Tests AppState: its per-launch device id, its cache-path and restore-error slots, the workspace
 * selection file, the one-time migration from a legacy SQLite database, and the bridge that turns
 * file-watcher batches into page events. The selection-file tests configure or make a state from
 * UserFolders, call remember_workspace_path, and then read the file back or build a new state to
 * see what the next start would find. The migration tests write a legacy file first and check that
 * it is left byte for byte unchanged. The watcher tests push batches through a real channel and
 * read the events that a RecordingSink collects.
 */
#include "app/state/app_state.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/channel/channel.hpp"
#include "core/json/json.hpp"
#include "tests/app/app_env.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib {
namespace {

using namespace kithward_test::short_names;
namespace watcher = kithward_core::workspace::watcher;

// Builds a real SQLite file from SQL text. sqlite3_exec's error text is copied before it is freed
// and the database closed, so the last assertion can still print it.
void make_database(const fs::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string text = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
}

// Turns the remembered path into text so that tests can compare it with optional strings; with no
// remembered path the result is nullopt.
std::optional<std::string> remembered_text(const AppState& state) {
    auto path = state.remembered_workspace_path();
    if (!path)
        return std::nullopt;
    return path->string();
}

TEST(AppStateIdentity, EachLaunchHasItsOwnVersion4DeviceId) {
    AppState first;
    AppState second;
    // Matches only lowercase UUIDs whose version digit is 4 and whose variant digit is 8, 9, a or
    // b.
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(first.device_id, v4)) << first.device_id;
    EXPECT_TRUE(std::regex_match(second.device_id, v4)) << second.device_id;
    // Two states in one process differ, so the id is made for each AppState and is not fixed for
    // the run.
    EXPECT_NE(first.device_id, second.device_id);
    EXPECT_FALSE(first.workspace.is_connected());
}

TEST(AppStateSlots, CachePathAndRestoreError) {
    AppState state;
    // Reading the cache path before it is set is an error, not an empty path.
    EXPECT_EQ(state.cache_db_path().error().message, "应用缓存目录尚未初始化。");
    state.set_cache_db_path("/c/workspace-cache.sqlite3");
    EXPECT_EQ(*state.cache_db_path(), fs::path("/c/workspace-cache.sqlite3"));

    EXPECT_FALSE(state.workspace_restore_error());
    state.set_workspace_restore_error("失败。");
    EXPECT_EQ(state.workspace_restore_error(), "失败。");
    // Before a selection file is configured the choice lives in memory only.
    ASSERT_TRUE(state.remember_workspace_path("/w"));
    EXPECT_EQ(remembered_text(state), "/w");
    EXPECT_FALSE(state.workspace_restore_error());
}

TEST(SelectionFile, ReadingRules) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> remembered;
        std::string error_prefix;  // empty: success
    };
    // A usable path needs a JSON object whose "path" is a string that is not blank, where Unicode
    // blanks such as U+3000 and U+2028 count as blank. The string is kept exactly as written,
    // surrounding spaces included. Other JSON shapes count as no path, not as an error. Only text
    // that is not valid JSON is refused.
    const Case cases[] = {
        {"plain path", R"({"path":"/data/vault"})", "/data/vault", ""},
        {"surrounding blanks kept", R"({"path":" /a b "})", " /a b ", ""},
        {"blank path", R"({"path":"   "})", std::nullopt, ""},
        {"unicode blank path", "{\"path\":\"\\u3000\\t\\u2028\"}", std::nullopt, ""},
        {"array", "[1]", std::nullopt, ""},
        {"number", "5", std::nullopt, ""},
        {"object without path", R"({"other":"/x"})", std::nullopt, ""},
        {"path not a string", R"({"path":5})", std::nullopt, ""},
        {"other keys ignored", R"({"x":1,"path":"/p","y":[]})", "/p", ""},
        {"repeated key keeps the last", R"({"path":"/x","path":"/y"})", "/y", ""},
        {"empty file", "", std::nullopt, "仓库选择配置格式错误："},
        {"trailing garbage", R"({"path":"/x"} x)", std::nullopt, "仓库选择配置格式错误："},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        UserFolders user;
        user.home().write_file("config/workspace-selection.json", c.content);
        AppState state;
        // A file without a usable path also clears what this run remembered before.
        ASSERT_TRUE(state.remember_workspace_path("/earlier"));
        // user.selection_file() names the file under config that was written just above.
        auto configured = state.configure_workspace_selection_file(user.selection_file());
        if (c.error_prefix.empty()) {
            ASSERT_TRUE(configured.has_value()) << configured.error().message;
            EXPECT_EQ(remembered_text(state), c.remembered);
        } else {
            ASSERT_FALSE(configured.has_value());
            EXPECT_TRUE(configured.error().message.starts_with(c.error_prefix))
                << configured.error().message;
            // Text that is not valid JSON leaves the earlier in-memory choice in place. Valid JSON
            // without a usable path clears it, as the success rows expect nullopt.
            EXPECT_EQ(remembered_text(state), "/earlier");
        }
    });
}

TEST(SelectionFile, MissingFileFolderInPlaceAndUncreatableFolder) {
    UserFolders user;
    AppState state;
    // The config folder is created even though the selection file is missing, and a missing file
    // is not an error.
    ASSERT_TRUE(state.configure_workspace_selection_file(user.selection_file()));
    EXPECT_TRUE(fs::is_directory(user.config_dir()));
    EXPECT_FALSE(fs::exists(user.selection_file()));  // nothing read, nothing written
    EXPECT_FALSE(state.remembered_workspace_path());

    // A folder in the file's place makes reading fail; it is not treated as a missing file.
    fs::create_directories(user.selection_file());
    auto unreadable = AppState().configure_workspace_selection_file(user.selection_file());
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_TRUE(unreadable.error().message.starts_with("无法读取仓库选择配置："))
        << unreadable.error().message;

    // A plain file named blocker sits where a folder of the configured path must go, so creating
    // the config folders fails.
    user.home().write_file("blocker", "a file where a folder should be");
    AppState blocked;
    auto uncreatable = blocked.configure_workspace_selection_file(
        user.place("blocker/config/workspace-selection.json"));
    ASSERT_FALSE(uncreatable.has_value());
    EXPECT_TRUE(uncreatable.error().message.starts_with("无法创建应用配置目录："))
        << uncreatable.error().message;
    // The path was not stored, so remembering stays in memory and succeeds.
    EXPECT_TRUE(blocked.remember_workspace_path("/w"));
}

TEST(SelectionFile, RememberWritesTheIndentedObjectThatTheNextStartReads) {
    UserFolders user;
    auto state = user.make_state();
    const std::string invalid_utf8 = user.place("caf\xE9 \"q\"").string();
    ASSERT_TRUE(state->remember_workspace_path(invalid_utf8));
    // The byte that is not UTF-8 is written as the UTF-8 replacement character, and the quotes
    // inside the name are escaped, in a two-space-indented object with no trailing newline.
    std::string expected_text = user.place("caf\xEF\xBF\xBD \\\"q\\\"").string();
    EXPECT_EQ(user.home().read_file("config/workspace-selection.json"),
              "{\n  \"path\": \"" + expected_text + "\"\n}");

    auto next = user.make_state();
    // A fresh state built from the same folders reads the file back with its escapes undone. The
    // replacement character stays, because the original byte was never stored.
    EXPECT_EQ(remembered_text(*next), user.place("caf\xEF\xBF\xBD \"q\"").string());
}

TEST(SelectionFile, FailedWriteStillRemembersAndClearsTheRestoreError) {
    UserFolders user;
    auto state = user.make_state();
    fs::create_directories(user.selection_file());  // the write now fails
    state->set_workspace_restore_error("旧错误。");
    // The write fails, yet the path is still kept in memory and the old restore error is cleared,
    // as the next lines check.
    auto remembered = state->remember_workspace_path("/w");
    ASSERT_FALSE(remembered.has_value());
    EXPECT_TRUE(remembered.error().message.starts_with("无法保存仓库选择配置："))
        << remembered.error().message;
    EXPECT_EQ(remembered_text(*state), "/w");
    EXPECT_FALSE(state->workspace_restore_error());
}

// A write that fails part-way (a full disk; here a file-size limit of 8 bytes) or a crash
// during it must leave the earlier choice readable, or the next start forgets the
// workspace; no temporary file stays behind.
TEST(SelectionFile, AWriteThatFailsPartWayLeavesTheEarlierChoice) {
    UserFolders user;
    auto state = user.make_state();
    ASSERT_TRUE(state->remember_workspace_path("/first"));
    const std::string before = user.home().read_file("config/workspace-selection.json");

    // The soft limit on file size is lowered only around this one write and restored right after
    // it. The hard limit is kept as it was so that the old soft limit can be set again. SIGXFSZ is
    // ignored so that going past 8 bytes makes the write fail instead of ending the test process.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small {
        8, old.rlim_max
    };
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto remembered = state->remember_workspace_path("/a/much/longer/second/choice");
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);

    ASSERT_FALSE(remembered.has_value());
    EXPECT_TRUE(remembered.error().message.starts_with("无法保存仓库选择配置："))
        << remembered.error().message;
    // The file still holds the first choice byte for byte, and a new state started from it still
    // remembers "/first".
    EXPECT_EQ(user.home().read_file("config/workspace-selection.json"), before);
    EXPECT_EQ(remembered_text(*user.make_state()), "/first");
    // Any dot-named entry left in the config folder counts as a temporary file left behind by the
    // failed write, and none may remain.
    for (const auto& entry : fs::directory_iterator(user.selection_file().parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

TEST(LegacyMigration, ReadsTheFirstUsableRowReadOnly) {
    const std::string table =
        "CREATE TABLE workspace_state (id INTEGER PRIMARY KEY, workspace_path TEXT);";
    struct Case {
        const char* name;
        std::optional<std::string> sql;  // none: no legacy file at all
        std::optional<std::string> file_bytes;
        std::optional<std::string> remembered;
        std::string error_prefix;
    };
    // Rows are read in id order, so (3, '/first') wins over (7, '/later') even though it was
    // inserted second. NULL values and values made only of spaces are skipped, but a tab passes,
    // so this filter is narrower than the selection file's blank rule. A missing file is not an
    // error; a file that is not a database, a missing table or a value that is not text is.
    const std::vector<Case> cases = {
        {"lowest id wins",
         table + "INSERT INTO workspace_state VALUES (7, '/later'), (3, '/first');", std::nullopt,
         "/first", ""},
        {"null and spaces skipped",
         table + "INSERT INTO workspace_state VALUES (1, NULL), (2, '   '), (3, '/third');",
         std::nullopt, "/third", ""},
        {"only unusable rows", table + "INSERT INTO workspace_state VALUES (1, NULL), (2, '  ');",
         std::nullopt, std::nullopt, ""},
        {"tab passes the filter", table + "INSERT INTO workspace_state VALUES (1, char(9));",
         std::nullopt, "\t", ""},
        {"no legacy file", std::nullopt, std::nullopt, std::nullopt, ""},
        {"not a database", std::nullopt, "this is not SQLite", std::nullopt,
         "无法解析旧版仓库配置："},
        {"no such table", "CREATE TABLE other (x);", std::nullopt, std::nullopt,
         "无法解析旧版仓库配置："},
        // Without a declared type the column keeps the integer as an integer.
        {"value not text",
         "CREATE TABLE workspace_state (id INTEGER PRIMARY KEY, workspace_path);"
         "INSERT INTO workspace_state VALUES (1, 42);",
         std::nullopt, std::nullopt, "无法解析旧版仓库配置："},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        UserFolders user;
        auto state = user.make_state();
        if (c.sql)
            make_database(user.legacy_database(), *c.sql);
        if (c.file_bytes)
            user.home().write_file("config/kithward.db", *c.file_bytes);
        // The legacy file's bytes before the migration, kept to show afterwards that the migration
        // changed nothing in it.
        std::string before =
            c.sql || c.file_bytes ? user.home().read_file("config/kithward.db") : "";

        auto migrated = state->migrate_legacy_workspace_selection(user.legacy_database());
        if (c.error_prefix.empty()) {
            ASSERT_TRUE(migrated.has_value()) << migrated.error().message;
        } else {
            ASSERT_FALSE(migrated.has_value());
            EXPECT_TRUE(migrated.error().message.starts_with(c.error_prefix))
                << migrated.error().message;
        }
        EXPECT_EQ(remembered_text(*state), c.remembered);
        // The selection file exists afterwards exactly when a path was migrated, so a migrated
        // path is also written out.
        EXPECT_EQ(fs::exists(user.selection_file()), c.remembered.has_value());
        if (c.sql || c.file_bytes) {
            EXPECT_EQ(user.home().read_file("config/kithward.db"), before);
        } else {
            EXPECT_FALSE(fs::exists(user.legacy_database()));  // never created
        }
    });
}

// Once a path is remembered, the legacy file is not read: reading this text as a database would
// make the call fail, yet it succeeds and the remembered path stays.
TEST(LegacyMigration, NotConsultedWhenAFolderIsRemembered) {
    UserFolders user;
    user.home().write_file("config/kithward.db", "not a database, would fail if read");
    auto state = user.make_state();
    ASSERT_TRUE(state->remember_workspace_path("/current"));
    EXPECT_TRUE(state->migrate_legacy_workspace_selection(user.legacy_database()));
    EXPECT_EQ(remembered_text(*state), "/current");
}

// Sends batches through a real channel to the bridge and collects what the page receives.
TEST(WatcherBridge, TurnsEachBatchIntoTwoEventsWithSortedKinds) {
    using watcher::FileEvent;
    using watcher::FileEventKind;
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::string changed;
        std::string invalidated;
    };
    // entity_kinds and domains hold the first segment of each path, once each and sorted by bytes;
    // "relationship-types" comes before "relationships" because '-' sorts before 's'. paths keeps
    // the batch's order and its duplicates, with backslashes turned into slashes. A path without a
    // slash, such as "notes", is its own segment.
    const Case cases[] = {
        {"two folders sorted",
         {"tags/b.json", "people/a.md"},
         R"({"entity_kinds":["people","tags"],"origin":"external","paths":["tags/b.json","people/a.md"]})",
         R"({"domains":["people","tags"]})"},
        {"one folder once, duplicates kept",
         {"people/a.md", "people/b.md", "people/a.md"},
         R"({"entity_kinds":["people"],"origin":"external","paths":["people/a.md","people/b.md","people/a.md"]})",
         R"({"domains":["people"]})"},
        {"byte order",
         {"relationships/r.json", "relationship-types/t.json", "profile/profile.md", "people/p.md"},
         R"({"entity_kinds":["people","profile","relationship-types","relationships"],"origin":"external","paths":["relationships/r.json","relationship-types/t.json","profile/profile.md","people/p.md"]})",
         R"({"domains":["people","profile","relationship-types","relationships"]})"},
        {"backslashes become slashes",
         {"tags\\x.json", "notes"},
         R"({"entity_kinds":["notes","tags"],"origin":"external","paths":["tags/x.json","notes"]})",
         R"({"domains":["notes","tags"]})"},
    };
    auto sink = std::make_shared<RecordingSink>();
    AppState state;
    // The sink set as the app handle is where the bridge sends its events.
    state.set_app_handle(sink);
    auto [sender, receiver] = kithward_core::channel::make_channel<watcher::FileEventBatch>();
    state.store_watcher_receiver(std::move(receiver));
    // Starting the loop moves the stored receiver out of its slot, so take_watcher_receiver finds
    // it empty afterwards.
    state::start_watcher_event_loop(state);
    EXPECT_FALSE(state.take_watcher_receiver());  // the bridge owns it now

    std::size_t expected_events = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        watcher::FileEventBatch batch;
        for (const auto& p : c.paths)
            batch.push_back(FileEvent{FileEventKind::Modified, p});
        ASSERT_TRUE(sender.send(std::move(batch)));
        // Each batch adds two events, so the running total grows by two and the last two events
        // belong to this batch; the changed event comes before the invalidated one.
        expected_events += 2;
        auto events = sink->wait_for(expected_events);
        ASSERT_EQ(events.size(), expected_events);
        EXPECT_EQ(events[expected_events - 2].name, "workspace-changed");
        EXPECT_EQ(json::to_string(events[expected_events - 2].payload), c.changed);
        EXPECT_EQ(events[expected_events - 1].name, "domain-invalidated");
        EXPECT_EQ(json::to_string(events[expected_events - 1].payload), c.invalidated);
    }
}

TEST(WatcherBridge, WithoutAHandleTheReceiverIsDropped) {
    AppState state;
    auto [sender, receiver] = kithward_core::channel::make_channel<watcher::FileEventBatch>();
    state.store_watcher_receiver(std::move(receiver));
    // With no app handle set, the loop has nowhere to send events and drops the receiver. The
    // sender's next send then fails, and a second start finds nothing to take.
    state::start_watcher_event_loop(state);
    EXPECT_FALSE(state.take_watcher_receiver());
    EXPECT_FALSE(sender.send({watcher::FileEvent{}}));  // nobody listens any more
    state::start_watcher_event_loop(state);             // an empty slot: nothing happens
}

}  // namespace
}  // namespace kithward_lib
