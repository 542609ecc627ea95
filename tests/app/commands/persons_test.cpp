// The person commands over a real workspace: records and their key order, social-account
// reading, the list filters, paging and order, creation and the text search.
#include "app/commands/people/persons.hpp"

#include "app/commands/activity/reminders.hpp"
#include "tests/app/commands/persons_test_util.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::persons {
namespace {

using namespace persons_test;

TEST(PersonRecords, EveryKeyInOrderWithTheReadersDefaults) {
    ws::EntityDocument document;
    document.envelope.type = "person";
    document.envelope.id = uuid("0123abcd-ef01-4234-8000-000000000000");
    document.envelope.revision = 4;
    document.envelope.updated_at = *kithward_core::time::parse_rfc3339("2025-03-07T09:30:00Z");
    document.fields = fields(R"({
        "name": "Alice", "nickname": "", "phone": " 138 ", "wechat": "wx1",
        "whatsapp": " ", "importance": "9", "closeness": 9, "trust_level": 2.0,
        "is_starred": "yes", "organization_id": 42,
        "tag_ids": [7, "junk", "0123ABCD-EF01-4234-8000-000000000000"],
        "created_at": "2024-01-01", "birthday": "05-01", "extra": true})");

    // The read record's "id" is the number derived from the envelope id. In tag_ids, the integer 7
    // is kept and "junk" is dropped. The upper-case UUID maps to that same number, so UUID case
    // does not matter. Without an "updated_at" field, the envelope time is formatted with a
    // "+00:00" offset.
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(doc_to_read(document))),
              R"({"id":1033325896614452,"entity_id":"0123abcd-ef01-4234-8000-000000000000",)"
              R"("name":"Alice","avatar":null,"nickname":null,"phone":" 138 ","wechat":"wx1",)"
              R"("email":null,"telegram":null,"whatsapp":" ",)"
              R"("social_accounts":[{"platform":"wechat","account":"wx1"}],"city":null,)"
              R"("organization_id":42,"title":null,"relationship_type":null,"is_starred":false,)"
              R"("importance":3,"closeness":9,"trust_level":3,"source":null,"notes":null,)"
              R"("preferences":null,"cautions":null,"birthday":"05-01","anniversary":null,)"
              R"("last_contact_at":null,"next_follow_up_at":null,"created_at":"2024-01-01",)"
              R"("updated_at":"2025-03-07T09:30:00+00:00","organization":null,"tags":[],)"
              R"("tag_ids":[7,1033325896614452]})");
    // The list item is a shorter record. It stops after importance, skipping closeness,
    // trust_level, source, notes, preferences, cautions, birthday and anniversary, then continues
    // from last_contact_at. It has no tag_ids key.
    EXPECT_EQ(
        json::to_string(kithward_lib::commands::common::reply_json(doc_to_list_item(document))),
        R"({"id":1033325896614452,"entity_id":"0123abcd-ef01-4234-8000-000000000000",)"
        R"("name":"Alice","avatar":null,"nickname":null,"phone":" 138 ","wechat":"wx1",)"
        R"("email":null,"telegram":null,"whatsapp":" ",)"
        R"("social_accounts":[{"platform":"wechat","account":"wx1"}],"city":null,)"
        R"("organization_id":42,"title":null,"relationship_type":null,"is_starred":false,)"
        R"("importance":3,"last_contact_at":null,"next_follow_up_at":null,)"
        R"("created_at":"2024-01-01","updated_at":"2025-03-07T09:30:00+00:00",)"
        R"("organization":null,"tags":[]})");

    // A document built from a mutation carries its own "updated_at" field.
    document.fields.emplace("updated_at", "2026-01-02T03:04:05+00:00");
    // The field wins over the envelope time and is passed through as its own text, not
    // reformatted.
    EXPECT_EQ(doc_to_read(document).updated_at, "2026-01-02T03:04:05+00:00");
}

