/*
 * Tests the workspace entity types: kind texts, canonical UUID reading, and the JSON writers and
 * readers for envelopes, versions, mutations and write preconditions, plus the in-memory editing
 * and materializing of mutations and the numeric id taken from a UUID. Most tests write a value to
 * text, parse that text with both the order-keeping and the plain JSON parser, and check that the
 * reader gives the same value back or fails with an exact message. The shared fixtures
 * kEnvelopeText and sample_envelope() must describe the same envelope, because several tests
 * compare writer output to that text byte for byte.
 */
#include "core/workspace/types.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/workspace/storage.hpp"
#include "tests/support/cases.hpp"

namespace kithward_core::workspace {
namespace {

// Repeated verbatim inside kEnvelopeText and in raw strings further down, so changing it means
// changing every copy, or the envelope tests stop agreeing.
constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view kWriter = "00000000-0000-4000-8000-000000000001";
// This is exactly what write_envelope produces for sample_envelope(): keys in this order, the
// fraction written with three digits and a Z ending. Some tests cut off its final brace to append
// keys, so it must end in '}'.
constexpr std::string_view kEnvelopeText =
    R"({"schema_version":1,"type":"person","id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
    R"("revision":3,"updated_at":"2024-05-01T08:30:00.120Z",)"
    R"("updated_by":"00000000-0000-4000-8000-000000000001"})";

// The parse result is dereferenced without a check, so this helper only takes literals that are
// known to parse.
Uuid uuid(std::string_view text) {
    return *Uuid::parse(text);
}

// The seconds and 120'000'000 nanoseconds give the same instant as the ".120Z" time in
// kEnvelopeText. Revision 3 and schema version 1 also match that text.
EntityEnvelope sample_envelope() {
    return EntityEnvelope{
        1, "person", uuid(kId), 3, time::Timestamp{1714552200, 120'000'000}, uuid(kWriter)};
}

// Keeps keys in document order and passes repeated keys on to the reader; the duplicate-key tests
// use only this form. If parsing fails, a non-fatal failure is recorded and a default Value is
// returned, so the test goes on and fails at its own comparison.
json::Value ordered(std::string_view text) {
    auto parsed = json::parse_ordered(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : json::Value();
}

// In the envelope test the plain parse compares equal to envelope_to_json, and that holds only if
// key order plays no part. Readers are fed both forms to show that they do not depend on order.
json::Value unordered(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : json::Value();
}

// Builds the wrong-type message through json::describe, so the tests need not hard-code how the
// JSON layer names a number. For example, Value(3) with "enum EntityKind" gives "invalid type: "
// plus the description plus ", expected enum EntityKind".
std::string expected_type(const json::Value& found, std::string_view wanted) {
    return "invalid type: " + json::describe(found) + ", expected " + std::string(wanted);
}

// ---- kinds -------------------------------------------------------------------------

// An update built from a document carries only what it changes.
TEST(EntityMutationChanges, OnlyWhatChangesTheBaseIsKept) {
    // The base has three fields and a body, so each case can set, add or remove a field, or change
    // the body, against a known starting point.
    EntityDocument base;
    base.fields.emplace("city", json::Value("Rome"));
    base.fields.emplace("phone", json::Value("1"));
    base.fields.emplace("notes", json::Value("old"));
    base.body = "body";
    struct Case {
        const char* name;
        std::function<void(EntityMutation&)> change;
        // The field names still in the mutation after keep_only_changes. Each case lists at most
        // one, so the map's iteration order never matters.
        std::vector<std::string> kept;  // field names left in the mutation
        bool body_kept;
    };
    // The cases show that removing a field the base lacks, and setting a field to the value it
    // already has, both count as no change. Any body change is kept.
    const std::vector<Case> cases = {
        {"nothing changed", [](EntityMutation&) {}, {}, false},
        {"one field set anew",
         [](EntityMutation& m) { m.set_field("notes", json::Value("new")); },
         {"notes"},
         false},
        {"a field added",
         [](EntityMutation& m) { m.set_field("email", json::Value("a@b")); },
         {"email"},
         false},
        {"a field removed", [](EntityMutation& m) { m.remove_field("phone"); }, {"phone"}, false},
        {"an absent field removed", [](EntityMutation& m) { m.remove_field("title"); }, {}, false},
        {"the same value set again",
         [](EntityMutation& m) { m.set_field("city", json::Value("Rome")); },
         {},
         false},
        {"the body changed",
         [](EntityMutation& m) { m.body = BodyMutation::set("other"); },
         {},
         true},
        {"the body removed", [](EntityMutation& m) { m.body = BodyMutation::remove(); }, {}, true},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // from_document makes a mutation that sets every base field and the body, so before the
        // change every entry restates the base.
        EntityMutation mutation = EntityMutation::from_document(base);
        c.change(mutation);
        // The whole result is taken before trimming, so the last check can compare the trimmed
        // mutation against the untrimmed outcome.
        const EntityDocument whole = apply_entity_mutation(mutation, &base);
        // Drops every entry whose effect on base is nil. That is why applying the mutation to the
        // same base must still give `whole`.
        mutation.keep_only_changes(base);
        std::vector<std::string> kept;
        for (const auto& [name, change] : mutation.fields)
            kept.push_back(name);
        EXPECT_EQ(kept, c.kept);
        // is_preserve() is false both for a set body and for a removed body, so either one counts
        // as kept.
        EXPECT_EQ(!mutation.body.is_preserve(), c.body_kept);
        // Over the base it was built from, the smaller mutation gives the same document.
        EXPECT_EQ(apply_entity_mutation(mutation, &base), whole);
    });
}

TEST(EntityKindText, TextsDisplayTextsAndReading) {
    struct Case {
        EntityKind kind;
        const char* text;
        const char* display;
    };
    // Row i is compared with kAllEntityKinds[i], so the rows must stay in declaration order.
    const Case cases[] = {
        {EntityKind::Profile, "profile", "Profile"},
        {EntityKind::Organization, "organization", "Organization"},
        {EntityKind::Tag, "tag", "Tag"},
        {EntityKind::Person, "person", "Person"},
        {EntityKind::RelationshipType, "relationship_type", "RelationshipType"},
        {EntityKind::Interaction, "interaction", "Interaction"},
        {EntityKind::Project, "project", "Project"},
        {EntityKind::Relationship, "relationship", "Relationship"},
        {EntityKind::Reminder, "reminder", "Reminder"},
        {EntityKind::Archive, "archive", "Archive"},
    };
    // If a kind is added to kAllEntityKinds without a row here, this check fails first.
    ASSERT_EQ(std::size(cases), kAllEntityKinds.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kAllEntityKinds[i], c.kind);  // scan order is declaration order
        EXPECT_EQ(kind_text(c.kind), c.text);
        EXPECT_EQ(kind_display_text(c.kind), c.display);
        EXPECT_EQ(kind_from_text(c.text), c.kind);
        // Only the lower-case text is accepted. Display texts are refused, even single words such
        // as "Tag" that differ from the text only in case.
        EXPECT_EQ(kind_from_text(c.display), std::nullopt);
        EXPECT_EQ(kind_to_json(c.kind), json::Value(c.text));
        // read_kind must give back the kind from the JSON that kind_to_json writes.
        const auto read = read_kind(kind_to_json(c.kind));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, c.kind);
    }
}

