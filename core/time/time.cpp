/*
 * Reads RFC 3339 text into a UTC Timestamp and writes Timestamps back as clock text. read_fields
 * uses Reader to check only the text's shape; parse_rfc3339 then checks the ranges, folds the
 * offset into seconds since the epoch and keeps the result within years 0000 to 9999. format_clock
 * normalises a Timestamp and prints it, with a hand-written path for four-digit years and fmt for
 * any other year. format_z, format_offset and format_date each call format_clock with a different
 * ending.
 */
#include "core/time/time.hpp"

#include <fmt/core.h>

#include <chrono>

#include "core/error/error.hpp"

namespace kithward_core::time {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kTrailing = "trailing input";

// Days since 1970-01-01, negative before it (1970-01-01 gives 0). It is constexpr, so both bounds
// below are fixed at compile time.
constexpr std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
    const std::chrono::sys_days days{std::chrono::year{y} / std::chrono::month{m} /
                                     std::chrono::day{d}};
    return days.time_since_epoch().count();
}

// Instants the system can write back: years 0000 to 9999 in UTC.
constexpr std::int64_t kMinSeconds = days_from_civil(0, 1, 1) * kSecondsPerDay;
// The last second of 9999-12-31: one second before midnight of year 10000.
constexpr std::int64_t kMaxSeconds = days_from_civil(10'000, 1, 1) * kSecondsPerDay - 1;

// A cursor over the text. peek and skip do not check the end, so callers test at_end first.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    char peek() const { return text_[pos_]; }
    void skip() { ++pos_; }

    // Reads exactly `count` digits.
    std::expected<int, std::string_view> digits(int count) {
        // At most four digits are read, so the int cannot overflow. On failure the cursor stays on
        // the offending character.
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (at_end())
                return std::unexpected(kTooShort);
            const char c = text_[pos_];
            if (c < '0' || c > '9')
                return std::unexpected(kInvalid);
            value = value * 10 + (c - '0');
            ++pos_;
        }
        return value;
    }

    std::expected<void, std::string_view> expect(char wanted) {
        if (at_end())
            return std::unexpected(kTooShort);
        if (text_[pos_] != wanted)
            return std::unexpected(kInvalid);
        ++pos_;
        return {};
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Raw numbers as written. offset_seconds is the signed total, while offset_hours and
// offset_minutes keep the unsigned parts for the range check.
struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t nanos = 0;
    int offset_seconds = 0;
    int offset_hours = 0, offset_minutes = 0;
};

// The shape of the text, without judging the ranges of its numbers.
std::expected<Fields, std::string_view> read_fields(std::string_view text) {
    Reader r(text);
    Fields f;
    f.year = KW_TRY(r.digits(4));
    KW_TRY(r.expect('-'));
    f.month = KW_TRY(r.digits(2));
    KW_TRY(r.expect('-'));
    f.day = KW_TRY(r.digits(2));
    if (r.at_end())
        return std::unexpected(kTooShort);
    // Besides T, a lower-case t or a space is accepted between date and time.
    if (const char c = r.peek(); c == 'T' || c == 't' || c == ' ') {
        r.skip();
    } else {
        return std::unexpected(kInvalid);
    }
    f.hour = KW_TRY(r.digits(2));
    KW_TRY(r.expect(':'));
    f.minute = KW_TRY(r.digits(2));
    KW_TRY(r.expect(':'));
    f.second = KW_TRY(r.digits(2));

    if (r.at_end())
        return std::unexpected(kTooShort);
    // The fraction is optional, but the end of the text is checked first because peek must not
    // read past it.
    if (r.peek() == '.') {
        r.skip();
        int read = 0;
        while (!r.at_end() && r.peek() >= '0' && r.peek() <= '9') {
            // Digits beyond the ninth are below our resolution and are dropped.
            if (read < 9)
                f.nanos = f.nanos * 10 + static_cast<std::uint32_t>(r.peek() - '0');
            ++read;
            r.skip();
        }
        // A "." with no digit after it fails as too short at the end of the text, otherwise as
        // invalid.
        if (read == 0)
            return std::unexpected(r.at_end() ? kTooShort : kInvalid);
        // Pads the fraction to nine digits: ".12" reads 12 with read 2, then is multiplied seven
        // times by 10, giving 120000000.
        for (; read < 9; ++read)
            f.nanos *= 10;
    }

    if (r.at_end())
        return std::unexpected(kTooShort);
    const char sign = r.peek();
    if (sign == 'Z' || sign == 'z') {
        r.skip();
    } else if (sign == '+' || sign == '-') {
        r.skip();
        f.offset_hours = KW_TRY(r.digits(2));
        KW_TRY(r.expect(':'));
        f.offset_minutes = KW_TRY(r.digits(2));
        // "-05:30" gives -(5*3600 + 30*60) = -19800.
        f.offset_seconds = (f.offset_hours * 3600 + f.offset_minutes * 60) * (sign == '-' ? -1 : 1);
    } else {
        return std::unexpected(kInvalid);
    }
    if (!r.at_end())
        return std::unexpected(kTrailing);
    return f;
}

