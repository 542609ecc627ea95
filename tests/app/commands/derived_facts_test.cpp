// The facts the replies derive from the records instead of reading them from one field: a
// person's last contact from the interactions that name them, and what the person rows,
// drawers and profile show of organizations, tags, reminders and archives. A workspace
// written by hand (interactions dated in every form the files hold, reminders of every
// status), read through the dispatcher as the page reads it, then written to by commands:
// each write must show in the next read, and nothing derived is written into a record.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "tests/app/commands/calling_fixture.hpp"

namespace {

using namespace kithward_test::short_names;
namespace common = kithward_lib::commands::common;

json::Value text(std::string_view value) {
    return json::Value(std::string(value));
}

json::Value texts(const std::vector<std::string>& values) {
    json::Array array;
    for (const std::string& value : values)
        array.push_back(text(value));
    return json::Value(std::move(array));
}

// A "people" list naming each person by its id's canonical text.
json::Value people(const std::vector<ws::EntityDocument>& persons) {
    json::Array array;
    for (const ws::EntityDocument& person : persons)
        array.push_back(
            json::Value(json::Object{{"person_id", text(person.envelope.id.to_string())}}));
    return json::Value(std::move(array));
}

std::int64_t number(const ws::EntityDocument& document) {
    return common::local_id(document.envelope.id);
}

// A text member of a reply object, "null" for null and "<absent>" when missing.
std::string member_text(const json::Value& object, std::string_view key) {
    const json::Value* value = object.find(key);
    if (value == nullptr)
        return "<absent>";
    if (value->is_null())
        return "null";
    const auto* string = value->if_string();
    return string != nullptr ? string->str() : json::to_string(*value);
}

std::int64_t member_int(const json::Value& object, std::string_view key) {
    const json::Value* value = object.find(key);
    return value != nullptr && value->if_number() != nullptr
               ? value->if_number()->as_i64().value_or(-1)
               : -1;
}

const json::Array& member_array(const json::Value& object, std::string_view key) {
    static const json::Array kNone;
    const json::Value* value = object.find(key);
    const json::Array* array = value != nullptr ? value->if_array() : nullptr;
    return array != nullptr ? *array : kNone;
}

// The "id"s of an array of objects, in order.
std::vector<std::int64_t> ids_of(const json::Array& items) {
    std::vector<std::int64_t> ids;
    for (const json::Value& item : items)
        ids.push_back(member_int(item, "id"));
    return ids;
}

class DerivedFactsTest : public kithward_test::CallingFixture {
  protected:
    using CallingFixture::call;

    // The reply's "data" of a command that must succeed.
    json::Value call(const std::string& name, const std::string& arguments) {
        const json::Value reply = call(state(), name, arguments);
        const json::Value* data = reply.find("data");
        return data != nullptr ? *data : reply;
    }

    // The person row of `person` in an unfiltered list of every person.
    json::Value row(const ws::EntityDocument& person, const std::string& filters = "") {
        const json::Value page =
            call("list_persons", fmt::format(R"({{"query":{{"limit":1000{}}}}})", filters));
        for (const json::Value& item : member_array(page, "items")) {
            if (member_int(item, "id") == number(person))
                return item;
        }
        return json::Value();
    }

