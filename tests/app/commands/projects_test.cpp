/*
 * Tests the project commands: creating, listing with filters, updating, deleting, the relationship
 * graph and the profile view, followed by one person-profile test. Each project test starts with
 * one person, one organization and one tag written straight into the workspace. members_json
 * refers to them by local id and mixes in a duplicate person, a duplicate tag, an unknown person
 * and an unknown tag number. Tests check both the command reply and the stored document, which is
 * read back through scan_workspace and looked up by kind and local id.
 */
#include "app/commands/projects/projects.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/commands/profiles/person_profile.hpp"
#include "app/commands/profiles/project_profile.hpp"
#include "core/json/json.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/json_text.hpp"

namespace kithward_lib::commands::projects {
namespace {

using kithward_test::parse_json;

using namespace kithward_test::short_names;
using common::local_id;

class ProjectsTest : public kithward_test::CommandFixture {
  protected:
    // Seeds Alice, Acme and the vip tag before every test; their stored documents are kept so
    // tests can derive local ids and UUID strings from them.
    void SetUp() override {
        CommandFixture::SetUp();
        alice_ = put(ws::EntityKind::Person, {{"name", json::Value("Alice")}});
        acme_ = put(ws::EntityKind::Organization, {{"name", json::Value("Acme")}});
        tag_ = put(ws::EntityKind::Tag,
                   {{"name", json::Value("vip")}, {"color", json::Value("#f00")}});
    }
    // Reads a project payload from JSON text the way the commands do. On failure the test is
    // marked failed and an empty payload is returned.
    ProjectPayload payload(std::string_view text) {
        auto read = common::read_record<ProjectPayload>(parse_json(text));
        EXPECT_TRUE(read.has_value()) << read.error().message;
        return read.value_or(ProjectPayload{});
    }
    // Three people entries: Alice twice as lead (influence 5 with empty notes, then influence 4
    // with no notes), and person 99, who does not exist. Then one organization as client, and the
    // tag id twice plus 12345, which matches no tag. The doubled braces are fmt's escape for
    // literal braces.
    std::string members_json() const {
        return fmt::format(
            R"("people":[{{"person_id":{0},"role":"lead","influence_level":5,"notes":""}},{{"person_id":{0},"role":"lead","influence_level":4}},{{"person_id":99,"role":"x","influence_level":1}}],)"
            R"("organizations":[{{"organization_id":{1},"role":"client"}}],"tag_ids":[{2},{2},12345])",
            local_id(alice_.envelope.id), local_id(acme_.envelope.id), local_id(tag_.envelope.id));
    }
    // Creates a project named Launch with status active and priority 2. extra is spliced in before
    // the closing brace, so it must start with a comma.
    ProjectListItem create(std::string_view extra = "") {
        auto created = create_project(
            payload(fmt::format(R"({{"name":"Launch","status":"active","priority":2{}}})", extra)),
            state());
        EXPECT_TRUE(created.has_value()) << created.error().message;
        return created ? created->data : ProjectListItem{};
    }
    // The documents stored in SetUp, used for their envelope ids.
    ws::EntityDocument alice_, acme_, tag_;
};

// Creation drops the entry for unknown person 99 but keeps both Alice entries, giving 2. Tag
// numbers are stored exactly as sent, unknown 12345 included, while the reply lists only tags that
// resolve, once per occurrence.
TEST_F(ProjectsTest, CreateStoresMembersThatExistAndTagNumbersAsSent) {
    const ProjectListItem p = create("," + members_json());
    EXPECT_EQ(p.people_count, 2) << "the unknown person is dropped";
    EXPECT_EQ(p.organization_count, 1);
    ASSERT_EQ(p.tags.size(), 2u) << "duplicated numbers give duplicated items";
    EXPECT_EQ(p.tags[0].name, "vip");
    EXPECT_EQ(p.created_at, p.updated_at);
    EXPECT_EQ(p.category, std::nullopt);

    auto workspace = common::scan_workspace(state());
    const auto* doc = workspace->find(ws::EntityKind::Project, p.id);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(json::to_string(doc->fields.at("tag_ids")),
              fmt::format("[{0},{0},12345]", local_id(tag_.envelope.id)));
    // In storage, member references are UUID strings rather than local ids, and the entry's keys
    // come out in the alphabetical order shown.
    EXPECT_EQ(json::to_string(doc->fields.at("people").if_array()->at(0)),
              fmt::format(R"({{"influence_level":5,"notes":"","person_id":"{}","role":"lead"}})",
                          alice_.envelope.id.to_string()));
    // Compares only the reply's first 60 characters, which is enough to pin the order of the
    // leading keys and the null category.
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(p)).substr(0, 60),
              fmt::format(R"({{"id":{},"name":"Launch","category":null,"status":"active",)", p.id)
                  .substr(0, 60));
}

