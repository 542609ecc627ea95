/*
 * Tests importing contacts and vCards: matching incoming contacts to existing persons, previews
 * that propose create or merge, and applying a batch of candidates into person, organization and
 * tag files. Each fixture test writes persons into a temporary workspace through put. It then
 * calls preview_contacts_import, preview_vcard_import or apply_vcard_import against state() and
 * reads the outcome back with a fresh scan. Apply reports counts, warnings and a persistence
 * status. Writes made while the workspace folder is renamed away are queued and replayed later by
 * retry_workspace_operations. The payload readers are checked on their own for the object form,
 * the short-array form and the "items" key.
 */
#include "app/commands/exchange/import_export.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/json_text.hpp"

namespace kithward_lib::commands::import_export {
namespace {

using kithward_test::parse_json;

using namespace kithward_test::short_names;
using common::local_id;

// Builds a contact with only name, phone and e-mail; every other field keeps its default.
NativeContactInput contact(std::string name, std::optional<std::string> phone = {},
                           std::optional<std::string> email = {}) {
    NativeContactInput c;
    c.name = std::move(name);
    c.phone = std::move(phone);
    c.email = std::move(email);
    return c;
}

// selected keeps the struct's default, which must be true: the merges in the apply test take
// effect without setting it.
VCardCandidate candidate(std::string name, std::string action,
                         std::optional<std::int64_t> matched = {}) {
    VCardCandidate c;
    c.name = std::move(name);
    c.action = std::move(action);
    c.matched_person_id = matched;
    return c;
}

class ImportTest : public kithward_test::CommandFixture {
  protected:
    // A fixed UUID lets a test control scan order, since the scan orders documents by UUID bytes.
    ws::EntityDocument person(json::Object fields, std::optional<Uuid> id = {}) {
        return put(ws::EntityKind::Person, std::move(fields), id);
    }
    // Rescans on every call, so the result reflects writes made since, including ones that exist
    // only as queued writes.
    std::vector<ws::EntityDocument> persons() {
        auto workspace = common::scan_workspace(state());
        EXPECT_TRUE(workspace.has_value());
        std::vector<ws::EntityDocument> out;
        for (const auto* doc : workspace->of_kind(ws::EntityKind::Person))
            out.push_back(*doc);
        return out;
    }
};

// The matcher returns the first person in scan order that matches on any of name, phone or e-mail,
// and the comparison is exact. A missing name reads as empty and so matches an empty contact name,
// while an empty phone never matches.
TEST_F(ImportTest, MatchingTakesTheFirstPersonInScanOrderOnAnyTest) {
    // Scan order follows the UUID bytes.
    const auto first = person({{"name", json::Value("Ann")}, {"phone", json::Value("")}},
                              Uuid::parse("10000000-0000-4000-8000-000000000000").value());
    const auto second = person({{"name", json::Value("Bob")},
                                {"phone", json::Value("555")},
                                {"email", json::Value("b@x.org")}},
                               Uuid::parse("20000000-0000-4000-8000-000000000000").value());
    const auto third = person({{"phone", json::Value(555)}},  // a number never matches
                              Uuid::parse("30000000-0000-4000-8000-000000000000").value());
    struct Case {
        const char* name;
        NativeContactInput contact;
        std::optional<Uuid> expected;
    };
    const std::vector<Case> cases = {
        {"phone", contact("Zed", "555"), second.envelope.id},
        {"e-mail", contact("Zed", std::nullopt, "b@x.org"), second.envelope.id},
        {"e-mail case differs", contact("Zed", std::nullopt, "B@x.org"), std::nullopt},
        {"phone with spaces differs", contact("Zed", "5 55"), std::nullopt},
        {"an earlier name beats a later phone", contact("Ann", "555"), first.envelope.id},
        {"an empty phone never matches", contact("Zed", ""), std::nullopt},
        {"an empty name matches the first person without one", contact(""), third.envelope.id},
    };
    auto workspace = common::scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    const PersonMatcher matcher(*workspace);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* found = matcher.match(c.contact);
        if (!c.expected) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->envelope.id, *c.expected);
        }
    }

    // Matched contacts preview as "merge" with the person's local id and name. Unmatched ones get
    // "create", a temp_id of "contact-" plus their index and source "contacts", with every other
    // field null or empty.
    auto preview = preview_contacts_import(
        ContactsPreviewPayload{{contact("Ann"), contact("New"), contact("Zed", "555")}}, state());
    ASSERT_TRUE(preview.has_value());
    ASSERT_EQ(preview->total, 3);
    EXPECT_EQ(
        json::to_string(kithward_lib::commands::common::reply_json(preview->items[1])),
        R"({"temp_id":"contact-1","name":"New","nickname":null,"phone":null,"email":null,)"
        R"("city":null,"organization":null,"title":null,"notes":null,"matched_person_id":null,)"
        R"("matched_person_name":null,"default_action":"create","action":"create","selected":true,)"
        R"("relationship_type":null,"source":"contacts","tags":[],"warnings":[],)"
        R"("new_organization":false})");
    EXPECT_EQ(preview->items[0].matched_person_id, local_id(first.envelope.id));
    EXPECT_EQ(preview->items[0].action, "merge");
    EXPECT_EQ(preview->items[2].matched_person_name, "Bob");

    // Without input, the vCard preview lists the workspace's own persons, one candidate each, with
    // the person's UUID text as temp_id. The third person's phone is the number 555, which reads
    // as absent.
    auto all = preview_vcard_import(state());
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->total, 3);
    EXPECT_EQ(all->items[2].temp_id, third.envelope.id.to_string());
    EXPECT_EQ(all->items[2].name, "");
    EXPECT_EQ(all->items[2].phone, std::nullopt) << "only non-empty strings count";
    EXPECT_EQ(all->items[2].source, "workspace");
}

