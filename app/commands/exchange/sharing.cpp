/*
 * Reads the public card the page sends and turns it into its share address and a QR code drawn as
 * SVG. read_card checks the object strictly against the request's keys, reads the version as a
 * number from 0 to 255 and reads the id as UUID text. generate_public_card_qr encodes the card
 * with the domain's rules and hands the resulting text to qr_svg. qr_svg asks the QR library for a
 * symbol and writes each dark module as a square of one path. Any failure along the way is passed
 * up unchanged through KW_TRY.
 */
#include "app/commands/exchange/sharing.hpp"

#include <fmt/format.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/uuid/uuid.hpp"

namespace kithward_lib::commands::sharing {
namespace {

namespace json = kithward_core::json;
namespace card_rules = kithward_core::domain::public_card;

// Blank modules left around the symbol on every side, the four-module quiet zone of the QR
// standard.
constexpr int kQuietZone = 4;
// The smallest side in pixels; the module size is rounded up so the drawing never falls below it.
constexpr int kMinimumSide = 320;

args::ArgResult<std::uint8_t> read_version(const json::Value& value) {
    auto number = args::read_i64(value);
    if (!number) {
        return args::refuse(args::invalid_type(value, "u8"));
    }
    // Any integer outside 0 to 255 is refused rather than wrapped, so 256 never becomes version 0.
    if (*number < 0 || *number > 255) {
        return args::refuse(fmt::format("invalid value: {}, expected u8", json::describe(value)));
    }
    return static_cast<std::uint8_t>(*number);
}

args::ArgResult<kithward_core::Uuid> read_uuid(const json::Value& value) {
    // The text is read first, so a non-string fails as a type error before UUID parsing is tried.
    auto id = kithward_core::Uuid::parse(KW_TRY(args::read_string(value)));
    if (!id) {
        return args::refuse(fmt::format("UUID parsing failed: {}", id.error()));
    }
    return *id;
}

kithward_core::AppError qr_failure(int error) {
    // The library reports a text that fits no symbol with ERANGE.
    return kithward_core::AppError::validation(
        fmt::format("公开名片内容无法生成二维码：{}",
                    error == ERANGE ? std::string_view("data too long") : std::strerror(error)));
}

}  // namespace

args::ArgResult<PublicCardV1> read_card(const json::Value& value) {
    static constexpr auto kKeys = dispatch::record_keys<PublicCardRequest>();
    auto reader = KW_TRY(args::RecordReader::open_strict(
        value, record_fields(std::type_identity<PublicCardRequest>{}).name, kKeys));
    PublicCardV1 card;
    card.version = KW_TRY(reader.required("version", read_version));
    card.card_id = KW_TRY(reader.required("card_id", read_uuid));
    card.name = KW_TRY(reader.required("name", args::read_string));
    // Each optional text key is paired with the card member it fills; the loop returns at the
    // first key that fails to read.
    const std::pair<std::string_view, std::optional<std::string>*> optional_fields[] = {
        {"title", &card.title},
        {"organization", &card.organization},
        {"phone", &card.phone},
        {"email", &card.email},
        {"wechat", &card.wechat}};
    for (const auto& [key, target] : optional_fields) {
        *target = KW_TRY(reader.optional(key, args::read_string));
    }
    return card;
}

kithward_core::Result<std::string> qr_svg(const std::string& text) {
    // Cleared first so that the failure path reports the library's own errno and not one left over
    // from an earlier call.
    errno = 0;
    // Version 0 lets the library pick the smallest symbol that holds the text at level M, and mode
    // 8 encodes the raw bytes case-sensitively. The deleter frees the symbol on every return.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) {
        return std::unexpected(qr_failure(errno));
    }
    const int n = code->width;
    const int cells = n + 2 * kQuietZone;
    // Ceiling division: for a 21-module symbol, cells is 29 and module is (320 + 28) / 29 = 12, so
    // side is 348, the first multiple of 29 not below 320.
    const int module = std::max(1, (kMinimumSide + cells - 1) / cells);
    const int side = cells * module;

    std::string svg = fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{0}\" "
        "viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
        "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/>"
        "<path fill=\"#111827\" d=\"",
        side);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            // Bit 0 of each module byte is its colour: 1 is dark.
            if ((code->data[r * n + c] & 1) != 0) {
                // Each dark module becomes a closed square offset by the quiet zone; light modules
                // draw nothing over the white background.
                svg += fmt::format("M{} {}h{}v{}h-{}z", (c + kQuietZone) * module,
                                   (r + kQuietZone) * module, module, module, module);
            }
        }
    }
    svg += "\"/></svg>\n";
    return svg;
}

CommandResult<PublicCardQr> generate_public_card_qr(const PublicCardV1& card) {
    auto url = KW_TRY(card_rules::encode_public_card(card));
    auto svg = KW_TRY(qr_svg(url));
    return PublicCardQr{std::move(url), std::move(svg)};
}

}  // namespace kithward_lib::commands::sharing
