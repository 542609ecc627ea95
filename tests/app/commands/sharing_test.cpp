/*
 * Tests the card-sharing commands in three areas. The first is reading a card from JSON, either as
 * an object or as an eight-element array, and the messages given when input is refused. The second
 * is turning a card into a URL reply plus an SVG QR code, whose size, colours and decoded content
 * are checked, and whose module size is chosen so the image reaches at least 320 pixels. The third
 * is refusing a card too long for any QR version. The end-to-end test needs rsvg-convert and
 * zbarimg on the path.
 */
#include "app/commands/exchange/sharing.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "core/json/json.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/temp_workspace.hpp"

namespace kithward_lib::commands::sharing {
namespace {

using kithward_test::parse_json;

namespace json = kithward_core::json;

std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

// Runs the command through the shell and returns everything it printed to standard output. If the
// pipe cannot be opened it returns an empty string, so the caller's comparison fails instead of
// the test crashing. The exit status from pclose is ignored.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    // fread returns 0 at end of output or on error, which ends the loop.
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST(ReadCard, ObjectArrayAndRefusals) {
    struct Case {
        const char* name;
        const char* json;
        const char* error;  // nullptr: read
    };
    // Expected errors are matched as substrings of the message. Version must fit in 8 bits, so 256
    // (one past 255) and the text "1" are both refused. Upper-case hex in card_id is accepted.
    const Case cases[] = {
        {"object", R"({"version":1,"card_id":"0123ABCD-EF01-4234-8000-00000000000A","name":"a"})",
         nullptr},
        {"nulls are absent",
         R"({"version":1,"card_id":"0123abcd-ef01-4234-8000-00000000000a","name":"a","title":null})",
         nullptr},
        {"array of eight",
         R"([1,"0123abcd-ef01-4234-8000-00000000000a","a",null,null,null,null,"wx"])", nullptr},
        {"unknown key",
         R"({"version":1,"card_id":"0123abcd-ef01-4234-8000-00000000000a","name":"a","avatar":"x"})",
         "unknown field `avatar`"},
        {"version 256",
         R"({"version":256,"card_id":"0123abcd-ef01-4234-8000-00000000000a","name":"a"})",
         "expected u8"},
        {"version as text",
         R"({"version":"1","card_id":"0123abcd-ef01-4234-8000-00000000000a","name":"a"})",
         "expected u8"},
        {"missing name", R"({"version":1,"card_id":"0123abcd-ef01-4234-8000-00000000000a"})",
         "missing field `name`"},
        {"bad uuid", R"({"version":1,"card_id":"nope","name":"a"})", "UUID parsing failed"},
        {"title not text",
         R"({"version":1,"card_id":"0123abcd-ef01-4234-8000-00000000000a","name":"a","title":3})",
         "invalid type"},
        {"repeated key",
         R"({"version":1,"version":1,"card_id":"0123abcd-ef01-4234-8000-00000000000a","name":"a"})",
         "duplicate field `version`"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto card = read_card(parse_json(c.json));
        if (c.error == nullptr) {
            // gtest evaluates the streamed message only when the check fails, so error() is
            // reached only when there is no card.
            EXPECT_TRUE(card.has_value()) << card.error().message;
        } else {
            ASSERT_FALSE(card.has_value());
            EXPECT_NE(card.error().message.find(c.error), std::string::npos)
                << card.error().message;
        }
    });
    // In the array form, the eighth slot fills wechat and the null slots leave title unset.
    auto from_array = read_card(
        parse_json(R"([1,"0123abcd-ef01-4234-8000-00000000000a","a",null,null,null,null,"wx"])"));
    ASSERT_TRUE(from_array.has_value());
    EXPECT_EQ(from_array->wechat, "wx");
    EXPECT_EQ(from_array->title, std::nullopt);
}

TEST(PublicCardQrCode, SvgSizeAndAQrReaderGivesBackTheUrl) {
    auto card = read_card(parse_json(
        R"({"version":1,"card_id":"0123abcd-ef01-4234-8000-00000000000a","name":"张三 Zhang",)"
        R"("title":"工程师","organization":"Kithward","phone":"+86 138 0000 0000",)"
        R"("email":"z@example.com","wechat":"zhang_san"})"));
    ASSERT_TRUE(card.has_value());
    auto reply = generate_public_card_qr(*card);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    // rfind with position 0 only succeeds at the start, so this checks that the reply JSON begins
    // with the url field.
    EXPECT_EQ(
        json::to_string(kithward_lib::commands::common::reply_json(*reply)).rfind(R"({"url":")", 0),
        0u);

    std::smatch size;
    ASSERT_TRUE(
        std::regex_search(reply->svg, size, std::regex(R"re(width="(\d+)" height="(\d+)")re")));
    const int side = std::stoi(size[1]);
    EXPECT_GE(side, 320);
    EXPECT_EQ(size[1], size[2]);
    EXPECT_NE(reply->svg.find("fill=\"#ffffff\""), std::string::npos);
    EXPECT_NE(reply->svg.find("fill=\"#111827\""), std::string::npos);
    EXPECT_NE(reply->svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
    // A viewBox equal to the pixel size means one SVG unit is one pixel.
    EXPECT_NE(reply->svg.find("viewBox=\"0 0 " + std::to_string(side) + " " + std::to_string(side) +
                              "\""),
              std::string::npos);

    kithward_test::TempWorkspace folder(kithward_test::TempWorkspace::Manifest::None);
    folder.write_file("card.svg", reply->svg);
    const std::string svg = folder.path("card.svg").string();
    const std::string png = folder.path("card.png").string();
    ASSERT_EQ(std::system(("rsvg-convert -o '" + png + "' '" + svg + "'").c_str()), 0);
    const std::string decoded = run("zbarimg --quiet --raw '" + png + "'");
    // zbarimg with --raw prints only the decoded data, followed by a newline.
    EXPECT_EQ(decoded, reply->url + "\n");
}

TEST(PublicCardQrCode, ModuleSizeFillsAtLeast320Pixels) {
    // Version 10 (57 modules): 5-pixel modules, side 325. Version 16 (81): 4, side 356.
    struct Case {
        std::size_t bytes;
        int side;
    };
    // The side equals (modules + 8) × module size, which is a four-module margin on each side. At
    // 57 modules, 4 px gives 260, so 5 px is taken and the side is 325. At 81 modules, 3 px gives
    // 267, so 4 px is taken and the side is 356.
    for (const Case c : {Case{200, 325}, Case{430, 356}}) {
        SCOPED_TRACE(c.bytes);
        auto svg = qr_svg(std::string(c.bytes, 'a') + "~");  // 8-bit data, not alphanumeric
        ASSERT_TRUE(svg.has_value());
        EXPECT_NE(svg->find("width=\"" + std::to_string(c.side) + "\""), std::string::npos)
            << svg->substr(0, 300);
    }
}

TEST(PublicCardQrCode, TooLongForAnyVersionFailsAfterTheUrlStep) {
    auto card = read_card(
        parse_json(R"({"version":1,"card_id":"0123abcd-ef01-4234-8000-00000000000a","name":"a"})"));
    ASSERT_TRUE(card.has_value());
    const std::string long_text = repeat("名", 200);
    // Each field is 600 bytes of UTF-8, five fields make 3000 bytes, more than the 2953 bytes the
    // largest QR symbol holds in byte mode. encode_public_card still succeeds, so the failure
    // comes from the QR step.
    card->title = card->organization = card->phone = card->email = card->wechat = long_text;
    EXPECT_TRUE(kithward_core::domain::public_card::encode_public_card(*card).has_value());
    auto reply = generate_public_card_qr(*card);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().code, kithward_core::ErrorCode::Validation);
    EXPECT_EQ(reply.error().message, "公开名片内容无法生成二维码：data too long");
    EXPECT_FALSE(reply.error().retryable);
}

}  // namespace
}  // namespace kithward_lib::commands::sharing
