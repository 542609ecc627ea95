/*
 * Tests the shared command helpers against fixed expected texts and values. It covers how mutation
 * results and pages serialize, and checks that a reply written straight to text matches the value
 * reply_json builds. It also checks how durable outcomes and several unit results fold into one
 * result, how the field readers treat each JSON type, how set_fields applies its unsent modes and
 * write rules, how the creation and change stamps are set, and how durable writes behave against a
 * real workspace. Most tests are tables of NamedCase run by for_each_case, or local Case structs
 * traced with SCOPED_TRACE. The DurableWriteTest fixture creates and opens the workspace "vault"
 * before each of its tests writes.
 */
#include "app/commands/shared/common.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/commands/archives/archives.hpp"
#include "app/commands/exchange/import_export.hpp"
#include "app/commands/graph/graph.hpp"
#include "app/commands/people/persons.hpp"
#include "app/commands/people/relationships.hpp"
#include "app/commands/workspace/workspace.hpp"
#include "app/dispatch/ascii_json.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "tests/app/app_env.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::common {
namespace {

using namespace kithward_test::short_names;

// A data-less result built directly as committed, the baseline that the JSON and combine tests set
// queued results against.
MutationResult<> committed() {
    return MutationResult<>::committed(Empty{});
}

// Builds a queued result by passing a Queued outcome through durable_result, so the tests exercise
// the same conversion a real queued write goes through; `id` becomes the result's operation_id.
MutationResult<> queued(std::string id) {
    DurableMutationOutcome outcome{DurableMutationOutcome::Queued{std::move(id)}};
    return durable_result(std::move(outcome));
}

// The expected texts fix the key order: data, persistence, then operation_id only when queued,
// then warnings; a page writes items, total, limit, offset. A committed result has no operation_id
// key at all rather than a null one.
TEST(MutationResultJson, KeysInDeclarationOrderAndIdOnlyWhenQueued) {
    json::Record person;
    // "name" is added before "id", and the expected text keeps that insertion order instead of
    // sorting the keys.
    person.add("name", "Alice").add("id", 7);
    const kithward_test::NamedCase<json::Value, std::string> cases[] = {
        {"committed deletion", to_json(committed()),
         R"({"data":null,"persistence":"committed","warnings":[]})"},
        {"queued deletion", to_json(queued("op-1")),
         R"({"data":null,"persistence":"pending_workspace","operation_id":"op-1","warnings":[{"code":"workspace_write_pending","message":"已保存在本机，将在 Workspace 恢复可写后自动重试。"}]})"},
        {"record data keeps its own order",
         to_json(detail::with_data(queued("op-2"), json::Value(person))),
         R"({"data":{"name":"Alice","id":7},"persistence":"pending_workspace","operation_id":"op-2","warnings":[{"code":"workspace_write_pending","message":"已保存在本机，将在 Workspace 恢复可写后自动重试。"}]})"},
        {"empty page", to_json(PaginatedResponse<std::string>{{}, 0, 50, 0}),
         R"({"items":[],"total":0,"limit":50,"offset":0})"},
        {"page of texts", to_json(PaginatedResponse<std::string>{{"a", "b"}, 9, 2, 4}),
         R"({"items":["a","b"],"total":9,"limit":2,"offset":4})"},
    };
    // Each built value is turned into compact text and compared with its expected string byte for
    // byte.
    kithward_test::for_each_case(
        cases, [&](const auto& c) { EXPECT_EQ(json::to_string(c.input), c.expected); });
}

// A reply written straight into its text is the value reply_json builds, in the page's ASCII
// form, byte for byte: described records, records with their own to_json, optionals,
// lists and texts that need escapes.
TEST(WrittenReply, IsTheBuiltValueInTheAsciiForm) {
    // Pairs the value reply_json builds with the Reply written_reply produces from the same input,
    // so a single case checks that both paths agree.
    auto both = [](const char* name, const auto& value) {
        return kithward_test::NamedCase<json::Value, dispatch::Reply>{name, reply_json(value),
                                                                      written_reply(value)};
    };
    json::Record person;
    // The texts hold quotes, a newline, non-ASCII characters and bytes that are not valid UTF-8,
    // so the ASCII writer's escaping and its handling of malformed input are compared as well.
    person.add("name", "张三 \"q\"\n").add("id", 7).add("bad", "\xFF\xC3");
    relationships::Relationship relationship;
    relationship.id = 3;
    relationship.relation_type = "同事\t";
    relationship.notes = "🦓";
    relationships::PersonBriefOrg organization;
    organization.id = 4;
    organization.name = "公司";
    organization.type = "x";
    organization.region = "华东";
    // The source end has no title and no organization while the target end has both, so the absent
    // and present forms of each optional are written.
    relationship.source_person = relationships::PersonBrief{1, "甲", std::nullopt, std::nullopt};
    relationship.target_person = relationships::PersonBrief{2, "乙", "CTO", organization};
    graph::GraphNode node;
    node.id = "n";
    node.tags = std::vector<std::string>{"a", "é"};
    node.degree = 2;
    graph::PersonNodeMetadata metadata;
    metadata.tag_ids = {1, 2};
    metadata.tag_colors = {"#fff", std::nullopt};
    node.metadata = std::move(metadata);
    // The copy keeps every other member of the node and swaps in the other metadata alternative,
    // so both forms of the variant go through the same node writer.
    graph::GraphNode self = node;
    self.metadata = graph::SelfNodeMetadata{"“bio”", std::nullopt, "a@b"};
    const kithward_test::NamedCase<json::Value, dispatch::Reply> cases[] = {
        both("committed deletion", committed()),
        both("queued deletion", queued("op-1")),
        both("record data", detail::with_data(queued("op-2"), json::Value(person))),
        both("page of texts", PaginatedResponse<std::string>{{"a\x01", "\xE2\x80\xA8"}, 9, 2, 4}),
        both("relationship with both ends", relationship),
        both("relationship with no ends", relationships::Relationship{}),
        both("graph node", node),
        both("graph node holding the other form", self),
        both("list of optionals", std::vector<std::optional<std::int64_t>>{1, std::nullopt, -3}),
        both("unsigned and floating",
             std::vector<json::Value>{json::Value(std::uint64_t{18446744073709551615u}),
                                      json::Value::from_double(1.5)}),
        both("nothing", Empty{}),
    };
    // Each case is checked twice: once against write_compact_ascii of the built value, and once
    // against append_ascii applied to its plain to_string text. The direct writer must therefore
    // match both the ASCII encoder and the re-encoding of ordinary JSON.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        std::string expected;
        json::write_compact_ascii(expected, c.input);
        // Every written reply must be marked both ok and ascii, whatever the value.
        EXPECT_TRUE(c.expected.ok);
        EXPECT_TRUE(c.expected.ascii);
        EXPECT_EQ(c.expected.json, expected);
        std::string rewritten;
        dispatch::append_ascii(rewritten, json::to_string(c.input));
        EXPECT_EQ(c.expected.json, rewritten);
    });
}

