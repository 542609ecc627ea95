/*
 * Tests the JSON key type, which stores short texts in one shared copy per distinct text and gives
 * longer texts their own storage. The tests check that keys compare, hash and sort by their raw
 * bytes, including NUL and bytes above 0x7F. They also check that parsed objects order and find
 * members by those bytes. Finally, several threads decode at once, and each text must still end up
 * in exactly one shared block.
 */
#include "core/json/key.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/workspace/codec.hpp"
#include "tests/support/cases.hpp"

namespace json = kithward_core::json;
using json::Key;
using namespace std::string_literals;

namespace {

// Longer than any interned key, so always owned.
std::string owned_text(std::string_view tail) {
    // The result is kMaxInternedKeyLength 'k' bytes followed by the tail, so a one-byte tail gives
    // limit + 1 bytes and texts built this way differ only after the shared prefix.
    return std::string(json::kMaxInternedKeyLength, 'k') + std::string(tail);
}

TEST(JsonKey, OrdersAndComparesByBytes) {
    struct Case {
        const char* name;
        std::string a;
        std::string b;
    };
    const Case cases[] = {
        {"equal", "name", "name"},
        {"prefix first", "name", "names"},
        {"empty first", "", "a"},
        {"upper case before lower case", "Z", "a"},
        {"bytes above 0x7F after ASCII", "z", "\xC3\xA9"},
        {"CJK by UTF-8 bytes", "\xE5\x90\x8D", "\xE5\xA7\x93"},
        {"embedded NUL after the prefix", "a", "a\0b"s},
        {"NUL before any other byte", "a\0z"s, "a\x01"},
        {"long keys differing at the end", owned_text("a"), owned_text("b")},
        {"long key after its prefix", owned_text(""), owned_text("\0"s)},
        {"short interned against long owned", "k", owned_text("")},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // The reference ordering comes from std::string, whose comparison treats chars as
        // unsigned. So "Z" (0x5A) sorts before "a" (0x61), and a text starting 0xC3 sorts after
        // "z" (0x7A).
        const std::strong_ordering expected = c.a <=> c.b;
        const Key a(c.a), b(c.b);
        EXPECT_EQ(a.view(), c.a);
        EXPECT_EQ(a.size(), c.a.size());
        EXPECT_EQ(a <=> b, expected);
        // Both directions are checked, so an ordering that is not antisymmetric fails here.
        EXPECT_EQ(b <=> a, c.b <=> c.a);
        EXPECT_EQ(a == b, c.a == c.b);
        // Mixed comparisons against string_view and std::string, on either side, must agree with
        // the key-to-key result.
        EXPECT_EQ(a <=> std::string_view(c.b), expected);
        EXPECT_EQ(a <=> c.b, expected);
        EXPECT_EQ(std::string_view(c.a) <=> b, expected);
        EXPECT_EQ(a == c.b, c.a == c.b);
        EXPECT_EQ(c.a == b, c.a == c.b);
        // Copies and moves keep the bytes, whether the text is shared or owned.
        Key copy = a;
        EXPECT_EQ(copy, a);
        // A copy keeps the same storage kind as its source.
        EXPECT_EQ(copy.interned(), a.interned());
        Key moved = std::move(copy);
        EXPECT_EQ(moved, a);
        EXPECT_TRUE(copy.empty());  // a moved-from key is the empty key
        // The hash equals std::hash of the same bytes as a string_view, so a key and its plain
        // text hash alike.
        EXPECT_EQ(std::hash<Key>()(a), std::hash<std::string_view>()(c.a));
    });
}

TEST(JsonKey, SharesShortTextsAndOwnsLongOnes) {
    const Key a("relationship_type"), b(std::string("relationship_type"));
    ASSERT_TRUE(a.interned());
    // Two keys built from different sources point at the same bytes, which shows the text is
    // shared rather than copied.
    EXPECT_EQ(a.data(), b.data());
    // Shared text is NUL-terminated just past size(), so data() can be used as a C string.
    EXPECT_EQ(a.data()[a.size()], '\0');

    const std::string limit(json::kMaxInternedKeyLength, 'x');
    // The limit is inclusive: a text of exactly kMaxInternedKeyLength bytes is still shared.
    EXPECT_TRUE(Key(limit).interned());
    const std::string long_text = limit + "x";
    const Key owned(long_text), same(long_text);
    EXPECT_FALSE(owned.interned());
    // Long texts are not shared: equal keys hold separate buffers but still compare equal.
    EXPECT_NE(owned.data(), same.data());
    EXPECT_EQ(owned, same);
    EXPECT_EQ(owned.data()[owned.size()], '\0');
    Key assigned;
    assigned = owned;
    EXPECT_EQ(assigned, owned);
    // Copy-assigning a long key gives the target its own buffer.
    EXPECT_NE(assigned.data(), owned.data());
    // Assigning a short key over a long one replaces its contents.
    assigned = Key("a");
    EXPECT_EQ(assigned, "a");

    EXPECT_TRUE(Key().empty());
    EXPECT_TRUE(Key("").interned());
    // The default key and the key built from "" compare equal.
    EXPECT_EQ(Key(""), Key());

    EXPECT_EQ(fmt::format("[{}]", Key("name")), "[name]");
    EXPECT_EQ(Key("name") + "!", "name!");
    EXPECT_EQ("!" + Key("name"), "!name");
    // Keys also format, concatenate with text on either side, and convert implicitly to
    // std::string.
    const std::string converted = Key("name");
    EXPECT_EQ(converted, "name");
}

