/*
 * Tests CallEnvelope, which reads a call's outer JSON object into a command name and its
 * arguments. It also tests CallArgs, which looks up keys in an argument text and returns their raw
 * JSON. A caller reads the envelope first, then takes the command from an rvalue envelope, so the
 * envelope is consumed. Errors can come from either step. Repeated members resolve to the last
 * occurrence both in the envelope and in the arguments, and CallArgs can also cover a slice of a
 * larger text given by offset and length.
 */
#include "app/dispatch/call.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/cases.hpp"

namespace {

using kithward_lib::dispatch::CallArgs;
using kithward_lib::dispatch::CallEnvelope;

TEST(CallEnvelope, ReadsTheCommandAndItsArgumentsOrSaysWhatIsWrong) {
    struct Case {
        const char* name;
        std::string text;
        // The check uses starts_with, so only this prefix is compared and any text the parser adds
        // after it may vary.
        std::string error;  // empty when the call reads
        std::string command;
        bool object_args;
        // find returns the raw JSON text of a value, so the number 1 comes back as "1" and an
        // object keeps its braces.
        std::optional<std::string> payload;  // the text under "payload" in the arguments
    };
    const std::vector<Case> cases = {
        {"name and object", R"({"cmd":"get_person","args":{"payload":{"id":7}}})", "", "get_person",
         true, R"({"id":7})"},
        {"arguments before the name", R"({"args":{"payload":1},"cmd":"x_command"})", "",
         "x_command", true, "1"},
        {"no arguments is an empty object", R"({"cmd":"list_tags"})", "", "list_tags", true,
         std::nullopt},
        {"arguments other than an object offer no key", R"({"cmd":"c","args":[1,2]})", "", "c",
         false, std::nullopt},
        {"the last of repeated members counts",
         R"({"cmd":"first","args":{"payload":1},"cmd":"second","args":{"payload":2}})", "",
         "second", true, "2"},
        {"escaped name is decoded", R"({"cmd":"get\u005fgraph"})", "", "get_graph", true,
         std::nullopt},
        {"no name", R"({"args":{}})", R"(the call names no command ("cmd"))", "", true,
         std::nullopt},
        {"name not a text", R"({"cmd":7})", R"("cmd" is not a text)", "", true, std::nullopt},
        {"not an object", R"(["cmd","x"])", "expected an object", "", true, std::nullopt},
        {"cut short", R"({"cmd":"x","args":{)", "EOF while parsing", "", true, std::nullopt},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto envelope = CallEnvelope::read(c.text);
        std::string error;
        // Errors from reading and from taking the command are gathered into one string, so both
        // kinds are checked the same way.
        if (!envelope) {
            error = envelope.error().message;
        } else if (auto command = std::move(*envelope).take_command(); !command) {
            error = command.error().message;
        } else {
            EXPECT_EQ(command->name, c.command);
            // Without "args" the call gets an empty object; an "args" that is not an object is
            // kept but answers no key lookups.
            EXPECT_EQ(command->args.is_object(), c.object_args);
            EXPECT_EQ(command->args.find("payload"), c.payload);
        }
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_TRUE(error.starts_with(c.error)) << error;
        }
    });
}

TEST(CallEnvelope, OffersTheCarriersOwnMembers) {
    // "id" appears twice at the outer level and once inside args. member looks only at the outer
    // level and takes the last one, 42.
    auto envelope = CallEnvelope::read(R"({"id":41,"cmd":"c","id":42,"args":{"id":"inner"}})");
    ASSERT_TRUE(envelope) << envelope.error().message;
    EXPECT_EQ(envelope->member("id"), "42");
    // member returns raw text, here the args object exactly as written.
    EXPECT_EQ(envelope->member("args"), R"({"id":"inner"})");
    EXPECT_EQ(envelope->member("missing"), std::nullopt);
}

TEST(CallArgs, FindsTheLastOfARepeatedKeyInsideItsSlice) {
    // The arguments are a slice of a larger text, as in a request body.
    const std::string body = R"({"cmd":"x","args":{"id":1,"query":null,"id":2}})";
    const std::size_t offset = body.find("{\"id\"");
    // The length stops one byte before the end of the body, which drops the outer closing brace,
    // so the slice is exactly the args object.
    auto args = CallArgs::from_text(body, offset, body.size() - 1 - offset);
    ASSERT_TRUE(args) << args.error().message;
    EXPECT_TRUE(args->is_object());
    EXPECT_EQ(args->find("id"), "2");
    EXPECT_EQ(args->find("query"), "null");
    // "cmd" lies outside the slice, so find cannot see it.
    EXPECT_FALSE(args->find("cmd"));

    auto list = CallArgs::from_text("[1,2]");
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->is_object());
    // An array offers no keys, not even its positions.
    EXPECT_FALSE(list->find("0"));

    EXPECT_FALSE(CallArgs::from_text("{\"a\":}"));
    // Arguments built with raw_bytes from these bytes do not count as an object.
    EXPECT_FALSE(CallArgs::raw_bytes("\x01\x02").is_object());
}

}  // namespace
