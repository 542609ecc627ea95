/*
 * Tests the start-up sequence run by setup_hook and by its two halves, setup_workspace and
 * setup_shell. The fixture points the cache and config folder hooks at folders that do not yet
 * exist under a temporary home and collects reported lines. Each test can then check which folders
 * exist, what was reported, which events the recording sink received and the workspace status
 * afterwards. Optional hooks let a test hold the workspace reopening and the graph build as
 * callables and run them later. Non-fatal failures are reported and start-up goes on, while icon
 * and folder failures end it.
 */
#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/graph/graph.hpp"
#include "app/commands/workspace/workspace.hpp"
#include "core/json/json.hpp"
#include "tests/app/app_env.hpp"
#include "tests/support/temp_workspace.hpp"

namespace {

using namespace kithward_test::short_names;
using kithward_lib::AppState;
using kithward_lib::setup_hook;
using kithward_lib::SetupHooks;

// Creates the missing parent folders first, since these files go into folders that do not exist
// yet.
void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class SetupHookTest : public ::testing::Test {
  protected:
    SetupHookTest() : state_(std::chrono::milliseconds(50)) {
        // Folders several levels below a home that exists, none of them yet.
        cache_ = folders_.place("home/.cache/com.kithward.desktop");
        config_ = folders_.place("home/.config/com.kithward.desktop");
        // The hooks read the fixture's fields through this, so a test can change cache_ or
        // config_, or replace a hook, before calling run.
        hooks_.cache_dir = [this] { return kithward_core::Result<fs::path>(cache_); };
        hooks_.config_dir = [this] { return kithward_core::Result<fs::path>(config_); };
        // Reports are collected in reports_ rather than printed, so tests can compare each line
        // exactly.
        hooks_.report = [this](const std::string& line) { reports_.push_back(line); };
    }

    // Every call reuses the same state, sink and hooks, so a test that calls run several times
    // sees what the earlier calls left behind.
    kithward_core::Result<void> run() { return setup_hook(state_, sink_, hooks_); }

    kithward_lib::commands::workspace::WorkspaceStatusResponse status() {
        return kithward_lib::commands::workspace::workspace_status_response(state_);
    }

    kithward_test::UserFolders folders_;
    fs::path cache_;
    fs::path config_;
    AppState state_;
    std::shared_ptr<kithward_test::RecordingSink> sink_ =
        std::make_shared<kithward_test::RecordingSink>();
    SetupHooks hooks_;
    std::vector<std::string> reports_;
};

// Without a selection file nothing is remembered or reported and no selection file is written. The
// only event is capability-changed with both capabilities true, and the status shows no workspace
// configured.
TEST_F(SetupHookTest, FirstStartMakesTheFoldersAndAnnouncesTheCapabilities) {
    ASSERT_TRUE(run());
    EXPECT_TRUE(fs::is_directory(cache_));
    EXPECT_TRUE(fs::is_directory(config_));
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(state_.app_handle(), sink_);
    // The cache database path is the cache folder with workspace-cache.sqlite3 appended.
    EXPECT_EQ(state_.cache_db_path().value(), cache_ / "workspace-cache.sqlite3");
    EXPECT_FALSE(state_.remembered_workspace_path());
    EXPECT_FALSE(state_.workspace_restore_error());
    EXPECT_FALSE(fs::exists(config_ / "workspace-selection.json"));

    const auto events = sink_->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "capability-changed");
    EXPECT_EQ(json::to_string(events[0].payload), R"({"contacts":true,"desktop":true})");

    const auto s = status();
    EXPECT_FALSE(s.configured);
    EXPECT_FALSE(s.available);
}

// A malformed selection file is reported once with a prefix, and the same text without that prefix
// becomes the restore error and the status's last_error. The broken legacy database beside it
// produces no second report.
TEST_F(SetupHookTest, ABrokenSelectionFileBecomesTheRestoreErrorAndSkipsTheLegacyDatabase) {
    write(config_ / "workspace-selection.json", "{");
    write(config_ / "kithward.db", "not a database");
    ASSERT_TRUE(run());
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_TRUE(reports_[0].starts_with("仓库选择配置加载失败：仓库选择配置格式错误："))
        << reports_[0];
    const auto error = state_.workspace_restore_error();
    ASSERT_TRUE(error);
    // The report is the fixed prefix followed by the stored error, so stripping the prefix must
    // give back exactly the error.
    EXPECT_EQ("仓库选择配置加载失败：" + *error, reports_[0]);
    EXPECT_EQ(status().last_error, error);
    EXPECT_EQ(sink_->events().size(), 1u);
}

// With the reopening hook left unset, the remembered folder is opened during run itself, so the
// status is available at once.
TEST_F(SetupHookTest, ReopensTheRememberedWorkspace) {
    kithward_test::TempWorkspace workspace;
    json::Record record;
    record.add("path", workspace.root().string());
    write(config_ / "workspace-selection.json", json::to_pretty_string(record));
    ASSERT_TRUE(run());
    EXPECT_TRUE(reports_.empty()) << reports_.front();
    const auto s = status();
    EXPECT_TRUE(s.available);
    EXPECT_FALSE(s.last_error);
}

