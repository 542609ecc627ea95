// The person commands over a real workspace: records and their key order, social-account
// reading, the list filters and paging, create / update / delete round trips with the
// files they write, the batch edit, and the update that must not overwrite a hand edit.
#include "app/commands/persons.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/workspace.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/storage.hpp"
#include "tests/app/commands/command_fixture.hpp"

namespace kithward_lib::commands::persons {
namespace {

namespace fs = std::filesystem;
namespace ws = kithward_core::workspace;
using kithward_core::ErrorCode;
using kithward_core::Uuid;

Uuid uuid(std::string_view text) {
    auto parsed = Uuid::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Uuid{});
}

json::Value parse(std::string_view text) {
    auto value = json::parse_ordered(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(json::Value());
}

// Fields written as JSON text, as an entity file would hold them.
json::Object fields(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value() && value->is_object()) << text;
    return value && value->is_object() ? *value->if_object() : json::Object{};
}

PersonPayload payload(std::string_view text) {
    auto read = read_person_payload(parse(text));
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message);
    return read.value_or(PersonPayload{});
}

template <typename T>
std::string text(const T& value) {
    return json::to_string(common::reply_json(value));
}

std::string text_of(const json::Object& object) {
    return json::to_string(json::Value(object));
}

// ---------------------------------------------------------------------------------------
// Records.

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
    EXPECT_EQ(doc_to_read(document).updated_at, "2026-01-02T03:04:05+00:00");
}

TEST(PersonRecords, SocialAccountsReadNormalisedWithLegacyHandles) {
    struct Case {
        const char* name;
        const char* fields;
        const char* expected;
    };
    const Case cases[] = {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ws::EntityDocument document;
        document.fields = fields(c.fields);
        EXPECT_EQ(text(read_social_accounts(document)), c.expected);
    }
}

TEST(PersonCreation, BuildsTheCreationMutationOfATrimmedName) {
    const Uuid writer = uuid("7d444840-9dc0-11d1-b245-5ffdce74fad2");
    struct Case {
        std::string name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"ascii spaces", "  Ann  ", "Ann"},
        {"tabs and line ends", "\t\nAnn\r\n", "Ann"},
        {"ideographic and no-break spaces", "\u3000\u00a0安妮\u2003", "安妮"},
        {"inner spaces stay", " Ann  Lee ", "Ann  Lee"},
        {"nothing to trim", "Ann", "Ann"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kithward_core::time::Timestamp now = kithward_core::time::now();
        auto mutation = new_person_mutation(writer, c.input, now);
        ASSERT_TRUE(mutation.has_value()) << mutation.error().message;
        EXPECT_EQ(mutation->envelope.schema_version, 1u);
        EXPECT_EQ(mutation->envelope.type, "person");
        EXPECT_EQ(mutation->envelope.revision, 1u);
        EXPECT_EQ(mutation->envelope.updated_by, writer);
        EXPECT_EQ(mutation->envelope.updated_at, now);
        EXPECT_EQ(mutation->envelope.id.bytes[6] >> 4, 4) << "a version-4 id";
        ASSERT_EQ(mutation->fields.size(), 2u);
        EXPECT_EQ(mutation->fields.at("name"), ws::FieldMutation::set(json::Value(c.expected)));
        EXPECT_EQ(mutation->fields.at("importance"), ws::FieldMutation::set(json::Value(3)));
        EXPECT_EQ(mutation->body, ws::BodyMutation::set(""));
        EXPECT_EQ(mutation->materialize().body, std::optional<std::string>(""));
    }
    // Every call makes a new id.
    auto a = new_person_mutation(writer, "Ann", kithward_core::time::now());
    auto b = new_person_mutation(writer, "Ann", kithward_core::time::now());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->envelope.id, b->envelope.id);
}

TEST(PersonCreation, RefusesANameThatIsBlankAfterTrimming) {
    const Uuid writer = uuid("7d444840-9dc0-11d1-b245-5ffdce74fad2");
    for (std::string name : {"", "   ", "\t\n", "\u3000\u2028"}) {
        SCOPED_TRACE(name);
        auto mutation = new_person_mutation(writer, name, kithward_core::time::now());
        ASSERT_FALSE(mutation.has_value());
        EXPECT_EQ(mutation.error().code, ErrorCode::Validation);
        EXPECT_FALSE(mutation.error().retryable);
        EXPECT_EQ(mutation.error().message, "人员姓名不能为空。");
    }
}

