// Person updates over a real workspace: the payload rules, deletion and the tombstone, the
// update that must not overwrite a hand edit, and the batch edit.
#include "app/commands/people/persons.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <fstream>

#include "tests/app/commands/persons_test_util.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::persons {
namespace {

using namespace persons_test;

TEST_F(PersonsTest, AHandWrittenFileReadsBackAsWrittenThroughAnEdit) {
    // Files as another program writes them: the keys in no particular order, a block text
    // last in the front matter or amid it.
    auto file = [](const Uuid& id, const std::string& entries) {
        // Builds a whole person file with fixed front matter around the case's entries. The name
        // is always Ann, and the entries come last, before the closing fence.
        return "---\ntype: person\nid: " + id.to_string() +
               "\nrevision: 1\nschema_version: 1\nupdated_at: 2025-01-01T00:00:00Z\n"
               "updated_by: 11111111-2222-4333-8444-555555555555\nname: Ann\n" +
               entries + "---\nbody\n";
    };
    // The expected values follow YAML block scalars. "|" keeps one final newline and "|-" strips
    // it. "|+" keeps the trailing blank line, so the value ends in two newlines. ">" folds the two
    // lines into one, joined by a space.
    const kithward_test::NamedCase<std::string> cases[] = {
        {"literal last", "notes: |\n  line one\n  line two\n", "line one\nline two\n"},
        {"literal amid", "notes: |\n  line one\n  line two\ntitle: t\n", "line one\nline two\n"},
        {"strip last", "notes: |-\n  line one\n  line two\n", "line one\nline two"},
        {"keep last", "notes: |+\n  line one\n\n", "line one\n\n"},
        {"folded last", "notes: >\n  line one\n  line two\n", "line one line two\n"},
    };
    // Each case writes a new file under a fresh UUID, so the cases never read one another's files.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const Uuid id = Uuid::new_v4();
        // Writes the file in binary mode, so the bytes on disk are exactly the text built above,
        // with no newline translation.
        std::ofstream(file_of(ws::EntityKind::Person, id), std::ios::binary) << file(id, c.input);
        // The person is reached only by the number derived from its UUID; nothing was created
        // through a command.
        const std::int64_t n = common::local_id(id);
        auto first = get_person(n, state());
        ASSERT_TRUE(first.has_value()) << first.error().message;
        EXPECT_EQ(first->notes, c.expected);

        // The edit touches only the city. The notes must survive being read from the hand-written
        // block and written back by the update.
        auto edited = update_person(n, payload(R"({"name":"Ann","city":"Oslo"})"), state());
        ASSERT_TRUE(edited.has_value()) << edited.error().message;
        auto again = get_person(n, state());
        ASSERT_TRUE(again.has_value()) << again.error().message;
        // If the notes drift, the message shows the rewritten file, so a failure shows how the
        // block was written back.
        EXPECT_EQ(again->notes, c.expected) << read(file_of(ws::EntityKind::Person, id));
        EXPECT_EQ(again->city, "Oslo");
    });

    // An integer beyond 64 bits is refused as a JSON entity file refuses it, not read as
    // a float that a later edit would write back.
    const Uuid big = Uuid::new_v4();
    // Same file shape, with an integer too large for 64 bits as one of its fields.
    std::ofstream(file_of(ws::EntityKind::Person, big), std::ios::binary)
        << file(big, "importance: 12345678901234567890123\n");
    auto refused = get_person(common::local_id(big), state());
    ASSERT_FALSE(refused.has_value());
    auto diagnostics = workspace::get_workspace_diagnostics(state());
    ASSERT_TRUE(diagnostics.has_value());
    const std::string told = json::to_string(common::reply_json(*diagnostics));
    // The diagnostics reply must quote the refused number inside its message, which shows the file
    // was rejected rather than read with a rounded value.
    EXPECT_NE(told.find("Workspace Format 1 整数超出安全整数范围：12345678901234567890123"),
              std::string::npos)
        << told;
}

