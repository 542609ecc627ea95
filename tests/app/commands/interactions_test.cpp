/*
 * Tests the interaction commands: how stored links to persons, organizations and projects are read
 * back, and how create, list, update and delete behave against a workspace folder. Two free tests
 * call person_references and id_list_references on one-field documents. InteractionCommandsTest
 * builds on ActivityFixture, setting documents up by hand through named, put and put_id beside
 * those the commands write, and reads results back through list_interactions and the stored JSON.
 * The later tests cover filter and page rules, newest-first order across time offsets, the outbox
 * used while the folder is away, and the argument readers for the payload and query records.
 */
#include "app/commands/activity/interactions.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "tests/app/commands/activity_fixture.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::interactions {
namespace {

using namespace kithward_test::short_names;

// Two UUID texts in canonical lower-case form. The case tables spell them in other ways and expect
// the same parsed values.
constexpr std::string_view kA = "0123abcd-ef01-4234-8567-89abcdef0123";
constexpr std::string_view kB = "fedcba98-7654-4321-8fed-cba987654321";

// Parses and dereferences without a check, so it is only ever given text that parses.
Uuid uuid(std::string_view text) {
    return *Uuid::parse(text);
}

// A bare interaction document with a random id and only the one field under test, so the reference
// readers see nothing else.
ws::EntityDocument document_with(std::string_view key, json::Value value) {
    ws::EntityDocument document;
    document.envelope.type = "interaction";
    document.envelope.id = Uuid::new_v4();
    document.fields.emplace(std::string(key), std::move(value));
    return document;
}

// One element of a people array: an object whose person_id holds the given value, whether text or
// not.
json::Object person_entry(json::Value id) {
    json::Object entry;
    entry.emplace("person_id", std::move(id));
    return entry;
}

// person_references reads the people array in order and keeps duplicates. An entry counts only
// when it is an object whose person_id is text that parses as a UUID exactly as given. Integers,
// padded text and bare strings drop out, and anything other than an array gives nothing.
TEST(InteractionReferences, PeopleAreObjectsWithAUuidText) {
    const kithward_test::NamedCase<json::Value, std::vector<Uuid>> cases[] = {
        {"canonical, in order, duplicates kept",
         json::Array{person_entry(std::string(kB)), person_entry(std::string(kA)),
                     person_entry(std::string(kB))},
         {uuid(kB), uuid(kA), uuid(kB)}},
        {"upper case, braces and plain digits parse",
         json::Array{person_entry("{0123ABCD-EF01-4234-8567-89ABCDEF0123}"),
                     person_entry("fedcba98765443218fedcba987654321")},
         {uuid(kA), uuid(kB)}},
        {"an integer is never a reference", json::Array{person_entry(7)}, {}},
        {"padded text is not trimmed", json::Array{person_entry(" " + std::string(kA))}, {}},
        {"bare UUID strings are skipped",
         json::Array{std::string(kA), person_entry(std::string(kB))},
         {uuid(kB)}},
        {"not an array", person_entry(std::string(kA)), {}},
        {"text that is no UUID", json::Array{person_entry("alice")}, {}},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        EXPECT_EQ(person_references(document_with("people", c.input)), c.expected);
    });
    // A document without a people key also yields an empty list.
    EXPECT_TRUE(person_references(document_with("other", 1)).empty());
}

// An array keeps only elements that are UUID text as given. A single text is split at commas and
// each piece is trimmed, tab and U+3000 included, before parsing. Pieces that do not parse are
// skipped, and numbers or objects give nothing.
TEST(InteractionReferences, IdListsAreArraysOrCommaSeparatedText) {
    const kithward_test::NamedCase<json::Value, std::vector<Uuid>> cases[] = {
        {"array of texts",
         json::Array{std::string(kA), std::string(kB), std::string(kA)},
         {uuid(kA), uuid(kB), uuid(kA)}},
        {"array skips numbers and untrimmed texts",
         json::Array{7, " " + std::string(kA), std::string(kB)},
         {uuid(kB)}},
        {"comma text, trimmed pieces, junk skipped",
         " " + std::string(kA) + " , not-a-uuid,\u3000" + std::string(kB) + "\t",
         {uuid(kA), uuid(kB)}},
        {"one text without commas", std::string(kB), {uuid(kB)}},
        {"empty text", "", {}},
        {"only commas", ",,", {}},
        {"a number", 7, {}},
        {"an object", json::Object{}, {}},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        EXPECT_EQ(id_list_references(document_with("project_ids", c.input), "project_ids"),
                  c.expected);
    });
}

