#include "app/dispatch/ascii_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/cases.hpp"

namespace kithward_lib::dispatch {
namespace {

// Characters beyond the basic plane come out as two escapes, a surrogate pair, so one input
// character can add twelve output bytes.
TEST(AsciiJsonTest, WritesEveryCharacterBeyondAsciiAsAnEscape) {
    const kithward_test::NamedCase<std::string> cases[] = {
        {"empty", "", ""},
        {"ASCII stays as it is", R"({"a":"b\"\\\u00e9","n":[1,2.5e3,null]})",
         R"({"a":"b\"\\\u00e9","n":[1,2.5e3,null]})"},
        {"two bytes", "\"\xC3\xA9\"", R"("\u00e9")"},
        {"three bytes", "\"\xE5\xBC\xA0\"", R"("\u5f20")"},
        {"four bytes: a surrogate pair", "\"\xF0\x9F\xA6\x93\"", R"("\ud83e\udd93")"},
        {"the last character", "\xF4\x8F\xBF\xBF", R"(\udbff\udfff)"},
        {"line separator", "\xE2\x80\xA8", R"(\u2028)"},
        // A long ASCII run around the characters: the run is copied word by word.
        {"long runs", std::string(21, 'x') + "\xC3\xA9" + std::string(9, 'y') + "\xE5\xBC\xA0",
         std::string(21, 'x') + R"(\u00e9)" + std::string(9, 'y') + R"(\u5f20)"},
        // Not UTF-8: one U+FFFD per maximal ill-formed part, as a browser decodes it.
        {"a lone continuation byte", "a\x80z", R"(a\ufffdz)"},
        {"an impossible byte", "\xFF\xFE", R"(\ufffd\ufffd)"},
        {"an overlong two-byte form", "\xC0\xAF", R"(\ufffd\ufffd)"},
        {"an overlong three-byte form", "\xE0\x80\xAF", R"(\ufffd\ufffd\ufffd)"},
        {"an encoded surrogate", "\xED\xA0\x80", R"(\ufffd\ufffd\ufffd)"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
        {"a sequence cut short before ASCII", "\xE5\xBC\"", R"(\ufffd")"},
        {"a sequence cut short at the end", "\xF0\x9F\xA6", R"(\ufffd)"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // Starting the output with "<" shows that append_ascii appends after existing content
        // instead of replacing it.
        std::string out = "<";
        append_ascii(out, c.input);
        EXPECT_EQ(out, "<" + c.expected);
        // ascii_size is compared with the expected text alone, so the "<" prefix is not counted.
        EXPECT_EQ(ascii_size(c.input), c.expected.size());
    });
}

}  // namespace
}  // namespace kithward_lib::dispatch
