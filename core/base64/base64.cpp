/*
 * Encodes bytes as unpadded URL-safe Base64 and decodes it back, using one digit string and a
 * reverse table built at compile time from it. Encoding packs each three bytes into a 24-bit group
 * and emits four digits, then two or three digits for a one- or two-byte tail. Decoding shifts six
 * bits per digit into an accumulator and emits a byte whenever eight bits are ready.
 */
#include "core/base64/base64.hpp"

#include <array>
#include <cstdint>

namespace kithward_core::base64 {
namespace {

constexpr std::string_view kDigits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Reverse lookup: -1 for every byte outside the alphabet, otherwise the digit's index, so 'A' maps
// to 0, '-' to 62 and '_' to 63.
constexpr std::array<std::int8_t, 256> make_values() {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < kDigits.size(); ++i) {
        values[static_cast<unsigned char>(kDigits[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}
constexpr auto kValues = make_values();

}  // namespace

std::string encode_url(std::string_view bytes) {
    std::string out;
    // Exact unpadded length ceil(4n/3): for 4 bytes, (16 + 2) / 3 = 6 digits, four for the full
    // group and two for the tail.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    auto at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out.push_back(kDigits[group >> 18 & 63]);
        out.push_back(kDigits[group >> 12 & 63]);
        out.push_back(kDigits[group >> 6 & 63]);
        out.push_back(kDigits[group & 63]);
    }
    // A one-byte tail carries 8 bits, so it needs two digits (12 bits, the last 4 zero). A
    // two-byte tail carries 16 bits and needs three digits.
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t group = at(i) << 16;
        out.push_back(kDigits[group >> 18 & 63]);
        out.push_back(kDigits[group >> 12 & 63]);
    } else if (rest == 2) {
        const std::uint32_t group = at(i) << 16 | at(i + 1) << 8;
        out.push_back(kDigits[group >> 18 & 63]);
        out.push_back(kDigits[group >> 12 & 63]);
        out.push_back(kDigits[group >> 6 & 63]);
    }
    return out;
}

std::optional<std::string> decode_url(std::string_view text) {
    // A lone final digit holds only 6 bits, too few for a byte, so lengths of the form 4k+1 can
    // never come from encode_url.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const std::int8_t value = kValues[static_cast<unsigned char>(c)];
        if (value < 0) {
            return std::nullopt;
        }
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        // Bits shifted out of the top of the buffer were already emitted, so only the low `bits`
        // bits matter. The 2 or 4 bits left after the last digit are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace kithward_core::base64