// person and interaction set up documents through the fixture's named and put_id and hand back
// their UUIDs. titles lists them through the command under test.
class InteractionCommandsTest : public kithward_test::ActivityFixture {
  protected:
    Uuid person(std::string name) { return named(EntityKind::Person, std::move(name)); }
    Uuid interaction(json::Object fields) {
        return put_id(EntityKind::Interaction, std::move(fields));
    }

    // Fills only the three fields the reader requires, with a fixed UTC time. Each test sets the
    // optional fields itself.
    static InteractionPayload payload(std::string title) {
        InteractionPayload p;
        p.title = std::move(title);
        p.interaction_type = "微信";
        p.occurred_at = "2025-03-01T09:00:00Z";
        return p;
    }

    // Titles of one listed page, in the order returned. A failed list records a test failure and
    // gives an empty vector.
    std::vector<std::string> titles(const InteractionQuery& query) {
        auto page = list_interactions(query, state());
        EXPECT_TRUE(page.has_value()) << page.error().message;
        std::vector<std::string> out;
        if (page) {
            for (const Interaction& item : page->items) {
                out.push_back(item.title);
            }
        }
        return out;
    }

    // The interaction's file as JSON, read back through the fixture.
    json::Object stored(const Uuid& id) const { return read_json(EntityKind::Interaction, id); }
};

TEST_F(InteractionCommandsTest, CreateStoresResolvedLinksAndAnswersTheRecord) {
    const Uuid ann = person("Ann");
    const Uuid acme = named(EntityKind::Organization, "Acme");
    const Uuid launch = named(EntityKind::Project, "Launch");
    InteractionPayload p = payload("Coffee");
    p.summary = "";  // stored as empty text, read back as null
    p.mood = "happy";
    // Links are given by number. 999 names no document and is dropped, while the repeated Ann is
    // kept, so the record's two persons and the file's two entries both come from Ann's two
    // numbers.
    p.person_ids = {{number(ann), 999, number(ann)}};
    // Ann's number is not an organization's, so only Acme survives.
    p.organization_ids = {{number(acme), number(ann)}};
    // An empty list, as opposed to no list, is written as [].
    p.project_ids = std::vector<std::int64_t>{};

    auto created = create_interaction(p, state());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(created->persistence, common::PersistenceStatus::Committed);
    const Interaction& record = created->data;
    // A new record gives one time for both created and updated, with a +00:00 offset.
    EXPECT_EQ(record.created_at, record.updated_at);
    EXPECT_TRUE(record.created_at.ends_with("+00:00"));
    EXPECT_EQ(record.summary, std::nullopt);
    ASSERT_EQ(record.persons.size(), 2u);
    EXPECT_EQ(record.persons[0].name, "Ann");
    ASSERT_EQ(record.organizations.size(), 1u);
    EXPECT_EQ(record.organizations[0].name, "Acme");
    EXPECT_TRUE(record.projects.empty());

    // The file: person objects, organization texts (a person's number is no organization),
    // an empty project list, no unsent optional keys.
    const auto scan = common::scan_workspace(state());
    ASSERT_EQ(scan->of_kind(EntityKind::Interaction).size(), 1u);
    // The scan holds exactly one interaction, so its envelope id is this record's and its number
    // must equal the record's id.
    const Uuid id = scan->of_kind(EntityKind::Interaction)[0]->envelope.id;
    EXPECT_EQ(record.id, number(id));
    const json::Object file = stored(id);
    const std::string a = ann.to_string();
    EXPECT_EQ(json::to_string(file.at("people")),
              R"([{"person_id":")" + a + R"("},{"person_id":")" + a + R"("}])");
    EXPECT_EQ(json::to_string(file.at("organization_ids")), "[\"" + acme.to_string() + "\"]");
    EXPECT_EQ(json::to_string(file.at("project_ids")), "[]");
    EXPECT_EQ(*file.at("summary").if_string(), "");
    EXPECT_FALSE(file.contains("details"));
    EXPECT_FALSE(file.contains("next_action"));
    EXPECT_EQ(*file.at("created_at").if_string(), record.created_at);

    // Listed afterwards: the same record.
    auto listed = list_interactions({}, state());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->items.size(), 1u);
    // Compared as reply JSON, so every field of the listed record must match the one create
    // answered.
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(listed->items[0])),
              json::to_string(kithward_lib::commands::common::reply_json(record)));
    (void)launch;
}

