/*
 * Works on UTF-8 strings: finds, reports or repairs the first ill-formed sequence, parses decimal
 * strings to double, decodes and encodes code points, cuts prefixes by character count, trims, and
 * lower-cases. first_utf8_fault serves the three validation functions. next_code_point, through
 * decode_at, feeds code points to trim_white_space and append_lower, and append_utf8 writes the
 * lowered ones back as bytes. Lower-casing maps one code point at a time through a sorted range
 * table, with a single case that expands. Ill-formed bytes stop trimming and pass through
 * lower-casing unchanged.
 */
#include "core/text/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

namespace kithward_core::text {

namespace {

// Byte position and utf8_sequence report of the first rejected sequence found by first_utf8_fault.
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
            // The mask tests the top bit of all eight bytes. Zero means eight ASCII bytes to step
            // over; otherwise the per-byte code below takes over at i.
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
        // The scan stops at the first sequence with zero length, and nothing after it is checked.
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
    // truncated picks which message is used; otherwise invalid is the reported byte count.
    if (fault->sequence.truncated)
        return fmt::format("incomplete utf-8 byte sequence from index {}", fault->index);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault->sequence.invalid,
                       fault->index);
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
    // Everything before fault->index is valid and copied at once. The loop then copies good
    // sequences and writes the three-byte replacement for each rejected run, advancing by
    // sequence.invalid.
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
    // r.ptr != end rejects trailing text such as "2.5kg". An empty s fails with invalid_argument,
    // which keeps s[0] below in range.
    auto r = std::from_chars(begin, end, v);
    if (r.ec == std::errc::invalid_argument || r.ptr != end)
        return std::nullopt;
    if (r.ec != std::errc::result_out_of_range)
        return v;
    // from_chars reports underflow and overflow alike; the decimal exponent of the first
    // significant digit tells them apart.
    const bool negative = s[0] == '-';
    std::size_t k = negative ? 1 : 0;
    // lead records where the first significant digit sits. Each integer digit from it onward adds
    // one, and each zero right after the point subtracts one, so "450" gives 3 and "0.0045" gives
    // -2.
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
        // e starts just past the exponent letter. A leading '+' is skipped because the integer
        // from_chars does not accept one.
        const char* e = begin + k + 1;
        if (*e == '+')
            ++e;
        // An exponent beyond long long is far outside binary64 either way.
        if (std::from_chars(e, end, exp10).ec != std::errc())
            exp10 = *e == '-' ? -100000 : 100000;
    }
    // A negative sum means the value lies below 0.1 and underflowed: "2.5e-400" has lead 1 and sum
    // -399, so it gives 0.0, while "2.5e400" gives 401 and HUGE_VAL. Digits that are all zero give
    // 0.0.
    const double magnitude = (!seen_nonzero || lead + exp10 < 0) ? 0.0 : HUGE_VAL;
    return negative ? -magnitude : magnitude;
}

// ---------------------------------------------------------------------------------------
// White space and case.

bool is_white_space(char32_t c) {
    // Tab through carriage return, space, and the listed code points count as white space; every
    // other value returns false.
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// On an ill-formed sequence, i is left untouched and nullopt is returned; on success, i moves past
// the sequence.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
    const std::size_t length = utf8_sequence(s, i).length;
    if (length == 0)
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    // The lead byte keeps 7 - length payload bits (mask 0x7F >> length), then each continuation
    // byte adds six: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = length == 1 ? p[0] : p[0] & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (p[k] & 0x3fu);
    i += length;
    return cp;
}

// The byte count follows the size of cp: 0xE9 becomes C3 A9, and anything from 0x10000 up takes
// four bytes.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

// Each byte that is not a continuation byte (10xxxxxx) counts as a character start, and the cut
// falls before start number count: "héllo" with count 2 gives "hé". A shorter string comes back
// whole, and count 0 gives an empty view.
std::string_view utf8_prefix(std::string_view s, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xc0) != 0x80) {
            if (seen == count)
                return s.substr(0, i);
            ++seen;
        }
    }
    return s;
}