// Stored social accounts are read leniently. Platforms and accounts are trimmed, and platforms are
// lower-cased, including non-ASCII letters. Blank labels vanish, and a non-string label or missing
// account drops only that element. The legacy wechat/telegram/whatsapp handles are appended after
// the list unless that platform is already listed.
TEST(PersonRecords, SocialAccountsReadNormalisedWithLegacyHandles) {
    const kithward_test::NamedCase<const char*> cases[] = {
        {"trimmed, lower-cased, blank label dropped, handle already listed",
         R"({"social_accounts":[{"platform":" WeChat ","account":" wx1 ","label":"  "}],
             "wechat":"other"})",
         R"([{"platform":"wechat","account":"wx1"}])"},
        {"unicode platform lower-cased, label kept trimmed",
         R"({"social_accounts":[{"platform":"ÉCOLE","account":"a","label":" work "}]})",
         R"([{"platform":"école","account":"a","label":"work"}])"},
        {"order and duplicates stay, blanks dropped",
         R"({"social_accounts":[{"platform":"x","account":"1"},{"platform":" ","account":"2"},
             {"platform":"x","account":"1"},{"platform":"y","account":"  "}]})",
         R"([{"platform":"x","account":"1"},{"platform":"x","account":"1"}])"},
        {"legacy handles appended in wechat, telegram, whatsapp order",
         R"({"whatsapp":"wa","telegram":" tg-1 ","wechat":"wx"})",
         R"([{"platform":"wechat","account":"wx"},{"platform":"telegram","account":"tg-1"},)"
         R"({"platform":"whatsapp","account":"wa"}])"},
        {"a blank handle adds nothing", R"({"telegram":"tg-1","whatsapp":" "})",
         R"([{"platform":"telegram","account":"tg-1"}])"},
        {"an element without account costs only itself",
         R"({"social_accounts":[{"platform":"x","account":"1"},{"platform":"y"}],"wechat":"wx"})",
         R"([{"platform":"x","account":"1"},{"platform":"wechat","account":"wx"}])"},
        {"a numeric label costs only its element",
         R"({"social_accounts":[{"platform":"x","account":"1","label":5},
             {"platform":"y","account":"2","label":null}]})",
         R"([{"platform":"y","account":"2"}])"},
        {"array form of an element", R"({"social_accounts":[["line","id-9","friend"]]})",
         R"([{"platform":"line","account":"id-9","label":"friend"}])"},
        {"not an array", R"({"social_accounts":"wx","telegram":"t"})",
         R"([{"platform":"telegram","account":"t"}])"},
        {"nothing", R"({})", "[]"},
    };
    // Each case starts from a fresh document holding only the case's fields, so no handle leaks
    // between cases.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        ws::EntityDocument document;
        document.fields = fields(c.input);
        // In the first case, "wechat":"other" adds nothing because a wechat entry already exists.
        // The check appears to be by platform, not by account text.
        EXPECT_EQ(text(read_social_accounts(document)), c.expected);
    });
}

// Creation trims the name of ASCII whitespace as well as Unicode spaces such as U+3000, U+00A0 and
// U+2003. It never touches the spaces inside the name.
TEST(PersonCreation, BuildsTheCreationMutationOfATrimmedName) {
    const Uuid writer = uuid("7d444840-9dc0-11d1-b245-5ffdce74fad2");
    const kithward_test::NamedCase<std::string> cases[] = {
        {"ascii spaces", "  Ann  ", "Ann"},
        {"tabs and line ends", "\t\nAnn\r\n", "Ann"},
        {"ideographic and no-break spaces", "\u3000\u00a0安妮\u2003", "安妮"},
        {"inner spaces stay", " Ann  Lee ", "Ann  Lee"},
        {"nothing to trim", "Ann", "Ann"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const kithward_core::time::Timestamp now = kithward_core::time::now();
        // The mutation comes back as an expected-style value, so the error message is printed if a
        // case unexpectedly fails.
        auto mutation = new_person_mutation(writer, c.input, now);
        ASSERT_TRUE(mutation.has_value()) << mutation.error().message;
        EXPECT_EQ(mutation->envelope.schema_version, 1u);
        EXPECT_EQ(mutation->envelope.type, "person");
        EXPECT_EQ(mutation->envelope.revision, 1u);
        EXPECT_EQ(mutation->envelope.updated_by, writer);
        EXPECT_EQ(mutation->envelope.updated_at, now);
        // In an RFC 4122 UUID, the high nibble of byte 6 holds the version, so a value of 4 means
        // a random id.
        EXPECT_EQ(mutation->envelope.id.bytes[6] >> 4, 4) << "a version-4 id";
        // A new person carries exactly two fields: the trimmed name and the default importance 3.
        // Every other key is left for the readers' defaults.
        ASSERT_EQ(mutation->fields.size(), 2u);
        EXPECT_EQ(mutation->fields.at("name"), ws::FieldMutation::set(json::Value(c.expected)));
        EXPECT_EQ(mutation->fields.at("importance"), ws::FieldMutation::set(json::Value(3)));
        // The body is explicitly set to the empty string rather than left unset, so the
        // materialised document has a body of "".
        EXPECT_EQ(mutation->body, ws::BodyMutation::set(""));
        EXPECT_EQ(mutation->materialize().body, std::optional<std::string>(""));
    });
    // Every call makes a new id.
    auto a = new_person_mutation(writer, "Ann", kithward_core::time::now());
    // Two calls with the same writer and name must still differ in id, so the id does not depend
    // on the inputs.
    auto b = new_person_mutation(writer, "Ann", kithward_core::time::now());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->envelope.id, b->envelope.id);
}

