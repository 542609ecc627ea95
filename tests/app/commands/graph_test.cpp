// The relationship graph: hand-made scans for each edge kind, ids, degrees, person details
// and the ego graph's walk; then the two commands against a real workspace.
#include "app/commands/graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/commands/registry.hpp"
#include "app/commands/workspace.hpp"
#include "app/dispatch/ascii_json.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/threads.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/app/shell/shell_env.hpp"

namespace kithward_lib::commands::graph {
namespace {

namespace ws = kithward_core::workspace;
namespace time = kithward_core::time;
using kithward_core::Uuid;
using ws::EntityKind;

const time::Timestamp kNow = *time::parse_rfc3339("2024-03-11T12:00:00Z");

// Documents in the order a scan would list them; ids are readable names mapped to UUIDs
// whose numbers differ ("p1" → a UUID of its own).
class Scan {
  public:
    Uuid id(const std::string& name) {
        auto it = ids_.find(name);
        if (it == ids_.end()) {
            Uuid fresh = Uuid::new_v4();
            it = ids_.emplace(name, fresh).first;
        }
        return it->second;
    }
    std::string text(const std::string& name) { return id(name).to_string(); }
    std::int64_t number(const std::string& name) { return common::local_id(id(name)); }

    Scan& add(EntityKind kind, const std::string& name, json::Object fields = {},
              std::optional<std::string> body = std::nullopt) {
        ws::EntityDocument document;
        document.envelope.type = std::string(ws::kind_text(kind));
        document.envelope.id = id(name);
        document.fields = std::move(fields);
        document.body = std::move(body);
        documents_.push_back(std::move(document));
        return *this;
    }

    GraphResponse graph(time::Timestamp now = kNow) const {
        ws::WorkspaceScan scan;
        scan.entities = documents_;
        const common::ScannedWorkspace workspace(std::move(scan));
        return build_full_graph(workspace, now);
    }

  private:
    std::map<std::string, Uuid> ids_;
    std::vector<ws::EntityDocument> documents_;
};

json::Array ids(std::initializer_list<std::string> texts) {
    json::Array array;
    for (const std::string& text : texts)
        array.push_back(json::Value(text));
    return array;
}

const GraphNode* node(const GraphResponse& graph, const std::string& id) {
    for (const GraphNode& n : graph.nodes) {
        if (n.id == id)
            return &n;
    }
    return nullptr;
}

std::vector<std::string> edge_ids(const GraphResponse& graph) {
    std::vector<std::string> out;
    for (const GraphEdge& e : graph.edges)
        out.push_back(e.id);
    return out;
}

std::vector<std::string> node_ids(const GraphResponse& graph) {
    std::vector<std::string> out;
    for (const GraphNode& n : graph.nodes)
        out.push_back(n.id);
    return out;
}

TEST(GraphBuild, EmptyWorkspaceIsAnEmptyGraph) {
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(Scan().graph())),
              R"({"nodes":[],"edges":[]})");
}

TEST(GraphBuild, NodesComeInKindOrderWithOnlyTheFirstProfileAsSelf) {
    Scan scan;
    scan.add(EntityKind::Profile, "me", {{"name", json::Value("我")}})
        .add(EntityKind::Profile, "me2", {{"name", json::Value("another")}})
        .add(EntityKind::Project, "j1", {{"name", json::Value("J")}})
        .add(EntityKind::Tag, "t1", {{"name", json::Value(7)}})
        .add(EntityKind::Organization, "o1", {{"name", json::Value("O")}})
        .add(EntityKind::Person, "p1", {{"name", json::Value("Ann")}})
        .add(EntityKind::Interaction, "i1", {{"name", json::Value("not a node")}});
    const GraphResponse graph = scan.graph();
    EXPECT_EQ(node_ids(graph),
              (std::vector<std::string>{scan.text("me"), scan.text("p1"), scan.text("o1"),
                                        scan.text("t1"), scan.text("j1")}));
    EXPECT_EQ(graph.nodes[0].type, "self");
    EXPECT_EQ(graph.nodes[3].label, "") << "a name that is not text";
    EXPECT_EQ(graph.nodes[3].ref_id, scan.number("t1"));
    EXPECT_EQ(edge_ids(graph), std::vector<std::string>{"self-person-" + scan.text("p1")});

    Scan without_profile;
    without_profile.add(EntityKind::Person, "p1").add(EntityKind::Person, "p2");
    const GraphResponse lonely = without_profile.graph();
    EXPECT_EQ(lonely.nodes.size(), 2u);
    EXPECT_TRUE(lonely.edges.empty());
    for (const GraphNode& n : lonely.nodes)
        EXPECT_EQ(n.degree, 0);
}