// An Applied outcome is reported as Committed even when the storage says nothing changed. No
// operation id and no warning are attached, so a write that changed nothing looks to the caller
// just like one that did.
TEST(DurableResult, AppliedIsCommittedWhateverTheStorageDid) {
    DurableMutationOutcome unchanged{DurableMutationOutcome::Applied{
        ws::MutationOutcome{ws::MutationOutcome::Unchanged{"/w/people/x.md", {3, "abc"}}}}};
    MutationResult<> result = durable_result(std::move(unchanged));
    EXPECT_EQ(result.persistence, PersistenceStatus::Committed);
    EXPECT_FALSE(result.operation_id);
    EXPECT_TRUE(result.warnings.empty());
}

// combine_unit_mutations passes the data (42) through unchanged and sums up the units. With no
// queued unit the result is committed and carries no warning. Otherwise it is pending_workspace,
// takes the operation_id of the first queued unit, and carries a single warning whose message
// counts the queued units. Example: committed, queued("second"), queued("third") gives operation
// id "second" and a count of 2.
TEST(CombineUnitMutations, FoldsQueuedUnitsIntoOneWarning) {
    struct Case {
        const char* name;
        std::vector<MutationResult<>> units;
        PersistenceStatus persistence;
        std::optional<std::string> operation_id;
        std::optional<std::string> message;
    };
    std::vector<Case> cases;
    // An empty list of units counts as committed, with no warning.
    cases.push_back({"empty list", {}, PersistenceStatus::Committed, std::nullopt, std::nullopt});
    cases.push_back({"committed only",
                     {committed(), committed()},
                     PersistenceStatus::Committed,
                     std::nullopt,
                     std::nullopt});
    cases.push_back({"second and third queued",
                     {committed(), queued("second"), queued("third")},
                     PersistenceStatus::PendingWorkspace,
                     "second",
                     "已在本机保存 2 项操作，将在 Workspace 恢复可写后自动重试。"});
    cases.push_back({"one queued",
                     {queued("only")},
                     PersistenceStatus::PendingWorkspace,
                     "only",
                     "已在本机保存 1 项操作，将在 Workspace 恢复可写后自动重试。"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MutationResult<int> combined = combine_unit_mutations(42, std::move(c.units));
        EXPECT_EQ(combined.data, 42);
        EXPECT_EQ(combined.persistence, c.persistence);
        EXPECT_EQ(combined.operation_id, c.operation_id);
        if (c.message) {
            // ASSERT rather than EXPECT, so a case with no warning stops before warnings[0] is
            // indexed.
            ASSERT_EQ(combined.warnings.size(), 1u);
            EXPECT_EQ(combined.warnings[0].code, "workspace_write_pending");
            EXPECT_EQ(combined.warnings[0].message, *c.message);
        } else {
            EXPECT_TRUE(combined.warnings.empty());
        }
    }
}

// get_opt_str answers only string fields and treats the empty string as absent, while a single
// space comes back as it was. get_str_def answers "" wherever get_opt_str answers none. Numbers,
// nulls, lists, the body and the envelope's id never read as text.
TEST(FieldReaders, ReadOnlyStringFieldsWithoutTrimming) {
    ws::EntityDocument document;
    document.fields.emplace("empty", "");
    document.fields.emplace("space", " ");
    document.fields.emplace("number", 5);
    document.fields.emplace("null", nullptr);
    document.fields.emplace("text", "Alice");
    document.fields.emplace("list", json::Array{"a"});
    document.body = "body text";
    struct Case {
        const char* key;
        std::optional<std::string> opt;
        std::string def;
    };
    const Case cases[] = {
        {"empty", std::nullopt, ""},  {"space", " ", " "},        {"number", std::nullopt, ""},
        {"null", std::nullopt, ""},   {"text", "Alice", "Alice"}, {"list", std::nullopt, ""},
        {"absent", std::nullopt, ""}, {"body", std::nullopt, ""},  // the body is not a field
        {"id", std::nullopt, ""},                                  // nor is the envelope
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(get_opt_str(document, c.key), c.opt);
        EXPECT_EQ(get_str_def(document, c.key), c.def);
    }
}

// The typed readers the modules share: each answers none for an absent field and for a
// value of another type, and the UUID reader only for a text that parses in full.
TEST(FieldReaders, TypedReadersAnswerOnlyTheirOwnType) {
    // The canonical lowercase text. "upper" holds the same UUID in capitals and "spaced" holds it
    // with a leading space.
    const std::string canonical = "0123abcd-ef01-4234-8000-00000000000a";
    ws::EntityDocument document;
    document.fields.emplace("empty", "");
    document.fields.emplace("text", "Alice");
    document.fields.emplace("uuid", canonical);
    document.fields.emplace("upper", "0123ABCD-EF01-4234-8000-00000000000A");
    document.fields.emplace("spaced", " " + canonical);
    document.fields.emplace("number", 5);
    document.fields.emplace("null", nullptr);
    document.fields.emplace("list", json::Array{canonical});
    document.body = canonical;
    // Dereferenced without a check, because the canonical text is the one the test relies on
    // parsing.
    const Uuid id = *Uuid::parse(canonical);
    struct Case {
        const char* key;
        bool present;                     // field()
        std::optional<std::string> text;  // string_field()
        bool array;                       // array_field()
        std::optional<Uuid> uuid;         // uuid_field()
    };
    // Unlike get_opt_str, string_field answers the empty string itself. uuid_field accepts
    // capitals, but the leading space makes the text fail to parse in full.
    const Case cases[] = {
        {"empty", true, "", false, std::nullopt},
        {"text", true, "Alice", false, std::nullopt},
        {"uuid", true, canonical, false, id},
        {"upper", true, "0123ABCD-EF01-4234-8000-00000000000A", false, id},
        {"spaced", true, " " + canonical, false, std::nullopt},
        {"number", true, std::nullopt, false, std::nullopt},
        {"null", true, std::nullopt, false, std::nullopt},
        {"list", true, std::nullopt, true, std::nullopt},
        {"absent", false, std::nullopt, false, std::nullopt},
        {"body", false, std::nullopt, false, std::nullopt},  // the body is not a field
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // field reports presence for a value of any type, null included; only a key missing from
        // the fields map answers null.
        EXPECT_EQ(field(document, c.key) != nullptr, c.present);
        const auto* text = string_field(document, c.key);
        // The pointer is turned into an optional copy so the case can compare by value.
        EXPECT_EQ(text != nullptr ? std::optional(*text) : std::nullopt, c.text);
        EXPECT_EQ(array_field(document, c.key) != nullptr, c.array);
        EXPECT_EQ(uuid_field(document, c.key), c.uuid);
    }
    // The empty text parses to no UUID.
    EXPECT_EQ(parse_uuid(canonical), id);
    EXPECT_EQ(parse_uuid(""), std::nullopt);
    // The key is the id's sixteen bytes, viewed in place.
    EXPECT_EQ(id_key(id).size(), 16u);
    // Equal addresses show that id_key returns a view into id.bytes rather than a copy, so the key
    // is usable only while `id` lives and is unchanged.
    EXPECT_EQ(static_cast<const void*>(id_key(id).data()),
              static_cast<const void*>(id.bytes.data()));
}

// A record as a write stores it: set_fields writes what its description lists under each
// document key, and doc_to reads the same record back from the written document.
struct WrittenRecord {
    std::string name;
    std::int64_t level = 0;
    std::optional<std::string> note;
    // Described below as stored under the document key "kind_text", not "kind".
    std::optional<std::string> kind;
    // Described as a Link, which set_fields leaves for the command to resolve.
    std::optional<std::int64_t> owner;
    // Described as Derived: never written, and read back as its default.
    std::int64_t degree = 0;

    bool operator==(const WrittenRecord&) const = default;
};
// Found by the type_identity tag when set_fields and doc_to need WrittenRecord's description. The
// order of the field(...) entries lists the members and their storage options.
constexpr auto record_fields(std::type_identity<WrittenRecord>) {
    using W = WrittenRecord;
    return fields(field("name", &W::name), field("level", &W::level), field("note", &W::note),
                  field("kind", &W::kind).stored_under("kind_text"),
                  field("owner", &W::owner).stored_as(Stored::Link),
                  field("degree", &W::degree).stored_as(Stored::Derived));
}

// With the note unset, the call's Unsent decides what happens: Kept omits "note", Removed writes a
// removal, and Null writes JSON null. The owner and degree members never appear in any of the
// three.
TEST(SetFields, WritesTheDescribedMembersAndWhatAnUnsentOneLeaves) {
    WrittenRecord record{"Ann", 2, std::nullopt, "club", 9, 4};
    // Each written field as its JSON text, or "removed".
    auto written = [](const ws::EntityMutation& mutation) {
        std::map<std::string, std::string> texts;
        for (const auto& [key, change] : mutation.fields)
            texts[key] = change.is_remove() ? "removed" : json::to_string(*change.if_set());
        return texts;
    };
    // The keys of the sent record as set_fields writes them; the kind member appears under
    // "kind_text".
    const std::map<std::string, std::string> sent = {
        {"kind_text", R"("club")"}, {"level", "2"}, {"name", R"("Ann")"}};
    auto with_note = [&](std::string text) {
        auto texts = sent;
        texts["note"] = std::move(text);
        return texts;
    };
    const kithward_test::NamedCase<Unsent, std::map<std::string, std::string>> cases[] = {
        {"kept: an unsent note is not written", Unsent::Kept, sent},
        {"removed", Unsent::Removed, with_note("removed")},
        {"null", Unsent::Null, with_note("null")},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        ws::EntityMutation mutation;
        set_fields(mutation, record, c.input);
        // The link is the command's to resolve; the derived member is not the document's.
        EXPECT_EQ(written(mutation), c.expected);
    });

    // With the note set, it is written whatever the Unsent mode. The round trip through doc_to
    // then brings back every member except the link and the derived one.
    record.note = "hi";
    ws::EntityMutation mutation = new_entity_mutation(
        ws::EntityKind::Tag, *Uuid::parse("0123abcd-ef01-4234-8000-00000000000a"),
        kithward_core::time::now());
    set_fields(mutation, record, Unsent::Removed);
    EXPECT_EQ(written(mutation), with_note(R"("hi")"));
    // materialize gives the document the mutation would store, which doc_to then reads as a
    // record.
    WrittenRecord read = doc_to<WrittenRecord>(mutation.materialize());
    EXPECT_EQ(read.owner, std::nullopt);
    EXPECT_EQ(read.degree, 0);
    // Copying these two members across before the full comparison shows they are the only ones the
    // round trip loses.
    read.owner = record.owner;
    read.degree = record.degree;
    EXPECT_EQ(read, record);
}

