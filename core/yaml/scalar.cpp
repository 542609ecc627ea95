// Plain scalars under the YAML 1.2 core schema, for the reader (which resolves them) and
// the writer (which quotes a string that would resolve to something else).
#include <cmath>
#include <cstdint>
#include <optional>

#include "core/text/text.hpp"
#include "core/yaml/detail.hpp"

namespace kithward_core::yaml::detail {

namespace {

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The value of a digit in base 8, 10 or 16, or -1.
int digit_value(char c, int base) {
    int d = text::hex_value(c);
    return d < base ? d : -1;
}

// Whether `s` is one or more digits of `base`.
bool all_digits_of(std::string_view s, int base) {
    if (s.empty())
        return false;
    for (char c : s) {
        if (digit_value(c, base) < 0)
            return false;
    }
    return true;
}

// Digits of `s` in `base`, all of them; nullopt on an empty text, a stray character or
// a value beyond 64 bits.
std::optional<std::uint64_t> parse_magnitude(std::string_view s, int base) {
    if (!all_digits_of(s, base))
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        int d = digit_value(c, base);
        if (v > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
            return std::nullopt;
        }
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    return v;
}

// "0x" or "0o" and the digits of that base: the core schema's hexadecimal and octal
// integers, which take no sign.
std::optional<int> prefixed_base(std::string_view s) {
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'o'))
        return std::nullopt;
    const int base = s[1] == 'x' ? 16 : 8;
    if (!all_digits_of(s.substr(2), base))
        return std::nullopt;
    return base;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool matches_float(std::string_view s) {
    std::size_t i = 0, n = s.size();
    if (i < n && (s[i] == '-' || s[i] == '+'))
        ++i;
    std::size_t int_digits = 0;
    while (i < n && is_digit(s[i]))
        ++i, ++int_digits;
    if (i < n && s[i] == '.') {
        ++i;
        std::size_t frac_digits = 0;
        while (i < n && is_digit(s[i]))
            ++i, ++frac_digits;
        if (int_digits == 0 && frac_digits == 0)
            return false;
    } else if (int_digits == 0) {
        return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '-' || s[i] == '+'))
            ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(s[i]))
            ++i, ++exp_digits;
        if (exp_digits == 0)
            return false;
    }
    return i == n;
}

}  // namespace

double parse_float(std::string_view s) {
    if (auto base = prefixed_base(s)) {
        // Only an integer beyond 64 bits reaches here in this form (tagged !!float).
        double v = 0;
        for (char c : s.substr(2))
            v = v * *base + digit_value(c, *base);
        return v;
    }
    if (s[0] == '+')
        s.remove_prefix(1);  // from_chars takes no "+"
    return text::decimal_to_double(s).value_or(0.0);
}

std::optional<Node> resolve_core(std::string_view s) {
    if (s.empty())
        return Node();
    switch (s[0]) {
        case '~':
            if (s.size() == 1)
                return Node();
            return std::nullopt;
        case 'n':
        case 'N':
            if (s == "null" || s == "Null" || s == "NULL")
                return Node();
            return std::nullopt;
        case 't':
        case 'T':
            if (s == "true" || s == "True" || s == "TRUE")
                return Node::boolean(true);
            return std::nullopt;
        case 'f':
        case 'F':
            if (s == "false" || s == "False" || s == "FALSE")
                return Node::boolean(false);
            return std::nullopt;
        default:
            // Everything else that may resolve starts like a number.
            if (s[0] != '.' && s[0] != '+' && s[0] != '-' && !is_digit(s[0]))
                return std::nullopt;
            break;
    }
    if (s == ".nan" || s == ".NaN" || s == ".NAN")
        return Node::floating(std::nan(""));
    {
        std::string_view t = s;
        bool negative = false;
        if (t[0] == '-' || t[0] == '+') {
            negative = t[0] == '-';
            t.remove_prefix(1);
        }
        if (t == ".inf" || t == ".Inf" || t == ".INF") {
            return Node::floating(negative ? -HUGE_VAL : HUGE_VAL);
        }
    }
    if (auto base = prefixed_base(s)) {
        // Beyond 64 bits it is still an integer to every core-schema reader: a big integer,
        // which the number rules refuse as they refuse a decimal one.
        if (auto v = parse_magnitude(s.substr(2), *base))
            return Node::integer(*v);
        return Node::big_integer(std::string(s));
    }
    {
        std::string_view t = s;
        bool negative = false;
        if (t[0] == '-' || t[0] == '+') {
            negative = t[0] == '-';
            t.remove_prefix(1);
        }
        bool all_digits = !t.empty();
        for (char c : t) {
            if (!is_digit(c)) {
                all_digits = false;
                break;
            }
        }
        if (all_digits) {
            if (auto m = parse_magnitude(t, 10)) {
                if (!negative)
                    return Node::integer(*m);
                if (*m <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
                    return Node::integer(static_cast<std::int64_t>(0 - *m));
                }
            }
            return Node::big_integer(std::string(s));
        }
    }
    if (matches_float(s))
        return Node::floating(parse_float(s));
    return std::nullopt;
}

bool is_yaml11_bool(std::string_view s) {
    static constexpr std::string_view kWords[] = {
        "y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no",
        "No", "NO", "on",  "On",  "ON",  "off", "Off", "OFF",
    };
    for (std::string_view w : kWords) {
        if (s == w)
            return true;
    }
    return false;
}

}  // namespace kithward_core::yaml::detail
