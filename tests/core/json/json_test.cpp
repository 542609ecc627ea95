/*
 * Tests the JSON parser, the writers and the Value, Object, Record and Number types as their
 * callers see them. parse builds Objects whose members are sorted by key bytes, with the last of a
 * repeated key kept. parse_ordered builds Records that keep every entry in source order together
 * with the place of the closing brace. Both readers must refuse bad input with the same message,
 * line and column. The writers produce compact, pretty and ASCII-only text, and numbers keep the
 * text they were read with. Several tests check Object against std::map and a Record folded into
 * map order, so the two readers can be compared member by member.
 */
#include "core/json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tests/support/cases.hpp"

namespace json = kithward_core::json;

namespace {

// A failed parse counts as a non-fatal failure that prints the error text, and a null Value is
// returned so the calling test keeps running; its later comparisons then fail too.
json::Value parse_ok(std::string_view text) {
    auto r = json::parse(text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_string());
    return r ? *r : json::Value();
}

// The compact column shows what reading and writing normalise: blanks are dropped, escapes are
// decoded, "\/" comes back as "/", members are sorted, and numbers keep their written text, so
// "1.50" and "1E400" come back unchanged.
TEST(JsonParse, AcceptsValidDocuments) {
    struct Case {
        const char* name;
        std::string input;
        std::string compact;  // expected compact text of the result
    };
    // Key order is by unsigned bytes: "" sorts before "B" (0x42), which sorts before "a" (0x61)
    // and then "b". A key starting with byte 0xC3 sorts after "z" (0x7A). Depth 128 is accepted
    // here, and the refusal cases refuse depth 129.
    const Case cases[] = {
        {"null", "null", "null"},
        {"true with surrounding whitespace", " \t\r\n true \n", "true"},
        {"false", "false", "false"},
        {"zero", "0", "0"},
        {"negative zero", "-0", "-0"},
        {"fraction kept as written", "1.50", "1.50"},
        {"upper-case exponent kept", "1E400", "1E400"},
        {"signed exponent", "-1.5e-07", "-1.5e-07"},
        {"exponent plus", "2e+3", "2e+3"},
        {"twenty digit integer", "123456789012345678901", "123456789012345678901"},
        {"empty string", R"("")", R"("")"},
        {"simple escapes", R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
        {"unicode escape", R"("\u00e9\u4E2D")", "\"\xC3\xA9\xE4\xB8\xAD\""},
        {"surrogate pair", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        {"escaped NUL", R"("a\u0000b")", R"("a\u0000b")"},
        {"raw UTF-8", "\"\xE6\x9C\x8B\xE5\x8F\x8B \xF0\x9F\x98\x80\"",
         "\"\xE6\x9C\x8B\xE5\x8F\x8B \xF0\x9F\x98\x80\""},
        {"DEL raw", "\"\x7F\"", "\"\x7F\""},
        {"object sorted by key bytes", R"({"b":1,"B":2,"a":3,"":4})",
         R"({"":4,"B":2,"a":3,"b":1})"},
        {"non-ASCII key after ASCII", "{\"\xC3\xA9\":1,\"z\":2}", "{\"z\":2,\"\xC3\xA9\":1}"},
        {"nested", R"( { "a" : [ 1 , { } , [ ] , "x" ] } )", R"({"a":[1,{},[],"x"]})"},
        {"128 nested arrays", std::string(128, '[') + std::string(128, ']'),
         std::string(128, '[') + std::string(128, ']')},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto r = json::parse(c.input);
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(json::to_string(*r), c.compact);
        // The ordered reading is checked only for success here, because a Record keeps duplicates
        // and source order and so need not write the compact text expected from parse.
        auto o = json::parse_ordered(c.input);
        ASSERT_TRUE(o.has_value()) << o.error().to_string();
    });
}

TEST(JsonParse, RefusesInvalidDocumentsWithPlace) {
    struct Case {
        const char* name;
        std::string input;
        std::string message;
        std::uint32_t line;
        std::uint32_t column;
    };
    const Case cases[] = {
        {"empty input", "", "EOF while parsing a value", 1, 1},
        {"only blanks", "  \n ", "EOF while parsing a value", 2, 2},
        {"trailing characters", "{} x", "trailing characters", 1, 4},
        {"two values", "1 2", "trailing characters", 1, 3},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value", 1, 1},
        {"form feed is no whitespace", "\f1", "expected value", 1, 1},
        {"leading zero", "01", "invalid number", 1, 2},
        {"negative leading zero", "-01", "invalid number", 1, 3},
        {"plus sign", "+1", "expected value", 1, 1},
        {"bare fraction", ".5", "expected value", 1, 1},
        {"point without digits", "[1.]", "invalid number", 1, 4},
        {"point at end", "1.", "EOF while parsing a value", 1, 3},
        {"exponent without digits", "1e+", "EOF while parsing a value", 1, 4},
        {"exponent letter only", "[1e]", "invalid number", 1, 4},
        {"minus alone", "[-]", "invalid number", 1, 3},
        {"NaN", "NaN", "expected value", 1, 1},
        {"Infinity", "-Infinity", "invalid number", 1, 2},
        {"misspelt literal", "[tru]", "expected ident", 1, 5},
        {"cut literal", "nul", "EOF while parsing a value", 1, 4},
        {"missing colon", "{\n  \"a\" 1}", "expected `:`", 2, 7},
        {"unquoted key", "{a:1}", "key must be a string", 1, 2},
        {"number key", "{1:1}", "key must be a string", 1, 2},
        {"missing comma in object", "{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
        {"missing comma in array", "[1 2]", "expected `,` or `]`", 1, 4},
        {"trailing comma in array", "[1,]", "trailing comma", 1, 4},
        {"trailing comma in object", "{\"a\":1,}", "trailing comma", 1, 8},
        {"unclosed array", "[1,\n2", "EOF while parsing a list", 2, 2},
        {"unclosed object", "{\"a\":1", "EOF while parsing an object", 1, 7},
        {"unclosed string", "\"abc", "EOF while parsing a string", 1, 5},
        {"raw tab in string", "\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
        {"raw line feed in string", "[\"a\nb\"]",
         "control character (\\u0000-\\u001F) found while parsing a string", 1, 4},
        {"unknown escape", R"("\x")", "invalid escape", 1, 3},
        {"short hex escape", R"("\u12G4")", "invalid escape", 1, 6},
        {"lone trailing surrogate", R"(["\udc00"])", "invalid unicode code point", 1, 3},
        {"lone leading surrogate", R"("\ud83dx")", "lone leading surrogate in hex escape", 1, 2},
        {"leading surrogate then BMP escape", R"("\ud83d\u0041")",
         "lone leading surrogate in hex escape", 1, 2},
        {"two leading surrogates", R"("\ud83d\ud83d")", "lone leading surrogate in hex escape", 1,
         2},
        {"invalid UTF-8 lead", "\"a\xFF\"", "invalid UTF-8", 1, 3},
        {"UTF-8 continuation alone", "\"\x80\"", "invalid UTF-8", 1, 2},
        {"overlong slash", "\"\xC0\xAF\"", "invalid UTF-8", 1, 2},
        {"overlong three bytes", "\"\xE0\x80\xAF\"", "invalid UTF-8", 1, 2},
        {"UTF-8 surrogate", "\"\xED\xA0\x80\"", "invalid UTF-8", 1, 2},
        {"above U+10FFFF", "\"\xF4\x90\x80\x80\"", "invalid UTF-8", 1, 2},
        {"truncated sequence", "\"\xE4\xB8\"", "invalid UTF-8", 1, 2},
        {"invalid byte outside string", "[\xC3\xA9]", "expected value", 1, 2},
        {"129 nested arrays", std::string(129, '[') + std::string(129, ']'),
         "recursion limit exceeded", 1, 129},
        {"129 nested objects",
         [] {
             // Each "{\"a\":" is 5 bytes, so the 129th brace, which breaks the depth limit, sits
             // at byte 5 × 128 + 1 = 641.
             std::string s;
             for (int i = 0; i < 129; ++i)
                 s += "{\"a\":";
             return s;
         }(),
         "recursion limit exceeded", 1, 5 * 128 + 1},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // Both readers must refuse the same input at the same place with the same message.
        for (bool ordered : {false, true}) {
            auto r = ordered ? json::parse_ordered(c.input) : json::parse(c.input);
            // If a case is wrongly accepted, the message shows the value that was read.
            ASSERT_FALSE(r.has_value()) << json::to_string(*r);
            EXPECT_EQ(r.error().message, c.message);
            EXPECT_EQ(r.error().line, c.line);
            EXPECT_EQ(r.error().column, c.column);
        }
    });
}

TEST(JsonParse, ErrorTextCarriesPlace) {
    auto r = json::parse("{\n  \"a\": 1,\n  \"b\" 2\n}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "expected `:` at line 3 column 7");
}

// A million '[' bytes with no closing brackets must end with the depth message, not EOF, so the
// depth check fires on the way in, at bracket 129, long before the end of input is reached.
TEST(JsonParse, DeepInputDoesNotOverflowTheStack) {
    std::string deep(1'000'000, '[');
    auto r = json::parse(deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

// The plain reading keeps two members, and "b" holds 3, the later value. The ordered reading keeps
// all three entries in source order and writes them back byte for byte. find on either answers
// with the last "b", and find on a non-object gives nullptr.
TEST(JsonParse, RepeatedKeysKeepLastValueButOrderedKeepsAll) {
    const std::string text = R"({"b":1,"a":2,"b":3})";
    json::Value plain = parse_ok(text);
    ASSERT_TRUE(plain.is_object());
    EXPECT_EQ(plain.if_object()->size(), 2u);
    EXPECT_EQ(json::to_string(plain), R"({"a":2,"b":3})");

    auto ordered = json::parse_ordered(text);
    ASSERT_TRUE(ordered.has_value());
    const json::Record* rec = ordered->if_record();
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->entries.size(), 3u);
    EXPECT_EQ(rec->entries[0].first, "b");
    EXPECT_EQ(rec->entries[1].first, "a");
    EXPECT_EQ(rec->entries[2].first, "b");
    EXPECT_EQ(json::to_string(*ordered), text);
    // Lookup sees the last occurrence, like the map does.
    EXPECT_EQ(*ordered->find("b"), json::Value(3));
    EXPECT_EQ(*plain.find("b"), json::Value(3));
    EXPECT_EQ(ordered->find("zz"), nullptr);
    EXPECT_EQ(json::Value(1).find("a"), nullptr);
}

// The object a map would build from the ordered reading: keys in byte order, the last of
// a repeated key winning, at every depth.
json::Value as_map_would_build(const json::Value& v) {
    // Rebuilds depth by depth. insert_or_assign lets a later duplicate overwrite an earlier one,
    // and std::string ordering compares bytes as unsigned, as the parser's sorting does.
    if (const json::Record* r = v.if_record()) {
        std::map<std::string, json::Value, std::less<>> map;
        for (const auto& [key, member] : r->entries)
            map.insert_or_assign(key, as_map_would_build(member));
        // The result is a Record filled in sorted order, so its text can be compared with the
        // plain reading's text.
        json::Record sorted;
        for (auto& [key, member] : map)
            sorted.add(key, std::move(member));
        return json::Value(std::move(sorted));
    }
    if (const json::Array* a = v.if_array()) {
        json::Array out;
        for (const json::Value& e : *a)
            out.push_back(as_map_would_build(e));
        return json::Value(std::move(out));
    }
    // Scalars have no member order and are returned as they are.
    return v;
}

// Checks that the plain reading of each text matches the ordered reading folded as a map would
// fold it, in both compact and pretty form, nested objects included.
TEST(JsonParse, ObjectsAtEveryDepthAnswerAsAMapWould) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"sorted", R"({"a":1,"b":2,"c":3})"},
        {"reversed", R"({"c":1,"b":2,"a":3})"},
        {"repeat first and last", R"({"k":1,"a":2,"k":3,"z":4,"k":5})"},
        {"repeat in a row", R"({"x":1,"x":2,"x":3})"},
        {"prefixes and bytes", "{\"ab\":1,\"a\":2,\"\":3,\"B\":4,\"\xC3\xA9\":5,\"a\\u0000\":6}"},
        {"objects in arrays in objects",
         R"({"p":[{"z":1,"y":[{"b":1,"a":2,"b":3}],"x":{}},[],{"q":[1,{"m":2,"m":{"n":1}}]}],"a":[]})"},
        {"arrays in arrays", "[[1,[2,[3,{\"b\":[4],\"a\":[[5]]}]]],[],[[]]]"},
        {"siblings after a deep one",
         R"({"a":{"b":{"c":{"d":[1,2,3]}}},"e":[{"f":1},{"f":2}],"g":3})"},
        {"many members",
         [] {
             std::string t = "{";
             // Keys are (i × 7919) mod 211, so 300 members share at most 211 keys and some repeat;
             // for example, i = 1 gives "k112". The later value must win, and keys must sort by
             // bytes, so "k112" comes before "k2".
             for (int i = 0; i < 300; ++i)
                 t += fmt::format("{}\"k{}\":{}", i ? "," : "", (i * 7919) % 211, i);
             return t + "}";
         }()},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto plain = json::parse(c.text);
        auto ordered = json::parse_ordered(c.text);
        ASSERT_TRUE(plain.has_value()) << plain.error().to_string();
        ASSERT_TRUE(ordered.has_value());
        // The texts are compared rather than the values, because an Object never equals a Record,
        // even with the same members.
        EXPECT_EQ(json::to_string(*plain), json::to_string(as_map_would_build(*ordered)));
        EXPECT_EQ(json::to_pretty_string(*plain),
                  json::to_pretty_string(as_map_would_build(*ordered)));
    });
}

TEST(JsonParse, AFailedReadLeavesNothingForTheNextOne) {
    // Each fault strikes with containers open at several depths; the next read on the same
    // thread must not see what the failed one had gathered.
    const char* failing[] = {
        R"({"a":[1,{"b":2,"c":[3,4,)",
        R"([{"x":1},{"y":[{"z":)",
        R"({"a":{"b":{"c":1,"d":[1,2,x]}}})",
    };
    const std::string good = R"({"m":[{"n":1},2],"o":{"p":[]}})";
    // A good read follows each failing one. Its exact text is checked, so leftover members from
    // the failed read would show up as extra or misplaced entries.
    for (const char* text : failing) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(json::parse(text).has_value());
        auto r = json::parse(good);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(json::to_string(*r), good);
    }
    // A huge array, then a small read: the answer is unaffected by what was kept.
    std::string big = "[";
    // The first element has no leading comma, which keeps the array valid JSON.
    for (int i = 0; i < 100'000; ++i)
        big += i ? ",{\"a\":1}" : "{\"a\":1}";
    big += "]";
    auto huge = json::parse(big);
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->if_array()->size(), 100'000u);
    // A small read after the 100,000-element one must still give exactly the small document.
    EXPECT_EQ(json::to_string(*json::parse(good)), good);
}

// A json::Object against std::map under one random sequence of every kind of change:
// the same answers, the same members in the same order after each step.
TEST(JsonObject, AnswersAsAMapThroughRandomChanges) {
    using Map = std::map<std::string, json::Value, std::less<>>;
    // std::map is the reference model. Every operation is applied to both containers, and each
    // answer is compared.
    Map model;
    json::Object object;
    // A fixed seed makes the 4000 steps the same on every run, so a failure can be reproduced.
    std::mt19937 random(20261212);
    // The keys include the empty key, case variants, a multi-byte key, a key with a control byte
    // and a key long enough to leave a small-string buffer, so byte ordering and heap-held keys
    // are both exercised.
    const std::string keys[] = {
        "", "a", "ab", "b", "B", "z", "\xC3\xA9", "a_long_key_beyond_sso", "m", "a\x01"};
    auto pick = [&] { return keys[random() % std::size(keys)]; };
    // Compares size, emptiness and the full in-order walk. An ASSERT inside this lambda leaves
    // only the lambda, so the random loop keeps going after a failure.
    auto same = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(object.size(), model.size());
        EXPECT_EQ(object.empty(), model.empty());
        auto it = object.begin();
        for (const auto& [key, value] : model) {
            EXPECT_EQ(it->first, key);
            EXPECT_EQ(it->second, value);
            ++it;
        }
    };
    for (int step = 0; step < 4000; ++step) {
        const std::string key = pick();
        const json::Value value(static_cast<int>(random() % 100));
        // Cases 0 through 7 change the containers. The default case, which covers one of nine
        // draws, only queries them.
        switch (random() % 9) {
            case 0: {
                // second is true when the key was new and false when an existing value was
                // overwritten. Both containers must agree, and the returned iterators must name
                // the same key.
                auto a = object.insert_or_assign(key, value);
                auto b = model.insert_or_assign(key, value);
                EXPECT_EQ(a.second, b.second);
                EXPECT_EQ(a.first->first, b.first->first);
                same("insert_or_assign");
                break;
            }
            case 1: {
                // emplace leaves an existing member alone, so the returned value must be the old
                // one in both containers.
                auto a = object.emplace(key, value);
                auto b = model.emplace(key, value);
                EXPECT_EQ(a.second, b.second);
                EXPECT_EQ(a.first->second, b.first->second);
                same("emplace");
                break;
            }
            case 2: {
                // The key is passed as a string_view, which exercises the lookup-by-view path that
                // std::map reaches through std::less<>.
                auto a = object.try_emplace(std::string_view(key), value);
                auto b = model.try_emplace(key, value);
                EXPECT_EQ(a.second, b.second);
                same("try_emplace");
                break;
            }
            case 3:
                object[key] = value;
                model[key] = value;
                same("operator[]");
                break;
            case 4:
                EXPECT_EQ(object.erase(key), model.erase(key));
                same("erase by key");
                break;
            // Erasing at an iterator returns the following member, or end. Both containers must
            // step to the same next key.
            case 5: {
                auto a = object.find(key);
                auto b = model.find(key);
                ASSERT_EQ(a == object.end(), b == model.end());
                if (b != model.end()) {
                    auto next_a = object.erase(a);
                    auto next_b = model.erase(b);
                    ASSERT_EQ(next_a == object.end(), next_b == model.end());
                    if (next_b != model.end()) {
                        EXPECT_EQ(next_a->first, next_b->first);
                    }
                }
                same("erase at");
                break;
            }
            // take has no std::map counterpart. It removes the member and returns its value, or
            // nothing if the key is absent, so the model uses find and erase.
            case 6: {
                auto taken = object.take(key);
                auto b = model.find(key);
                ASSERT_EQ(taken.has_value(), b != model.end());
                if (taken) {
                    EXPECT_EQ(*taken, b->second);
                    model.erase(b);
                }
                same("take");
                break;
            }
            case 7: {
                auto a = object.insert({key, value});
                auto b = model.insert({key, value});
                EXPECT_EQ(a.second, b.second);
                same("insert");
                break;
            }
            // at on a missing key must throw std::out_of_range, as std::map does.
            default: {
                EXPECT_EQ(object.contains(key), model.contains(key));
                EXPECT_EQ(object.count(key), model.count(key));
                auto lb_a = object.lower_bound(key);
                auto lb_b = model.lower_bound(key);
                ASSERT_EQ(lb_a == object.end(), lb_b == model.end());
                if (lb_b != model.end()) {
                    EXPECT_EQ(lb_a->first, lb_b->first);
                }
                if (model.contains(key)) {
                    EXPECT_EQ(object.at(key), model.at(key));
                } else {
                    EXPECT_THROW((void)object.at(key), std::out_of_range);
                }
                break;
            }
        }
    }
}