// The link lives only in the interaction's file: the person's bytes are identical before and
// after.
TEST_F(InteractionCommandsTest, CreatingLeavesThePersonUntouched) {
    const Uuid ann = person("Ann");
    const std::string before = read(file_of(EntityKind::Person, ann));
    InteractionPayload p = payload("Call");
    p.person_ids = {{number(ann)}};
    ASSERT_TRUE(create_interaction(p, state()));
    EXPECT_EQ(read(file_of(EntityKind::Person, ann)), before);
}

TEST_F(InteractionCommandsTest, WithoutListsNoKeysAreWritten) {
    // A payload without lists or mood writes none of those keys, and the record has no persons.
    auto created = create_interaction(payload("Plain"), state());
    ASSERT_TRUE(created.has_value());
    const auto scan = common::scan_workspace(state());
    const json::Object file = stored(scan->of_kind(EntityKind::Interaction)[0]->envelope.id);
    for (const char* key : {"people", "organization_ids", "project_ids", "mood"}) {
        EXPECT_FALSE(file.contains(key)) << key;
    }
    EXPECT_TRUE(created->data.persons.empty());
}

TEST_F(InteractionCommandsTest, RecordsResolveTheStoredShapesOfLinks) {
    const Uuid ann = person("Ann");
    const Uuid p1 = named(EntityKind::Project, "One");
    const Uuid p2 = named(EntityKind::Project, "Two");
    // A hand-placed document with links in shapes the commands do not write: people objects
    // holding an integer and an unknown UUID, project ids as comma text with junk between them,
    // and an organization list of one integer.
    json::Object fields;
    fields.emplace("title", "Linked by text");
    fields.emplace("people", json::Array{person_entry(ann.to_string()), person_entry(7),
                                         person_entry(Uuid::new_v4().to_string())});
    fields.emplace("project_ids", " " + p1.to_string() + " , junk ,  " + p2.to_string());
    fields.emplace("organization_ids", json::Array{7});
    interaction(std::move(fields));

    auto listed = list_interactions({}, state());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->items.size(), 1u);
    const Interaction& record = listed->items[0];
    ASSERT_EQ(record.persons.size(), 1u);  // the integer and the unknown UUID drop out
    EXPECT_EQ(record.persons[0].id, number(ann));
    ASSERT_EQ(record.projects.size(), 2u);
    EXPECT_EQ(record.projects[0].name, "One");
    EXPECT_EQ(record.projects[1].name, "Two");
    EXPECT_TRUE(record.organizations.empty());
    // With no created_at key in the file, the record gives an empty string.
    EXPECT_EQ(record.created_at, "");
    EXPECT_TRUE(record.updated_at.ends_with("+00:00"));  // the envelope's time

    // Listed in the record, but the project filter reads only the array form.
    InteractionQuery query;
    query.project_id = number(p1);
    EXPECT_TRUE(titles(query).empty());
}

