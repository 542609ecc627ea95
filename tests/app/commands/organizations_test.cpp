// The organization commands against a real workspace: the organization's own type kept in
// the file, defaults on create, what an update keeps or clears, the list filters, and the
// profile's members and projects.
#include "app/commands/people/organizations.hpp"
#include "app/commands/profiles/organization_profile.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/uuid/uuid.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::organizations {
namespace {

using namespace kithward_test::short_names;

// Builds a payload with only the name set and every other field left at the payload's default. The
// create test below expects such a payload to store exactly one field.
OrganizationPayload named(std::string name) {
    OrganizationPayload payload;
    payload.name = std::move(name);
    return payload;
}

class OrganizationsTest : public kithward_test::CommandFixture {
  protected:
    // Rescans the whole workspace on each call, so the result reflects every write made since the
    // last call. The scan is pushed into scans_ instead of a local so that the document the
    // returned pointer refers to outlives this call.
    const ws::EntityDocument* stored(std::int64_t id) {
        auto workspace = common::scan_workspace(state());
        EXPECT_TRUE(workspace.has_value());
        scans_.push_back(std::move(*workspace));
        return scans_.back().find(ws::EntityKind::Organization, id);
    }

    // Holds every scan that stored() has made during the test.
    std::vector<common::ScannedWorkspace> scans_;
};

// The organization's own type must not overwrite the envelope's type, which names the entity kind.
// The file therefore carries it under its own key, and every read path must hand it back.
TEST_F(OrganizationsTest, TheChosenTypeSurvivesInTheFileAndEveryLaterRead) {
    OrganizationPayload payload = named("Acme");
    payload.type = "company";
    auto created = create_organization(payload, state());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    const std::int64_t id = created->data.id;
    EXPECT_EQ(created->data.type, "company");

    const ws::EntityDocument* document = stored(id);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->envelope.type, "organization") << "the envelope keeps its kind";
    // Reads the raw file so the check covers the exact key written to disk, not only what the
    // parser returns.
    const std::string file = read(file_of(ws::EntityKind::Organization, document->envelope.id));
    EXPECT_NE(file.find("organization_type: company"), std::string::npos) << file;

    auto read_back = get_organization(id, state());
    ASSERT_TRUE(read_back.has_value());
    EXPECT_EQ(read_back->type, "company");
    auto profile = get_organization_profile(id, state());
    ASSERT_TRUE(profile.has_value());
    EXPECT_EQ(profile->organization.type, "company");

    // The type filter is an exact, case-sensitive match. An empty string is a real filter that
    // matches nothing, while nullopt applies no filter at all.
    const kithward_test::NamedCase<std::optional<std::string>, std::size_t> cases[] = {
        {"exact type", "company", 1},
        {"letter case differs", "Company", 0},
        {"empty type keeps nothing", "", 0},
        {"no type filter", std::nullopt, 1},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // The first member is left default, and the case input becomes the type filter.
        auto page = list_organizations(OrganizationQuery{{}, c.input}, state());
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(page->items.size(), c.expected);
        // The page is only indexed when one item is expected, so an empty page is never read out
        // of range.
        if (c.expected == 1) {
            EXPECT_EQ(page->items[0].type, "company");
        }
    });
}

TEST_F(OrganizationsTest, CreateWithOnlyANameStoresOneField) {
    // The empty name is accepted too and is stored like any other name.
    for (const char* name : {"Solo", ""}) {
        SCOPED_TRACE(name);
        auto created = create_organization(named(name), state());
        ASSERT_TRUE(created.has_value());
        const OrganizationRead& read = created->data;
        const ws::EntityDocument* document = stored(read.id);
        ASSERT_NE(document, nullptr);
        // Every unsent field is left out of the file entirely, so a name-only create yields the
        // single key "name".
        EXPECT_EQ(document->fields.size(), 1u);
        EXPECT_EQ(document->fields.begin()->first, "name");
        EXPECT_TRUE(!document->body || document->body->empty());
        // In the reply, each unsent text is null and created_at is an empty string. updated_at is
        // the envelope stamp run through format_offset. For "Solo" with id 7, the reply starts
        // {"id":7,"name":"Solo","type":null.
        EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(read)),
                  "{\"id\":" + std::to_string(read.id) + ",\"name\":\"" + name +
                      "\",\"type\":null,\"industry\":null,\"region\":null,\"address\":null," +
                      "\"website\":null,\"notes\":null,\"created_at\":\"\",\"updated_at\":\"" +
                      kithward_core::time::format_offset(document->envelope.updated_at) + "\"}");
    }
}