// Objects keep their members in the byte order of the keys, and find them by bytes, for
// every kind of key the reader can produce.
TEST(JsonKey, ObjectsOrderAndFindMembersByKeyBytes) {
    const std::string long_key = owned_text("z");
    const std::string text = fmt::format(
        R"({{"b":1,"a\u0000":2,"a":3,"\u00e9":4,"{0}":5,"Z":6,"{0}":7,"":8}})", long_key);
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.has_value());
    const json::Object& o = *parsed->if_object();
    std::vector<std::string> keys;
    for (const auto& [key, value] : o)
        keys.push_back(key);
    // Byte order: "" < "Z" < "a" < "a\0" < "b" < the long key (starting 'k', 0x6B) < the two-byte
    // text above 0x7F.
    const std::vector<std::string> expected = {"", "Z", "a", "a\0"s, "b", long_key, "\xC3\xA9"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(o.at("a\0"s), json::Value(2));
    EXPECT_EQ(o.at(long_key), json::Value(7));  // the last of a repeated key stays
    // Lookup uses the full bytes: "a\0b" is not found even though "a\0" is present, so an embedded
    // NUL does not end the key.
    EXPECT_EQ(o.find("a\0b"s), o.end());
    EXPECT_TRUE(o.contains(""));
    // The writer gives the same bytes back, and a rebuilt object compares equal.
    auto again = json::parse(json::to_string(*parsed));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *parsed);
    EXPECT_EQ(json::to_string(*again), json::to_string(*parsed));
}

// Decoding runs on a pool of threads: texts met first by several threads at once are
// interned once, and every document decodes as it does on one thread.
TEST(JsonKey, InterningIsSafeUnderConcurrentDecoding) {
    constexpr int kThreads = 8;
    constexpr int kKeysPerThread = 40;
    constexpr int kSharedKeys = 50;
    auto json_text = [&](int thread) {
        std::string text = "{";
        for (int k = 0; k < kSharedKeys; ++k)
            text += fmt::format(R"("concurrent shared {}":{},)", k, k);
        for (int k = 0; k < kKeysPerThread; ++k)
            text += fmt::format(R"("concurrent {} own {}":{{"nested {}":[{}]}},)", thread, k, k, k);
        text += R"("type":"person"})";
        return text;
    };
    const std::string markdown =
        "---\nid: 0f8fad5b-d9cb-469f-a165-70867728950e\nrevision: 1\nschema_version: 1\n"
        "type: person\nupdated_at: 2024-05-01T08:30:00Z\n"
        "updated_by: 7c9e6679-7425-40de-944b-e07fc1f90ae7\nname: 张三\n"
        "concurrent markdown key: 1\nsocial_accounts:\n  - concurrent handle: x\n---\nbody\n";

    std::vector<std::vector<json::Value>> decoded(kThreads);
    std::vector<std::vector<kithward_core::workspace::EntityDocument>> documents(kThreads);
    // Every thread waits on the latch, so all of them meet the not-yet-interned texts at about the
    // same moment.
    std::latch start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int round = 0; round < 20; ++round) {
                    for (int other = 0; other < kThreads; ++other) {
                        // Each round a thread parses every thread's text, starting with its own.
                        // Over 20 rounds that gives 20 * kThreads values, stored in the order
                        // round * kThreads + other.
                        auto v = json::parse(json_text((t + other) % kThreads));
                        if (v)
                            decoded[t].push_back(std::move(*v));
                    }
                    auto d = kithward_core::workspace::decode_document("p.md", markdown);
                    if (d)
                        documents[t].push_back(std::move(*d));
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(decoded[t].size(), 20u * kThreads);
        ASSERT_EQ(documents[t].size(), 20u);
    }
    // Each text maps to one shared block across all threads.
    std::map<std::string, const char*> shared;
    // Records the first pointer seen for each text. Every later key with the same text must point
    // at that same block, and the key must be shared at all.
    auto check = [&](const Key& key) {
        ASSERT_TRUE(key.interned()) << key;
        auto [it, added] = shared.emplace(key.str(), key.data());
        EXPECT_EQ(it->second, key.data()) << key;
    };
    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t i = 0; i < decoded[t].size(); ++i) {
            // Recovers which text produced entry i. i % kThreads is the inner loop's index, so for
            // t = 3 and i = 13 the index is 5 and the source is (3 + 5) % 8 = 0.
            const int source = (t + static_cast<int>(i) % kThreads) % kThreads;
            auto alone = json::parse(json_text(source));
            ASSERT_TRUE(alone.has_value());
            EXPECT_EQ(decoded[t][i], *alone);
            for (const auto& [key, value] : *decoded[t][i].if_object()) {
                check(key);
                if (const json::Object* inner = value.if_object()) {
                    for (const auto& [inner_key, unused] : *inner)
                        check(inner_key);
                }
            }
        }
        for (const auto& document : documents[t]) {
            // Every thread's decoded document must equal the first one decoded by thread 0.
            EXPECT_EQ(document, documents[0][0]);
            for (const auto& [key, value] : document.fields)
                check(key);
        }
    }
    // The shared, own and nested keys, "type", and the Markdown document's three fields.
    EXPECT_EQ(shared.size(), kSharedKeys + kThreads * kKeysPerThread + kKeysPerThread + 1 + 3);
}

}  // namespace
