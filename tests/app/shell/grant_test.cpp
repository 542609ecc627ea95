/*
 * Tests the built-in grant: the window it is bound to, the exact set of allowed shell commands and
 * their counts per group, its answer for single command names, the opener's URL scope, and
 * glob_match. The grant is parsed once, in a function-local static, and shared by every test.
 */
#include "app/shell/grant.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/app/shell/shell_env.hpp"
#include "tests/support/cases.hpp"

namespace {

namespace grant = kithward_lib::shell::grant;

const grant::Grant& builtin() {
    static const grant::Grant g = kithward_test::builtin_grant();
    return g;
}

TEST(BuiltinGrant, AllowsExactlyTheListedShellCommandsOfTheMainWindow) {
    const grant::Grant& g = builtin();
    EXPECT_EQ(g.window(), "main");
    // Comparing the list's size with its set's size shows that the 103 entries hold no duplicates.
    // The group counts below add up to the same 103.
    EXPECT_EQ(g.allowed().size(), 103u);
    EXPECT_EQ(std::set<std::string>(g.allowed().begin(), g.allowed().end()).size(), 103u);
    const std::vector<std::pair<std::string, std::size_t>> groups = {
        {"app", 8},       {"event", 4},   {"image", 5},   {"menu", 22},   {"path", 8},
        {"resources", 1}, {"tray", 12},   {"webview", 4}, {"window", 29}, {"dialog", 3},
        {"opener", 2},    {"process", 1}, {"updater", 4},
    };
    // groups is compared as an ordered list, so the order of the groups is checked too.
    EXPECT_EQ(g.groups(), groups);
}

TEST(BuiltinGrant, DecidesShellCommands) {
    // Matching is exact. A capital, a trailing space or a missing plugin prefix is refused, as is
    // any command outside the list even when others in its group are allowed.
    kithward_test::expect_rows<const char*, bool>(
        [](const char* command) { return builtin().allows(command); },
        {
            {"plugin:app|version", true},
            {"plugin:window|set_title", true},
            {"plugin:dialog|open", true},
            {"plugin:dialog|save", true},
            {"plugin:opener|open_url", true},
            {"plugin:process|restart", true},
            {"plugin:updater|download_and_install", true},
            {"plugin:resources|close", true},
            {"plugin:dialog|ask", false},
            {"plugin:dialog|confirm", false},
            {"plugin:opener|open_path", false},
            {"plugin:process|exit", false},
            {"plugin:window|close", false},
            {"plugin:window|set_size", false},
            {"plugin:app|app_hide", false},
            {"plugin:window|Set_title", false},
            {"plugin:window|set_title ", false},
            {"window|set_title", false},
        });
    EXPECT_TRUE(grant::is_shell_command("plugin:dialog|open"));
    EXPECT_FALSE(grant::is_shell_command("get_workspace_status"));
}

TEST(BuiltinGrant, OpenerScope) {
    kithward_test::expect_rows<const char*, bool>(
        [](const char* url) { return builtin().url_in_scope(url); },
        {
            {"https://example.org/a?b=c", true},
            {"http://localhost:8080/", true},
            {"mailto:ann@example.org", true},
            {"tel:+8612345678", true},
            {"file:///etc/passwd", false},
            {"javascript:alert(1)", false},
            {"ftp://example.org", false},
            {"https:/one-slash", false},
            {"", false},
        });
}

TEST(GlobMatch, StarStandsForAnyRun) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // A star matches any run, including an empty one, and the whole text must be used, so a*c
    // fails on abcd. An empty pattern matches only empty text.
    const std::vector<Case> cases = {
        {"a*", "a", true},       {"a*", "abc", true},    {"*c", "abc", true},
        {"a*c", "abbbc", true},  {"a*c", "abcd", false}, {"a*b*c", "axxbyyc", true},
        {"a*b*c", "acb", false}, {"*", "", true},        {"", "", true},
        {"", "x", false},        {"abc", "abc", true},   {"abc", "abd", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
        EXPECT_EQ(grant::glob_match(c.pattern, c.text), c.match);
    }
}

}  // namespace
