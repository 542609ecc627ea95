/*
 * Tests the workspace entity codec. encode_document and decode_document convert an EntityDocument
 * to file bytes and back. The document holds an envelope of six keys, free fields and an optional
 * body. The exact extension of the path picks the format: Markdown with YAML front matter, or
 * JSON. Most tests round-trip: encode, decode, compare with the input, then encode again to check
 * that the bytes are stable. Refusal tests check the error code and the exact message, and the
 * order of the checks: number and depth rules run before shape or extension checks. The last tests
 * call json_value_to_yaml, split_envelope and file_kind directly.
 */
#include "core/workspace/codec.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/cases.hpp"

namespace kithward_core::workspace {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// kId and kDevice are parsed into the envelope's id and updated_by, and the same texts appear
// literally in every expected file below, so changing one means changing them all.
constexpr const char* kId = "0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b";
constexpr const char* kDevice = "11111111-2222-4333-8444-555555555555";
// Start of the message for an integer outside the stated range; tests append the offending number
// or, for an envelope key, the key's name, as the revision case shows.
const std::string kRange =
    "Workspace Format 1 整数必须位于 [-9007199254740991, 9007199254740991]：";

// Builds the envelope shared by every fixture; only the type varies. The parse results are
// dereferenced directly because the inputs are fixed literals.
EntityEnvelope envelope(std::string type) {
    EntityEnvelope e;
    e.schema_version = 1;
    e.type = std::move(type);
    e.id = *Uuid::parse_canonical(kId);
    e.revision = 1;
    // The ".120" fraction is written back exactly as given, as both expected files show.
    e.updated_at = *time::parse_rfc3339("2024-05-01T08:30:00.120Z");
    e.updated_by = *Uuid::parse_canonical(kDevice);
    return e;
}

// Builds a number from its text, so tests can tell spellings such as "1.50" and "1.5" apart, which
// a double would merge.
json::Value num(std::string text) {
    return json::Value(json::Number::from_text(std::move(text)));
}

// Two fields and a body; encoding it must yield kPersonFile byte for byte.
EntityDocument person() {
    EntityDocument d;
    d.envelope = envelope("person");
    d.fields.emplace("importance", json::Value(3));
    d.fields.emplace("name", json::Value("张三"));
    d.body = "第一段 text";
    return d;
}

// Envelope keys and fields are merged and sorted together, so "importance" and "name" fall between
// "id" and "revision". The body follows the closing delimiter with no line feed added.
const std::string kPersonFile =
    "---\n"
    "id: 0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b\n"
    "importance: 3\n"
    "name: 张三\n"
    "revision: 1\n"
    "schema_version: 1\n"
    "type: person\n"
    "updated_at: 2024-05-01T08:30:00.120Z\n"
    "updated_by: 11111111-2222-4333-8444-555555555555\n"
    "---\n"
    "第一段 text";

// Same sorted merge as the Markdown file, with two-space indentation and a final line feed; a JSON
// file has no body.
const std::string kTagFile =
    "{\n"
    "  \"id\": \"0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b\",\n"
    "  \"name\": \"朋友\",\n"
    "  \"revision\": 1,\n"
    "  \"schema_version\": 1,\n"
    "  \"type\": \"tag\",\n"
    "  \"updated_at\": \"2024-05-01T08:30:00.120Z\",\n"
    "  \"updated_by\": \"11111111-2222-4333-8444-555555555555\"\n"
    "}\n";

// The front matter of kPersonFile's envelope, for building Markdown inputs.
const std::string kEnvelopeYaml =
    "id: 0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b\n"
    "revision: 1\n"
    "schema_version: 1\n"
    "type: person\n"
    "updated_at: 2024-05-01T08:30:00.120Z\n"
    "updated_by: 11111111-2222-4333-8444-555555555555\n";

// extra_yaml goes after the envelope lines and must end in a line feed itself. With the default
// empty body, the file ends at the closing delimiter line.
std::string markdown(const std::string& extra_yaml, const std::string& body = "") {
    return "---\n" + kEnvelopeYaml + extra_yaml + "---\n" + body;
}

TEST(Codec, WritesAndReadsTheMarkdownExample) {
    auto bytes = encode_document("persons/x.md", person());
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(*bytes, kPersonFile);

    auto doc = decode_document("persons/x.md", kPersonFile);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ(*doc, person());
    // A different directory gives the same bytes: only the extension of the path affects encoding.
    auto again = encode_document("x.md", *doc);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, kPersonFile);
}

TEST(Codec, WritesAndReadsTheJsonExample) {
    EntityDocument tag;
    tag.envelope = envelope("tag");
    tag.fields.emplace("name", json::Value("朋友"));
    auto bytes = encode_document("tags/x.json", tag);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    EXPECT_EQ(*bytes, kTagFile);

    auto doc = decode_document("tags/x.json", kTagFile);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ(*doc, tag);
    // Decoding JSON leaves the body absent, not empty.
    EXPECT_FALSE(doc->body.has_value());

    // A JSON document carrying a body is written without it.
    tag.body = "dropped";
    // The comparison holds only when encoding succeeded, since the result must carry a value to
    // equal the string.
    EXPECT_EQ(encode_document("x.json", tag), kTagFile);
}