// Update rules checked case by case. A type that is not sent is cleared, while other texts that
// are not sent keep their stored values. A sent empty industry is written as "" but read back as
// null, and the name is stored without trimming.
TEST_F(OrganizationsTest, UpdateClearsTheTypeButKeepsOtherTextsNotSent) {
    OrganizationPayload full = named("Full");
    full.type = "school";
    full.industry = "教育";
    full.region = "上海";
    full.address = "1 Road";
    full.website = "https://x.example";
    full.notes = "n";

    struct Case {
        const char* name;
        OrganizationPayload payload;
        OrganizationRead expected;  // id, created_at and updated_at not compared
        // This is the raw value in the file's fields, which can differ from what the read returns,
        // as in the empty-industry case.
        json::Value stored_industry;
    };
    OrganizationPayload name_only = named("Renamed");
    OrganizationPayload empty_industry = named("Full");
    empty_industry.type = "school";
    empty_industry.industry = "";
    // The surrounding spaces test that update does not trim the name. region and notes are sent
    // and so replace the stored values.
    OrganizationPayload changes = named(" Full ");
    changes.region = "北京";
    changes.notes = "new";
    // The record read back, with no id and no stamps.
    const auto read_back = [](std::string name, std::optional<std::string> type,
                              std::optional<std::string> industry,
                              std::optional<std::string> region, std::string notes) {
        // address and website are fixed because no case sends them, so they must carry over from
        // the full record.
        OrganizationRead record;
        record.name = std::move(name);
        record.type = std::move(type);
        record.industry = std::move(industry);
        record.region = std::move(region);
        record.address = "1 Road";
        record.website = "https://x.example";
        record.notes = std::move(notes);
        return record;
    };
    const Case cases[] = {
        {"name only: type null, the rest kept", name_only,
         read_back("Renamed", std::nullopt, "教育", "上海", "n"), json::Value("教育")},
        {"empty industry stored as empty, read as null", empty_industry,
         read_back("Full", "school", std::nullopt, "上海", "n"), json::Value("")},
        {"sent texts replace, name untrimmed", changes,
         read_back(" Full ", std::nullopt, "教育", "北京", "new"), json::Value("教育")},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // Each case starts from a freshly created full record, so the cases cannot affect one
        // another.
        auto created = create_organization(full, state());
        ASSERT_TRUE(created.has_value());
        const std::int64_t id = created->data.id;
        auto updated = update_organization(id, c.payload, state());
        ASSERT_TRUE(updated.has_value()) << updated.error().message;
        OrganizationRead got = updated->data;
        EXPECT_EQ(got.id, id);
        // The id was already checked, and the stamps vary, so both are blanked before comparing
        // with an expected record that leaves them unset.
        got.id = 0;
        got.updated_at.clear();
        EXPECT_EQ(got, c.expected);

        const ws::EntityDocument* document = stored(id);
        ASSERT_NE(document, nullptr);
        // A create followed by one update gives revision 2.
        EXPECT_EQ(document->envelope.revision, 2u);
        EXPECT_EQ(document->fields.at("industry"), c.stored_industry);
        // Parses the stored document again, which ties the reply to what actually reached the
        // file.
        OrganizationRead reread = common::doc_to<OrganizationRead>(*document);
        reread.id = 0;
        reread.updated_at.clear();
        EXPECT_EQ(reread, c.expected) << "what the reply showed is what was stored";
    });
}

