/*
 * Tests the raw JSON scanner that works on text without building values: whole_value accepts
 * exactly one well-formed value and reports where it failed, object_members lists an object's
 * members in order with decoded keys and byte spans into the original text, and read_byte_array
 * reads a list of integers from 0 to 255. CallArgs builds on these to look up argument keys inside
 * a slice of a request body.
 */
#include "app/shell/raw_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/call.hpp"

namespace {

namespace raw = kithward_lib::shell::raw_json;
using kithward_lib::shell::CallArgs;

TEST(RawJsonWholeValue, AcceptsWellFormedAndRefusesMalformedText) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        // Refusals are compared by prefix, so only the opening wording of each message is held
        // fixed.
        std::string message;  // start of the error text when refused
    };
    // Depth is bounded: 128 nested arrays pass and 129 fail with the recursion limit. A leading
    // zero ends the number, so in "01" the value is the 0 and the 1 is trailing text.
    const std::vector<Case> cases = {
        {"object", R"( {"a": [1, -2.5e3, true, false, null, "x\u00e9\n"], "b": {}} )", true, ""},
        {"empty containers", "[[], {}, [{}]]", true, ""},
        {"number zero", "0", true, ""},
        {"leading zero", "01", false, "trailing characters"},
        {"bare minus", "-", false, "invalid number"},
        {"fraction without digits", "1.", false, "invalid number"},
        {"exponent without digits", "1e+", false, "invalid number"},
        {"unquoted key", "{a:1}", false, "key must be a string"},
        {"missing colon", R"({"a" 1})", false, "expected `:`"},
        {"trailing comma in array", "[1,]", false, "expected value"},
        {"trailing comma in object", R"({"a":1,})", false, "key must be a string"},
        {"unclosed array", "[1, 2", false, "EOF while parsing a value"},
        {"bad escape", R"("\x")", false, "invalid escape"},
        {"short unicode escape", R"("\u12")", false, "invalid escape"},
        {"raw control character", std::string("\"a\tb\""), false, "control character"},
        {"unterminated string", R"("abc)", false, "EOF while parsing a string"},
        {"two values", "1 2", false, "trailing characters"},
        {"misspelt literal", "nul", false, "expected value"},
        {"nothing", "   ", false, "EOF while parsing a value"},
        {"too deep", std::string(129, '[') + std::string(129, ']'), false,
         "recursion limit exceeded"},
        {"deep but allowed", std::string(128, '[') + std::string(128, ']'), true, ""},
        // Arrays of plain integers take a faster road; its edges must hold the same rules.
        {"integers", "[10,20,0,255,1000000]", true, ""},
        {"integers with blanks and other values", "[1, 2 ,3,-4,5.5,6e1,\"x\",[7,8]]", true, ""},
        {"integer run then trailing comma", "[1,2,]", false, "expected value"},
        {"integer run then leading zero", "[1,2,01]", false, "expected `,` or `]`"},
        {"integer run then unclosed", "[1,2,3", false, "EOF while parsing a value"},
        {"integer run then a bad fraction", "[1,2.]", false, "invalid number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto span = raw::whole_value(c.text);
        // On an unexpected refusal the failure shows describe's output, with line and column,
        // instead of the bare message.
        ASSERT_EQ(span.has_value(), c.ok) << (span ? "" : span.error().describe(c.text));
        if (!c.ok) {
            EXPECT_TRUE(span.error().message.starts_with(c.message)) << span.error().message;
        }
    }
}

TEST(RawJsonWholeValue, ErrorsSayWhere) {
    const std::string text = "{\n  \"a\": tru\n}";
    auto span = raw::whole_value(text);
    ASSERT_FALSE(span);
    EXPECT_EQ(span.error().describe(text), "expected value at line 2 column 8");
}