TEST(Codec, JsonKeepsNumberTextsAndMarkdownRewritesFloats) {
    const std::string json_file =
        "{\"a\": 1.50, \"b\": 1e2, \"c\": -0, \"id\": \"0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b\", "
        "\"revision\": 7, \"schema_version\": 1, \"type\": \"tag\", "
        "\"updated_at\": \"2024-05-01T08:30:00.120Z\", "
        "\"updated_by\": \"11111111-2222-4333-8444-555555555555\"}";
    // Numbers are kept as their source text, so "1.50" and "1e2" are not normalised on reading
    // JSON.
    auto doc = decode_document("x.json", json_file);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ(doc->envelope.revision, 7u);
    EXPECT_EQ(doc->fields.at("a"), num("1.50"));
    auto as_json = encode_document("x.json", *doc);
    ASSERT_TRUE(as_json.has_value());
    // JSON output reproduces each number text verbatim, including the sign of "-0".
    EXPECT_THAT(*as_json, HasSubstr("  \"a\": 1.50,\n  \"b\": 1e2,\n  \"c\": -0,\n"));

    auto as_md = encode_document("x.md", *doc);
    ASSERT_TRUE(as_md.has_value());
    // Markdown rewrites numbers: 1.50 becomes 1.5, 1e2 becomes 100.0 (the fraction keeps it a
    // float when read back), and the integer text -0 becomes 0.
    EXPECT_THAT(*as_md, StartsWith("---\na: 1.5\nb: 100.0\nc: 0\n"));
    // This document has no body, so the Markdown ends at the closing delimiter line.
    EXPECT_THAT(*as_md, EndsWith("updated_by: 11111111-2222-4333-8444-555555555555\n---\n"));
    auto back = decode_document("x.md", *as_md);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    // Reading back yields the rewritten texts, so a trip from JSON through Markdown keeps each
    // value but not its spelling.
    EXPECT_EQ(back->fields.at("a"), num("1.5"));
    EXPECT_EQ(back->fields.at("b"), num("100.0"));
}

TEST(Codec, MarkdownDelimitersAndBody) {
    // Each input decodes to the bare person envelope with no fields; only the body differs. Only
    // the first delimiter line after the opening one ends the front matter, and YAML comment lines
    // are skipped.
    const std::vector<kithward_test::NamedCase<std::string>> cases = {
        {"empty body", markdown(""), ""},
        {"body with delimiter lines", markdown("", "a\n---\nb\n---\n"), "a\n---\nb\n---\n"},
        {"CRLF everywhere",
         "---\r\nid: 0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b\r\nrevision: 1\r\n"
         "schema_version: 1\r\ntype: person\r\nupdated_at: 2024-05-01T08:30:00.120Z\r\n"
         "updated_by: 11111111-2222-4333-8444-555555555555\r\n---\r\nx\r\ny\rz\r\n",
         "x\ny\rz\n"},
        {"front matter with comment", markdown("# note\n", "b"), "b"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto doc = decode_document("x.md", c.input);
        ASSERT_TRUE(doc.has_value()) << doc.error().message;
        EXPECT_EQ(doc->body, c.expected);
        // Comparing the whole envelope also shows that the CRLF input leaves no carriage returns
        // in envelope values.
        EXPECT_EQ(doc->envelope, envelope("person"));
        EXPECT_TRUE(doc->fields.empty());
    });

    // CRLF and LF files read the same, and writing produces LF.
    auto crlf = decode_document("x.md", cases[2].input);
    auto lf = decode_document("x.md", markdown("", "x\ny\rz\n"));
    ASSERT_TRUE(crlf && lf);
    // CRLF pairs become LF, but the lone CR in "y\rz" survives in both readings.
    EXPECT_EQ(*crlf, *lf);
    // Writing always produces LF, so a CRLF file is normalised by one read and write.
    EXPECT_EQ(encode_document("x.md", *crlf), markdown("", "x\ny\rz\n"));

    // Absent and empty bodies are written alike.
    EntityDocument doc = person();
    doc.body.reset();
    auto absent = encode_document("x.md", doc);
    doc.body = "";
    // Encoding an absent body and an empty one gives the same bytes.
    EXPECT_EQ(absent, encode_document("x.md", doc));
    ASSERT_TRUE(absent.has_value());
    EXPECT_THAT(*absent, EndsWith("\n---\n"));
    auto read = decode_document("x.md", *absent);
    ASSERT_TRUE(read.has_value());
    // Reading that file gives an empty body, not an absent one, so absence is not preserved by a
    // round trip.
    EXPECT_EQ(read->body, std::optional<std::string>(""));
}