TEST_F(PersonsTest, UpdateAppliesThePayloadRules) {
    // Fixed UUIDs give the organization and the tag stable ids that the case texts can spell out.
    const auto org = put(ws::EntityKind::Organization, fields(R"({"name":"Acme"})"),
                         uuid("0a000000-0000-4000-8000-00000000000a"));
    const auto tag = put(ws::EntityKind::Tag, fields(R"({"name":"t"})"),
                         uuid("0b000000-0000-4000-8000-00000000000b"));
    const std::string org_uuid = org.envelope.id.to_string();
    const std::string tag_uuid = tag.envelope.id.to_string();
    const std::string org_n = std::to_string(number(org));
    const std::string tag_n = std::to_string(number(tag));
    // An organization reference stored as a UUID text that is not the organization created above.
    const std::string stored_org = R"("organization_id":"11111111-1111-4111-8111-111111111111")";
    // The three social fields agree at the start: a list with a wechat and a telegram entry, plus
    // the two matching handle fields.
    const std::string social =
        R"("social_accounts":[{"account":"wx-old","platform":"wechat"},)"
        R"({"account":"tg-old","platform":"telegram"}],"telegram":"tg-old","wechat":"wx-old")";

    // Each case starts from a fresh person. The payload always sends a blank name, so every
    // expected record keeps the stored "P".
    struct Case {
        std::string name;
        std::string initial;   // fields besides "name":"P"
        std::string payload;   // besides "name"
        std::string expected;  // stored fields, sorted
    };
    // Worked example from the first case: platform " TELEGRAM " is trimmed and lower-cased to
    // "telegram" and account " t2 " to "t2". The sent wechat handle is ignored because a list was
    // given, and the stored wechat and whatsapp handles disappear because the new list names only
    // telegram. Levels are clamped: 9 becomes 5, while 0 and -7 become 1.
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
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // Builds the initial record as "name":"P" plus the case's extra fields, adding no comma
        // when there are none.
        const auto before =
            person("{\"name\":\"P\"" + (c.initial.empty() ? "" : "," + c.initial) + "}");
        // Keeps the stored record from before the update to compare its body and revision
        // afterwards.
        const auto stored_before = stored(before.envelope.id);
        // The payload name is two spaces, which is blank after trimming, so every case also checks
        // that a blank name keeps the stored one.
        auto updated = update_person(
            number(before),
            payload("{\"name\":\"  \"" + (c.payload.empty() ? "" : "," + c.payload) + "}"),
            state());
        ASSERT_TRUE(updated.has_value()) << updated.error().message;
        const auto after = stored(before.envelope.id);
        // Fields are compared as JSON text. The expected texts are written with sorted keys,
        // matching how the stored object prints.
        EXPECT_EQ(text_of(after.document.fields), c.expected);
        // An update never touches the markdown body under the front matter.
        EXPECT_EQ(after.document.body, stored_before.document.body);
        // A change that leaves the content as it was writes nothing: the file keeps its
        // revision, and the reply still shows the record as the update built it.
        const bool changed = c.expected != text_of(stored_before.document.fields);
        // The initial put leaves revision 1. A real change writes the file once more, giving 2; an
        // update that produces the same fields leaves the file and its revision alone.
        EXPECT_EQ(after.version.revision, changed ? 2u : 1u);
        // The reply must equal what doc_to_read makes of the stored document. This ties the
        // command's reply to the file on disk.
        PersonRead expected = doc_to_read(after.document);
        if (!changed) {
            // When nothing was written, the stored updated_at is still the old one, while the
            // reply carries the time the update built. So only that field is taken from the reply.
            expected.updated_at = updated->data.updated_at;
        }
        EXPECT_EQ(text(updated->data), text(expected));
    });
}

TEST_F(PersonsTest, UpdateAndDeleteOfMissingPersonsAndTheTombstone) {
    const auto alice = person(R"({"name":"Alice"})");
    // One more than Alice's number names no person here, so the update fails with the not-found
    // message.
    auto missing = update_person(number(alice) + 1, payload(R"({"name":"x"})"), state());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "人物不存在或已被删除。");
    // The test pins the error code as well as the message.
    EXPECT_EQ(missing.error().code, ErrorCode::Internal);

    auto deleted = delete_person(number(alice), state());
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
    // A successful deletion replies with null data and a committed write with no warnings.
    EXPECT_EQ(text(*deleted), R"({"data":null,"persistence":"committed","warnings":[]})");
    const std::string tombstone =
        read(root() / "system/tombstones/person" / (alice.envelope.id.to_string() + ".json"));
    // The tombstone records the revision the person had when deleted, here the 1 from its first
    // write.
    EXPECT_NE(tombstone.find("\"revision\": 1"), std::string::npos) << tombstone;
    // Deletion leaves the person file in place. The tombstone alone marks it deleted, as the
    // failing calls that follow show.
    EXPECT_TRUE(fs::exists(file_of(ws::EntityKind::Person, alice.envelope.id)));

    // Deleting again and deleting an unknown number give the same message, so a caller cannot tell
    // a deleted person from one that never existed.
    for (auto result :
         {delete_person(number(alice), state()), delete_person(number(alice) + 1, state())}) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "人物不存在。");
    }
    // An update of a tombstoned person is refused with the same message as an unknown one.
    auto gone = update_person(number(alice), payload(R"({"name":"x"})"), state());
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message, "人物不存在或已被删除。");
}