TEST(JsonObject, BuiltFromListsAndMembersLikeAMapAndAParse) {
    // A list keeps the first of a repeated key (as a map's constructor does); loose members
    // keep the last (as a parsed text does).
    json::Object listed{{"b", 1}, {"a", 2}, {"b", 3}};
    // The list holds "b" twice. The first "b" (1) is kept, giving {"a":2,"b":1}.
    EXPECT_EQ(json::to_string(json::Value(listed)), R"({"a":2,"b":1})");
    std::vector<json::Object::value_type> loose;
    loose.emplace_back("b", 1);
    loose.emplace_back("a", 2);
    loose.emplace_back("b", 3);
    loose.emplace_back("", 4);
    loose.emplace_back("a", 5);
    // from_members keeps the last of each key: "b" is 3, "a" is 5 and "" is 4. These are then
    // sorted into "", "a", "b".
    json::Object built = json::Object::from_members(std::move(loose));
    EXPECT_EQ(json::to_string(json::Value(built)), R"({"":4,"a":5,"b":3})");
    // Loose members must give the same Object as parsing the same member sequence.
    EXPECT_EQ(built, *json::parse(R"({"b":1,"a":2,"b":3,"":4,"a":5})")->if_object());
    // The two objects differ only in "b": 3 here against 1 in the listed object.
    EXPECT_NE(built, listed);
    // Reverse iteration walks the same order backwards.
    std::string keys;
    // The empty key adds just ";", which is why the result ends in ";;".
    for (auto it = built.rbegin(); it != built.rend(); ++it)
        keys += it->first + ";";
    EXPECT_EQ(keys, "b;a;;");
}