TEST(EntityKindText, ReaderRefusesOtherTexts) {
    // The reader's message lists every kind text in kAllEntityKinds order, each in backquotes.
    const std::string list =
        "one of `profile`, `organization`, `tag`, `person`, `relationship_type`, "
        "`interaction`, `project`, `relationship`, `reminder`, `archive`";
    // A string that is not a kind text gives "unknown variant" with the list; a non-string gives
    // "invalid type". Empty and trailing-blank strings are refused too, so there is no trimming.
    const kithward_test::NamedCase<json::Value, std::string> cases[] = {
        {"display text", json::Value("RelationshipType"),
         "unknown variant `RelationshipType`, expected " + list},
        {"capitalised", json::Value("Person"), "unknown variant `Person`, expected " + list},
        {"empty", json::Value(""), "unknown variant ``, expected " + list},
        {"trailing blank", json::Value("tag "), "unknown variant `tag `, expected " + list},
        {"index", json::Value(3), expected_type(json::Value(3), "enum EntityKind")},
        {"null", json::Value(nullptr), "invalid type: null, expected enum EntityKind"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const auto read = read_kind(c.input);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message, c.expected);
    });
}

// ---- canonical UUIDs ---------------------------------------------------------------

TEST(CanonicalUuidReader, OnlyCanonicalTextPasses) {
    // The message for text that parses as a UUID but is not in canonical form.
    const std::string canonical_message(kNonCanonicalUuid);
    struct Case {
        const char* name;
        json::Value value;
        std::string message;  // empty: accepted
    };
    // Only lower-case hyphenated 36-character text is accepted. Forms the parser accepts but that
    // are not canonical (upper case, bare 32 digits, braces, urn prefix) give kNonCanonicalUuid.
    // Text the parser refuses keeps the parser's own message, e.g. 35 characters leaves the fifth
    // group at 11 digits.
    const Case cases[] = {
        {"canonical", json::Value(kId), ""},
        {"all zero", json::Value("00000000-0000-0000-0000-000000000000"), ""},
        {"upper case", json::Value("67E55044-10B1-426F-9247-BB680E5FE0C8"), canonical_message},
        {"32 digits", json::Value("67e5504410b1426f9247bb680e5fe0c8"), canonical_message},
        {"braced", json::Value("{67e55044-10b1-426f-9247-bb680e5fe0c8}"), canonical_message},
        {"urn", json::Value("urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"), canonical_message},
        {"35 characters", json::Value("67e55044-10b1-426f-9247-bb680e5fe0c"),
         "invalid group length in group 5: expected 12, found 11"},
        {"empty", json::Value(""), "invalid length: found 0"},
        {"letter beyond f", json::Value("67e55044-10b1-426f-9247-bb680e5fe0cz"),
         "invalid character: found `z` at 36"},
        {"number", json::Value(7), expected_type(json::Value(7), "a string")},
        {"null", json::Value(nullptr), "invalid type: null, expected a string"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const auto read = deserialize_canonical_uuid(c.value);
        if (c.message.empty()) {
            ASSERT_TRUE(read.has_value()) << read.error().message;
            // An accepted value prints back exactly as its input, so canonical here means text
            // that survives the to_string round trip unchanged.
            EXPECT_EQ(read->to_string(), *c.value.if_string());
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().message, c.message);
        }
    });
}