// Search covers names only, matches case-insensitively even for non-ASCII letters, and the page
// keeps the total count of all matches.
TEST_F(OrganizationsTest, ListSearchesNamesOnlyAndPages) {
    for (const char* name : {"Ärzte Berlin", "ärztekammer", "Clinic", "北京大学"}) {
        OrganizationPayload payload = named(name);
        // Every organization shares the industry "ÄRZTE", so any search that also looked at
        // industry would match all four.
        payload.industry = "ÄRZTE";
        ASSERT_TRUE(create_organization(payload, state()).has_value());
    }
    struct Case {
        const char* name;
        std::optional<OrganizationQuery> query;
        std::vector<std::string> names;
        std::int64_t total;
        std::int64_t limit;
    };
    // Expected names are in sorted byte order, not list order. "Clinic" comes before the UTF-8
    // "Ä…", "Ä" (C3 84) before "ä" (C3 A4), and the CJK name last. Without a query the limit is
    // 50.
    const Case cases[] = {
        {"no query", std::nullopt, {"Clinic", "Ärzte Berlin", "ärztekammer", "北京大学"}, 4, 50},
        {"upper-case umlaut",
         OrganizationQuery{{"ÄRZTE", std::nullopt, std::nullopt}, std::nullopt},
         {"Ärzte Berlin", "ärztekammer"},
         2,
         50},
        {"industry not searched",
         OrganizationQuery{{"clinic", std::nullopt, std::nullopt}, std::nullopt},
         {"Clinic"},
         1,
         50},
        {"limit 1 of the matches",
         OrganizationQuery{{"ärzte", 1, std::nullopt}, std::nullopt},
         {},
         2,
         1},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto page = list_organizations(c.query, state());
        ASSERT_TRUE(page.has_value());
        std::vector<std::string> names;
        for (const auto& item : page->items) {
            names.push_back(item.name);
        }
        // Sorting makes the comparison independent of the order in which the list returns items.
        std::sort(names.begin(), names.end());
        // Limit 50 marks the full-page cases. In the limit-1 case only the page size is checked,
        // while total still counts both matches.
        if (c.limit == 50) {
            EXPECT_EQ(names, c.names);
        } else {
            EXPECT_EQ(names.size(), 1u);
        }
        EXPECT_EQ(page->total, c.total);
        EXPECT_EQ(page->limit, c.limit);
    });
}

