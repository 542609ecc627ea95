#include "core/json/string.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/text/text.hpp"

namespace json = kithward_core::json;
using json::String;
using namespace std::string_literals;

namespace {

// The lengths around the edge between a text held inline and one in a heap block, and
// texts with NULs inside (a JSON string may hold U+0000).
std::vector<std::string> edge_texts() {
    std::vector<std::string> texts;
    for (std::size_t n : {0, 1, 15, 16, 22, 23, 24, 25, 28, 29, 30, 36, 37, 200})
        texts.push_back(std::string(n, 'a') + (n == 0 ? "" : "z"));
    texts.push_back("\0"s);
    texts.push_back("a\0b"s);
    texts.push_back(std::string(22, '\0'));
    texts.push_back(std::string(23, '\0'));
    texts.push_back(std::string(29, '\0'));
    texts.push_back(std::string(30, '\0'));
    texts.push_back(std::string(31, '\0'));
    texts.push_back("a"s + std::string(30, '\0') + "b");
    texts.push_back("数据与时间");
    return texts;
}

TEST(JsonString, KeepsEveryTextWholeAndEndsItWithNul) {
    for (const std::string& text : edge_texts()) {
        SCOPED_TRACE(text.size());
        const String s(text);
        EXPECT_EQ(s.view(), text);
        EXPECT_EQ(s.size(), text.size());
        EXPECT_EQ(s.empty(), text.empty());
        EXPECT_EQ(s.c_str()[s.size()], '\0');
        EXPECT_EQ(s.on_heap(), text.size() > String::kInline);
        EXPECT_EQ(s.str(), text);

        // Every way of copying and moving keeps the text and leaves the source valid.
        String copy(s);
        EXPECT_EQ(copy, s);
        String assigned("something else entirely, longer than the inline room");
        assigned = s;
        EXPECT_EQ(assigned.view(), text);
        String moved(std::move(copy));
        EXPECT_EQ(moved.view(), text);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
        String move_assigned("short");
        move_assigned = std::move(moved);
        EXPECT_EQ(move_assigned.view(), text);
        EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
        move_assigned = std::as_const(move_assigned);
        EXPECT_EQ(move_assigned.view(), text);
        String other("x");
        swap(other, move_assigned);
        EXPECT_EQ(other.view(), text);
        EXPECT_EQ(move_assigned, "x");
    }
}

TEST(JsonString, ComparesAndOrdersByBytesWithEveryTextType) {
    const std::vector<std::string> texts = edge_texts();
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            const String sa(a);
            const String sb(b);
            EXPECT_EQ(sa == sb, a == b);
            EXPECT_EQ(sa <=> sb, a <=> b);
            EXPECT_EQ(sa == b, a == b);
            EXPECT_EQ(sa == std::string_view(b), a == b);
            EXPECT_EQ(sa <=> b, a <=> b);
            EXPECT_EQ(b == sa, a == b);
            EXPECT_EQ(std::hash<String>()(sa) == std::hash<String>()(sb),
                      std::hash<std::string_view>()(a) == std::hash<std::string_view>()(b));
        }
    }
    EXPECT_TRUE(String("abc") == "abc");
    EXPECT_TRUE("abd" > String("abc"));
    EXPECT_EQ(fmt::format("<{}>", String("short")), "<short>");
    EXPECT_EQ(String("ab") + "cd", "abcd");
    EXPECT_EQ("ab" + String("cd"), "abcd");
}

TEST(JsonString, TimestampsOfDocumentsNeedNoBlock) {
    // The two forms the workspace writes, the longest with milliseconds: 29 and 24 bytes.
    for (const char* text : {"2024-02-22T02:19:39.345+00:00", "2021-04-17T18:39:36.814Z",
                             "2021-04-17T18:39:36.123456789Z"}) {
        SCOPED_TRACE(text);
        const String s(text);
        EXPECT_FALSE(s.on_heap());
        EXPECT_EQ(s.view(), text);
        EXPECT_EQ(s.c_str()[s.size()], '\0');
    }
    EXPECT_TRUE(String(std::string(String::kInline + 1, 'a')).on_heap());
}

