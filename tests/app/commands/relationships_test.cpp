// The relationship commands against a real workspace: ends in every stored form resolved
// (or not) through the scan, the two lists, defaults on create, what an update resets,
// and the person checks that stop a write.
#include "app/commands/people/relationships.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch/ascii_json.hpp"
#include "core/json/json.hpp"
#include "core/uuid/uuid.hpp"
#include "testkit/list_reference.hpp"
#include "tests/app/commands/people_graph.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::relationships {
namespace {

using namespace kithward_test::short_names;

// Fixture for both relationship suites: the persons and relationships come from the people-graph
// base, and the helpers below build expected values and payloads from those persons.
class RelationshipsTest : public kithward_test::PeopleGraphFixture {
  protected:
    // Counts only regular files directly in the workspace's relationships folder; a failing write
    // is checked by comparing this count before and after.
    std::size_t relationship_files() {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root() / "relationships")) {
            count += entry.is_regular_file() ? 1 : 0;
        }
        return count;
    }

    // Expected brief for one end: the person's number as id, a name and title given by the test
    // rather than read back, and the organization always empty, so a wrong lookup cannot pass by
    // echoing itself.
    PersonBrief brief(const Entity& person, std::string name,
                      std::optional<std::string> title = std::nullopt) {
        return PersonBrief{person.number, std::move(name), std::move(title), std::nullopt};
    }

    // Smallest valid payload: both ends by number and type 朋友, with strength, direction and notes
    // left unset so the command's defaults apply (strength 3 and undirected, as
    // CreateStoresDefaultsAndCanonicalEnds checks).
    RelationshipPayload payload(const Entity& source, const Entity& target) {
        return RelationshipPayload{
            {source.number, target.number}, "朋友", std::nullopt, std::nullopt, std::nullopt};
    }
};

// The unfiltered list is one page holding every stored relationship; each case picks an item by
// its position in that list and checks how its stored ends were read.
TEST_F(RelationshipsTest, EndsResolveFromUuidTextInAnyFormButNeverFromIntegers) {
    auto listed = reference::list_relationships(std::nullopt, state());
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    // This is an ASSERT because the cases index up to position 6, so a shorter list would be read
    // out of range.
    ASSERT_EQ(listed->items.size(), 7u);
    EXPECT_EQ(listed->total, 7);
    // The limit equals the item count: the list is not paged, and the limit follows what was
    // returned.
    EXPECT_EQ(listed->limit, 7);
    EXPECT_EQ(listed->offset, 0);

    struct Case {
        const char* name;
        std::size_t index;
        std::int64_t source_id;
        std::int64_t target_id;
        std::optional<PersonBrief> source;
        std::optional<PersonBrief> target;
        std::string relation_type;
    };
    // A source or target id of 0 marks an end whose stored text did not parse as a UUID; an empty
    // brief with a nonzero id marks an end whose person is deleted but whose number is kept.
    const Case cases[] = {
        {"canonical ends, titles as stored", 0, alice.number, bob.number,
         brief(alice, "Alice", "CTO"), brief(bob, "Bob"), "朋友"},
        {"a person with itself", 2, alice.number, alice.number, brief(alice, "Alice", "CTO"),
         brief(alice, "Alice", "CTO"), "同事"},
        {"deleted target keeps its number", 3, bob.number, dave.number, brief(bob, "Bob"),
         std::nullopt, "同事"},
        {"text that is not a UUID reads as 0", 4, 0, carol.number, std::nullopt,
         brief(carol, "Carol"), ""},
        {"an integer end reads as 0", 5, 0, bob.number, std::nullopt, brief(bob, "Bob"), "Friend"},
        {"upper-case and braced ends", 6, bob.number, carol.number, brief(bob, "Bob"),
         brief(carol, "Carol"), "friend"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const Relationship& r = listed->items[c.index];
        EXPECT_EQ(r.source_person_id, c.source_id);
        EXPECT_EQ(r.target_person_id, c.target_id);
        EXPECT_EQ(r.source_person, c.source);
        EXPECT_EQ(r.target_person, c.target);
        EXPECT_EQ(r.relation_type, c.relation_type);
        // None of the listed records sets strength or direction, so every item reads the defaults.
        EXPECT_EQ(r.strength, 3);
        EXPECT_EQ(r.direction, "undirected");
    });
}

