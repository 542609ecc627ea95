/*
 * Tests the UTF-8 and text helpers of kithward_core::text against tables of inputs and the outputs
 * expected of them. The helpers covered validate and repair UTF-8, read one character or code
 * point, parse decimals, trim white space and lower case. Each table row carries a name, and
 * kithward_test::for_each_case or expect_each runs every row through the function under test.
 * Several tests check that related functions agree on the same input, such as the error text and
 * the validity flag.
 */
#include "core/text/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "tests/support/cases.hpp"

namespace kithward_core::text {
namespace {

// The replacement character's three-byte UTF-8 form; each expected lossy output has one copy of it
// for each bad span.
const std::string kReplacement = "\xEF\xBF\xBD";

// A lead byte with a legal but cut-short tail becomes one replacement for the whole span, as E4 B8
// before "A" gives one. A lead whose second byte falls outside its allowed range is a span of one
// byte, and each byte after it is judged again. So E0 80 AF gives three replacements.
TEST(TextUtf8, DescribesTheFirstFaultAndRepairsEachBadSpan) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> error;  // nullopt: all of it is UTF-8
        std::string lossy;
    };
    // "sequence of N bytes" counts the lead plus the continuation bytes that were accepted before
    // the fault: F0 9F 98 then "A" gives 3. "incomplete" is used only when the input ends inside a
    // sequence.
    const Case cases[] = {
        {"empty", "", std::nullopt, ""},
        {"ASCII longer than one word", "abcdefghijklmnop", std::nullopt, "abcdefghijklmnop"},
        {"every width", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", std::nullopt,
         "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"bounds of the narrowed second bytes",
         "\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", std::nullopt,
         "\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"lone continuation byte", "a\x80z", "invalid utf-8 sequence of 1 bytes from index 1",
         "a" + kReplacement + "z"},
        {"overlong two-byte lead", "\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0",
         kReplacement + kReplacement},
        {"overlong three-byte form", "\xE0\x80\xAF",
         "invalid utf-8 sequence of 1 bytes from index 0",
         kReplacement + kReplacement + kReplacement},
        {"encoded surrogate", "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0",
         kReplacement + kReplacement + kReplacement},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0",
         kReplacement + kReplacement + kReplacement + kReplacement},
        {"byte never used", "\xFF", "invalid utf-8 sequence of 1 bytes from index 0", kReplacement},
        {"third byte not a continuation",
         "\xE4\xB8"
         "A",
         "invalid utf-8 sequence of 2 bytes from index 0", kReplacement + "A"},
        {"fourth byte not a continuation",
         "\xF0\x9F\x98"
         "A",
         "invalid utf-8 sequence of 3 bytes from index 0", kReplacement + "A"},
        {"cut after the lead", "ab\xC3", "incomplete utf-8 byte sequence from index 2",
         "ab" + kReplacement},
        {"cut inside a three-byte form", "\xE4\xB8", "incomplete utf-8 byte sequence from index 0",
         kReplacement},
        // The fault after a run of ASCII is found at its own index.
        {"fault after a long ASCII run", "0123456789\xFF",
         "invalid utf-8 sequence of 1 bytes from index 10", "0123456789" + kReplacement},
        {"first of two faults", "\xC3\xA9\xFF\xE4\xB8",
         "invalid utf-8 sequence of 1 bytes from index 2",
         "\xC3\xA9" + kReplacement + kReplacement},
    };
    // utf8_error, is_valid_utf8 and utf8_lossy must agree on every row: the text is valid exactly
    // when no error is described.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        EXPECT_EQ(utf8_error(c.bytes), c.error);
        EXPECT_EQ(is_valid_utf8(c.bytes), !c.error.has_value());
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    });
}

// The offsets 0, 1, 3 and 6 are where the 1-, 2-, 3- and 4-byte characters of the text begin.
TEST(TextUtf8, SequenceLengthCountsWholeCharacters) {
    const std::string text = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    EXPECT_EQ(utf8_sequence(text, 0).length, 1u);
    EXPECT_EQ(utf8_sequence(text, 1).length, 2u);
    EXPECT_EQ(utf8_sequence(text, 3).length, 3u);
    EXPECT_EQ(utf8_sequence(text, 6).length, 4u);
    EXPECT_EQ(utf8_sequence(text, 2).length, 0u);  // a continuation byte starts nothing
}

// Out-of-range exponents give infinity or zero rather than failure, even past 64 bits, and the
// sign is kept on both. Only text that is malformed as a whole yields nullopt, including a leading
// plus.
TEST(TextDecimal, ReadsWholeTextsAndTellsUnderflowFromOverflow) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<double> value;
        bool negative = false;  // for zeros and infinities, the sign expected
    };
    // HUGE_VAL is the positive overflow value of <cmath>; overflowing rows must produce exactly it
    // or its negation.
    const double inf = HUGE_VAL;
    const Case cases[] = {
        {"plain", "1.5", 1.5},
        {"exponent", "-2.5E3", -2500.0, true},
        {"no integer digits", ".5", 0.5},
        {"no fraction digits", "5.", 5.0},
        {"negative zero", "-0", 0.0, true},
        {"too large", "1e400", inf},
        {"too large, negative", "-1e400", -inf, true},
        {"many digits too large", "123456789012345678901234567890e300", inf},
        {"too small", "1e-400", 0.0},
        {"too small, negative", "-1e-400", 0.0, true},
        {"leading fraction zeros too small", "0.000001e-320", 0.0},
        {"digits before the point, still too small", "1000e-400", 0.0},
        {"exponent beyond 64 bits", "1e99999999999999999999", inf},
        {"negative exponent beyond 64 bits", "1e-99999999999999999999", 0.0},
        {"explicit plus exponent", "1e+400", inf},
        {"empty", "", std::nullopt},
        {"trailing text", "1.5x", std::nullopt},
        {"exponent without digits", "1e", std::nullopt},
        {"plus sign", "+1", std::nullopt},
        {"not a number", "abc", std::nullopt},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto v = decimal_to_double(c.text);
        // An assertion, so that the dereferences below run only when both sides hold a value.
        ASSERT_EQ(v.has_value(), c.value.has_value());
        if (!v)
            return;
        // EXPECT_EQ treats 0.0 and -0.0 as equal, so the signbit check on the next line is what
        // separates negative zero.
        EXPECT_EQ(*v, *c.value);
        EXPECT_EQ(std::signbit(*v), c.negative);
    });
}