// Null reads as a successful empty optional. Every other input fails just as the plain canonical
// reader would.
TEST(CanonicalUuidReader, OptionalReaderTakesNull) {
    const auto none = deserialize_optional_canonical_uuid(json::Value(nullptr));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());

    const auto some = deserialize_optional_canonical_uuid(json::Value(kId));
    ASSERT_TRUE(some.has_value());
    // Compares the optional that was read with a plain Uuid; equal only when a value is present
    // and it matches.
    EXPECT_EQ(*some, uuid(kId));

    const auto number = deserialize_optional_canonical_uuid(json::Value(12));
    ASSERT_FALSE(number.has_value());
    EXPECT_EQ(number.error().message, "invalid type: integer `12`, expected a string");

    const auto upper =
        deserialize_optional_canonical_uuid(json::Value("67E55044-10B1-426F-9247-BB680E5FE0C8"));
    ASSERT_FALSE(upper.has_value());
    EXPECT_EQ(upper.error().message, kNonCanonicalUuid);
}

// ---- envelope ----------------------------------------------------------------------

TEST(EntityEnvelopeJson, WritersAgreeAndReadBack) {
    std::string text;
    write_envelope(text, sample_envelope());
    EXPECT_EQ(text, kEnvelopeText);

    // The value form holds the same keys and values; only the key order differs.
    EXPECT_EQ(envelope_to_json(sample_envelope()), unordered(text));

    // Both parsed forms must read back to the same envelope, so the reader finds keys by name and
    // not by position.
    for (const json::Value& value : {unordered(text), ordered(text)}) {
        const auto read = read_envelope(value);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(*read, sample_envelope());
    }
}

// The reader takes values that are typed correctly but wrong in meaning (schema version 2, an
// empty or capitalised type), leaving those checks to storage.
TEST(EntityEnvelopeJson, ReadsWhatStorageJudgesLater) {
    // Copies the sample envelope and applies one change, so each expected value differs from the
    // sample in only the field the case alters.
    auto with = [](auto change) {
        EntityEnvelope e = sample_envelope();
        change(e);
        return e;
    };
    // The id, revision and writer entries shared by most cases, spliced after the updated_at
    // entry.
    const std::string tail =
        R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8","revision":3,"updated_by":"00000000-0000-4000-8000-000000000001")";
    const kithward_test::NamedCase<std::string, EntityEnvelope> cases[] = {
        {"extra keys ignored",
         R"({"extra":[1,{"a":2}],"schema_version":1,"type":"person",)" + tail +
             R"(,"updated_at":"2024-05-01T08:30:00.120Z","zzz":null})",
         sample_envelope()},
        {"schema version 2",
         R"({"schema_version":2,"type":"person","updated_at":"2024-05-01T08:30:00.120Z",)" + tail +
             "}",
         with([](EntityEnvelope& e) { e.schema_version = 2; })},
        {"empty type",
         R"({"schema_version":1,"type":"","updated_at":"2024-05-01T08:30:00.120Z",)" + tail + "}",
         with([](EntityEnvelope& e) { e.type = ""; })},
        {"capitalised type",
         R"({"schema_version":1,"type":"Person","updated_at":"2024-05-01T08:30:00.120Z",)" + tail +
             "}",
         with([](EntityEnvelope& e) { e.type = "Person"; })},
        {"offset time converted to UTC",
         R"({"schema_version":1,"type":"person","updated_at":"2024-05-01T16:30:00.12+08:00",)" +
             tail + "}",
         sample_envelope()},
        {"largest revision and schema version",
         R"({"schema_version":4294967295,"type":"person","id":"67e55044-10b1-426f-9247-bb680e5fe0c8","revision":18446744073709551615,"updated_at":"2024-05-01T08:30:00.120Z","updated_by":"00000000-0000-4000-8000-000000000001"})",
         with([](EntityEnvelope& e) {
             // The largest u32 and u64 values are accepted as they are.
             e.schema_version = 4294967295u;
             e.revision = 18446744073709551615u;
         })},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        for (const json::Value& value : {unordered(c.input), ordered(c.input)}) {
            const auto read = read_envelope(value);
            ASSERT_TRUE(read.has_value()) << read.error().message;
            EXPECT_EQ(*read, c.expected);
        }
    });

    // Written back in UTC with the Z ending.
    std::string text;
    // cases[4] is the offset-time case. Its +08:00 time reads to the sample instant and is written
    // back in UTC with Z. If the cases are reordered, this index must follow.
    write_envelope(text, *read_envelope(ordered(cases[4].input)));
    EXPECT_EQ(text, kEnvelopeText);
}