TEST(GraphBuild, SelfPersonStrengthReadsOnlyIntegers) {
    struct Case {
        std::string name;
        std::optional<json::Value> closeness;
        std::int64_t strength;
    };
    const Case cases[] = {
        {"missing", std::nullopt, 3},
        {"null", json::Value(), 3},
        {"fraction", json::Value::from_double(2.5), 3},
        {"exponent", json::Value(json::Number::from_text("5e0")), 3},
        {"text", json::Value("4"), 3},
        {"integer", json::Value(5), 5},
        {"negative integer", json::Value(-2), -2},
        {"beyond 64 bits", json::Value(json::Number::from_text("99999999999999999999")), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scan scan;
        json::Object fields{{"relationship_type", json::Value("朋友")}};
        if (c.closeness)
            fields.emplace("closeness", *c.closeness);
        scan.add(EntityKind::Profile, "me").add(EntityKind::Person, "p", std::move(fields));
        const GraphResponse graph = scan.graph();
        ASSERT_EQ(graph.edges.size(), 1u);
        const GraphEdge& edge = graph.edges[0];
        EXPECT_EQ(edge.strength, c.strength);
        EXPECT_EQ(edge.weight, c.strength);
        EXPECT_EQ(edge.relation_type, "朋友");
        EXPECT_EQ(edge.label, "朋友");
        EXPECT_EQ(edge.source, scan.text("me"));
        EXPECT_EQ(edge.target, scan.text("p"));
    }
}

TEST(GraphBuild, RelationshipEdgesNeedTwoEndsThatNameNodes) {
    Scan scan;
    scan.add(EntityKind::Person, "a")
        .add(EntityKind::Person, "b")
        .add(EntityKind::Organization, "o");
    struct Case {
        std::string name;
        json::Object fields;
        bool edge;
    };
    const Case cases[] = {
        {"two persons",
         {{"source_person_id", scan.text("a")}, {"target_person_id", scan.text("b")}},
         true},
        {"upper-case and braces read leniently",
         {{"source_person_id", json::Value("{" + scan.text("a") + "}")},
          {"target_person_id", json::Value([&] {
               std::string t = scan.text("b");
               std::ranges::transform(t, t.begin(),
                                      [](unsigned char c) { return std::toupper(c); });
               return t;
           }())}},
         true},
        {"organization and person",
         {{"source_person_id", scan.text("o")}, {"target_person_id", scan.text("a")}},
         true},
        {"to itself",
         {{"source_person_id", scan.text("a")}, {"target_person_id", scan.text("a")}},
         true},
        {"target a number",
         {{"source_person_id", scan.text("a")}, {"target_person_id", 12}},
         false},
        {"target not a uuid",
         {{"source_person_id", scan.text("a")}, {"target_person_id", json::Value("Ann")}},
         false},
        {"target names nobody",
         {{"source_person_id", scan.text("a")}, {"target_person_id", Uuid::new_v4().to_string()}},
         false},
        {"target missing", {{"source_person_id", scan.text("a")}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scan copy = scan;
        copy.add(EntityKind::Relationship, "r", c.fields);
        const GraphResponse graph = copy.graph();
        ASSERT_EQ(graph.edges.size(), c.edge ? 1u : 0u);
        if (!c.edge)
            continue;
        const GraphEdge& edge = graph.edges[0];
        EXPECT_EQ(edge.id, "relationship-" + copy.text("r"));
        EXPECT_EQ(edge.source_type, "person");
        EXPECT_EQ(edge.target_type, "person");
        std::int64_t total = 0;
        for (const GraphNode& n : graph.nodes)
            total += *n.degree;
        EXPECT_EQ(total, 2) << "both ends counted, twice for a loop";
    }
}

TEST(GraphBuild, RelationshipEdgeRecordIsCompleteAndOrdered) {
    Scan scan;
    scan.add(EntityKind::Person, "a")
        .add(EntityKind::Person, "b")
        .add(EntityKind::Relationship, "r",
             {{"source_person_id", scan.text("a")},
              {"target_person_id", scan.text("b")},
              {"relation_type", json::Value("")},
              {"strength", json::Value(4)}})
        .add(EntityKind::Relationship, "r2",
             {{"source_person_id", scan.text("b")},
              {"target_person_id", scan.text("a")},
              {"relation_type", json::Value("同事")},
              {"direction", json::Value("source_to_target")},
              {"notes", json::Value("met at work")}});
    const GraphResponse graph = scan.graph();
    ASSERT_EQ(graph.edges.size(), 2u);
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(graph.edges[0])),
              R"({"id":"relationship-)" + scan.text("r") + R"(","source":")" + scan.text("a") +
                  R"(","target":")" + scan.text("b") +
                  R"(","type":"relationship","edge_type":"relationship","source_type":"person",)"
                  R"("target_type":"person","relation_type":null,"strength":4,"label":null,)"
                  R"("weight":4,"metadata":{"direction":"undirected","notes":null,)"
                  R"("relationship_id":)" +
                  std::to_string(scan.number("r")) + "}}");
    EXPECT_EQ(json::to_string(graph.edges[1].metadata),
              R"({"direction":"source_to_target","notes":"met at work","relationship_id":)" +
                  std::to_string(scan.number("r2")) + "}");
    EXPECT_EQ(graph.edges[1].strength, 3);
    EXPECT_EQ(graph.edges[1].label, "同事");
}

