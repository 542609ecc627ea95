/*
 * Tests parsing, printing, ordering and random generation of Uuid, a value held as 16 bytes.
 * Uuid::parse accepts several written forms and reports the first fault it finds as text.
 * Uuid::parse_canonical accepts only the lower-case hyphenated form, and to_string writes that
 * form back. Ordering and equality are checked against memcmp of the bytes, and new_v4 against the
 * version and variant bits.
 */
#include "core/uuid/uuid.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tests/support/cases.hpp"

namespace kithward_core {
namespace {

// The reference id: every accepted form of it must print back as this text.
constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Hex digits may be of either case, but the "urn:uuid:" prefix must be lower case. Bytes 0 and 15
// come from the first and last two digits of every form.
TEST(UuidParse, AcceptsEveryWrittenForm) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"canonical", std::string(kCanonical)},
        {"upper case", "67E55044-10B1-426F-9247-BB680E5FE0C8"},
        {"mixed case", "67e55044-10B1-426f-9247-Bb680e5fE0c8"},
        {"simple", "67e5504410b1426f9247bb680e5fe0c8"},
        {"simple upper", "67E5504410B1426F9247BB680E5FE0C8"},
        {"braced", "{67e55044-10b1-426f-9247-bb680e5fe0c8}"},
        {"urn", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"},
        {"urn upper digits", "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const auto parsed = Uuid::parse(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->to_string(), kCanonical);
        EXPECT_EQ(parsed->bytes[0], 0x67);
        EXPECT_EQ(parsed->bytes[15], 0xc8);
    });
}

// Positions are 1-based and count characters, including any prefix: the last digit after
// "urn:uuid:" is at 9 + 36 = 45. A non-ASCII character is shown whole at its character position,
// and malformed bytes are shown as the replacement character.
TEST(UuidParse, DescribesTheFirstFault) {
    const kithward_test::NamedCase<std::string> cases[] = {
        {"empty", "", "invalid length: found 0"},
        {"31 digits", "67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
        {"33 digits", "67e5504410b1426f9247bb680e5fe0c81", "invalid length: found 33"},
        {"35 characters", "67e55044-10b1-426f-9247-bb680e5fe0c",
         "invalid group length in group 5: expected 12, found 11"},
        {"letter beyond f", "67e55044-10b1-426f-9247-bb680e5fe0cg",
         "invalid character: found `g` at 36"},
        {"letter beyond f in simple form", "g7e5504410b1426f9247bb680e5fe0c8",
         "invalid character: found `g` at 1"},
        {"short first group", "67e5504-410b1-426f-9247-bb680e5fe0c8",
         "invalid group length in group 1: expected 8, found 7"},
        {"four groups", "67e55044-10b1-426f-9247bb680e5fe0c8",
         "invalid group count: expected 5, found 4"},
        {"six groups", "67e55044-10b1-426f-9247-bb68-0e5fe0c8",
         "invalid group count: expected 5, found 6"},
        {"braced simple form", "{67e5504410b1426f9247bb680e5fe0c8}",
         "invalid group count: expected 5, found 1"},
        {"urn with short group", "urn:uuid:67e55044-10b1-426f-924-bb680e5fe0c8",
         "invalid group length in group 4: expected 4, found 3"},
        {"position counts the urn prefix", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cx",
         "invalid character: found `x` at 45"},
        {"unclosed brace", "{67e55044-10b1-426f-9247-bb680e5fe0c8",
         "invalid character: found `{` at 1"},
        {"upper-case urn prefix", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
         "invalid character: found `U` at 1"},
        {"blank", "67e55044 10b1-426f-9247-bb680e5fe0c8", "invalid character: found ` ` at 9"},
        {"non-ASCII character shown whole", "67e55044-10b1-426f-9247-bb680e5fe0\xC3\xA9",
         "invalid character: found `\xC3\xA9` at 35"},
        {"malformed UTF-8 stays text", "\xFF", "invalid character: found `\xEF\xBF\xBD` at 1"},
        {"encoded surrogate stays text", "\xED\xA0\x80",
         "invalid character: found `\xEF\xBF\xBD` at 1"},
    };
    // With hyphens present, a wrong total length is reported as a group length or group count
    // fault rather than a length fault, as the 35-character row shows.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const auto parsed = Uuid::parse(c.input);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.expected);
    });
}