TEST(EntityEnvelopeJson, ReaderFailures) {
    const std::string id = R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8")";
    const std::string by = R"("updated_by":"00000000-0000-4000-8000-000000000001")";
    const std::string at = R"("updated_at":"2024-05-01T08:30:00Z")";
    // Every key but the one a case replaces.
    auto envelope_with = [&](std::string_view replaced, std::string_view entry) {
        std::string text = "{";
        const std::pair<std::string_view, std::string> keys[] = {
            {"schema_version", R"("schema_version":1)"},
            {"type", R"("type":"person")"},
            {"id", id},
            {"revision", R"("revision":1)"},
            {"updated_at", at},
            {"updated_by", by},
        };
        for (const auto& [key, text_of_key] : keys) {
            // text starts as "{", so a size above 1 means an entry was already written and needs a
            // comma before the next.
            if (text.size() > 1)
                text += ',';
            text += key == replaced ? std::string(entry) : text_of_key;
        }
        return text + "}";
    };
    // The first case lacks both id and revision and expects id to be reported, showing that
    // missing fields are reported in declared order. The revision case builds its expected message
    // with json::describe, since a number beyond u64 is described by the JSON layer, not by the
    // reader.
    const kithward_test::NamedCase<std::string> cases[] = {
        {"missing id and revision reports id first",
         "{" + std::string(R"("schema_version":1,"type":"person",)") + at + "," + by + "}",
         "missing field `id`"},
        {"missing schema version", envelope_with("schema_version", R"("other":1)"),
         "missing field `schema_version`"},
        {"missing updated_by", envelope_with("updated_by", R"("updatedBy":1)"),
         "missing field `updated_by`"},
        {"schema version as text", envelope_with("schema_version", R"("schema_version":"1")"),
         R"(invalid type: string "1", expected u32)"},
        {"schema version negative", envelope_with("schema_version", R"("schema_version":-1)"),
         "invalid value: integer `-1`, expected u32"},
        {"schema version beyond u32",
         envelope_with("schema_version", R"("schema_version":4294967296)"),
         "invalid value: integer `4294967296`, expected u32"},
        {"schema version as float", envelope_with("schema_version", R"("schema_version":1.0)"),
         expected_type(json::Value::from_double(1.0), "u32")},
        {"revision beyond u64", envelope_with("revision", R"("revision":18446744073709551616)"),
         "invalid value: " + json::describe(ordered("18446744073709551616")) + ", expected u64"},
        {"revision null", envelope_with("revision", R"("revision":null)"),
         "invalid type: null, expected u64"},
        {"type as number", envelope_with("type", R"("type":3)"),
         "invalid type: integer `3`, expected a string"},
        {"upper-case id", envelope_with("id", R"("id":"67E55044-10B1-426F-9247-BB680E5FE0C8")"),
         std::string(kNonCanonicalUuid)},
        {"malformed writer", envelope_with("updated_by", R"("updated_by":"nope")"),
         "invalid character: found `n` at 1"},
        {"time without zone", envelope_with("updated_at", R"("updated_at":"2024-05-01T08:30:00")"),
         "premature end of input"},
        {"time out of range", envelope_with("updated_at", R"("updated_at":"2024-02-30T08:30:00Z")"),
         "input is out of range"},
        {"time as number", envelope_with("updated_at", R"("updated_at":0)"),
         "invalid type: integer `0`, expected an RFC 3339 date and time string"},
        {"not an object", "[1]", "invalid type: a sequence, expected struct EntityEnvelope"},
        {"string", R"("envelope")",
         R"(invalid type: string "envelope", expected struct EntityEnvelope)"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // The same message is expected from both parsed forms, so errors must not depend on key
        // order.
        for (const json::Value& value : {unordered(c.input), ordered(c.input)}) {
            const auto read = read_envelope(value);
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().message, c.expected);
        }
    });
}