// Every row must fail with CorruptData, be not retryable and carry no context. When prefix is set,
// the message tail comes from a parser and is not pinned; EXPECT_GT only requires that some detail
// follows.
TEST(Codec, RefusesBadFiles) {
    struct Case {
        std::string name;
        std::string path;
        std::string file;
        std::string message;  // whole message, or its start when `prefix`
        bool prefix = false;
    };
    // The smallest valid Markdown file; most rows are built by prefixing or truncating it.
    const std::string md = markdown("");
    // The UTF-8 check covers the whole file before anything else and reports a byte index. Front
    // matter must start at byte 0 with exactly "---" and a line feed, so a byte-order mark, a
    // leading blank line or a trailing space all count as missing. An opening line directly
    // followed by the closing one counts as unclosed, while a blank line between them gives an
    // empty front matter, refused as not an object. Number rules apply to keys as well as values,
    // and run before the shape check and before key conversion: see the array and "~: -.inf" rows.
    const std::vector<Case> cases = {
        {"not UTF-8", "x.md", "---\na: \xff\n---\n",
         "Markdown 不是 UTF-8：invalid utf-8 sequence of 1 bytes from index 7"},
        {"truncated UTF-8", "x.md", "---\na: \xe5\xbc",
         "Markdown 不是 UTF-8：incomplete utf-8 byte sequence from index 7"},
        {"surrogate", "x.md", "---\n\xed\xa0\x80",
         "Markdown 不是 UTF-8：invalid utf-8 sequence of 1 bytes from index 4"},
        {"byte-order mark", "x.md", "\xef\xbb\xbf" + md, "Markdown 缺少 YAML Frontmatter。"},
        {"blank line first", "x.md", "\n" + md, "Markdown 缺少 YAML Frontmatter。"},
        {"blank after hyphens", "x.md", "--- \n" + md.substr(4),
         "Markdown 缺少 YAML Frontmatter。"},
        {"too short", "x.md", "---", "Markdown 缺少 YAML Frontmatter。"},
        {"empty", "x.md", "", "Markdown 缺少 YAML Frontmatter。"},
        {"closing line without line feed", "x.md", md.substr(0, md.size() - 1),
         "Markdown Frontmatter 未闭合。"},
        {"two delimiter lines", "x.md", "---\n---\n", "Markdown Frontmatter 未闭合。"},
        {"blank front matter", "x.md", "---\n\n---\n", "YAML Frontmatter 必须是对象。"},
        {"list front matter", "x.md", "---\n- a\n---\n", "YAML Frontmatter 必须是对象。"},
        {"bad YAML", "x.md", "---\na: [\n---\n", "YAML Frontmatter 损坏：", true},
        {"repeated key", "x.md", markdown("name: a\nname: b\n"),
         "YAML Frontmatter 损坏：duplicated mapping key at line 8 column 1"},
        {"null key", "x.md", markdown("~: a\n"), "YAML 无法转换：", true},
        {"sequence key", "x.md", markdown("? [a]\n: b\n"), "YAML 无法转换：", true},
        {"infinite float", "x.md", markdown("x: .inf\n"),
         "Workspace Format 1 浮点数必须是有限 IEEE-754 binary64 值：Number(.inf)"},
        {"unsafe integer key", "x.md", markdown("9007199254740992: a\n"),
         kRange + "9007199254740992"},
        {"unsafe YAML integer", "x.md", markdown("x: -9007199254740992\n"),
         kRange + "-9007199254740992"},
        {"missing envelope key", "x.md", "---\ntype: person\n---\n",
         "实体 Envelope 损坏：missing field `schema_version`"},
        {"JSON syntax", "x.json", "{\"a\": }", "JSON 实体损坏：", true},
        {"JSON trailing text", "x.json", "{} x", "JSON 实体损坏：", true},
        {"JSON array", "x.json", "[]", "JSON 实体必须是对象。"},
        // The number rules run before the shape of the value is looked at.
        {"JSON array with unsafe integer", "x.json", "[1, 9007199254740992]",
         kRange + "9007199254740992"},
        {"YAML list with infinite float", "x.md", "---\n- .inf\n---\n",
         "Workspace Format 1 浮点数必须是有限 IEEE-754 binary64 值：Number(.inf)"},
        {"YAML rules before conversion", "x.md", "---\n~: -.inf\n---\n",
         "Workspace Format 1 浮点数必须是有限 IEEE-754 binary64 值：Number(-.inf)"},
        {"YAML list with unsafe integer", "x.md", "---\n- 1\n- 9007199254740992\n---\n",
         kRange + "9007199254740992"},
        {"JSON unsafe integer", "x.json", "{\"n\": 9007199254740992}", kRange + "9007199254740992"},
        {"JSON missing updated_by", "x.json",
         "{\"id\": \"0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b\", \"revision\": 1, \"schema_version\": "
         "1, "
         "\"type\": \"tag\", \"updated_at\": \"2024-05-01T08:30:00Z\"}",
         "实体 Envelope 损坏：missing field `updated_by`"},
        {"JSON bad id", "x.json", "{\"id\": 5}", "实体 Envelope 损坏：", true},
    };
    // Every row goes through decode_document, so the path alone picks the reader.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto doc = decode_document(c.path, c.file);
        ASSERT_FALSE(doc.has_value());
        EXPECT_EQ(doc.error().code, ErrorCode::CorruptData);
        EXPECT_FALSE(doc.error().retryable);
        EXPECT_TRUE(doc.error().context.empty());
        if (c.prefix) {
            EXPECT_THAT(doc.error().message, StartsWith(c.message));
            EXPECT_GT(doc.error().message.size(), c.message.size());
        } else {
            EXPECT_EQ(doc.error().message, c.message);
        }
    });
}

