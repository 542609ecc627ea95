/*
 * Checks JSON text and answers where values lie, without building them. skip_value is the core. It
 * walks any value with an explicit stack of open brackets instead of recursion, refuses more than
 * kMaxDepth levels, and answers either the offset past the value or a ScanError with a message and
 * byte offset. whole_value and object_members wrap it and require that only white space surrounds
 * the one value. scan_object records each member's decoded key and value span, and descends once
 * into a chosen nested object. read_byte_array reads an integer array straight from the text and
 * calls the core reader only to word a failure.
 */
#include "app/shell/raw_json.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json.hpp"

namespace kithward_lib::shell::raw_json {

namespace {

namespace json = kithward_core::json;

// The same limit as the value reader of the core, so that text this scanner accepts can
// also be read into values.
constexpr std::size_t kMaxDepth = 128;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::unexpected<ScanError> fail(std::string message, std::size_t offset) {
    return std::unexpected(ScanError{std::move(message), offset});
}

// `pos` is at the opening quote; answers the offset past the closing one.
std::expected<std::size_t, ScanError> skip_string(std::string_view text, std::size_t pos) {
    const std::size_t n = text.size();
    std::size_t p = pos + 1;
    while (p < n) {
        const auto c = static_cast<unsigned char>(text[p]);
        if (c == '"')
            return p + 1;
        // Raw bytes below 0x20 are refused inside strings, while bytes from 0x80 up pass
        // unchecked, so UTF-8 validity is left to whoever decodes the string.
        if (c < 0x20)
            return fail("control character (\\u0000-\\u001F) found while parsing a string", p);
        if (c != '\\') {
            ++p;
            continue;
        }
        // A backslash as the last byte leaves the loop and ends in the EOF failure below.
        if (p + 1 >= n)
            break;
        const char e = text[p + 1];
        if (e == 'u') {
            for (std::size_t i = p + 2; i < p + 6; ++i) {
                if (i >= n)
                    return fail("EOF while parsing a string", n);
                if (!is_hex(text[i]))
                    return fail("invalid escape", i);
            }
            p += 6;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                   e == 'r' || e == 't') {
            p += 2;
        } else {
            return fail("invalid escape", p + 1);
        }
    }
    return fail("EOF while parsing a string", n);
}

// Follows the JSON number grammar: an optional minus, then a lone 0 or a run of digits, an
// optional fraction and an optional exponent. It stops at the first byte that does not fit.
// "-0.5e+3" is consumed whole, "1." fails at offset 2, and "012" ends after the 0, leaving the
// caller to refuse the 1 as an unexpected character.
std::expected<std::size_t, ScanError> skip_number(std::string_view text, std::size_t pos) {
    const std::size_t n = text.size();
    std::size_t p = pos;
    if (p < n && text[p] == '-')
        ++p;
    if (p >= n || !is_digit(text[p]))
        return fail("invalid number", p);
    if (text[p] == '0') {
        ++p;
    } else {
        while (p < n && is_digit(text[p]))
            ++p;
    }
    if (p < n && text[p] == '.') {
        ++p;
        if (p >= n || !is_digit(text[p]))
            return fail("invalid number", p);
        while (p < n && is_digit(text[p]))
            ++p;
    }
    if (p < n && (text[p] == 'e' || text[p] == 'E')) {
        ++p;
        if (p < n && (text[p] == '+' || text[p] == '-'))
            ++p;
        if (p >= n || !is_digit(text[p]))
            return fail("invalid number", p);
        while (p < n && is_digit(text[p]))
            ++p;
    }
    return p;
}

std::expected<std::size_t, ScanError> skip_literal(std::string_view text, std::size_t pos,
                                                   std::string_view word) {
    // substr clamps at the end of the text, so a cut-off word such as "tru" compares unequal and
    // fails instead of reading past the end.
    if (text.substr(pos, word.size()) != word)
        return fail("expected value", pos);
    return pos + word.size();
}

std::expected<std::size_t, ScanError> skip_scalar(std::string_view text, std::size_t pos) {
    // Callers make sure pos is inside the text. The first byte alone picks the kind of scalar, and
    // brackets are handled by skip_value before this is reached.
    switch (text[pos]) {
        case '"':
            return skip_string(text, pos);
        case 't':
            return skip_literal(text, pos, "true");
        case 'f':
            return skip_literal(text, pos, "false");
        case 'n':
            return skip_literal(text, pos, "null");
        default:
            if (text[pos] == '-' || is_digit(text[pos]))
                return skip_number(text, pos);
            return fail("expected value", pos);
    }
}

// `pos` is where an object key is due; answers the offset where its value starts.
std::expected<std::size_t, ScanError> skip_key(std::string_view text, std::size_t pos) {
    if (pos >= text.size())
        return fail("EOF while parsing an object", pos);
    if (text[pos] != '"')
        return fail("key must be a string", pos);
    auto end = skip_string(text, pos);
    if (!end)
        return end;
    // White space is allowed on both sides of the colon, and the answer points at the first byte
    // of the value itself.
    std::size_t p = skip_space(text, *end);
    if (p >= text.size() || text[p] != ':')
        return fail("expected `:`", p);
    return skip_space(text, p + 1);
}

std::string decode_key(std::string_view literal) {
    std::string_view inner = literal.substr(1, literal.size() - 2);
    if (inner.find('\\') == std::string_view::npos)
        return std::string(inner);
    auto value = json::parse(literal);
    if (value && value->is_string())
        return *value->if_string();
    return std::string(inner);  // unreadable UTF-8 in a key: keep its bytes, nothing matches
}

}  // namespace

std::string ScanError::describe(std::string_view text) const {
    std::size_t line = 1;
    std::size_t column = 1;
    const std::size_t end = std::min(offset, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return fmt::format("{} at line {} column {}", message, line, column);
}

std::size_t skip_space(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_space(text[pos]))
        ++pos;
    return pos;
}

// Keeps one stack byte per open container, so even the deepest accepted nesting costs no call
// frames. The outer loop alternates two states. First a value is due at p: a scalar is skipped, or
// an opener is entered. Then a value has just ended, and the inner loop closes brackets until a
// comma asks for the next value or the stack empties.
std::expected<std::size_t, ScanError> skip_value(std::string_view text, std::size_t pos) {
    const std::size_t n = text.size();
    std::vector<char> open;  // '{' or '[' for each container entered and not yet closed
    std::size_t p = pos;
    const char* const s = text.data();
    for (;;) {
        // A value is due at p.
        if (!open.empty() && open.back() == '[') {
            // Runs of plain integers, as in uploaded bytes, are skipped here without a call
            // per character; anything else stops the run where the general path resumes.
            const std::size_t run_start = p;
            // Each step takes a digit run only when a comma follows it at once. For "[1,2,3]" the
            // run passes 1 and 2 and stops before 3 because a bracket follows it, so the last
            // element, and any element followed by white space, goes through skip_scalar. A 0 is
            // taken as a one-digit run, so "01," breaks off here and the general path refuses it
            // as skip_number would.
            while (p < n && s[p] >= '0' && s[p] <= '9') {
                std::size_t q = p + 1;
                if (s[p] != '0') {
                    while (q < n && s[q] >= '0' && s[q] <= '9')
                        ++q;
                }
                if (q >= n || s[q] != ',')
                    break;
                p = q + 1;
            }
            // After a run p sits just past a comma, where white space may come before the next
            // value.
            if (p != run_start)
                p = skip_space(text, p);
        }
        if (p >= n)
            return fail("EOF while parsing a value", p);
        const char c = text[p];
        if (c == '{' || c == '[') {
            if (open.size() >= kMaxDepth)
                return fail("recursion limit exceeded", p);
            const char close = c == '{' ? '}' : ']';
            p = skip_space(text, p + 1);
            // An empty {} or [] is a complete value at once and is never pushed. Otherwise the
            // opener is pushed and, for an object, its first key is read so that p lands on the
            // first value.
            if (p < n && text[p] == close) {
                ++p;
            } else {
                open.push_back(c);
                if (c == '{') {
                    auto value_start = skip_key(text, p);
                    if (!value_start)
                        return value_start;
                    p = *value_start;
                }
                continue;
            }
        } else {
            auto end = skip_scalar(text, p);
            if (!end)
                return end;
            p = *end;
        }
        // A value ended at p: close containers until one wants another value.
        for (;;) {
            // An empty stack means the outermost value has closed. White space after it is not
            // skipped; whole_value and whole_object check the rest.
            if (open.empty())
                return p;
            p = skip_space(text, p);
            if (p >= n)
                return fail("EOF while parsing a value", p);
            const char close = open.back() == '{' ? '}' : ']';
            if (text[p] == close) {
                ++p;
                open.pop_back();
                continue;
            }
            if (text[p] != ',') {
                return fail(open.back() == '{' ? "expected `,` or `}`" : "expected `,` or `]`", p);
            }
            p = skip_space(text, p + 1);
            // After a comma an object needs its next key before the value. "[1,]" reaches the
            // value state at the bracket and fails with "expected value".
            if (open.back() == '{') {
                auto value_start = skip_key(text, p);
                if (!value_start)
                    return value_start;
                p = *value_start;
            }
            break;
        }
    }
}

std::expected<Span, ScanError> whole_value(std::string_view text) {
    const std::size_t start = skip_space(text, 0);
    auto end = skip_value(text, start);
    if (!end)
        return std::unexpected(std::move(end.error()));
    // The span starts after leading white space and ends at the value's last byte: for "  1 " it
    // is offset 2, length 1.
    const std::size_t rest = skip_space(text, *end);
    if (rest != text.size())
        return fail("trailing characters", rest);
    return Span{start, *end - start};
}

namespace {

// Scans the object at `pos`, answering its members and the offset past it. The members of
// the value under `nested_key`, when that is an object, go to `nested` (if given).
std::expected<std::pair<std::vector<Member>, std::size_t>, ScanError> scan_object(
    std::string_view text, std::size_t pos, std::string_view nested_key,
    std::vector<Member>* nested) {
    const std::size_t n = text.size();
    std::size_t p = pos;
    if (p >= n || text[p] != '{')
        return fail("expected an object", p);
    p = skip_space(text, p + 1);
    std::vector<Member> members;
    if (p < n && text[p] == '}')
        return std::pair{std::move(members), p + 1};
    for (;;) {
        const std::size_t key_start = p;
        auto value_start = skip_key(text, p);
        if (!value_start)
            return std::unexpected(std::move(value_start.error()));
        // skip_key has already checked this string, so this second scan answers its end.
        const std::size_t key_end = *skip_string(text, key_start);
        std::string key = decode_key(text.substr(key_start, key_end - key_start));
        std::size_t value_end = 0;
        // Only the first level descends, because the inner scan gets no nested target. A later
        // member with the same key scans again and overwrites `nested`, so the last one wins. A
        // value that is not an object is skipped normally and leaves `nested` as it was.
        if (nested != nullptr && key == nested_key && text[*value_start] == '{') {
            auto inner = scan_object(text, *value_start, {}, nullptr);
            if (!inner)
                return std::unexpected(std::move(inner.error()));
            *nested = std::move(inner->first);
            value_end = inner->second;
        } else {
            auto end = skip_value(text, *value_start);
            if (!end)
                return std::unexpected(std::move(end.error()));
            value_end = *end;
        }
        // The nested member is recorded here too, with the span of its whole object.
        members.push_back(Member{std::move(key), *value_start, value_end - *value_start});
        p = skip_space(text, value_end);
        if (p >= n)
            return fail("EOF while parsing an object", p);
        if (text[p] == '}')
            return std::pair{std::move(members), p + 1};
        if (text[p] != ',')
            return fail("expected `,` or `}`", p);
        p = skip_space(text, p + 1);
    }
}

std::expected<std::vector<Member>, ScanError> whole_object(std::string_view text,
                                                           std::string_view nested_key,
                                                           std::vector<Member>* nested) {
    auto scanned = scan_object(text, skip_space(text, 0), nested_key, nested);
    if (!scanned)
        return std::unexpected(std::move(scanned.error()));
    const std::size_t rest = skip_space(text, scanned->second);
    if (rest != text.size())
        return fail("trailing characters", rest);
    return std::move(scanned->first);
}

}  // namespace

std::expected<std::vector<Member>, ScanError> object_members(std::string_view text) {
    return whole_object(text, {}, nullptr);
}

std::expected<std::vector<Member>, ScanError> object_members(std::string_view text,
                                                             std::string_view nested_key,
                                                             std::vector<Member>& nested) {
    return whole_object(text, nested_key, &nested);
}

// Elements that are plain numbers 0 to 255 are read digit by digit. The first element that is not
// plain goes to describe_element, which words the failure the way a value reader would, so only a
// failing element is ever turned into a value.
std::expected<std::vector<std::uint8_t>, std::string> read_byte_array(std::string_view text) {
    auto describe_element = [&](std::size_t at) -> std::string {
        auto end = skip_value(text, at);
        if (!end)
            return end.error().describe(text);
        const std::size_t after = skip_space(text, *end);
        if (after >= text.size() || (text[after] != ',' && text[after] != ']')) {
            return ScanError{"expected `,` or `]`", after}.describe(text);
        }
        // The separator is checked before the element is parsed, so a malformed list reads as a
        // syntax error at the right offset rather than as a type complaint.
        auto value = json::parse(text.substr(at, *end - at));
        if (!value)
            return value.error().to_string();
        // An integer out of range, such as 256 or -1, is an invalid value; anything else, such as
        // 1.5 or a string, is an invalid type.
        if (value->is_number() && value->if_number()->is_integer()) {
            return fmt::format("invalid value: {}, expected u8", json::describe(*value));
        }
        return fmt::format("invalid type: {}, expected u8", json::describe(*value));
    };

    const std::size_t n = text.size();
    std::size_t p = skip_space(text, 0);
    // Text that is not an array is parsed whole, only to name its type in the message or to answer
    // the core reader's own syntax error.
    if (p >= n || text[p] != '[') {
        auto value = json::parse(text);
        if (!value)
            return std::unexpected(value.error().to_string());
        return std::unexpected(
            fmt::format("invalid type: {}, expected a sequence", json::describe(*value)));
    }
    std::vector<std::uint8_t> bytes;
    // For a valid array, counting commas over the whole text gives at least the element count in
    // one pass, so the vector is allocated once even for a multi-megabyte upload.
    bytes.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
    const char* const s = text.data();
    p = skip_space(text, p + 1);
    if (p < n && s[p] == ']') {
        ++p;
    } else {
        for (;;) {
            if (p >= n)
                return std::unexpected(ScanError{"EOF while parsing a list", p}.describe(text));
            // The common case, a plain integer of one to three digits, is read here; every
            // other element goes the long way to get its message.
            std::size_t q = p;
            // At most four digits are read: three suffice for 255, and a fourth only shows that
            // the number is too long.
            unsigned value = 0;
            while (q < n && s[q] >= '0' && s[q] <= '9' && q - p < 4) {
                value = value * 10 + static_cast<unsigned>(s[q] - '0');
                ++q;
            }
            // An element is plain when it has one to three digits, is at most 255, has no leading
            // zero, and is not followed by a fraction, an exponent or another digit. "255" passes,
            // while "256", "007", "1e2" and "1234" all take the long way.
            const bool plain = q > p && q - p <= 3 && value <= 255 && !(s[p] == '0' && q - p > 1) &&
                               (q >= n || (s[q] != '.' && s[q] != 'e' && s[q] != 'E' &&
                                           !(s[q] >= '0' && s[q] <= '9')));
            if (!plain)
                return std::unexpected(describe_element(p));
            bytes.push_back(static_cast<std::uint8_t>(value));
            p = q;
            if (p < n && s[p] == ',') {
                ++p;
                // A digit right after the comma skips the white-space scan. For "[1,]", p lands on
                // the bracket, which fails on the next pass as a non-plain element.
                if (p < n && s[p] >= '0' && s[p] <= '9')
                    continue;  // no blank: the usual form
                p = skip_space(text, p);
                continue;
            }
            p = skip_space(text, p);
            if (p >= n)
                return std::unexpected(ScanError{"EOF while parsing a list", p}.describe(text));
            if (s[p] == ']') {
                ++p;
                break;
            }
            if (s[p] != ',') {
                return std::unexpected(ScanError{"expected `,` or `]`", p}.describe(text));
            }
            p = skip_space(text, p + 1);
        }
    }
    // White space may follow the closing bracket, but nothing else.
    p = skip_space(text, p);
    if (p != n)
        return std::unexpected(ScanError{"trailing characters", p}.describe(text));
    return bytes;
}

}  // namespace kithward_lib::shell::raw_json
