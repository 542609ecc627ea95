#include "app/platform/vcard.hpp"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <utility>

#include "core/text/text.hpp"

namespace kithward_lib::platform::vcard {
namespace {

enum Slot : std::size_t { kName, kNickname, kPhone, kEmail, kOrganization, kTitle, kNote };

std::string upper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Calls `each` with every physical line, without its end: CR LF, LF, or a CR alone (as
// older Mac programs end lines).
template <typename Each>
void for_each_physical_line(std::string_view text, Each&& each) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!last || !line.empty())
            each(line);
        if (last)
            break;
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
}

struct Property {
    std::string name;    // upper case, group prefix removed
    std::string params;  // upper case, as written after the name (";TYPE=..;...")
    std::string value;   // raw, unescaped later
};

bool is_quoted_printable(std::string_view params_upper) {
    return params_upper.find("QUOTED-PRINTABLE") != std::string_view::npos;
}

// Calls `each` with every logical line: folded continuations (a line starting with a space
// or tab) joined, and quoted-printable soft line breaks ("=" at the end) joined to the next
// line. One line is held at a time, so a large address book is never held as lines.
template <typename Each>
void for_each_logical_line(std::string_view text, Each&& each) {
    std::string current;
    bool have = false;
    bool soft_break = false;
    for_each_physical_line(text, [&](std::string_view line) {
        if (have && soft_break) {
            current.pop_back();  // the "=" of the soft break
            current.append(line);
        } else if (have && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            current.append(line.substr(1));
        } else {
            if (have)
                each(std::as_const(current));
            current.assign(line);
            have = true;
        }
        const std::size_t colon = current.find(':');
        soft_break = colon != std::string::npos && !current.empty() && current.back() == '=' &&
                     is_quoted_printable(upper(std::string_view(current).substr(0, colon)));
    });
    if (have)
        each(std::as_const(current));
}

std::optional<Property> split_property(std::string_view line) {
    // The name and parameters end at the first colon outside a quoted parameter value.
    bool quoted = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view head = line.substr(0, colon);
    const std::size_t semicolon = head.find(';');
    std::string_view name = head.substr(0, semicolon);
    if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
        name = name.substr(dot + 1);
    }
    Property property;
    property.name = upper(name);
    property.params = semicolon == std::string_view::npos ? "" : upper(head.substr(semicolon));
    property.value = std::string(line.substr(colon + 1));
    return property;
}

std::string decode_quoted_printable(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '=' && i + 2 < value.size()) {
            const int high = kithward_core::text::hex_value(value[i + 1]);
            const int low = kithward_core::text::hex_value(value[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(value[i]);
    }
    return out;
}

std::optional<std::string> parameter(std::string_view params_upper, std::string_view key) {
    const std::string needle = std::string(";") + std::string(key) + "=";
    const std::size_t at = params_upper.find(needle);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = params_upper.substr(at + needle.size());
    rest = rest.substr(0, rest.find(';'));
    if (!rest.empty() && rest.front() == '"')
        rest.remove_prefix(1);
    if (!rest.empty() && rest.back() == '"')
        rest.remove_suffix(1);
    return std::string(rest);
}

// Bytes in `charset` to UTF-8; unknown charsets and UTF-8 itself pass through.
std::string to_utf8(const std::string& bytes, const std::string& charset) {
    if (charset.empty() || charset == "UTF-8" || charset == "UTF8" || charset == "US-ASCII") {
        return bytes;
    }
    iconv_t converter = iconv_open("UTF-8", charset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return bytes;
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* target = out.data();
    std::size_t out_left = out.size();
    const std::size_t done = iconv(converter, &in, &in_left, &target, &out_left);
    iconv_close(converter);
    if (done == static_cast<std::size_t>(-1))
        return bytes;  // left as it is; lossy later
    out.resize(out.size() - out_left);
    return out;
}

// Splits a value at each unescaped separator and resolves backslash escapes in each part.
std::vector<std::string> components(std::string_view value, std::string_view separators) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            // vCard defines \n, \N, \, \; \: and \\; some programs also escape other
            // characters (a quote as \"), which common readers take as the character alone.
            const char next = value[++i];
            parts.back().push_back(next == 'n' || next == 'N' ? '\n' : next);
        } else if (separators.find(c) != std::string_view::npos) {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    return parts;
}

std::string clean(std::string value) {
    for (char& c : value) {
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    }
    return kithward_core::text::utf8_lossy(value);
}

// Whether the text holds a letter of a script written without spaces between family and
// given name: Han, Hiragana, Katakana or Hangul.
bool has_cjk_letter(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto cp = kithward_core::text::next_code_point(s, i);
        if (!cp) {
            ++i;  // not UTF-8 here; made lossy later
            continue;
        }
        const char32_t c = *cp;
        if ((c >= 0x1100 && c <= 0x11FF) ||    // Hangul Jamo
            (c >= 0x3040 && c <= 0x30FF) ||    // Hiragana, Katakana
            (c >= 0x3130 && c <= 0x318F) ||    // Hangul Compatibility Jamo
            (c >= 0x31F0 && c <= 0x31FF) ||    // Katakana Phonetic Extensions
            (c >= 0x3400 && c <= 0x4DBF) ||    // CJK Unified Ideographs Extension A
            (c >= 0x4E00 && c <= 0x9FFF) ||    // CJK Unified Ideographs
            (c >= 0xA960 && c <= 0xA97F) ||    // Hangul Jamo Extended-A
            (c >= 0xAC00 && c <= 0xD7FF) ||    // Hangul Syllables, Jamo Extended-B
            (c >= 0xF900 && c <= 0xFAFF) ||    // CJK Compatibility Ideographs
            (c >= 0xFF66 && c <= 0xFF9F) ||    // half-width Katakana
            (c >= 0xFFA0 && c <= 0xFFDC) ||    // half-width Hangul
            (c >= 0x20000 && c <= 0x3134F)) {  // CJK Unified Ideographs Extensions B to G
            return true;
        }
    }
    return false;
}