// Only a lowercase ".md" or ".json" at the very end of the path is accepted. "dir.md/x" and ".md"
// are refused, while "..json" and "a/b.c.md" are accepted.
TEST(Codec, ExtensionIsExactAndCaseSensitive) {
    for (const char* path : {"x.MD", "x.Json", "x", ".md", "dir.md/x", "x.md.bak", "x.jsonl"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(file_kind(path), std::nullopt);
        auto read = decode_document(path, kTagFile);
        ASSERT_FALSE(read.has_value());
        // Valid JSON content is still refused here: the extension is checked and the content is
        // not sniffed. The error is unsupported, not corrupt, and reading and writing give the
        // same error.
        EXPECT_EQ(read.error(), AppError::unsupported("Workspace 实体仅支持 .json 或 .md。"));
        auto write = encode_document(path, person());
        ASSERT_FALSE(write.has_value());
        EXPECT_EQ(write.error(), AppError::unsupported("Workspace 实体仅支持 .json 或 .md。"));
    }
    EXPECT_EQ(file_kind("a/b.c.md"), FileKind::Markdown);
    EXPECT_EQ(file_kind("..json"), FileKind::Json);
}

// Fields named like envelope keys are dropped on writing, so the envelope values win.
TEST(Codec, EnvelopeWinsOverFieldsOfTheSameName) {
    EntityDocument doc = person();
    doc.fields.emplace("revision", json::Value(99));
    doc.fields.emplace("type", json::Value("organization"));
    // A field with a value that would be no valid updated_by causes no error, because the
    // envelope's own value is written in its place.
    doc.fields.emplace("updated_by", json::Value::from_double(0.5));
    for (const char* path : {"x.md", "x.json"}) {
        SCOPED_TRACE(path);
        auto bytes = encode_document(path, doc);
        ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
        auto back = decode_document(path, *bytes);
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(back->envelope, doc.envelope);
        EXPECT_EQ(back->fields.count("revision") + back->fields.count("type"), 0u);
    }
    // On reading, such a key always goes to the envelope.
    auto read = decode_document("x.md", markdown("", ""));
    ASSERT_TRUE(read.has_value());
    for (const char* key :
         {"schema_version", "type", "id", "revision", "updated_at", "updated_by"}) {
        EXPECT_EQ(read->fields.count(key), 0u) << key;
    }
}

// Keys are sorted by raw bytes: upper case, then "_", then lower case, and "é" last because its
// UTF-8 lead byte is above every ASCII byte.
TEST(Codec, WritesKeysInByteOrder) {
    EntityDocument doc = person();
    doc.fields.clear();
    doc.body.reset();
    for (const char* k : {"name", "Zeta", "importance", "Alpha", "_x", "é"})
        doc.fields.emplace(k, json::Value(1));
    auto bytes = encode_document("x.md", doc);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(
        *bytes,
        "---\nAlpha: 1\nZeta: 1\n_x: 1\nid: 0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b\nimportance: 1\n"
        "name: 1\nrevision: 1\nschema_version: 1\ntype: person\n"
        "updated_at: 2024-05-01T08:30:00.120Z\nupdated_by: 11111111-2222-4333-8444-555555555555\n"
        "é: 1\n---\n");
}

TEST(Codec, NumberRulesOnReadAndWrite) {
    const std::string json_file =
        "{\"id\": \"0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b\", \"n\": 9007199254740992, \"revision\": "
        "1, "
        "\"schema_version\": 1, \"type\": \"tag\", \"updated_at\": \"2024-05-01T08:30:00Z\", "
        "\"updated_by\": \"11111111-2222-4333-8444-555555555555\"}";
    auto read = decode_document("x.json", json_file);
    ASSERT_FALSE(read.has_value());
    // An out-of-range integer is a corrupt-data error on reading.
    EXPECT_EQ(read.error(), AppError::corrupt(kRange + "9007199254740992"));

    EntityDocument doc = person();
    doc.fields.emplace("n", num("9007199254740992"));
    // On writing, the same number is a validation error, and it is reported even for "x.txt":
    // number rules run before the extension check.
    for (const char* path : {"x.md", "x.json", "x.txt"}) {
        SCOPED_TRACE(path);  // bad numbers are reported before a bad extension
        auto write = encode_document(path, doc);
        ASSERT_FALSE(write.has_value());
        EXPECT_EQ(write.error(), AppError::validation(kRange + "9007199254740992"));
    }

    doc = person();
    // For an envelope integer beyond the range, the message names the key instead of giving the
    // number.
    doc.envelope.revision = 9007199254740992ull;
    auto revision = encode_document("x.md", doc);
    ASSERT_FALSE(revision.has_value());
    EXPECT_EQ(revision.error(), AppError::validation(kRange + "revision"));
}

TEST(Codec, BlockTextsReadBackAsWrittenThroughAWriteAndARead) {
    // Each block text stands last in the front matter ("zz" sorts after the envelope's
    // keys) and in its middle ("aa"), so the last line's break is tested at the closing
    // delimiter and before another key.
    struct Case {
        std::string name;
        // The expected texts follow YAML chomping: clip keeps one final line feed, strip keeps
        // none, keep keeps all trailing ones.
        std::string block;  // the key's value lines after "key: "
        std::string text;   // what it reads as
    };
    const std::vector<Case> cases = {
        {"literal, clip", "|\n  line one\n  line two\n", "line one\nline two\n"},
        {"literal, strip", "|-\n  line one\n  line two\n", "line one\nline two"},
        {"literal, keep", "|+\n  line one\n  line two\n", "line one\nline two\n"},
        {"literal, keep with a blank line", "|+\n  line one\n\n", "line one\n\n"},
        {"folded, clip", ">\n  line one\n  line two\n", "line one line two\n"},
        {"folded, strip", ">-\n  line one\n  line two\n", "line one line two"},
        {"folded, keep", ">+\n  line one\n  line two\n", "line one line two\n"},
    };
    for (const Case& c : cases) {
        for (const std::string key : {"aa", "zz"}) {
            SCOPED_TRACE(c.name + " under " + key);
            std::string front = kEnvelopeYaml;
            const std::string entry = key + ": " + c.block;
            // "aa" is put before the envelope lines and "zz" after them, so on reading one block
            // is followed by another key and the other by the closing delimiter.
            front = key == "aa" ? entry + front : front + entry;
            auto read = decode_document("x.md", "---\n" + front + "---\nbody\n");
            ASSERT_TRUE(read.has_value()) << read.error().message;
            auto value = read->fields.find(key);
            ASSERT_NE(value, read->fields.end());
            EXPECT_EQ(value->second, json::Value(c.text));

            // The encoder writes the text in its own form, which must read back equal and then
            // encode to the same bytes again.
            auto written = encode_document("x.md", *read);
            ASSERT_TRUE(written.has_value()) << written.error().message;
            auto again = decode_document("x.md", *written);
            ASSERT_TRUE(again.has_value()) << again.error().message << "\n" << *written;
            EXPECT_EQ(*again, *read) << *written;
            EXPECT_EQ(encode_document("x.md", *again), written);
        }
    }
}

// Person files are edited by people and by other programs: whatever YAML 1.2 allows in
// front matter is read, and what it forbids is refused with the reader's message. The rows
// follow the YAML test suite's cases that a person's front matter may meet (the suite's id
// in brackets); `value` is the JSON of field "x", empty where the file must be refused.
TEST(Codec, FrontMatterReadsAsYaml12) {
    struct Case {
        std::string name;
        std::string yaml;   // front-matter lines after the envelope's
        std::string value;  // JSON of field "x"; empty: refused
    };
    // Rows with a value must read as that JSON and survive a write and a read. Rows with an empty
    // value must fail with the front-matter-corrupt prefix, and none may be refused for another
    // reason.
    const std::vector<Case> cases = {
        {"block text starting with a tab", "x: |\n  \ttext\n  more\n", R"("\ttext\nmore\n")"},
        {"kept block text of a tab line [Y79Y]", "x: |\n \t\ny: 1\n", R"("\t\n")"},
        {"stripped block text starting with a tab [96NN]", "x: |-\n \tbar\n", R"("\tbar")"},
        {"indentation indicator and a tab [R4YG]", "x: |1\n  \tdetected\n", R"(" \tdetected\n")"},
        {"folded text with tab lines", "x: >\n  a\n  \tb\n  c\n", R"("a\n\tb\nc\n")"},
        {"tab after a colon [6BCT]", "x:\t value\n", R"("value")"},
        {"tab before a nested item [A2M4]", "x:\n  -\tb\n  - c\n", R"(["b","c"])"},
        {"tab in plain text's continuation [DK95]", "x:\n \tbar\n", R"("bar")"},
        {"flow mapping, colon on the next line [4MUZ]", "x: {\"a\"\n  : \"b\"}\n", R"({"a":"b"})"},
        {"flow mapping, adjacent value [5T43]", "x: { \"key\":value }\n", R"({"key":"value"})"},
        {"flow mapping over many lines [VJP3]", "x: {\n k\n :\n v\n }\n", R"({"k":"v"})"},
        {"multi-line flow key [NJ66]", "x: { multi\n  line: value}\n", R"({"multi line":"value"})"},
        {"flow value starting with a colon [58MP]", "x: {y: :x}\n", R"({"y":":x"})"},
        {"flow item starting with a question mark [HM87]", "x: [?x]\n", R"(["?x"])"},
        {"flow key starting with a question mark [652Z]", "x: { ?foo: bar }\n",
         R"({"?foo":"bar"})"},
        {"anchor with a colon [2SXE]", "a: &a: key\nx: *a:\n", R"("key")"},
        {"anchor with a colon inside [Y2GN]", "x: &an:chor value\n", R"("value")"},
        {"unicode anchor [8XYN]", "x: &\xf0\x9f\x98\x81 v\ny: *\xf0\x9f\x98\x81\n", R"("v")"},
        {"trailing line of spaces in a block text [L24T]", "x: |\n  a\n   \ny: 1\n", R"("a\n \n")"},
        {"comment after a flow key [K3WX]", "x: { \"foo\" # note\n  :bar }\n", R"({"foo":"bar"})"},
        {"comment without a blank after a quoted text [SU5Z]", "x: \"v\"# note\n", ""},
        {"comment without a blank after a comma [CVW2]", "x: [ a, b,#note\n  ]\n", ""},
        {"comment glued to a block indicator [X4QW]", "x: ># note\n  text\n", ""},
        {"dash alone in a flow sequence [YJV2]", "x: [-]\n", ""},
        {"flow sequence indented less than its key [9C9N]", "x: [a,\nb]\n", ""},
        {"quoted text indented less than its key [QB6E]", "x: \"a\nb\"\n", ""},
        {"tab indenting a quoted text's line [DK95]", "x: \"bar\n\tbaz\"\n", ""},
        {"tab indenting a mapping", "x:\n\ty: 1\n", ""},
        {"control character", "x: a\x01\n", ""},
    };
    kithward_test::for_each_case(cases, [&](const Case& c) {
        auto read = decode_document("x.md", markdown(c.yaml));
        if (c.value.empty()) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().code, ErrorCode::CorruptData);
            EXPECT_THAT(read.error().message, StartsWith("YAML Frontmatter 损坏："));
            return;
        }
        ASSERT_TRUE(read.has_value()) << read.error().message;
        auto x = read->fields.find("x");
        ASSERT_NE(x, read->fields.end());
        // The expectation is parsed from JSON, so objects and arrays compare by structure, not by
        // text.
        auto expected = json::parse(c.value);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(x->second, *expected);
        // What was read is written in our own form and reads back the same.
        auto written = encode_document("x.md", *read);
        ASSERT_TRUE(written.has_value()) << written.error().message;
        auto again = decode_document("x.md", *written);
        ASSERT_TRUE(again.has_value()) << again.error().message << "\n" << *written;
        EXPECT_EQ(*again, *read) << *written;
    });
}

