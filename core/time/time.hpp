// Instants in UTC with nanosecond precision, RFC 3339 reading and the two output forms the
// system writes: the envelope form ending in "Z" and the field form ending in "+00:00".
// Years 0000 to 9999. Plain values; thread-safe.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kithward_core::time {

struct Timestamp {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;   // 0 .. 999'999'999

    auto operator<=>(const Timestamp&) const = default;
    bool operator==(const Timestamp&) const = default;
};

Timestamp now();

// RFC 3339 date-time with "T" or "t" (or a blank) between date and time, an optional
// fraction of any length (beyond nanoseconds truncated), and "Z", "z" or ±hh:mm; the
// result is the same instant in UTC. Fails with a description of the fault.
std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

// "2024-05-01T08:30:00Z", with ".120", ".000001" or ".000000001" style fractions: none
// when the nanoseconds are zero, else 3, 6 or 9 digits, whichever is exact.
std::string format_z(Timestamp t);
// The same clock text ending in "+00:00" (times commands write into fields).
std::string format_offset(Timestamp t);
// The UTC calendar date "%Y-%m-%d".
std::string format_date(Timestamp t);

}  // namespace kithward_core::time