// A payload written over a stored person, compared as the stored fields' bytes: the texts
// trimmed (a blank name keeps the name, a blank text removes its field), the levels bounded
// to 1..5, the social accounts stored as objects with sorted keys and the handles following
// them, and clear_fields removing a text even when it is sent.
TEST(PersonWrites, APayloadStoresTheseBytes) {
    // The stored person has a telegram handle but no social_accounts. The accounts case below
    // shows that handle being replaced.
    ws::EntityDocument stored;
    stored.envelope.type = "person";
    stored.envelope.id = uuid("0123abcd-ef01-4234-8000-000000000000");
    stored.envelope.revision = 1;
    stored.fields = fields(R"({"name": "Ann", "phone": "1", "telegram": "t", "importance": 3})");
    // Each case builds a fresh update mutation over the same stored document and applies the
    // payload. It then serialises the materialised fields, which come out with sorted keys.
    auto written = [&](const PersonPayload& payload) {
        auto mutation = common::update_mutation(
            stored, uuid("7d444840-9dc0-11d1-b245-5ffdce74fad2"), kithward_core::time::now());
        apply_person_payload(mutation, payload);
        return json::to_string(json::Value(mutation.materialize().fields));
    };
    // A blank name " " leaves "Ann" in place, while a blank phone removes the stored "1". The city
    // and nickname are trimmed and added.
    PersonPayload texts;
    texts.name = " ";
    texts.phone = "  ";
    texts.city = " Shanghai ";
    texts.nickname = "\tNick ";
    // The levels are clamped into 1..5: 9 becomes 5, while 0 and -3 both become 1. The boolean is
    // stored as a JSON true.
    PersonPayload levels;
    levels.importance = 9;
    levels.closeness = 0;
    levels.trust_level = -3;
    levels.is_starred = true;
    // The first account is trimmed and lower-cased to wechat/wx/work. The second is dropped for
    // its blank account. The handles are then rewritten from the list: wechat becomes "wx", and
    // the stored telegram "t" disappears because no telegram account remains.
    PersonPayload accounts;
    accounts.social_accounts =
        std::vector<SocialAccount>{{" WeChat ", " wx ", " work "}, {"x", " ", std::nullopt}};
    // clear_fields removes city even though "X" is sent, and removes the stored phone. The name is
    // not cleared: the sent "Bo" is stored despite "name" appearing in clear_fields.
    PersonPayload cleared;
    cleared.name = "Bo";
    cleared.city = "X";
    cleared.clear_fields = {"city", "phone", "name"};
    const kithward_test::NamedCase<PersonPayload, std::string> cases[] = {
        {"texts trimmed", texts,
         R"({"city":"Shanghai","importance":3,"name":"Ann","nickname":"Nick","telegram":"t"})"},
        {"levels bounded", levels,
         R"({"closeness":1,"importance":5,"is_starred":true,"name":"Ann","phone":"1",)"
         R"("telegram":"t","trust_level":1})"},
        {"social accounts and the handles that follow them", accounts,
         R"({"importance":3,"name":"Ann","phone":"1",)"
         R"("social_accounts":[{"account":"wx","label":"work","platform":"wechat"}],)"
         R"("wechat":"wx"})"},
        {"cleared fields", cleared, R"({"importance":3,"name":"Bo","telegram":"t"})"},
    };
    kithward_test::for_each_case(cases,
                                 [&](const auto& c) { EXPECT_EQ(written(c.input), c.expected); });
}

TEST(PersonCreation, RefusesANameThatIsBlankAfterTrimming) {
    const Uuid writer = uuid("7d444840-9dc0-11d1-b245-5ffdce74fad2");
    // U+2028 (line separator) counts as blank along with U+3000, so a name of only these is
    // refused.
    for (std::string name : {"", "   ", "\t\n", "\u3000\u2028"}) {
        SCOPED_TRACE(name);
        auto mutation = new_person_mutation(writer, name, kithward_core::time::now());
        ASSERT_FALSE(mutation.has_value());
        // A blank name is a validation error and is not retryable. Sending it again unchanged
        // cannot succeed.
        EXPECT_EQ(mutation.error().code, ErrorCode::Validation);
        EXPECT_FALSE(mutation.error().retryable);
        EXPECT_EQ(mutation.error().message, "人员姓名不能为空。");
    }
}

TEST(PersonArguments, ReadersRefuseWrongTypesNamingTheRecord) {
    struct Case {
        const char* name;
        const char* json;
        // This selects which record type the JSON is read as. The messages name the target struct
        // and the expected primitive type.
        int reader;  // 0 payload, 1 query, 2 batch
        const char* error;
    };
    const Case cases[] = {
        {"payload without name", R"({"phone":"1"})", 0, "missing field `name`"},
        {"payload not an object", R"("Alice")", 0,
         R"(invalid type: string "Alice", expected struct PersonPayload)"},
        {"social account without account", R"({"name":"a","social_accounts":[{"platform":"x"}]})",
         0, "missing field `account`"},
        {"social account label of another type",
         R"({"name":"a","social_accounts":[{"platform":"x","account":"1","label":3}]})", 0,
         "invalid type: integer `3`, expected a string"},
        {"fractional importance", R"({"name":"a","importance":2.5})", 0,
         "invalid type: floating point `2.5`, expected i64"},
        {"repeated key", R"({"name":"a","name":"b"})", 0, "duplicate field `name`"},
        {"query of a string", R"("q")", 1,
         R"(invalid type: string "q", expected struct PersonQuery)"},
        {"query limit as text", R"({"limit":"5"})", 1, R"(invalid type: string "5", expected i64)"},
        {"batch without ids", R"({"city":"x"})", 2, "missing field `person_ids`"},
        {"batch starred as text", R"({"person_ids":[],"is_starred":"yes"})", 2,
         R"(invalid type: string "yes", expected a boolean)"},
    };
    // Each case must fail. Only the message text is compared, so each reader's wording is part of
    // its contract.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const json::Value value = parse_json(c.json);
        std::string error;
        if (c.reader == 0) {
            auto read = common::read_record<PersonPayload>(value);
            ASSERT_FALSE(read.has_value());
            error = read.error().message;
        } else if (c.reader == 1) {
            auto read = common::read_record<PersonQuery>(value);
            ASSERT_FALSE(read.has_value());
            error = read.error().message;
        } else {
            auto read = common::read_record<PersonBatchPayload>(value);
            ASSERT_FALSE(read.has_value());
            error = read.error().message;
        }
        EXPECT_EQ(error, c.error);
    });
    // Null means not given; clear_fields defaults to empty.
    PersonPayload read = payload(R"({"name":"a","phone":null,"clear_fields":null})");
    EXPECT_FALSE(read.phone);
    EXPECT_TRUE(read.clear_fields.empty());
}