// A repeated known key fails as a duplicate before its second value is checked: "bad" would give a
// type error, yet the duplicate is reported. Repeated unknown keys are let through.
TEST(EntityEnvelopeJson, RepeatedKeyFailsBeforeItsValueIsRead) {
    // Cutting the last character drops the closing brace of kEnvelopeText, so extra keys can be
    // appended inside the object.
    const kithward_test::NamedCase<std::string> cases[] = {
        {"repeated revision",
         std::string(kEnvelopeText.substr(0, kEnvelopeText.size() - 1)) + R"(,"revision":"bad"})",
         "duplicate field `revision`"},
        {"repeated type", R"({"type":"person","type":"person"})", "duplicate field `type`"},
        {"repeated unknown key is harmless",
         std::string(kEnvelopeText.substr(0, kEnvelopeText.size() - 1)) + R"(,"x":1,"x":2})", ""},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // Only the order-keeping parse is used, since the repeated keys have to reach the reader.
        const auto read = read_envelope(ordered(c.input));
        if (c.expected.empty()) {
            ASSERT_TRUE(read.has_value()) << read.error().message;
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().message, c.expected);
        }
    });
}

// ---- version -----------------------------------------------------------------------

TEST(EntityVersionJson, WritesInOrderAndReadsInAnyOrder) {
    const EntityVersion version{7, "ab12"};
    std::string text;
    write_version(text, version);
    // The writer puts revision before content_hash; the reader, below, takes any order.
    EXPECT_EQ(text, R"({"revision":7,"content_hash":"ab12"})");

    struct Case {
        const char* name;
        std::string text;
        std::string message;  // empty: reads as `version`
    };
    // The missing-both case reports revision, showing that missing fields are reported in declared
    // order. Extra keys such as "x" are ignored.
    const Case cases[] = {
        {"written form", text, ""},
        {"reversed with extra key", R"({"content_hash":"ab12","x":[],"revision":7})", ""},
        {"missing hash", R"({"revision":7})", "missing field `content_hash`"},
        {"missing both", R"({})", "missing field `revision`"},
        {"repeated hash", R"({"content_hash":"ab12","content_hash":"ab12","revision":7})",
         "duplicate field `content_hash`"},
        {"hash as number", R"({"content_hash":12,"revision":7})",
         "invalid type: integer `12`, expected a string"},
        {"negative revision", R"({"content_hash":"ab12","revision":-7})",
         "invalid value: integer `-7`, expected u64"},
        {"not an object", R"(7)", "invalid type: integer `7`, expected struct EntityVersion"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const auto read = read_version(ordered(c.text));
        if (c.message.empty()) {
            ASSERT_TRUE(read.has_value()) << read.error().message;
            EXPECT_EQ(*read, version);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().message, c.message);
        }
    });
}

// ---- mutations in memory -----------------------------------------------------------

TEST(EntityMutationEdit, LaterCallsReplaceEarlierOnes) {
    // set_field and remove_field replace any entry already held under that name, rather than
    // merging with it.
    EntityMutation m;
    m.set_field("name", json::Value("A"));
    m.set_field("name", json::Value("B"));
    EXPECT_EQ(m.fields.at("name"), FieldMutation::set(json::Value("B")));

    m.remove_field("name");
    EXPECT_EQ(m.fields.at("name"), FieldMutation::remove());

    // Setting null is a set whose value is null, not a removal.
    m.set_field("name", json::Value(nullptr));
    EXPECT_EQ(m.fields.at("name"), FieldMutation::set(json::Value(nullptr)));

    // A preserve entry put in directly is overwritten by set_field. Only "name" and "kept" remain,
    // hence two entries.
    m.fields.emplace("kept", FieldMutation::preserve());
    m.set_field("kept", json::Value(1));
    EXPECT_EQ(m.fields.at("kept"), FieldMutation::set(json::Value(1)));
    EXPECT_EQ(m.fields.size(), 2u);
}

// Has a string, a number kept from its text, a null and a nested object, so round trips cover each
// kind of value; the caller picks the body.
EntityDocument sample_document(std::optional<std::string> body) {
    EntityDocument d;
    d.envelope = sample_envelope();
    d.fields.emplace("name", json::Value("Ada"));
    // from_text keeps the written form "1.50"; the writer test shows it written as 1.50, not
    // shortened.
    d.fields.emplace("score", json::Value(json::Number::from_text("1.50")));
    d.fields.emplace("nothing", json::Value(nullptr));
    d.fields.emplace("nested", unordered(R"({"b":[1,2],"a":{"c":true}})"));
    d.body = std::move(body);
    return d;
}