// The records the archive and contact-import writes hand to set_fields: the entity's own id
// and a null JSON value are not written, fields_of writes only the members it names (an
// unsent one as `unsent` says), set_link writes the target's UUID under the link's key, and
// doc_to reads each written document back as the record that was written.
TEST(SetFields, ArchivesAndImportedPersonsReadBackAsWritten) {
    // A fixed time keeps the stamps in the expected texts stable from run to run.
    const auto now = *kithward_core::time::parse_rfc3339("2026-03-01T08:00:00Z");
    const Uuid writer = *Uuid::parse("0123abcd-ef01-4234-8000-00000000000a");
    ws::EntityDocument target;
    target.envelope.id = *Uuid::parse("0123abcd-ef01-4234-8000-00000000000b");

    archives::PersonArchive archive;
    archive.id = 5;
    // The record holds the target's local number, but the expected text shows the target's UUID
    // under "person_id", which set_link writes.
    archive.person_id = local_id(target.envelope.id);
    archive.person_name = "Ann";
    archive.title = "Card";
    archive.archive_type = "file";
    archive.file_name = "card.png";
    archive.size_bytes = 4;
    archive.parse_status = "pending";
    archive.created_at = "2026-03-01T08:00:00+00:00";
    archive.updated_at = archive.created_at;
    ws::EntityMutation created = new_entity_mutation(ws::EntityKind::Archive, writer, now);
    set_fields(created, archive, Unsent::Kept);
    set_link<archives::PersonArchive, &archives::PersonArchive::person_id>(created, target);

    using A = archives::PersonArchive;
    // Only the three members named by fields_of are written. The notes member is set but not
    // named, so it is left out. parse_error is unset and, under Unsent::Null, is written as null.
    archives::PersonArchive parsed;
    parsed.parse_status = "parsed";
    parsed.parsed_summary = "hello";
    parsed.notes = "not named, not written";
    ws::EntityMutation parse;
    set_fields(parse, parsed, fields_of<A, &A::parse_status, &A::parse_error, &A::parsed_summary>(),
               Unsent::Null);

    using P = persons::PersonPayload;
    P imported;
    imported.name = "Cleo";
    imported.phone = "123";
    imported.organization_id = 9;
    imported.clear_fields = {"email"};
    ws::EntityMutation person = new_entity_mutation(ws::EntityKind::Person, writer, now);
    // Email is named but unsent, and the call keeps unsent members, so no "email" key is written.
    set_fields(person, imported, fields_of<P, &P::name, &P::phone, &P::email>(), Unsent::Kept);
    set_link<P, &P::organization_id>(person, target);

    // Serializes the materialized fields; the expected texts list the keys in sorted order.
    auto fields_text = [](const ws::EntityMutation& mutation) {
        return json::to_string(json::Value(mutation.materialize().fields));
    };
    const kithward_test::NamedCase<const ws::EntityMutation*, std::string> cases[] = {
        {"archive", &created,
         R"({"archive_type":"file","created_at":"2026-03-01T08:00:00+00:00",)"
         R"("file_name":"card.png","parse_status":"pending",)"
         R"("person_id":"0123abcd-ef01-4234-8000-00000000000b","size_bytes":4,"title":"Card",)"
         R"("updated_at":"2026-03-01T08:00:00+00:00"})"},
        {"parse", &parse,
         R"({"parse_error":null,"parse_status":"parsed","parsed_summary":"hello"})"},
        {"imported person", &person,
         R"({"name":"Cleo",)"
         R"("organization_id":"0123abcd-ef01-4234-8000-00000000000b","phone":"123"})"},
    };
    kithward_test::for_each_case(
        cases, [&](const auto& c) { EXPECT_EQ(fields_text(*c.input), c.expected); });

    // Read back: the number is the document's, the person's name is the scan's to give.
    const ws::EntityDocument archive_document = created.materialize();
    // The read-back archive takes its number from the document's envelope id rather than the 5
    // that was set, and it has no person name. Both are adjusted before comparing.
    archive.id = local_id(archive_document.envelope.id);
    archive.person_name.reset();
    // The two records are compared through their reply_json texts.
    EXPECT_EQ(json::to_string(reply_json(doc_to<archives::PersonArchive>(archive_document))),
              json::to_string(reply_json(archive)));
    const ws::EntityDocument person_document = person.materialize();
    // The same person document is read as another record type, the import preview's candidate.
    const auto candidate = doc_to<import_export::VCardCandidate>(person_document);
    // The temporary id is the envelope's UUID in text form.
    EXPECT_EQ(candidate.temp_id, person_document.envelope.id.to_string());
    EXPECT_EQ(candidate.name, "Cleo");
    EXPECT_EQ(candidate.phone, "123");
    EXPECT_EQ(candidate.email, std::nullopt);
    EXPECT_EQ(candidate.organization, std::nullopt) << "the organization is named, not linked";
    EXPECT_EQ(candidate.default_action, "create") << "the preview's to fill";
}