TEST_F(PersonsTest, ListFiltersCombineAndFollowNameOrder) {
    // Alice's phone keeps upper-case "EXT", which the phone cases below use to show that the phone
    // is matched without lower-casing.
    person(R"({"name":"Alice","phone":"138-EXT","is_starred":true,"importance":5,
               "city":"Paris","relationship_type":"friend","organization_id":42})",
           uuid("10000000-0000-4000-8000-000000000000"));
    // Bob's importance is the string "high", which reads as the default 3. His city is lower-case
    // "paris", which the case-sensitive city filter tells apart from Alice's "Paris".
    person(R"({"name":"Bob","importance":"high","city":"paris",
               "social_accounts":[{"platform":"Telegram","account":"bobby","label":"Work Chat"}]})",
           uuid("20000000-0000-4000-8000-000000000000"));
    // carol's is_starred is the string "true", not JSON true, so the starred filter leaves her
    // out. Her telegram handle makes "telegram" match her by platform.
    person(R"({"name":"carol","nickname":"Ali","telegram":"tg-carol","importance":2,
               "is_starred":"true"})",
           uuid("30000000-0000-4000-8000-000000000000"));
    person(R"({"name":"Dän","notes":"met at the ÉCOLE","email":"DAN@example.com"})",
           uuid("40000000-0000-4000-8000-000000000000"));
    // An organization named Alibaba exists, yet q "ALI" finds only Alice and carol. The shown
    // search does not reach organization names.
    put(ws::EntityKind::Organization, fields(R"({"name":"Alibaba"})"));

    using Names = std::vector<std::string>;
    const Names all = {"Alice", "Bob", "carol", "Dän"};
    struct Case {
        const char* name;
        const char* query;  // nullptr: no query argument
        Names expected;
    };
    // The last case works as follows. q "a" matches Alice and Bob, the latter through his label
    // "Work Chat" and his platform "telegram". min_importance 3 drops carol's 2. The
    // case-sensitive city "paris" then leaves only Bob.
    const Case cases[] = {
        {"no query", nullptr, all},
        {"empty query", "{}", all},
        {"nulls are not given", R"({"q":null,"city":null,"is_starred":null})", all},
        {"q upper-case finds name and nickname", R"({"q":"ALI"})", {"Alice", "carol"}},
        {"q in a social-account label", R"({"q":"work chat"})", {"Bob"}},
        {"q in a platform, legacy handle included", R"({"q":"telegram"})", {"Bob", "carol"}},
        {"q in an e-mail", R"({"q":"dan@"})", {"Dän"}},
        {"q with non-ascii case", R"({"q":"école"})", {"Dän"}},
        {"q in the phone as given", R"({"q":"138"})", {"Alice"}},
        {"phone is not lower-cased", R"({"q":"ext"})", {}},
        {"phone matches the exact case", R"({"q":"EXT"})", {"Alice"}},
        {"q is not trimmed", R"({"q":" bob"})", {}},
        {"empty q matches everyone", R"({"q":""})", all},
        {"starred true keeps JSON true only", R"({"is_starred":true})", {"Alice"}},
        {"starred false filters nothing", R"({"is_starred":false})", all},
        {"min importance counts 3 when unreadable",
         R"({"min_importance":3})",
         {"Alice", "Bob", "Dän"}},
        {"min importance above all", R"({"min_importance":6})", {}},
        {"city is case-sensitive", R"({"city":"Paris"})", {"Alice"}},
        {"relationship type", R"({"relationship_type":"friend"})", {"Alice"}},
        {"organization number matches without an organization",
         R"({"organization_id":42})",
         {"Alice"}},
        {"no one contacted is stale", R"({"stale_only":true})", all},
        {"a tag no one carries", R"({"tag_id":5})", {}},
        {"filters combine", R"({"q":"a","min_importance":3,"city":"paris"})", {"Bob"}},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        std::optional<PersonQuery> query;
        if (c.query != nullptr) {
            auto read = common::read_record<PersonQuery>(parse_json(c.query));
            ASSERT_TRUE(read.has_value()) << read.error().message;
            query = *read;
        }
        // A missing query and an empty query give the same full list in name order.
        auto page = list_persons(query, state());
        ASSERT_TRUE(page.has_value()) << page.error().message;
        EXPECT_EQ(names(*page), c.expected);
        // total counts every person matching the filters, not only those on the returned page.
        EXPECT_EQ(page->total, static_cast<std::int64_t>(c.expected.size()));
    });
}