TEST(PersonArguments, ReadersRefuseWrongTypesNamingTheRecord) {
    struct Case {
        const char* name;
        const char* json;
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value value = parse(c.json);
        std::string error;
        if (c.reader == 0) {
            auto read = read_person_payload(value);
            ASSERT_FALSE(read.has_value());
            error = read.error().message;
        } else if (c.reader == 1) {
            auto read = read_person_query(value);
            ASSERT_FALSE(read.has_value());
            error = read.error().message;
        } else {
            auto read = read_person_batch_payload(value);
            ASSERT_FALSE(read.has_value());
            error = read.error().message;
        }
        EXPECT_EQ(error, c.error);
    }
    // Null means not given; clear_fields defaults to empty.
    PersonPayload read = payload(R"({"name":"a","phone":null,"clear_fields":null})");
    EXPECT_FALSE(read.phone);
    EXPECT_TRUE(read.clear_fields.empty());
}

// ---------------------------------------------------------------------------------------
// Commands over a real workspace.

class PersonsTest : public kithward_test::CommandFixture {
  protected:
    ws::EntityDocument person(std::string_view fields_json, std::optional<Uuid> id = std::nullopt) {
        return put(ws::EntityKind::Person, fields(fields_json), id);
    }

    static std::int64_t number(const ws::EntityDocument& document) {
        return common::local_id(document.envelope.id);
    }

    ws::VersionedEntity stored(const Uuid& id) {
        auto read = state().workspace.with_storage([&](const ws::WorkspaceStorage& storage) {
            return storage.read_entity_with_version(
                ws::entity_relative_path(ws::EntityKind::Person, id));
        });
        EXPECT_TRUE(read.has_value()) << read.error().message;
        return read.value_or(ws::VersionedEntity{});
    }

    std::vector<std::string> names(const PaginatedResponse<PersonListItem>& page) {
        std::vector<std::string> out;
        for (const auto& item : page.items) {
            out.push_back(item.name);
        }
        return out;
    }
};

TEST_F(PersonsTest, ListFiltersCombineAndFollowNameOrder) {
    person(R"({"name":"Alice","phone":"138-EXT","is_starred":true,"importance":5,
               "city":"Paris","relationship_type":"friend","organization_id":42})",
           uuid("10000000-0000-4000-8000-000000000000"));
    person(R"({"name":"Bob","importance":"high","city":"paris",
               "social_accounts":[{"platform":"Telegram","account":"bobby","label":"Work Chat"}]})",
           uuid("20000000-0000-4000-8000-000000000000"));
    person(R"({"name":"carol","nickname":"Ali","telegram":"tg-carol","importance":2,
               "is_starred":"true"})",
           uuid("30000000-0000-4000-8000-000000000000"));
    person(R"({"name":"Dän","notes":"met at the ÉCOLE","email":"DAN@example.com"})",
           uuid("40000000-0000-4000-8000-000000000000"));
    put(ws::EntityKind::Organization, fields(R"({"name":"Alibaba"})"));

    using Names = std::vector<std::string>;
    const Names all = {"Alice", "Bob", "carol", "Dän"};
    struct Case {
        const char* name;
        const char* query;  // nullptr: no query argument
        Names expected;
    };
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
        {"a tag filters nothing; no one contacted is stale", R"({"tag_id":5,"stale_only":true})",
         all},
        {"filters combine", R"({"q":"a","min_importance":3,"city":"paris"})", {"Bob"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PersonQuery> query;
        if (c.query != nullptr) {
            auto read = read_person_query(parse(c.query));
            ASSERT_TRUE(read.has_value()) << read.error().message;
            query = *read;
        }
        auto page = list_persons(query, state());
        ASSERT_TRUE(page.has_value()) << page.error().message;
        EXPECT_EQ(names(*page), c.expected);
        EXPECT_EQ(page->total, static_cast<std::int64_t>(c.expected.size()));
    }
}

