// UUID values: a lenient parser for the common written forms, the canonical text
// (lower-case, hyphenated) and version-4 generation from the system's random source.
// Plain value; thread-safe.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

namespace kithward_core {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Accepts 32 hex digits; the 8-4-4-4-12 hyphenated form; that form in braces or after
    // "urn:uuid:"; digits of either case. Fails with one of the parser's descriptions:
    // "invalid character: found `{}` at {}", "invalid group count: expected 5, found {}",
    // "invalid group length in group {}: expected {}, found {}", "invalid length: found {}".
    static std::expected<Uuid, std::string> parse(std::string_view text);
    // Only the canonical text; any other form is refused (nullopt-like error text).
    static std::expected<Uuid, std::string> parse_canonical(std::string_view text);
    // Whether `text` is a UUID's canonical text (lower-case hexadecimal digits grouped
    // 8-4-4-4-12): what parse_canonical accepts, told without building a value.
    static bool is_canonical_text(std::string_view text);
    static Uuid new_v4();
    static constexpr Uuid nil() { return Uuid{}; }

    std::string to_string() const;  // canonical text, 36 characters
    bool is_nil() const;

    auto operator<=>(const Uuid&) const = default;
    bool operator==(const Uuid&) const = default;
};

// Hash for unordered containers keyed by UUID. Version-4 ids are random, so folding the
// two halves spreads them well.
struct UuidHash {
    std::size_t operator()(const Uuid& id) const noexcept {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, id.bytes.data(), 8);
        std::memcpy(&b, id.bytes.data() + 8, 8);
        return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

// The message of a UUID that is valid but not written as canonical text.
inline constexpr std::string_view kNonCanonicalUuid =
    "canonical UUID must use lowercase hyphenated text";

}  // namespace kithward_core