// The write rules of set_fields, each over one sent record: a rule writes the members it
// names (by pointer, or by type), the first rule that names a member wins, and the call's
// Unsent holds for the members no rule names.
struct RuledRecord {
    std::string name;
    std::optional<std::string> nickname;
    std::optional<std::string> city;
    std::int64_t level = 0;
    bool starred = false;
    std::optional<std::string> status;
    std::optional<std::int64_t> owner;
};
// RuledRecord's description has no renamed or derived member; only the owner is a Link, which no
// case writes unless a rule names it.
constexpr auto record_fields(std::type_identity<RuledRecord>) {
    using R = RuledRecord;
    return fields(field("name", &R::name), field("nickname", &R::nickname), field("city", &R::city),
                  field("level", &R::level), field("starred", &R::starred),
                  field("status", &R::status), field("owner", &R::owner).stored_as(Stored::Link));
}

TEST(SetFields, RulesWriteTheMembersTheyName) {
    using R = RuledRecord;
    // The name has white space around it, the nickname is blank, the city is padded, the status is
    // unset and the owner is set.
    const R sent{" Ann\t", "  ", " Shanghai ", 9, true, std::nullopt, 7};
    using Texts = std::map<std::string, std::string>;
    // Each written field as its JSON text, or "removed".
    auto written = [](const R& record, auto... rules) {
        ws::EntityMutation mutation;
        set_fields(mutation, record, Unsent::Kept, rules...);
        Texts texts;
        for (const auto& [key, change] : mutation.fields)
            texts[key] = change.is_remove() ? "removed" : json::to_string(*change.if_set());
        return texts;
    };
    // "status" is missing because it is unset and the call keeps unsent members, and "owner" is
    // missing because it is a link.
    const Texts as_sent = {{"city", R"(" Shanghai ")"},
                           {"level", "9"},
                           {"name", R"(" Ann\t")"},
                           {"nickname", R"("  ")"},
                           {"starred", "true"}};
    // Overlays the changed texts onto as_sent and erases the keys listed in `gone`.
    auto with = [&](Texts changes, std::vector<std::string> gone = {}) {
        Texts texts = as_sent;
        for (auto& [key, text] : changes)
            texts[key] = std::move(text);
        for (const std::string& key : gone)
            texts.erase(key);
        return texts;
    };
    R blank_name = sent;
    blank_name.name = " ";
    R empty_name = sent;
    empty_name.name = "";
    R low = sent;
    low.level = -4;
    // Trimmed trims a text and treats a blank result as unsent, handled by its own mode: under
    // Kept the name is not written, under Removed the blank nickname is removed. Bounded{1, 5}
    // clamps the level, so 9 becomes 5 and -4 becomes 1. unless_empty skips only the exact empty
    // text. A resolving rule writes its own value, so owner 7 becomes 70.
    const kithward_test::NamedCase<Texts, Texts> cases[] = {
        {"no rule: members as sent, the link left to the command", written(sent), as_sent},
        {"trimmed: a name's white space goes",
         written(sent, written_by(Trimmed{Unsent::Kept}, &R::name)), with({{"name", R"("Ann")"}})},
        {"trimmed: a blank name keeps the stored one",
         written(blank_name, written_by(Trimmed{Unsent::Kept}, &R::name)), with({}, {"name"})},
        {"trimmed by type: every optional text, a blank one removed, an unsent one kept",
         written(sent, every_written_by<std::optional<std::string>>(Trimmed{Unsent::Removed})),
         with({{"city", R"("Shanghai")"}, {"nickname", "removed"}})},
        {"bounded: a level above the range is its top",
         written(sent, written_by(Bounded{1, 5}, &R::level)), with({{"level", "5"}})},
        {"bounded: a level below the range is its bottom",
         written(low, written_by(Bounded{1, 5}, &R::level)), with({{"level", "1"}})},
        {"unless_empty: an empty name keeps the name",
         written(empty_name, written_by(unless_empty, &R::name)), with({}, {"name"})},
        {"unless_empty: a blank name is a name",
         written(blank_name, written_by(unless_empty, &R::name)), with({{"name", R"(" ")"}})},
        {"unsent_leaves: an unsent status is written as null",
         written(sent, unsent_leaves(Unsent::Null, &R::status)), with({{"status", "null"}})},
        {"a rule may resolve a link",
         written(sent, written_by([](std::int64_t n) -> Written { return json::Value(n * 10); },
                                  &R::owner)),
         with({{"owner", "70"}})},
        {"left_to_command: the member is not written", written(sent, left_to_command(&R::name)),
         with({}, {"name"})},
        {"the first rule that names a member writes it",
         written(sent, left_to_command(&R::city),
                 every_written_by<std::optional<std::string>>(Trimmed{Unsent::Removed})),
         with({{"nickname", "removed"}}, {"city"})},
    };
    // The written texts are already built in the table, so each case is a plain comparison.
    kithward_test::for_each_case(cases, [](const auto& c) { EXPECT_EQ(c.input, c.expected); });
}