TEST_F(PersonsTest, PagingReportsEffectiveValuesAndNeverFails) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PersonQuery query;
        query.limit = c.limit;
        query.offset = c.offset;
        auto page = list_persons(query, state());
        ASSERT_TRUE(page.has_value()) << page.error().message;
        EXPECT_EQ(names(*page), c.expected);
        EXPECT_EQ(page->total, 5);
        EXPECT_EQ(page->limit, c.limit_reported);
        EXPECT_EQ(page->offset, c.offset_reported);
    }
}

TEST_F(PersonsTest, GetPersonFindsByNumberOnlyAmongPersons) {
    const auto alice = person(R"({"name":"Alice"})");
    const auto tag = put(ws::EntityKind::Tag, fields(R"({"name":"t"})"));
    auto found = get_person(number(alice), state());
    ASSERT_TRUE(found.has_value()) << found.error().message;
    EXPECT_EQ(text(*found), text(doc_to_read(stored(alice.envelope.id).document)));

    for (std::int64_t id :
         {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 53, number(tag)}) {
        SCOPED_TRACE(id);
        auto missing = get_person(id, state());
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().message, "人物不存在。");
        EXPECT_EQ(missing.error().code, ErrorCode::Internal);
        EXPECT_FALSE(missing.error().retryable);
    }
}

TEST_F(PersonsTest, CreateStoresTrimmedBoundedFieldsAndAnswersTheRecordAsWritten) {
    const auto org = put(ws::EntityKind::Organization, fields(R"({"name":"Acme"})"));
    const auto tag = put(ws::EntityKind::Tag, fields(R"({"name":"t"})"));
    const std::string org_n = std::to_string(number(org));
    const std::string tag_n = std::to_string(number(tag));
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
    EXPECT_EQ(text_of(written.document.fields),
              R"({"closeness":5,"importance":1,"name":"Alice","organization_id":")" +
                  org.envelope.id.to_string() + R"(","tag_ids":[")" + tag.envelope.id.to_string() +
                  R"(",")" + tag.envelope.id.to_string() +
                  R"("],"trust_level":1,"wechat":"wx-1"})");
    // The reply is the record of the document as written, with every key in order.
    EXPECT_EQ(text(*created), R"({"data":)" + text(doc_to_read(written.document)) +
                                  R"(,"persistence":"committed","warnings":[]})");
    EXPECT_EQ(text(created->data.social_accounts), R"([{"platform":"wechat","account":"wx-1"}])");
    EXPECT_EQ(created->data.updated_at,
              kithward_core::time::format_offset(written.document.envelope.updated_at));
    EXPECT_FALSE(created->data.created_at);

    auto blank = create_person(payload(R"({"name":" \u3000 "})"), state());
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().message, "人员姓名不能为空。");
    EXPECT_EQ(blank.error().code, ErrorCode::Validation);
}