// Two messages are used. kOverflow is for integers that fit in neither signed nor unsigned 64
// bits, in any base, tagged or not, as key or as value. kRange is for those that fit but exceed
// the safe range, and it reports hexadecimal input in decimal.
TEST(Codec, IntegersBeyond64BitsAreRefusedInFrontMatterAsInJson) {
    const std::string kOverflow = "Workspace Format 1 整数超出安全整数范围：";
    const std::vector<kithward_test::NamedCase<std::string>> cases = {
        {"value", "n: 12345678901234567890123\n", kOverflow + "12345678901234567890123"},
        {"negative", "n: -9223372036854775809\n", kOverflow + "-9223372036854775809"},
        {"in a list", "n: [1, 18446744073709551616]\n", kOverflow + "18446744073709551616"},
        {"as a key", "m: {99999999999999999999: x}\n", kOverflow + "99999999999999999999"},
        {"tagged int", "n: !!int 12345678901234567890123\n", kOverflow + "12345678901234567890123"},
        {"u64, in range of 64 bits", "n: 18446744073709551615\n", kRange + "18446744073709551615"},
        {"hexadecimal", "n: 0x10000000000000000\n", kOverflow + "0x10000000000000000"},
        {"hexadecimal, upper-case digits", "n: 0xFFFFFFFFFFFFFFFFF\n",
         kOverflow + "0xFFFFFFFFFFFFFFFFF"},
        {"octal", "n: 0o2000000000000000000000\n", kOverflow + "0o2000000000000000000000"},
        {"hexadecimal key", "m: {0x10000000000000000: x}\n", kOverflow + "0x10000000000000000"},
        {"tagged hexadecimal int", "n: !!int 0x10000000000000000\n",
         kOverflow + "0x10000000000000000"},
        {"hexadecimal in 64 bits", "n: 0xFFFFFFFFFFFFFFFF\n", kRange + "18446744073709551615"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto read = decode_document("x.md", markdown(c.input));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), AppError::corrupt(c.expected));
    });
    // The same number in a JSON entity file, for comparison.
    auto json_read = decode_document(
        "x.json", R"({"id": "0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b", "n": 12345678901234567890123, )"
                  R"("revision": 1, "schema_version": 1, "type": "tag", )"
                  R"("updated_at": "2024-05-01T08:30:00Z", )"
                  R"("updated_by": "11111111-2222-4333-8444-555555555555"})");
    ASSERT_FALSE(json_read.has_value());
    // The JSON reader refuses such a number with the same overflow message as the YAML reader.
    EXPECT_EQ(json_read.error(), AppError::corrupt(kOverflow + "12345678901234567890123"));

    // A text of those digits is a text, written quoted so that it reads back as one, by
    // this reader and by any YAML 1.2 core-schema reader (which takes the plain form for an
    // integer, however long). Texts that are no integer stay plain.
    struct Text {
        std::string text;
        bool quoted;
    };
    // A text is quoted when it has the form of a YAML 1.2 core integer: decimal digits, "0x" with
    // hex digits, or "0o" with octal digits. "0x", "0xG1", "0o8", "+0x10" and "0X10" are not that
    // form and stay plain.
    const std::vector<Text> texts = {
        {"12345678901234567890123", true},
        {"0x10000000000000000", true},
        {"0o2000000000000000000000", true},
        {"0xabcdefABCDEF0123456789", true},
        {"0x", false},
        {"0xG1", false},
        {"0o8", false},
        {"+0x10", false},
        {"0X10", false},
        {"-0x10000000000000000", true},  // a leading "-" is quoted in any case
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.text);
        EntityDocument doc = person();
        doc.fields.emplace("code", json::Value(t.text));
        auto written = encode_document("x.md", doc);
        ASSERT_TRUE(written.has_value());
        EXPECT_THAT(*written, HasSubstr(t.quoted ? "\ncode: \"" + t.text + "\"\n"
                                                 : "\ncode: " + t.text + "\n"));
        auto again = decode_document("x.md", *written);
        ASSERT_TRUE(again.has_value()) << again.error().message;
        // The whole document must read back equal, so the quoted text stays a text rather than
        // turning into a number or an overflow error.
        EXPECT_EQ(*again, doc);
    }
}