// Trimming stops at the first character that is not Unicode White_Space. An ill-formed byte counts
// as a character that is not white space, and a sequence cut short at the end keeps the blank
// before it.
TEST(TextWhiteSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    kithward_test::expect_each<std::string>(
        trim_white_space,
        {
            {"ascii blanks", " \t\n alice \r\n", "alice"},
            {"inner blanks stay", "  a  b  ", "a  b"},
            {"ideographic space and nbsp", "\u3000\u00a0王小明\u00a0\u3000", "王小明"},
            {"next line and line separator", "\u0085x\u2028", "x"},
            {"only white space", " \u3000\t", ""},
            {"empty", "", ""},
            {"zero width space is not white space", "\u200bx\u200b", "\u200bx\u200b"},
            {"ill-formed byte is a character", " \xff ", "\xff"},
            {"cut sequence at the end is kept", "a \xe3\x80", "a \xe3\x80"},
        });
}

// Only space and tab are removed; CR, LF and the ideographic space are left in place.
TEST(TextSpacesAndTabs, TrimsOnlyHttpOptionalWhiteSpace) {
    kithward_test::expect_each<std::string>(
        trim_spaces_and_tabs,
        {
            {"spaces and tabs", " \t gzip \t", "gzip"},
            {"inner blanks stay", " q=0.5 ;  x ", "q=0.5 ;  x"},
            {"line breaks are not optional white space", "\r\nv\n", "\r\nv\n"},
            {"ideographic space stays", "\u3000v", "\u3000v"},
            {"only blanks", " \t ", ""},
            {"empty", "", ""},
        });
}

// The mapping may lengthen the text, as one capital becomes two characters. Bytes that are not
// UTF-8 are copied unchanged between the lowered letters.
TEST(TextLower, AppliesTheFullUnicodeLowerCaseMapping) {
    kithward_test::expect_each<std::string>(
        to_lower, {
                      {"ascii", "ALIce 42", "alice 42"},
                      {"latin-1", "ÀÉÎÕÜ Ç", "àéîõü ç"},
                      {"alternating latin extended", "ĀăĄĆ", "āăąć"},
                      {"greek with sigma", "ΑΒΓ ΣΟΦΙΑ", "αβγ σοφια"},
                      {"cyrillic", "ПРИВЕТ Ёж", "привет ёж"},
                      {"dotted capital i becomes two characters", "İ", "i\u0307"},
                      {"kelvin sign", "\u212a", "k"},
                      {"fullwidth letters", "ＡＢＣ", "ａｂｃ"},
                      {"deseret beyond the basic plane", "\U00010400", "\U00010428"},
                      {"cjk and lower case unchanged", "微信 wechat ß", "微信 wechat ß"},
                      {"ill-formed bytes copied",
                       "A\xff"
                       "B",
                       "a\xff"
                       "b"},
                  });
}

// next_code_point advances i past the bytes it read and leaves i at 0 when it fails. append_utf8
// must write back the very bytes that were read.
TEST(TextCodePoints, DecodeEncodeAndCutWholeCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<char32_t> code_point;
        std::size_t length;
    };
    const Case cases[] = {
        {"ascii", "A", U'A', 1},
        {"two bytes", "é", U'é', 2},
        {"three bytes", "微", U'微', 3},
        {"four bytes", "\U0001F600", U'\U0001F600', 4},
        {"overlong form", "\xC0\xAF", std::nullopt, 0},
        {"surrogate", "\xED\xA0\x80", std::nullopt, 0},
        {"truncated", "\xE5\xBE", std::nullopt, 0},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        std::size_t i = 0;
        EXPECT_EQ(next_code_point(c.text, i), c.code_point);
        EXPECT_EQ(i, c.length);
        if (c.code_point) {
            std::string out;
            append_utf8(out, *c.code_point);
            EXPECT_EQ(out, c.text);
        }
    });

    // The count is in characters, not bytes: three characters here are 3 + 3 + 1 = 7 bytes. A
    // count past the end returns the whole text.
    EXPECT_EQ(utf8_prefix("微信wechat", 3), "微信w");
    EXPECT_EQ(utf8_prefix("微信", 5), "微信");
    EXPECT_EQ(utf8_prefix("", 0), "");
    EXPECT_EQ(utf8_prefix("abc", 0), "");

    EXPECT_TRUE(is_white_space(U'\u3000'));
    EXPECT_TRUE(is_white_space(U'\u0085'));
    EXPECT_FALSE(is_white_space(U'\u200b'));  // zero width space is not White_Space
    EXPECT_FALSE(is_white_space(U'x'));
}

}  // namespace
}  // namespace kithward_core::text
