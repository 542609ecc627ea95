/*
 * Tests open_workspace_in_finder against a fake launcher. The fixture builds a temporary home
 * holding a folder, a file and three symbolic links: one to the folder, one to nothing and one to
 * the file. Each case checks either that the path is resolved to its canonical folder and handed
 * to the launcher once, or that it is refused with a fixed message before the launcher runs.
 * Another test covers a relative path, and the last maps the launcher's exit status or start error
 * onto the result.
 */
#include "app/platform/open.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/cases.hpp"
#include "tests/support/temp_workspace.hpp"

namespace {

namespace fs = std::filesystem;
using kithward_lib::platform::open::open_workspace_in_finder;
using kithward_test::TempWorkspace;

// A stand-in for xdg-open: records the folders it was given and answers as told.
struct FakeOpener {
    // What every launch returns: an exit status, or the error_code of a launcher that could not
    // start.
    std::expected<int, std::error_code> answer = 0;
    std::vector<fs::path> opened;

    // The lambda captures this, so the FakeOpener must outlive every call of the returned
    // Launcher; each case keeps both within one iteration.
    kithward_lib::platform::open::Launcher launcher() {
        return [this](const fs::path& folder) {
            opened.push_back(folder);
            return answer;
        };
    }
};

class OpenWorkspaceInFinderTest : public ::testing::Test {
  protected:
    OpenWorkspaceInFinderTest() {
        home_.write_file("vault/people/a.json", "{}");
        home_.write_file("notes.txt", "x");
        fs::create_symlink(home_.path("vault"), home_.path("link-to-vault"));
        // dangling points at a name that is never created, so following it fails the same way a
        // missing path does.
        fs::create_symlink(home_.path("gone"), home_.path("dangling"));
        fs::create_symlink(home_.path("notes.txt"), home_.path("link-to-file"));
    }
    // Expectations are compared against fs::canonical, so a folder reached through a trailing
    // slash, a link or dots must arrive as the same resolved path.
    fs::path canonical(std::string_view relative) const {
        return fs::canonical(home_.path(relative));
    }

    TempWorkspace home_{TempWorkspace::Manifest::None};
};

TEST_F(OpenWorkspaceInFinderTest, ChecksThePathBeforeStartingTheOpener) {
    struct Case {
        std::string name;
        std::string path;
        std::optional<std::string> opened;  // relative to home, resolved; none: not started
        std::optional<std::string> error;
    };
    // The message carries the system error text and its errno, for example ENOENT as os error 2;
    // walking through notes.txt as if it were a folder gives ENOTDIR, os error 20.
    const std::string missing = "仓库目录不存在：No such file or directory (os error 2)";
    const std::string not_dir = "仓库路径不是文件夹。";
    const std::vector<Case> cases = {
        {"a folder", home_.path("vault").string(), "vault", std::nullopt},
        {"a folder with a trailing slash", home_.path("vault").string() + "/", "vault",
         std::nullopt},
        {"a symbolic link is opened at its target", home_.path("link-to-vault").string(), "vault",
         std::nullopt},
        {"dots are resolved", home_.path("vault/people/..").string(), "vault", std::nullopt},
        {"a regular file", home_.path("notes.txt").string(), std::nullopt, not_dir},
        {"a link to a regular file", home_.path("link-to-file").string(), std::nullopt, not_dir},
        {"a missing path", home_.path("nowhere").string(), std::nullopt, missing},
        {"a dangling symbolic link", home_.path("dangling").string(), std::nullopt, missing},
        {"an empty path", "", std::nullopt, missing},
        {"a path through a file", home_.path("notes.txt/x").string(), std::nullopt,
         "仓库目录不存在：Not a directory (os error 20)"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        FakeOpener opener;
        auto result = open_workspace_in_finder(c.path, opener.launcher());
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, *c.error);
            // A refused path never reaches the launcher.
            EXPECT_TRUE(opener.opened.empty());
        } else {
            ASSERT_TRUE(result) << result.error().message;
            ASSERT_EQ(opener.opened.size(), 1u);
            EXPECT_EQ(opener.opened.front(), canonical(*c.opened));
        }
    });
}

TEST_F(OpenWorkspaceInFinderTest, ARelativePathIsTakenFromTheWorkingFolder) {
    const fs::path before = fs::current_path();
    // The working folder is changed only for the call and restored before any assertion, because a
    // failing ASSERT returns early and would otherwise leave later tests running inside the
    // temporary folder.
    fs::current_path(home_.root());
    FakeOpener opener;
    auto result = open_workspace_in_finder("vault/people", opener.launcher());
    fs::current_path(before);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened.front(), canonical("vault/people"));
}

TEST_F(OpenWorkspaceInFinderTest, ReportsWhatTheOpenerDid) {
    // Only status 0 counts as success. Any other status, including 137 for a process killed by
    // SIGKILL (128 + 9), gives one generic message, while a failure to start carries the error's
    // own text.
    const std::vector<
        kithward_test::NamedCase<std::expected<int, std::error_code>, std::optional<std::string>>>
        cases = {
            {"exit status 0", 0, std::nullopt},
            {"exit status 1", 1, "系统未能打开仓库目录。"},
            {"killed by a signal", 128 + 9, "系统未能打开仓库目录。"},
            {"not installed", std::unexpected(std::error_code(ENOENT, std::system_category())),
             "无法打开仓库目录：No such file or directory (os error 2)"},
            {"not allowed to run", std::unexpected(std::error_code(EACCES, std::system_category())),
             "无法打开仓库目录：Permission denied (os error 13)"},
        };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        FakeOpener opener;
        opener.answer = c.input;
        auto result = open_workspace_in_finder(home_.path("vault").string(), opener.launcher());
        if (c.expected) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, *c.expected);
        } else {
            EXPECT_TRUE(result) << result.error().message;
        }
        // The launcher runs exactly once whatever it answers, so a failed launch is not tried
        // again.
        EXPECT_EQ(opener.opened.size(), 1u);
    });
}

}  // namespace
