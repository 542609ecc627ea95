/*
 * Reads JSON text through the Parser template in three ways: strict values, ordered values that
 * keep repeated keys, and lazy checks that build nothing but return offsets, spans or member
 * lists. Each call makes its own parser, and lazy ones always use kMaxDepth. parse_document also
 * tells the parser which top-level member's string must be owned. read_byte_array reads an array
 * of 0 to 255 integers itself and calls the general reader only for the first element it cannot
 * take, to get the same message the reader would give.
 */
#include "core/json/json.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/json/parser.hpp"

namespace kithward_core::json {

std::string ParseError::to_string() const {
    return fmt::format("{} at line {} column {}", message, line, column);
}

std::expected<Value, ParseError> parse(std::string_view text, int max_depth) {
    return detail::Parser<false>(text, max_depth).run();
}

std::expected<Value, ParseError> parse_document(std::string_view text, std::string_view own_key,
                                                int max_depth) {
    detail::Parser<false> parser(text, max_depth);
    // Must come before run, because the key is checked while the top object is read.
    parser.keep_own(own_key);
    return parser.run();
}

std::expected<Value, ParseError> parse_ordered(std::string_view text, int max_depth) {
    return detail::Parser<true>(text, max_depth).run();
}

// ---- The lazy mode ----

namespace {

using LazyParser = detail::Parser<false, true>;
using detail::is_digit;

// A fault the byte-array reader finds itself, placed as the reader places its own.
ParseError fault_at(std::string_view text, std::size_t offset, const char* message) {
    // Counts from the start of the text each time. Each caller uses it once, just before
    // returning, so the cost is paid once.
    std::uint32_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    // Columns start at 1: offset 0 is column 1.
    return ParseError{message, line, static_cast<std::uint32_t>(offset - line_start + 1)};
}

}  // namespace

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\t'))
        ++pos;
    return pos;
}

std::expected<Span, ParseError> lazy_value(std::string_view text) {
    const std::size_t start = skip_white_space(text, 0);
    // Not whole, so `end` is the offset just past the value, before any trailing blanks. For "
    // [1] " the Span is {2, 3}.
    auto end = LazyParser(text, kMaxDepth).skim(start, false, nullptr);
    if (!end)
        return std::unexpected(std::move(end.error()));
    if (const std::size_t rest = skip_white_space(text, *end); rest != text.size())
        return std::unexpected(fault_at(text, rest, "trailing characters"));
    return Span{start, *end - start};
}

std::expected<std::vector<Member>, ParseError> lazy_members(std::string_view text) {
    std::vector<Member> members;
    // Each top-level member is noted with its key and the span of its value, in text order,
    // repeats included.
    auto end = LazyParser(text, kMaxDepth).skim(skip_white_space(text, 0), true, &members);
    if (!end)
        return std::unexpected(std::move(end.error()));
    return members;
}

std::expected<std::vector<Member>, ParseError> lazy_members(std::string_view text,
                                                            std::string_view nested_key,
                                                            std::vector<Member>& nested) {
    std::vector<Member> members;
    // `nested` gets the members of the object under the last top-level member named `nested_key`
    // whose value is an object. Otherwise it is left as it was.
    auto end = LazyParser(text, kMaxDepth)
                   .skim(skip_white_space(text, 0), true, &members, nested_key, &nested);
    if (!end)
        return std::unexpected(std::move(end.error()));
    return members;
}

std::expected<std::size_t, ParseError> skip_value(std::string_view text, std::size_t pos) {
    // `pos` must be at the value itself, because no blanks are skipped before it.
    return LazyParser(text, kMaxDepth).skim(pos, false, nullptr);
}

std::expected<std::vector<std::uint8_t>, std::string> read_byte_array(std::string_view text) {
    // The element is first bounded and checked for a following `,` or `]`, so syntax faults are
    // named as the reader names them. Only then is it parsed alone to describe its type.
    auto describe_element = [&](std::size_t at) -> std::string {
        auto end = skip_value(text, at);
        if (!end)
            return end.error().to_string();
        const std::size_t after = skip_white_space(text, *end);
        if (after >= text.size() || (text[after] != ',' && text[after] != ']'))
            return fault_at(text, after, "expected `,` or `]`").to_string();
        auto value = parse(text.substr(at, *end - at));
        if (!value)
            return value.error().to_string();
        if (value->is_number() && value->if_number()->is_integer())
            return fmt::format("invalid value: {}, expected u8", describe(*value));
        return fmt::format("invalid type: {}, expected u8", describe(*value));
    };

    const std::size_t n = text.size();
    std::size_t p = skip_white_space(text, 0);
    if (p >= n || text[p] != '[') {
        // The whole text is parsed so the message names either its syntax fault or its type.
        auto value = parse(text);
        if (!value)
            return std::unexpected(value.error().to_string());
        return std::unexpected(
            fmt::format("invalid type: {}, expected a sequence", describe(*value)));
    }
    std::vector<std::uint8_t> bytes;
    // Every element after the first follows a comma, so this is at least the element count.
    bytes.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
    const char* const s = text.data();
    p = skip_white_space(text, p + 1);
    if (p < n && s[p] == ']') {
        ++p;
    } else {
        for (;;) {
            if (p >= n)
                return std::unexpected(fault_at(text, p, "EOF while parsing a list").to_string());
            // The common case, a plain integer of one to three digits, is read here; every
            // other element goes the long way to get its message.
            std::size_t q = p;
            unsigned value = 0;
            // A fourth digit is let in so that "1000" is turned down, not read as "100".
            while (q < n && is_digit(s[q]) && q - p < 4) {
                value = value * 10 + static_cast<unsigned>(s[q] - '0');
                ++q;
            }
            // Turned down, for example: "007" (leading zero), "256" (too large), "12.5"
            // (fraction), "-1" (no digit at p).
            const bool plain =
                q > p && q - p <= 3 && value <= 255 && !(s[p] == '0' && q - p > 1) &&
                (q >= n || (s[q] != '.' && s[q] != 'e' && s[q] != 'E' && !is_digit(s[q])));
            if (!plain)
                return std::unexpected(describe_element(p));
            bytes.push_back(static_cast<std::uint8_t>(value));
            p = q;
            if (p < n && s[p] == ',') {
                ++p;
                // With no blank after the comma, the skip_white_space call is avoided.
                if (p < n && is_digit(s[p]))
                    continue;  // no blank: the usual form
                p = skip_white_space(text, p);
                continue;
            }
            p = skip_white_space(text, p);
            if (p >= n)
                return std::unexpected(fault_at(text, p, "EOF while parsing a list").to_string());
            if (s[p] == ']') {
                ++p;
                break;
            }
            if (s[p] != ',')
                return std::unexpected(fault_at(text, p, "expected `,` or `]`").to_string());
            // A blank before the comma ends up here. The blanks after it are skipped too.
            p = skip_white_space(text, p + 1);
        }
    }
    // Only white space may follow the closing bracket.
    p = skip_white_space(text, p);
    if (p != n)
        return std::unexpected(fault_at(text, p, "trailing characters").to_string());
    return bytes;
}

}  // namespace kithward_core::json