namespace {

// A decoded code point together with the number of bytes it took, since trim_white_space and
// append_lower need both.
struct Decoded {
    char32_t code_point = 0;
    std::size_t length = 0;  // 0: ill-formed at this position
};

// Adapts next_code_point, which advances its index, into a lookup that reports the byte length
// instead; length 0 means ill-formed.
Decoded decode_at(std::string_view s, std::size_t i) {
    const std::size_t start = i;
    const auto cp = next_code_point(s, i);
    return cp ? Decoded{*cp, i - start} : Decoded{};
}

// Every code point from `first` to `last` in steps of `stride` lower-cases to itself plus
// `delta`. Generated by scripts/unicode_lower_table.py from Unicode 14.0.0 data; rows are
// sorted and their spans do not overlap.
struct LowerRange {
    char32_t first;
    char32_t last;
    std::uint8_t stride;
    std::int32_t delta;
};

// Lookups rely on the sort order stated above; a row added out of order breaks the binary search
// in simple_lower.
constexpr LowerRange kLowerRanges[] = {
    {0x0041, 0x005A, 1, 32},     {0x00C0, 0x00D6, 1, 32},     {0x00D8, 0x00DE, 1, 32},
    {0x0100, 0x012E, 2, 1},      {0x0132, 0x0136, 2, 1},      {0x0139, 0x0147, 2, 1},
    {0x014A, 0x0176, 2, 1},      {0x0178, 0x0178, 1, -121},   {0x0179, 0x017D, 2, 1},
    {0x0181, 0x0181, 1, 210},    {0x0182, 0x0184, 2, 1},      {0x0186, 0x0186, 1, 206},
    {0x0187, 0x0187, 1, 1},      {0x0189, 0x018A, 1, 205},    {0x018B, 0x018B, 1, 1},
    {0x018E, 0x018E, 1, 79},     {0x018F, 0x018F, 1, 202},    {0x0190, 0x0190, 1, 203},
    {0x0191, 0x0191, 1, 1},      {0x0193, 0x0193, 1, 205},    {0x0194, 0x0194, 1, 207},
    {0x0196, 0x0196, 1, 211},    {0x0197, 0x0197, 1, 209},    {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 1, 211},    {0x019D, 0x019D, 1, 213},    {0x019F, 0x019F, 1, 214},
    {0x01A0, 0x01A4, 2, 1},      {0x01A6, 0x01A6, 1, 218},    {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 1, 218},    {0x01AC, 0x01AC, 1, 1},      {0x01AE, 0x01AE, 1, 218},
    {0x01AF, 0x01AF, 1, 1},      {0x01B1, 0x01B2, 1, 217},    {0x01B3, 0x01B5, 2, 1},
    {0x01B7, 0x01B7, 1, 219},    {0x01B8, 0x01B8, 1, 1},      {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 1, 2},      {0x01C5, 0x01C5, 1, 1},      {0x01C7, 0x01C7, 1, 2},
    {0x01C8, 0x01C8, 1, 1},      {0x01CA, 0x01CA, 1, 2},      {0x01CB, 0x01DB, 2, 1},
    {0x01DE, 0x01EE, 2, 1},      {0x01F1, 0x01F1, 1, 2},      {0x01F2, 0x01F4, 2, 1},
    {0x01F6, 0x01F6, 1, -97},    {0x01F7, 0x01F7, 1, -56},    {0x01F8, 0x021E, 2, 1},
    {0x0220, 0x0220, 1, -130},   {0x0222, 0x0232, 2, 1},      {0x023A, 0x023A, 1, 10795},
    {0x023B, 0x023B, 1, 1},      {0x023D, 0x023D, 1, -163},   {0x023E, 0x023E, 1, 10792},
    {0x0241, 0x0241, 1, 1},      {0x0243, 0x0243, 1, -195},   {0x0244, 0x0244, 1, 69},
    {0x0245, 0x0245, 1, 71},     {0x0246, 0x024E, 2, 1},      {0x0370, 0x0372, 2, 1},
    {0x0376, 0x0376, 1, 1},      {0x037F, 0x037F, 1, 116},    {0x0386, 0x0386, 1, 38},
    {0x0388, 0x038A, 1, 37},     {0x038C, 0x038C, 1, 64},     {0x038E, 0x038F, 1, 63},
    {0x0391, 0x03A1, 1, 32},     {0x03A3, 0x03AB, 1, 32},     {0x03CF, 0x03CF, 1, 8},
    {0x03D8, 0x03EE, 2, 1},      {0x03F4, 0x03F4, 1, -60},    {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, 1, -7},     {0x03FA, 0x03FA, 1, 1},      {0x03FD, 0x03FF, 1, -130},
    {0x0400, 0x040F, 1, 80},     {0x0410, 0x042F, 1, 32},     {0x0460, 0x0480, 2, 1},
    {0x048A, 0x04BE, 2, 1},      {0x04C0, 0x04C0, 1, 15},     {0x04C1, 0x04CD, 2, 1},
    {0x04D0, 0x052E, 2, 1},      {0x0531, 0x0556, 1, 48},     {0x10A0, 0x10C5, 1, 7264},
    {0x10C7, 0x10C7, 1, 7264},   {0x10CD, 0x10CD, 1, 7264},   {0x13A0, 0x13EF, 1, 38864},
    {0x13F0, 0x13F5, 1, 8},      {0x1C90, 0x1CBA, 1, -3008},  {0x1CBD, 0x1CBF, 1, -3008},
    {0x1E00, 0x1E94, 2, 1},      {0x1E9E, 0x1E9E, 1, -7615},  {0x1EA0, 0x1EFE, 2, 1},
    {0x1F08, 0x1F0F, 1, -8},     {0x1F18, 0x1F1D, 1, -8},     {0x1F28, 0x1F2F, 1, -8},
    {0x1F38, 0x1F3F, 1, -8},     {0x1F48, 0x1F4D, 1, -8},     {0x1F59, 0x1F5F, 2, -8},
    {0x1F68, 0x1F6F, 1, -8},     {0x1F88, 0x1F8F, 1, -8},     {0x1F98, 0x1F9F, 1, -8},
    {0x1FA8, 0x1FAF, 1, -8},     {0x1FB8, 0x1FB9, 1, -8},     {0x1FBA, 0x1FBB, 1, -74},
    {0x1FBC, 0x1FBC, 1, -9},     {0x1FC8, 0x1FCB, 1, -86},    {0x1FCC, 0x1FCC, 1, -9},
    {0x1FD8, 0x1FD9, 1, -8},     {0x1FDA, 0x1FDB, 1, -100},   {0x1FE8, 0x1FE9, 1, -8},
    {0x1FEA, 0x1FEB, 1, -112},   {0x1FEC, 0x1FEC, 1, -7},     {0x1FF8, 0x1FF9, 1, -128},
    {0x1FFA, 0x1FFB, 1, -126},   {0x1FFC, 0x1FFC, 1, -9},     {0x2126, 0x2126, 1, -7517},
    {0x212A, 0x212A, 1, -8383},  {0x212B, 0x212B, 1, -8262},  {0x2132, 0x2132, 1, 28},
    {0x2160, 0x216F, 1, 16},     {0x2183, 0x2183, 1, 1},      {0x24B6, 0x24CF, 1, 26},
    {0x2C00, 0x2C2F, 1, 48},     {0x2C60, 0x2C60, 1, 1},      {0x2C62, 0x2C62, 1, -10743},
    {0x2C63, 0x2C63, 1, -3814},  {0x2C64, 0x2C64, 1, -10727}, {0x2C67, 0x2C6B, 2, 1},
    {0x2C6D, 0x2C6D, 1, -10780}, {0x2C6E, 0x2C6E, 1, -10749}, {0x2C6F, 0x2C6F, 1, -10783},
    {0x2C70, 0x2C70, 1, -10782}, {0x2C72, 0x2C72, 1, 1},      {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, 1, -10815}, {0x2C80, 0x2CE2, 2, 1},      {0x2CEB, 0x2CED, 2, 1},
    {0x2CF2, 0x2CF2, 1, 1},      {0xA640, 0xA66C, 2, 1},      {0xA680, 0xA69A, 2, 1},
    {0xA722, 0xA72E, 2, 1},      {0xA732, 0xA76E, 2, 1},      {0xA779, 0xA77B, 2, 1},
    {0xA77D, 0xA77D, 1, -35332}, {0xA77E, 0xA786, 2, 1},      {0xA78B, 0xA78B, 1, 1},
    {0xA78D, 0xA78D, 1, -42280}, {0xA790, 0xA792, 2, 1},      {0xA796, 0xA7A8, 2, 1},
    {0xA7AA, 0xA7AA, 1, -42308}, {0xA7AB, 0xA7AB, 1, -42319}, {0xA7AC, 0xA7AC, 1, -42315},
    {0xA7AD, 0xA7AD, 1, -42305}, {0xA7AE, 0xA7AE, 1, -42308}, {0xA7B0, 0xA7B0, 1, -42258},
    {0xA7B1, 0xA7B1, 1, -42282}, {0xA7B2, 0xA7B2, 1, -42261}, {0xA7B3, 0xA7B3, 1, 928},
    {0xA7B4, 0xA7C2, 2, 1},      {0xA7C4, 0xA7C4, 1, -48},    {0xA7C5, 0xA7C5, 1, -42307},
    {0xA7C6, 0xA7C6, 1, -35384}, {0xA7C7, 0xA7C9, 2, 1},      {0xA7D0, 0xA7D0, 1, 1},
    {0xA7D6, 0xA7D8, 2, 1},      {0xA7F5, 0xA7F5, 1, 1},      {0xFF21, 0xFF3A, 1, 32},
    {0x10400, 0x10427, 1, 40},   {0x104B0, 0x104D3, 1, 40},   {0x10570, 0x1057A, 1, 39},
    {0x1057C, 0x1058A, 1, 39},   {0x1058C, 0x10592, 1, 39},   {0x10594, 0x10595, 1, 39},
    {0x10C80, 0x10CB2, 1, 64},   {0x118A0, 0x118BF, 1, 32},   {0x16E40, 0x16E5F, 1, 32},
    {0x1E900, 0x1E921, 1, 34},
};

char32_t simple_lower(char32_t cp) {
    // The last row that starts at or before cp is the only one that can hold it.
    std::size_t lo = 0;
    std::size_t hi = std::size(kLowerRanges);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (kLowerRanges[mid].first <= cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo == 0 means cp lies below the first of every row.
    if (lo == 0)
        return cp;
    const LowerRange& row = kLowerRanges[lo - 1];
    // Inside a row, only every stride-th code point maps. Given a row with first F, last F+8,
    // stride 2 and delta 1, F+4 becomes F+5, while F+3 is returned as is.
    if (cp > row.last || (cp - row.first) % row.stride != 0)
        return cp;
    // delta may be negative, so the sum is done in signed arithmetic.
    return static_cast<char32_t>(static_cast<std::int32_t>(cp) + row.delta);
}

}  // namespace

// Trims only ASCII space and tab; newlines and other white space stay.
std::string_view trim_spaces_and_tabs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    // The forward scan stops at the first byte that is ill-formed or not white space.
    while (begin < s.size()) {
        const Decoded d = decode_at(s, begin);
        if (d.length == 0 || !is_white_space(d.code_point))
            break;
        begin += d.length;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last character (at most four bytes).
        std::size_t start = end - 1;
        // start never crosses begin, and at most three continuation bytes are stepped over.
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80)
            --start;
        const Decoded d = decode_at(s, start);
        // The character must be well formed and end exactly at end; otherwise, as with a stray
        // continuation byte, trimming stops and the bytes stay. With trailing C2 A0, start steps
        // back from end-1 to end-2, decodes a length of 2, and end moves back two bytes.
        if (d.length == 0 || start + d.length != end || !is_white_space(d.code_point))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string to_lower(std::string_view s) {
    std::string out;
    append_lower(out, s);
    return out;
}

void append_lower(std::string& out, std::string_view s) {
    // The reserve is only a hint: the output can grow larger, since U+0130 takes two bytes in and
    // three out.
    out.reserve(out.size() + s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // Runs of ASCII, most of any text here, are copied and folded in one pass.
        std::size_t run = i;
        while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80)
            ++run;
        if (run > i) {
            const std::size_t at = out.size();
            out.append(s.data() + i, run - i);
            // Only A–Z shift by 32 to a–z, and the fold runs on the bytes just appended to out.
            for (std::size_t k = at; k < out.size(); ++k) {
                if (out[k] >= 'A' && out[k] <= 'Z')
                    out[k] = static_cast<char>(out[k] + 32);
            }
            i = run;
            continue;
        }
        const Decoded d = decode_at(s, i);
        // An ill-formed byte is copied through unchanged, and the scan resumes at the next byte.
        if (d.length == 0) {
            out.push_back(s[i]);
            ++i;
            continue;
        }
        // U+0130 lowers to two code points, which the one-to-one table cannot express, so it is
        // written directly.
        if (d.code_point == 0x130) {
            out += "i\xcc\x87";  // i followed by U+0307 COMBINING DOT ABOVE
        } else {
            // A code point with no table row comes back unchanged from simple_lower and is
            // re-encoded as it was.
            append_utf8(out, simple_lower(d.code_point));
        }
        i += d.length;
    }
}

}  // namespace kithward_core::text