// The filter matches a number on either end, and the ids come back in list order. A record linking
// a person to itself appears once, not twice. A filter of 0 selects the records with an end that
// did not parse, and a number that belongs to nobody gives an empty list.
TEST_F(RelationshipsTest, ListFiltersByEitherEndsNumber) {
    const kithward_test::NamedCase<std::optional<std::int64_t>, std::vector<std::int64_t>> cases[] =
        {
            {"alice, once for the loop", alice.number, {r1.number, r2.number, r3.number}},
            {"bob by any text form", bob.number, {r1.number, r4.number, r6.number, r7.number}},
            {"the deleted person", dave.number, {r4.number}},
            {"0 lists ends that do not parse", 0, {r5.number, r6.number}},
            {"nobody", 12345, {}},
        };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto listed = reference::list_relationships(c.input, state());
        ASSERT_TRUE(listed.has_value());
        std::vector<std::int64_t> ids;
        for (const Relationship& r : listed->items) {
            ids.push_back(r.id);
        }
        EXPECT_EQ(ids, c.expected);
        // Total and limit both follow the filtered count; for example, bob's filter gives four
        // items, so both are 4.
        EXPECT_EQ(listed->total, static_cast<std::int64_t>(ids.size()));
        EXPECT_EQ(listed->limit, static_cast<std::int64_t>(ids.size()));
    });
}

// The reply handed out must match, byte for byte, the reference page rendered as JSON and escaped
// to ASCII, for every filter. Round 0 builds the kept replies and round 1 checks them after
// writes.
TEST_F(RelationshipsTest, TheKeptReplyIsTheReferenceWritten) {
    const std::optional<std::int64_t> filters[] = {
        std::nullopt, alice.number, bob.number, dave.number, 0, 12345};
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // After a write of each kind the list reads, so the kept records are brought up
            // to date rather than written afresh.
            ASSERT_TRUE(create_relationship(payload(carol, alice), state()).has_value());
            // The new person is not linked by any relationship, but it is still a person write
            // that the list reads, so the kept replies must stay equal to the reference.
            json::Object eve;
            eve.emplace("name", "Eve");
            person(std::move(eve));
        }
        for (const auto& person : filters) {
            SCOPED_TRACE(fmt::format("round {}, person {}", round,
                                     person ? std::to_string(*person) : "none"));
            auto reference = reference::list_relationships(person, state());
            ASSERT_TRUE(reference.has_value());
            std::string expected;
            // Built the way the reply should be built: reply_json of the reference page, then JSON
            // text, then append_ascii. The reply must also be flagged as ASCII.
            dispatch::append_ascii(expected, json::to_string(common::reply_json(*reference)));
            auto reply = list_relationships_reply(person, state());
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(*reply->json, expected);
            EXPECT_TRUE(reply->ascii);
        }
    }
}

// Each person's list gives the relationships touching that person and a brief for the other end. A
// self-link shows the person itself, a deleted other end shows a placeholder brief, and an end
// that did not parse drops the record from the list.
TEST_F(RelationshipsTest, PersonListShowsTheOtherEndAndSkipsUnparsedOnes) {
    struct Case {
        const char* name;
        std::int64_t person;
        std::vector<std::int64_t> relationships;
        std::vector<PersonBrief> others;
    };
    // The placeholder for a deleted person keeps its number, uses the name 未知, and has neither
    // title nor organization.
    const PersonBrief unknown_dave{dave.number, "未知", std::nullopt, std::nullopt};
    const Case cases[] = {
        {"alice",
         alice.number,
         {r1.number, r2.number, r3.number},
         {brief(bob, "Bob"), brief(carol, "Carol"), brief(alice, "Alice", "CTO")}},
        {"bob: the deleted person is unknown, the integer end skipped",
         bob.number,
         {r1.number, r4.number, r7.number},
         {brief(alice, "Alice", "CTO"), unknown_dave, brief(carol, "Carol")}},
        {"carol: the junk source skipped",
         carol.number,
         {r2.number, r7.number},
         {brief(alice, "Alice", "CTO"), brief(bob, "Bob")}},
        {"dave, deleted, still sees bob", dave.number, {r4.number}, {brief(bob, "Bob")}},
        {"0 never matches", 0, {}, {}},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto listed = list_person_relationships(c.person, state());
        ASSERT_TRUE(listed.has_value());
        std::vector<std::int64_t> ids;
        std::vector<PersonBrief> others;
        for (const PersonRelationship& r : *listed) {
            ids.push_back(r.id);
            others.push_back(r.other_person);
        }
        EXPECT_EQ(ids, c.relationships);
        EXPECT_EQ(others, c.others);
    });
    // Position 1 of bob's list holds the deleted person, per the bob case above. Its JSON writes
    // title and organization as null rather than leaving them out.
    auto unknown = list_person_relationships(bob.number, state());
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(
        json::to_string(kithward_lib::commands::common::reply_json((*unknown)[1].other_person)),
        "{\"id\":" + std::to_string(dave.number) +
            ",\"name\":\"未知\",\"title\":null,\"organization\":null}");
}

