// What the JSON reader and writer share inside the JSON module: the short escapes and the
// digit test. Not for use outside the JSON module (core/json*).
// Threading: constants only.
#pragma once

#include <utility>

namespace kithward_core::json::detail {

// The two-character escapes: the letter after the backslash and the byte it stands for.
inline constexpr std::pair<char, char> kShortEscapes[] = {
    {'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
    {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
};

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace kithward_core::json::detail