// Apply counts four candidates as skipped: the unselected one, the blank name "  ", the explicit
// skip, and the merge whose local id 424242 names no person. Only the missing merge target adds a
// warning, and it names the candidate. Two merges into the same person count as two updates.
TEST_F(ImportTest, ApplySkipsMergesAndCreates) {
    const auto bob = person({{"name", json::Value("Bob")}, {"city", json::Value("Rome")}});
    const std::int64_t bob_id = local_id(bob.envelope.id);
    ApplyImportPayload payload;
    // default_source fills source only where both the candidate and the person lack one. That is
    // why the first merge sets it and the second merge's "contacts" does not replace it.
    payload.default_source = "address-book";
    VCardCandidate unselected = candidate("U", "create");
    unselected.selected = false;
    unselected.tags = {"friends"};
    VCardCandidate merge_first = candidate("Bob", "merge", bob_id);
    merge_first.phone = "111";
    VCardCandidate merge_second = candidate("Robert", "merge", bob_id);
    merge_second.email = "r@x.org";
    merge_second.source = "contacts";
    VCardCandidate created = candidate("Cleo", "create");
    // An empty nickname is written under its key, yet get_opt_str reads it back as absent.
    created.nickname = "";
    created.relationship_type = "friend";
    payload.candidates = {unselected,  candidate("  ", "create"),          candidate("S", "skip"),
                          merge_first, candidate("Gone", "merge", 424242), created,
                          merge_second};
    auto applied = apply_vcard_import(payload, state());
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    EXPECT_EQ(
        json::to_string(kithward_lib::commands::common::reply_json(applied->data)),
        R"({"persons_created":1,"persons_updated":2,"organizations_created":0,"tags_created":0,)"
        R"("skipped":4,"warnings":["Gone：未找到待合并人物，已跳过。"]})");
    EXPECT_EQ(applied->persistence, common::PersistenceStatus::Committed);

    // Both merges reached Bob, the second on top of the first; each filled only what was
    // empty, so Bob keeps his name and the first source given.
    const auto all = persons();
    ASSERT_EQ(all.size(), 2u);
    const auto& merged = all[0].envelope.id == bob.envelope.id ? all[0] : all[1];
    const auto& fresh = all[0].envelope.id == bob.envelope.id ? all[1] : all[0];
    EXPECT_EQ(common::get_str_def(merged, "name"), "Bob");
    EXPECT_EQ(common::get_str_def(merged, "phone"), "111");
    EXPECT_EQ(common::get_str_def(merged, "email"), "r@x.org");
    EXPECT_EQ(common::get_str_def(merged, "city"), "Rome");
    EXPECT_EQ(common::get_str_def(merged, "source"), "address-book");
    EXPECT_EQ(merged.envelope.revision, 2u);
    EXPECT_EQ(common::get_str_def(fresh, "name"), "Cleo");
    EXPECT_EQ(common::get_opt_str(fresh, "nickname"), std::nullopt);
    EXPECT_TRUE(fresh.fields.contains("nickname")) << "an empty text is written as such";
    EXPECT_EQ(common::get_str_def(fresh, "source"), "address-book");
    EXPECT_EQ(common::get_str_def(fresh, "relationship_type"), "friend");
    // A created person gets importance 3 when the candidate sends none.
    EXPECT_EQ(common::get_i64_def(fresh, "importance", 0), 3);
}

