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

    // As the bytes compare in order, taken eight at a time: the defaulted forms call the C
    // library's memcmp for each comparison, which the graph's searches and the hash tables
    // keyed by id make by the million.
    constexpr std::strong_ordering operator<=>(const Uuid& other) const {
        const Halves a = halves();
        const Halves b = other.halves();
        if (a.high != b.high)
            return a.high <=> b.high;
        return a.low <=> b.low;
    }
    constexpr bool operator==(const Uuid& other) const {
        const Halves a = halves();
        const Halves b = other.halves();
        return a.high == b.high && a.low == b.low;
    }

  private:
    struct Halves {
        std::uint64_t high;
        std::uint64_t low;
    };
    // The first and last eight bytes as numbers that order as the bytes do.
    constexpr Halves halves() const {
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            high = (high << 8) | bytes[i];
            low = (low << 8) | bytes[8 + i];
        }
        return {high, low};
    }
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