TEST_F(ProjectsTest, ListFilters) {
    const ProjectListItem tagged = create("," + members_json());
    // A second project is written straight to storage with a fractional priority, an empty
    // category and no status, so the filters below can tell the two projects apart.
    put(ws::EntityKind::Project, {{"name", json::Value("Other launch")},
                                  {"priority", json::Value::from_double(2.5)},
                                  {"category", json::Value("")}});
    // Each case pairs a JSON query with its expected total. The name search ignores case, so both
    // Launch and Other launch match. 2.5 is read as priority 3, so only the second project
    // matches. An empty category filter matches neither project, not even the one stored with an
    // empty category, while an empty status filter matches only the project that has no status.
    const std::vector<kithward_test::NamedCase<std::string, std::int64_t>> cases = {
        {"all", "{}", 2},
        {"q in capitals", R"({"q":"LAUNCH"})", 2},
        {"tag", fmt::format(R"({{"tag_id":{}}})", local_id(tag_.envelope.id)), 1},
        {"unknown tag number", R"({"tag_id":12345})", 0},
        {"person", fmt::format(R"({{"person_id":{}}})", local_id(alice_.envelope.id)), 1},
        {"organization", fmt::format(R"({{"organization_id":{}}})", local_id(acme_.envelope.id)),
         1},
        {"fractional priority reads 3", R"({"priority":3})", 1},
        {"empty category matches nothing", R"({"category":""})", 0},
        {"empty status matches a missing one", R"({"status":""})", 1},
    };
    // Every case reads its query through the same record reader the commands use before listing,
    // so a query that fails to read stops only that case.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto query = common::read_record<ProjectQuery>(parse_json(c.input));
        ASSERT_TRUE(query.has_value());
        auto page = list_projects(*query, state());
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(page->total, c.expected);
    });
    // A limit above 200 is capped at 200, a limit of 0 returns no items, and a query that is not a
    // JSON object fails to read.
    auto capped =
        list_projects(*common::read_record<ProjectQuery>(parse_json(R"({"limit":500})")), state());
    EXPECT_EQ(capped->limit, 200);
    EXPECT_EQ(
        list_projects(*common::read_record<ProjectQuery>(parse_json(R"({"limit":0})")), state())
            ->items.size(),
        0u);
    EXPECT_FALSE(common::read_record<ProjectQuery>(parse_json("[1]")).has_value());
    (void)tagged;
}