// A person linked to itself is accepted, and the reply fills in defaults. On a fresh record
// created_at and updated_at are the same text.
TEST_F(RelationshipsTest, CreateStoresDefaultsAndCanonicalEnds) {
    auto created = create_relationship(payload(bob, bob), state());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    const Relationship& r = created->data;
    EXPECT_EQ(r.source_person, brief(bob, "Bob"));
    EXPECT_EQ(r.target_person, brief(bob, "Bob"));
    EXPECT_EQ(r.strength, 3);
    EXPECT_EQ(r.direction, "undirected");
    EXPECT_EQ(r.notes, std::nullopt);
    EXPECT_EQ(r.evidence_interaction_id, std::nullopt);
    EXPECT_EQ(r.created_at, r.updated_at);
    // Key order in the reply: the record's own fields in storage order, then the source brief,
    // then the target brief.
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(r)),
              "{\"id\":" + std::to_string(r.id) +
                  ",\"source_person_id\":" + std::to_string(bob.number) +
                  ",\"target_person_id\":" + std::to_string(bob.number) +
                  ",\"relation_type\":\"朋友\",\"strength\":3,\"direction\":\"undirected\"," +
                  "\"notes\":null,\"evidence_interaction_id\":null,\"created_at\":\"" +
                  r.created_at + "\",\"updated_at\":\"" + r.updated_at +
                  "\",\"source_person\":{\"id\":" + std::to_string(bob.number) +
                  ",\"name\":\"Bob\",\"title\":null,\"organization\":null},\"target_person\":{" +
                  "\"id\":" + std::to_string(bob.number) +
                  ",\"name\":\"Bob\",\"title\":null,\"organization\":null}}");

    // The stored document holds the ends as the persons' UUID text, not as numbers. Notes that
    // were not sent have no key at all, while the default strength and direction are written into
    // the file.
    auto workspace = common::scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    const ws::EntityDocument* stored = workspace->find(ws::EntityKind::Relationship, r.id);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(common::get_str_def(*stored, "source_person_id"), bob.id.to_string());
    EXPECT_EQ(common::get_str_def(*stored, "target_person_id"), bob.id.to_string());
    EXPECT_EQ(stored->fields.count("notes"), 0u);
    EXPECT_EQ(stored->fields.at("strength"), json::Value(3));
    EXPECT_EQ(stored->fields.at("direction"), json::Value("undirected"));

    // Listed once for the person, with itself as the other end.
    auto mine = list_person_relationships(bob.number, state());
    ASSERT_TRUE(mine.has_value());
    // A self-link counts once in the person's own list.
    EXPECT_EQ(std::count_if(mine->begin(), mine->end(),
                            [&](const PersonRelationship& p) { return p.id == r.id; }),
              1);
}

// A missing or deleted source is reported ahead of the target, so when neither exists the source
// message wins. Create and update fail the same way, with a non-retryable Internal error and no
// file written.
TEST_F(RelationshipsTest, PersonChecksStopTheWriteSourceFirst) {
    struct Case {
        const char* name;
        std::int64_t source;
        std::int64_t target;
        std::string message;
    };
    const Case cases[] = {
        {"neither exists", 111, 222, "源人物不存在。"},
        {"target missing", alice.number, 222, "目标人物不存在。"},
        {"deleted source", dave.number, alice.number, "源人物不存在。"},
        {"a relationship's number is not a person", r1.number, alice.number, "源人物不存在。"},
    };
    // Taken before any attempt and compared after all of them: no failed write may leave a file
    // behind.
    const std::size_t files = relationship_files();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every payload field is filled, so the only thing that can fail is the person check.
        RelationshipPayload p{c.source, c.target, "x", 5, "directed", "n"};
        // The update targets an existing relationship, so a missing record cannot be the reason it
        // fails.
        for (bool update : {false, true}) {
            auto result = update ? update_relationship(r1.number, p, state())
                                 : create_relationship(p, state());
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message, c.message);
            EXPECT_EQ(result.error().code, kithward_core::ErrorCode::Internal);
            EXPECT_FALSE(result.error().retryable);
        }
    }
    EXPECT_EQ(relationship_files(), files);
    auto r = reference::list_relationships(alice.number, state());
    ASSERT_TRUE(r.has_value());
    // Alice's first listed relationship still has type 朋友 and not the payload's "x", so a failed
    // update changed nothing.
    EXPECT_EQ(r->items[0].relation_type, "朋友") << "r1 untouched";
}