TEST(Codec, RefusesToWriteWhatIsTooDeepToReadBack) {
    // The top-level object is one level; the readers accept 128 levels in all.
    auto nested = [](int arrays) {
        // nested(n) wraps the integer 1 in n arrays; the scalar adds no level.
        json::Value v(1);
        for (int i = 0; i < arrays; ++i)
            v = json::Value(json::Array{v});
        return v;
    };
    for (const char* path : {"x.md", "x.json"}) {
        SCOPED_TRACE(path);
        EntityDocument doc = person();
        // With the top-level object, 127 arrays make exactly 128 levels, the most accepted.
        doc.fields.emplace("deep", nested(127));
        auto bytes = encode_document(path, doc);
        ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
        auto back = decode_document(path, *bytes);
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(back->fields.at("deep"), nested(127));

        json::Record record;
        // A record holding nested(127) adds one level, so like nested(128) it reaches 129 levels
        // and is refused.
        record.add("r", nested(127));
        for (const json::Value& too_deep : {nested(128), json::Value(record)}) {
            // The "deep" key is already present, and emplace would leave the old value in place,
            // so insert_or_assign is used.
            doc.fields.insert_or_assign("deep", too_deep);
            auto refused = encode_document(path, doc);
            ASSERT_FALSE(refused.has_value());
            // Depth is checked on writing as a validation error, for both formats alike.
            EXPECT_EQ(refused.error(), AppError::validation("实体嵌套过深：最多 128 层。"));
        }
    }
}

