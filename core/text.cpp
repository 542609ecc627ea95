/*
 * Checks UTF-8 text, reports or repairs its first ill-formed sequence, and parses decimal strings
 * to double. first_utf8_fault walks the bytes once, skipping ASCII eight bytes at a time and
 * passing other bytes to utf8_sequence. utf8_error, is_valid_utf8 and utf8_lossy each start from
 * its result. decimal_to_double wraps std::from_chars and turns its out-of-range error into a
 * signed zero or infinity.
 */
#include "core/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace kithward_core::text {

namespace {

// index is the byte offset of the rejected sequence; sequence is what utf8_sequence reported
// there.
struct Utf8Fault {
    std::size_t index;
    Utf8Sequence sequence;
};

std::optional<Utf8Fault> first_utf8_fault(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Most text here is ASCII: skip it eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            // Any byte with its top bit set stops the word skip, and the byte loop below then
            // handles the bytes from i one at a time.
            if (w & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const Utf8Sequence sequence = utf8_sequence(s, i);
        if (sequence.length == 0)
            return Utf8Fault{i, sequence};
        i += sequence.length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view s) {
    auto fault = first_utf8_fault(s);
    if (!fault)
        return std::nullopt;
    if (fault->sequence.truncated)
        return fmt::format("incomplete utf-8 byte sequence from index {}", fault->index);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}",
                       fault->sequence.invalid, fault->index);
}

bool is_valid_utf8(std::string_view s) {
    return !first_utf8_fault(s);
}

std::string utf8_lossy(std::string_view s) {
    auto fault = first_utf8_fault(s);
    if (!fault)
        return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    // The prefix before the fault is known to be valid and is copied in one piece. After it, each
    // rejected run becomes one replacement sequence and each good sequence is copied as it stands.
    out.append(s.substr(0, fault->index));
    std::size_t i = fault->index;
    while (i < s.size()) {
        const Utf8Sequence sequence = utf8_sequence(s, i);
        if (sequence.length == 0) {
            out += "\xEF\xBF\xBD";
            i += sequence.invalid;
        } else {
            out.append(s.substr(i, sequence.length));
            i += sequence.length;
        }
    }
    return out;
}

std::optional<double> decimal_to_double(std::string_view s) {
    double v = 0;
    const char* begin = s.data();
    const char* end = begin + s.size();
    // The whole string must parse: "1.5x" leaves r.ptr short of end and gives nullopt. An empty s
    // fails with invalid_argument, so s[0] below is in range.
    auto r = std::from_chars(begin, end, v);
    if (r.ec == std::errc::invalid_argument || r.ptr != end)
        return std::nullopt;
    if (r.ec != std::errc::result_out_of_range)
        return v;
    // from_chars reports underflow and overflow alike; the decimal exponent of the first
    // significant digit tells them apart.
    const bool negative = s[0] == '-';
    std::size_t k = negative ? 1 : 0;
    // lead ends as the exponent that makes the digits read 0.d × 10^lead: "123.4" gives 3, and
    // "0.001" gives -2.
    long long lead = 0;
    bool seen_point = false;
    bool seen_nonzero = false;
    for (; k < s.size() && s[k] != 'e' && s[k] != 'E'; ++k) {
        const char c = s[k];
        if (c == '.') {
            seen_point = true;
        } else if (!seen_nonzero) {
            if (c != '0') {
                seen_nonzero = true;
                if (!seen_point)
                    lead = 1;
            } else if (seen_point) {
                --lead;
            }
        } else if (!seen_point) {
            ++lead;
        }
    }
    long long exp10 = 0;
    if (k < s.size()) {
        const char* e = begin + k + 1;
        if (*e == '+')
            ++e;
        // An exponent beyond long long is far outside binary64 either way.
        if (std::from_chars(e, end, exp10).ec != std::errc())
            exp10 = *e == '-' ? -100000 : 100000;
    }
    // Once the exponent is added, a negative sum means underflow: "1e-400" gives -399 and 0.0,
    // while "1e400" gives 401 and HUGE_VAL. The sign goes on afterwards, so "-1e-400" yields -0.0.
    const double magnitude = (!seen_nonzero || lead + exp10 < 0) ? 0.0 : HUGE_VAL;
    return negative ? -magnitude : magnitude;
}

}  // namespace kithward_core::text
