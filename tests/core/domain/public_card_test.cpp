/*
 * Tests the public card code. It checks the URL-safe Base64 codec, validate's rules and the
 * message each rule reports, and the JSON text card_json builds. It also checks the share URL,
 * which is the page prefix, then "#card=", then Base64url of that JSON, then a dot and a 16-hex
 * checksum. minimal() gives every case a valid card with only an id and a name, and each case then
 * edits one or two fields.
 */
#include "core/domain/public_card.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/base64/base64.hpp"
#include "core/hash/hash.hpp"

namespace kithward_core::domain::public_card {
namespace {

// Builds a string by joining copies, so limits can be tested in characters using multibyte units.
std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

// Sets only the required fields, so every optional field is absent; the parse result is
// dereferenced on the assumption that the literal parses.
PublicCardV1 minimal() {
    PublicCardV1 card;
    card.card_id = *Uuid::parse("0123ABCD-EF01-4234-8000-00000000000A");
    card.name = "张三";
    return card;
}

TEST(Base64Url, Rfc4648VectorsInTheUrlSafeAlphabet) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // Padding is left off, so "f" encodes as "Zg", and the last case covers '-' and '_', which
    // take the place of '+' and '/'.
    const Case cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64::encode_url(c.bytes), c.text);
        EXPECT_EQ(base64::decode_url(c.text), std::string(c.bytes));
    }
    // Decoding rejects '=' padding, a single leftover character that cannot hold a byte, and
    // characters from the standard alphabet.
    EXPECT_EQ(base64::decode_url("Zm9v="), std::nullopt);
    EXPECT_EQ(base64::decode_url("Z"), std::nullopt);
    EXPECT_EQ(base64::decode_url("+/"), std::nullopt);
}

TEST(PublicCardValidate, RulesInOrderWithTheirMessages) {
    struct Case {
        const char* name;
        void (*edit)(PublicCardV1&);
        const char* message;  // nullptr: valid
    };
    const Case cases[] = {
        {"minimal", [](PublicCardV1&) {}, nullptr},
        {"version 2", [](PublicCardV1& c) { c.version = 2; }, "仅支持公开名片协议版本 1。"},
        {"version 0 before a bad name",
         [](PublicCardV1& c) {
             c.version = 0;
             c.name = " ";
         },
         "仅支持公开名片协议版本 1。"},
        {"spaces only", [](PublicCardV1& c) { c.name = " \u3000\t"; },
         "公开名片姓名必须为 1 到 100 个字符。"},
        {"100 characters inside spaces",
         [](PublicCardV1& c) { c.name = "  " + repeat("名", 100) + "  "; }, nullptr},
        {"101 characters", [](PublicCardV1& c) { c.name = repeat("a", 101); },
         "公开名片姓名必须为 1 到 100 个字符。"},
        {"title of 200 Chinese characters", [](PublicCardV1& c) { c.title = repeat("职", 200); },
         nullptr},
        {"title of 201", [](PublicCardV1& c) { c.title = repeat("职", 201); },
         "公开名片字段 title 超过 200 个字符。"},
        {"first failing field is reported",
         [](PublicCardV1& c) {
             c.wechat = repeat("w", 201);
             c.phone = repeat("1", 201);
         },
         "公开名片字段 phone 超过 200 个字符。"},
        {"empty optional is present and fine", [](PublicCardV1& c) { c.email = ""; }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PublicCardV1 card = minimal();
        c.edit(card);
        auto valid = validate(card);
        if (c.message == nullptr) {
            // The streamed text is evaluated only if the expectation fails, so error() is read
            // only when valid holds an error.
            EXPECT_TRUE(valid.has_value()) << valid.error().message;
        } else {
            ASSERT_FALSE(valid.has_value());
            EXPECT_EQ(valid.error().message, c.message);
            EXPECT_EQ(valid.error().code, ErrorCode::Validation);
            EXPECT_FALSE(valid.error().retryable);
            EXPECT_TRUE(valid.error().context.empty());
        }
    }
}

TEST(PublicCardJson, KeysInOrderOnlyWhenPresentTextsAsSent) {
    PublicCardV1 card = minimal();
    // Keys follow a fixed order, the UUID is written in lowercase, and absent optional fields are
    // left out.
    EXPECT_EQ(card_json(card),
              R"({"version":1,"card_id":"0123abcd-ef01-4234-8000-00000000000a","name":"张三"})");
    card.name = " A\"\\/\b\t\n\f\r\x01 ";
    card.title = "";
    card.wechat = "wx";
    EXPECT_EQ(card_json(card),
              "{\"version\":1,\"card_id\":\"0123abcd-ef01-4234-8000-00000000000a\",\"name\":"
              "\" A\\\"\\\\/\\b\\t\\n\\f\\r\\u0001 \",\"title\":\"\",\"wechat\":\"wx\"}");
}

TEST(PublicCardUrl, PayloadDecodesToTheJsonAndTheChecksumIsItsDigest) {
    PublicCardV1 card = minimal();
    card.organization = "暖邻?>>~";  // bytes whose standard Base64 would hold "+" and "/"
    auto url = encode_public_card(card);
    ASSERT_TRUE(url.has_value());
    const std::string prefix = std::string(kCardPageAddress) + "#card=";
    ASSERT_EQ(url->rfind(prefix, 0), 0u) << *url;
    const std::string rest = url->substr(prefix.size());
    // The search runs from the right because the Base64url alphabet has no '.', so the last dot
    // always separates the checksum.
    const auto dot = rest.rfind('.');
    ASSERT_NE(dot, std::string::npos);
    const std::string payload = rest.substr(0, dot);
    EXPECT_EQ(payload.find_first_of("+/="), std::string::npos);
    const auto json = base64::decode_url(payload);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(*json, card_json(card));
    // The checksum is the first 16 hex characters of the SHA-256 digest of the JSON, and "abc" is
    // the standard SHA-256 test input.
    EXPECT_EQ(rest.substr(dot + 1), hash::sha256_hex(*json).substr(0, 16));
    EXPECT_EQ(checksum("abc"), "ba7816bf8f01cfea");

    card.version = 2;
    // A card that fails validation yields no URL.
    EXPECT_FALSE(encode_public_card(card).has_value());
}

}  // namespace
}  // namespace kithward_core::domain::public_card
