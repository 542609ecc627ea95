// The public card's share address and its QR code ("generate_public_card_qr"). Needs no
// workspace and no application state; nothing is stored. Pure apart from the QR library;
// runs on the command thread, thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "app/commands/shared/common.hpp"
#include "app/dispatch/shape.hpp"
#include "core/domain/public_card.hpp"
#include "core/json/json.hpp"

namespace kithward_lib::commands::sharing {

using kithward_core::domain::public_card::PublicCardV1;

struct PublicCardQr {
    std::string url;
    std::string svg;
};

constexpr auto record_fields(std::type_identity<PublicCardQr>) {
    using P = PublicCardQr;
    return common::fields(field("url", &P::url), field("svg", &P::svg));
}

// The card as the page sends it: its version number, its id as UUID text and its texts.
// read_card reads these keys; an object with any other key is refused.
struct PublicCardRequest {
    std::int64_t version = 0;
    std::string card_id;
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> organization;
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> wechat;
};
constexpr auto record_fields(std::type_identity<PublicCardRequest>) {
    using P = PublicCardRequest;
    return common::fields(
        "PublicCardV1", field("version", &P::version), field("card_id", &P::card_id),
        field("name", &P::name), field("title", &P::title), field("organization", &P::organization),
        field("phone", &P::phone), field("email", &P::email), field("wechat", &P::wechat));
}

// The "card" argument: an object with exactly the card's keys (any other key refused), or
// an array of its eight values in order.
args::ArgResult<PublicCardV1> read_card(const kithward_core::json::Value& value);

// The QR code of `text` (its UTF-8 bytes, level M, smallest version) drawn as an SVG
// document at least 320 pixels on a side. A text that fits no symbol fails validation with
// "公开名片内容无法生成二维码：" and the QR library's description.
kithward_core::Result<std::string> qr_svg(const std::string& text);

CommandResult<PublicCardQr> generate_public_card_qr(const PublicCardV1& card);

}  // namespace kithward_lib::commands::sharing

template <>
struct kithward_lib::dispatch::SentAs<kithward_core::domain::public_card::PublicCardV1> {
    using type = kithward_lib::commands::sharing::PublicCardRequest;
};
