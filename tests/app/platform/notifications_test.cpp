/*
 * Tests the notification path. send_notification passes the title and body unchanged to an
 * injected poster and prints one stderr line when posting fails. body_for_service escapes markup
 * only for a service that accepts it, and AppState forwards notify calls to its notifier once it
 * is fully set up. Stderr is captured around each call, so a success can be checked to print
 * nothing.
 */
#include "app/platform/notifications.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/state/app_state.hpp"
#include "tests/app/app_env.hpp"
#include "tests/support/cases.hpp"

namespace {

namespace notifications = kithward_lib::platform::notifications;

// One delivery as the poster received it, copied into owned strings so the record does not depend
// on how long the views passed in stay valid.
struct Posted {
    std::string title;
    std::string body;
};

TEST(SendNotification, HandsTitleAndBodyOverWhole) {
    // Quotes, backslashes, line ends, markup characters and empty strings each get a case, because
    // none of them may be escaped or altered on the way to the poster.
    const std::vector<Posted> cases = {
        {"提醒", "给妈妈打电话"},
        {"He said \"hi\"", "a \"quoted\" body"},
        {"back\\slash", "ends in a backslash\\"},
        {"a\\\"mix", "\\\"\\\\"},
        {"lines", "first\nsecond\r\nthird"},
        {"<b>not bold</b>", "Tom & Jerry <tom@example.com>"},
        {"", ""},
    };
    for (const Posted& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<Posted> posted;
        // Capture starts before each call, so the empty output expected afterwards shows that a
        // successful post writes nothing.
        testing::internal::CaptureStderr();
        notifications::send_notification(
            c.title, c.body, [&](std::string_view title, std::string_view body) {
                posted.push_back({std::string(title), std::string(body)});
                return kithward_core::Result<void>();
            });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Exactly one post per call: the text is neither split nor sent twice.
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].title, c.title);
        EXPECT_EQ(posted[0].body, c.body);
    }
}

TEST(SendNotification, AFailurePrintsOneLineAndStaysWithTheCaller) {
    testing::internal::CaptureStderr();
    // The poster reports failure through an unexpected AppError, and its message must appear after
    // a fixed prefix on a single line that ends in a newline.
    notifications::send_notification("t", "b", [](std::string_view, std::string_view) {
        return kithward_core::Result<void>(std::unexpected(kithward_core::AppError::internal(
            "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no notification service")));
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "发送系统通知失败：GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no "
              "notification service\n");
}

TEST(SendNotification, BodyForTheServiceShowsTheTextLiterally) {
    struct Case {
        std::string name;
        std::string body;
        bool markup = false;
        std::string expected;
    };
    // Escaping applies only when markup is true, where the five XML entities replace <, >, &,
    // double quote and single quote while backslashes and newlines pass through. Bytes that are
    // not valid UTF-8 become U+FFFD even without markup: ab, 0xFF, cd becomes ab, EF BF BD, cd.
    const std::vector<Case> cases = {
        {"plain text, markup service", "见面 at 5", true, "见面 at 5"},
        {"markup characters escaped", "<b>Tom</b> & \"Jerry\" 'x'", true,
         "&lt;b&gt;Tom&lt;/b&gt; &amp; &quot;Jerry&quot; &apos;x&apos;"},
        {"a service without markup gets the text as it is", "<b>Tom</b> & Jerry", false,
         "<b>Tom</b> & Jerry"},
        {"backslashes and line ends stay", "a\\b\nc\\", true, "a\\b\nc\\"},
        {"invalid UTF-8 becomes U+FFFD",
         std::string("ab\xff"
                     "cd"),
         false,
         "ab\xEF\xBF\xBD"
         "cd"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        EXPECT_EQ(notifications::body_for_service(c.body, c.markup), c.expected);
    });
}

}  // namespace

namespace {

using kithward_lib::platform::notifications::RecordingNotifier;

// notify returns false until both a notifier and the app handle are set. The two calls made before
// the handle is stored are not recorded, and later text reaches the notifier as given, without
// escaping.
TEST(Notifier, TheStateShowsThroughItsNotifierOnlyOnceTheShellsHandleIsStored) {
    kithward_lib::AppState state;
    auto notifier = std::make_shared<RecordingNotifier>();
    EXPECT_FALSE(state.notify("before", "any notifier"));
    state.set_notifier(notifier);
    EXPECT_FALSE(state.notify("before", "the handle"));
    state.set_app_handle(std::make_shared<kithward_test::RecordingSink>());
    EXPECT_TRUE(state.notify("提醒已完成", "「a \"b\" <c>」已标记为完成"));
    EXPECT_TRUE(state.notify("second", "line\nbreak"));
    EXPECT_EQ(notifier->shown(),
              (std::vector<RecordingNotifier::Shown>{{"提醒已完成", "「a \"b\" <c>」已标记为完成"},
                                                     {"second", "line\nbreak"}}));
}

}  // namespace