TEST_F(InteractionCommandsTest, FiltersCombineInOrder) {
    const Uuid ann = person("Ann");
    const Uuid gone = Uuid::new_v4();  // a person who was deleted: no document
    const Uuid project = named(EntityKind::Project, "Launch");
    // Writes one interaction by hand. An empty occurred text leaves the key out, and every
    // document gets the same summary so the q cases can show that q ignores it.
    auto make = [&](std::string title, std::string type, std::string occurred,
                    std::vector<Uuid> people, std::vector<Uuid> projects) {
        json::Object fields;
        fields.emplace("title", std::move(title));
        fields.emplace("interaction_type", std::move(type));
        if (!occurred.empty()) {
            fields.emplace("occurred_at", std::move(occurred));
        }
        json::Array entries;
        for (const Uuid& id : people) {
            entries.emplace_back(person_entry(id.to_string()));
        }
        fields.emplace("people", std::move(entries));
        json::Array ids;
        for (const Uuid& id : projects) {
            ids.emplace_back(id.to_string());
        }
        fields.emplace("project_ids", std::move(ids));
        fields.emplace("summary", "meet the team");
        interaction(std::move(fields));
    };
    make("Team meeting", "见面", "2025-03-01T09:00:00Z", {ann}, {project});
    make("Day only", "电话", "2025-03-01", {gone}, {});
    make("Next day", "电话", "2025-03-02T08:00:00+08:00", {ann, gone}, {project});
    make("No time", "微信", "", {}, {});
    make("ÉCOLE visit", "见面", "2025-02-28T23:59:59Z", {}, {});

    struct Case {
        const char* name;
        InteractionQuery query;
        std::vector<std::string> expected;  // sorted: scan order follows random ids
    };
    auto q = [](auto setter) {
        InteractionQuery query;
        setter(query);
        return query;
    };
    // Person filters match the stored references, so gone, which has no document, still finds Day
    // only and Next day, while an unknown project number finds nothing.
    const std::int64_t ann_n = number(ann);
    // Every summary contains "meet", yet only the title Team meeting matches MEET, so q searches
    // titles alone. With no occurred_at, No time passes any to but fails any from, even the from
    // "0".
    const Case cases[] = {
        {"everything", {}, {"Day only", "Next day", "No time", "Team meeting", "ÉCOLE visit"}},
        {"q in the title only, any case", q([](auto& x) { x.q = "MEET"; }), {"Team meeting"}},
        {"q lower-cases beyond ASCII", q([](auto& x) { x.q = "école"; }), {"ÉCOLE visit"}},
        {"empty q",
         q([](auto& x) { x.q = ""; }),
         {"Day only", "Next day", "No time", "Team meeting", "ÉCOLE visit"}},
        {"person", q([&](auto& x) { x.person_id = ann_n; }), {"Next day", "Team meeting"}},
        {"a deleted person is still found",
         q([&](auto& x) { x.person_id = number(gone); }),
         {"Day only", "Next day"}},
        {"project",
         q([&](auto& x) { x.project_id = number(project); }),
         {"Next day", "Team meeting"}},
        {"a project that does not exist", q([&](auto& x) { x.project_id = 12345; }), {}},
        {"type exactly", q([](auto& x) { x.interaction_type = "电话"; }), {"Day only", "Next day"}},
        {"date bounds equal to a bare date",
         q([](auto& x) {
             // Bare-date bounds compare as text. "2025-03-01T09:00:00Z" sorts after "2025-03-01",
             // so Team meeting fails to and only the equal bare date stays.
             x.date_from = "2025-03-01";
             x.date_to = "2025-03-01";
         }),
         {"Day only"}},
        {"the next date lets the timed contact in",
         q([](auto& x) {
             // Next day's text "2025-03-02T08:00:00+08:00" still sorts after "2025-03-02", so only
             // Team meeting joins.
             x.date_from = "2025-03-01";
             x.date_to = "2025-03-02";
         }),
         {"Day only", "Team meeting"}},
        {"from is inclusive to the byte",
         q([](auto& x) { x.date_from = "2025-03-02T08:00:00+08:00"; }),
         {"Next day"}},
        {"to is inclusive to the byte",
         q([](auto& x) { x.date_to = "2025-02-28T23:59:59Z"; }),
         {"No time", "ÉCOLE visit"}},
        {"no occurred_at passes any to, fails any from",
         q([](auto& x) { x.date_from = "0"; }),
         {"Day only", "Next day", "Team meeting", "ÉCOLE visit"}},
        {"all filters together",
         q([&](auto& x) {
             // q keeps Day only and Next day. Ann drops Day only, whose person is gone. The type
             // and the from date both keep Next day.
             x.q = "day";
             x.person_id = ann_n;
             x.interaction_type = "电话";
             x.date_from = "2025-03-02";
         }),
         {"Next day"}},
    };
    // Results are sorted before comparing, so only which titles come back is checked here.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        std::vector<std::string> got = titles(c.query);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected);
    });
}

TEST_F(InteractionCommandsTest, PagesAfterFilteringInTheListsOrder) {
    // Seven interactions with titles only and no occurred_at, so dates set nothing. The full list
    // fixes the order each page is checked against.
    for (int i = 0; i < 7; ++i) {
        json::Object fields;
        fields.emplace("title", "t" + std::to_string(i));
        interaction(std::move(fields));
    }
    auto all = list_interactions({}, state());
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->items.size(), 7u);
    std::vector<std::int64_t> order;
    for (const Interaction& item : all->items) {
        order.push_back(item.id);
    }

    struct Case {
        const char* name;
        std::optional<std::int64_t> limit;
        std::optional<std::int64_t> offset;
        std::size_t first;  // index into `order`
        std::size_t count;
        std::int64_t reported_limit;
        std::int64_t reported_offset;
    };
    // Defaults report limit 50 and offset 0. A limit over 200 is cut to 200, and a limit of 0
    // gives nothing. Offsets at or past 7 give an empty page but are reported as sent. A negative
    // offset skips nothing and a negative limit keeps everything from the offset, both reported
    // unchanged; for example, limit −1 with offset 2 gives items 2 to 6.
    const Case cases[] = {
        {"defaults", std::nullopt, std::nullopt, 0, 7, 50, 0},
        {"limit and offset", 3, 2, 2, 3, 3, 2},
        {"limit above the cap", 300, std::nullopt, 0, 7, 200, 0},
        {"limit zero", 0, std::nullopt, 0, 0, 0, 0},
        {"offset at the end", std::nullopt, 7, 0, 0, 50, 7},
        {"offset past the end", std::nullopt, 100, 0, 0, 50, 100},
        {"negative offset drops nothing", 2, -5, 0, 2, 2, -5},
        {"negative limit cuts nothing", -1, 2, 2, 5, -1, 2},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        InteractionQuery query;
        query.limit = c.limit;
        query.offset = c.offset;
        auto page = list_interactions(query, state());
        ASSERT_TRUE(page.has_value());
        // total counts all seven matches, whatever the page.
        EXPECT_EQ(page->total, 7);
        EXPECT_EQ(page->limit, c.reported_limit);
        EXPECT_EQ(page->offset, c.reported_offset);
        ASSERT_EQ(page->items.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(page->items[i].id, order[c.first + i]);
        }
    });
}