TEST(Codec, TrickyFieldTextsSurviveMarkdown) {
    EntityDocument doc = person();
    // Each text looks like another YAML type, an indicator, a comment, a document marker, a line
    // break or leading or trailing space, and would change meaning if written plain.
    const std::vector<std::string> texts = {
        "",           "123",    "true",   "null",   "~",  "- a", "a: b", "a #b",
        "多行\n文本", "\u2028", "\u0085", "😀",      "\t", "---", "...",  "yes",
        "'q'",        "\"",     " lead",  "trail ", "@x", "%x",  "0x1F", ".inf",
    };
    json::Array list;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The fixed-width suffix from 100 makes byte order match list order, so the written order
        // follows the list.
        doc.fields.emplace("t" + std::to_string(100 + i), json::Value(texts[i]));
        // Each text is also used inside a key, and the empty text gives the key "#key", which
        // starts with a comment sign.
        doc.fields.emplace(texts[i] + "#key", json::Value(texts[i]));
        list.push_back(json::Value(texts[i]));
    }
    doc.fields.emplace("list", json::Value(list));
    doc.fields.emplace(
        "nested",
        json::Value(json::Object{{"deep", json::Value(json::Array{json::Value(json::Object{})})}}));
    doc.fields.emplace("nothing", json::Value());
    doc.fields.emplace("flag", json::Value(false));
    auto bytes = encode_document("x.md", doc);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
    auto back = decode_document("x.md", *bytes);
    ASSERT_TRUE(back.has_value()) << back.error().message << "\n" << *bytes;
    EXPECT_EQ(*back, doc) << *bytes;
    // Byte equality on re-encoding shows that the quoting chosen for these texts is stable.
    EXPECT_EQ(encode_document("x.md", *back), *bytes);
}