TEST_F(PersonsTest, AnUpdateNeverOverwritesAHandEditMadeAfterTheScan) {
    const auto alice = person(R"({"name":"Alice","city":"Rome"})");
    // The mutation is built against this scan, before the hand edit happens.
    auto workspace = common::scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    const ws::EntityDocument* scanned = workspace->find(ws::EntityKind::Person, alice.envelope.id);
    ASSERT_NE(scanned, nullptr);
    // Builds the update without writing it, so a hand edit can be slipped in between building and
    // writing.
    auto mutation =
        person_update_mutation(*scanned, payload(R"({"name":"Alice","notes":"hi"})"), *workspace,
                               common::actor(state()), kithward_core::time::now());

    // Another program rewrites the city by hand and keeps the revision.
    const fs::path path = file_of(ws::EntityKind::Person, alice.envelope.id);
    // Reads the file as it is now, to rewrite one word of it in place.
    std::string edited = read(path);
    const auto at = edited.find("Rome");
    ASSERT_NE(at, std::string::npos);
    // "Rome" and "Oslo" are both four characters, so the edit changes only content. The revision
    // in the front matter stays 1, which means only a content check can detect the change.
    edited.replace(at, 4, "Oslo");
    // Truncates the file before writing, so no bytes of the old text remain after the new ones.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << edited;

    // The version check compares the current file with what the scan read. The revision is
    // unchanged, so it is the differing content that yields the conflict.
    auto version = current_person_version(state(), *scanned);
    ASSERT_FALSE(version.has_value());
    EXPECT_EQ(version.error().code, ErrorCode::Conflict);
    EXPECT_EQ(version.error().message, "待提交操作与当前 Workspace 版本冲突。");
    // Writing the mutation built before the edit must fail with the same conflict code and leave
    // the file byte for byte as edited.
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

// Only a create followed by one update happens here, and the reply of that update is the reference
// for updated_at.
TEST_F(PersonsTest, AfterCreateAndUpdateTheRecordShowsOnlyTheLastWriteTime) {
    auto created = create_person(payload(R"({"name":"Alice"})"), state());
    ASSERT_TRUE(created.has_value());
    auto updated = update_person(created->data.id, payload(R"({"name":"Alicia"})"), state());
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    auto read_back = get_person(created->data.id, state());
    ASSERT_TRUE(read_back.has_value());
    EXPECT_EQ(read_back->name, "Alicia");
    // Neither create nor update writes created_at or last_contact_at, so the record shows no value
    // for either.
    EXPECT_FALSE(read_back->created_at);
    EXPECT_FALSE(read_back->last_contact_at);
    // The write time is expressed with an explicit "+00:00" offset.
    EXPECT_TRUE(read_back->updated_at.ends_with("+00:00")) << read_back->updated_at;
    // get_person reports exactly the time the update reply carried.
    EXPECT_EQ(read_back->updated_at, updated->data.updated_at);
}

// ---------------------------------------------------------------------------------------
// Batch edit.

TEST_F(PersonsTest, BatchAppliesEveryGivenFieldAndCountsOutcomes) {
    // No fixed UUIDs are needed here: the cases read the ids and numbers back from the written
    // documents.
    const auto org = put(ws::EntityKind::Organization, fields(R"({"name":"Acme"})"));
    const auto tag_a = put(ws::EntityKind::Tag, fields(R"({"name":"a"})"));
    const auto tag_b = put(ws::EntityKind::Tag, fields(R"({"name":"b"})"));
    const std::string a = tag_a.envelope.id.to_string();
    const std::string b = tag_b.envelope.id.to_string();
    // Tag numbers as text, to splice into the payload arrays of the cases.
    const std::string a_n = std::to_string(number(tag_a));
    const std::string b_n = std::to_string(number(tag_b));

    struct Case {
        std::string name;
        std::string initial;  // fields of both persons besides "name"
        // The payload always lists three ids, so each case expects three requested, two updated
        // and one skipped.
        std::string payload;  // besides "person_ids": [first, 1, second]
        std::string expected_data;
        std::string expected_fields;  // the first person's stored fields
    };
    // The number 1 names no person: skipped, and named with why.
    const std::string kOneMissing =
        R"({"requested":3,"updated":2,"skipped":1,)"
        R"("skipped_persons":[{"id":1,"name":null,"reason":"人物不存在。"}]})";
    // Worked example for "tags added once and removed by number": stored [a,7,"junk"], add
    // [b,b,a,999], remove [7]. The 7 goes, a is already present, b is appended once, 999 names no
    // tag, and "junk" stays, giving [a,"junk",b]. Unlike the single update, the batch stores texts
    // such as " T " and " club " untrimmed.
    const Case cases[] = {
        {"ids without a person are skipped", R"("city":"Rome")", "", kOneMissing,
         R"({"city":"Rome","name":"P"})"},
        {"texts stored as sent", R"("city":"Rome")",
         R"("city":"","title":" T ","relationship_type":"x","is_starred":true)", kOneMissing,
         R"({"city":"","is_starred":true,"name":"P","relationship_type":"x","title":" T "})"},
        {"levels bounded to 1..5", "", R"("importance":9,"closeness":0,"trust_level":-2)",
         kOneMissing, R"({"closeness":1,"importance":5,"name":"P","trust_level":1})"},
        {"organization resolved, unknown one ignored", "",
         R"("organization_id":)" + std::to_string(number(org)), kOneMissing,
         R"({"name":"P","organization_id":")" + org.envelope.id.to_string() + R"("})"},
        {"unknown organization leaves the stored one", R"("organization_id":"keep")",
         R"("organization_id":4242)", kOneMissing, R"({"name":"P","organization_id":"keep"})"},
        {"tags added once and removed by number", R"("tag_ids":[")" + a + R"(",7,"junk"])",
         R"("add_tag_ids":[)" + b_n + "," + b_n + "," + a_n + R"(,999],"remove_tag_ids":[7])",
         kOneMissing, R"({"name":"P","tag_ids":[")" + a + R"(","junk",")" + b + R"("]})"},
        {"removing the last tag removes the field", R"("tag_ids":[")" + a + R"("])",
         R"("remove_tag_ids":[)" + a_n + "]", kOneMissing, R"({"name":"P"})"},
        {"source stored as sent", R"("source":"web")", R"("source":" club ")", kOneMissing,
         R"({"name":"P","source":" club "})"},
        {"levels within bounds stored", "", R"("closeness":4,"trust_level":2)", kOneMissing,
         R"({"closeness":4,"name":"P","trust_level":2})"},
        {"unknown organization sets none", "", R"("organization_id":4242)", kOneMissing,
         R"({"name":"P"})"},
        {"tags added to none in the order sent", "",
         R"("add_tag_ids":[)" + b_n + "," + a_n + "," + b_n + "]", kOneMissing,
         R"({"name":"P","tag_ids":[")" + b + R"(",")" + a + R"("]})"},
        {"a tag both added and removed stays as stored", R"("tag_ids":[")" + a + R"("])",
         R"("add_tag_ids":[)" + a_n + "," + b_n + R"(],"remove_tag_ids":[)" + b_n + "," + a_n + "]",
         kOneMissing, R"({"name":"P","tag_ids":[")" + a + R"("]})"},
        {"stored duplicates stay and none is added", R"("tag_ids":[")" + a + R"(",")" + a + R"("])",
         R"("add_tag_ids":[)" + a_n + "]", kOneMissing,
         R"({"name":"P","tag_ids":[")" + a + R"(",")" + a + R"("]})"},
        {"empty tag lists leave the field as it is", R"("tag_ids":"odd")",
         R"("add_tag_ids":[],"remove_tag_ids":[])", kOneMissing, R"({"name":"P","tag_ids":"odd"})"},
        {"delete ignores every other field", R"("city":"Rome")", R"("delete":true,"city":"x")",
         kOneMissing, R"({"city":"Rome","name":"P"})"},
    };
    // Each case writes two persons with identical fields, so the second one can be checked against
    // the first.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const std::string initial =
            "{\"name\":\"P\"" + (c.initial.empty() ? "" : "," + c.initial) + "}";
        // Both persons start with the same fields; the comparison on the second person relies on
        // that.
        const auto first = person(initial);
        const auto second = person(initial);
        // The payload is read from JSON text, the same way a request arrives.
        auto read = common::read_record<PersonBatchPayload>(
            parse_json(R"({"person_ids":[)" + std::to_string(number(first)) + ",1," +
                       std::to_string(number(second)) + "]" +
                       (c.payload.empty() ? "" : "," + c.payload) + "}"));
        ASSERT_TRUE(read.has_value()) << read.error().message;
        // Remembered before the call, because deletion changes what the stored file and the
        // tombstone should show.
        const bool deleting = read->delete_.value_or(false);
        auto result = batch_update_persons(*read, state());
        ASSERT_TRUE(result.has_value()) << result.error().message;
        // The whole reply is compared as text, so the counts, the skipped entry and the
        // persistence status are all pinned.
        EXPECT_EQ(text(*result),
                  R"({"data":)" + c.expected_data + R"(,"persistence":"committed","warnings":[]})");
        const auto after = stored(first.envelope.id);
        EXPECT_EQ(text_of(after.document.fields), c.expected_fields);
        // A deletion writes a tombstone, not the person file, so the revision stays 1. Otherwise
        // it rises to 2 only if the fields changed.
        const bool unchanged = deleting || c.expected_fields == text_of(first.fields);
        EXPECT_EQ(after.version.revision, unchanged ? 1u : 2u);
        // The second person must end up identical to the first, which shows the batch applied the
        // same edit to every person it found.
        EXPECT_EQ(stored(second.envelope.id).document.fields, after.document.fields);
        // A tombstone exists exactly in the deleting case.
        EXPECT_EQ(fs::exists(root() / "system/tombstones/person" /
                             (first.envelope.id.to_string() + ".json")),
                  deleting);
    });
}