TEST(JsonParse, OrderedRecordsCarryTheirClosingBrace) {
    auto r = json::parse_ordered("{\n  \"a\": {\"x\": 1},\n  \"b\": []\n}");
    ASSERT_TRUE(r.has_value());
    const json::Record* outer = r->if_record();
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->line, 4u);
    EXPECT_EQ(outer->column, 1u);
    const json::Record* inner = outer->entries[0].second.if_record();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->line, 2u);
    EXPECT_EQ(inner->column, 15u);
    // Positions are not part of equality.
    json::Record built;
    built.add("x", 1);
    // The built Record has no source position but still equals the parsed one.
    EXPECT_EQ(*inner, built);
}

TEST(JsonNumber, TextIsKeptAndReadOnDemand) {
    struct Case {
        const char* text;
        bool integer;
        std::optional<std::int64_t> i64;
        std::optional<std::uint64_t> u64;
        std::optional<double> dbl;
    };
    // is_integer depends on the text, not the value: "1e2" is 100 but is not an integer.
    // "9223372036854775808" is one past INT64_MAX, so it fits u64 but not i64.
    // "18446744073709551616" fits neither and is read only as a double. "1e400" overflows to no
    // double, while "1e-400" underflows to 0.0 and "1e-310" stays as a subnormal.
    const Case cases[] = {
        {"0", true, 0, 0u, 0.0},
        {"-0", true, 0, 0u, -0.0},
        {"1.50", false, std::nullopt, std::nullopt, 1.5},
        {"1e2", false, std::nullopt, std::nullopt, 100.0},
        {"1E2", false, std::nullopt, std::nullopt, 100.0},
        {"-7", true, -7, std::nullopt, -7.0},
        {"9223372036854775807", true, INT64_MAX, 9223372036854775807u, 9223372036854775807.0},
        {"9223372036854775808", true, std::nullopt, 9223372036854775808u, 9223372036854775808.0},
        {"-9223372036854775808", true, INT64_MIN, std::nullopt, -9223372036854775808.0},
        {"18446744073709551615", true, std::nullopt, UINT64_MAX, 18446744073709551615.0},
        {"18446744073709551616", true, std::nullopt, std::nullopt, 18446744073709551616.0},
        {"1e400", false, std::nullopt, std::nullopt, std::nullopt},
        {"-1e400", false, std::nullopt, std::nullopt, std::nullopt},
        {"1e-400", false, std::nullopt, std::nullopt, 0.0},
        {"1e-310", false, std::nullopt, std::nullopt, 1e-310},
        {"0.1000000000000000055511151231257827", false, std::nullopt, std::nullopt, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        json::Value v = parse_ok(c.text);
        const json::Number* n = v.if_number();
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->text(), c.text);
        EXPECT_EQ(n->is_integer(), c.integer);
        EXPECT_EQ(n->as_i64(), c.i64);
        EXPECT_EQ(n->as_u64(), c.u64);
        // EXPECT_EQ on doubles treats -0.0 and 0.0 as equal, so the "-0" case does not check the
        // sign here.
        EXPECT_EQ(n->as_double(), c.dbl);
        EXPECT_EQ(json::to_string(v), c.text);
    }
    // Numbers compare by text: 1.50 and 1.5 are different values.
    EXPECT_NE(parse_ok("1.50"), parse_ok("1.5"));
}