TEST_F(InteractionCommandsTest, NewestFirstAcrossDateFormsAndPages) {
    struct Stored {
        const char* title;
        const char* occurred;  // nullptr: no "occurred_at"
        const char* id;
    };
    // Ids in an order of their own, so that neither scan order nor text order is the answer.
    const Stored stored[] = {
        {"Shanghai evening", "2024-12-31T23:30:00+08:00", "50000000-0000-4000-8000-000000000000"},
        {"UTC, same instant", "2024-12-31T15:30:00Z", "20000000-0000-4000-8000-000000000000"},
        {"an hour later", "2024-12-31T16:30:00z", "90000000-0000-4000-8000-000000000000"},
        {"bare date", "2024-12-31", "10000000-0000-4000-8000-000000000000"},
        {"new year, fraction", "2025-01-01T00:00:00.500+00:00",
         "30000000-0000-4000-8000-000000000000"},
        {"New York morning", "2024-12-31T08:00:00-05:00", "80000000-0000-4000-8000-000000000000"},
        {"years before", "2021-03-14T09:00:00Z", "40000000-0000-4000-8000-000000000000"},
        {"unreadable", "last Tuesday", "70000000-0000-4000-8000-000000000000"},
        {"no time", nullptr, "60000000-0000-4000-8000-000000000000"},
    };
    // Each document is placed under its given UUID, so the ids are fixed while the instants vary.
    for (const Stored& one : stored) {
        json::Object fields;
        fields.emplace("title", one.title);
        fields.emplace("interaction_type", "见面");
        if (one.occurred != nullptr)
            fields.emplace("occurred_at", one.occurred);
        put(EntityKind::Interaction, std::move(fields), uuid(one.id));
    }
    // By instant: 23:30+08:00 minus eight hours is 15:30Z, the same as the UTC entry, and the
    // lower-case z entry is an hour later. New York's 08:00-05:00 is 13:00Z, so it follows them.
    // Of the two entries at 15:30Z, the Z one is expected first. The bare date comes after every
    // timed entry of its day, then 2021, then the entry without a time, and the unreadable text
    // comes last.
    const std::vector<std::string> newest_first = {
        "new year, fraction", "an hour later",    "UTC, same instant",
        "Shanghai evening",   "New York morning", "bare date",
        "years before",       "no time",          "unreadable"};
    EXPECT_EQ(titles({}), newest_first);

    // Pages of every size put together give the whole list, each item once.
    for (std::int64_t size : {1, 2, 4}) {
        SCOPED_TRACE(size);
        std::vector<std::string> paged;
        // Offsets step by the page size across the nine items. With size 4, the last page starts
        // at 8 and holds one item.
        for (std::int64_t offset = 0; offset < 9; offset += size) {
            InteractionQuery query;
            query.limit = size;
            query.offset = offset;
            for (std::string& title : titles(query))
                paged.push_back(std::move(title));
        }
        EXPECT_EQ(paged, newest_first);
    }
    // A filter keeps the order.
    InteractionQuery typed;
    // q "A" matches titles in any case, so "New York morning" and "no time", which hold no a, drop
    // out and the rest keep their places.
    typed.interaction_type = "见面";
    typed.q = "A";
    EXPECT_EQ(titles(typed), (std::vector<std::string>{"new year, fraction", "an hour later",
                                                       "UTC, same instant", "Shanghai evening",
                                                       "bare date", "years before", "unreadable"}));
}

