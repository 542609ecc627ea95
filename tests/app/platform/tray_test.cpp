/*
 * Tests the tray menu handler. handle_menu_event receives a host and an item id, and the fake host
 * records each window it is asked to show and each exit status it is given. Only the exact ids
 * quit and show act, and the last test pins the ids and labels the menu shows.
 */
#include "app/platform/tray.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/cases.hpp"

namespace {

namespace tray = kithward_lib::platform::tray;

// Records what the menu asked of the shell.
class FakeHost : public tray::TrayHost {
  public:
    // has_main decides whether showing main succeeds, so a case can check that the handler does
    // nothing more when it fails.
    explicit FakeHost(bool has_main) : has_main_(has_main) {}
    bool show_and_focus(std::string_view label) override {
        shown.emplace_back(label);
        // Returns true only for the label main, and only when a main window exists.
        return has_main_ && label == "main";
    }
    void exit(int status) override { exits.push_back(status); }

    std::vector<std::string> shown;
    std::vector<int> exits;

  private:
    bool has_main_;
};

TEST(TrayMenuHandler, ActsOnTheChosenItem) {
    struct Case {
        std::string name;
        std::string id;
        bool has_main = true;
        std::vector<std::string> shown;
        std::vector<int> exits;
    };
    // Matching is by exact id: a differently cased id or the visible label starts nothing.
    const std::vector<Case> cases = {
        {"quit ends the program with status 0", "quit", true, {}, {0}},
        {"show brings the main window forward", "show", true, {"main"}, {}},
        {"show without a main window does nothing more", "show", false, {"main"}, {}},
        {"an unknown id does nothing", "settings", true, {}, {}},
        {"ids are matched exactly", "Quit", true, {}, {}},
        {"the label is not an id", "退出", true, {}, {}},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        FakeHost host(c.has_main);
        tray::handle_menu_event(host, c.id);
        EXPECT_EQ(host.shown, c.shown);
        EXPECT_EQ(host.exits, c.exits);
    });
}

TEST(TrayMenuHandler, TheMenuReadsAsTheUserSeesIt) {
    EXPECT_EQ(tray::kShowId, "show");
    EXPECT_EQ(tray::kShowLabel, "显示暖邻");
    EXPECT_EQ(tray::kQuitId, "quit");
    EXPECT_EQ(tray::kQuitLabel, "退出");
}

}  // namespace