TEST(JsonNumber, FromDoubleWritesShortestText) {
    struct Case {
        double value;
        const char* text;
    };
    // Magnitudes from 1e-5 to 1e15 are written as plain decimals with at least one fractional
    // digit, while 1e-6 and below, and 1e16 and above, take an exponent with no "+" and no leading
    // zeros. 1234567890123456.7 is not representable: doubles there are 0.25 apart, so it is
    // stored as ...56.75, which reads back from the shorter "...56.8".
    const Case cases[] = {
        {1.5, "1.5"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {123.456, "123.456"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000015, "0.000015"},
        {1e-6, "1e-6"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1234567890123456.7, "1234567890123456.8"},
        {-2e20, "-2e20"},
        {1e100, "1e100"},
        {123456789012345680000.0, "1.2345678901234568e20"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {-3.25, "-3.25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        json::Number n = json::Number::from_double(c.value);
        EXPECT_EQ(n.text(), c.text);
        // Text from a double always carries a point or an exponent, so it never counts as an
        // integer.
        EXPECT_FALSE(n.is_integer());
        // The text reads back as the same binary64 value, and is valid JSON.
        ASSERT_TRUE(n.as_double().has_value());
        // The sign is checked separately because -0.0 == 0.0 would hide a lost minus sign.
        EXPECT_EQ(std::signbit(*n.as_double()), std::signbit(c.value));
        EXPECT_EQ(*n.as_double(), c.value);
        EXPECT_TRUE(json::parse(n.text()).has_value());
    }
    // Non-finite input must not turn into a finite number; the text reads as no value.
    for (double bad :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        // The text must still be valid JSON, yet reading it as a double must give nothing, so
        // infinity and NaN never come back as finite numbers.
        json::Number n = json::Number::from_double(bad);
        EXPECT_FALSE(n.as_double().has_value()) << n.text();
        EXPECT_TRUE(json::parse(n.text()).has_value());
    }
}

TEST(JsonNumber, IntegersFromCode) {
    EXPECT_EQ(json::Number::from_int(INT64_MIN).text(), "-9223372036854775808");
    EXPECT_EQ(json::Number::from_uint(UINT64_MAX).text(), "18446744073709551615");
    EXPECT_EQ(json::to_string(json::Value(-5)), "-5");
    // A uint8_t is written as the number 200, not as a character.
    EXPECT_EQ(json::to_string(json::Value(std::uint8_t{200})), "200");
    // from_double keeps ".0" on whole numbers, which marks them as floating point.
    EXPECT_EQ(json::to_string(json::Value::from_double(2.0)), "2.0");
}

TEST(JsonWrite, PrettyLayoutIsByteExact) {
    json::Object inner;
    inner["x"] = json::Value(1);
    inner["empty_obj"] = json::Value(json::Object{});
    json::Array arr{json::Value(true), json::Value(), json::Value(json::Array{}),
                    json::Value(inner)};
    json::Object top;
    top["name"] = json::Value("\xE6\x9C\x8B\xE5\x8F\x8B");
    top["list"] = json::Value(arr);
    top["esc"] = json::Value(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f", 14));
    top["n"] = json::Value(json::Number::from_text("1.50"));
    const std::string expected =
        "{\n"
        "  \"esc\": \"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\",\n"
        "  \"list\": [\n"
        "    true,\n"
        "    null,\n"
        "    [],\n"
        "    {\n"
        "      \"empty_obj\": {},\n"
        "      \"x\": 1\n"
        "    }\n"
        "  ],\n"
        "  \"n\": 1.50,\n"
        "  \"name\": \"\xE6\x9C\x8B\xE5\x8F\x8B\"\n"
        "}";
    EXPECT_EQ(json::to_pretty_string(json::Value(top)), expected);

    EXPECT_EQ(json::to_pretty_string(json::Value(json::Object{})), "{}");
    EXPECT_EQ(json::to_pretty_string(json::Value(json::Array{})), "[]");
    EXPECT_EQ(json::to_pretty_string(json::Value("a")), "\"a\"");
}

TEST(JsonWrite, RecordsKeepEntryOrder) {
    json::Record r;
    // add returns the Record so calls can be chained. Both writers keep the duplicate "z" and the
    // insertion order.
    r.add("z", 1).add("a", json::Value(json::Array{json::Value(2)})).add("z", 3);
    json::Value v(r);
    EXPECT_EQ(json::to_string(v), R"({"z":1,"a":[2],"z":3})");
    EXPECT_EQ(json::to_pretty_string(v), "{\n  \"z\": 1,\n  \"a\": [\n    2\n  ],\n  \"z\": 3\n}");
    EXPECT_EQ(json::to_pretty_string(json::Value(json::Record{})), "{}");
}

TEST(JsonWrite, CompactHasNoBlanks) {
    json::Object o;
    o["b"] = json::Value(json::Array{json::Value(true), json::Value()});
    o["a"] = json::Value(1);
    EXPECT_EQ(json::to_string(json::Value(o)), R"({"a":1,"b":[true,null]})");
    std::string out = "x";
    // write_compact appends to the string it is given rather than replacing it.
    json::write_compact(out, json::Value(false));
    EXPECT_EQ(out, "xfalse");
}

TEST(JsonWrite, EveryControlCharacterEscapesLowerCase) {
    std::string all;
    for (int c = 0; c < 0x20; ++c)
        all.push_back(static_cast<char>(c));
    std::string out;
    json::write_string(out, all);
    EXPECT_EQ(out,
              "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
              "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
              "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
    auto back = json::parse(out);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back->if_string(), all);
}

TEST(JsonWrite, TheAsciiFormEscapesEveryCharacterBeyondAscii) {
    struct Case {
        const char* name;
        std::string text;
        std::string ascii;  // the string literal in the ASCII form
    };
    const Case cases[] = {
        {"empty", "", R"("")"},
        {"plain, solidus and DEL stay", "a/b\x7F", "\"a/b\x7F\""},
        {"short escapes and a control character", "\"\\\b\f\n\r\t\x01",
         R"("\"\\\b\f\n\r\t\u0001")"},
        {"two, three and four bytes", "\xC3\xA9\xE5\xBC\xA0\xF0\x9F\xA6\x93",
         R"("\u00e9\u5f20\ud83e\udd93")"},
        {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        {"a lone continuation byte", "a\x80z", R"("a\ufffdz")"},
        {"an overlong form", "\xC0\xAF", R"("\ufffd\ufffd")"},
        {"an encoded surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"a sequence cut short before an escape", "\xE5\xBC\n", R"("\ufffd\n")"},
        {"a sequence cut short at the end", "x\xF0\x9F\xA6", R"("x\ufffd")"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        std::string out = "<";
        json::write_ascii_string(out, c.text);
        EXPECT_EQ(out, "<" + c.ascii);
        // Read back, it is the text as a browser decodes it.
        auto back = json::parse(c.ascii);
        ASSERT_TRUE(back.has_value());
        std::string plain;
        json::write_string(plain, c.text);
        auto decoded = json::parse(plain);
        // The plain writing is compared only when it reads back. For bytes the parser refuses,
        // only the ASCII form is checked.
        if (decoded.has_value()) {
            EXPECT_EQ(*back, *decoded);
        }
    });
    json::Record record;
    record.add("\xE9\x94\xAE", json::Array{json::Value("\xC3\xA9"), json::Value(true)});
    record.add("n", json::Value(json::Number::from_text("2.50")));
    std::string out;
    json::write_compact_ascii(out, json::Value(std::move(record)));
    // Keys are escaped too, and the number keeps its text "2.50".
    EXPECT_EQ(out, R"({"\u952e":["\u00e9",true],"n":2.50})");
}

TEST(JsonWrite, RoundTripsThroughBothWriters) {
    const char* docs[] = {
        R"({"id":"x","list":[1,2.50,-0,1E400,{"deep":[[],[{}]]}],"s":"\u00e9\ud83d\ude00\\\"\n","t":true})",
        R"([null,false,"",0.0,123456789012345678901234567890])",
        "\"\xE4\xB8\xAD\xE6\x96\x87 / \x7F\"",
        "{\"\":{\"\":{\"\":[]}}}",
    };
    for (const char* d : docs) {
        SCOPED_TRACE(d);
        json::Value v = parse_ok(d);
        // Both writers must give text that reads back to an equal value. The documents include
        // "-0", "1E400" and a 30-digit integer, whose texts must survive unchanged.
        auto compact = json::parse(json::to_string(v));
        ASSERT_TRUE(compact.has_value());
        EXPECT_EQ(*compact, v);
        auto pretty = json::parse(json::to_pretty_string(v));
        ASSERT_TRUE(pretty.has_value());
        EXPECT_EQ(*pretty, v);
        // Written text is stable: writing what was read reproduces it.
        EXPECT_EQ(json::to_pretty_string(*pretty), json::to_pretty_string(v));

        // Pretty output is sorted and free of duplicates, so reading it in order and writing it
        // compactly must match the plain compact text.
        auto ordered = json::parse_ordered(json::to_pretty_string(v));
        ASSERT_TRUE(ordered.has_value());
        EXPECT_EQ(json::to_string(*ordered), json::to_string(v));
    }
}

TEST(JsonValue, EqualityIsDeepAndTyped) {
    EXPECT_EQ(parse_ok(R"({"a":[1,{"b":null}]})"), parse_ok(R"({ "a" : [1, {"b": null}] })"));
    EXPECT_NE(parse_ok(R"({"a":[1,{"b":null}]})"), parse_ok(R"({"a":[1,{"b":false}]})"));
    EXPECT_NE(parse_ok("[1,2]"), parse_ok("[2,1]"));
    EXPECT_NE(parse_ok("\"1\""), parse_ok("1"));
    // A map and a record with the same entries are different shapes.
    EXPECT_NE(parse_ok(R"({"a":1})"), *json::parse_ordered(R"({"a":1})"));
    EXPECT_NE(*json::parse_ordered(R"({"a":1,"b":2})"), *json::parse_ordered(R"({"b":2,"a":1})"));
}

// Texts and numbers around the edges of a String's room, as values hold them: inline up
// to 30 bytes, a shared UUID text, owned texts of 31, 36 and 37 bytes.
struct TextCase {
    const char* name;
    std::string text;
    bool number;
};

// Each case sits on an edge of the inline limit. A 36-byte text differs in storage depending on
// whether it has the UUID shape, and numbers test the same limits through a Number's text.
std::vector<TextCase> value_text_cases() {
    return {
        {"empty", "", false},
        {"23 bytes", std::string(23, 'x'), false},
        {"24 bytes, a timestamp in Z", "2021-04-17T18:39:36.814Z", false},
        {"29 bytes, a timestamp with offset", "2024-02-22T02:19:39.345+00:00", false},
        {"30 bytes", std::string(30, 'y'), false},
        {"31 bytes", std::string(31, 'z'), false},
        {"36 bytes, a UUID (shared)", "6f1c0a52-3d7e-4b8a-9c2d-1e5f7a9b3c4e", false},
        {"36 bytes, no UUID (owned)", std::string(36, 'u'), false},
        {"37 bytes", std::string(37, 'v'), false},
        {"NULs, 30 bytes", std::string(30, '\0'), false},
        {"number of 29 bytes", "12345678901234567890123456789", true},
        {"number of 30 bytes", "-123456789012345678901234567.9", true},
        {"number of 37 bytes", "1234567890123456789012345678901234567", true},
    };
}

json::Value make_value(const TextCase& c) {
    if (c.number)
        return json::Value(json::Number::from_text(c.text));
    return json::Value(json::String(c.text));
}

// Checks the type, the bytes, the NUL written after the last byte, the heap placement and equality
// with a freshly made value. The NUL check matters for the case made of NUL bytes.
void expect_holds(const json::Value& v, const TextCase& c) {
    ASSERT_EQ(v.type(), c.number ? json::Type::Number : json::Type::String);
    const json::String& text = c.number ? v.if_number()->text() : *v.if_string();
    EXPECT_EQ(text.view(), c.text);
    EXPECT_EQ(text.c_str()[text.size()], '\0');
    // Heap placement is decided by length alone, so the shared 36-byte UUID counts as on the heap,
    // just like the owned texts of 31 bytes and more.
    EXPECT_EQ(text.on_heap(), c.text.size() > json::String::kInline);
    EXPECT_EQ(v, make_value(c));
}

TEST(JsonValue, TextsKeepTheirTypeThroughEveryChange) {
    const std::vector<TextCase> cases = value_text_cases();
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        json::Value v = make_value(c);
        expect_holds(v, c);

        // Copies and moves of the value.
        json::Value copy(v);
        expect_holds(copy, c);
        json::Value moved(std::move(copy));
        expect_holds(moved, c);
        json::Value assigned(json::Array{json::Value(1)});
        assigned = v;
        expect_holds(assigned, c);
        json::Value move_assigned(json::Object{{"k", json::Value(true)}});
        move_assigned = std::move(assigned);
        expect_holds(move_assigned, c);
        // Copy-assigns the value to itself through a const reference. The value must survive.
        move_assigned = std::as_const(move_assigned);
        expect_holds(move_assigned, c);
        // A moved-from value keeps its type, empty (as a moved-from std::variant would).
        EXPECT_EQ(copy.type(), v.type());  // NOLINT(bugprone-use-after-move)

        // Changes through the text the value holds leave its type alone.
        if (!c.number) {
            // Each string case is assigned, swapped, copied back and moved out against every other
            // string case, covering inline, shared and owned storage in both directions.
            for (const TextCase& other : cases) {
                if (other.number)
                    continue;
                SCOPED_TRACE(other.name);
                json::Value w = v;
                *w.if_string() = json::String(other.text);
                EXPECT_TRUE(w.is_string());
                EXPECT_EQ(*w.if_string(), other.text);
                json::String outside(c.text);
                swap(*w.if_string(), outside);
                EXPECT_TRUE(w.is_string());
                EXPECT_EQ(*w.if_string(), c.text);
                EXPECT_EQ(outside, other.text);
                *w.if_string() = outside;
                EXPECT_EQ(*w.if_string(), other.text);
                // Moving the text out leaves an empty String, and the value still reports the
                // string type.
                const json::String taken(std::move(*w.if_string()));
                EXPECT_EQ(taken, other.text);
                EXPECT_TRUE(w.is_string());
                EXPECT_TRUE(w.if_string()->empty());
            }
        } else {
            json::Value w = v;
            *w.if_number() = json::Number::from_int(7);
            EXPECT_TRUE(w.is_number());
            EXPECT_EQ(w.if_number()->as_i64(), 7);
        }

        // A value moved out of a container that the value itself holds.
        json::Value outer(json::Array{v, json::Value(json::Object{{"a", v}})});
        // The source is an element of the array that outer owns, so the element has to be taken
        // before outer's old contents are destroyed.
        outer = std::move(outer.if_array()->at(0));
        expect_holds(outer, c);
        json::Value nested(json::Object{{"a", v}});
        // Assigns from a member of the value's own object, which also reads from storage the
        // assignment replaces.
        nested = (*nested.if_object())["a"];
        expect_holds(nested, c);
    }
}

TEST(JsonValue, TextValuesCopyAcrossThreads) {
    const std::vector<TextCase> cases = value_text_cases();
    json::Array all;
    for (const TextCase& c : cases)
        all.push_back(make_value(c));
    const json::Value source(std::move(all));
    constexpr int kThreads = 8;
    // Each thread writes only its own slot, so the vector needs no lock.
    std::vector<json::Value> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // All eight threads copy the same source while also making fresh values, so the
                // shared-text table is read and added to at the same time.
                json::Value copy(source);
                // Each thread also makes its own: shared texts are found or added at once.
                json::Array own;
                for (const TextCase& c : cases)
                    own.push_back(make_value(c));
                EXPECT_EQ(json::Value(std::move(own)), copy);
                made[t] = std::move(copy);
            }
        });
    for (auto& th : threads)
        th.join();
    for (const json::Value& v : made) {
        ASSERT_TRUE(v.is_array());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            expect_holds(v.if_array()->at(i), cases[i]);
        }
    }
}