// N is Family;Given;Additional;Prefix;Suffix. Names in scripts written without spaces
// (Chinese, Japanese, Korean) read family name first; others in Western order.
std::string name_from_parts(const std::vector<std::string>& n) {
    auto part = [&](std::size_t i) {
        return i < n.size() ? std::string(kithward_core::text::trim_white_space(n[i]))
                            : std::string();
    };
    const std::string family = part(0), given = part(1), additional = part(2), prefix = part(3),
                      suffix = part(4);
    if (has_cjk_letter(family) && (given.empty() || has_cjk_letter(given))) {
        return family + given;
    }
    std::string name;
    for (const std::string* piece : {&prefix, &given, &additional, &family, &suffix}) {
        if (piece->empty())
            continue;
        if (!name.empty())
            name.push_back(' ');
        name += *piece;
    }
    return name;
}

// The text of a file that starts with a UTF-16 byte-order mark, as UTF-8; nullopt for any
// other file. Sequences that are not UTF-16 become U+FFFD.
std::optional<std::string> from_utf16(std::string_view text) {
    const bool little = text.starts_with("\xFF\xFE");
    if (!little && !text.starts_with("\xFE\xFF"))
        return std::nullopt;
    text.remove_prefix(2);
    std::string out;
    out.reserve(text.size());
    auto unit = [&](std::size_t at) -> char32_t {
        const auto a = static_cast<unsigned char>(text[at]);
        const auto b = static_cast<unsigned char>(text[at + 1]);
        return little ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
    };
    std::size_t i = 0;
    for (; i + 1 < text.size(); i += 2) {
        char32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < text.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;  // a lone surrogate
        kithward_core::text::append_utf8(out, cp);
    }
    if (i < text.size())
        kithward_core::text::append_utf8(out, 0xFFFD);  // an odd last byte
    return out;
}

}  // namespace

std::size_t for_each_card(std::string_view text, const std::function<void(CardValues&&)>& each) {
    const std::optional<std::string> converted = from_utf16(text);
    if (converted)
        text = *converted;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    int depth = 0;
    CardValues current;
    std::string composed_name;
    for_each_logical_line(text, [&](const std::string& line) {
        auto property = split_property(line);
        if (!property)
            return;
        const std::string value_upper =
            upper(kithward_core::text::trim_white_space(property->value));
        if (property->name == "BEGIN" && value_upper == "VCARD") {
            if (depth++ == 0) {
                current = CardValues{};
                composed_name.clear();
            }
            return;
        }
        if (property->name == "END" && value_upper == "VCARD") {
            if (depth > 0 && --depth == 0) {
                if (kithward_core::text::trim_white_space(current[kName]).empty()) {
                    current[kName] = clean(composed_name);
                }
                each(std::move(current));
            }
            return;
        }
        if (depth != 1)
            return;

        std::optional<Slot> slot;
        const std::string& name = property->name;
        if (name == "FN")
            slot = kName;
        else if (name == "NICKNAME")
            slot = kNickname;
        else if (name == "TEL")
            slot = kPhone;
        else if (name == "EMAIL")
            slot = kEmail;
        else if (name == "ORG")
            slot = kOrganization;
        else if (name == "TITLE")
            slot = kTitle;
        else if (name == "NOTE")
            slot = kNote;
        const bool is_n = name == "N";
        if (!slot && !is_n)
            return;
        if (slot && !current[*slot].empty())
            return;  // the first one counts

        std::string raw = property->value;
        if (is_quoted_printable(property->params))
            raw = decode_quoted_printable(raw);
        raw = to_utf8(raw, parameter(property->params, "CHARSET").value_or(""));
        if (slot == kPhone && raw.rfind("tel:", 0) == 0)
            raw.erase(0, 4);  // 4.0 URI form

        // N and ORG are structured (";"); NICKNAME may list several names (",").
        const std::string_view separators = is_n || slot == kOrganization ? ";"
                                            : slot == kNickname           ? ","
                                                                          : "";
        std::vector<std::string> parts = components(raw, separators);
        if (is_n) {
            if (composed_name.empty())
                composed_name = name_from_parts(parts);
            return;
        }
        current[*slot] = clean(std::move(parts.front()));
    });
    return depth > 0 ? 1 : 0;
}

std::vector<CardValues> read_cards(std::string_view text) {
    std::vector<CardValues> cards;
    for_each_card(text, [&](CardValues&& card) { cards.push_back(std::move(card)); });
    return cards;
}

}  // namespace kithward_lib::platform::vcard
