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

// Calls `each` with every physical line, without its CR LF / LF end.
template <typename Each>
void for_each_physical_line(std::string_view text, Each&& each) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!last || !line.empty())
            each(line);
        if (last)
            break;
        start = end + 1;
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

bool has_non_ascii(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return (c & 0x80) != 0; });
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
    if (has_non_ascii(family) && (given.empty() || has_non_ascii(given))) {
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

}  // namespace

void for_each_card(std::string_view text, const std::function<void(CardValues&&)>& each) {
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
}

std::vector<CardValues> read_cards(std::string_view text) {
    std::vector<CardValues> cards;
    for_each_card(text, [&](CardValues&& card) { cards.push_back(std::move(card)); });
    return cards;
}

}  // namespace kithward_lib::platform::vcard