TEST(JsonValue, EveryTypeSurvivesCopiesMovesAndParsing) {
    const json::Value values[] = {
        json::Value(),
        json::Value(true),
        json::Value(false),
        json::Value(-12),
        json::Value("text"),
        json::Value(json::Array{json::Value(1), json::Value("2024-02-22T02:19:39.345+00:00")}),
        json::Value(json::Object{{"a", json::Value(1)}, {"b", json::Value(json::Array{})}}),
        json::Value(json::Record{{{"b", json::Value(1)}, {"a", json::Value(2)}}}),
    };
    for (const json::Value& v : values) {
        SCOPED_TRACE(json::to_string(v));
        const json::Value copy(v);
        EXPECT_EQ(copy, v);
        EXPECT_EQ(copy.type(), v.type());
        json::Value moved(copy);
        const json::Value target(std::move(moved));
        EXPECT_EQ(target, v);
        EXPECT_EQ(moved.type(), v.type());  // NOLINT(bugprone-use-after-move)
        for (const json::Value& w : values)
            EXPECT_EQ(w == v, &w == &v);
        // A Record is skipped because parsing its text gives an Object, which never equals a
        // Record.
        if (!v.is_record()) {
            EXPECT_EQ(parse_ok(json::to_string(v)), v);
        }
    }
    // Texts read from a document hold their timestamps in place.
    const json::Value doc = parse_ok(
        R"({"created_at":"2024-02-22T02:19:39.345+00:00","updated_at":"2021-04-17T18:39:36.814Z"})");
    for (const auto& [key, value] : *doc.if_object()) {
        SCOPED_TRACE(key.view());
        // These timestamps are 29 and 24 bytes long, within the inline limit, so parsing must not
        // put them on the heap.
        EXPECT_FALSE(value.if_string()->on_heap());
    }
}

TEST(JsonValue, DescribeNamesTypeAndShortValue) {
    struct Case {
        json::Value value;
        const char* words;
    };
    // Integers show their text, so the u64 maximum stays exact. Floating-point numbers show the
    // double read from the text, so "1.50" becomes 1.5 and "1e2" becomes 100.0. Containers show
    // only their kind, and Objects and Records both show as "a map".
    const Case cases[] = {
        {json::Value("abc"), "string \"abc\""},
        {json::Value(7), "integer `7`"},
        {json::Value(-7), "integer `-7`"},
        {json::Value(json::Number::from_text("18446744073709551615")),
         "integer `18446744073709551615`"},
        {json::Value(json::Number::from_text("1.50")), "floating point `1.5`"},
        {json::Value(json::Number::from_text("1e2")), "floating point `100.0`"},
        {json::Value(true), "boolean `true`"},
        {json::Value(false), "boolean `false`"},
        {json::Value(), "null"},
        {json::Value(json::Array{}), "a sequence"},
        {json::Value(json::Object{}), "a map"},
        {json::Value(json::Record{}), "a map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(json::describe(c.value), c.words);
    }
}

}  // namespace