// Update replaces the project's known fields with the payload, so notes, closed_at and
// organizations, which the payload leaves out, disappear. The creation time, the body and keys the
// command does not know survive, and the revision goes from 1 to 2.
TEST_F(ProjectsTest, UpdateReplacesTheFieldsButKeepsCreationTimeBodyAndUnknownKeys) {
    const ProjectListItem p = create(R"(,"notes":"n","closed_at":"2025-01-01",)" + members_json());
    // Another program added a key and a body.
    auto workspace = common::scan_workspace(state());
    const auto* doc = workspace->find(ws::EntityKind::Project, p.id);
    const auto path = file_of(ws::EntityKind::Project, doc->envelope.id);
    std::string text = read(path);
    // custom is inserted just before the name key in the front matter text, so it lands inside the
    // front matter; the body text is appended after the closing delimiter.
    text.insert(text.find("name:"), "custom: kept\n");
    text += "Body text\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

    auto updated = update_project(
        p.id, payload(R"({"name":"Renamed","status":"done","priority":1,"people":[]})"), state());
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    EXPECT_EQ(updated->data.notes, std::nullopt);
    EXPECT_EQ(updated->data.people_count, 0);
    EXPECT_EQ(updated->data.created_at, p.created_at);
    auto again = common::scan_workspace(state());
    const auto* stored = again->find(ws::EntityKind::Project, p.id);
    EXPECT_FALSE(stored->fields.contains("closed_at"));
    EXPECT_FALSE(stored->fields.contains("organizations"));
    EXPECT_EQ(json::to_string(stored->fields.at("people")), "[]");
    EXPECT_EQ(common::get_str_def(*stored, "custom"), "kept");
    EXPECT_EQ(stored->body.value_or(""), "Body text\n");
    EXPECT_EQ(stored->envelope.revision, 2u);
    // A second update, on the file that was edited by hand, must also succeed.
    auto twice =
        update_project(p.id, payload(R"({"name":"Again","status":"done","priority":1})"), state());
    ASSERT_TRUE(twice.has_value()) << twice.error().message;

    // A missing id gives one message for get and another for update and delete; deleting twice
    // gives the second message, the same as for a missing id.
    EXPECT_EQ(get_project(999, state()).error().message, "项目不存在。");
    EXPECT_EQ(update_project(999, payload(R"({"name":"x","status":"s","priority":1})"), state())
                  .error()
                  .message,
              "项目不存在或已被删除。");
    ASSERT_TRUE(delete_project(p.id, state()).has_value());
    EXPECT_EQ(delete_project(p.id, state()).error().message, "项目不存在或已被删除。");
}

// Duplicated members and tags give neither repeated nodes nor repeated edges, and the unknown
// person and tag give none, so all node and edge ids together are distinct. Here the edge types
// follow the roles lead and client, and tags give project_tag.
TEST_F(ProjectsTest, GraphGivesEachNodeAndEdgeIdOnce) {
    const ProjectListItem p = create("," + members_json());
    auto graph = get_project_graph(p.id, state());
    ASSERT_TRUE(graph.has_value()) << graph.error().message;
    std::vector<std::string> nodes, edges;
    for (const auto& n : graph->nodes)
        nodes.push_back(n.type + ":" + n.label);
    for (const auto& e : graph->edges)
        edges.push_back(e.type);
    EXPECT_EQ(nodes, (std::vector<std::string>{"project:Launch", "person:Alice",
                                               "organization:Acme", "tag:vip"}));
    EXPECT_EQ(edges, (std::vector<std::string>{"project_lead", "project_client", "project_tag"}));
    std::set<std::string> ids;
    for (const auto& n : graph->nodes)
        EXPECT_TRUE(ids.insert(n.id).second) << n.id;
    for (const auto& e : graph->edges)
        EXPECT_TRUE(ids.insert(e.id).second) << e.id;
    auto workspace = common::scan_workspace(state());
    const std::string uuid =
        workspace->find(ws::EntityKind::Project, p.id)->envelope.id.to_string();
    // Node ids are the kind followed by the UUID string. Edge ids join the project UUID, the
    // member list name and the member UUID, and each edge's target is the member's node id.
    EXPECT_EQ(graph->nodes[0].id, "project-" + uuid);
    EXPECT_EQ(graph->edges[0].id, uuid + "-people-" + alice_.envelope.id.to_string());
    EXPECT_EQ(graph->edges[0].target, "person-" + alice_.envelope.id.to_string());
}