// The window runs the reopening on its command thread, while the page loads: the setup
// only hands it over, and the workspace opens when the shell runs it.
TEST_F(SetupHookTest, TheShellMayRunTheReopeningLater) {
    kithward_test::TempWorkspace workspace;
    json::Record record;
    record.add("path", workspace.root().string());
    write(config_ / "workspace-selection.json", json::to_pretty_string(record));
    std::vector<std::function<void()>> handed;
    hooks_.reopen_workspace = [&handed](std::function<void()> reopen) {
        handed.push_back(std::move(reopen));
    };
    // Before the handed callable runs, the workspace is configured but not available; running it
    // makes the workspace available with no error and no report.
    ASSERT_TRUE(run());
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(status().configured);
    EXPECT_FALSE(status().available);
    // Only the capability event is sent during setup, and the reopening adds none.
    EXPECT_EQ(sink_->events().size(), 1u);
    handed[0]();
    EXPECT_TRUE(status().available);
    EXPECT_FALSE(status().last_error);
    EXPECT_TRUE(reports_.empty());
}

// Once the remembered workspace has reopened, its graph is handed on to be built where no call
// waits for it (prepare_graph, whose graph answers the graph page's first ask); nothing is
// handed on before the reopening has run.
TEST_F(SetupHookTest, TheReopeningHandsOnTheGraphToBeBuiltAhead) {
    kithward_test::TempWorkspace workspace;
    json::Record record;
    record.add("path", workspace.root().string());
    write(config_ / "workspace-selection.json", json::to_pretty_string(record));
    std::vector<std::function<void()>> reopening;
    std::vector<std::function<void()>> ahead;
    hooks_.reopen_workspace = [&reopening](std::function<void()> reopen) {
        reopening.push_back(std::move(reopen));
    };
    hooks_.run_ahead = [&ahead](std::function<void()> work) { ahead.push_back(std::move(work)); };
    ASSERT_TRUE(run());
    ASSERT_EQ(reopening.size(), 1u);
    // run_ahead receives work only after the reopening has opened the workspace, and running that
    // work prepares the compact graph that get_graph_reply then returns.
    EXPECT_TRUE(ahead.empty());
    reopening[0]();
    EXPECT_TRUE(status().available);
    ASSERT_EQ(ahead.size(), 1u);
    ahead[0]();
    auto graph = kithward_lib::commands::graph::get_graph_reply(
        std::string(kithward_lib::commands::graph::kCompactGraphForm), state_);
    EXPECT_TRUE(graph.has_value());
}

// With no workspace remembered, or one that no longer opens, the reopening hands nothing
// on: a build left waiting would only fall on the first workspace the user opens.
TEST_F(SetupHookTest, AReopeningThatOpensNothingHandsNothingOn) {
    // Both a missing selection and a remembered folder that is gone leave the workspace
    // unavailable and hand nothing to run_ahead.
    for (const bool remembered : {false, true}) {
        SCOPED_TRACE(remembered ? "a folder that is gone" : "nothing remembered");
        if (remembered) {
            json::Record record;
            record.add("path", (config_ / "gone").string());
            write(config_ / "workspace-selection.json", json::to_pretty_string(record));
        }
        std::vector<std::function<void()>> reopening;
        std::vector<std::function<void()>> ahead;
        hooks_.reopen_workspace = [&reopening](std::function<void()> reopen) {
            reopening.push_back(std::move(reopen));
        };
        hooks_.run_ahead = [&ahead](std::function<void()> work) {
            ahead.push_back(std::move(work));
        };
        ASSERT_TRUE(run());
        // Whatever was handed over runs here, so the checks below see the state after the
        // reopening.
        for (auto& reopen : reopening)
            reopen();
        EXPECT_FALSE(status().available);
        EXPECT_TRUE(ahead.empty());
    }
}