// An update of a reminder: the call removes what it does not send (its notes), while an
// unsent status keeps the stored one.
TEST(SetFields, AnUnsentStatusStaysWhereTheCallRemoves) {
    using R = RuledRecord;
    ws::EntityMutation mutation;
    set_fields(mutation, R{"a", std::nullopt, std::nullopt, 1, false, std::nullopt, std::nullopt},
               Unsent::Removed, unsent_leaves(Unsent::Kept, &R::status));
    // Having no entry in the fields map means the stored status is left as it was, unlike the
    // nickname, which carries an explicit removal.
    EXPECT_FALSE(mutation.fields.contains("status"));
    ASSERT_TRUE(mutation.fields.contains("nickname"));
    EXPECT_TRUE(mutation.fields.at("nickname").is_remove());
}

// A write's stamps: a creation stores one time as both stamps, a change moves
// "updated_at" alone, the stored "created_at" (and every other field) staying as it was.
TEST(SetFields, StampsACreationAndAChange) {
    // The change time has half a second, which the expected text writes with millisecond digits.
    const auto made = *kithward_core::time::parse_rfc3339("2026-03-01T08:00:00Z");
    const auto changed = *kithward_core::time::parse_rfc3339("2026-03-02T09:30:00.5Z");
    const Uuid writer = *Uuid::parse("0123abcd-ef01-4234-8000-00000000000a");
    ws::EntityMutation created = new_entity_mutation(ws::EntityKind::Tag, writer, made);
    created.set_field("name", json::Value("a"));
    // Both stamps get the same creation time.
    stamp_created(created, made);
    // The update starts from the materialized created document, so "name" and "created_at" carry
    // over, and stamp_updated then moves only "updated_at".
    ws::EntityMutation updated = update_mutation(created.materialize(), writer, changed);
    stamp_updated(updated, changed);
    auto fields_text = [](const ws::EntityMutation& mutation) {
        return json::to_string(json::Value(mutation.materialize().fields));
    };
    const kithward_test::NamedCase<const ws::EntityMutation*, std::string> cases[] = {
        {"created", &created,
         R"({"created_at":"2026-03-01T08:00:00+00:00","name":"a",)"
         R"("updated_at":"2026-03-01T08:00:00+00:00"})"},
        {"updated", &updated,
         R"({"created_at":"2026-03-01T08:00:00+00:00","name":"a",)"
         R"("updated_at":"2026-03-02T09:30:00.500+00:00"})"},
    };
    kithward_test::for_each_case(
        cases, [&](const auto& c) { EXPECT_EQ(fields_text(*c.input), c.expected); });
}

