// The public business card that the user hands out: its record (protocol version 1), its
// rules, the compact card JSON and the share address that carries it in the fragment
// ("#card=" + URL-safe Base64 of the JSON + "." + a 16-digit SHA-256 checksum). Nothing is
// stored. Pure functions over values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/uuid/uuid.hpp"

namespace kithward_core::domain::public_card {

// The address of the public card page, without the fragment.
inline constexpr std::string_view kCardPageAddress = "https://kithward.app/products/kithward.html";

struct PublicCardV1 {
    std::uint8_t version = 1;
    Uuid card_id;
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> organization;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> wechat;
};

// The first failing rule in the order version, name, then the optional fields in
// declaration order; every failure is a validation error.
Result<void> validate(const PublicCardV1& card);

// The compact card JSON: version, card_id (canonical), name, then each optional field that
// is present, in declaration order. Texts are kept exactly as sent.
std::string card_json(const PublicCardV1& card);

// The first eight bytes of the SHA-256 of `bytes` as 16 lower-case hexadecimal digits.
std::string checksum(std::string_view bytes);

// validate, then the share address; a validation failure is returned unchanged.
Result<std::string> encode_public_card(const PublicCardV1& card);

}  // namespace kithward_core::domain::public_card
