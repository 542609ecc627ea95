// JSON text rewritten in ASCII: every character beyond U+007F becomes a \uXXXX escape (a
// surrogate pair beyond U+FFFF), so the text reads as the same value while a script engine
// can hold it as one-byte text and skip decoding UTF-8. A byte sequence that is not UTF-8
// becomes U+FFFD, one per ill-formed span as core's text::utf8_lossy repairs it, which is
// how a browser's decoder reads it.
// Non-ASCII bytes can stand only inside JSON strings, where an escape means the same
// character, so the rewrite needs no parse.
// Threading: pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace kithward_lib::dispatch {

// The size of `json_text` as append_ascii writes it; equal to its size when it is ASCII.
std::size_t ascii_size(std::string_view json_text);

// Appends `json_text` to `out` in ASCII as described above.
void append_ascii(std::string& out, std::string_view json_text);

// A value written as compact JSON in ASCII, as a kept reply holds it.
std::string ascii_json(const kithward_core::json::Value& value);

}  // namespace kithward_lib::dispatch
