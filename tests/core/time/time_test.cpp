/*
 * Tests the RFC 3339 parser and the three formatters of kithward_core::time, which work on a
 * Timestamp of whole seconds since the epoch plus nanoseconds. Rows are checked in a loop under
 * SCOPED_TRACE so that a failure names its case. Formatting is checked by parsing the output back
 * to the same Timestamp, and now() is checked the same way.
 */
#include "core/time/time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kithward_core::time {
namespace {

// An offset is subtracted to reach UTC: 16:30+08:00 and 03:00-05:30 both become 08:30Z. Fraction
// digits past the ninth are dropped, not rounded, so .1234567899 gives 123456789. A time before
// the epoch keeps nanos positive: half a second before it is {-1, 500000000}.
TEST(TimeParse, ReadsInstantsInUtc) {
    struct Case {
        const char* name;
        const char* text;
        Timestamp expected;
    };
    const Case cases[] = {
        {"epoch", "1970-01-01T00:00:00Z", {0, 0}},
        {"plain Z", "2024-05-01T08:30:00Z", {1714552200, 0}},
        {"offset east converts back", "2024-05-01T16:30:00+08:00", {1714552200, 0}},
        {"offset west converts forward", "2024-05-01T03:00:00-05:30", {1714552200, 0}},
        {"negative zero offset", "2024-05-01T08:30:00-00:00", {1714552200, 0}},
        {"offset crosses the date", "2024-05-02T02:30:00+18:00", {1714552200, 0}},
        {"lower-case t and z", "2024-05-01t08:30:00z", {1714552200, 0}},
        {"blank separator", "2024-05-01 08:30:00Z", {1714552200, 0}},
        {"one fraction digit", "2024-05-01T08:30:00.5Z", {1714552200, 500'000'000}},
        {"millis", "2024-05-01T08:30:00.120Z", {1714552200, 120'000'000}},
        {"micros", "2024-05-01T08:30:00.000001Z", {1714552200, 1'000}},
        {"nanos", "2024-05-01T08:30:00.000000001Z", {1714552200, 1}},
        {"digits beyond nanos truncated",
         "2024-05-01T08:30:00.1234567899Z",
         {1714552200, 123'456'789}},
        {"fraction with offset", "2024-05-01T09:30:00.25+01:00", {1714552200, 250'000'000}},
        {"before the epoch", "1969-12-31T23:59:59.5Z", {-1, 500'000'000}},
        {"leap day", "2024-02-29T00:00:00Z", {1709164800, 0}},
        {"first instant", "0000-01-01T00:00:00Z", {-62167219200, 0}},
        {"last instant", "9999-12-31T23:59:59.999999999Z", {253402300799, 999'999'999}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_rfc3339(c.text);
        // A failed ASSERT returns from the whole test, so later rows go unchecked once one row
        // fails to parse.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, c.expected);
    }
}

// The message tells how parsing failed. Input that ends early is "premature end", a wrong
// character is "invalid characters", and a well-formed value outside its bounds is "out of range".
// The range check runs after conversion to UTC, so 00:30+01:00 on the first day of year 0000 is
// refused.
TEST(TimeParse, RefusesMalformedText) {
    constexpr const char* kInvalid = "input contains invalid characters";
    constexpr const char* kShort = "premature end of input";
    constexpr const char* kRange = "input is out of range";
    constexpr const char* kTrailing = "trailing input";
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    // "2024-05-01T08:30:00." ends after the point and is short, while ".Z" has a wrong character
    // where a digit must be and is invalid.
    const Case cases[] = {
        {"empty", "", kShort},
        {"date only", "2024-05-01", kShort},
        {"no zone", "2024-05-01T08:30:00", kShort},
        {"fraction without digits at end", "2024-05-01T08:30:00.", kShort},
        {"fraction without digits", "2024-05-01T08:30:00.Z", kInvalid},
        {"cut in offset", "2024-05-01T08:30:00+08", kShort},
        {"two-digit year", "24-05-01T08:30:00Z", kInvalid},
        {"five-digit year", "20245-05-01T08:30:00Z", kInvalid},
        {"slashes", "2024/05/01T08:30:00Z", kInvalid},
        {"other separator", "2024-05-01X08:30:00Z", kInvalid},
        {"no seconds", "2024-05-01T08:30Z", kInvalid},
        {"offset without colon", "2024-05-01T08:30:00+0800", kInvalid},
        {"letters in zone", "2024-05-01T08:30:00UTC", kInvalid},
        {"trailing text", "2024-05-01T08:30:00Zx", kTrailing},
        {"trailing blank", "2024-05-01T08:30:00Z ", kTrailing},
        {"month 13", "2024-13-01T08:30:00Z", kRange},
        {"month 0", "2024-00-01T08:30:00Z", kRange},
        {"day 0", "2024-05-00T08:30:00Z", kRange},
        {"April 31", "2024-04-31T08:30:00Z", kRange},
        {"February 29 outside leap year", "2023-02-29T08:30:00Z", kRange},
        {"February 29 in 1900", "1900-02-29T08:30:00Z", kRange},
        {"hour 24", "2024-05-01T24:00:00Z", kRange},
        {"minute 60", "2024-05-01T08:60:00Z", kRange},
        {"leap second", "2016-12-31T23:59:60Z", kRange},
        {"offset hour 24", "2024-05-01T08:30:00+24:00", kRange},
        {"offset minute 60", "2024-05-01T08:30:00+08:60", kRange},
        {"before year 0000 in UTC", "0000-01-01T00:30:00+01:00", kRange},
        {"after year 9999 in UTC", "9999-12-31T23:30:00-01:00", kRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_rfc3339(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.message);
    }
}

// The fraction uses 0, 3, 6 or 9 digits, the fewest that hold the nanoseconds exactly: 1500000 ns
// is not a whole millisecond, so it is written .001500.
TEST(TimeFormat, PicksTheShortestExactFraction) {
    struct Case {
        const char* name;
        Timestamp t;
        const char* z;
    };
    const Case cases[] = {
        {"no fraction", {1714552200, 0}, "2024-05-01T08:30:00Z"},
        {"whole millis", {1714552200, 120'000'000}, "2024-05-01T08:30:00.120Z"},
        {"one milli", {1714552200, 1'000'000}, "2024-05-01T08:30:00.001Z"},
        {"one micro", {1714552200, 1'000}, "2024-05-01T08:30:00.000001Z"},
        {"micros not whole millis", {1714552200, 1'500'000}, "2024-05-01T08:30:00.001500Z"},
        {"one nano", {1714552200, 1}, "2024-05-01T08:30:00.000000001Z"},
        {"nanos not whole micros", {1714552200, 1'500}, "2024-05-01T08:30:00.000001500Z"},
        {"largest fraction", {1714552200, 999'999'999}, "2024-05-01T08:30:00.999999999Z"},
        {"before the epoch", {-1, 500'000'000}, "1969-12-31T23:59:59.500Z"},
        {"end of a leap day", {1709251199, 999'000'000}, "2024-02-29T23:59:59.999Z"},
        {"first instant", {-62167219200, 0}, "0000-01-01T00:00:00Z"},
        {"last instant", {253402300799, 0}, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string z = format_z(c.t);
        EXPECT_EQ(z, c.z);
        // The same text with its trailing Z replaced by +00:00, which format_offset must produce.
        std::string offset = z.substr(0, z.size() - 1) + "+00:00";
        EXPECT_EQ(format_offset(c.t), offset);
        EXPECT_EQ(format_date(c.t), z.substr(0, z.find('T')));
        const auto back = parse_rfc3339(z);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(*back, c.t);
    }
}

// The offset read in is not kept: every formatter writes the instant in UTC.
TEST(TimeFormat, OffsetInputIsWrittenBackInUtc) {
    const auto parsed = parse_rfc3339("2024-05-01T16:30:00+08:00");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(format_z(*parsed), "2024-05-01T08:30:00Z");
    EXPECT_EQ(format_offset(*parsed), "2024-05-01T08:30:00+00:00");
    EXPECT_EQ(format_date(*parsed), "2024-05-01");
}

// Parsing the formatted clock value back must yield it unchanged, so format_z and parse_rfc3339
// must carry all nine fraction digits between them.
TEST(TimeNow, IsNormalisedAndRoundTrips) {
    const Timestamp t = now();
    EXPECT_LT(t.nanos, 1'000'000'000u);
    EXPECT_GT(t.seconds, 1'700'000'000);  // later than November 2023
    const auto back = parse_rfc3339(format_z(t));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, t);
}

}  // namespace
}  // namespace kithward_core::time