// The program runs the workspace's part first, before the window exists, with the reopening
// on a thread of its own; the shell's part (icon, tray, capabilities) follows once the window
// does. Together they leave what setup_hook leaves.
TEST_F(SetupHookTest, TheWorkspacePartRunsBeforeTheShellPart) {
    kithward_test::TempWorkspace workspace;
    json::Record record;
    record.add("path", workspace.root().string());
    write(config_ / "workspace-selection.json", json::to_pretty_string(record));
    // A default jthread holds no thread; the assignment below starts the reopening on a thread of
    // its own, which is joined before the status is read.
    std::jthread reopening;
    SetupHooks early;
    early.cache_dir = hooks_.cache_dir;
    early.config_dir = hooks_.config_dir;
    early.report = hooks_.report;
    early.reopen_workspace = [&reopening](std::function<void()> reopen) {
        reopening = std::jthread(std::move(reopen));
    };
    // setup_workspace stores the sink as the app handle but sends no event; the capability event
    // comes only from setup_shell.
    ASSERT_TRUE(kithward_lib::setup_workspace(state_, sink_, early));
    EXPECT_EQ(state_.app_handle(), sink_);
    EXPECT_TRUE(sink_->events().empty());
    int icons = 0;
    // Counts calls so the test can show that setup_shell sets the icon exactly once.
    hooks_.set_application_icon = [&icons] {
        ++icons;
        return kithward_core::Result<void>();
    };
    ASSERT_TRUE(kithward_lib::setup_shell(sink_, hooks_));
    EXPECT_EQ(icons, 1);
    // Joining before the status checks keeps them from racing the reopening thread.
    reopening.join();
    EXPECT_TRUE(status().available);
    EXPECT_FALSE(status().last_error);
    EXPECT_TRUE(reports_.empty());
    ASSERT_FALSE(sink_->events().empty());
    EXPECT_EQ(sink_->events().back().name, "capability-changed");

    // A second setup_shell call with a failing icon hook returns that error unchanged.
    hooks_.set_application_icon = [] {
        return kithward_core::Result<void>(
            std::unexpected(kithward_core::AppError::internal("no icon")));
    };
    auto icon = kithward_lib::setup_shell(sink_, hooks_);
    ASSERT_FALSE(icon);
    EXPECT_EQ(icon.error().message, "no icon");
}

// Run at once or handed to the shell (which then also prepares today's overview, of no
// workspace here), the reopening of a folder that is gone leaves its error.
TEST_F(SetupHookTest, ARememberedFolderThatIsGoneLeavesTheReopenErrorAndStartsAnyway) {
    for (const bool handed_over : {false, true}) {
        SCOPED_TRACE(handed_over ? "handed to the shell" : "run at once");
        json::Record record;
        // Each iteration rewrites the selection file to name a folder called gone, which the test
        // expects not to open.
        record.add("path", folders_.place("gone").string());
        write(config_ / "workspace-selection.json", json::to_pretty_string(record));
        std::vector<std::function<void()>> handed;
        if (handed_over) {
            hooks_.reopen_workspace = [&handed](std::function<void()> reopen) {
                handed.push_back(std::move(reopen));
            };
        }
        ASSERT_TRUE(run());
        for (auto& reopen : handed)
            reopen();
        const auto s = status();
        // configured stays true because a selection was read, while available is false and
        // last_error is set; the capability event is still the last one sent.
        EXPECT_TRUE(s.configured);
        EXPECT_FALSE(s.available);
        EXPECT_TRUE(s.last_error.has_value());
        EXPECT_EQ(sink_->events().back().name, "capability-changed");
    }
}

// Only the legacy database is present, and it is unreadable: the migration failure is reported
// with its prefix, and start-up still sends its one event.
TEST_F(SetupHookTest, AFailedMigrationIsReportedAndStartUpGoesOn) {
    write(config_ / "kithward.db", "not a database");
    ASSERT_TRUE(run());
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_TRUE(reports_[0].starts_with("旧版仓库选择迁移失败：无法解析旧版仓库配置："))
        << reports_[0];
    EXPECT_EQ(sink_->events().size(), 1u);
}

TEST_F(SetupHookTest, ATrayFailureIsOnlyReported) {
    hooks_.setup_tray = [] {
        return kithward_core::Result<void>(
            std::unexpected(kithward_core::AppError::unsupported("no tray host")));
    };
    // A tray failure is reported with a prefix and does not make run fail.
    ASSERT_TRUE(run());
    EXPECT_EQ(reports_, std::vector<std::string>{"系统托盘初始化失败：no tray host"});
    EXPECT_EQ(sink_->events().size(), 1u);
}

TEST_F(SetupHookTest, FailuresThatEndStartUp) {
    hooks_.set_application_icon = [] {
        return kithward_core::Result<void>(
            std::unexpected(kithward_core::AppError::internal("no icon")));
    };
    // An icon failure ends run before the cache folder is made and before any event is sent.
    auto icon = run();
    ASSERT_FALSE(icon);
    EXPECT_EQ(icon.error().message, "no icon");
    EXPECT_FALSE(fs::exists(cache_));
    EXPECT_TRUE(sink_->events().empty());

    // An empty icon hook, as in the other tests, lets run get past the icon step, so the failing
    // config_dir hook is what ends it, with the hook's own message.
    hooks_.set_application_icon = nullptr;
    hooks_.config_dir = [] {
        return kithward_core::Result<fs::path>(
            std::unexpected(kithward_core::AppError::internal("no home folder")));
    };
    auto folder = run();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "no home folder");

    // A file where the cache folder should be.
    hooks_.config_dir = [this] { return kithward_core::Result<fs::path>(config_); };
    // A regular file named blocker sits where the cache path needs a folder, so creating
    // blocker/inner fails and run returns an error with no event sent.
    write(cache_.parent_path() / "blocker", "x");
    hooks_.cache_dir = [this] {
        return kithward_core::Result<fs::path>(cache_.parent_path() / "blocker" / "inner");
    };
    EXPECT_FALSE(run());
    EXPECT_TRUE(sink_->events().empty());
}

}  // namespace