TEST(GraphBuild, PersonOrganizationAndTagEdges) {
    Scan scan;
    scan.add(EntityKind::Person, "p",
             {{"organization_id", scan.text("o")},
              {"title", json::Value("CTO")},
              {"tag_ids", ids({scan.text("t2"), scan.text("t1"), scan.text("t2"),
                               Uuid::new_v4().to_string(), "junk"})}})
        .add(EntityKind::Person, "q",
             {{"organization_id", json::Value(12)}, {"tag_ids", json::Value(5)}})
        .add(EntityKind::Organization, "o", {{"name", json::Value("Acme")}})
        .add(EntityKind::Tag, "t1",
             {{"name", json::Value("friends")}, {"color", json::Value("#f00")}})
        .add(EntityKind::Tag, "t2", {{"name", json::Value("work")}});
    scan.id("unused");
    const GraphResponse graph = scan.graph();
    const std::string p = scan.text("p");
    // The repeated tag reference gives its edge once: the page's graph library refuses a
    // repeated id.
    EXPECT_EQ(edge_ids(graph),
              (std::vector<std::string>{"person-organization-" + p,
                                        "person-tag-" + p + "-" + scan.text("t2"),
                                        "person-tag-" + p + "-" + scan.text("t1")}));
    EXPECT_EQ(graph.edges[0].label, "CTO");
    EXPECT_EQ(graph.edges[0].source_type, "person");
    EXPECT_EQ(graph.edges[0].target_type, "organization");
    EXPECT_EQ(graph.edges[0].strength, std::nullopt);
    EXPECT_EQ(graph.edges[1].target_type, "tag");
    EXPECT_EQ(graph.edges[1].label, std::nullopt);

    EXPECT_EQ(node(graph, p)->degree, 3);
    EXPECT_EQ(node(graph, scan.text("t2"))->degree, 1);
    EXPECT_EQ(node(graph, scan.text("q"))->degree, 0);

    // Tags by the workspace's tag order, once; numbers in reference order, repeats kept.
    const GraphNode& person = *node(graph, p);
    EXPECT_EQ(person.tags, (std::vector<std::string>{"friends", "work"}));
    EXPECT_EQ(json::to_string(person.metadata),
              R"({"importance":3,"is_starred":false,"tag_ids":[)" +
                  std::to_string(scan.number("t2")) + "," + std::to_string(scan.number("t1")) +
                  "," + std::to_string(scan.number("t2")) +
                  R"(],"is_stale_90d":true,"tag_colors":["#f00",null],"bio":null,)"
                  R"("organization_name":"Acme"})");
    EXPECT_EQ(node(graph, scan.text("q"))->tags, std::vector<std::string>{});
    EXPECT_EQ(node(graph, scan.text("o"))->tags, std::nullopt);
    EXPECT_TRUE(node(graph, scan.text("o"))->metadata.is_null());
}

TEST(GraphBuild, ProjectEdgesResolveMembersAndTagNumbers) {
    Scan scan;
    scan.add(EntityKind::Person, "p")
        .add(EntityKind::Organization, "o")
        .add(EntityKind::Tag, "t")
        .add(EntityKind::Tag, "u");
    scan.add(
        EntityKind::Project, "j",
        {{"people",
          json::Array{json::Object{{"person_id", scan.text("p")}, {"role", json::Value("lead")}},
                      json::Object{{"person_id", json::Value(3)}}, json::Value(scan.text("p"))}},
         {"organizations", json::Array{json::Object{{"organization_id", scan.text("o")}}}},
         {"tag_ids", json::Array{json::Value(scan.number("t")), json::Value(scan.text("u")),
                                 json::Value(scan.text("t")), json::Value(999),
                                 json::Value::from_double(1.5)}}});
    const GraphResponse graph = scan.graph();
    const std::string j = scan.text("j");
    EXPECT_EQ(edge_ids(graph),
              (std::vector<std::string>{"project-person-" + j + "-" + scan.text("p"),
                                        "project-organization-" + j + "-" + scan.text("o"),
                                        "project-tag-" + j + "-" + scan.text("t"),
                                        "project-tag-" + j + "-" + scan.text("u")}))
        << "a tag named by number and by UUID is one edge";
    for (const GraphEdge& edge : graph.edges) {
        EXPECT_EQ(edge.source, j);
        EXPECT_EQ(edge.source_type, std::nullopt);
        EXPECT_EQ(edge.target_type, std::nullopt);
    }
    EXPECT_EQ(node(graph, j)->degree, 4);
}

TEST(GraphBuild, ANodeIdAppearsOnceAndTheFirstWins) {
    Scan scan;
    // A tag file and a person file that carry the same id: one node, the person's.
    scan.add(EntityKind::Person, "shared", {{"name", json::Value("Ann")}})
        .add(EntityKind::Tag, "shared", {{"name", json::Value("tag")}})
        .add(EntityKind::Person, "p", {{"tag_ids", ids({scan.text("shared")})}});
    const GraphResponse graph = scan.graph();
    ASSERT_EQ(graph.nodes.size(), 2u);
    EXPECT_EQ(graph.nodes[0].type, "person");
    EXPECT_EQ(graph.nodes[0].label, "Ann");
    const std::vector<std::string> all = node_ids(graph);
    const std::set<std::string> unique(all.begin(), all.end());
    EXPECT_EQ(unique.size(), graph.nodes.size());
    EXPECT_EQ(edge_ids(graph).size(), 1u);
}

