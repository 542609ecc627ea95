/*
 * Drives the desktop plugin commands through a full Application, with FakeDesktop in place of the
 * real desktop. The fixture builds state, the built-in grant and the shell command table, adds the
 * desktop plugins bound to the fake, and invokes commands by name with JSON arguments. Replies
 * land in a shared slot through a callback. A test can therefore see both immediate answers and
 * answers that come only once the fake's stored dialog completion is called.
 */
#include "app/shell/desktop_plugins.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/application.hpp"
#include "app/shell/plugins.hpp"
#include "core/json/json.hpp"
#include "tests/app/app_env.hpp"
#include "tests/app/shell/shell_env.hpp"
#include "tests/app/shell/shell_names.hpp"
#include "tests/support/cases.hpp"

namespace {

using namespace kithward_test::shell_names;
using kithward_lib::shell::DesktopServices;
using kithward_lib::shell::DialogRequest;

// The desktop as the tests want it: it records every request and answers as told, so no
// dialog waits for a person and no browser opens.
class FakeDesktop : public DesktopServices {
  public:
    // Records every call, refused ones included, and succeeds only for the main label. The title
    // test relies on a refused label still being recorded.
    bool set_window_title(std::string_view label, const std::string& title) override {
        titles.emplace_back(std::string(label), title);
        return label == "main";
    }
    // Stores the completion instead of calling it, so the dialog command stays unanswered until a
    // test calls pending_dialog. A later request replaces the stored completion.
    void choose_paths(const DialogRequest& request,
                      std::function<void(std::vector<std::string>)> done) override {
        dialogs.push_back(request);
        pending_dialog = std::move(done);
    }
    // Records the address before deciding, so the attempt is seen even when open_error makes the
    // call fail with that text.
    kithward_core::Result<void> open_url(const std::string& url) override {
        opened.push_back(url);
        if (open_error)
            return std::unexpected(kithward_core::AppError::unsupported(*open_error));
        return {};
    }
    void restart() override { restarts += 1; }

    std::vector<std::pair<std::string, std::string>> titles;
    std::vector<DialogRequest> dialogs;
    std::function<void(std::vector<std::string>)> pending_dialog;
    std::vector<std::string> opened;
    std::optional<std::string> open_error;
    int restarts = 0;
};

class DesktopPluginsTest : public ::testing::Test {
  protected:
    // The plugins are added to plugins_ before the Application is built from it, and state_ and
    // grant_ are filled first. app_ is declared last, so it is destroyed before everything it was
    // given.
    DesktopPluginsTest() {
        grant_ = kithward_test::builtin_grant();
        state_ = folders_.make_state();
        kithward_lib::shell::add_desktop_plugins(plugins_, desktop_);
        app_ = std::make_unique<Application>(*state_, dispatcher_, grant_, plugins_,
                                             std::make_shared<EventHub>());
    }

    // Invokes a shell command the way the page does; answers the reply once there is one.
    std::optional<Reply> invoke(const std::string& name, const std::string& args) {
        // The slot is shared with the callback so it survives a late reply. The returned copy is
        // empty while no answer has come, and last_reply reads the same slot later.
        auto reply = std::make_shared<std::optional<Reply>>();
        app_->invoke(Call{name, kithward_test::call_args(args), [reply](Reply r) {
                              EXPECT_FALSE(reply->has_value()) << "answered twice";
                              *reply = std::move(r);
                          }});
        last_reply_ = reply;
        return *reply;
    }
    std::optional<Reply> last_reply() const { return *last_reply_; }