TEST(Codec, YamlKeysAndTaggedValuesConvert) {
    // Keys of other YAML types become their text. A value with a local tag becomes a one-key
    // object keyed by the tag's text.
    auto doc = decode_document("x.md", markdown("1: int\ntrue: bool\n1.5: float\nt: !local 5\n"));
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    EXPECT_EQ(doc->fields.at("1"), json::Value("int"));
    EXPECT_EQ(doc->fields.at("true"), json::Value("bool"));
    EXPECT_EQ(doc->fields.at("1.5"), json::Value("float"));
    EXPECT_EQ(doc->fields.at("t"), json::Value(json::Object{{"!local", json::Value(5)}}));
}

TEST(Codec, RefusesTextThatWouldNotReadBack) {
    EntityDocument doc = person();
    // Text that is not valid UTF-8 is refused on writing as corrupt data, and the message prefix
    // names the format.
    doc.fields.emplace("bad", json::Value(std::string("\xff")));
    auto md = encode_document("x.md", doc);
    ASSERT_FALSE(md.has_value());
    EXPECT_EQ(md.error().code, ErrorCode::CorruptData);
    EXPECT_THAT(md.error().message, StartsWith("YAML 无法编码："));
    auto js = encode_document("x.json", doc);
    ASSERT_FALSE(js.has_value());
    EXPECT_THAT(js.error().message, StartsWith("JSON 无法编码："));

    doc = person();
    // The body is checked as well, with the same message prefix as on reading.
    doc.body = "ok \xc3";
    auto body = encode_document("x.md", doc);
    ASSERT_FALSE(body.has_value());
    EXPECT_THAT(body.error().message, StartsWith("Markdown 不是 UTF-8："));
}

TEST(Codec, InsertionOrderedObjectsAreWrittenInByteOrderOnce) {
    EntityDocument doc = person();
    json::Record record;
    // The record keeps insertion order and a repeated "b". When written, the later "b" wins and
    // keys are sorted, so it reads back as a plain object with "a" and "b".
    record.add("b", json::Value(1)).add("a", json::Value(2)).add("b", json::Value(3));
    doc.fields.emplace("r", json::Value(record));
    for (const char* path : {"x.md", "x.json"}) {
        SCOPED_TRACE(path);
        auto bytes = encode_document(path, doc);
        ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
        auto back = decode_document(path, *bytes);
        ASSERT_TRUE(back.has_value()) << back.error().message << "\n" << *bytes;
        EXPECT_EQ(back->fields.at("r"),
                  json::Value(json::Object{{"a", json::Value(2)}, {"b", json::Value(3)}}));
    }
}

TEST(Codec, JsonValueToYaml) {
    using yaml::Node;
    // Integers map to integer nodes across the signed and unsigned 64-bit ranges: "-5" is signed
    // and "18446744073709551615" is UINT64_MAX. "1.50" maps to the float 1.5 and a default value
    // to Node(). The safe-range rule is not applied at this step.
    auto ok = json_value_to_yaml(json::Value(json::Array{
        num("-5"), num("18446744073709551615"), num("1.50"), json::Value(), json::Value("s")}));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, Node::sequence({Node::integer(std::int64_t{-5}), Node::integer(UINT64_MAX),
                                   Node::floating(1.5), Node(), Node::string("s")}));

    // "1e400" has no finite binary64 value, so the conversion fails.
    auto bad_float = json_value_to_yaml(json::Value(json::Array{num("1e400")}));
    ASSERT_FALSE(bad_float.has_value());
    EXPECT_EQ(bad_float.error(),
              AppError::validation("Workspace Format 1 浮点数无法转换为 IEEE-754 binary64。"));
    // One past UINT64_MAX fits no integer node and is refused with its own message.
    auto bad_int = json_value_to_yaml(num("18446744073709551616"));
    ASSERT_FALSE(bad_int.has_value());
    EXPECT_EQ(bad_int.error(),
              AppError::validation("Workspace Format 1 整数无法转换为 YAML Frontmatter。"));
}

TEST(Codec, SplitEnvelopeTakesOnlyTheSixKeys) {
    json::Object object = *json::parse(kTagFile)->if_object();
    object.emplace("extra", json::Value(true));
    // The six envelope keys are taken out, and "name" and "extra" remain as the two fields. The
    // given text becomes the body as it is.
    auto doc = split_envelope(std::move(object), std::string("b"));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->envelope, envelope("tag"));
    EXPECT_EQ(doc->fields.size(), 2u);
    EXPECT_EQ(doc->body, std::optional<std::string>("b"));
}

}  // namespace
}  // namespace kithward_core::workspace