// Other valid forms get the non-canonical message, but a text that parse itself refuses gets
// parse's own message.
TEST(UuidParse, CanonicalOnlyAcceptsLowerHyphenatedText) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // empty: accepted
    };
    const std::string non_canonical(kNonCanonicalUuid);
    const Case cases[] = {
        {"canonical", std::string(kCanonical), ""},
        {"all zero", "00000000-0000-0000-0000-000000000000", ""},
        {"upper case", "67E55044-10B1-426F-9247-BB680E5FE0C8", non_canonical},
        {"simple", "67e5504410b1426f9247bb680e5fe0c8", non_canonical},
        {"braced", "{67e55044-10b1-426f-9247-bb680e5fe0c8}", non_canonical},
        {"urn", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", non_canonical},
        {"35 characters", "67e55044-10b1-426f-9247-bb680e5fe0c",
         "invalid group length in group 5: expected 12, found 11"},
        {"empty", "", "invalid length: found 0"},
        {"letter beyond f", "67e55044-10b1-426f-9247-bb680e5fe0cg",
         "invalid character: found `g` at 36"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const auto parsed = Uuid::parse_canonical(c.text);
        if (c.message.empty()) {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            EXPECT_EQ(parsed->to_string(), c.text);
        } else {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(), c.message);
        }
    });
}

// Nil is the all-zero id.
TEST(UuidValue, NilAndOrdering) {
    EXPECT_TRUE(Uuid::nil().is_nil());
    EXPECT_EQ(Uuid::nil().to_string(), "00000000-0000-0000-0000-000000000000");
    const auto a = *Uuid::parse("00000000-0000-0000-0000-000000000001");
    const auto b = *Uuid::parse("01000000-0000-0000-0000-000000000000");
    EXPECT_FALSE(a.is_nil());
    EXPECT_LT(a, b);  // byte order, most significant first
}

// Ids that differ in one byte, in either half, with the high bit set or not, order as their
// bytes compare unsigned, one after another, and are equal only when every byte is.
TEST(UuidValue, OrderIsTheBytesOrder) {
    const char* const texts[] = {
        "00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000080",
        "00000000-0000-0000-0000-0000000000ff", "00000000-0000-0000-8000-000000000000",
        "00000000-0000-0000-ff00-000000000001", "00000000-0000-0001-0000-000000000000",
        "7f000000-0000-0000-0000-000000000000", "80000000-0000-0000-0000-000000000000",
        "ff000000-0000-0000-0000-000000000000", "ffffffff-ffff-ffff-ffff-ffffffffffff",
    };
    for (const char* left : texts) {
        for (const char* right : texts) {
            SCOPED_TRACE(std::string(left) + " " + right);
            const Uuid a = *Uuid::parse(left);
            const Uuid b = *Uuid::parse(right);
            // memcmp compares bytes as unsigned char, giving the reference order; bytes of 0x80
            // and 0xff above 0x7f check that the Uuid comparisons agree with it.
            const int bytes = std::memcmp(a.bytes.data(), b.bytes.data(), 16);
            EXPECT_EQ((a < b), (bytes < 0));
            EXPECT_EQ(a == b, bytes == 0);
            EXPECT_EQ((b < a), (bytes > 0));
        }
    }
}

// Version 4 puts 4 in the high nibble of byte 6, which is text[14], the first digit of the third
// group. The variant sets the top two bits of byte 8 to 10.
TEST(UuidNewV4, SetsVersionAndVariantAndDiffers) {
    std::set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        const Uuid id = Uuid::new_v4();
        EXPECT_EQ(id.bytes[6] >> 4, 4);
        EXPECT_EQ(id.bytes[8] & 0xC0, 0x80);
        const std::string text = id.to_string();
        EXPECT_EQ(text[14], '4');
        ASSERT_TRUE(Uuid::parse_canonical(text).has_value());
        seen.insert(id);
    }
    // The set orders by operator<, so 200 entries means no two of the generated ids compared
    // equal.
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace kithward_core
