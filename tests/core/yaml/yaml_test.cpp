/*
 * Tests a YAML reader and writer by building expected Node trees and comparing them with what the
 * code produces. parse turns text into a Node tree. It resolves plain scalars by the core schema,
 * applies explicit tags, copies aliased nodes and keeps mapping entries in document order. It
 * rejects faults with a message naming line and column. to_string and write turn a Node back into
 * block-style text and quote any string that would otherwise read back as something else. Most
 * checks end with a round trip, parsing the written text and expecting the original tree back.
 */
#include "core/yaml/yaml.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/cases.hpp"

namespace kithward_core::yaml {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Small builders keep the expectation tables short; i64 and u64 differ only in the argument type
// they pass to Node::integer.
Node str(std::string s) {
    return Node::string(std::move(s));
}
Node i64(std::int64_t v) {
    return Node::integer(v);
}
Node u64(std::uint64_t v) {
    return Node::integer(v);
}
// Builds a mapping with exactly one entry, used for nested expectations and for wrapping a value
// to write.
Node map1(Node k, Node v) {
    return Node::mapping(Mapping{{std::move(k), std::move(v)}});
}

// The value of "v" in a one-entry document "v: <text>".
Node value_of(const std::string& text) {
    // Every row becomes a one-entry block mapping; an empty text gives "v: \n", which the table
    // expects to read as null.
    auto r = parse("v: " + text + "\n");
    // A failed parse reports the input and the parser's message, then returns a null Node so that
    // row fails its comparison instead of stopping the test.
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
    if (!r)
        return Node();
    const Mapping* m = r->if_mapping();
    EXPECT_NE(m, nullptr);
    // Returns null when the result is not a one-entry mapping, so a row whose text adds keys fails
    // rather than reading the wrong entry.
    return m && m->size() == 1 ? (*m)[0].second : Node();
}

// Only the listed spellings of null, true and false resolve. Mixed case like "nULL" and words like
// "yes" stay strings. "-0" gives u64(0), and "0123" reads as decimal 123. "0b101" and "1_000" are
// strings, and quoting or a block scalar keeps digits as a string. An explicit tag such as !!float
// turns integer text into a double. "!" gives a plain string, while a local tag is kept with
// Node::tagged.
TEST(YamlRead, ResolvesPlainScalarsByTheCoreSchema) {
    // Each row pairs the text after "v: " with the Node value_of should return for it.
    kithward_test::expect_rows<std::string, Node>(
        value_of,
        {
            {"~", Node()},
            {"null", Node()},
            {"Null", Node()},
            {"NULL", Node()},
            {"", Node()},
            {"nULL", str("nULL")},
            {"true", Node::boolean(true)},
            {"True", Node::boolean(true)},
            {"TRUE", Node::boolean(true)},
            {"false", Node::boolean(false)},
            {"FALSE", Node::boolean(false)},
            {"tRUE", str("tRUE")},
            {"yes", str("yes")},
            {"no", str("no")},
            {"on", str("on")},
            {"0", u64(0)},
            {"-0", u64(0)},
            {"+12", u64(12)},
            {"-12", i64(-12)},
            {"0123", u64(123)},
            {"9007199254740993", u64(9007199254740993ull)},
            {"18446744073709551615", u64(18446744073709551615ull)},
            {"-9223372036854775808", i64(INT64_MIN)},
            // Beyond 64 bits a decimal integer keeps its text, never an approximating float.
            {"18446744073709551616", Node::big_integer("18446744073709551616")},
            {"-9223372036854775809", Node::big_integer("-9223372036854775809")},
            {"+12345678901234567890123", Node::big_integer("+12345678901234567890123")},
            {"!!int 12345678901234567890123", Node::big_integer("12345678901234567890123")},
            {"!!float 12345678901234567890123", Node::floating(1.2345678901234568e22)},
            {"0x1F", u64(31)},
            {"0xffffffffffffffff", u64(UINT64_MAX)},
            // So does a hexadecimal or octal one: a core-schema reader takes it for an integer.
            {"0x10000000000000000", Node::big_integer("0x10000000000000000")},
            {"0o2000000000000000000000", Node::big_integer("0o2000000000000000000000")},
            {"!!int 0x10000000000000000", Node::big_integer("0x10000000000000000")},
            {"!!float 0x10000000000000000", Node::floating(18446744073709551616.0)},
            {"!!float 0o2000000000000000000000", Node::floating(18446744073709551616.0)},
            {"0x1G", str("0x1G")},
            {"0o17", u64(15)},
            {"0o8", str("0o8")},
            {"0x", str("0x")},
            {"0b101", str("0b101")},
            {"1_000", str("1_000")},
            {"1.5", Node::floating(1.5)},
            {"-1.5", Node::floating(-1.5)},
            {"+.5", Node::floating(0.5)},
            {"1.", Node::floating(1.0)},
            {"1e3", Node::floating(1000.0)},
            {"1E-3", Node::floating(0.001)},
            {"1e+3", Node::floating(1000.0)},
            {"1e400", Node::floating(HUGE_VAL)},
            {"-1e400", Node::floating(-HUGE_VAL)},
            {"1e-400", Node::floating(0.0)},
            {".inf", Node::floating(HUGE_VAL)},
            {"+.Inf", Node::floating(HUGE_VAL)},
            {"-.INF", Node::floating(-HUGE_VAL)},
            {".iNf", str(".iNf")},
            {".", str(".")},
            {"1e", str("1e")},
            {"e3", str("e3")},
            {"1.2.3", str("1.2.3")},
            {"2024-05-01", str("2024-05-01")},
            {"0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b", str("0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b")},
            {"张三", str("张三")},
            {"'123'", str("123")},
            {"\"true\"", str("true")},
            {"\"\"", str("")},
            {"''", str("")},
            {"|\n  12\n", str("12\n")},
            {"!!str 12", str("12")},
            {"!!int \"12\"", u64(12)},
            {"!!float 1", Node::floating(1.0)},
            {"!!bool 'true'", Node::boolean(true)},
            {"!!null ''", Node()},
            {"! 12", str("12")},
            {"!local 12", Node::tagged("!local", u64(12))},
            {"!local '12'", Node::tagged("!local", str("12"))},
            {"!!binary aGk=", Node::tagged("tag:yaml.org,2002:binary", str("aGk="))},
        });

    // NaN is checked with std::isnan rather than as a row, because a NaN compares unequal to
    // itself.
    Node nan = value_of(".NaN");
    ASSERT_NE(nan.if_float(), nullptr);
    EXPECT_TRUE(std::isnan(*nan.if_float()));
}

// "z" is read before "a" and must stay first, so mappings are not sorted. The explicit "? [1, 2]"
// key yields a sequence as a key, and flow {} and [] give empty collections.
TEST(YamlRead, BuildsCollectionsInDocumentOrder) {
    auto r = parse("z: 1\na:\n  - x\n  - {k: v}\n  - []\nm: {}\n? [1, 2]\n: seq key\n");
    ASSERT_TRUE(r.has_value()) << r.error();
    Node expected = Node::mapping(Mapping{
        {str("z"), u64(1)},
        {str("a"), Node::sequence({str("x"), map1(str("k"), str("v")), Node::sequence({})})},
        {str("m"), Node::mapping({})},
        {Node::sequence({u64(1), u64(2)}), str("seq key")},
    });
    // Comparing the whole tree checks entry order, nesting and scalar types at once.
    EXPECT_EQ(*r, expected);
}

// A bare document start marker, like empty or comment-only text, yields a null document rather
// than an error.
TEST(YamlRead, EmptyOrCommentOnlyTextIsNull) {
    for (std::string text : {"", "\n", "# comment\n", "---\n"}) {
        SCOPED_TRACE(text);
        auto r = parse(text);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(r->is_null());
    }
}

// Each fault must be refused with a message that names its line and column.
TEST(YamlRead, RefusesFaultsWithPlace) {
    std::string many_keys;
    for (int i = 0; i < 40; ++i)
        many_keys += "k" + std::to_string(i) + ": 1\n";
    many_keys += "k33: 2\n";

    // "1" and "0x1" both resolve to integer 1, so duplicate keys are found by resolved value, not
    // by their text.
    const std::vector<kithward_test::NamedCase<std::string>> cases = {
        {"repeated key", "a: 1\nb: 2\na: 3\n", "duplicated mapping key at line 3 column 1"},
        {"repeated key in a long mapping", many_keys, "duplicated mapping key at line 41 column 1"},
        {"equal integers written differently", "1: a\n0x1: b\n",
         "duplicated mapping key at line 2 column 1"},
        {"repeated nested key", "a:\n  b: 1\n  b: 2\n",
         "duplicated mapping key at line 3 column 3"},
        {"second document", "a: 1\n--- b\n", "more than one document at line 2 column 1"},
        {"syntax", "a: [1, 2\n", "flow sequence without a closing bracket at line 2 column 1"},
        {"indentation", "a: 1\n b: 2\n", "invalid multiline plain key at line 1 column 4"},
        {"tab indentation", "a:\n\tb: 1\n",
         "tab character may not be used as indentation at line 2 column 1"},
        {"unknown alias", "a: *nope\n", "unknown anchor `nope` at line 1 column 4"},
        {"control character", "a: \x01\n",
         "control characters are not allowed (0x1) at line 1 column 4"},
        {"C1 control character", "a: b\xc2\x80\n",
         "control characters are not allowed (0x80) at line 1 column 5"},
        {"noncharacter", "a:\n  - \xef\xbf\xbe\n",
         "control characters are not allowed (0xFFFE) at line 2 column 5"},
        {"tag mismatch", "a: !!int 1.5\n", "invalid value `1.5` for tag !!int at line 1 column 4"},
        {"scalar tag on mapping", "a: !!str {b: 1}\n",
         "invalid tag !!str for a mapping at line 1 column 4"},
    };
    // HasSubstr lets the message carry more context than the expected fragment.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto r = parse(c.input);
        ASSERT_FALSE(r.has_value());
        EXPECT_THAT(r.error(), HasSubstr(c.expected));
    });
}