// The record starts with every field set, plus a key the command does not know. An update rewrites
// each payload field and resets the omitted ones to defaults. It keeps created_at,
// evidence_interaction_id and the unknown key.
TEST_F(RelationshipsTest, UpdateRewritesEveryPayloadFieldAndKeepsTheRest) {
    const auto stored =
        put(ws::EntityKind::Relationship, {{"source_person_id", text(alice)},
                                           {"target_person_id", text(bob)},
                                           {"relation_type", json::Value("同学")},
                                           {"strength", json::Value(5)},
                                           {"direction", json::Value("directed")},
                                           {"notes", json::Value("old")},
                                           {"created_at", json::Value("2024-01-02T03:04:05+00:00")},
                                           {"evidence_interaction_id", json::Value(42)},
                                           {"x_custom", json::Value("kept")}});
    // local_id turns the envelope's UUID into the number that the commands take.
    const std::int64_t id = common::local_id(stored.envelope.id);

    struct Case {
        const char* name;
        RelationshipPayload payload;
        std::int64_t strength;
        std::string direction;
        json::Value stored_notes;
    };
    // Both cases update the same record in turn, so the second starts from the first's result. An
    // empty direction still reads back as undirected. With no notes sent, the key is still stored,
    // holding a default json::Value.
    const Case cases[] = {
        {"omitted fields reset",
         {carol.number, alice.number, "", std::nullopt, std::nullopt, std::nullopt},
         3,
         "undirected",
         json::Value()},
        {"sent fields stored",
         {carol.number, alice.number, "同事", 1, "", "new"},
         1,
         "undirected",
         json::Value("new")},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto updated = update_relationship(id, c.payload, state());
        ASSERT_TRUE(updated.has_value()) << updated.error().message;
        EXPECT_EQ(updated->data.source_person, brief(carol, "Carol"));
        EXPECT_EQ(updated->data.target_person, brief(alice, "Alice", "CTO"));
        EXPECT_EQ(updated->data.strength, c.strength);
        EXPECT_EQ(updated->data.direction, c.direction);
        EXPECT_EQ(updated->data.evidence_interaction_id, 42);
        EXPECT_EQ(updated->data.created_at, "2024-01-02T03:04:05+00:00");

        auto workspace = common::scan_workspace(state());
        ASSERT_TRUE(workspace.has_value());
        const ws::EntityDocument* doc = workspace->find(ws::EntityKind::Relationship, id);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->fields.at("notes"), c.stored_notes);
        EXPECT_EQ(doc->fields.at("x_custom"), json::Value("kept"));
        EXPECT_EQ(doc->fields.at("relation_type"), json::Value(c.payload.relation_type));
        // Reading the stored document again gives the same strength as the reply.
        EXPECT_EQ(doc_to_relationship(*doc, *workspace).strength, c.strength);
    });
}

// Values of the wrong type read as the defaults: a fractional strength gives 3, an empty direction
// gives undirected, text in evidence_interaction_id gives none, and a missing created_at gives
// empty text.
TEST_F(RelationshipsTest, StoredValuesOfTheWrongShapeReadAsDefaults) {
    const auto odd =
        put(ws::EntityKind::Relationship, {{"source_person_id", text(alice)},
                                           {"target_person_id", text(bob)},
                                           {"strength", json::Value::from_double(4.5)},
                                           {"direction", json::Value("")},
                                           {"evidence_interaction_id", json::Value("7")}});
    auto workspace = common::scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    const Relationship r = doc_to_relationship(
        *workspace->find(ws::EntityKind::Relationship, odd.envelope.id), *workspace);
    EXPECT_EQ(r.strength, 3);
    EXPECT_EQ(r.direction, "undirected");
    EXPECT_EQ(r.evidence_interaction_id, std::nullopt);
    EXPECT_EQ(r.created_at, "");

    // An end names its person in any standard UUID form; an end naming no person, or no
    // UUID at all, has none.
    const auto ends = [&](std::string source, std::string target) {
        const auto stored = put(ws::EntityKind::Relationship,
                                {{"source_person_id", json::Value(std::move(source))},
                                 {"target_person_id", json::Value(std::move(target))}});
        auto scanned = common::scan_workspace(state());
        EXPECT_TRUE(scanned.has_value());
        return doc_to_relationship(*scanned->find(ws::EntityKind::Relationship, stored.envelope.id),
                                   *scanned);
    };
    // The braced form finds alice. The target names dave, who is deleted, so it has no brief.
    const Relationship braced = ends("{" + alice.id.to_string() + "}", dave.id.to_string());
    EXPECT_EQ(braced.source_person, brief(alice, "Alice", "CTO"));
    EXPECT_EQ(braced.target_person, std::nullopt);
    EXPECT_EQ(ends("7", alice.id.to_string()).source_person, std::nullopt);
}