TEST(EntityMutationEdit, FromDocumentThenMaterializeGivesTheDocument) {
    // A missing body maps to a removal, while an empty body is a set of "". from_document keeps
    // the two apart.
    const kithward_test::NamedCase<std::optional<std::string>, BodyMutation> cases[] = {
        {"no body", std::nullopt, BodyMutation::remove()},
        {"empty body", std::string(), BodyMutation::set("")},
        {"text body", std::string("# Notes\n\nline\n"), BodyMutation::set("# Notes\n\nline\n")},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const EntityDocument document = sample_document(c.input);
        const EntityMutation m = EntityMutation::from_document(document);
        EXPECT_EQ(m.envelope, document.envelope);
        EXPECT_EQ(m.body, c.expected);
        ASSERT_EQ(m.fields.size(), document.fields.size());
        for (const auto& [name, value] : document.fields) {
            EXPECT_EQ(m.fields.at(name), FieldMutation::set(value)) << name;
        }
        // Materializing what from_document built gives back the same document, body included.
        EXPECT_EQ(m.materialize(), document);
    });
}

TEST(EntityMutationEdit, MaterializeKeepsOnlySetValues) {
    EntityMutation m;
    m.envelope = sample_envelope();
    // A default mutation preserves the body.
    EXPECT_EQ(m.body, BodyMutation::preserve());

    // A fresh mutation describes an entity without fields or body.
    const EntityDocument fresh = m.materialize();
    EXPECT_EQ(fresh.envelope, sample_envelope());
    EXPECT_TRUE(fresh.fields.empty());
    EXPECT_FALSE(fresh.body.has_value());

    // Of these entries, materialize keeps only the sets: the preserve entry and the removal are
    // dropped, while a set to null stays as a null field.
    m.fields.emplace("kept", FieldMutation::preserve());
    m.remove_field("gone");
    m.set_field("empty", json::Value(nullptr));
    m.set_field("name", json::Value("Ada"));
    // Both preserve and remove give no body, and only a set gives one, even an empty string.
    const kithward_test::NamedCase<BodyMutation, std::optional<std::string>> cases[] = {
        {"preserve", BodyMutation::preserve(), std::nullopt},
        {"remove", BodyMutation::remove(), std::nullopt},
        {"set empty", BodyMutation::set(""), std::string()},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        m.body = c.input;
        const EntityDocument d = m.materialize();
        json::Object expected_fields;
        expected_fields.emplace("empty", json::Value(nullptr));
        expected_fields.emplace("name", json::Value("Ada"));
        EXPECT_EQ(d.fields, expected_fields);
        EXPECT_EQ(d.body, c.expected);
    });
}

// ---- mutations as JSON -------------------------------------------------------------

TEST(EntityMutationJson, WritesKeysInOrder) {
    EntityMutation m;
    m.envelope = sample_envelope();
    std::string empty;
    // Even an empty mutation writes all three keys: envelope, an empty fields object and a
    // preserve body.
    write_mutation(empty, m);
    EXPECT_EQ(empty, std::string(R"({"envelope":)") + std::string(kEnvelopeText) +
                         R"(,"fields":{},"body":{"action":"preserve"}})");

    // Entries are made in the order b, a, Zed, c, but the expected text lists Zed, a, b, c, which
    // is the byte order of the names.
    m.set_field("b", json::Value(json::Number::from_text("1.50")));
    // The expected output has y before z and the é written as a raw character, not escaped.
    m.set_field("a", unordered(R"({"z":1,"y":[null,"\u00e9"]})"));
    m.remove_field("Zed");
    m.fields.emplace("c", FieldMutation::preserve());
    m.body = BodyMutation::set("line \"one\"\n");
    std::string text;
    write_mutation(text, m);
    // Each field is tagged by "action", with "value" only for sets. The string body has its quotes
    // and newline escaped.
    EXPECT_EQ(text, std::string(R"({"envelope":)") + std::string(kEnvelopeText) +
                        R"(,"fields":{"Zed":{"action":"remove"},)"
                        R"("a":{"action":"set","value":{"y":[null,"é"],"z":1}},)"
                        R"("b":{"action":"set","value":1.50},"c":{"action":"preserve"}},)"
                        R"("body":{"action":"set","value":"line \"one\"\n"}})");
}

TEST(EntityMutationJson, RoundTripsThroughText) {
    EntityMutation m = EntityMutation::from_document(sample_document(std::string("body")));
    m.remove_field("gone");
    m.fields.emplace("kept", FieldMutation::preserve());
    m.set_field("deep", unordered(R"([{"x":{"y":{}}},[],{}])"));

    std::string text;
    write_mutation(text, m);
    // Reading either parsed form must give the mutation back, and writing that again must
    // reproduce the same text byte for byte.
    for (const json::Value& value : {ordered(text), unordered(text)}) {
        const auto read = read_mutation(value);
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(*read, m);
        std::string again;
        write_mutation(again, *read);
        EXPECT_EQ(again, text);
    }

    // The first round trip has a set body, so a removed body is checked separately.
    m.body = BodyMutation::remove();
    text.clear();
    write_mutation(text, m);
    const auto read = read_mutation(ordered(text));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, m);
}