// Links to the project are written in several forms to show which ones count: an interaction with
// the exact UUID string, another with the UUID in capitals, reminders with the UUID, and one
// reminder with the numeric local id.
TEST_F(ProjectsTest, ProfileListsMembersLinksAndCounts) {
    const ProjectListItem p = create("," + members_json());
    auto workspace = common::scan_workspace(state());
    const std::string uuid =
        workspace->find(ws::EntityKind::Project, p.id)->envelope.id.to_string();
    put(ws::EntityKind::Interaction,
        {{"title", json::Value("call")},
         {"project_ids", json::Value(json::Array{json::Value(uuid)})},
         {"organization_ids", json::Value(json::Array{json::Value(acme_.envelope.id.to_string())})},
         {"people",
          parse_json(fmt::format(R"([{{"person_id":"{}"}}])", alice_.envelope.id.to_string()))}});
    std::string upper = uuid;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The same UUID in capitals. The interaction count of 1 below shows that this interaction is
    // not linked.
    put(ws::EntityKind::Interaction,
        {{"project_ids", json::Value(json::Array{json::Value(upper)})}});
    put(ws::EntityKind::Reminder, {{"title", json::Value("done one")},
                                   {"status", json::Value("completed")},
                                   {"project_id", json::Value(uuid)}});
    put(ws::EntityKind::Reminder, {{"title", json::Value("late")},
                                   {"status", json::Value("pending")},
                                   {"due_at", json::Value("2000-01-01")},
                                   {"person_id", json::Value(alice_.envelope.id.to_string())},
                                   {"project_id", json::Value(uuid)}});
    // A reminder that holds the numeric local id instead of the UUID string; it is not among the
    // pending reminders below.
    put(ws::EntityKind::Reminder, {{"project_id", json::Value(p.id)}});

    auto profile = get_project_profile(p.id, state());
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    // Both Alice entries stay as separate rows, each with its own notes and influence level; with
    // the unknown person dropped, two rows remain.
    ASSERT_EQ(profile->people.size(), 2u);
    EXPECT_EQ(profile->people[0].notes, "");
    EXPECT_EQ(profile->people[1].notes, std::nullopt);
    EXPECT_EQ(profile->people[1].influence_level, 4);
    ASSERT_EQ(profile->organizations.size(), 1u);
    EXPECT_EQ(profile->organizations[0].role, "client");
    ASSERT_EQ(profile->recent_interactions.size(), 1u);
    ASSERT_EQ(profile->recent_interactions[0].persons.size(), 1u);
    // The timeline names the interaction's organizations as well as its persons.
    ASSERT_EQ(profile->recent_interactions[0].organizations.size(), 1u);
    EXPECT_EQ(profile->recent_interactions[0].organizations[0].name, "Acme");
    // Only what is still to do is pending; the person it concerns comes with it.
    ASSERT_EQ(profile->pending_reminders.size(), 1u);
    EXPECT_EQ(profile->pending_reminders[0].title, "late");
    // Its due date is in the past, so its effective status is overdue although the stored status
    // is pending.
    EXPECT_EQ(profile->pending_reminders[0].effective_status, "overdue");
    ASSERT_TRUE(profile->pending_reminders[0].person.has_value());
    EXPECT_EQ(profile->pending_reminders[0].person->name, "Alice");
    EXPECT_EQ(profile->stats.interaction_count, 1);
    EXPECT_EQ(profile->stats.pending_reminder_count, 1);
    // Tags are counted once per stored occurrence that resolves, so the duplicated vip tag gives
    // two.
    EXPECT_EQ(profile->tags.size(), 2u);

    auto reminders = list_project_reminders(p.id, state());
    ASSERT_TRUE(reminders.has_value());
    // The reminder list is written as a JSON array.
    EXPECT_EQ(json::to_string(common::reply_json(*reminders)).front(), '[');
    EXPECT_EQ(get_project_profile(7, state()).error().message, "项目不存在。");
    EXPECT_EQ(list_project_reminders(7, state()).error().message, "项目不存在。");
}

}  // namespace
}  // namespace kithward_lib::commands::projects