// Gives each test its own simulated user with the workspace "vault" created and open before the
// test body runs.
class DurableWriteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state_ = user_.make_state();
        auto created =
            commands::workspace::create_workspace(user_.place("").string(), "vault", *state_);
        ASSERT_TRUE(created.has_value()) << created.error().message;
    }

    // Builds a new person mutation with the state's device id, parsed as a UUID, as the writer.
    ws::EntityMutation person(std::string_view name) {
        auto writer = Uuid::parse(state_->device_id);
        auto mutation =
            commands::persons::new_person_mutation(*writer, name, kithward_core::time::now());
        EXPECT_TRUE(mutation.has_value());
        return *mutation;
    }

    kithward_test::UserFolders user_;
    std::unique_ptr<AppState> state_;
};

TEST_F(DurableWriteTest, CommittedAndUnchangedWritesAnswerCommitted) {
    ws::EntityMutation alice = person("Alice");
    // The first write creates the file under an Absent precondition, and the data "record" is
    // passed through into the result.
    auto first = write_entity_durably(*state_, ws::EntityKind::Person, alice,
                                      ws::WritePrecondition::absent(), std::string("record"));
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(first->persistence, PersistenceStatus::Committed);
    EXPECT_EQ(first->data, "record");
    EXPECT_EQ(json::to_string(to_json(*first)),
              R"({"data":"record","persistence":"committed","warnings":[]})");

    // Same business content again: nothing to write, still committed.
    auto again = write_entity_durably(*state_, ws::EntityKind::Person, alice,
                                      ws::WritePrecondition::absent(), Empty{});
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again->persistence, PersistenceStatus::Committed);
    EXPECT_TRUE(again->warnings.empty());
}