TEST_F(InteractionCommandsTest, ALocalDayFindsItsContactsWhateverTheirOffset) {
    // Instants around the turn of 2024 in three offsets, two bare dates and one unreadable text.
    // "before it" lies one second before the Shanghai day starts at 2024-12-30T16:00:00Z.
    const char* stored[][2] = {
        {"Shanghai evening", "2024-12-31T23:30:00+08:00"},
        {"UTC afternoon", "2024-12-31T15:59:59.999Z"},
        {"Shanghai midnight", "2025-01-01T00:00:00+08:00"},
        {"Shanghai day start", "2024-12-31T00:00:00+08:00"},
        {"before it", "2024-12-30T15:59:59Z"},
        {"bare date", "2024-12-31"},
        {"bare date after", "2025-01-01"},
        {"New York evening", "2024-12-31T20:00:00-05:00"},
        {"unreadable", "soon"},
    };
    for (const auto& [title, occurred] : stored) {
        json::Object fields;
        fields.emplace("title", title);
        fields.emplace("occurred_at", occurred);
        interaction(std::move(fields));
    }
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        std::vector<std::string> expected;  // sorted
    };
    // Timed bounds compare as instants. The Shanghai day runs from 2024-12-30T16:00Z to
    // 2024-12-31T15:59:59.999Z, so UTC afternoon sits on the inclusive upper bound and Shanghai
    // midnight, at 16:00Z, falls outside. The New York day, from 05:00Z to 04:59:59.999Z the next
    // day, takes in Shanghai midnight and New York evening, which is 01:00Z on 1 January. The bare
    // date 2024-12-31 is inside all three days.
    const Case cases[] = {
        {"the day in Shanghai",
         "2024-12-31T00:00:00+08:00",
         "2024-12-31T23:59:59.999+08:00",
         {"Shanghai day start", "Shanghai evening", "UTC afternoon", "bare date"}},
        {"the same day in New York",
         "2024-12-31T00:00:00-05:00",
         "2024-12-31T23:59:59.999-05:00",
         {"New York evening", "Shanghai evening", "Shanghai midnight", "UTC afternoon",
          "bare date"}},
        {"the day in UTC, written with Z",
         "2024-12-31T00:00:00Z",
         "2024-12-31T23:59:59.999Z",
         {"Shanghai evening", "Shanghai midnight", "UTC afternoon", "bare date"}},
        {"only a lower bound",
         "2025-01-01T00:00:00+08:00",
         nullptr,
         {"New York evening", "Shanghai midnight", "bare date after", "unreadable"}},
        {"bare dates as bounds compare as text", "2024-12-31", "2024-12-31", {"bare date"}},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        InteractionQuery query;
        // Every case sets from. The case without to leaves date_to unset, and there the unreadable
        // "soon" is kept along with the later instants and the bare date after.
        query.date_from = c.from;
        if (c.to != nullptr)
            query.date_to = c.to;
        std::vector<std::string> got = titles(query);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected);
    });
}

TEST_F(InteractionCommandsTest, FiltersAndOrderFollowEveryWrite) {
    json::Object fields;
    fields.emplace("title", "Old lunch");
    fields.emplace("interaction_type", "饭局");
    fields.emplace("occurred_at", "2024-01-01T12:00:00Z");
    // A baseline record that no later write touches, so q and type must find only the written one.
    interaction(std::move(fields));
    auto with = [&](auto setter) {
        InteractionQuery query;
        setter(query);
        return titles(query);
    };
    using Titles = std::vector<std::string>;
    EXPECT_EQ(with([](auto& x) { x.q = "alpha"; }), Titles{});

    InteractionPayload call = payload("Alpha call");
    call.interaction_type = "电话";
    call.occurred_at = "2024-06-01T08:00:00+08:00";
    auto created = create_interaction(call, state());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(with([](auto& x) { x.q = "ALPHA"; }), Titles{"Alpha call"});
    EXPECT_EQ(with([](auto& x) { x.interaction_type = "电话"; }), Titles{"Alpha call"});
    EXPECT_EQ(titles({}), (Titles{"Alpha call", "Old lunch"}));

    // An update moves it in the order and in every filter.
    call.title = "Beta call";
    call.interaction_type = "邮件";
    call.occurred_at = "2023-06-01";
    // The update replaces title, type and date. The old title and type no longer match, and the
    // bare date 2023-06-01 now sorts after the 2024 lunch.
    ASSERT_TRUE(update_interaction(created->data.id, call, state()).has_value());
    EXPECT_EQ(with([](auto& x) { x.q = "alpha"; }), Titles{});
    EXPECT_EQ(with([](auto& x) { x.q = "beta"; }), Titles{"Beta call"});
    EXPECT_EQ(with([](auto& x) { x.interaction_type = "电话"; }), Titles{});
    EXPECT_EQ(with([](auto& x) { x.interaction_type = "邮件"; }), Titles{"Beta call"});
    EXPECT_EQ(titles({}), (Titles{"Old lunch", "Beta call"}));

    // After deletion no filter finds it, and the list holds only the baseline.
    ASSERT_TRUE(delete_interaction(created->data.id, state()).has_value());
    EXPECT_EQ(with([](auto& x) { x.q = "beta"; }), Titles{});
    EXPECT_EQ(titles({}), Titles{"Old lunch"});
}