TEST(JsonString, ValuesOfDocumentsStaySmall) {
    // What a decoded document costs: a member is its key and its value.
    EXPECT_EQ(sizeof(String), 32u);
    EXPECT_EQ(sizeof(json::Value), 32u);
    EXPECT_EQ(sizeof(json::Object::value_type), 40u);
}

std::string uuid_text(std::size_t n) {
    return fmt::format("{:08x}-0000-4000-8000-{:012x}", n % 0xffffffff, n);
}

TEST(JsonString, UuidTextsAreSharedAcrossThreadsAndOtherTextsOwned) {
    // Texts of a UUID's length that are not its canonical text are owned like any other.
    struct Case {
        const char* name;
        std::string text;
        bool shared;
    };
    const Case cases[] = {
        {"canonical", "6f1c0a52-3d7e-4b8a-9c2d-1e5f7a9b3c4d", true},
        {"upper case", "6F1C0A52-3D7E-4B8A-9C2D-1E5F7A9B3C4D", false},
        {"a hyphen moved", "6f1c0a523-d7e-4b8a-9c2d-1e5f7a9b3c4d", false},
        {"not hexadecimal", "6f1c0a52-3d7e-4b8a-9c2d-1e5f7a9b3c4g", false},
        {"a NUL inside", "6f1c0a52-3d7e-4b8a-9c2d-1e5f7a9b3c4\0"s, false},
        {"one byte more", "6f1c0a52-3d7e-4b8a-9c2d-1e5f7a9b3c4d0", false},
        {"braced", "{6f1c0a52-3d7e-4b8a-9c2d-1e5f7a9b3c4}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const String a(c.text);
        const String b(c.text);
        EXPECT_EQ(a.view(), c.text);
        EXPECT_EQ(a.c_str()[a.size()], '\0');
        EXPECT_EQ(a.shared(), c.shared);
        EXPECT_EQ(a.data() == b.data(), c.shared);
        String copy(a);
        EXPECT_EQ(copy.data() == a.data(), c.shared);
        String moved(std::move(copy));
        EXPECT_EQ(moved, a);
    }

    // Threads making the same texts at once all end up with one shared text each.
    constexpr std::size_t kTexts = 500;
    constexpr std::size_t kThreads = 8;
    std::vector<std::vector<String>> made(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < kTexts; ++i)
                made[t].emplace_back(uuid_text(1'000'000 + (i * 7 + t) % kTexts));
        });
    for (auto& th : threads)
        th.join();
    for (std::size_t i = 0; i < kTexts; ++i) {
        const String one(uuid_text(1'000'000 + i));
        ASSERT_TRUE(one.shared());
        for (const auto& list : made) {
            for (const String& s : list) {
                if (s == one) {
                    EXPECT_EQ(s.data(), one.data());
                }
            }
        }
    }

    // Inside values, as a parsed document holds them.
    const auto parsed = json::parse(R"(["6f1c0a52-3d7e-4b8a-9c2d-1e5f7a9b3c4d"])");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->if_array()->at(0).if_string()->data(), String(cases[0].text).data());
}

TEST(JsonString, SharesExactlyTheCanonicalUuidTexts) {
    // Every byte of a canonical text replaced in turn by bytes at and beside the edges of
    // what may stand there: only the texts the UUID reader takes are shared.
    const std::string canonical = "0189abcd-ef01-4a9f-8f00-9a0b1c2d3e4f";
    const char replacements[] = {'0', '9', 'a', 'f',  '/', ':',    '`',    'g',    'A',   'F',
                                 '-', ',', '.', '\0', ' ', '\x7f', '\x80', '\xad', '\xff'};
    std::size_t shared = 0;
    for (std::size_t at = 0; at < canonical.size(); ++at) {
        for (char c : replacements) {
            std::string text = canonical;
            text[at] = c;
            SCOPED_TRACE(fmt::format("byte {} = 0x{:02x}", at, static_cast<unsigned char>(c)));
            const String s(text);
            EXPECT_EQ(s.shared(), kithward_core::text::is_canonical_uuid_text(text));
            EXPECT_EQ(s.view(), text);
            shared += s.shared() ? 1 : 0;
        }
    }
    EXPECT_GT(shared, 100u);
}