// Counts for an empty request, a repeated id, and a file edited after the scan.
TEST_F(PersonsTest, BatchEdgeCounts) {
    const auto alice = person(R"({"name":"Alice"})");
    const std::string before = read(file_of(ws::EntityKind::Person, alice.envelope.id));

    // A default payload lists no ids at all.
    PersonBatchPayload empty;
    auto none = batch_update_persons(empty, state());
    ASSERT_TRUE(none.has_value());
    // With nothing requested, the reply has no skipped_persons key.
    EXPECT_EQ(
        text(*none),
        R"({"data":{"requested":0,"updated":0,"skipped":0},"persistence":"committed","warnings":[]})");
    // With nothing requested, no file is touched.
    EXPECT_EQ(read(file_of(ws::EntityKind::Person, alice.envelope.id)), before);

    // A repeated id: the second write was built from the same scan and finds the change
    // already stored, so it writes nothing and still counts.
    PersonBatchPayload twice;
    twice.person_ids = {number(alice), number(alice)};
    twice.city = "Rome";
    auto result = batch_update_persons(twice, state());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(text(result->data), R"({"requested":2,"updated":2,"skipped":0})");
    // Two entries were counted as updated, yet the revision rose only from 1 to 2.
    EXPECT_EQ(stored(alice.envelope.id).version.revision, 2u);

    // A file edited by hand after the scan is skipped, not overwritten: shown through the
    // version read each batch entry makes.
    auto workspace = common::scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    const fs::path path = file_of(ws::EntityKind::Person, alice.envelope.id);
    std::string edited = read(path);
    // A same-length edit again, so the revision in the file stays as the scan saw it.
    edited.replace(edited.find("Rome"), 4, "Oslo");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << edited;
    // Each batch entry makes this version read before writing; its failure here is what makes an
    // entry skip rather than overwrite.
    EXPECT_FALSE(
        current_person_version(state(), *workspace->find(ws::EntityKind::Person, alice.envelope.id))
            .has_value());
}