namespace kithward_lib::commands::persons {
namespace {

namespace json = kithward_core::json;
namespace ws = kithward_core::workspace;
using common::local_id;

// A bare fixture for person profiles; the test writes its own people.
class PersonProfileTest : public kithward_test::CommandFixture {};

// Relationships are matched against the person's UUID: an exact match on the source, and a parsed
// match on the target, so capitals count only on the target. A target that no longer exists is
// listed under a placeholder name, a target that is not a UUID is skipped, and a link to oneself
// is listed. The counts cover every match, while the recent list is cut short.
TEST_F(PersonProfileTest, FirstRelationshipsAndNewestInteractionsWithWholeCounts) {
    const auto me = put(ws::EntityKind::Person, {{"name", json::Value("Me")}});
    const auto bob =
        put(ws::EntityKind::Person, {{"name", json::Value("")}, {"title", json::Value("")}});
    const std::string m = me.envelope.id.to_string();
    std::string upper = m;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto relationship = [&](std::string source, std::string target) {
        put(ws::EntityKind::Relationship, {{"source_person_id", json::Value(std::move(source))},
                                           {"target_person_id", json::Value(std::move(target))},
                                           {"relation_type", json::Value("friend")},
                                           {"strength", json::Value::from_double(4.0)}});
    };
    relationship(m, bob.envelope.id.to_string());
    relationship(bob.envelope.id.to_string(), upper);            // target parsed: listed
    relationship(upper, bob.envelope.id.to_string());            // source exact: not listed
    relationship(m, kithward_core::Uuid::new_v4().to_string());  // deleted other: 未知
    relationship(m, "not a uuid");                               // not listed
    relationship(m, m);                                          // to oneself: listed
    // Seven interactions each name the person twice. The count goes per interaction rather than
    // per mention, and only five appear in the recent list.
    for (int i = 0; i < 7; ++i) {
        put(ws::EntityKind::Interaction,
            {{"title", json::Value("t")},
             {"people",
              json::Value(json::Array{json::Value(json::Object{{"person_id", json::Value(m)}}),
                                      json::Value(json::Object{{"person_id", json::Value(m)}})})}});
    }
    // An interaction that names the person by local id instead of by UUID string; it is left out
    // of the count of seven.
    put(ws::EntityKind::Interaction,
        {{"people", json::Value(json::Array{json::Value(
                        json::Object{{"person_id", json::Value(local_id(me.envelope.id))}})})}});

    auto profile = get_person_profile(local_id(me.envelope.id), state());
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    EXPECT_EQ(profile->relationships.size(), 4u);
    EXPECT_EQ(profile->recent_interactions.size(), 5u);
    EXPECT_EQ(profile->stats.relationship_count, 4);
    EXPECT_EQ(profile->stats.interaction_count, 7) << "every interaction naming the person";
    std::multiset<std::string> others;
    for (const auto& r : profile->relationships) {
        // A strength stored as the double 4.0 is not taken as an integer, and the reply gives 3
        // instead.
        EXPECT_EQ(r.strength, 3) << "4.0 is no integer";
        EXPECT_EQ(r.direction, "undirected");
        others.insert(r.other_person.name);
        if (r.other_person.id == local_id(bob.envelope.id)) {
            EXPECT_EQ(r.other_person.title, "");
        }
    }
    // Two empty names for Bob, the person's own name for the self link, and the placeholder for
    // the deleted other person.
    EXPECT_EQ(others, (std::multiset<std::string>{"", "", "Me", "未知"}));
    const std::string text = json::to_string(kithward_lib::commands::common::reply_json(*profile));
    // With no organization, tags, reminders, projects or archives, the reply still writes each of
    // these keys, as null or as an empty list, in the order checked here.
    EXPECT_NE(text.find(R"("organization":null,"tags":[],"relationships":)"), std::string::npos);
    EXPECT_NE(text.find(R"("pending_reminders":[],"related_projects":[],"archives":[],"stats":)"),
              std::string::npos);
    EXPECT_EQ(get_person_profile(1, state()).error().message, "人物不存在。");
}

}  // namespace
}  // namespace kithward_lib::commands::persons