TEST_F(DurableWriteTest, FailuresPassTheServiceErrorThrough) {
    ws::EntityMutation alice = person("Alice");
    ASSERT_TRUE(write_entity_durably(*state_, ws::EntityKind::Person, alice,
                                     ws::WritePrecondition::absent(), Empty{}));
    // Another content under an Absent precondition for an existing file: a conflict.
    alice.set_field("city", "Berlin");
    auto conflict = write_entity_durably(*state_, ws::EntityKind::Person, alice,
                                         ws::WritePrecondition::absent(), Empty{});
    ASSERT_FALSE(conflict.has_value());
    EXPECT_EQ(conflict.error().code, kithward_core::ErrorCode::Conflict);
    EXPECT_EQ(conflict.error().message, "待提交操作与当前 Workspace 版本冲突。");

    // A tombstone, then a later write of the same id is refused.
    auto deleted =
        write_tombstone_durably(*state_, ws::EntityKind::Person, alice.envelope.id, 2,
                                *Uuid::parse(state_->device_id), ws::WritePrecondition::absent());
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
    EXPECT_EQ(json::to_string(to_json(*deleted)),
              R"({"data":null,"persistence":"committed","warnings":[]})");
    // After the tombstone, even the earlier content under Absent is refused as a conflict.
    auto after_delete = write_entity_durably(*state_, ws::EntityKind::Person, alice,
                                             ws::WritePrecondition::absent(), Empty{});
    ASSERT_FALSE(after_delete.has_value());
    EXPECT_EQ(after_delete.error().code, kithward_core::ErrorCode::Conflict);

    AppState closed;  // no workspace open: nothing is queued
    auto refused = write_tombstone_durably(closed, ws::EntityKind::Person, alice.envelope.id, 2,
                                           alice.envelope.id, ws::WritePrecondition::absent());
    ASSERT_FALSE(refused.has_value());
    // The error serializes with its code, its message and retryable set to true.
    EXPECT_EQ(
        json::to_string(refused.error().to_json()),
        R"({"code":"workspace_unavailable","message":"Workspace 未连接。","retryable":true})");
}

}  // namespace
}  // namespace kithward_lib::commands::common