// Builds a mutation text around the sample envelope with a single field "f", whose tagged value
// comes from the caller. The body defaults to preserve.
std::string mutation_text(std::string_view field,
                          std::string_view body = R"({"action":"preserve"})") {
    return std::string(R"({"envelope":)") + std::string(kEnvelopeText) + R"(,"fields":{"f":)" +
           std::string(field) + R"(},"body":)" + std::string(body) + "}";
}

// The tagged form is read leniently: "value" may come before "action", a null value goes with
// preserve or remove, and extra keys are ignored. A repeated name inside "fields" keeps the later
// entry, while a repeated struct key fails elsewhere.
TEST(EntityMutationJson, ReadsLenientTaggedValues) {
    struct Case {
        const char* name;
        std::string text;
        FieldMutation field;
        BodyMutation body;
    };
    const Case cases[] = {
        {"value before action", mutation_text(R"({"value":[1],"action":"set"})"),
         FieldMutation::set(json::Value(json::Array{json::Value(1)})), BodyMutation::preserve()},
        {"set null", mutation_text(R"({"action":"set","value":null})"),
         FieldMutation::set(json::Value(nullptr)), BodyMutation::preserve()},
        {"preserve with null value", mutation_text(R"({"action":"preserve","value":null})"),
         FieldMutation::preserve(), BodyMutation::preserve()},
        {"remove with null value", mutation_text(R"({"value":null,"action":"remove"})"),
         FieldMutation::remove(), BodyMutation::preserve()},
        {"extra key ignored", mutation_text(R"({"action":"remove","why":"x"})"),
         FieldMutation::remove(), BodyMutation::preserve()},
        {"body set", mutation_text(R"({"action":"remove"})", R"({"value":"","action":"set"})"),
         FieldMutation::remove(), BodyMutation::set("")},
        {"repeated field name keeps the later",
         std::string(
             R"({"body":{"action":"remove"},"fields":{"f":{"action":"set","value":1},"f":{"action":"remove"}},"envelope":)") +
             std::string(kEnvelopeText) + R"(,"other":{}})",
         FieldMutation::remove(), BodyMutation::remove()},
    };
    // Only the order-keeping parse is used, so the repeated field name reaches the reader and
    // "later" has a meaning.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const auto read = read_mutation(ordered(c.text));
        ASSERT_TRUE(read.has_value()) << read.error().message;
        ASSERT_EQ(read->fields.size(), 1u);
        EXPECT_EQ(read->fields.at("f"), c.field);
        EXPECT_EQ(read->body, c.body);
        EXPECT_EQ(read->envelope, sample_envelope());
    });
}

TEST(EntityMutationJson, ReaderFailures) {
    const std::string envelope(kEnvelopeText);
    const std::string tagged_list = "one of `preserve`, `set`, `remove`";
    // A non-null value beside preserve or remove is refused, while a null one is accepted above. A
    // body set must carry a string, and an error inside the envelope keeps the envelope reader's
    // own message.
    const kithward_test::NamedCase<std::string> cases[] = {
        {"set without value", mutation_text(R"({"action":"set"})"), "missing field `value`"},
        {"no action", mutation_text(R"({"value":1})"), "missing field `action`"},
        {"preserve with a value", mutation_text(R"({"action":"preserve","value":1})"),
         "invalid type: integer `1`, expected unit variant MutationValue::Preserve"},
        {"remove with a value", mutation_text(R"({"value":"x","action":"remove"})"),
         R"(invalid type: string "x", expected unit variant MutationValue::Remove)"},
        {"action in capitals", mutation_text(R"({"action":"SET","value":1})"),
         "unknown variant `SET`, expected " + tagged_list},
        {"action not a string", mutation_text(R"({"action":1})"),
         "invalid type: integer `1`, expected a string"},
        {"repeated action", mutation_text(R"({"action":"set","value":1,"action":"set"})"),
         "duplicate field `action`"},
        {"repeated value", mutation_text(R"({"action":"set","value":1,"value":2})"),
         "duplicate field `value`"},
        {"field not an object", mutation_text("5"),
         "invalid type: integer `5`, expected internally tagged enum MutationValue"},
        {"body set to a number",
         mutation_text(R"({"action":"remove"})", R"({"action":"set","value":1})"),
         "invalid type: integer `1`, expected a string"},
        {"body set without value", mutation_text(R"({"action":"remove"})", R"({"action":"set"})"),
         "missing field `value`"},
        {"body not an object", mutation_text(R"({"action":"remove"})", R"("text")"),
         R"(invalid type: string "text", expected internally tagged enum MutationValue)"},
        {"fields not an object",
         R"({"envelope":)" + envelope + R"(,"fields":[],"body":{"action":"preserve"}})",
         "invalid type: a sequence, expected a map"},
        {"missing envelope", R"({"fields":{},"body":{"action":"preserve"}})",
         "missing field `envelope`"},
        {"missing fields", R"({"envelope":)" + envelope + R"(,"body":{"action":"preserve"}})",
         "missing field `fields`"},
        {"missing body", R"({"envelope":)" + envelope + R"(,"fields":{}})", "missing field `body`"},
        {"repeated fields",
         R"({"envelope":)" + envelope + R"(,"fields":{},"fields":{},"body":{"action":"preserve"}})",
         "duplicate field `fields`"},
        {"bad envelope inside",
         R"({"envelope":{"schema_version":1},"fields":{},"body":{"action":"preserve"}})",
         "missing field `type`"},
        {"not an object", "null", "invalid type: null, expected struct EntityMutation"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const auto read = read_mutation(ordered(c.input));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message, c.expected);
    });
}