// A person the batch would take over the size cap is skipped, named with the reason, while
// the others are written.
TEST_F(PersonsTest, BatchNamesThePersonItSkipsAndWhy) {
    // The four-million-character notes are sized so that adding the long city takes only this
    // person past the cap, while the small person stays under it.
    const auto big = person(R"({"name":"Big","notes":")" + std::string(4000000, 'n') + R"("})");
    const auto small = person(R"({"name":"Small"})");
    PersonBatchPayload payload;
    payload.person_ids = {number(big), number(small)};
    // One city for both persons. The same edit therefore passes for one and fails for the other,
    // depending only on the size of what was already stored.
    payload.city = std::string(300000, 'c');
    auto result = batch_update_persons(payload, state());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The batch as a whole succeeds: one person is written and one is skipped.
    EXPECT_EQ(result->data.updated, 1);
    EXPECT_EQ(result->data.skipped, 1);
    ASSERT_TRUE(result->data.skipped_persons.has_value());
    ASSERT_EQ(result->data.skipped_persons->size(), 1u);
    const PersonBatchSkip& skip = (*result->data.skipped_persons)[0];
    EXPECT_EQ(skip.id, number(big));
    EXPECT_EQ(skip.name, "Big");
    // Only the start of the reason is fixed; the rest of the text is left open.
    EXPECT_TRUE(skip.reason.starts_with("内容过大，无法保存。")) << skip.reason;
    // The skipped person's file is untouched, while the small one is written once.
    EXPECT_EQ(stored(big.envelope.id).version.revision, 1u);
    EXPECT_EQ(stored(small.envelope.id).version.revision, 2u);
}

