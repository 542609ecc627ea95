#include "core/json/json.hpp"

#include <array>
#include <string>
#include <string_view>

#include "core/json/detail.hpp"
#include "core/text/text.hpp"

namespace kithward_core::json {

namespace {

using detail::kShortEscapes;

// Writer: byte -> escape letter; 0 for a byte written as it is. The writer escapes only
// what it must ('"', '\\' and the control characters, "\u00XX" where no letter exists), so
// '/' stays plain.
constexpr std::array<char, 256> make_escape_table() {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = 'u';
    for (auto [letter, byte] : kShortEscapes) {
        if (byte != '/')
            t[static_cast<unsigned char>(byte)] = letter;
    }
    return t;
}
constexpr auto kEscapeLetter = make_escape_table();

// The same for the ASCII form: 'x' marks every byte above 0x7F (part of a character written
// as an escape).
constexpr std::array<char, 256> make_ascii_table() {
    std::array<char, 256> t = make_escape_table();
    // Lead and continuation bytes alike are marked, but write_ascii_escape consumes a whole valid
    // sequence, or the invalid bytes utf8_sequence counts, so only the byte where a character
    // starts is looked up.
    for (int c = 0x80; c < 0x100; ++c)
        t[c] = 'x';
    return t;
}
constexpr auto kAsciiEscapeLetter = make_ascii_table();

constexpr char kHex[] = "0123456789abcdef";

void append_unit(std::string& out, char32_t unit) {
    const char escape[6] = {'\\',
                            'u',
                            kHex[(unit >> 12) & 0xF],
                            kHex[(unit >> 8) & 0xF],
                            kHex[(unit >> 4) & 0xF],
                            kHex[unit & 0xF]};
    out.append(escape, sizeof escape);
}

// Strings through write_string, or in ASCII through write_ascii_string.
template <bool Ascii>
void write_any_string(std::string& out, std::string_view s) {
    if constexpr (Ascii)
        write_ascii_string(out, s);
    else
        write_string(out, s);
}

template <bool Ascii>
void write_compact_impl(std::string& out, const Value& v);

void write_number(std::string& out, const Number& n) {
    // The number's own text is copied, not reformatted.
    out.append(n.text());
}

// Objects and Records are written alike; only where their entries live differs.
template <bool Ascii, typename Range>
void write_compact_members(std::string& out, const Range& members) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : members) {
        if (!first)
            out.push_back(',');
        first = false;
        write_any_string<Ascii>(out, k);
        out.push_back(':');
        write_compact_impl<Ascii>(out, e);
    }
    out.push_back('}');
}

template <bool Ascii>
void write_compact_impl(std::string& out, const Value& v) {
    switch (v.type()) {
        case Type::Null:
            out.append("null");
            return;
        case Type::Bool:
            out.append(*v.if_bool() ? "true" : "false");
            return;
        case Type::Number:
            write_number(out, *v.if_number());
            return;
        case Type::String:
            write_any_string<Ascii>(out, *v.if_string());
            return;
        case Type::Array: {
            out.push_back('[');
            bool first = true;
            for (const Value& e : *v.if_array()) {
                if (!first)
                    out.push_back(',');
                first = false;
                write_compact_impl<Ascii>(out, e);
            }
            out.push_back(']');
            return;
        }
        case Type::Object:
            write_compact_members<Ascii>(out, *v.if_object());
            return;
        case Type::Record:
            write_compact_members<Ascii>(out, v.if_record()->entries);
            return;
    }
}

void write_pretty_impl(std::string& out, const Value& v, std::size_t indent);

template <typename Range>
void write_pretty_members(std::string& out, const Range& members, std::size_t indent) {
    if (members.empty()) {
        out.append("{}");
        return;
    }
    out.append("{\n");
    bool first = true;
    for (const auto& [k, e] : members) {
        if (!first)
            out.append(",\n");
        first = false;
        // Members sit two spaces past the enclosing indent and the brace closes at it: {"a":1} at
        // indent 0 gives {, then a line of two spaces and "a": 1, then } on its own line.
        out.append(indent + 2, ' ');
        // Keys, like every string in the pretty form, go through the plain escaper, never the
        // ASCII one.
        write_string(out, k);
        out.append(": ");
        write_pretty_impl(out, e, indent + 2);
    }
    out.push_back('\n');
    out.append(indent, ' ');
    out.push_back('}');
}