TEST_F(PersonsTest, AHandWrittenFileReadsBackAsWrittenThroughAnEdit) {
    // Files as another program writes them: the keys in no particular order, a block text
    // last in the front matter or amid it.
    auto file = [](const Uuid& id, const std::string& entries) {
        return "---\ntype: person\nid: " + id.to_string() +
               "\nrevision: 1\nschema_version: 1\nupdated_at: 2025-01-01T00:00:00Z\n"
               "updated_by: 11111111-2222-4333-8444-555555555555\nname: Ann\n" +
               entries + "---\nbody\n";
    };
    struct Case {
        std::string name;
        std::string entries;
        std::string notes;
    };
    const Case cases[] = {
        {"literal last", "notes: |\n  line one\n  line two\n", "line one\nline two\n"},
        {"literal amid", "notes: |\n  line one\n  line two\ntitle: t\n", "line one\nline two\n"},
        {"strip last", "notes: |-\n  line one\n  line two\n", "line one\nline two"},
        {"keep last", "notes: |+\n  line one\n\n", "line one\n\n"},
        {"folded last", "notes: >\n  line one\n  line two\n", "line one line two\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid id = Uuid::new_v4();
        std::ofstream(file_of(ws::EntityKind::Person, id), std::ios::binary) << file(id, c.entries);
        const std::int64_t n = common::local_id(id);
        auto first = get_person(n, state());
        ASSERT_TRUE(first.has_value()) << first.error().message;
        EXPECT_EQ(first->notes, c.notes);

        auto edited = update_person(n, payload(R"({"name":"Ann","city":"Oslo"})"), state());
        ASSERT_TRUE(edited.has_value()) << edited.error().message;
        auto again = get_person(n, state());
        ASSERT_TRUE(again.has_value()) << again.error().message;
        EXPECT_EQ(again->notes, c.notes) << read(file_of(ws::EntityKind::Person, id));
        EXPECT_EQ(again->city, "Oslo");
    }

    // An integer beyond 64 bits is refused as a JSON entity file refuses it, not read as
    // a float that a later edit would write back.
    const Uuid big = Uuid::new_v4();
    std::ofstream(file_of(ws::EntityKind::Person, big), std::ios::binary)
        << file(big, "importance: 12345678901234567890123\n");
    auto refused = get_person(common::local_id(big), state());
    ASSERT_FALSE(refused.has_value());
    auto diagnostics = workspace::get_workspace_diagnostics(state());
    ASSERT_TRUE(diagnostics.has_value());
    EXPECT_NE(json::to_string(*diagnostics)
                  .find("Workspace Format 1 整数超出安全整数范围：12345678901234567890123"),
              std::string::npos)
        << json::to_string(*diagnostics);
}

TEST_F(PersonsTest, UpdateAppliesThePayloadRules) {
    const auto org = put(ws::EntityKind::Organization, fields(R"({"name":"Acme"})"),
                         uuid("0a000000-0000-4000-8000-00000000000a"));
    const auto tag = put(ws::EntityKind::Tag, fields(R"({"name":"t"})"),
                         uuid("0b000000-0000-4000-8000-00000000000b"));
    const std::string org_uuid = org.envelope.id.to_string();
    const std::string tag_uuid = tag.envelope.id.to_string();
    const std::string org_n = std::to_string(number(org));
    const std::string tag_n = std::to_string(number(tag));
    const std::string stored_org = R"("organization_id":"11111111-1111-4111-8111-111111111111")";
    const std::string social =
        R"("social_accounts":[{"account":"wx-old","platform":"wechat"},)"
        R"({"account":"tg-old","platform":"telegram"}],"telegram":"tg-old","wechat":"wx-old")";

    struct Case {
        std::string name;
        std::string initial;   // fields besides "name":"P"
        std::string payload;   // besides "name"
        std::string expected;  // stored fields, sorted
    };
    const Case cases[] = {
        {"a list with only telegram rewrites the three handles", social + R"(,"whatsapp":"wa")",
         R"("social_accounts":[{"platform":" TELEGRAM ","account":" t2 "}],"wechat":"ignored")",
         R"({"name":"P","social_accounts":[{"account":"t2","platform":"telegram"}],"telegram":"t2"})"},
        {"an empty list removes the list and the handles", social + R"(,"whatsapp":"wa")",
         R"("social_accounts":[{"platform":" ","account":"x"}])", R"({"name":"P"})"},
        {"a handle without a list moves to the end of the list", social, R"("wechat":" wx-2 ")",
         R"({"name":"P","social_accounts":[{"account":"tg-old","platform":"telegram"},)"
         R"({"account":"wx-2","platform":"wechat"}],"telegram":"tg-old","wechat":"wx-2"})"},
        {"clearing a handle drops its entries", social, R"("clear_fields":["telegram"])",
         R"({"name":"P","social_accounts":[{"account":"wx-old","platform":"wechat"}],)"
         R"("wechat":"wx-old"})"},
        {"a legacy handle joins the list when another is given", R"("whatsapp":"wa")",
         R"("telegram":"t")",
         R"({"name":"P","social_accounts":[{"account":"wa","platform":"whatsapp"},)"
         R"({"account":"t","platform":"telegram"}],"telegram":"t","whatsapp":"wa"})"},
        {"no handle named leaves the list alone",
         R"("social_accounts":[{"platform":" WeChat ","account":"w"}],"wechat":"x")",
         R"("city":"Rome")",
         R"({"city":"Rome","name":"P","social_accounts":[{"account":"w","platform":" WeChat "}],)"
         R"("wechat":"x"})"},
        {"unreadable list elements survive a rewrite of the list",
         R"("social_accounts":[{"platform":"x","account":"1","label":5},{"platform":"wechat","account":"w"}])",
         R"("wechat":"w2")",
         R"({"name":"P","social_accounts":[{"account":"w2","platform":"wechat"},)"
         R"({"account":"1","label":5,"platform":"x"}],"wechat":"w2"})"},
        {"unreadable elements survive an empty list",
         R"("social_accounts":[{"platform":"x"}],"wechat":"w")", R"("social_accounts":[])",
         R"({"name":"P","social_accounts":[{"platform":"x"}]})"},
        {"blank text removes, absent keeps", R"("phone":"1","email":"e","city":"c")",
         R"("phone":"  ","email":null,"city":" Oslo ")",
         R"({"city":"Oslo","email":"e","name":"P"})"},
        {"blank name keeps the stored name", R"("title":"t")", R"("title":" ")", R"({"name":"P"})"},
        {"levels bounded", "",
         R"("importance":9,"closeness":0,"trust_level":-7,"is_starred":false)",
         R"({"closeness":1,"importance":5,"is_starred":false,"name":"P","trust_level":1})"},
        {"unknown organization keeps the stored one", stored_org, R"("organization_id":12345)",
         "{\"name\":\"P\"," + stored_org + "}"},
        {"clearing the organization", stored_org, R"("clear_fields":["organization_id"])",
         R"({"name":"P"})"},
        {"a found organization wins over clearing", stored_org,
         R"("organization_id":)" + org_n + R"(,"clear_fields":["organization_id"])",
         R"({"name":"P","organization_id":")" + org_uuid + R"("})"},
        {"empty tag list removes the tags", R"("tag_ids":[")" + tag_uuid + R"("])",
         R"("tag_ids":[])", R"({"name":"P"})"},
        {"tags keep duplicates and drop unknown numbers", "",
         R"("tag_ids":[)" + tag_n + "," + tag_n + R"(,77])",
         R"({"name":"P","tag_ids":[")" + tag_uuid + R"(",")" + tag_uuid + R"("]})"},
        {"only unknown tags remove the field", R"("tag_ids":[")" + tag_uuid + R"("])",
         R"("tag_ids":[77])", R"({"name":"P"})"},
        {"clear_fields ignores names it may not clear",
         R"("importance":4,"social_accounts":[{"platform":"x","account":"1"}])",
         R"("clear_fields":["name","importance","social_accounts","tag_ids","nope"])",
         R"({"importance":4,"name":"P","social_accounts":[{"account":"1","platform":"x"}]})"},
        {"fields no command names are kept", R"("last_contact_at":"2025-01-01","custom":[1])",
         R"("notes":"n")",
         R"({"custom":[1],"last_contact_at":"2025-01-01","name":"P","notes":"n"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before =
            person("{\"name\":\"P\"" + (c.initial.empty() ? "" : "," + c.initial) + "}");
        const auto stored_before = stored(before.envelope.id);
        auto updated = update_person(
            number(before),
            payload("{\"name\":\"  \"" + (c.payload.empty() ? "" : "," + c.payload) + "}"),
            state());
        ASSERT_TRUE(updated.has_value()) << updated.error().message;
        const auto after = stored(before.envelope.id);
        EXPECT_EQ(text_of(after.document.fields), c.expected);
        EXPECT_EQ(after.document.body, stored_before.document.body);
        // A change that leaves the content as it was writes nothing: the file keeps its
        // revision, and the reply still shows the record as the update built it.
        const bool changed = c.expected != text_of(stored_before.document.fields);
        EXPECT_EQ(after.version.revision, changed ? 2u : 1u);
        PersonRead expected = doc_to_read(after.document);
        if (!changed) {
            expected.updated_at = updated->data.updated_at;
        }
        EXPECT_EQ(text(updated->data), text(expected));
    }
}

TEST_F(PersonsTest, UpdateAndDeleteOfMissingPersonsAndTheTombstone) {
    const auto alice = person(R"({"name":"Alice"})");
    auto missing = update_person(number(alice) + 1, payload(R"({"name":"x"})"), state());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "人物不存在或已被删除。");
    EXPECT_EQ(missing.error().code, ErrorCode::Internal);

    auto deleted = delete_person(number(alice), state());
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
    EXPECT_EQ(text(*deleted), R"({"data":null,"persistence":"committed","warnings":[]})");
    const std::string tombstone =
        read(root() / "system/tombstones/person" / (alice.envelope.id.to_string() + ".json"));
    EXPECT_NE(tombstone.find("\"revision\": 1"), std::string::npos) << tombstone;
    EXPECT_TRUE(fs::exists(file_of(ws::EntityKind::Person, alice.envelope.id)));

    for (auto result :
         {delete_person(number(alice), state()), delete_person(number(alice) + 1, state())}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "人物不存在。");
    }
    auto gone = update_person(number(alice), payload(R"({"name":"x"})"), state());
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message, "人物不存在或已被删除。");
}

