/*
 * Tests the lazy JSON readers. They check or locate values without building them, so their
 * verdicts and error texts must match the full reader's. lazy_value gives the same accept or
 * refuse result and the same positioned message as json::parse. lazy_members returns each
 * top-level member's decoded key with an offset and length into the original text, and can also
 * collect the members of one named nested object in the same pass. read_byte_array reads an array
 * of 0 to 255 and names the first fault.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "tests/support/cases.hpp"

namespace {

namespace json = kithward_core::json;

TEST(JsonLazyValue, AcceptsWhatTheReaderAcceptsWithItsMessages) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        // Only the start is compared, so the position suffix is not part of the expected text.
        std::string message;  // start of the error text when refused
    };
    const std::vector<Case> cases = {
        {"object", R"( {"a": [1, -2.5e3, true, false, null, "x\u00e9\n"], "b": {}} )", true, ""},
        {"empty containers", "[[], {}, [{}]]", true, ""},
        {"number zero", "0", true, ""},
        {"leading zero", "01", false, "invalid number"},
        {"bare minus", "-", false, "EOF while parsing a value"},
        {"fraction without digits", "1.", false, "EOF while parsing a value"},
        {"exponent without digits", "1e+", false, "EOF while parsing a value"},
        {"unquoted key", "{a:1}", false, "key must be a string"},
        {"missing colon", R"({"a" 1})", false, "expected `:`"},
        {"trailing comma in array", "[1,]", false, "trailing comma"},
        {"trailing comma in object", R"({"a":1,})", false, "trailing comma"},
        {"unclosed array", "[1, 2", false, "EOF while parsing a list"},
        {"bad escape", R"("\x")", false, "invalid escape"},
        {"short unicode escape", R"("\u12")", false, "invalid escape"},
        {"raw control character", std::string("\"a\tb\""), false, "control character"},
        {"unterminated string", R"("abc)", false, "EOF while parsing a string"},
        {"two values", "1 2", false, "trailing characters"},
        {"misspelt literal", "nul", false, "EOF while parsing a value"},
        {"nothing", "   ", false, "EOF while parsing a value"},
        {"too deep", std::string(129, '[') + std::string(129, ']'), false,
         "recursion limit exceeded"},
        {"deep but allowed", std::string(128, '[') + std::string(128, ']'), true, ""},
        // Arrays of plain integers take a faster road; its edges must hold the same rules.
        {"integers", "[10,20,0,255,1000000]", true, ""},
        {"integers with blanks and other values", "[1, 2 ,3,-4,5.5,6e1,\"x\",[7,8]]", true, ""},
        {"integer run then trailing comma", "[1,2,]", false, "trailing comma"},
        {"integer run then leading zero", "[1,2,01]", false, "invalid number"},
        {"integer run then unclosed", "[1,2,3", false, "EOF while parsing a list"},
        {"integer run then a bad fraction", "[1,2.]", false, "invalid number"},
        // Strings are checked as the reader checks them, UTF-8 included.
        {"ill-formed UTF-8 in a string", "[\"a\xff\"]", false, "invalid UTF-8"},
        {"ill-formed UTF-8 in a key", "{\"\xc0\xaf\":1}", false, "invalid UTF-8"},
        {"lone surrogate escape", R"(["\ud800"])", false, "lone leading surrogate"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto span = json::lazy_value(c.text);
        // The error text is shown only when a failure was not expected.
        ASSERT_EQ(span.has_value(), c.ok) << (span ? "" : span.error().to_string());
        // The lazy mode is the reader's: the same verdict, the same message and place.
        auto parsed = json::parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (!c.ok) {
            // The whole string is compared, so the line and column must match as well as the
            // message.
            EXPECT_EQ(span.error().to_string(), parsed.error().to_string());
            EXPECT_TRUE(span.error().message.starts_with(c.message)) << span.error().message;
        }
    });
}

TEST(JsonLazyValue, ErrorsSayWhere) {
    const std::string text = "{\n  \"a\": tru\n}";
    auto span = json::lazy_value(text);
    ASSERT_FALSE(span);
    EXPECT_EQ(span.error().to_string(), "expected ident at line 2 column 11");
}

TEST(JsonLazyMembers, KeepsOrderRepeatsAndDecodedKeys) {
    // The escape in the second key is decoded in Member::key. Offsets cover the raw value text,
    // and a repeated key is kept as a separate member.
    const std::string text = R"({"id": 12, "p\u0061yload": {"x": [1, {"y": 2}]}, "id": "again"})";
    auto members = json::lazy_members(text);
    ASSERT_TRUE(members) << members.error().to_string();
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].key, "id");
    EXPECT_EQ(text.substr((*members)[0].offset, (*members)[0].length), "12");
    EXPECT_EQ((*members)[1].key, "payload");
    EXPECT_EQ(text.substr((*members)[1].offset, (*members)[1].length), R"({"x": [1, {"y": 2}]})");
    EXPECT_EQ(text.substr((*members)[2].offset, (*members)[2].length), R"("again")");

    // A top-level value that is not an object is refused at the first column.
    EXPECT_EQ(json::lazy_members("[1]").error().to_string(),
              "expected an object at line 1 column 1");
    // {"a":1} takes columns 1 to 7 and a space follows, so the stray x is at column 9.
    EXPECT_EQ(json::lazy_members(R"({"a":1} x)").error().to_string(),
              "trailing characters at line 1 column 9");

    // The arguments' members come from the same pass, offsets in the whole text; the last
    // of a repeated nested key wins, and a nested value that is no object is left alone.
    const std::string call = R"({"cmd":"x","args":{"id":1},"args":{"q":[2],"id":3},"id":"w"})";
    std::vector<json::Member> nested;
    // Both "args" members appear in the envelope, which gives 4 members. nested holds the members
    // of the last "args" only, so id is 3 rather than 1, and its offsets point into the whole call
    // text.
    auto envelope = json::lazy_members(call, "args", nested);
    ASSERT_TRUE(envelope);
    ASSERT_EQ(envelope->size(), 4u);
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(nested[0].key, "q");
    EXPECT_EQ(call.substr(nested[0].offset, nested[0].length), "[2]");
    EXPECT_EQ(call.substr(nested[1].offset, nested[1].length), "3");
    std::vector<json::Member> untouched;
    // A named member that is not an object is not an error. The output vector simply stays empty.
    ASSERT_TRUE(json::lazy_members(R"({"args":[1]})", "args", untouched));
    EXPECT_TRUE(untouched.empty());
}

TEST(JsonByteArray, ReadsBytesAndNamesTheFault) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"bytes", " [0, 1,255 ,\n 16] ", {0, 1, 255, 16}, ""},
        {"empty", "[ ]", {}, ""},
        {"too large", "[1, 256]", {}, "invalid value: integer `256`, expected u8"},
        {"negative", "[-1]", {}, "invalid value: integer `-1`, expected u8"},
        {"four digits", "[1000]", {}, "invalid value: integer `1000`, expected u8"},
        {"fraction", "[1.5]", {}, "invalid type: floating point `1.5`, expected u8"},
        {"exponent", "[1e2]", {}, "invalid type: floating point `100.0`, expected u8"},
        {"text", R"([1, "2"])", {}, "invalid type: string \"2\", expected u8"},
        {"leading zero", "[01]", {}, "invalid number at line 1 column 3"},
        {"not a list", R"({"a":1})", {}, "invalid type: a map, expected a sequence"},
        {"unclosed", "[1, 2", {}, "EOF while parsing a list at line 1 column 6"},
        {"trailing text", "[1] 2", {}, "trailing characters at line 1 column 5"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // The error is a plain string here, so it is compared directly rather than through
        // to_string().
        auto bytes = json::read_byte_array(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(bytes) << bytes.error();
            EXPECT_EQ(*bytes, c.bytes);
        } else {
            ASSERT_FALSE(bytes);
            EXPECT_EQ(bytes.error(), c.error);
        }
    });
}

}  // namespace