TEST(RawJsonObjectMembers, KeepsOrderRepeatsAndDecodedKeys) {
    const std::string text = R"({"id": 12, "p\u0061yload": {"x": [1, {"y": 2}]}, "id": "again"})";
    auto members = raw::object_members(text);
    ASSERT_TRUE(members) << members.error().describe(text);
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].key, "id");
    EXPECT_EQ(text.substr((*members)[0].offset, (*members)[0].length), "12");
    EXPECT_EQ((*members)[1].key, "payload");
    EXPECT_EQ(text.substr((*members)[1].offset, (*members)[1].length), R"({"x": [1, {"y": 2}]})");
    EXPECT_EQ(text.substr((*members)[2].offset, (*members)[2].length), R"("again")");

    // Only an object at the top level is accepted, and nothing may follow it.
    EXPECT_FALSE(raw::object_members("[1]"));
    EXPECT_FALSE(raw::object_members(R"({"a":1} x)"));
}

TEST(RawJsonByteArray, ReadsBytesAndNamesTheFault) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    // Error texts name the offending value: 1000 is reported as an integer out of range, while 1e2
    // is read as floating point 100.0 and refused as a non-integer although it is whole. In "[01]"
    // the scan stops at the 1 in column 3, and in "[1, 2" column 6 lies one past the last
    // character.
    const std::vector<Case> cases = {
        {"bytes", " [0, 1,255 ,\n 16] ", {0, 1, 255, 16}, ""},
        {"empty", "[ ]", {}, ""},
        {"too large", "[1, 256]", {}, "invalid value: integer `256`, expected u8"},
        {"negative", "[-1]", {}, "invalid value: integer `-1`, expected u8"},
        {"four digits", "[1000]", {}, "invalid value: integer `1000`, expected u8"},
        {"fraction", "[1.5]", {}, "invalid type: floating point `1.5`, expected u8"},
        {"exponent", "[1e2]", {}, "invalid type: floating point `100.0`, expected u8"},
        {"text", R"([1, "2"])", {}, "invalid type: string \"2\", expected u8"},
        {"leading zero", "[01]", {}, "expected `,` or `]` at line 1 column 3"},
        {"not a list", R"({"a":1})", {}, "invalid type: a map, expected a sequence"},
        {"unclosed", "[1, 2", {}, "EOF while parsing a list at line 1 column 6"},
        {"trailing text", "[1] 2", {}, "trailing characters at line 1 column 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = raw::read_byte_array(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(bytes) << bytes.error();
            EXPECT_EQ(*bytes, c.bytes);
        } else {
            ASSERT_FALSE(bytes);
            EXPECT_EQ(bytes.error(), c.error);
        }
    }
}

TEST(CallArgs, FindsTheLastOfARepeatedKeyInsideItsSlice) {
    // The arguments are a slice of a larger text, as in a request body.
    const std::string body = R"({"cmd":"x","args":{"id":1,"query":null,"id":2}})";
    // offset is where the inner arguments object starts; the length drops the outer object's
    // closing brace, so the slice ends at the arguments' own brace.
    const std::size_t offset = body.find("{\"id\"");
    auto args = CallArgs::from_text(body, offset, body.size() - 1 - offset);
    ASSERT_TRUE(args) << args.error();
    EXPECT_TRUE(args->is_object());
    // find gives a member's raw value text, the last one for a repeated key, hence "2"; a null
    // member is found as the text null, while a key outside the slice, like cmd, is not found.
    EXPECT_EQ(args->find("id"), "2");
    EXPECT_EQ(args->find("query"), "null");
    EXPECT_FALSE(args->find("cmd"));

    auto list = CallArgs::from_text("[1,2]");
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->is_object());
    EXPECT_FALSE(list->find("0"));

    // from_text refuses text that is not valid JSON, and arguments made by raw_bytes never count
    // as an object.
    EXPECT_FALSE(CallArgs::from_text("{\"a\":}"));
    EXPECT_FALSE(CallArgs::raw_bytes("\x01\x02").is_object());
}

}  // namespace