    std::vector<std::int64_t> listed(const std::string& filters) {
        return ids_of(member_array(
            call("list_persons", fmt::format(R"({{"query":{{"limit":1000{}}}}})", filters)),
            "items"));
    }
};

// A person's last contact is the latest instant among their interactions' "occurred_at"
// (any offset, "Z" or "z", a bare date from its first UTC instant) and their own stored
// "last_contact_at"; the stored text is shown as written when it is the latest.
TEST_F(DerivedFactsTest, LastContactIsTheLatestInstantOfTheRecords) {
    const std::string old_stored = "2024-10-01T00:00:00Z";
    struct Case {
        std::string name;
        std::optional<std::string> stored;  // the person's own "last_contact_at"
        std::vector<std::string> occurred;  // interactions naming the person alone
        std::string expected;               // the row's "last_contact_at"
    };
    const std::vector<Case> cases = {
        // 08:00+08:00 is 00:00Z, before 01:00Z although its bytes sort after.
        {"offsets compare as instants",
         std::nullopt,
         {"2024-12-13T08:00:00+08:00", "2024-12-13T01:00:00Z"},
         "2024-12-13T01:00:00+00:00"},
        {"an offset later than a Z",
         std::nullopt,
         {"2024-12-13T10:00:00+08:00", "2024-12-13T01:00:00z"},
         "2024-12-13T02:00:00+00:00"},
        {"a bare date from its first instant",
         old_stored,
         {"2024-11-02"},
         "2024-11-02T00:00:00+00:00"},
        {"a fraction",
         std::nullopt,
         {"2024-12-01T09:30:00.250-05:00", "2024-12-01"},
         "2024-12-01T14:30:00.250+00:00"},
        {"a later stored value as written",
         "2030-01-01T08:00:00+08:00",
         {"2024-12-13T01:00:00Z"},
         "2030-01-01T08:00:00+08:00"},
        {"a stored value alone", old_stored, {}, old_stored},
        {"an unreadable date counts for nothing", std::nullopt, {"next tuesday"}, "null"},
        {"never contacted", std::nullopt, {}, "null"},
    };
    std::vector<ws::EntityDocument> persons;
    for (const Case& c : cases) {
        json::Object fields{{"name", text(c.name)}};
        if (c.stored)
            fields.emplace("last_contact_at", text(*c.stored));
        persons.push_back(put(EntityKind::Person, std::move(fields)));
        for (const std::string& occurred : c.occurred)
            put(EntityKind::Interaction, {{"title", text("met")},
                                          {"interaction_type", text("meeting")},
                                          {"occurred_at", text(occurred)},
                                          {"people", people({persons.back()})}});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(member_text(row(persons[i]), "last_contact_at"), cases[i].expected);
        EXPECT_EQ(member_text(call("get_person", fmt::format(R"({{"id":{}}})", number(persons[i]))),
                              "last_contact_at"),
                  cases[i].expected);
    }
    // Every contact above is older than 60 days but the one in 2030.
    std::vector<std::int64_t> stale;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].expected.rfind("2030", 0) != 0)
            stale.push_back(number(persons[i]));
    }
    std::vector<std::int64_t> found = listed(R"(,"stale_only":true)");
    std::sort(found.begin(), found.end());
    std::sort(stale.begin(), stale.end());
    EXPECT_EQ(found, stale);
    // Nothing derived was written into a person.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string file = read(file_of(EntityKind::Person, persons[i].envelope.id));
        EXPECT_EQ(file.find("last_contact_at") != std::string::npos, cases[i].stored.has_value())
            << cases[i].name;
    }
}

