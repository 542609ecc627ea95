// SHA-256 of byte strings as 64 lower-case hexadecimal digits. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kithward_core::hash {

std::string sha256_hex(std::string_view bytes);

}  // namespace kithward_core::hash