// An alias must yield a node equal to its anchored one, for collections and scalars alike.
TEST(YamlRead, ExpandsAliasesByCopying) {
    auto r = parse("base: &b {x: 1, y: [a]}\ncopy: *b\nscalar: &s hi\nagain: *s\n");
    ASSERT_TRUE(r.has_value()) << r.error();
    const Mapping& m = *r->if_mapping();
    ASSERT_EQ(m.size(), 4u);
    // Entry 1 is the alias copy and entry 0 its anchor.
    EXPECT_EQ(m[1].second, m[0].second);
    EXPECT_EQ(m[3].second, str("hi"));
}

// Level i lists ten aliases of level i-1, so the expanded size grows tenfold per level while the
// text stays small. The parser must count expanded nodes and stop.
TEST(YamlRead, RefusesExplosiveOrDeepInput) {
    // Nine levels of ten aliases each would be 10^9 nodes.
    std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i <= 9; ++i) {
        laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int k = 0; k < 10; ++k)
            laughs += (k ? ", *a" : "*a") + std::to_string(i - 1);
        laughs += "]\n";
    }
    auto r = parse(laughs);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), HasSubstr("aliases expand to too many nodes"));

    // Two hundred nested flow sequences must hit the nesting limit.
    auto deep = parse(std::string(200, '[') + std::string(200, ']'));
    ASSERT_FALSE(deep.has_value());
    EXPECT_THAT(deep.error(), HasSubstr("recursion limit exceeded"));

    // An alias may not carry a shallow anchor past the depth limit either.
    std::string nested = "a: &a " + std::string(100, '[') + std::string(100, ']') +
                         "\nb: " + std::string(100, '[') + "*a" + std::string(100, ']') + "\n";
    // Anchor a holds 100 nested sequences and b wraps its alias in another 100, so the copy would
    // sit about 200 deep. Depth is counted on expanded copies too.
    auto via_alias = parse(nested);
    ASSERT_FALSE(via_alias.has_value());
    EXPECT_THAT(via_alias.error(), HasSubstr("recursion limit exceeded"));
}

