// SHA-256 of byte strings as 64 lower-case hexadecimal digits. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kithward_core::hash {

std::string sha256_hex(std::string_view bytes);

// A fast 64-bit checksum that finds damage and tells texts apart, not one that resists
// adversaries: eight bytes at a time, then a final mix. Another `seed` gives another
// checksum of the same bytes. Stored values depend on it: it must never change.
std::uint64_t checksum(std::string_view bytes, std::uint64_t seed = 0);

}  // namespace kithward_core::hash