TEST(JsonString, OwnedTextsAreNeverShared) {
    for (const std::string& text :
         {std::string(23, 'a'), std::string("2021-04-17T18:39:36.814Z"),
          std::string("2024-02-22T02:19:39.345+00:00"),
          std::string("7a1c0a52-3d7e-4b8a-9c2d-1e5f7a9b3c40"), std::string(37, 'b')}) {
        SCOPED_TRACE(text);
        const std::size_t before = json::shared_text_count();
        const String s = String::owned(text);
        EXPECT_EQ(s.view(), text);
        EXPECT_EQ(s.c_str()[s.size()], '\0');
        EXPECT_FALSE(s.shared());
        EXPECT_EQ(s.on_heap(), text.size() > String::kInline);
        const String copy(s);
        EXPECT_EQ(copy, s);
        EXPECT_FALSE(copy.shared());
        EXPECT_EQ(json::shared_text_count(), before);
    }
}

TEST(JsonString, ADocumentsOwnNameIsNotSharedButWhatItNamesIs) {
    // Texts no other test makes, so the table's count shows what each parse added.
    const std::string own = uuid_text(2'000'001);
    const std::string other = uuid_text(2'000'002);
    const std::string nested = uuid_text(2'000'003);
    const std::string text =
        fmt::format(R"({{"a":"{1}","id":"{0}","inner":{{"id":"{2}"}},"ref":"{0}","z":["{1}"]}})",
                    own, other, nested);
    const std::size_t before = json::shared_text_count();
    const auto doc = json::parse_document(text, "id");
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(*doc, *json::parse(text));
    const json::Object& top = *doc->if_object();
    EXPECT_FALSE(top.at("id").if_string()->shared());
    EXPECT_EQ(*top.at("id").if_string(), own);
    // The same text under another key, members on both sides and nested ids are shared.
    EXPECT_TRUE(top.at("ref").if_string()->shared());
    EXPECT_TRUE(top.at("a").if_string()->shared());
    EXPECT_TRUE(top.at("z").if_array()->at(0).if_string()->shared());
    EXPECT_TRUE(top.at("inner").if_object()->at("id").if_string()->shared());
    EXPECT_EQ(json::shared_text_count(), before + 3);

    // An id that is no string leaves the texts inside it as any other.
    const std::string fourth = uuid_text(2'000'004);
    const auto odd = json::parse_document(fmt::format(R"({{"id":["{}"]}})", fourth), "id");
    ASSERT_TRUE(odd.has_value());
    EXPECT_TRUE(odd->if_object()->at("id").if_array()->at(0).if_string()->shared());
    // Only the document's own name: read as a whole, a lone string is shared as ever.
    const std::string fifth = uuid_text(2'000'005);
    const auto lone = json::parse_document("\"" + fifth + "\"", "id");
    ASSERT_TRUE(lone.has_value());
    EXPECT_TRUE(lone->if_string()->shared());
}

TEST(JsonString, CopiesAreIndependentAcrossThreads) {
    const String shared(std::string(100, 'q'));
    std::vector<std::thread> threads;
    std::vector<String> copies(8);
    for (std::size_t t = 0; t < copies.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                String c(shared);
                copies[t] = std::move(c);
            }
        });
    for (auto& th : threads)
        th.join();
    for (const String& c : copies)
        EXPECT_EQ(c, shared);
}

}  // namespace