TEST_F(PersonsTest, PagingReportsEffectiveValuesAndNeverFails) {
    // Five persons are named p0..p4, and their ids rise with the index.
    for (int i = 0; i < 5; ++i) {
        person(R"({"name":"p)" + std::to_string(i) + R"("})",
               uuid("0000000" + std::to_string(i + 1) + "-0000-4000-8000-000000000000"));
    }
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* name;
        std::optional<std::int64_t> limit;
        std::optional<std::int64_t> offset;
        std::vector<std::string> expected;
        std::int64_t limit_reported;
        std::int64_t offset_reported;
    };
    // A limit over 200, including the largest int64, is reported as 200. A missing limit is
    // reported as 50. Any other limit, even a negative one, is reported as given. A negative limit
    // returns the rest from the offset, and a negative offset returns nothing. With kMin for both,
    // the negative offset wins and the page is empty.
    const Case cases[] = {
        {"defaults", std::nullopt, std::nullopt, {"p0", "p1", "p2", "p3", "p4"}, 50, 0},
        {"a middle page", 2, 1, {"p1", "p2"}, 2, 1},
        {"last partial page", 2, 4, {"p4"}, 2, 4},
        {"offset at the end", 2, 5, {}, 2, 5},
        {"limit zero", 0, 0, {}, 0, 0},
        {"limit over 200", 300, 3, {"p3", "p4"}, 200, 3},
        {"negative limit gives the rest", -1, 3, {"p3", "p4"}, -1, 3},
        {"negative offset gives nothing", 2, -3, {}, 2, -3},
        {"largest offset", 10, kMax, {}, 10, kMax},
        {"largest limit", kMax, 4, {"p4"}, 200, 4},
        {"smallest values", kMin, kMin, {}, kMin, kMin},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        PersonQuery query;
        query.limit = c.limit;
        query.offset = c.offset;
        auto page = list_persons(query, state());
        ASSERT_TRUE(page.has_value()) << page.error().message;
        EXPECT_EQ(names(*page), c.expected);
        // total stays 5 on every page, including the empty ones, so it never depends on limit or
        // offset.
        EXPECT_EQ(page->total, 5);
        EXPECT_EQ(page->limit, c.limit_reported);
        EXPECT_EQ(page->offset, c.offset_reported);
    });
}

TEST_F(PersonsTest, GetPersonFindsByNumberOnlyAmongPersons) {
    const auto alice = person(R"({"name":"Alice"})");
    const auto tag = put(ws::EntityKind::Tag, fields(R"({"name":"t"})"));
    // The lookup takes the person's number. The answer must equal the read record of the stored
    // document.
    auto found = get_person(number(alice), state());
    ASSERT_TRUE(found.has_value()) << found.error().message;
    EXPECT_EQ(text(*found), text(doc_to_read(stored(alice.envelope.id).document)));

    // The cases are zero, a negative number, 2^53 and the number of an existing tag. All are
    // refused with the same not-found message. The tag shows that lookup is limited to person
    // documents.
    for (std::int64_t id :
         {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 53, number(tag)}) {
        SCOPED_TRACE(id);
        auto missing = get_person(id, state());
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().message, "人物不存在。");
        // A missing person is reported with the Internal code and is not retryable.
        EXPECT_EQ(missing.error().code, ErrorCode::Internal);
        EXPECT_FALSE(missing.error().retryable);
    }
}

