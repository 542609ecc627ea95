// Byte-level text rules shared by every reader and writer: strict UTF-8 (no overlong
// forms, no surrogates, nothing above U+10FFFF) with its fault descriptions and its lossy
// repair, decimal number text read as binary64 with underflow told from overflow, and the
// Unicode white-space trimming and lower-casing with which commands compare user text.
// Pure functions over their arguments; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kithward_core::text {

// What starts at one position of a text. A well-formed sequence has `length` 1 to 4. An
// ill-formed one has `length` 0 and `invalid` 1 to 3, the bytes that are a well-formed
// start so far (the span one U+FFFD replaces); `truncated` says the text ended inside it.
struct Utf8Sequence {
    std::size_t length = 0;
    std::size_t invalid = 0;
    bool truncated = false;
};

// The sequence at `s[i]`, `i < s.size()`. Inline and branch-light because the JSON reader
// calls it for each non-ASCII character of every string.
inline Utf8Sequence utf8_sequence(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const unsigned lead = p[i];
    // Past the end reads as 0x100: neither a continuation byte nor any other byte.
    auto at = [&](std::size_t k) -> unsigned { return i + k < n ? p[i + k] : 0x100u; };
    auto cont = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
    auto bad = [&](std::size_t k) { return Utf8Sequence{0, k, i + k >= n}; };
    // The second byte's bounds narrow after E0, ED, F0 and F4: that is how overlong forms,
    // surrogates and values above U+10FFFF are refused.
    const unsigned b1 = at(1);
    if (lead >= 0xC2 && lead <= 0xDF)
        return cont(b1) ? Utf8Sequence{2, 0, false} : bad(1);
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = lead == 0xED ? 0x9F : 0xBF;
        if (b1 < lo || b1 > hi)
            return bad(1);
        return cont(at(2)) ? Utf8Sequence{3, 0, false} : bad(2);
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned lo = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;
        if (b1 < lo || b1 > hi)
            return bad(1);
        if (!cont(at(2)))
            return bad(2);
        return cont(at(3)) ? Utf8Sequence{4, 0, false} : bad(3);
    }
    // ASCII is tested last: the JSON reader only asks about bytes above 0x7F.
    return lead < 0x80 ? Utf8Sequence{1, 0, false} : Utf8Sequence{0, 1, false};
}

// Where `s` stops being UTF-8: "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I" (the text ended inside a sequence);
// nullopt when all of it is UTF-8. Entity files quote this text in their messages.
std::optional<std::string> utf8_error(std::string_view s);

bool is_valid_utf8(std::string_view s);

// The code point at `s[i]`, moving `i` past it; nullopt (and `i` unmoved) where the bytes
// at `i` are not UTF-8.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i);

// Appends the UTF-8 form of `cp`, which must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// The first `count` characters of UTF-8 text (all of it when shorter). A character starts
// at every byte that is not a continuation byte, so ill-formed text is cut, never split
// inside a sequence.
std::string_view utf8_prefix(std::string_view s, std::size_t count);

// `s` as text: each ill-formed span (see Utf8Sequence::invalid) becomes one U+FFFD.
std::string utf8_lossy(std::string_view s);

// A whole decimal number text (an optional "-", digits with an optional "." and
// exponent, as std::from_chars reads them) to the nearest binary64. Too large for
// binary64 it is an infinity, too small a zero, each with the text's sign. nullopt when
// the text is not entirely such a number.
std::optional<double> decimal_to_double(std::string_view s);

// Unicode White_Space: the characters the page's own trimming removes.
bool is_white_space(char32_t c);

// `s` without the Unicode White_Space characters at both ends (the set the page's own
// trimming removes). Ill-formed bytes count as ordinary characters.
std::string_view trim_white_space(std::string_view s);

// `s` without the spaces and horizontal tabs at either end: HTTP's optional white space
// around a header value or a list item's parameter.
std::string_view trim_spaces_and_tabs(std::string_view s);

// `s` with every character replaced by its Unicode lower-case mapping (full mapping, so
// U+0130 becomes two characters; capital sigma always becomes U+03C3, with no word-final
// rule). Ill-formed bytes are copied unchanged.
std::string to_lower(std::string_view s);
// The same, appended to `out`: callers that lower-case many texts reuse one buffer.
void append_lower(std::string& out, std::string_view s);

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Whether `s` is a UUID's canonical text: lower-case hexadecimal digits grouped 8-4-4-4-12.
// The UUID reader refuses every other form, and the JSON strings share only this one.
constexpr bool is_canonical_uuid_text(std::string_view s) {
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace kithward_core::text
