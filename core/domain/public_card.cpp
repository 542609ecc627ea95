/*
 * Checks a version-1 public card against its length rules, writes it as compact JSON and turns
 * that JSON into the share address. encode_public_card runs validate first, then card_json. The
 * same JSON text is both Base64-encoded and checksummed, so a reader can check the fragment
 * against the checksum. optional_fields gives validate and card_json one shared order for the
 * optional fields.
 */
#include "core/domain/public_card.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/base64/base64.hpp"
#include "core/error/error.hpp"
#include "core/hash/hash.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"

namespace kithward_core::domain::public_card {
namespace {

constexpr std::size_t kNameLimit = 100;
constexpr std::size_t kFieldLimit = 200;

// Counts bytes not of the form 10xxxxxx; for example, a two-character CJK name of 6 bytes counts
// as 2.
std::size_t characters(std::string_view text) {
    // Unicode scalar values: every byte that does not continue a UTF-8 sequence starts one.
    std::size_t count = 0;
    for (char c : text) {
        count += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
    }
    return count;
}

// The optional fields in the order they are checked and written.
std::array<std::pair<std::string_view, const std::optional<std::string>*>, 5> optional_fields(
    const PublicCardV1& card) {
    return {{{"title", &card.title},
             {"organization", &card.organization},
             {"phone", &card.phone},
             {"email", &card.email},
             {"wechat", &card.wechat}}};
}

}  // namespace

Result<void> validate(const PublicCardV1& card) {
    if (card.version != 1) {
        return std::unexpected(AppError::validation("仅支持公开名片协议版本 1。"));
    }
    // The name is trimmed only for counting, so a name of spaces alone fails. card_json still
    // writes the untrimmed name.
    const std::size_t name_length = characters(text::trim_white_space(card.name));
    if (name_length == 0 || name_length > kNameLimit) {
        return std::unexpected(AppError::validation("公开名片姓名必须为 1 到 100 个字符。"));
    }
    for (const auto& [key, value] : optional_fields(card)) {
        // Only an upper limit applies: a present but empty optional field passes.
        if (*value && characters(**value) > kFieldLimit) {
            return std::unexpected(
                AppError::validation(fmt::format("公开名片字段 {} 超过 200 个字符。", key)));
        }
    }
    return {};
}

std::string card_json(const PublicCardV1& card) {
    json::Record record;
    record.add("version", static_cast<std::uint64_t>(card.version));
    record.add("card_id", card.card_id.to_string());
    record.add("name", card.name);
    for (const auto& [key, value] : optional_fields(card)) {
        if (*value) {
            record.add(std::string(key), **value);
        }
    }
    return json::to_string(json::Value(std::move(record)));
}

std::string checksum(std::string_view bytes) {
    // The full SHA-256 hex digest is 64 digits; the first 16 are the first eight bytes.
    return hash::sha256_hex(bytes).substr(0, 16);
}

Result<std::string> encode_public_card(const PublicCardV1& card) {
    KW_TRY(validate(card));
    const std::string json = card_json(card);
    // The checksum is computed over the JSON before Base64, not over the encoded text.
    return fmt::format("{}#card={}.{}", kCardPageAddress, base64::encode_url(json), checksum(json));
}

}  // namespace kithward_core::domain::public_card