TEST_F(PersonsTest, CreateStoresTrimmedBoundedFieldsAndAnswersTheRecordAsWritten) {
    const auto org = put(ws::EntityKind::Organization, fields(R"({"name":"Acme"})"));
    const auto tag = put(ws::EntityKind::Tag, fields(R"({"name":"t"})"));
    const std::string org_n = std::to_string(number(org));
    const std::string tag_n = std::to_string(number(tag));
    // The tag number is sent twice, with 999 between. Blank phone and null notes are sent,
    // together with out-of-range levels.
    auto created =
        create_person(payload(R"({"name":"  Alice  ","importance":0,"closeness":9,"trust_level":-3,
                    "wechat":" wx-1 ","phone":"  ","notes":null,"organization_id":)" +
                              org_n + R"(,"tag_ids":[)" + tag_n + ",999," + tag_n + R"(]})"),
                      state());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(created->persistence, common::PersistenceStatus::Committed);

    const auto written = stored(uuid(created->data.entity_id));
    EXPECT_EQ(written.version.revision, 1u);
    EXPECT_EQ(written.document.envelope.updated_by, common::actor(state()));
    // The stored fields follow the same rules as the creation mutation. The name and wechat are
    // trimmed, and the blank phone and null notes are left out. Importance 0 becomes 1, closeness
    // 9 becomes 5, and trust -3 becomes 1. The organization and tag numbers are stored as UUID
    // texts. The duplicate tag is kept and 999, which matches no tag, is dropped.
    EXPECT_EQ(text_of(written.document.fields),
              R"({"closeness":5,"importance":1,"name":"Alice","organization_id":")" +
                  org.envelope.id.to_string() + R"(","tag_ids":[")" + tag.envelope.id.to_string() +
                  R"(",")" + tag.envelope.id.to_string() +
                  R"("],"trust_level":1,"wechat":"wx-1"})");
    // The reply is the record of the document as written, with every key in order.
    EXPECT_EQ(text(*created), R"({"data":)" + text(doc_to_read(written.document)) +
                                  R"(,"persistence":"committed","warnings":[]})");
    // The social accounts in the reply are derived from the stored wechat handle, not from a
    // stored list.
    EXPECT_EQ(text(created->data.social_accounts), R"([{"platform":"wechat","account":"wx-1"}])");
    EXPECT_EQ(created->data.updated_at,
              kithward_core::time::format_offset(written.document.envelope.updated_at));
    // Creation writes no created_at field, so the reply's created_at is empty.
    EXPECT_FALSE(created->data.created_at);

    // A name of ASCII spaces around U+3000 is blank after trimming, so nothing is stored and the
    // validation error is returned.
    auto blank = create_person(payload(R"({"name":" \u3000 "})"), state());
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().message, "人员姓名不能为空。");
    EXPECT_EQ(blank.error().code, ErrorCode::Validation);
}

TEST_F(PersonsTest, TheListIsInAddressBookOrderOfNames) {
    // Ids in the reverse of the expected order, so that scan order is never the answer.
    const std::vector<std::string> stored = {"",     "123",  "张伟", "Zoe",  "王芳", "Émile",
                                             "陈静", "包明", "Bob",  "艾伦", "alice"};
    for (std::size_t i = 0; i < stored.size(); ++i) {
        // The index is padded to two digits so each id is a valid UUID. The ids rise with the
        // index.
        const std::string two = (i < 10 ? "0" : "") + std::to_string(i);
        person(R"({"name":")" + stored[i] + R"("})",
               uuid("000000" + two + "-0000-4000-8000-0000000000" + two));
    }
    // Within a letter, the Chinese names come first, as the Chinese collation has it.
    const std::vector<std::string> expected = {"艾伦", "alice", "包明", "Bob", "陈静", "Émile",
                                               "王芳", "张伟",  "Zoe",  "123", ""};
    auto page = list_persons(std::nullopt, state());
    ASSERT_TRUE(page.has_value()) << page.error().message;
    EXPECT_EQ(names(*page), expected);

    // Pages follow on from one another, and filters keep the order.
    std::vector<std::string> paged;
    // With limit 3, the offsets 0, 3, 6 and 9 return 3, 3, 3 and 2 names. Joined, they must equal
    // the unpaged list, so paging never skips or repeats across pages.
    for (std::int64_t offset = 0; offset < 11; offset += 3) {
        PersonQuery query;
        query.limit = 3;
        query.offset = offset;
        auto part = list_persons(query, state());
        ASSERT_TRUE(part.has_value());
        for (const auto& item : part->items)
            paged.push_back(item.name);
    }
    EXPECT_EQ(paged, expected);
    PersonQuery han;
    // A search for 王 keeps only 王芳, in the same ordering as the full list.
    han.q = "王";
    auto found = list_persons(han, state());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(names(*found), (std::vector<std::string>{"王芳"}));

    // Two persons of one name keep an order of their own (by id) on every read.
    person(R"({"name":"陈静"})", uuid("ffffffff-0000-4000-8000-000000000000"));
    person(R"({"name":"陈静"})", uuid("00000000-0000-4000-8000-0000000000ff"));
    auto twice = list_persons(std::nullopt, state());
    ASSERT_TRUE(twice.has_value());
    std::vector<std::string> same_name_ids;
    for (const auto& item : twice->items) {
        if (item.name == "陈静")
            same_name_ids.push_back(item.entity_id);
    }
    std::vector<std::string> sorted = same_name_ids;
    std::sort(sorted.begin(), sorted.end());
    // Sorting the entity id texts must leave them unchanged, so persons with the same name follow
    // their ids.
    EXPECT_EQ(same_name_ids, sorted);
}