TEST_F(PersonsTest, AnUpdateNeverOverwritesAHandEditMadeAfterTheScan) {
    const auto alice = person(R"({"name":"Alice","city":"Rome"})");
    auto workspace = common::scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    const ws::EntityDocument* scanned = workspace->find(ws::EntityKind::Person, alice.envelope.id);
    ASSERT_NE(scanned, nullptr);
    auto mutation =
        person_update_mutation(*scanned, payload(R"({"name":"Alice","notes":"hi"})"), *workspace,
                               common::actor(state()), kithward_core::time::now());

    // Another program rewrites the city by hand and keeps the revision.
    const fs::path path = file_of(ws::EntityKind::Person, alice.envelope.id);
    std::string edited = read(path);
    const auto at = edited.find("Rome");
    ASSERT_NE(at, std::string::npos);
    edited.replace(at, 4, "Oslo");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << edited;

    auto version = current_person_version(state(), *scanned);
    ASSERT_FALSE(version.has_value());
    EXPECT_EQ(version.error().code, ErrorCode::Conflict);
    EXPECT_EQ(version.error().message, "待提交操作与当前 Workspace 版本冲突。");
    auto refused =
        common::write_update(state(), ws::EntityKind::Person, *scanned, mutation, doc_to_read);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, ErrorCode::Conflict);
    EXPECT_EQ(read(path), edited) << "the hand edit is untouched";

    // The next command scans again and works on the edited file.
    auto updated =
        update_person(number(alice), payload(R"({"name":"Alice","notes":"hi"})"), state());
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    EXPECT_EQ(updated->data.city, "Oslo");
    EXPECT_EQ(updated->data.notes, "hi");
}