// Once deleted, the relationship cannot be deleted or updated again, and both attempts give the
// same message. Bob's person list drops to two entries from the three in
// PersonListShowsTheOtherEndAndSkipsUnparsedOnes.
TEST_F(RelationshipsTest, DeleteTwiceFindsNothingTheSecondTime) {
    ASSERT_TRUE(delete_relationship(r1.number, state()).has_value());
    auto deleted_again = delete_relationship(r1.number, state());
    ASSERT_FALSE(deleted_again.has_value());
    EXPECT_EQ(deleted_again.error().message, "关系不存在或已被删除。");
    auto updated = update_relationship(r1.number, payload(alice, bob), state());
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error().message, "关系不存在或已被删除。");
    auto bobs = list_person_relationships(bob.number, state());
    ASSERT_TRUE(bobs.has_value());
    EXPECT_EQ(bobs->size(), 2u) << "the persons are untouched, only the link is gone";
}

// The whole list is written once and kept (as the reply and the records' storage) for as
// long as the relationships stay: without room to spare, whether the records after the
// first few hundred are as long as those, longer or shorter, or there are too few to judge
// by; and byte for byte the reference reply.
struct StorageCase {
    // Label used as the parameter's printed form and as the test-name suffix.
    const char* what;
    // Relationships added on top of the fixture's own.
    int count;
    int notes_from;  // the first relationship's notes, in characters
    int notes_to;    // and the last one's
};

// Lets gtest print a case by its label instead of dumping its bytes.
void PrintTo(const StorageCase& c, std::ostream* out) {
    *out << c.what;
}

class RelationshipStorageTest : public RelationshipsTest,
                                public ::testing::WithParamInterface<StorageCase> {};

// The reply's text must equal the reference text exactly. The buffer holding it may not exceed its
// size by more than an eighth plus 4096 bytes.
TEST_P(RelationshipStorageTest, TheWholeListIsKeptWithoutRoomToSpare) {
    const StorageCase& c = GetParam();
    for (int i = 0; i < c.count; ++i) {
        // In the list's order (by id), the notes going from one length to the other.
        const long length = c.notes_from + (c.notes_to - c.notes_from) * static_cast<long>(i) /
                                               static_cast<long>(c.count);
        json::Object fields;
        fields.emplace("source_person_id", text(alice));
        // Targets alternate between bob and carol.
        fields.emplace("target_person_id", text(i % 2 == 0 ? bob : carol));
        fields.emplace("relation_type", "朋友");
        fields.emplace("notes", std::string(static_cast<std::size_t>(length), 'n'));
        // The first group of the UUID is 1000 + i in eight hex digits, for example 000003e8 for i
        // = 0, and the rest is fixed, so each record gets its own UUID.
        put(core_ws::EntityKind::Relationship, std::move(fields),
            *Uuid::parse(fmt::format("{:08x}-0000-4000-8000-000000000001", 1000 + i)));
    }
    auto reference = reference::list_relationships(std::nullopt, state());
    ASSERT_TRUE(reference.has_value());
    std::string expected;
    dispatch::append_ascii(expected, json::to_string(common::reply_json(*reference)));
    // The first list: the kept records are written afresh.
    auto reply = list_relationships_reply(std::nullopt, state());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply->json, expected);
    // For example, a 400000-byte reply may sit in a buffer of at most 400000 + 50000 + 4096 =
    // 454096 bytes.
    EXPECT_LE(reply->json->capacity(), reply->json->size() + reply->json->size() / 8 + 4096)
        << reply->json->size();
}

// Three runs of 700 records with even, growing and shrinking note lengths, plus a run of 20
// records.
INSTANTIATE_TEST_SUITE_P(Lengths, RelationshipStorageTest,
                         ::testing::Values(StorageCase{"even", 700, 40, 40},
                                           StorageCase{"growing", 700, 0, 400},
                                           StorageCase{"shrinking", 700, 400, 0},
                                           StorageCase{"few", 20, 0, 400}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace kithward_lib::commands::relationships
