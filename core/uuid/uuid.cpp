#include "core/uuid/uuid.hpp"

#include <fmt/core.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/text/text.hpp"

#include "core/text/text.hpp"

namespace kithward_core {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::array<std::size_t, 5> kGroupLengths = {8, 4, 4, 4, 12};

using text::hex_value;

// Each byte's value as a hex digit, 0xFF for a byte that is none: a whole workspace's
// references are read at an open's first reads, and a table beats three range tests a digit.
constexpr std::array<std::uint8_t, 256> kHexDigits = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t c = 0; c < table.size(); ++c) {
        const int v = hex_value(static_cast<char>(c));
        table[c] = v < 0 ? 0xFF : static_cast<std::uint8_t>(v);
    }
    return table;
}();

// Reads exactly the 32-digit form or the 8-4-4-4-12 form; nothing is reported here,
// a failure is described afterwards by describe_fault().
std::optional<Uuid> read_digits(std::string_view text, bool hyphenated) {
    if (text.size() != (hyphenated ? 36u : 32u))
        return std::nullopt;
    if (hyphenated && (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-'))
        return std::nullopt;
    Uuid uuid;
    std::uint8_t seen = 0;  // any digit's 0xFF shows here
    std::size_t i = 0;
    for (std::uint8_t& byte : uuid.bytes) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23))
            ++i;
        const std::uint8_t high = kHexDigits[static_cast<unsigned char>(text[i])];
        const std::uint8_t low = kHexDigits[static_cast<unsigned char>(text[i + 1])];
        seen |= high | low;
        byte = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    if ((seen & 0xF0) != 0)
        return std::nullopt;
    return uuid;
}

// The character starting at `i`; a malformed UTF-8 sequence shows as U+FFFD so that
// the description itself stays valid text.
std::string_view character_at(std::string_view text, std::size_t i) {
    const std::size_t n = text::utf8_sequence(text, i).length;
    return n == 0 ? std::string_view("\uFFFD") : text.substr(i, n);
}

// Finds the first thing wrong with a text that none of the accepted forms matched.
// Positions count characters from 1 in the whole input; groups count from 1.
std::string describe_fault(std::string_view text) {
    std::string_view inner = text;
    std::size_t offset = 0;  // characters before `inner` in `text` (all ASCII)
    bool wrapped = false;
    if (inner.starts_with(kUrnPrefix)) {
        inner.remove_prefix(kUrnPrefix.size());
        offset = kUrnPrefix.size();
        wrapped = true;
    } else if (inner.size() >= 2 && inner.front() == '{' && inner.back() == '}') {
        inner = inner.substr(1, inner.size() - 2);
        offset = 1;
        wrapped = true;
    }

    std::vector<std::size_t> groups{0};
    std::size_t position = offset;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        ++position;
        const char c = inner[i];
        if (c == '-') {
            groups.push_back(0);
        } else if (hex_value(c) >= 0) {
            ++groups.back();
        } else {
            return fmt::format("invalid character: found `{}` at {}", character_at(inner, i),
                               position);
        }
    }

    // The braced and urn forms exist only with hyphens, so a wrapped text is judged by
    // its groups even when it holds none.
    if (groups.size() == 1 && !wrapped) {
        return fmt::format("invalid length: found {}", inner.size());
    }
    if (groups.size() != kGroupLengths.size()) {
        return fmt::format("invalid group count: expected 5, found {}", groups.size());
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g] != kGroupLengths[g]) {
            return fmt::format("invalid group length in group {}: expected {}, found {}", g + 1,
                               kGroupLengths[g], groups[g]);
        }
    }
    // Five well-formed groups always parse; kept so that no path returns an empty text.
    return fmt::format("invalid length: found {}", text.size());
}

void fill_random(std::array<std::uint8_t, 16>& bytes) {
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1)
        return;
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // Identifiers from a predictable source would collide across devices; there
            // is no safe value to return instead.
            std::fputs("no random source for UUID generation\n", stderr);
            std::abort();
        }
    }
}

}  // namespace

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
    std::optional<Uuid> parsed;
    if (text.size() == 32) {
        parsed = read_digits(text, false);
    } else if (text.size() == 36) {
        parsed = read_digits(text, true);
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        parsed = read_digits(text.substr(1, 36), true);
    } else if (text.size() == 45 && text.starts_with(kUrnPrefix)) {
        parsed = read_digits(text.substr(kUrnPrefix.size()), true);
    }
    if (parsed)
        return *parsed;
    return std::unexpected(describe_fault(text));
}

std::expected<Uuid, std::string> Uuid::parse_canonical(std::string_view text) {
    auto parsed = parse(text);
    if (!parsed)
        return parsed;
    if (!is_canonical_text(text))
        return std::unexpected(std::string(kNonCanonicalUuid));
    return parsed;
}

bool Uuid::is_canonical_text(std::string_view text) {
    return text::is_canonical_uuid_text(text);
}

Uuid Uuid::new_v4() {
    Uuid uuid;
    fill_random(uuid.bytes);
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

std::string Uuid::to_string() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

bool Uuid::is_nil() const {
    for (auto b : bytes) {
        if (b != 0)
            return false;
    }
    return true;
}

}  // namespace kithward_core