TEST_F(InteractionCommandsTest, UpdateReplacesDescribedFieldsAndKeepsForeignOnes) {
    const Uuid ann = person("Ann");
    InteractionPayload p = payload("Lunch");
    p.summary = "good";
    p.next_action = "send deck";
    p.person_ids = {{number(ann)}};
    auto created = create_interaction(p, state());
    ASSERT_TRUE(created.has_value());
    const auto scan = common::scan_workspace(state());
    const Uuid id = scan->of_kind(EntityKind::Interaction)[0]->envelope.id;
    // Another program adds a key of its own (and keeps the revision in step).
    json::Object by_hand = stored(id);
    by_hand.emplace("custom", "kept");
    // Set to 2 by hand, so the update must write 3, one past what is on disk.
    by_hand["revision"] = 2;
    write_json(EntityKind::Interaction, id, by_hand);

    InteractionPayload next = payload("Lunch, again");
    next.mood = "calm";
    // The new payload has no summary, next_action or people, so those keys are removed, while the
    // unknown key custom stays.
    auto updated = update_interaction(created->data.id, next, state());
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    const json::Object after = stored(id);
    EXPECT_EQ(json::to_string(after.at("revision")), "3");
    EXPECT_EQ(*after.at("title").if_string(), "Lunch, again");
    EXPECT_EQ(*after.at("custom").if_string(), "kept");
    EXPECT_EQ(*after.at("mood").if_string(), "calm");
    for (const char* key : {"summary", "next_action", "people"}) {
        EXPECT_FALSE(after.contains(key)) << key;
    }
    // created_at is carried over from the file, not reset by the update.
    EXPECT_EQ(*after.at("created_at").if_string(), created->data.created_at);
    EXPECT_EQ(updated->data.created_at, created->data.created_at);
    EXPECT_TRUE(updated->data.persons.empty());
    // The file's "updated_at" is the envelope's, in its "Z" form; the record gives the same
    // instant in the field form.
    std::string envelope_time = after.at("updated_at").if_string()->str();
    ASSERT_TRUE(envelope_time.ends_with("Z"));
    // Swaps the trailing Z for +00:00 so the file's instant can be compared as text with the
    // record's.
    envelope_time.replace(envelope_time.size() - 1, 1, "+00:00");
    EXPECT_EQ(updated->data.updated_at, envelope_time);
}

TEST_F(InteractionCommandsTest, MissingInteractionsFailWithTheModulesMessage) {
    auto created = create_interaction(payload("Once"), state());
    ASSERT_TRUE(created.has_value());
    const std::int64_t id = created->data.id;
    ASSERT_TRUE(delete_interaction(id, state()));

    struct Case {
        const char* name;
        CommandResult<common::MutationResult<>> result;
    };
    // Turns any update result into a MutationResult<> so all four cases fit one array. A success
    // becomes an empty committed result.
    auto as_null = [](auto result) -> CommandResult<common::MutationResult<>> {
        if (!result) {
            return std::unexpected(result.error());
        }
        return common::MutationResult<>::committed({});
    };
    // Each call runs as the array is built, in order, after the only interaction was deleted. The
    // deleted number, 0 and −1 all get the same not-found error, with code internal and not
    // retryable.
    const Case cases[] = {
        {"delete twice", delete_interaction(id, state())},
        {"update a deleted one", as_null(update_interaction(id, payload("x"), state()))},
        {"number zero", delete_interaction(0, state())},
        {"negative number", as_null(update_interaction(-1, payload("x"), state()))},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(
            json::to_string(c.result.error().to_json()),
            R"({"code":"internal","message":"互动记录不存在或已被删除。","retryable":false})");
    });
    // The failed calls left nothing behind: the list is empty.
    auto listed = list_interactions({}, state());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->total, 0);
}