// An interaction recorded through the command is the person's last contact in every read
// that shows one, at once; deleting it gives the earlier one back.
TEST_F(DerivedFactsTest, AnInteractionWriteMovesTheLastContactEverywhere) {
    const auto organization = put(EntityKind::Organization, {{"name", text("青木设计")}});
    const auto tag = put(EntityKind::Tag, {{"name", text("老同学")}, {"color", text("#aa3311")}});
    const auto person =
        put(EntityKind::Person, {{"name", text("周明远")},
                                 {"organization_id", text(organization.envelope.id.to_string())},
                                 {"tag_ids", texts({tag.envelope.id.to_string()})}});
    const auto project = put(
        EntityKind::Project,
        {{"name", text("展会")},
         {"status", text("active")},
         {"people",
          json::Value(json::Array{json::Value(json::Object{
              {"person_id", text(person.envelope.id.to_string())}, {"role", text("member")}})})}});
    put(EntityKind::Interaction, {{"title", text("old")},
                                  {"interaction_type", text("call")},
                                  {"occurred_at", text("2021-03-14T10:00:00+08:00")},
                                  {"people", people({person})}});
    const std::string earlier = "2021-03-14T02:00:00+00:00";

    // Reads every place the page shows the person's last contact, and whether the person is
    // stale there, in order: the row, the record, the stale filter, the today overview's
    // stale list, the tag drawer, the project drawer and the graph.
    auto contact_everywhere = [&] {
        std::vector<std::string> seen;
        seen.push_back(member_text(row(person), "last_contact_at"));
        seen.push_back(member_text(
            call("get_person", fmt::format(R"({{"id":{}}})", number(person))), "last_contact_at"));
        seen.push_back(listed(R"(,"stale_only":true)").empty() ? "fresh" : "stale");
        const json::Value today = call("get_today_overview", "{}");
        const json::Array& stale = member_array(today, "stale_persons");
        seen.push_back(stale.empty() ? "fresh" : member_text(stale.front(), "last_contact_at"));
        const json::Value tag_profile =
            call("get_tag_profile", fmt::format(R"({{"id":{}}})", number(tag)));
        seen.push_back(member_text(member_array(tag_profile, "people").at(0), "last_contact_at"));
        const json::Value project_profile =
            call("get_project_profile", fmt::format(R"({{"id":{}}})", number(project)));
        const json::Value* member = member_array(project_profile, "people").at(0).find("person");
        seen.push_back(member != nullptr ? member_text(*member, "last_contact_at") : "<absent>");
        return seen;
    };
    const std::vector<std::string> before = {earlier, earlier, "stale", earlier, earlier, earlier};
    EXPECT_EQ(contact_everywhere(), before);

    const std::string now = kithward_core::time::format_offset(kithward_core::time::now());
    const json::Value created =
        call("create_interaction",
             fmt::format(R"({{"payload":{{"title":"午饭","interaction_type":"meal",)"
                         R"("occurred_at":"{}","person_ids":[{}]}}}})",
                         now, number(person)));
    const std::int64_t interaction = member_int(created, "id");
    ASSERT_GT(interaction, 0);
    const std::vector<std::string> after = {now, now, "fresh", "fresh", now, now};
    EXPECT_EQ(contact_everywhere(), after);
    // The row also carries the person's organization and tags.
    const json::Value listed_row = row(person);
    const json::Value* brief = listed_row.find("organization");
    ASSERT_TRUE(brief != nullptr && brief->is_object());
    EXPECT_EQ(member_text(*brief, "name"), "青木设计");
    ASSERT_EQ(member_array(listed_row, "tags").size(), 1u);
    EXPECT_EQ(member_text(member_array(listed_row, "tags").at(0), "name"), "老同学");
    EXPECT_EQ(member_text(member_array(listed_row, "tags").at(0), "color"), "#aa3311");

    call("delete_interaction", fmt::format(R"({{"id":{}}})", interaction));
    EXPECT_EQ(contact_everywhere(), before);
    // The person's file never took the contact in.
    EXPECT_EQ(read(file_of(EntityKind::Person, person.envelope.id)).find("last_contact_at"),
              std::string::npos);
}