// Members are found by canonical UUID text, upper-case UUID text, or the local number. Projects
// count only entry objects holding the canonical text, and each project appears once however many
// entries it has.
TEST_F(OrganizationsTest, ProfileGathersMembersByEitherReferenceAndProjectsOnce) {
    auto created = create_organization(named("Hub"), state());
    ASSERT_TRUE(created.has_value());
    const std::int64_t id = created->data.id;
    const Uuid org_id = stored(id)->envelope.id;
    const std::string canonical = org_id.to_string();
    std::string upper = canonical;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    auto other = create_organization(named("Elsewhere"), state());
    ASSERT_TRUE(other.has_value());
    const std::string other_id = stored(other->data.id)->envelope.id.to_string();

    // Members in scan order: the ids fix it.
    const auto by_text = put(ws::EntityKind::Person,
                             {{"name", json::Value("By text")},
                              {"avatar", json::Value("a.png")},
                              {"organization_id", json::Value(canonical)}},
                             Uuid::parse("10000000-0000-4000-8000-000000000001").value());
    const auto by_number = put(ws::EntityKind::Person,
                               {{"name", json::Value("By number")},
                                {"avatar", json::Value("")},
                                {"organization_id", json::Value(id)}},
                               Uuid::parse("20000000-0000-4000-8000-000000000002").value());
    const auto by_upper =
        put(ws::EntityKind::Person,
            {{"name", json::Value("Upper-case id")}, {"organization_id", json::Value(upper)}},
            Uuid::parse("30000000-0000-4000-8000-000000000003").value());
    // A member of the other organization and a reference that is not a UUID must both be left out.
    put(ws::EntityKind::Person,
        {{"name", json::Value("Other org")}, {"organization_id", json::Value(other_id)}});
    put(ws::EntityKind::Person,
        {{"name", json::Value("Junk")}, {"organization_id", json::Value("not a uuid")}});

    // Builds one project entry that carries the reference and the role "partner".
    auto entry = [](json::Value reference) {
        json::Object object;
        object.emplace("organization_id", std::move(reference));
        object.emplace("role", "partner");
        return json::Value(std::move(object));
    };
    // The organization is listed twice here, yet the project must appear once in the profile.
    const auto twice = put(ws::EntityKind::Project,
                           {{"name", json::Value("Twice")},
                            {"status", json::Value("active")},
                            {"organizations", json::Array{entry(json::Value(canonical)),
                                                          entry(json::Value(canonical))}}},
                           Uuid::parse("10000000-0000-4000-8000-00000000000a").value());
    // Only the entry object, not the bare text beside it, supplies the role. The missing status
    // comes back as an empty string.
    const auto no_status =
        put(ws::EntityKind::Project,
            {{"name", json::Value("No status")},
             {"organizations", json::Array{json::Value(canonical), entry(json::Value(canonical))}}},
            Uuid::parse("20000000-0000-4000-8000-00000000000b").value());
    // Unlike members, a project whose only entry uses upper-case text is not counted.
    put(ws::EntityKind::Project, {{"name", json::Value("Upper")},
                                  {"organizations", json::Array{entry(json::Value(upper))}}});
    // A project entry that uses the local number is not counted either.
    put(ws::EntityKind::Project,
        {{"name", json::Value("Number")}, {"organizations", json::Array{entry(json::Value(id))}}});
    // A bare text element with no entry object does not link the project.
    put(ws::EntityKind::Project, {{"name", json::Value("Bare text")},
                                  {"organizations", json::Array{json::Value(canonical)}}});

    auto profile = get_organization_profile(id, state());
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    // The empty avatar of "By number" is expected as nullopt, just like the absent one of
    // "Upper-case id", while "a.png" is kept.
    const std::vector<OrganizationMember> people = {
        {{common::local_id(by_text.envelope.id), "By text", "a.png"},
         std::nullopt,
         3,
         std::nullopt,
         {}},
        {{common::local_id(by_number.envelope.id), "By number", std::nullopt},
         std::nullopt,
         3,
         std::nullopt,
         {}},
        {{common::local_id(by_upper.envelope.id), "Upper-case id", std::nullopt},
         std::nullopt,
         3,
         std::nullopt,
         {}},
    };
    EXPECT_EQ(profile->people, people);
    const std::vector<OrganizationProfileProject> projects = {
        {common::local_id(twice.envelope.id), "Twice", "active", 3, "partner", std::nullopt},
        {common::local_id(no_status.envelope.id), "No status", "", 3, "partner", std::nullopt},
    };
    EXPECT_EQ(profile->projects, projects);
    // Each count equals the number of distinct members and projects above, so the duplicate entry
    // in Twice is not counted twice.
    EXPECT_EQ(profile->stats.people_count, 3);
    EXPECT_EQ(profile->stats.project_count, 2);
    const std::string written =
        json::to_string(kithward_lib::commands::common::reply_json(*profile));
    EXPECT_TRUE(written.starts_with("{\"organization\":{\"id\":")) << written;
    // With no tags, interactions or reminders, each list is empty and its count is zero.
    EXPECT_NE(written.find("],\"stats\":{\"people_count\":3,\"project_count\":2,"
                           "\"interaction_count\":0,\"pending_reminder_count\":0},\"tags\":[],"
                           "\"recent_interactions\":[],\"pending_reminders\":[]}"),
              std::string::npos)
        << written;

    // Deleting the organization leaves its members' references alone.
    ASSERT_TRUE(delete_organization(id, state()).has_value());
    // After the delete, the profile lookup fails with the not-found message.
    auto gone = get_organization_profile(id, state());
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message, "组织不存在。");
    // A full scan is used because the member record is read directly, with no organization lookup
    // involved.
    auto workspace = common::scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    EXPECT_EQ(common::get_str_def(*workspace->find(ws::EntityKind::Person, by_text.envelope.id),
                                  "organization_id"),
              canonical);
}

}  // namespace
}  // namespace kithward_lib::commands::organizations