TEST_F(PersonsTest, AfterCreateAndUpdateTheRecordShowsOnlyTheLastWriteTime) {
    auto created = create_person(payload(R"({"name":"Alice"})"), state());
    ASSERT_TRUE(created.has_value());
    auto updated = update_person(created->data.id, payload(R"({"name":"Alicia"})"), state());
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    auto read_back = get_person(created->data.id, state());
    ASSERT_TRUE(read_back.has_value());
    EXPECT_EQ(read_back->name, "Alicia");
    EXPECT_FALSE(read_back->created_at);
    EXPECT_FALSE(read_back->last_contact_at);
    EXPECT_TRUE(read_back->updated_at.ends_with("+00:00")) << read_back->updated_at;
    EXPECT_EQ(read_back->updated_at, updated->data.updated_at);
}

// ---------------------------------------------------------------------------------------
// Batch edit.

TEST_F(PersonsTest, BatchAppliesEveryGivenFieldAndCountsOutcomes) {
    const auto org = put(ws::EntityKind::Organization, fields(R"({"name":"Acme"})"));
    const auto tag_a = put(ws::EntityKind::Tag, fields(R"({"name":"a"})"));
    const auto tag_b = put(ws::EntityKind::Tag, fields(R"({"name":"b"})"));
    const std::string a = tag_a.envelope.id.to_string();
    const std::string b = tag_b.envelope.id.to_string();
    const std::string a_n = std::to_string(number(tag_a));
    const std::string b_n = std::to_string(number(tag_b));

    struct Case {
        std::string name;
        std::string initial;  // fields of both persons besides "name"
        std::string payload;  // besides "person_ids": [first, 1, second]
        std::string expected_data;
        std::string expected_fields;  // the first person's stored fields
    };
    const Case cases[] = {
        {"ids without a person are skipped", R"("city":"Rome")", "",
         R"({"requested":3,"updated":2,"skipped":1})", R"({"city":"Rome","name":"P"})"},
        {"texts stored as sent", R"("city":"Rome")",
         R"("city":"","title":" T ","relationship_type":"x","is_starred":true)",
         R"({"requested":3,"updated":2,"skipped":1})",
         R"({"city":"","is_starred":true,"name":"P","relationship_type":"x","title":" T "})"},
        {"levels bounded to 1..5", "", R"("importance":9,"closeness":0,"trust_level":-2)",
         R"({"requested":3,"updated":2,"skipped":1})",
         R"({"closeness":1,"importance":5,"name":"P","trust_level":1})"},
        {"organization resolved, unknown one ignored", "",
         R"("organization_id":)" + std::to_string(number(org)),
         R"({"requested":3,"updated":2,"skipped":1})",
         R"({"name":"P","organization_id":")" + org.envelope.id.to_string() + R"("})"},
        {"unknown organization leaves the stored one", R"("organization_id":"keep")",
         R"("organization_id":4242)", R"({"requested":3,"updated":2,"skipped":1})",
         R"({"name":"P","organization_id":"keep"})"},
        {"tags added once and removed by number", R"("tag_ids":[")" + a + R"(",7,"junk"])",
         R"("add_tag_ids":[)" + b_n + "," + b_n + "," + a_n + R"(,999],"remove_tag_ids":[7])",
         R"({"requested":3,"updated":2,"skipped":1})",
         R"({"name":"P","tag_ids":[")" + a + R"(","junk",")" + b + R"("]})"},
        {"removing the last tag removes the field", R"("tag_ids":[")" + a + R"("])",
         R"("remove_tag_ids":[)" + a_n + "]", R"({"requested":3,"updated":2,"skipped":1})",
         R"({"name":"P"})"},
        {"delete ignores every other field", R"("city":"Rome")", R"("delete":true,"city":"x")",
         R"({"requested":3,"updated":2,"skipped":1})", R"({"city":"Rome","name":"P"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string initial =
            "{\"name\":\"P\"" + (c.initial.empty() ? "" : "," + c.initial) + "}";
        const auto first = person(initial);
        const auto second = person(initial);
        auto read =
            read_person_batch_payload(parse(R"({"person_ids":[)" + std::to_string(number(first)) +
                                            ",1," + std::to_string(number(second)) + "]" +
                                            (c.payload.empty() ? "" : "," + c.payload) + "}"));
        ASSERT_TRUE(read.has_value()) << read.error().message;
        const bool deleting = read->delete_.value_or(false);
        auto result = batch_update_persons(*read, state());
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(text(*result),
                  R"({"data":)" + c.expected_data + R"(,"persistence":"committed","warnings":[]})");
        const auto after = stored(first.envelope.id);
        EXPECT_EQ(text_of(after.document.fields), c.expected_fields);
        const bool unchanged = deleting || c.expected_fields == text_of(first.fields);
        EXPECT_EQ(after.version.revision, unchanged ? 1u : 2u);
        EXPECT_EQ(stored(second.envelope.id).document.fields, after.document.fields);
        EXPECT_EQ(fs::exists(root() / "system/tombstones/person" /
                             (first.envelope.id.to_string() + ".json")),
                  deleting);
    }
}

TEST_F(PersonsTest, BatchEdgeCounts) {
    const auto alice = person(R"({"name":"Alice"})");
    const std::string before = read(file_of(ws::EntityKind::Person, alice.envelope.id));

    PersonBatchPayload empty;
    auto none = batch_update_persons(empty, state());
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(
        text(*none),
        R"({"data":{"requested":0,"updated":0,"skipped":0},"persistence":"committed","warnings":[]})");
    EXPECT_EQ(read(file_of(ws::EntityKind::Person, alice.envelope.id)), before);

    // A repeated id: the second write was built from the same scan and finds the change
    // already stored, so it writes nothing and still counts.
    PersonBatchPayload twice;
    twice.person_ids = {number(alice), number(alice)};
    twice.city = "Rome";
    auto result = batch_update_persons(twice, state());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(text(result->data), R"({"requested":2,"updated":2,"skipped":0})");
    EXPECT_EQ(stored(alice.envelope.id).version.revision, 2u);

    // A file edited by hand after the scan is skipped, not overwritten: shown through the
    // version read each batch entry makes.
    auto workspace = common::scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    const fs::path path = file_of(ws::EntityKind::Person, alice.envelope.id);
    std::string edited = read(path);
    edited.replace(edited.find("Rome"), 4, "Oslo");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << edited;
    EXPECT_FALSE(
        current_person_version(state(), *workspace->find(ws::EntityKind::Person, alice.envelope.id))
            .has_value());
}

TEST_F(PersonsTest, BatchWhileTheFolderIsAwayQueuesDeletionsAndSkipsUnreadableUpdates) {
    const fs::path away = user_.place("vault-away");
    fs::rename(root(), away);
    // Persons that exist only in the outbox are still seen by the scan.
    auto first = create_person(payload(R"({"name":"A"})"), state());
    auto second = create_person(payload(R"({"name":"B"})"), state());
    ASSERT_TRUE(first.has_value() && second.has_value());
    ASSERT_EQ(first->persistence, common::PersistenceStatus::PendingWorkspace);

    PersonBatchPayload update;
    update.person_ids = {first->data.id, second->data.id};
    update.city = "x";
    auto skipped = batch_update_persons(update, state());
    ASSERT_TRUE(skipped.has_value()) << skipped.error().message;
    EXPECT_EQ(
        text(*skipped),
        R"({"data":{"requested":2,"updated":0,"skipped":2},"persistence":"committed","warnings":[]})");

    PersonBatchPayload deletion = update;
    deletion.delete_ = true;
    auto queued = batch_update_persons(deletion, state());
    ASSERT_TRUE(queued.has_value()) << queued.error().message;
    EXPECT_EQ(text(queued->data), R"({"requested":2,"updated":2,"skipped":0})");
    EXPECT_EQ(queued->persistence, common::PersistenceStatus::PendingWorkspace);
    ASSERT_TRUE(queued->operation_id);
    ASSERT_EQ(queued->warnings.size(), 1u);
    EXPECT_EQ(queued->warnings[0].code, "workspace_write_pending");
    EXPECT_EQ(queued->warnings[0].message,
              "已在本机保存 2 项操作，将在 Workspace 恢复可写后自动重试。");

    auto pending = state().workspace.pending_operations();
    ASSERT_TRUE(pending.has_value());
    // Each deletion replaced the queued creation of its person.
    ASSERT_EQ(pending->size(), 2u);
    for (const auto& row : *pending) {
        EXPECT_EQ(row.operation_id == *queued->operation_id, row.entity_id == first->data.entity_id)
            << "the reply names the first queued deletion";
    }
    auto list = list_persons(std::nullopt, state());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->total, 0);
    fs::rename(away, root());
}