// A person with more of everything than the profile lists: the counts are whole, the
// lists are the person's own records, the interactions the five newest, newest first.
TEST_F(DerivedFactsTest, TheProfileShowsThePersonsRecords) {
    const auto organization = put(EntityKind::Organization, {{"name", text("青木设计")}});
    const auto tag = put(EntityKind::Tag, {{"name", text("客户")}});
    const auto person =
        put(EntityKind::Person, {{"name", text("周明远")},
                                 {"organization_id", text(organization.envelope.id.to_string())},
                                 {"tag_ids", texts({tag.envelope.id.to_string()})}});
    const auto other = put(EntityKind::Person, {{"name", text("陈静")}});
    const std::string id = person.envelope.id.to_string();

    // Seven interactions: their dates in several forms, written in no order.
    const std::vector<std::pair<std::string, std::string>> occurred = {
        {"a", "2021-03-14T10:00:00+08:00"}, {"b", "2023-05-18"},
        {"c", "2021-12-21T00:00:00Z"},      {"d", "2024-12-13T08:00:00+08:00"},
        {"e", "2024-12-13T01:00:00Z"},      {"f", "2022-01-01T00:00:00-05:00"},
        {"g", "2024-06-01T12:00:00z"},
    };
    for (const auto& [title, when] : occurred)
        put(EntityKind::Interaction, {{"title", text(title)},
                                      {"interaction_type", text("meeting")},
                                      {"occurred_at", text(when)},
                                      {"people", people({person})}});
    // Not the person's: another person's interaction.
    put(EntityKind::Interaction, {{"title", text("x")},
                                  {"interaction_type", text("meeting")},
                                  {"occurred_at", text("2025-01-01T00:00:00Z")},
                                  {"people", people({other})}});
    // Nine relationships, more than the eight listed.
    for (int i = 0; i < 9; ++i)
        put(EntityKind::Relationship, {{"source_person_id", text(id)},
                                       {"target_person_id", text(other.envelope.id.to_string())},
                                       {"relation_type", text("同事")}});
    // Reminders of every status; only those still to do are listed, soonest first.
    struct Reminder {
        std::string title, status, due;
    };
    for (const Reminder& r : std::vector<Reminder>{{"later", "pending", "2031-01-01T00:00:00Z"},
                                                   {"done", "completed", "2020-01-01T00:00:00Z"},
                                                   {"skipped", "ignored", "2020-01-01T00:00:00Z"},
                                                   {"sooner", "pending", "2030-01-01T00:00:00Z"},
                                                   {"stored overdue", "overdue", "2020-01-01"}})
        put(EntityKind::Reminder, {{"title", text(r.title)},
                                   {"reminder_type", text("跟进")},
                                   {"status", text(r.status)},
                                   {"due_at", text(r.due)},
                                   {"person_id", text(id)}});
    put(EntityKind::Reminder, {{"title", text("someone else's")},
                               {"status", text("pending")},
                               {"due_at", text("2030-01-01T00:00:00Z")},
                               {"person_id", text(other.envelope.id.to_string())}});
    put(EntityKind::Archive, {{"title", text("聊天记录")}, {"person_id", text(id)}});
    put(EntityKind::Archive, {{"title", text("名片")}, {"person_id", text(id)}});
    put(EntityKind::Archive,
        {{"title", text("other")}, {"person_id", text(other.envelope.id.to_string())}});
    auto member = [&](const std::string& role) {
        return json::Value(
            json::Array{json::Value(json::Object{{"person_id", text(id)}, {"role", text(role)}})});
    };
    put(EntityKind::Project,
        {{"name", text("展会")}, {"status", text("active")}, {"people", member("owner")}});
    put(EntityKind::Project,
        {{"name", text("旧事")}, {"status", text("won")}, {"people", member("member")}});

    const json::Value profile =
        call("get_person_profile", fmt::format(R"({{"id":{}}})", number(person)));
    std::vector<std::string> titles;
    for (const json::Value& item : member_array(profile, "recent_interactions"))
        titles.push_back(member_text(item, "title"));
    // 01:00Z, 00:00Z (its bytes sort after the first's), 2024-06-01, 2023-05-18, 2022.
    EXPECT_EQ(titles, (std::vector<std::string>{"e", "d", "g", "b", "f"}));
    const json::Value* stats = profile.find("stats");
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(member_int(*stats, "interaction_count"), 7);
    EXPECT_EQ(member_int(*stats, "relationship_count"), 9);
    EXPECT_EQ(member_array(profile, "relationships").size(), 8u);
    EXPECT_EQ(member_int(*stats, "pending_reminder_count"), 3);
    EXPECT_EQ(member_int(*stats, "archive_count"), 2);
    EXPECT_EQ(member_int(*stats, "project_count"), 2);
    EXPECT_EQ(member_int(*stats, "active_project_count"), 1);
    std::vector<std::string> reminders;
    for (const json::Value& item : member_array(profile, "pending_reminders"))
        reminders.push_back(member_text(item, "title"));
    EXPECT_EQ(reminders, (std::vector<std::string>{"stored overdue", "sooner", "later"}));
    std::vector<std::string> archives;
    for (const json::Value& item : member_array(profile, "archives"))
        archives.push_back(member_text(item, "title"));
    std::sort(archives.begin(), archives.end());
    EXPECT_EQ(archives, (std::vector<std::string>{"名片", "聊天记录"}));
    std::vector<std::string> projects;
    for (const json::Value& item : member_array(profile, "related_projects"))
        projects.push_back(member_text(item, "name") + "/" + member_text(item, "role"));
    std::sort(projects.begin(), projects.end());
    EXPECT_EQ(projects, (std::vector<std::string>{"展会/owner", "旧事/member"}));
    const json::Value* brief = profile.find("organization");
    ASSERT_TRUE(brief != nullptr && brief->is_object());
    EXPECT_EQ(member_text(*brief, "name"), "青木设计");
    ASSERT_EQ(member_array(profile, "tags").size(), 1u);
    EXPECT_EQ(member_text(member_array(profile, "tags").at(0), "name"), "客户");
    const json::Value* record = profile.find("person");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(member_text(*record, "last_contact_at"), "2024-12-13T01:00:00+00:00");
    // The other end of a relationship carries its organization (none here).
    const json::Value* end = member_array(profile, "relationships").at(0).find("other_person");
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(member_text(*end, "name"), "陈静");
}

