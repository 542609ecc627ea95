// Sort keys for names as an address book orders them: grouped by initial letter (a Chinese
// name by the pinyin of its first character, a Latin one by its first letter), and within
// a letter by the Chinese collation (Chinese names first, by pinyin, then Latin ones
// alphabetically; accents and case as secondary and tertiary differences): 艾伦, alice,
// 包明, Bob, 陈静, Émile. Names that start with
// neither (digits, signs, other scripts without a letter of their own) come after the
// letters, and the empty name last. Keys compare as byte strings; equal names give equal
// keys. Built on ICU's collator and alphabetic index for the "zh" locale.
// Threading: any thread; each thread keeps its own collator, made on first use.
#pragma once

#include <string>
#include <string_view>

namespace kithward_core::text {

// The key of `name` (UTF-8; invalid bytes are read as U+FFFD).
std::string name_sort_key(std::string_view name);

}  // namespace kithward_core::text