void write_pretty_impl(std::string& out, const Value& v, std::size_t indent) {
    switch (v.type()) {
        case Type::Array: {
            const Array& arr = *v.if_array();
            if (arr.empty()) {
                out.append("[]");
                return;
            }
            out.append("[\n");
            bool first = true;
            for (const Value& e : arr) {
                if (!first)
                    out.append(",\n");
                first = false;
                out.append(indent + 2, ' ');
                write_pretty_impl(out, e, indent + 2);
            }
            out.push_back('\n');
            out.append(indent, ' ');
            out.push_back(']');
            return;
        }
        case Type::Object:
            write_pretty_members(out, *v.if_object(), indent);
            return;
        case Type::Record:
            write_pretty_members(out, v.if_record()->entries, indent);
            return;
        default:
            // Scalars have no layout of their own, so they go through the compact writer, always
            // in its plain form.
            write_compact_impl<false>(out, v);
            return;
    }
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
    out.push_back('"');
    // run is the first byte not yet copied; plain bytes are appended as one run when an escape or
    // the end is reached, so a string with nothing to escape is copied by the single append after
    // the loop.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        const char letter = kEscapeLetter[c];
        if (letter == 0)
            continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        if (letter == 'u') {
            char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(esc, sizeof esc);
        } else {
            char esc[2] = {'\\', letter};
            out.append(esc, sizeof esc);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

// Writes one escape for the character at `at` and returns the number of bytes it covered, which
// the caller skips. A byte that begins no valid sequence yields U+FFFD over the invalid bytes
// utf8_sequence counts; a valid character beyond U+FFFF yields a surrogate pair.
std::size_t write_ascii_escape(std::string& out, std::string_view text, std::size_t at) {
    constexpr char32_t kReplacement = 0xFFFD;
    char32_t code_point = kReplacement;
    std::size_t length = 0;
    const text::Utf8Sequence sequence = text::utf8_sequence(text, at);
    if (sequence.length == 0) {
        length = sequence.invalid;
    } else {
        std::size_t next = at;
        // A decode that yields no code point falls back to U+FFFD.
        code_point = text::next_code_point(text, next).value_or(kReplacement);
        length = next - at;
    }
    if (code_point <= 0xFFFF) {
        append_unit(out, code_point);
    } else {
        // For U+1F600 the offset is 0xF600, giving high unit 0xD800 + 0x3D = 0xD83D and low unit
        // 0xDC00 + 0x200 = 0xDE00.
        const char32_t offset = code_point - 0x10000;
        append_unit(out, 0xD800 + (offset >> 10));
        append_unit(out, 0xDC00 + (offset & 0x3FF));
    }
    return length;
}

void write_ascii_string(std::string& out, std::string_view s) {
    out.push_back('"');
    const char* data = s.data();
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        const char letter = kAsciiEscapeLetter[c];
        if (letter == 0) {
            ++i;
            continue;
        }
        out.append(data + run, i - run);
        if (letter == 'x') {
            i += write_ascii_escape(out, s, i);
        } else if (letter == 'u') {
            append_unit(out, c);
            ++i;
        } else {
            const char escape[2] = {'\\', letter};
            out.append(escape, sizeof escape);
            ++i;
        }
        // The next run of plain bytes starts after whatever was just escaped.
        run = i;
    }
    out.append(data + run, s.size() - run);
    out.push_back('"');
}

void write_compact(std::string& out, const Value& v) {
    write_compact_impl<false>(out, v);
}

void write_compact_ascii(std::string& out, const Value& v) {
    write_compact_impl<true>(out, v);
}

std::string to_string(const Value& v) {
    std::string out;
    out.reserve(64);
    write_compact_impl<false>(out, v);
    return out;
}

std::string to_pretty_string(const Value& v) {
    std::string out;
    out.reserve(256);
    write_pretty_impl(out, v, 0);
    return out;
}

}  // namespace kithward_core::json