// The writer uses block style with two-space indentation, and empty collections are written as {}
// and []. A sequence inside a sequence starts on the same line ("- - -1"), and null is written as
// "null". The float 100.0 keeps ".0" so it reads back as a float, not an integer, and the empty
// key and value are quoted as "".
TEST(YamlWrite, LaysOutBlocksWithTwoSpaceIndentation) {
    Node doc = Node::mapping(Mapping{
        {str("name"), str("张三")},
        {str("empty_map"), Node::mapping({})},
        {str("empty_list"), Node::sequence({})},
        {str("nested"),
         Node::mapping(Mapping{{str("a"), u64(1)}, {str("b"), Node::floating(1.5)}})},
        {str("list"), Node::sequence({str("x"), map1(str("k"), Node::boolean(true)),
                                      Node::sequence({i64(-1), Node()}), Node::floating(100.0)})},
        {str(""), str("")},
    });
    auto text = to_string(doc);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text,
              "name: 张三\n"
              "empty_map: {}\n"
              "empty_list: []\n"
              "nested:\n"
              "  a: 1\n"
              "  b: 1.5\n"
              "list:\n"
              "  - x\n"
              "  - k: true\n"
              "  - - -1\n"
              "    - null\n"
              "  - 100.0\n"
              "\"\": \"\"\n");
    // Parsing the written text must give back the same tree.
    auto back = parse(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, doc);
}