// Every action is checked before any write, so the valid "create" ahead of "update" is not written
// either, and the error is a Validation naming the bad action.
TEST_F(ImportTest, UnknownActionsAreRefusedBeforeAnythingIsWritten) {
    ApplyImportPayload payload;
    payload.candidates = {candidate("A", "create"), candidate("B", "update")};
    auto refused = apply_vcard_import(payload, state());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, kithward_core::ErrorCode::Validation);
    EXPECT_EQ(refused.error().message, "导入操作必须是 create、merge 或 skip：update");
    EXPECT_TRUE(persons().empty());

    // Without an action the default action counts, "create" when none was sent.
    auto read = common::read_record<VCardCandidate>(parse_json(R"({"name":"C"})"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->default_action, "create");
    // Reusing payload keeps every other field; only the candidate list changes.
    payload.candidates = {*read};
    EXPECT_EQ(apply_vcard_import(payload, state())->data.persons_created, 1);
}

// Renaming the root away makes writes fail. Apply still succeeds, reports PendingWorkspace and
// adds one warning counting the two queued operations.
TEST_F(ImportTest, WritesWhileTheFolderIsAwayAreQueued) {
    const fs::path away = user_.place("vault-away");
    fs::rename(root(), away);
    ApplyImportPayload payload;
    payload.candidates = {candidate("A", "create"), candidate("B", "create")};
    auto queued = apply_vcard_import(payload, state());
    // The folder is restored before any ASSERT, so an early return cannot leave the fixture's root
    // missing.
    fs::rename(away, root());
    ASSERT_TRUE(queued.has_value()) << queued.error().message;
    EXPECT_EQ(queued->data.persons_created, 2);
    EXPECT_EQ(queued->persistence, common::PersistenceStatus::PendingWorkspace);
    ASSERT_EQ(queued->warnings.size(), 1u);
    EXPECT_EQ(queued->warnings[0].message,
              "已在本机保存 2 项操作，将在 Workspace 恢复可写后自动重试。");
    // Once the root is back, retrying replays the queued creates into files.
    auto retried = state().workspace.retry_workspace_operations();
    ASSERT_TRUE(retried.has_value());
    EXPECT_EQ(persons().size(), 2u);
}