// The organization and tag drawers count and list what the records hold.
TEST_F(DerivedFactsTest, TheDrawersCountTheRecords) {
    const auto organization = put(EntityKind::Organization, {{"name", text("青木设计")}});
    const std::string org = organization.envelope.id.to_string();
    const auto tag = put(EntityKind::Tag, {{"name", text("设计")}, {"color", text("#123456")}});
    const std::string tag_id = tag.envelope.id.to_string();
    const auto first = put(
        EntityKind::Person,
        {{"name", text("周明远")}, {"organization_id", text(org)}, {"tag_ids", texts({tag_id})}});
    put(EntityKind::Person,
        {{"name", text("王芳")}, {"organization_id", text(org)}, {"tag_ids", texts({tag_id})}});
    put(EntityKind::Project,
        {{"name", text("展会")},
         {"status", text("active")},
         {"priority", json::Value(5)},
         {"tag_ids", texts({tag_id})},
         {"people", json::Value(json::Array{json::Value(
                        json::Object{{"person_id", text(first.envelope.id.to_string())}})})},
         {"organizations", json::Value(json::Array{json::Value(json::Object{
                               {"organization_id", text(org)}, {"role", text("client")}})})}});
    put(EntityKind::Organization, {{"name", text("标记的组织")}, {"tag_ids", texts({tag_id})}});
    for (const char* when : {"2024-01-02", "2024-03-04T05:06:07+08:00"})
        put(EntityKind::Interaction, {{"title", text(when)},
                                      {"interaction_type", text("meeting")},
                                      {"occurred_at", text(when)},
                                      {"organization_ids", texts({org})},
                                      {"people", people({first})}});
    for (const char* status : {"pending", "completed", "ignored", "pending"})
        put(EntityKind::Reminder, {{"title", text(status)},
                                   {"status", text(status)},
                                   {"due_at", text("2030-01-01T00:00:00Z")},
                                   {"organization_id", text(org)}});

    const json::Value profile =
        call("get_organization_profile", fmt::format(R"({{"id":{}}})", number(organization)));
    const json::Value* stats = profile.find("stats");
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(member_int(*stats, "people_count"), 2);
    EXPECT_EQ(member_int(*stats, "project_count"), 1);
    EXPECT_EQ(member_int(*stats, "interaction_count"), 2);
    EXPECT_EQ(member_int(*stats, "pending_reminder_count"), 2);
    ASSERT_EQ(member_array(profile, "recent_interactions").size(), 2u);
    EXPECT_EQ(member_text(member_array(profile, "recent_interactions").at(0), "title"),
              "2024-03-04T05:06:07+08:00");
    EXPECT_EQ(member_array(profile, "pending_reminders").size(), 2u);
    ASSERT_EQ(member_array(profile, "tags").size(), 1u);
    EXPECT_EQ(member_int(member_array(profile, "tags").at(0), "count"), 2);
    ASSERT_EQ(member_array(profile, "people").size(), 2u);
    for (const json::Value& person : member_array(profile, "people")) {
        SCOPED_TRACE(member_text(person, "name"));
        EXPECT_EQ(member_text(person, "last_contact_at"),
                  member_int(person, "id") == number(first) ? "2024-03-03T21:06:07+00:00" : "null");
        EXPECT_EQ(member_array(person, "tags").size(), 1u);
    }
    const json::Value& project = member_array(profile, "projects").at(0);
    EXPECT_EQ(member_text(project, "role"), "client");
    EXPECT_EQ(member_int(project, "priority"), 5);

    const json::Value tagged = call("get_tag_profile", fmt::format(R"({{"id":{}}})", number(tag)));
    ASSERT_EQ(member_array(tagged, "projects").size(), 1u);
    EXPECT_EQ(member_int(member_array(tagged, "projects").at(0), "people_count"), 1);
    EXPECT_EQ(member_int(member_array(tagged, "projects").at(0), "organization_count"), 1);
    ASSERT_EQ(member_array(tagged, "organizations").size(), 1u);
    EXPECT_EQ(member_int(member_array(tagged, "organizations").at(0), "people_count"), 0);
    ASSERT_EQ(member_array(tagged, "people").size(), 2u);
    const json::Value* brief = member_array(tagged, "people").at(0).find("organization");
    ASSERT_TRUE(brief != nullptr && brief->is_object());
    EXPECT_EQ(member_text(*brief, "name"), "青木设计");

    // The network report counts the persons carrying each tag.
    const json::Value stats_reply = call("get_network_stats", "{}");
    ASSERT_EQ(member_array(stats_reply, "tags").size(), 1u);
    EXPECT_EQ(member_int(member_array(stats_reply, "tags").at(0), "count"), 2);
}