// Writes "YYYY-MM-DDThh:mm:ss", an exact fraction if there is one, then `zone`.
std::string format_clock(Timestamp t, std::string_view zone) {
    // Normalise first so that a hand-built value with nanos beyond a second still prints.
    std::int64_t seconds = t.seconds + t.nanos / kNanosPerSecond;
    const std::uint32_t nanos = t.nanos % kNanosPerSecond;
    // Floor division for instants before the epoch: seconds -1 gives days 0 and in_day -1, which
    // becomes 86399 with days -1, that is 1969-12-31T23:59:59.
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t in_day = seconds % kSecondsPerDay;
    if (in_day < 0) {
        in_day += kSecondsPerDay;
        --days;
    }
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    const int year = int(date.year());
    if (year >= 0 && year <= 9999) {
        // The years the system writes, digit by digit: scans and index rows print one per
        // document, and the general formatter cost more than everything else in a row.
        char text[32];
        std::size_t n = 0;
        // Writes `value` right to left into exactly `digits` places, padding with zeros.
        const auto put = [&](std::uint32_t value, int digits) {
            for (int i = digits - 1; i >= 0; --i) {
                text[n + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
                value /= 10;
            }
            n += static_cast<std::size_t>(digits);
        };
        const auto in_day_seconds = static_cast<std::uint32_t>(in_day);
        put(static_cast<std::uint32_t>(year), 4);
        text[n++] = '-';
        put(unsigned(date.month()), 2);
        text[n++] = '-';
        put(unsigned(date.day()), 2);
        text[n++] = 'T';
        put(in_day_seconds / 3600, 2);
        text[n++] = ':';
        put(in_day_seconds / 60 % 60, 2);
        text[n++] = ':';
        put(in_day_seconds % 60, 2);
        if (nanos != 0) {
            text[n++] = '.';
            // The shortest exact width: 120000000 prints ".120", 1000 prints ".000001", 1 prints
            // ".000000001".
            if (nanos % 1'000'000 == 0)
                put(nanos / 1'000'000, 3);
            else if (nanos % 1'000 == 0)
                put(nanos / 1'000, 6);
            else
                put(nanos, 9);
        }
        std::string out;
        out.reserve(n + zone.size());
        out.append(text, n).append(zone);
        return out;
    }

    // Years outside 0 to 9999, which only a hand-built Timestamp can reach, use the same layout
    // through fmt.
    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()), unsigned(date.month()),
                    unsigned(date.day()), in_day / 3600, in_day / 60 % 60, in_day % 60);
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            out += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            out += fmt::format(".{:06}", nanos / 1'000);
        } else {
            out += fmt::format(".{:09}", nanos);
        }
    }
    out += zone;
    return out;
}

}  // namespace

Timestamp now() {
    using namespace std::chrono;
    const auto since_epoch =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    // Integer division truncates toward zero, so a time just before the epoch needs a borrow: -1
    // ns gives seconds 0 and nanos -1, which becomes seconds -1 and nanos 999999999.
    std::int64_t seconds = since_epoch / kNanosPerSecond;
    std::int64_t nanos = since_epoch % kNanosPerSecond;
    if (nanos < 0) {
        nanos += kNanosPerSecond;
        --seconds;
    }
    return Timestamp{seconds, static_cast<std::uint32_t>(nanos)};
}

std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text) {
    const Fields f = KW_TRY(read_fields(text));

    // date.ok() refuses days a month lacks, such as February 30.
    const std::chrono::year_month_day date{std::chrono::year{f.year},
                                           std::chrono::month{static_cast<unsigned>(f.month)},
                                           std::chrono::day{static_cast<unsigned>(f.day)}};
    // A leap second (60) is refused: nothing downstream can hold it.
    if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 59 || f.offset_hours > 23 ||
        f.offset_minutes > 59) {
        return std::unexpected(std::string(kOutOfRange));
    }
    // Subtracting the offset gives UTC: 1970-01-01T00:00:00+01:00 gives 0 - 3600 = -3600.
    const std::int64_t seconds =
        std::chrono::sys_days{date}.time_since_epoch().count() * kSecondsPerDay + f.hour * 3600 +
        f.minute * 60 + f.second - f.offset_seconds;
    // The offset can push a year-0000 or year-9999 text outside what can be written back.
    if (seconds < kMinSeconds || seconds > kMaxSeconds) {
        return std::unexpected(std::string(kOutOfRange));
    }
    return Timestamp{seconds, f.nanos};
}

std::string format_z(Timestamp t) {
    return format_clock(t, "Z");
}

std::string format_offset(Timestamp t) {
    return format_clock(t, "+00:00");
}

std::string format_date(Timestamp t) {
    // The nanoseconds are folded into the seconds and then set to zero, so no fraction is printed,
    // and the text is cut at the 'T' that format_clock always writes.
    std::string clock = format_clock(Timestamp{t.seconds + t.nanos / kNanosPerSecond, 0}, "");
    clock.resize(clock.find('T'));
    return clock;
}

}  // namespace kithward_core::time