TEST_F(ImportTest, AFailureAfterSomeWritesNamesTheCandidatesWritten) {
    // A person that exists only as a queued write: the scan shows it, but its stored
    // version cannot be read, so the merge into it stops the import after the first write.
    const fs::path away = user_.place("vault-away");
    fs::rename(root(), away);
    ApplyImportPayload queue;
    queue.candidates = {candidate("Queued", "create")};
    ASSERT_TRUE(apply_vcard_import(queue, state()).has_value());
    fs::rename(away, root());
    const auto queued = persons();
    ASSERT_EQ(queued.size(), 1u);

    // temp_ids are set so the error context can name exactly which candidates were written.
    ApplyImportPayload payload;
    VCardCandidate first = candidate("Ada", "create");
    first.temp_id = "contact-0";
    VCardCandidate skipped = candidate("Sam", "skip");
    skipped.temp_id = "contact-1";
    VCardCandidate merge = candidate("Queued", "merge", local_id(queued[0].envelope.id));
    merge.temp_id = "contact-2";
    VCardCandidate last = candidate("Cleo", "create");
    last.temp_id = "contact-3";
    payload.candidates = {first, skipped, merge, last};
    auto stopped = apply_vcard_import(payload, state());
    ASSERT_FALSE(stopped.has_value());
    // The context lists only the create that ran before the failing merge; the skip is not a write
    // and is not listed. The counts are the ones reached so far.
    EXPECT_EQ(json::to_string(stopped.error().context.at("written_temp_ids")), R"(["contact-0"])");
    EXPECT_EQ(json::to_string(stopped.error().context.at("persons_created")), "1");
    EXPECT_EQ(json::to_string(stopped.error().context.at("persons_updated")), "0");
    // Ada is written; Cleo, after the failure, is not.
    std::vector<std::string> names;
    for (const auto& doc : persons())
        names.push_back(common::get_str_def(doc, "name"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Ada", "Queued"}));
}

// An import stores exactly these person files (every field under its key, in the file's order
// of keys, nothing more), and the workspace's own preview reads them back as these candidates.
TEST_F(ImportTest, WritesStoreTheseFilesAndThePreviewReadsThemBack) {
    put(ws::EntityKind::Organization, {{"name", json::Value("Acme")}});
    const auto bob = person({{"name", json::Value("Bob")}, {"city", json::Value("Rome")}});
    ApplyImportPayload payload;
    // default_relationship_type fills only candidates and persons without one: Cleo keeps
    // "friend", while Dan and the merged person take "colleague".
    payload.default_relationship_type = "colleague";
    VCardCandidate full = candidate("Cleo", "create");
    full.nickname = "C";
    full.phone = "123";
    full.email = "c@x.org";
    full.city = "Oslo";
    // The company text is trimmed before it is compared with organization names, so this links the
    // existing organization. "Nowhere" names none, so the merge creates an organization for it.
    full.organization = " Acme ";
    full.title = "Chief";
    full.notes = "met at a fair";
    full.relationship_type = "friend";
    full.source = "contacts";
    VCardCandidate bare = candidate("Dan", "create");
    VCardCandidate merged = candidate("Bobby", "merge", local_id(bob.envelope.id));
    merged.phone = "456";
    merged.organization = "Nowhere";
    payload.candidates = {full, bare, merged};
    auto applied = apply_vcard_import(payload, state());
    ASSERT_TRUE(applied.has_value()) << applied.error().message;

    // The expected texts show numbered UUID placeholders and a time placeholder, so the comparison
    // does not depend on generated ids or the clock.
    std::map<std::string, std::string> files;  // by name
    for (const auto& doc : persons())
        files[common::get_str_def(doc, "name")] =
            masked(read(file_of(ws::EntityKind::Person, doc.envelope.id)));
    ASSERT_TRUE(files.contains("Bob")) << "a merge keeps the person's name";
    const kithward_test::NamedCase<std::string> cases[] = {
        {"created with every field", files["Cleo"],
         R"(---
city: Oslo
email: c@x.org
id: <uuid-1>
importance: 3
name: Cleo
nickname: C
notes: met at a fair
organization_id: <uuid-2>
phone: "123"
relationship_type: friend
revision: 1
schema_version: 1
source: contacts
title: Chief
type: person
updated_at: <time>
updated_by: <uuid-3>
---
)"},
        {"created with the defaults", files["Dan"],
         R"(---
id: <uuid-1>
importance: 3
name: Dan
relationship_type: colleague
revision: 1
schema_version: 1
source: vcard_import
type: person
updated_at: <time>
updated_by: <uuid-2>
---
)"},
        {"merged: the empty fields filled, the company made an organization", files["Bob"],
         R"(---
city: Rome
id: <uuid-1>
name: Bob
organization_id: <uuid-2>
phone: "456"
relationship_type: colleague
revision: 2
schema_version: 1
source: vcard_import
type: person
updated_at: <time>
updated_by: <uuid-3>
---
)"},
    };
    // Dan's source falls back to "vcard_import" when neither the candidate nor the payload gives
    // one. The phone "123" is quoted so it stays text in the front matter.
    kithward_test::for_each_case(cases, [&](const auto& c) { EXPECT_EQ(c.input, c.expected); });

    auto preview = preview_vcard_import(state());
    ASSERT_TRUE(preview.has_value());
    std::map<std::string, std::string> candidates;
    // temp_id and matched_person_id are overwritten with fixed values because they change with
    // every run's UUIDs.
    for (VCardCandidate& c : preview->items) {
        c.temp_id = "<temp>";
        c.matched_person_id = 0;
        candidates[c.name] = json::to_string(common::reply_json(c));
    }
    // The person's relationship type and organization are not the candidate's.
    EXPECT_EQ(candidates["Cleo"],
              R"({"temp_id":"<temp>","name":"Cleo","nickname":"C","phone":"123",)"
              R"("email":"c@x.org","city":"Oslo","organization":null,"title":"Chief",)"
              R"("notes":"met at a fair","matched_person_id":0,"matched_person_name":"Cleo",)"
              R"("default_action":"merge","action":"merge","selected":true,)"
              R"("relationship_type":null,"source":"workspace","tags":[],"warnings":[],)"
              R"("new_organization":false})");
}

// What an import makes and keeps: the batch tags made once and linked to every person it
// writes, a merge that fills what is empty and keeps what the user wrote, and a company
// that no organization bears made one (the preview says so first).
TEST_F(ImportTest, TagsAndCompaniesAreMadeAndAMergeKeepsWhatTheUserWrote) {
    // The existing organization and tag must be reused by the import rather than duplicated.
    const auto media = put(ws::EntityKind::Organization, {{"name", json::Value("媒体")}});
    const auto friends = put(ws::EntityKind::Tag, {{"name", json::Value("朋友")}});
    // The e-mail is empty text, which a merge treats as empty and fills; the non-empty category
    // and notes are kept.
    const auto li = person(
        {{"name", json::Value("李华")},
         {"relationship_type", json::Value("同学")},
         {"notes", json::Value("大学室友")},
         {"email", json::Value("")},
         {"tag_ids", json::Value(json::Array{json::Value(friends.envelope.id.to_string())})}});
    NativeContactInput li_card = contact("李华", "13800000000", "li@example.com");
    li_card.organization = "星河科技";
    li_card.notes = "通讯录里的备注";
    NativeContactInput wang_card = contact("王芳");
    // Trimmed, this names the same new company as Li's card, so the preview marks both as new, yet
    // apply creates a single organization.
    wang_card.organization = " 星河科技 ";
    NativeContactInput zhao_card = contact("赵磊");
    zhao_card.organization = "媒体";
    auto preview =
        preview_contacts_import(ContactsPreviewPayload{{li_card, wang_card, zhao_card}}, state());
    ASSERT_TRUE(preview.has_value());
    // Li has no organization: merging him makes one; Zhao's company exists already.
    const std::vector<bool> said = {preview->items[0].new_organization,
                                    preview->items[1].new_organization,
                                    preview->items[2].new_organization};
    EXPECT_EQ(said, (std::vector<bool>{true, true, false}));

    ApplyImportPayload payload;
    payload.candidates = preview->items;
    payload.default_relationship_type = "通讯录";
    payload.default_source = "通讯录导入";
    // Batch tags are trimmed and de-duplicated: the padded entry names the existing tag and the
    // repeated entry collapses. Together with the candidate's own tag this makes three new tags. A
    // merged person keeps its own tags first and then gains the batch tags it lacks, while a new
    // person gets the batch tags followed by its own.
    payload.default_tags = {"通讯录", " 朋友 ", "同事", "通讯录"};
    payload.candidates[2].tags = {"记者"};
    auto applied = apply_vcard_import(payload, state());
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    EXPECT_EQ(json::to_string(common::reply_json(applied->data)),
              R"({"persons_created":2,"persons_updated":1,"organizations_created":1,)"
              R"("tags_created":3,"skipped":0,"warnings":[]})");

    auto workspace = common::scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    std::map<std::string, const ws::EntityDocument*> by_name;
    // Names are unique across the three kinds here, so a single map keyed by name cannot hide a
    // document.
    for (ws::EntityKind kind :
         {ws::EntityKind::Person, ws::EntityKind::Organization, ws::EntityKind::Tag})
        for (const auto* doc : workspace->of_kind(kind))
            by_name[common::get_str_def(*doc, "name")] = doc;
    ASSERT_EQ(workspace->of_kind(ws::EntityKind::Organization).size(), 2u);
    ASSERT_EQ(workspace->of_kind(ws::EntityKind::Tag).size(), 4u);
    ASSERT_TRUE(by_name.contains("星河科技"));
    const std::string xinghe = by_name["星河科技"]->envelope.id.to_string();
    auto tag_names = [&](const ws::EntityDocument& person) {
        std::vector<std::string> names;
        for (const json::Value& id : *person.fields.at("tag_ids").if_array())
            names.push_back(common::get_str_def(
                *workspace->find_any(Uuid::parse(std::string(*id.if_string())).value()), "name"));
        return names;
    };
    struct Case {
        const char* name;
        std::string got;
        std::string expected;
    };
    const ws::EntityDocument& merged = *by_name["李华"];
    const ws::EntityDocument& wang = *by_name["王芳"];
    const ws::EntityDocument& zhao = *by_name["赵磊"];
    const Case cases[] = {
        {"the merge keeps the category", common::get_str_def(merged, "relationship_type"), "同学"},
        {"the merge keeps the notes", common::get_str_def(merged, "notes"), "大学室友"},
        {"the merge fills an empty e-mail", common::get_str_def(merged, "email"), "li@example.com"},
        {"the merge fills the phone", common::get_str_def(merged, "phone"), "13800000000"},
        {"the merge fills the source", common::get_str_def(merged, "source"), "contacts"},
        {"the merge links the new company", common::get_str_def(merged, "organization_id"), xinghe},
        {"a new person takes the same new company", common::get_str_def(wang, "organization_id"),
         xinghe},
        {"a new person takes the import's category", common::get_str_def(wang, "relationship_type"),
         "通讯录"},
        {"an existing company is linked", common::get_str_def(zhao, "organization_id"),
         media.envelope.id.to_string()},
        {"the merge adds the batch tags to the person's own",
         fmt::format("{}", fmt::join(tag_names(merged), ",")), "朋友,通讯录,同事"},
        {"a new person has the batch tags", fmt::format("{}", fmt::join(tag_names(wang), ",")),
         "通讯录,朋友,同事"},
        {"a candidate's own tags after them", fmt::format("{}", fmt::join(tag_names(zhao), ",")),
         "通讯录,朋友,同事,记者"},
        {"a made tag has the default colour", common::get_str_def(*by_name["同事"], "color"),
         "#6366f1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;
}

// "items" is read as the candidate list, and a candidate may be a short array of temp_id and name,
// with selected then defaulting to true. Without a list the candidates are empty. A candidate
// needs a name, and selected must be a boolean. Short contact arrays map positions to fields, with
// null for an absent one, while the contacts key itself is required.
TEST(ImportPayloads, ReadersAcceptObjectsShortArraysAndTheItemsKey) {
    auto apply =
        read_apply_import_payload(parse_json(R"({"items":[["t","N"]],"default_tags":["x"]})"));
    ASSERT_TRUE(apply.has_value()) << apply.error().message;
    ASSERT_EQ(apply->candidates.size(), 1u);
    EXPECT_EQ(apply->candidates[0].name, "N");
    EXPECT_TRUE(apply->candidates[0].selected);
    EXPECT_EQ(apply->default_tags, std::vector<std::string>{"x"});
    EXPECT_TRUE(read_apply_import_payload(parse_json("{}"))->candidates.empty());
    EXPECT_FALSE(common::read_record<VCardCandidate>(parse_json(R"({"temp_id":"t"})")).has_value());
    EXPECT_FALSE(common::read_record<VCardCandidate>(parse_json(R"({"name":"n","selected":"yes"})"))
                     .has_value());
    auto preview =
        common::read_record<ContactsPreviewPayload>(parse_json(R"({"contacts":[["A",null,"1"]]})"));
    ASSERT_TRUE(preview.has_value()) << preview.error().message;
    EXPECT_EQ(preview->contacts[0].phone, "1");
    EXPECT_FALSE(common::read_record<ContactsPreviewPayload>(parse_json("{}")).has_value());
}

}  // namespace
}  // namespace kithward_lib::commands::import_export