TEST_F(PersonsTest, TheTextSearchAndTheOrderFollowEveryWrite) {
    // Ann's phone "555-0100" lets the search for "555" find her, and the rename below changes it.
    const auto ann = person(R"({"name":"Ann","phone":"555-0100"})");
    person(R"({"name":"Zed","notes":"Met in Paris"})");
    auto listed = [&](std::optional<std::string> q) {
        PersonQuery query;
        query.q = std::move(q);
        auto page = list_persons(query, state());
        EXPECT_TRUE(page.has_value());
        return page ? names(*page) : std::vector<std::string>{};
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(listed("paris"), Names{"Zed"});
    EXPECT_EQ(listed("555"), Names{"Ann"});

    // The search ignores case, since the notes "PARIS office" match "paris". The created person
    // joins both the search and the order at once.
    auto created = create_person(payload(R"({"name":"Mia","notes":"PARIS office"})"), state());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(listed("paris"), (Names{"Mia", "Zed"}));
    EXPECT_EQ(listed(std::nullopt), (Names{"Ann", "Mia", "Zed"}));

    // A rename moves the person in the order and in the search.
    auto renamed =
        update_person(number(ann), payload(R"({"name":"Zoe","phone":"555-0199"})"), state());
    ASSERT_TRUE(renamed.has_value()) << renamed.error().message;
    EXPECT_EQ(listed(std::nullopt), (Names{"Mia", "Zed", "Zoe"}));
    EXPECT_EQ(listed("ann"), Names{});
    EXPECT_EQ(listed("zoe"), Names{"Zoe"});
    EXPECT_EQ(listed("0199"), Names{"Zoe"});

    // The delete takes the number from the created reply. The person then leaves both the search
    // and the list.
    ASSERT_TRUE(delete_person(created->data.id, state()).has_value());
    EXPECT_EQ(listed("paris"), Names{"Zed"});
    EXPECT_EQ(listed(std::nullopt), (Names{"Zed", "Zoe"}));

    // An edit made outside the program is found as well.
    person(R"({"name":"Bea","wechat":"PARISIAN"})");
    EXPECT_EQ(listed("parisian"), Names{"Bea"});
    EXPECT_EQ(listed(std::nullopt), (Names{"Bea", "Zed", "Zoe"}));
}

TEST_F(PersonsTest, TheTagFilterKeepsThePersonsCarryingTheTagInNameOrder) {
    const auto friends = put(ws::EntityKind::Tag, fields(R"({"name":"friends"})"));
    const auto clients = put(ws::EntityKind::Tag, fields(R"({"name":"clients"})"));
    const std::string f = friends.envelope.id.to_string();
    const std::string c = clients.envelope.id.to_string();
    const std::string f_number = std::to_string(number(friends));
    // As persons store their tags (UUID texts), as another program may (the number), and
    // the tag twice.
    person(R"({"name":"Zoe","city":"Paris","tag_ids":[")" + f + R"("]})");
    person(R"({"name":"Ann","tag_ids":[")" + f + R"(",")" + c + R"("]})");
    // Bob stores the tag as its number rather than its UUID text. The filter still matches him.
    person(R"({"name":"Bob","city":"Paris","tag_ids":[)" + f_number + R"(]})");
    // Cai carries the clients tag twice but appears once in the clients result, with a total of 2.
    person(R"({"name":"Cai","tag_ids":[")" + c + R"(",")" + c + R"("]})");
    person(R"({"name":"Dan"})");

    using Names = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string query;
        Names expected;
        std::int64_t total;
    };
    // In the paged case the tag matches Ann, Bob and Zoe. Offset 1 with limit 2 returns Bob and
    // Zoe, while total reports all 3.
    const Case cases[] = {
        {"friends", R"({"tag_id":)" + f_number + "}", {"Ann", "Bob", "Zoe"}, 3},
        {"clients, a tag listed twice once",
         R"({"tag_id":)" + std::to_string(number(clients)) + "}",
         {"Ann", "Cai"},
         2},
        {"with a city", R"({"tag_id":)" + f_number + R"(,"city":"Paris"})", {"Bob", "Zoe"}, 2},
        {"with a search", R"({"tag_id":)" + f_number + R"(,"q":"o"})", {"Bob", "Zoe"}, 2},
        {"paged", R"({"tag_id":)" + f_number + R"(,"limit":2,"offset":1})", {"Bob", "Zoe"}, 3},
        {"a number no tag has", R"({"tag_id":1})", {}, 0},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto read = common::read_record<PersonQuery>(parse_json(c.query));
        ASSERT_TRUE(read.has_value()) << read.error().message;
        auto page = list_persons(*read, state());
        ASSERT_TRUE(page.has_value()) << page.error().message;
        EXPECT_EQ(names(*page), c.expected);
        EXPECT_EQ(page->total, c.total);
    });

    // The filter follows a write: a person tagged through the command is found at once.
    auto dan = list_persons(common::read_record<PersonQuery>(parse_json(R"({"q":"Dan"})")).value(),
                            state());
    ASSERT_TRUE(dan.has_value() && dan->items.size() == 1);
    // The person's number from the list row is used to update Dan with the friends tag given as a
    // number.
    auto tagged = update_person(dan->items[0].id,
                                payload(R"({"name":"Dan","tag_ids":[)" + f_number + "]}"), state());
    ASSERT_TRUE(tagged.has_value()) << tagged.error().message;
    PersonQuery by_friends;
    by_friends.tag_id = number(friends);
    auto after = list_persons(by_friends, state());
    ASSERT_TRUE(after.has_value());
    // Dan appears at once in the tag filter and in name order, with no extra step after the
    // update.
    EXPECT_EQ(names(*after), (Names{"Ann", "Bob", "Dan", "Zoe"}));
}

