/*
 * Tests how a PageLink parks a reply. park() stores a reply under an address that starts with the
 * page origin and returns that address. take_parked() gives back the reply's JSON envelope only
 * once, only to the same view, and only at the exact path. is_parked_address() recognises such
 * paths. Each test builds a link with a fake view and replies made by reply_of, then checks that
 * nothing else can take a parked answer and that a second take finds nothing.
 */
#include "app/shell/window_page.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/shell/navigation.hpp"

namespace {

using kithward_lib::dispatch::Reply;
using kithward_lib::shell::window::PageLink;

// Web views are compared by address only: none is ever made here.
WebKitWebView* fake_view(std::uintptr_t n) {
    // Multiplying by 64 gives distinct non-null addresses: fake_view(1) is 64 and fake_view(2) is
    // 128, so the "another view" check really uses a different pointer.
    return reinterpret_cast<WebKitWebView*>(n * 64);
}

// Cuts the origin off and keeps the slash that follows it, because take_parked and
// is_parked_address work on the path alone; an address not under the origin fails the expectation.
std::string path_of(const std::string& address) {
    const std::string origin(kithward_lib::shell::navigation::kPageOrigin);
    EXPECT_TRUE(address.starts_with(origin + "/")) << address;
    return address.substr(origin.size());
}

Reply reply_of(bool ok, std::string json) {
    Reply reply;
    reply.ok = ok;
    reply.json = std::move(json);
    return reply;
}

TEST(WindowAnswers, ALargeAnswerWaitsInItsEnvelopeForItsOwnViewAndServesOnce) {
    struct Case {
        const char* name;
        Reply reply;
        std::string body;
    };
    Case cases[] = {
        {"resolved", reply_of(true, R"({"nodes":[1,2]})"),
         R"({"ok":true,"value":{"nodes":[1,2]}})"},
        {"rejected", reply_of(false, R"({"code":"NOT_FOUND"})"),
         R"({"ok":false,"error":{"code":"NOT_FOUND"}})"},
        // Written in ASCII, as every carrier sends answers, line separators included.
        {"not ascii", reply_of(true, "\"\xe6\x9d\x8e\xe2\x80\xa8\""),
         R"({"ok":true,"value":"\u674e\u2028"})"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageLink link;
        link.view = fake_view(1);
        const std::optional<std::string> address = link.park(c.reply);
        ASSERT_TRUE(address.has_value());
        const std::string path = path_of(*address);
        EXPECT_TRUE(PageLink::is_parked_address(path));
        EXPECT_EQ(link.take_parked(fake_view(2), path), std::nullopt) << "another view";
        EXPECT_EQ(link.take_parked(nullptr, path), std::nullopt) << "no view";
        // A path with one more character must miss, so lookup needs the whole secret to match
        // exactly, not just a prefix of it.
        EXPECT_EQ(link.take_parked(link.view, path + "0"), std::nullopt) << "another secret";
        EXPECT_EQ(link.take_parked(link.view, path), c.body);
        EXPECT_EQ(link.take_parked(link.view, path), std::nullopt) << "served twice";
    }
}

TEST(WindowAnswers, EachWaitingAnswerHasItsOwnSecretAddress) {
    PageLink link;
    link.view = fake_view(1);
    Reply one = reply_of(true, "1");
    Reply two = reply_of(true, "2");
    const auto first = link.park(one);
    const auto second = link.park(two);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // The part after "/__answer/" is at least 64 characters long, and the two parks above produced
    // different addresses.
    EXPECT_GE(path_of(*first).size(), std::string("/__answer/").size() + 64);
    // The second answer is taken before the first, so the parked answers do not have to be taken
    // in order.
    EXPECT_EQ(link.take_parked(link.view, path_of(*second)), R"({"ok":true,"value":2})");
    EXPECT_EQ(link.take_parked(link.view, path_of(*first)), R"({"ok":true,"value":1})");
    EXPECT_FALSE(PageLink::is_parked_address("/assets/index.js"));
}

}  // namespace