TEST_F(PersonsTest, TheListIsInAddressBookOrderOfNames) {
    // Ids in the reverse of the expected order, so that scan order is never the answer.
    const std::vector<std::string> stored = {"",     "123",  "张伟", "Zoe",  "王芳", "Émile",
                                             "陈静", "包明", "Bob",  "艾伦", "alice"};
    for (std::size_t i = 0; i < stored.size(); ++i) {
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
    EXPECT_EQ(same_name_ids, sorted);
}

TEST_F(PersonsTest, TheTextSearchAndTheOrderFollowEveryWrite) {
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

    ASSERT_TRUE(delete_person(created->data.id, state()).has_value());
    EXPECT_EQ(listed("paris"), Names{"Zed"});
    EXPECT_EQ(listed(std::nullopt), (Names{"Zed", "Zoe"}));

    // An edit made outside the program is found as well.
    person(R"({"name":"Bea","wechat":"PARISIAN"})");
    EXPECT_EQ(listed("parisian"), Names{"Bea"});
    EXPECT_EQ(listed(std::nullopt), (Names{"Bea", "Zed", "Zoe"}));
}

TEST(PersonsClosed, EveryCommandFailsAtTheScanWithoutAWorkspace) {
    AppState closed;
    std::vector<CommandError> errors;
    errors.push_back(list_persons(std::nullopt, closed).error());
    errors.push_back(get_person(1, closed).error());
    errors.push_back(create_person(PersonPayload{}, closed).error());  // blank name too
    errors.push_back(update_person(1, PersonPayload{}, closed).error());
    errors.push_back(delete_person(1, closed).error());
    errors.push_back(batch_update_persons(PersonBatchPayload{}, closed).error());
    for (const CommandError& error : errors) {
        EXPECT_EQ(error.message, "Workspace 未连接。");
        EXPECT_EQ(error.code, ErrorCode::WorkspaceUnavailable);
        EXPECT_TRUE(error.retryable);
    }
}

}  // namespace
}  // namespace kithward_lib::commands::persons