TEST(GraphBuild, PersonDetailsForTheFiltersAndSearch) {
    Scan scan;
    const std::string recent = time::format_offset(time::Timestamp{kNow.seconds - 10 * 86'400, 0});
    const std::string edge = time::format_offset(time::Timestamp{kNow.seconds - 90 * 86'400, 0});
    const std::string old = time::format_offset(time::Timestamp{kNow.seconds - 90 * 86'400 - 1, 0});
    scan.add(EntityKind::Person, "recent",
             {{"last_contact_at", json::Value(recent)},
              {"notes", json::Value("likes tea")},
              {"is_starred", json::Value(true)},
              {"importance", json::Value(5)}},
             "a body")
        .add(EntityKind::Person, "exactly 90 days", {{"last_contact_at", json::Value(edge)}},
             "grew up by the sea")
        .add(EntityKind::Person, "a second more",
             {{"last_contact_at", json::Value(old)}, {"is_starred", json::Value("yes")}}, "")
        .add(EntityKind::Person, "never", {{"organization_id", scan.text("ghost")}});
    const GraphResponse graph = scan.graph();
    struct Case {
        std::string name;
        bool stale;
        json::Value bio;
        bool starred;
        std::int64_t importance;
    };
    const Case cases[] = {
        {"recent", false, "likes tea", true, 5},
        {"exactly 90 days", false, "grew up by the sea", false, 3},
        {"a second more", true, nullptr, false, 3},
        {"never", true, nullptr, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value& metadata = node(graph, scan.text(c.name))->metadata;
        EXPECT_EQ(*metadata.find("is_stale_90d"), json::Value(c.stale));
        EXPECT_EQ(*metadata.find("bio"), c.bio);
        EXPECT_EQ(*metadata.find("is_starred"), json::Value(c.starred));
        EXPECT_EQ(*metadata.find("importance"), json::Value(c.importance));
        EXPECT_TRUE(metadata.find("organization_name")->is_null());
        EXPECT_EQ(*metadata.find("tag_colors"), json::Value(json::Array{}));
    }
}

TEST(GraphFocus, CenterByIdOrTypeAndNumber) {
    Scan scan;
    scan.add(EntityKind::Profile, "me").add(EntityKind::Person, "p").add(EntityKind::Tag, "t");
    const GraphResponse graph = scan.graph();
    const std::string p = scan.text("p");
    std::string upper = p;
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string number = std::to_string(scan.number("p"));
    struct Case {
        std::string node_id;
        std::optional<std::size_t> center;
    };
    const Case cases[] = {
        {p, 1},
        {"person-" + number, 1},
        {"person-+" + number, 1},
        {"self-" + std::to_string(scan.number("me")), 0},
        {"tag-" + std::to_string(scan.number("t")), 2},
        {"tag-" + number, std::nullopt},
        {upper, std::nullopt},
        {"{" + p + "}", std::nullopt},
        {Uuid::new_v4().to_string(), std::nullopt},
        {"person-", std::nullopt},
        {"person-4x", std::nullopt},
        {"person- 4", std::nullopt},
        {"person-+-4", std::nullopt},
        {"-" + number, std::nullopt},
        {"person", std::nullopt},
        {"person-99999999999999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node_id);
        EXPECT_EQ(find_center(graph, c.node_id), c.center);
    }
}

TEST(GraphFocus, PassesWalkEdgesBothWaysAndKeepFullGraphDegrees) {
    // a - b - c - d in a chain, plus a - e and an edge b - e between two neighbours of a.
    Scan scan;
    for (const char* name : {"a", "b", "c", "d", "e", "lonely"})
        scan.add(EntityKind::Person, name);
    auto link = [&](const std::string& name, const std::string& from, const std::string& to) {
        scan.add(EntityKind::Relationship, name,
                 {{"source_person_id", scan.text(from)}, {"target_person_id", scan.text(to)}});
    };
    link("ab", "a", "b");
    link("cb", "c", "b");  // walked against its direction from b
    link("cd", "c", "d");
    link("ea", "e", "a");
    link("be", "b", "e");
    const GraphResponse full = scan.graph();
    auto names = [&](const GraphResponse& graph) {
        std::set<std::string> out;
        for (const GraphNode& n : graph.nodes) {
            for (const char* name : {"a", "b", "c", "d", "e", "lonely"}) {
                if (n.id == scan.text(name))
                    out.insert(name);
            }
        }
        return out;
    };
    const std::size_t a = *find_center(full, scan.text("a"));
    const GraphResponse one = focus_graph(full, a, 1);
    EXPECT_EQ(names(one), (std::set<std::string>{"a", "b", "e"}));
    EXPECT_EQ(edge_ids(one), (std::vector<std::string>{"relationship-" + scan.text("ab"),
                                                       "relationship-" + scan.text("ea"),
                                                       "relationship-" + scan.text("be")}));
    EXPECT_EQ(one.nodes[1].degree, 3) << "b keeps its full-graph degree";
    const GraphResponse two = focus_graph(full, a, 2);
    EXPECT_EQ(names(two), (std::set<std::string>{"a", "b", "c", "e"}));
    EXPECT_EQ(two.edges.size(), 4u);

    const GraphResponse alone = focus_graph(full, *find_center(full, scan.text("lonely")), 2);
    EXPECT_EQ(names(alone), std::set<std::string>{"lonely"});
    EXPECT_TRUE(alone.edges.empty());
}

// The commands on a real workspace.
class GraphCommandsTest : public kithward_test::CommandFixture {};

TEST_F(GraphCommandsTest, EgoGraphDepthsAndUnknownNodes) {
    const auto a = put(EntityKind::Person, {{"name", json::Value("A")}});
    const auto b = put(EntityKind::Person, {{"name", json::Value("B")}});
    const auto c = put(EntityKind::Person, {{"name", json::Value("C")}});
    put(EntityKind::Relationship, {{"source_person_id", a.envelope.id.to_string()},
                                   {"target_person_id", b.envelope.id.to_string()}});
    put(EntityKind::Relationship, {{"source_person_id", b.envelope.id.to_string()},
                                   {"target_person_id", c.envelope.id.to_string()}});
    // The workspace's own profile is the self node, tied to every person.
    auto full = get_graph(state());
    ASSERT_TRUE(full.has_value()) << full.error().message;
    EXPECT_EQ(full->nodes.size(), 4u);
    EXPECT_EQ(full->edges.size(), 5u);

    struct Case {
        std::int64_t depth;
        std::size_t nodes;
    };
    const std::string center = "person-" + std::to_string(common::local_id(c.envelope.id));
    for (const Case& k : {Case{-5, 3}, Case{0, 3}, Case{1, 3}, Case{2, 4}, Case{99, 4}}) {
        SCOPED_TRACE(k.depth);
        auto ego = get_ego_graph(center, k.depth, state());
        ASSERT_TRUE(ego.has_value()) << ego.error().message;
        // Depth one from C: C, B and the self node; two passes reach A as well.
        EXPECT_EQ(ego->nodes.size(), k.nodes);
    }

    for (const std::string& missing :
         {std::string("person-1"), std::string("junk"), Uuid::new_v4().to_string()}) {
        SCOPED_TRACE(missing);
        auto ego = get_ego_graph(missing, 1, state());
        ASSERT_FALSE(ego.has_value());
        EXPECT_EQ(json::to_string(ego.error().to_json()),
                  R"({"code":"internal","message":"图谱节点不存在。","retryable":false})");
    }
}

// The ego graph as the walk was first written: every pass goes over every edge from the
// nodes reached before it.
GraphResponse walked_ego_graph(const GraphResponse& graph, std::size_t center, int passes) {
    std::map<std::string, std::size_t> place;
    for (std::size_t i = 0; i < graph.nodes.size(); ++i)
        place.emplace(graph.nodes[i].id, i);
    std::vector<bool> reached(graph.nodes.size(), false);
    reached[center] = true;
    for (int pass = 0; pass < passes; ++pass) {
        const std::vector<bool> before = reached;
        for (const GraphEdge& edge : graph.edges) {
            const std::size_t source = place.at(edge.source);
            const std::size_t target = place.at(edge.target);
            if (before[source])
                reached[target] = true;
            if (before[target])
                reached[source] = true;
        }
    }
    GraphResponse ego;
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        if (reached[i])
            ego.nodes.push_back(graph.nodes[i]);
    }
    for (const GraphEdge& edge : graph.edges) {
        if (reached[place.at(edge.source)] && reached[place.at(edge.target)])
            ego.edges.push_back(edge);
    }
    return ego;
}

template <typename Answer>
std::string ascii_text(const Answer& answer) {
    const std::string written = json::to_string(kithward_lib::commands::common::reply_json(answer));
    std::string ascii;
    kithward_lib::dispatch::append_ascii(ascii, written);
    return ascii;
}

// A kept reply's text in one piece.
std::string kept_text(const common::ReplyText& reply) {
    return reply.json ? *reply.json : reply.pieces->flat();
}

// Writes `fields` over the stored document `document` names, through the durable update.
void change(const AppState& state, EntityKind kind, const ws::EntityDocument& document,
            json::Object fields) {
    auto workspace = common::scan_workspace(state);
    ASSERT_TRUE(workspace.has_value());
    const ws::EntityDocument* scanned = workspace->find(kind, document.envelope.id);
    ASSERT_NE(scanned, nullptr);
    auto mutation = common::update_mutation(*scanned, common::actor(state), time::now());
    for (auto& [key, value] : fields)
        mutation.set_field(key, std::move(value));
    auto written = common::write_update(state, kind, *scanned, std::move(mutation),
                                        [](const ws::EntityDocument&) { return common::Empty{}; });
    ASSERT_TRUE(written.has_value()) << written.error().message;
}

void remove(const AppState& state, EntityKind kind, const ws::EntityDocument& document) {
    auto workspace = common::scan_workspace(state);
    ASSERT_TRUE(workspace.has_value());
    const ws::EntityDocument* scanned = workspace->find(kind, document.envelope.id);
    ASSERT_NE(scanned, nullptr);
    auto deleted = common::delete_entity(state, kind, *scanned);
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
}

json::Array id_texts(std::initializer_list<const ws::EntityDocument*> documents) {
    json::Array array;
    for (const ws::EntityDocument* document : documents)
        array.push_back(json::Value(document->envelope.id.to_string()));
    return array;
}

json::Array people(std::initializer_list<const ws::EntityDocument*> documents,
                   std::string_view key) {
    json::Array array;
    for (const ws::EntityDocument* document : documents)
        array.push_back(json::Object{{std::string(key), document->envelope.id.to_string()}});
    return array;
}

// The kept reply is the fresh build's text in ASCII after every kind of write, each taken
// in by bringing the kept graph up to date; so is every ego graph, put together from the
// kept records. Each case changes the workspace the cases before it left.
TEST_F(GraphCommandsTest, TheKeptReplyIsAlwaysTheFreshGraph) {
    const std::string lately =
        time::format_offset(time::Timestamp{time::now().seconds - 5 * 86'400, 0});
    const std::string long_ago =
        time::format_offset(time::Timestamp{time::now().seconds - 200 * 86'400, 0});
    const auto tag =
        put(EntityKind::Tag, {{"name", json::Value("friends")}, {"color", json::Value("#112233")}});
    const auto other_tag = put(EntityKind::Tag, {{"name", json::Value("work")}});
    const auto organization = put(EntityKind::Organization, {{"name", json::Value("Acme")}});
    const auto a =
        put(EntityKind::Person, {{"name", json::Value("Ann \u00e9\u6211")},
                                 {"organization_id", organization.envelope.id.to_string()},
                                 {"tag_ids", id_texts({&tag, &other_tag, &tag})}});
    const auto b = put(EntityKind::Person,
                       {{"name", json::Value("Bob")}, {"tag_ids", id_texts({&other_tag, &tag})}});
    const auto tess = put(EntityKind::Person, {{"name", json::Value("Tess")},
                                               {"last_contact_at", json::Value(long_ago)},
                                               {"tag_ids", id_texts({&tag})}});
    const auto ab = put(EntityKind::Relationship, {{"source_person_id", a.envelope.id.to_string()},
                                                   {"target_person_id", b.envelope.id.to_string()},
                                                   {"relation_type", json::Value("friend")}});
    // A person related to themselves: an edge with one node at both ends.
    put(EntityKind::Relationship, {{"source_person_id", tess.envelope.id.to_string()},
                                   {"target_person_id", tess.envelope.id.to_string()}});
    // Names that no document has yet: a tag number, a person id.
    const Uuid later_tag = Uuid::new_v4();
    const Uuid later_person = Uuid::new_v4();
    const auto project = put(EntityKind::Project,
                             {{"name", json::Value("Launch")},
                              {"people", people({&a, &b}, "person_id")},
                              {"organizations", people({&organization}, "organization_id")},
                              {"tag_ids", json::Array{json::Value(common::local_id(later_tag)),
                                                      json::Value(tag.envelope.id.to_string())}}});
    const auto waiting =
        put(EntityKind::Relationship, {{"source_person_id", b.envelope.id.to_string()},
                                       {"target_person_id", later_person.to_string()}});

    auto fresh_text = [&] {
        auto graph = get_graph(state());
        EXPECT_TRUE(graph.has_value());
        return ascii_text(*graph);
    };
    // Every node by both of its names, at both depths.
    auto check_ego_graphs = [&] {
        auto graph = get_graph(state());
        ASSERT_TRUE(graph.has_value());
        for (std::size_t i = 0; i < graph->nodes.size(); ++i) {
            const GraphNode& center = graph->nodes[i];
            for (const std::string& name :
                 {center.id, center.type + "-" + std::to_string(center.ref_id)}) {
                for (int depth : {1, 2}) {
                    SCOPED_TRACE(name + " depth " + std::to_string(depth));
                    auto ego = get_ego_graph_reply(name, depth, state());
                    ASSERT_TRUE(ego.has_value());
                    EXPECT_TRUE(ego->ascii);
                    EXPECT_EQ(*ego->json, ascii_text(walked_ego_graph(*graph, i, depth)));
                }
            }
        }
    };
    auto first = get_graph_reply(state());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(kept_text(*first), fresh_text());
    check_ego_graphs();
    auto again = get_graph_reply(state());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->pieces, first->pieces) << "an unchanged workspace hands out the kept text";

    std::optional<ws::EntityDocument> cy;
    std::optional<ws::EntityDocument> met;
    std::optional<ws::EntityDocument> extra_tag;
    std::optional<ws::EntityDocument> second_project;
    std::optional<ws::EntityDocument> bc;
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"a person created",
         [&] {
             cy =
                 put(EntityKind::Person, {{"name", json::Value("Cy")},
                                          {"organization_id", organization.envelope.id.to_string()},
                                          {"tag_ids", id_texts({&other_tag})}});
         }},
        {"a person renamed and retagged",
         [&] {
             change(state(), EntityKind::Person, b,
                    {{"name", json::Value("Bea")},
                     {"closeness", json::Value(5)},
                     {"tag_ids", id_texts({&tag})}});
         }},
        {"a person that a relationship named comes",
         [&] {
             put(EntityKind::Person, {{"name", json::Value("Late")}}, later_person);
         }},
        {"a tag created",
         [&] {
             extra_tag = put(EntityKind::Tag, {{"name", json::Value("new")}});
         }},
        {"a tag whose number a project names comes",
         [&] {
             put(EntityKind::Tag, {{"name", json::Value("numbered")}}, later_tag);
         }},
        {"a tag renamed",
         [&] {
             change(state(), EntityKind::Tag, tag, {{"name", json::Value("close friends")}});
         }},
        {"a tag recoloured",
         [&] {
             change(state(), EntityKind::Tag, tag, {{"color", json::Value("#445566")}});
         }},
        {"a tag deleted", [&] { remove(state(), EntityKind::Tag, other_tag); }},
        {"an organization created",
         [&] {
             put(EntityKind::Organization, {{"name", json::Value("Other")}});
         }},
        {"an organization renamed",
         [&] {
             change(state(), EntityKind::Organization, organization,
                    {{"name", json::Value("Acme Ltd")}});
         }},
        {"a relationship created",
         [&] {
             bc =
                 put(EntityKind::Relationship, {{"source_person_id", b.envelope.id.to_string()},
                                                {"target_person_id", cy->envelope.id.to_string()}});
         }},
        {"a relationship updated",
         [&] {
             change(state(), EntityKind::Relationship, ab,
                    {{"strength", json::Value(1)}, {"direction", json::Value("forward")}});
         }},
        {"a relationship deleted", [&] { remove(state(), EntityKind::Relationship, waiting); }},
        {"a project created",
         [&] {
             second_project =
                 put(EntityKind::Project, {{"name", json::Value("Two")},
                                           {"people", people({&*cy, &tess}, "person_id")},
                                           {"tag_ids", id_texts({&*extra_tag})}});
         }},
        {"a project updated",
         [&] {
             change(state(), EntityKind::Project, project,
                    {{"people", people({&b}, "person_id")}, {"name", json::Value("Launched")}});
         }},
        {"an interaction makes a person recent",
         [&] {
             met = put(EntityKind::Interaction, {{"occurred_at", json::Value(lately)},
                                                 {"people", people({&tess}, "person_id")}});
         }},
        {"the interaction deleted", [&] { remove(state(), EntityKind::Interaction, *met); }},
        {"a person's file edited",
         [&] {
             auto path = file_of(EntityKind::Person, a.envelope.id);
             std::string bytes = read(path);
             const auto at = bytes.find("Ann");
             ASSERT_NE(at, std::string::npos);
             bytes.replace(at, 3, "Ana");
             std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
         }},
        {"a person deleted", [&] { remove(state(), EntityKind::Person, a); }},
        {"an organization deleted",
         [&] { remove(state(), EntityKind::Organization, organization); }},
        {"a project deleted", [&] { remove(state(), EntityKind::Project, *second_project); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        // An ego graph first, then the whole; and the whole first after the next write.
        check_ego_graphs();
        auto kept = get_graph_reply(state());
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept_text(*kept), fresh_text());
    }
    // Many writes one after another: the text, grown into many pieces, is written out in
    // one piece again and stays the same.
    for (int i = 0; i < 60; ++i) {
        change(state(), EntityKind::Person, tess, {{"importance", json::Value(i)}});
        auto kept = get_graph_reply(state());
        ASSERT_TRUE(kept.has_value());
        EXPECT_LE(kept->pieces->pieces.size(), 128u);
        if (i % 20 == 19) {
            EXPECT_EQ(kept_text(*kept), fresh_text()) << i;
        }
    }
}

// A person's tag names follow the tags' scan order, however the scan came to hold the tags:
// read afresh by a second program, or brought up to date after each tag's creation, in
// either order of creation.
TEST_F(GraphCommandsTest, TagNamesFollowTheScanOrderWhateverTheWritesOrder) {
    std::vector<Uuid> ids(4);
    for (Uuid& id : ids)
        id = Uuid::new_v4();
    std::sort(ids.begin(), ids.end());
    json::Array named;
    for (const Uuid& id : ids)
        named.push_back(json::Value(id.to_string()));
    const auto person = put(EntityKind::Person, {{"name", json::Value("P")}, {"tag_ids", named}});
    ASSERT_TRUE(get_graph_reply(state()).has_value());
    // The last id first: a kept scan takes each in where it was read.
    const std::vector<std::size_t> order{3, 0, 2, 1};
    for (std::size_t i : order) {
        put(EntityKind::Tag, {{"name", json::Value("tag " + std::to_string(i))}}, ids[i]);
        ASSERT_TRUE(get_graph_reply(state()).has_value());
    }
    auto graph = get_graph(state());
    ASSERT_TRUE(graph.has_value());
    const GraphNode* node_of_person = node(*graph, person.envelope.id.to_string());
    ASSERT_NE(node_of_person, nullptr);
    EXPECT_EQ(*node_of_person->tags,
              (std::vector<std::string>{"tag 0", "tag 1", "tag 2", "tag 3"}));
    auto kept = get_graph_reply(state());
    ASSERT_TRUE(kept.has_value());
    const std::string here = kept_text(*kept);
    EXPECT_EQ(here, ascii_text(*graph));

    // The same folder read by another program from scratch gives the same bytes.
    auto second = user_.make_state();
    ASSERT_TRUE(workspace::open_workspace_blocking(root().string(), *second).has_value());
    auto there = get_graph_reply(*second);
    ASSERT_TRUE(there.has_value());
    EXPECT_EQ(kept_text(*there), here);
}

TEST_F(GraphCommandsTest, StalenessFollowsTheLastContactRule) {
    const auto quiet = put(EntityKind::Person, {{"name", json::Value("quiet")}});
    const std::string long_ago =
        time::format_offset(time::Timestamp{time::now().seconds - 200 * 86'400, 0});
    const std::string lately =
        time::format_offset(time::Timestamp{time::now().seconds - 5 * 86'400, 0});
    const auto marked = put(EntityKind::Person, {{"name", json::Value("marked")},
                                                 {"last_contact_at", json::Value(lately)}});
    const auto old_mark = put(EntityKind::Person, {{"name", json::Value("old")},
                                                   {"last_contact_at", json::Value(long_ago)}});
    // No command writes "last_contact_at": an interaction naming the person counts as well.
    const auto met = put(EntityKind::Person, {{"name", json::Value("met")},
                                              {"last_contact_at", json::Value(long_ago)}});
    const auto met_long_ago = put(EntityKind::Person, {{"name", json::Value("met long ago")}});
    put(EntityKind::Interaction,
        {{"occurred_at", json::Value(lately)},
         {"people", json::Array{json::Object{{"person_id", met.envelope.id.to_string()}}}}});
    put(EntityKind::Interaction,
        {{"occurred_at", json::Value(long_ago)},
         {"people",
          json::Array{json::Object{{"person_id", met_long_ago.envelope.id.to_string()}}}}});
    auto graph = get_graph(state());
    ASSERT_TRUE(graph.has_value());
    auto stale = [&](const ws::EntityDocument& person) {
        return *node(*graph, person.envelope.id.to_string())->metadata.find("is_stale_90d");
    };
    EXPECT_EQ(stale(quiet), json::Value(true));
    EXPECT_EQ(stale(marked), json::Value(false));
    EXPECT_EQ(stale(old_mark), json::Value(true));
    EXPECT_EQ(stale(met), json::Value(false));
    EXPECT_EQ(stale(met_long_ago), json::Value(true));
}

TEST_F(GraphCommandsTest, RegisteredRowsReadNodeIdAndDepth) {
    dispatch::Dispatcher dispatcher;
    dispatch::TaskPool tasks;
    ASSERT_TRUE(registry::register_commands(dispatcher));
    const auto person = put(EntityKind::Person, {{"name", json::Value("Ann")}});
    const std::string id = person.envelope.id.to_string();
    struct Case {
        std::string name;
        std::string command;
        std::string arguments;
        bool ok;
        std::string prefix;
    };
    const Case cases[] = {
        {"whole graph", "get_graph", "{}", true, R"({"nodes":[{"id":")"},
        {"ego by id", "get_ego_graph", R"({"nodeId":")" + id + R"(","depth":1})", true,
         R"({"nodes":[{"id":")"},
        {"snake-case key is not the argument", "get_ego_graph",
         R"({"node_id":")" + id + R"(","depth":1})", false,
         R"("invalid args `nodeId` for command `get_ego_graph`: command get_ego_graph missing required key nodeId")"},
        {"depth required", "get_ego_graph", R"({"nodeId":")" + id + R"("})", false,
         R"("invalid args `depth` for command `get_ego_graph`)"},
        {"depth as text", "get_ego_graph", R"({"nodeId":")" + id + R"(","depth":"2"})", false,
         R"("invalid args `depth` for command `get_ego_graph`)"},
        {"unknown node", "get_ego_graph", R"({"nodeId":"person-","depth":2})", false,
         R"({"code":"internal","message":"图谱节点不存在。","retryable":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dispatched =
            kithward_test::dispatch_here(dispatcher, dispatch::CommandContext{state(), tasks},
                                         c.command, kithward_test::call_args(c.arguments));
        ASSERT_TRUE(dispatched.reply);
        EXPECT_EQ(dispatched.reply->ok, c.ok) << dispatched.reply->text();
        EXPECT_TRUE(dispatched.reply->text().starts_with(c.prefix)) << dispatched.reply->text();
    }
}

TEST(GraphCommandsClosed, FailAsTheScanDoes) {
    AppState closed;
    auto graph = get_graph(closed);
    auto ego = get_ego_graph("person-1", 1, closed);
    for (const auto* error : {&graph.error(), &ego.error()}) {
        EXPECT_EQ(error->code, kithward_core::ErrorCode::WorkspaceUnavailable);
        EXPECT_EQ(error->message, "Workspace 未连接。");
        EXPECT_TRUE(error->retryable);
    }
}

}  // namespace
}  // namespace kithward_lib::commands::graph