// Each string is written as a value, as a key and inside a sequence. The plain flag says whether
// it may appear unquoted. "123", "true" and "0x1F" need quotes because plain they would resolve to
// other types, while "a:b", "a#b" and "a,b" may stay plain.
TEST(YamlWrite, EveryStringReadsBackUnchanged) {
    struct Case {
        std::string text;
        bool plain;  // whether the writer may leave it unquoted
    };
    const std::vector<Case> cases = {
        {"", false},
        {" a", false},
        {"a ", false},
        {"123", false},
        {"true", false},
        {"null", false},
        {"~", false},
        {"- a", false},
        {"a: b", false},
        {"a #b", false},
        {"#x", false},
        {"'q'", false},
        {"\"", false},
        {"多行\n文本", false},
        {"\u2028", false},
        {"a\u2029b", false},
        {"\u0085", false},
        {"😀", true},
        {"a\tb", false},
        {"0x1F", false},
        {"1e3", false},
        {".inf", false},
        {"-.inf", false},
        {".nan", false},
        {"yes", false},
        {"@x", false},
        {"`x", false},
        {"%x", false},
        {"!x", false},
        {"&x", false},
        {"*x", false},
        {"|", false},
        {">", false},
        {"?", false},
        {"[", false},
        {"{", false},
        {"a,b", true},
        {"---", false},
        {"...", false},
        {"... x", false},
        {"a:", false},
        {"a:b", true},
        {"a#b", true},
        {"张三 李四", true},
        {"\\", true},
        {"a\\nb", true},
        {"\r\n", false},
        {std::string("\0x", 2), false},
        {"\x7f", false},
        {"\u00a0", true},
        {"\ufeffx", false},
        {"\uffff", false},
        {"0o7", false},
        {"+1", false},
        {"1.", false},
        {"2024-05-01T08:30:00Z", true},
        {"http://x/y#z", true},
        {"a\\\"b", true},
        {"\x1b[0m", false},
        {"\x0b\x0c\x07\x08", false},
        {std::string(1200, 'k'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // As a value, as a key, and as a sequence item.
        Node doc = Node::mapping(Mapping{
            {str("v"), str(c.text)},
            {str(c.text), str("k")},
            {str("s"), Node::sequence({str(c.text), map1(str(c.text), str(c.text))})},
        });
        auto text = to_string(doc);
        ASSERT_TRUE(text.has_value()) << text.error();
        // A plain string must appear verbatim after "v: ". Any other string must be written in
        // double quotes, not single quotes or a block scalar.
        EXPECT_THAT(*text, StartsWith(c.plain ? "v: " + c.text + "\n" : "v: \""));
        EXPECT_EQ(text->back(), '\n');
        // No line may begin with "---" or "...", since the reader would take it as a document
        // marker.
        EXPECT_EQ(text->find("\n---"), std::string::npos);
        EXPECT_EQ(text->find("\n..."), std::string::npos);
        auto back = parse(*text);
        ASSERT_TRUE(back.has_value()) << back.error() << "\n" << *text;
        EXPECT_EQ(*back, doc) << *text;
    }
}

// U+2028, U+2029 and U+0085 are written as the escapes \L, \P and \N, because raw they would read
// as line breaks.
TEST(YamlWrite, LineBreakCharactersAreEscaped) {
    auto text = to_string(map1(str("v"), str("a\u2028b\u2029c\u0085d")));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "v: \"a\\Lb\\Pc\\Nd\"\n");
}

// Invalid UTF-8 is reported with its byte offset, counted from zero: in "ok\xff" the bad byte is
// at 2. Tagged values and collection keys cannot be written.
TEST(YamlWrite, RefusesWhatCannotBeWritten) {
    const std::vector<kithward_test::NamedCase<Node, std::string>> cases = {
        {"invalid UTF-8", map1(str("v"), str("ok\xff")), "string is not UTF-8 at byte 2"},
        {"invalid UTF-8 key", map1(str("\xc3"), str("v")), "string is not UTF-8 at byte 0"},
        {"surrogate", map1(str("v"), str("\xed\xa0\x80")), "string is not UTF-8"},
        {"tagged", map1(str("v"), Node::tagged("!x", str("y"))), "tagged values cannot be written"},
        {"collection key", map1(Node::sequence({u64(1)}), str("y")),
         "a mapping key must be a scalar"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // The prefilled text must survive, so a failed write leaves no partial output in out.
        std::string out = "kept";
        auto r = write(out, c.input);
        ASSERT_FALSE(r.has_value());
        EXPECT_THAT(r.error(), HasSubstr(c.expected));
        EXPECT_EQ(out, "kept");
    });
}

// Integer, boolean, null and float keys are written as their YAML text. Infinities become .inf and
// -.inf, 1e100 keeps exponent form, and -0.0 keeps its sign, so the round trip restores each value
// and type.
TEST(YamlWrite, ScalarKeysAndFloatsUseTheirYamlText) {
    Node doc = Node::mapping(Mapping{
        {u64(1), Node::floating(HUGE_VAL)},
        {Node::boolean(false), Node::floating(-HUGE_VAL)},
        {Node(), Node::floating(1e100)},
        {Node::floating(0.5), Node::floating(-0.0)},
    });
    auto text = to_string(doc);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "1: .inf\nfalse: -.inf\nnull: 1e100\n0.5: -0.0\n");
    auto back = parse(*text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, doc);
}

}  // namespace
}  // namespace kithward_core::yaml
