/*
 * Checks the shell's navigation rules as tables of inputs and expected results: which addresses
 * belong to the page's own origin, which address an entry file name maps to, and what decide
 * answers for an address, the kind of request and whether a user gesture started it, under the
 * built-in grant. Each row carries its case, so a failing row can be found by it.
 */
#include "app/shell/navigation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/shell/shell_env.hpp"
#include "tests/support/cases.hpp"

namespace {

namespace navigation = kithward_lib::shell::navigation;
using navigation::Decision;
using navigation::Request;

// Only the exact origin counts, with or without a path, query or fragment after it; a host that
// merely starts with the same name, an added port, a user part ending in @, another host, another
// scheme, about:blank and the empty string are all refused.
TEST(Navigation, PageAddressesAreExactlyThoseOfThePagesOrigin) {
    kithward_test::expect_rows<std::string, bool>(
        navigation::is_page_address, {
                                         {"kithward://localhost/", true},
                                         {"kithward://localhost", true},
                                         {"kithward://localhost/persons/12?tab=notes#top", true},
                                         {"kithward://localhost?x=1", true},
                                         {"kithward://localhost#today", true},
                                         {"kithward://localhost.example.com/", false},
                                         {"kithward://localhost:8080/", false},
                                         {"kithward://localhost@evil.example/", false},
                                         {"kithward://other/", false},
                                         {"http://localhost/", false},
                                         {"https://kithward://localhost/", false},
                                         {"about:blank", false},
                                         {"", false},
                                     });
}

TEST(Navigation, TheEntryPageIsTheOriginsRoot) {
    // With or without a leading slash, the entry file maps to the origin's root rather than to a
    // path of its own.
    EXPECT_EQ(navigation::page_address("index.html"), "kithward://localhost/");
    EXPECT_EQ(navigation::page_address("/index.html"), "kithward://localhost/");
    // Any other file keeps its name as the path under the root.
    EXPECT_EQ(navigation::page_address("other.html"), "kithward://localhost/other.html");
}

TEST(Navigation, OnlyThePageLoadsAndOnlyTheOpenersScopeLeaves) {
    const auto grant = kithward_test::builtin_grant();
    // gesture tells whether a user action started the request; several rows differ only in it, for
    // example a web link that opens outside when clicked but is refused when a script leaves on
    // its own.
    struct Case {
        std::string name;
        std::string uri;
        Request request;
        bool gesture;
        Decision expected;
    };
    // The same origin gets different answers by request kind: a page route loads in place but is
    // refused in a new window, while an archive's file under the api path opens in a window of its
    // own. A blob address of the page's origin is saved and one of any other origin refused, and
    // an upper-case HTTPS scheme is refused, so the scheme is matched case by case.
    const std::vector<Case> cases = {
        {"the page itself", "kithward://localhost/", Request::navigation, false, Decision::load},
        {"a route of the page", "kithward://localhost/persons/3", Request::navigation, true,
         Decision::load},
        {"the page in a new window", "kithward://localhost/today", Request::new_window, true,
         Decision::refuse},
        {"an archive's file in a new window", "kithward://localhost/api/archives/7/file",
         Request::new_window, false, Decision::open_in_window},
        {"an archive's file in place", "kithward://localhost/api/archives/7/file",
         Request::navigation, false, Decision::load},
        {"another origin's api", "kithward://localhost.example/api/archives/7/file",
         Request::new_window, true, Decision::refuse},
        {"a clicked web link", "https://example.com/a?b=c", Request::navigation, true,
         Decision::open_externally},
        {"a clicked plain http link", "http://example.com/", Request::navigation, true,
         Decision::open_externally},
        {"a web link opened in a new window", "https://example.com/", Request::new_window, true,
         Decision::open_externally},
        {"a mail link", "mailto:ann@example.com", Request::navigation, true,
         Decision::open_externally},
        {"a phone link", "tel:+8613800000000", Request::new_window, true,
         Decision::open_externally},
        {"a script leaving on its own", "https://example.com/", Request::navigation, false,
         Decision::refuse},
        {"a script opening a window on its own", "https://example.com/", Request::new_window, false,
         Decision::refuse},
        {"a local file", "file:///etc/passwd", Request::navigation, true, Decision::refuse},
        {"a script address", "javascript:alert(1)", Request::navigation, true, Decision::refuse},
        {"a data address", "data:text/html,<p>x</p>", Request::new_window, true, Decision::refuse},
        {"another scheme", "ftp://example.com/", Request::navigation, true, Decision::refuse},
        {"an upper-case scheme is outside the scope", "HTTPS://example.com/", Request::navigation,
         true, Decision::refuse},
        {"a look-alike origin", "kithward://localhost.example.com/", Request::navigation, true,
         Decision::refuse},
        {"blank", "about:blank", Request::navigation, true, Decision::refuse},
        {"a card image the page made",
         "blob:kithward://localhost/0b6e5c1a-7f1e-4a7e-9d7c-1f0e2a3b4c5d", Request::navigation,
         true, Decision::save},
        {"the page's object in a new window", "blob:kithward://localhost/0b6e5c1a",
         Request::new_window, false, Decision::save},
        {"another origin's object", "blob:https://example.com/0b6e5c1a", Request::navigation, true,
         Decision::refuse},
        {"a look-alike origin's object", "blob:kithward://localhost.example/0b6e5c1a",
         Request::navigation, true, Decision::refuse},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // The grant comes from the test support's builtin_grant, so these expected decisions are
        // stated for that grant.
        EXPECT_EQ(navigation::decide(c.uri, c.request, c.gesture, grant), c.expected);
    });
}

}  // namespace