    kithward_test::UserFolders folders_;
    std::unique_ptr<kithward_lib::AppState> state_;
    kithward_lib::shell::grant::Grant grant_;
    Dispatcher dispatcher_;
    FakeDesktop desktop_;
    Dispatcher plugins_ = kithward_lib::shell::shell_command_table();
    std::unique_ptr<Application> app_;
    std::shared_ptr<std::optional<Reply>> last_reply_;
};

TEST_F(DesktopPluginsTest, TheOpenerOpensOnlyAddressesInsideItsScope) {
    struct Case {
        std::string url;
        bool opens;
    };
    // Only lower-case http, https, mailto and tel prefixes open, even with nothing after them.
    // Capitals, a leading space, a missing colon and other schemes do not.
    const std::vector<Case> cases = {
        {"https://example.com/path?q=1", true},
        {"http://example.com", true},
        {"mailto:ann@example.com?subject=hi", true},
        {"tel:+86 138 0000 0000", true},
        {"http://", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {"smb://server/share", false},
        {"HTTPS://example.com/", false},
        {" https://example.com/", false},
        {"mailto", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        desktop_.opened.clear();
        std::string args;
        json::write_string(args, c.url);
        auto reply = invoke("plugin:opener|open_url", "{\"url\":" + args + "}");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->ok, c.opens) << reply->json;
        // An opened address answers null and reaches the desktop unchanged; a refused one never
        // reaches it.
        if (c.opens) {
            EXPECT_EQ(reply->json, "null");
            EXPECT_EQ(desktop_.opened, std::vector<std::string>{c.url});
        } else {
            EXPECT_TRUE(desktop_.opened.empty());
        }
    }
}

TEST_F(DesktopPluginsTest, TheOpenersFailureRejectsTheCall) {
    desktop_.open_error = "cannot open https://example.com/: no browser";
    auto reply = invoke("plugin:opener|open_url", R"({"url":"https://example.com/"})");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->json, R"("cannot open https://example.com/: no browser")");
    // Arguments without a url also give a reply that is not ok.
    EXPECT_FALSE(invoke("plugin:opener|open_url", "{}")->ok);
}

TEST_F(DesktopPluginsTest, TheFolderDialogAnswersTheChoiceOrNull) {
    struct Case {
        std::string name;
        std::string args;
        DialogRequest expected;
        std::vector<std::string> chosen;
        std::string reply;
    };
    // Absent options give an empty title and false flags. The answer is a string for one path, an
    // array for several and null for none, with quotes and backslashes escaped.
    const std::vector<Case> cases = {
        {"a folder",
         R"({"options":{"directory":true,"multiple":false,"title":"选择保存位置"}})",
         {"选择保存位置", true, false, std::nullopt},
         {"/home/ann/暖邻"},
         R"("/home/ann/暖邻")"},
        {"cancelled",
         R"({"options":{"directory":true,"title":"选择文件夹"}})",
         {"选择文件夹", true, false, std::nullopt},
         {},
         "null"},
        {"several files",
         R"({"options":{"multiple":true,"defaultPath":"/tmp"}})",
         {"", false, true, std::string("/tmp")},
         {"/tmp/a", "/tmp/b"},
         R"(["/tmp/a","/tmp/b"])"},
        {"no options", "{}", {"", false, false, std::nullopt}, {"/x"}, R"("/x")"},
        {"a path with quotes",
         R"({"options":{"directory":true}})",
         {"", true, false, std::nullopt},
         {"/a \"b\"\\c"},
         R"("/a \"b\"\\c")"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        desktop_.dialogs.clear();
        auto reply = invoke("plugin:dialog|open", c.args);
        // The dialog command answers only from the stored completion, so nothing may have come
        // back yet.
        EXPECT_FALSE(reply) << "answered before the dialog closed";
        ASSERT_EQ(desktop_.dialogs.size(), 1u);
        const DialogRequest& got = desktop_.dialogs.front();
        EXPECT_EQ(got.title, c.expected.title);
        EXPECT_EQ(got.directory, c.expected.directory);
        EXPECT_EQ(got.multiple, c.expected.multiple);
        EXPECT_EQ(got.default_path, c.expected.default_path);
        // Calling the stored completion plays the user's choice, and the answer lands in the slot
        // that last_reply reads.
        desktop_.pending_dialog(c.chosen);
        ASSERT_TRUE(last_reply());
        EXPECT_TRUE(last_reply()->ok);
        EXPECT_EQ(last_reply()->json, c.reply);
    });
}

TEST_F(DesktopPluginsTest, UnreadableDialogOptionsAreRefusedBeforeAnyDialog) {
    // Each of these must fail with a message naming the command, and no dialog may open: options
    // that are not an object, a non-boolean flag, a non-string title and a top-level array.
    for (std::string args : {R"({"options":"folder"})", R"({"options":{"directory":"yes"}})",
                             R"({"options":{"title":42}})", R"([1])"}) {
        SCOPED_TRACE(args);
        auto reply = invoke("plugin:dialog|open", args);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok);
        EXPECT_NE(reply->json.find("plugin:dialog|open"), std::string::npos) << reply->json;
    }
    EXPECT_TRUE(desktop_.dialogs.empty());
}

TEST_F(DesktopPluginsTest, TheTitleReachesTheWindow) {
    auto reply = invoke("plugin:window|set_title", R"({"label":"main","value":"暖邻"})");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok) << reply->json;
    // Without a label the title still goes to main, as the recorded titles show.
    reply = invoke("plugin:window|set_title", R"({"value":"Kithward \"beta\""})");
    EXPECT_TRUE(reply->ok) << reply->json;
    reply = invoke("plugin:window|set_title", R"({"label":"other","value":"x"})");
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->json, R"("window not found: other")");
    // A missing value fails before the desktop is called, so the recorded titles end with the
    // refused other label.
    reply = invoke("plugin:window|set_title", R"({"label":"main"})");
    EXPECT_FALSE(reply->ok);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"main", "暖邻"}, {"main", "Kithward \"beta\""}, {"other", "x"}};
    EXPECT_EQ(desktop_.titles, expected);
}

TEST_F(DesktopPluginsTest, RestartAnswersThenRestarts) {
    // The reply is already present when invoke returns, and restart has been called exactly once.
    auto reply = invoke("plugin:process|restart", "{}");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(desktop_.restarts, 1);
}

TEST_F(DesktopPluginsTest, IdentityAsEveryShellAnswersIt) {
    EXPECT_EQ(invoke("plugin:app|version", "{}")->json, R"("1.0.0")");
    EXPECT_EQ(invoke("plugin:app|name", "{}")->json, R"("Kithward")");
    EXPECT_EQ(invoke("plugin:app|identifier", "{}")->json, R"("com.kithward.desktop")");
}

TEST_F(DesktopPluginsTest, CommandsOutsideTheGrantNeverReachTheDesktop) {
    // Each is a shell command the grant leaves out. Each is sent with both a path and a value, and
    // none may reach the fake.
    for (std::string name : {"plugin:process|exit", "plugin:opener|open_path", "plugin:dialog|ask",
                             "plugin:window|close", "plugin:window|set_size"}) {
        SCOPED_TRACE(name);
        auto reply = invoke(name, R"({"path":"/","value":"x"})");
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok);
    }
    EXPECT_EQ(desktop_.restarts, 0);
    EXPECT_TRUE(desktop_.opened.empty());
    EXPECT_TRUE(desktop_.titles.empty());
}

}  // namespace