TEST_F(InteractionCommandsTest, WritesWaitInTheOutboxWhileTheFolderIsAway) {
    // With the folder away, create still succeeds but is queued: it reports PendingWorkspace and
    // one workspace_write_pending warning.
    take_folder_away();
    InteractionPayload p = payload("Offline");
    p.summary = "kept";
    auto created = create_interaction(p, state());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(created->persistence, common::PersistenceStatus::PendingWorkspace);
    ASSERT_EQ(created->warnings.size(), 1u);
    EXPECT_EQ(created->warnings[0].code, "workspace_write_pending");

    // The queued interaction is listed as it will be written.
    auto listed = list_interactions({}, state());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->items.size(), 1u);
    EXPECT_EQ(listed->items[0].title, "Offline");

    // An update needs the stored file: it fails and nothing more is queued.
    auto updated = update_interaction(created->data.id, payload("x"), state());
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error().code, ErrorCode::WorkspaceUnavailable);

    // Once the folder returns, retrying the queue writes the file with its summary, and the listed
    // record matches create's answer field for field.
    bring_folder_back();
    ASSERT_TRUE(commands::workspace::retry_pending_operations(state()));
    const auto scan = common::scan_workspace(state());
    const auto& documents = scan->of_kind(EntityKind::Interaction);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(*stored(documents[0]->envelope.id).at("summary").if_string(), "kept");
    auto after = list_interactions({}, state());
    ASSERT_EQ(after->items.size(), 1u);
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(after->items[0])),
              json::to_string(kithward_lib::commands::common::reply_json(created->data)));
}

TEST_F(InteractionCommandsTest, NoWorkspaceMeansUnavailable) {
    // A default AppState has no workspace. Listing fails with workspace_unavailable, marked
    // retryable, and create fails too.
    AppState closed;
    auto listed = list_interactions({}, closed);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(
        json::to_string(listed.error().to_json()),
        R"({"code":"workspace_unavailable","message":"Workspace 未连接。","retryable":true})");
    EXPECT_FALSE(create_interaction(payload("x"), closed).has_value());
}

TEST(InteractionArguments, PayloadAndQueryReaders) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: accepted
    };
    // The payload reader takes an object by key, or an array by position with exactly 11 elements.
    // Nulls stand for absent optional fields and unknown keys are ignored. Missing, mistyped or
    // repeated fields give the messages listed; for example, a two-element array is reported
    // against the eleven expected.
    const Case payloads[] = {
        {"minimal object", R"({"title":"a","interaction_type":"b","occurred_at":"c"})", ""},
        {"nulls and unknown keys",
         R"({"title":"a","interaction_type":"b","occurred_at":"c","mood":null,"person_ids":null,"x":1})",
         ""},
        {"array of eleven", R"(["a","b","c",null,null,null,null,null,[1,2],[],null])", ""},
        {"missing title", R"({"interaction_type":"b","occurred_at":"c"})", "missing field `title`"},
        {"ids must be integers",
         R"({"title":"a","interaction_type":"b","occurred_at":"c","person_ids":["1"]})",
         R"(invalid type: string "1", expected i64)"},
        {"repeated key", R"({"title":"a","title":"b","interaction_type":"b","occurred_at":"c"})",
         "duplicate field `title`"},
        {"short array", R"(["a","b"])",
         "invalid length 2, expected struct InteractionPayload with 11 elements"},
        {"not a record", "7", "invalid type: integer `7`, expected struct InteractionPayload"},
    };
    for (const Case& c : payloads) {
        SCOPED_TRACE(c.name);
        // The parsed text goes to read_record, and a refusal is checked against the exact message
        // text.
        auto read = common::read_record<InteractionPayload>(*json::parse_ordered(c.text));
        EXPECT_EQ(read.has_value(), c.error.empty());
        if (!read) {
            EXPECT_EQ(read.error().message, c.error);
        }
    }
    // The query reader follows the same rules with 8 positions. A limit must be an integer, so 1.5
    // is refused.
    const Case queries[] = {
        {"empty", "{}", ""},
        {"array of eight", R"(["q",1,2,"t","a","b",10,0])", ""},
        {"fractional limit", R"({"limit":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {"array of seven", R"([null,null,null,null,null,null,null])",
         "invalid length 7, expected struct InteractionQuery with 8 elements"},
    };
    for (const Case& c : queries) {
        SCOPED_TRACE(c.name);
        auto read = common::read_record<InteractionQuery>(*json::parse_ordered(c.text));
        EXPECT_EQ(read.has_value(), c.error.empty());
        if (!read) {
            EXPECT_EQ(read.error().message, c.error);
        }
    }
}

}  // namespace
}  // namespace kithward_lib::commands::interactions