TEST_F(PersonsTest, EachRowCountsThePersonsPendingRemindersAndTheEarliestDue) {
    // Ann's next_follow_up_at field is separate from her reminders. The next_reminder_at expected
    // below comes from a reminder, not from this field.
    const auto ann = person(R"({"name":"Ann","next_follow_up_at":"2026-05-01T09:00:00Z"})");
    const auto bob = person(R"({"name":"Bob"})");
    person(R"({"name":"Cai"})");
    // The helper stores a reminder for a person by UUID text with the given status. It adds due_at
    // only when a due time is given.
    const auto reminder = [&](const ws::EntityDocument& who, std::string_view status,
                              std::string_view due) {
        std::string text = R"({"title":"r","person_id":")" + who.envelope.id.to_string() +
                           R"(","status":")" + std::string(status) + R"(")";
        if (!due.empty())
            text += R"(,"due_at":")" + std::string(due) + R"(")";
        return put(ws::EntityKind::Reminder, fields(text + "}"));
    };
    // Of Ann's four reminders, only the two pending ones count. The earlier due among them,
    // 2026-02-01, is the next one. The completed and ignored reminders are left out even though
    // their dates are earlier.
    reminder(ann, "pending", "2026-03-02T01:00:00.000Z");
    const auto earliest = reminder(ann, "pending", "2026-02-01T01:00:00.000Z");
    reminder(ann, "completed", "2026-01-01T01:00:00.000Z");
    reminder(ann, "ignored", "2025-01-01T01:00:00.000Z");
    reminder(bob, "pending", "");  // pending without a due time: counted, no date

    struct Expected {
        std::string name;
        std::int64_t pending;
        std::optional<std::string> next;
    };
    const auto rows = [&] {
        auto page = list_persons(std::nullopt, state());
        EXPECT_TRUE(page.has_value());
        std::vector<Expected> out;
        for (const PersonRow& row : page->items)
            out.push_back({row.name, row.pending_reminder_count, row.next_reminder_at});
        return out;
    };
    const auto check = [&](const std::vector<Expected>& expected) {
        const auto got = rows();
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(got[i].name, expected[i].name);
            EXPECT_EQ(got[i].pending, expected[i].pending);
            EXPECT_EQ(got[i].next, expected[i].next);
        }
    };
    // Bob's due-less pending reminder counts as 1 with no date. Cai, who has no reminders, gets 0
    // and no date rather than being left out.
    check({{"Ann", 2, "2026-02-01T01:00:00.000Z"},
           {"Bob", 1, std::nullopt},
           {"Cai", 0, std::nullopt}});

    // The row's keys: the list item's, then the two counts of the reminders.
    auto page = list_persons(std::nullopt, state());
    ASSERT_TRUE(page.has_value());
    const std::string row = text(page->items[0]);
    // The two reminder keys come right after "tags", at the end of the row, and next_reminder_at
    // keeps the reminder's own text unchanged.
    EXPECT_NE(
        row.find(
            R"("tags":[],"pending_reminder_count":2,"next_reminder_at":"2026-02-01T01:00:00.000Z"})"),
        std::string::npos)
        << row;

    // Completing the earliest through the command moves the row to the next one.
    ASSERT_TRUE(
        reminders::complete_reminder(common::local_id(earliest.envelope.id), state()).has_value());
    check({{"Ann", 1, "2026-03-02T01:00:00.000Z"},
           {"Bob", 1, std::nullopt},
           {"Cai", 0, std::nullopt}});
}

TEST(PersonsClosed, EveryCommandFailsAtTheScanWithoutAWorkspace) {
    // A default AppState has no workspace connected, so every command below should fail.
    AppState closed;
    std::vector<CommandError> errors;
    errors.push_back(list_persons(std::nullopt, closed).error());
    errors.push_back(get_person(1, closed).error());
    // The payload has no name, yet the workspace error wins over the blank-name validation. The
    // workspace check comes first.
    errors.push_back(create_person(PersonPayload{}, closed).error());  // blank name too
    errors.push_back(update_person(1, PersonPayload{}, closed).error());
    errors.push_back(delete_person(1, closed).error());
    errors.push_back(batch_update_persons(PersonBatchPayload{}, closed).error());
    for (const CommandError& error : errors) {
        EXPECT_EQ(error.message, "Workspace 未连接。");
        EXPECT_EQ(error.code, ErrorCode::WorkspaceUnavailable);
        // A missing workspace is the one failure shown here as retryable, since connecting the
        // workspace can make the same call succeed.
        EXPECT_TRUE(error.retryable);
    }
}

}  // namespace
}  // namespace kithward_lib::commands::persons
