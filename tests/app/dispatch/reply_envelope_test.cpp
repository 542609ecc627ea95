/*
 * Checks that envelope_reply gives the same ASCII bytes however a Reply holds its text: one
 * string, a shared kept string, or a PiecedText, each either already escaped or not. A success is
 * wrapped under ok/value and a rejection under ok/error, with invalid UTF-8 becoming a replacement
 * escape.
 */
#include "app/dispatch/reply_envelope.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "app/dispatch/pieced_text.hpp"

namespace {

using kithward_lib::dispatch::envelope_reply;
using kithward_lib::dispatch::PiecedText;
using kithward_lib::dispatch::Reply;

// Splits the name string across two pieces, so escaping has to carry over the boundary. owners
// holds the same shared strings the pieces came from, keeping them alive with the PiecedText.
// ascii tells resolve_pieces whether the text is already escaped.
Reply pieced(bool ascii) {
    auto left = std::make_shared<const std::string>("{\"name\":\"");
    auto right = std::make_shared<const std::string>(ascii ? "\\u674e\"}" : "\xe6\x9d\x8e\"}");
    auto text = std::make_shared<PiecedText>();
    text->pieces = {*left, *right};
    text->owners = {left, right};
    return Reply::resolve_pieces(std::move(text), ascii);
}

// However a reply holds its text, the page receives the same bytes, in ASCII.
TEST(ReplyEnvelope, TheSameBytesWhereverTheTextIsHeld) {
    struct Case {
        const char* name;
        Reply reply;
        std::string bytes;
    };
    const std::string name = R"({"ok":true,"value":{"name":"\u674e"}})";
    Case cases[] = {
        {"one text", Reply{true, "{\"name\":\"\xe6\x9d\x8e\"}", nullptr}, name},
        {"one text in ASCII", Reply{true, R"({"name":"\u674e"})", nullptr, true}, name},
        {"kept",
         Reply::resolve_kept(std::make_shared<const std::string>("{\"name\":\"\xe6\x9d\x8e\"}")),
         name},
        {"kept in ASCII",
         Reply::resolve_kept(std::make_shared<const std::string>(R"({"name":"\u674e"})"), true),
         name},
        {"pieces", pieced(false), name},
        {"pieces in ASCII", pieced(true), name},
        {"rejected", Reply::reject_message("\xe2\x80\xa8"), R"({"ok":false,"error":"\u2028"})"},
        {"not UTF-8", Reply{true, "\"\xff\"", nullptr}, R"({"ok":true,"value":"\ufffd"})"},
    };
    // Iterates by non-const reference because each Reply is moved into envelope_reply.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(envelope_reply(std::move(c.reply)).joined(), c.bytes);
    }
}

}  // namespace