// ---- preconditions -----------------------------------------------------------------

TEST(WritePreconditionJson, WritesAndReads) {
    std::string absent;
    // Absent is written with no version key; matches carries the version object in the version
    // writer's key order.
    write_precondition(absent, WritePrecondition::absent());
    EXPECT_EQ(absent, R"({"condition":"absent"})");
    std::string matches;
    write_precondition(matches, WritePrecondition::matches(EntityVersion{2, "ff00"}));
    EXPECT_EQ(matches, R"({"condition":"matches","version":{"revision":2,"content_hash":"ff00"}})");

    struct Case {
        const char* name;
        std::string text;
        std::optional<WritePrecondition> expected;  // nullopt: fails with `message`
        std::string message;
    };
    // Absent takes a null version and extra keys but refuses an object version. Matches needs a
    // version, and a repeated version key fails even when the first one was null.
    const Case cases[] = {
        {"absent", absent, WritePrecondition::absent(), ""},
        {"matches", matches, WritePrecondition::matches(EntityVersion{2, "ff00"}), ""},
        {"version first",
         R"({"version":{"content_hash":"ff00","revision":2},"condition":"matches"})",
         WritePrecondition::matches(EntityVersion{2, "ff00"}), ""},
        {"absent with null version", R"({"version":null,"condition":"absent","x":1})",
         WritePrecondition::absent(), ""},
        {"matches without version", R"({"condition":"matches"})", std::nullopt,
         "missing field `version`"},
        {"absent with a version", R"({"condition":"absent","version":{}})", std::nullopt,
         "invalid type: a map, expected unit variant WritePrecondition::Absent"},
        {"no condition", R"({"version":null})", std::nullopt, "missing field `condition`"},
        {"condition capitalised", R"({"condition":"Absent"})", std::nullopt,
         "unknown variant `Absent`, expected `absent` or `matches`"},
        {"repeated condition", R"({"condition":"absent","condition":"absent"})", std::nullopt,
         "duplicate field `condition`"},
        {"repeated version",
         R"({"condition":"matches","version":null,"version":{"revision":2,"content_hash":"ff00"}})",
         std::nullopt, "duplicate field `version`"},
        {"version missing its hash", R"({"condition":"matches","version":{"revision":2}})",
         std::nullopt, "missing field `content_hash`"},
        {"not an object", R"("absent")", std::nullopt,
         R"(invalid type: string "absent", expected internally tagged enum WritePrecondition)"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const auto read = read_precondition(ordered(c.text));
        // A filled expected value marks a case that must read; an empty one marks a case that must
        // fail with `message`.
        if (c.expected) {
            ASSERT_TRUE(read.has_value()) << read.error().message;
            EXPECT_EQ(*read, *c.expected);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().message, c.message);
        }
    });
}

// ---- numeric ids -------------------------------------------------------------------

TEST(EntityNumericId, TakesTheFirst53BitsAndNeverZero) {
    // The expected values fit reading the first eight bytes big-endian and keeping the low 53
    // bits, with a result of zero replaced by 1. Bytes 01 02 in the last two of those eight give
    // 0x0102 = 258. Eight ff bytes give 2^53 - 1 = 9007199254740991. Bit 53 alone masks to zero
    // and so gives 1. The later bytes never count.
    const kithward_test::NamedCase<const char*, std::uint64_t> cases[] = {
        {"all zero", "00000000-0000-0000-0000-000000000000", 1},
        {"zero head, later bytes set", "00000000-0000-0000-ffff-ffffffffffff", 1},
        {"only bit 53 set masks to zero", "00200000-0000-0000-0000-000000000000", 1},
        {"all ones", "ffffffff-ffff-ffff-0000-000000000000", 9007199254740991},
        {"low byte", "00000000-0000-0102-0000-000000000000", 258},
        {"typical", "67e55044-10b1-426f-9247-bb680e5fe0c8", 1495628151603823},
    };
    kithward_test::for_each_case(
        cases, [&](const auto& c) { EXPECT_EQ(entity_numeric_id(uuid(c.input)), c.expected); });
}

}  // namespace
}  // namespace kithward_core::workspace