TEST_F(PersonsTest, BatchWhileTheFolderIsAwayQueuesDeletionsAndSkipsUnreadableUpdates) {
    // Moving the folder away makes the workspace unwritable, so the writes that follow are queued
    // as pending operations.
    const fs::path away = user_.place("vault-away");
    fs::rename(root(), away);
    // Persons that exist only in the outbox are still seen by the scan.
    auto first = create_person(payload(R"({"name":"A"})"), state());
    auto second = create_person(payload(R"({"name":"B"})"), state());
    ASSERT_TRUE(first.has_value() && second.has_value());
    // The creation succeeded but is only queued, waiting for the workspace.
    ASSERT_EQ(first->persistence, common::PersistenceStatus::PendingWorkspace);

    PersonBatchPayload update;
    update.person_ids = {first->data.id, second->data.id};
    update.city = "x";
    // These persons exist only as queued creations, with no file to read, so each update is
    // skipped and named.
    auto skipped = batch_update_persons(update, state());
    ASSERT_TRUE(skipped.has_value()) << skipped.error().message;
    ASSERT_TRUE(skipped->data.skipped_persons.has_value());
    ASSERT_EQ(skipped->data.skipped_persons->size(), 2u);
    EXPECT_EQ((*skipped->data.skipped_persons)[0].name, "A");
    EXPECT_EQ((*skipped->data.skipped_persons)[1].name, "B");
    // Drops the names just checked, so the rest of the reply can be compared as text.
    skipped->data.skipped_persons.reset();
    EXPECT_EQ(
        text(*skipped),
        R"({"data":{"requested":2,"updated":0,"skipped":2},"persistence":"committed","warnings":[]})");

    // The same ids, now with the delete flag set.
    PersonBatchPayload deletion = update;
    deletion.delete_ = true;
    auto queued = batch_update_persons(deletion, state());
    ASSERT_TRUE(queued.has_value()) << queued.error().message;
    // Queued deletions count as updated, not skipped, even though nothing reached the folder.
    EXPECT_EQ(text(queued->data), R"({"requested":2,"updated":2,"skipped":0})");
    EXPECT_EQ(queued->persistence, common::PersistenceStatus::PendingWorkspace);
    // A queued write reports an operation id, together with one warning about the pending write.
    ASSERT_TRUE(queued->operation_id);
    ASSERT_EQ(queued->warnings.size(), 1u);
    EXPECT_EQ(queued->warnings[0].code, "workspace_write_pending");
    EXPECT_EQ(queued->warnings[0].message,
              "已在本机保存 2 项操作，将在 Workspace 恢复可写后自动重试。");

    auto pending = state().workspace.pending_operations();
    ASSERT_TRUE(pending.has_value());
    // Each deletion replaced the queued creation of its person.
    ASSERT_EQ(pending->size(), 2u);
    // Only the row for the first person carries the operation id the reply names.
    for (const auto& row : *pending) {
        EXPECT_EQ(row.operation_id == *queued->operation_id, row.entity_id == first->data.entity_id)
            << "the reply names the first queued deletion";
    }
    // The queued deletions already hide both persons from the listing before anything reaches the
    // folder.
    auto list = list_persons(std::nullopt, state());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->total, 0);
    // Puts the folder back where the fixture expects its workspace.
    fs::rename(away, root());
}

}  // namespace
}  // namespace kithward_lib::commands::persons