// A card's company names the organization of that name (trimmed) when there is one; a
// company the workspace does not know becomes an organization.
TEST_F(DerivedFactsTest, AnImportedCardJoinsItsOrganization) {
    const auto organization = put(EntityKind::Organization, {{"name", text("青木设计")}});
    call("apply_vcard_import", R"({"payload":{"candidates":[)"
                               R"({"temp_id":"c1","name":"周明远","organization":" 青木设计 "},)"
                               R"({"temp_id":"c2","name":"李雷","organization":"无名公司"}]}})");
    const json::Value page = call("list_persons", R"({"query":{"limit":10}})");
    std::map<std::string, std::string> organization_of;
    for (const json::Value& item : member_array(page, "items")) {
        const json::Value* brief = item.find("organization");
        organization_of[member_text(item, "name")] =
            brief != nullptr && brief->is_object() ? member_text(*brief, "name") : "none";
        if (member_text(item, "name") == "周明远") {
            EXPECT_EQ(member_int(item, "organization_id"), number(organization));
        }
    }
    EXPECT_EQ(organization_of,
              (std::map<std::string, std::string>{{"周明远", "青木设计"}, {"李雷", "无名公司"}}));
    EXPECT_EQ(member_int(call("list_organizations", R"({"query":{}})"), "total"), 2);
}

}  // namespace
