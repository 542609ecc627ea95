// The relationship graph: hand-made scans for each edge kind, ids, degrees, person details
// and the ego graph's walk.
#include "app/commands/graph/graph.hpp"

#include "tests/app/commands/graph_test_util.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::graph {
namespace {

using namespace graph_test;

// Even with no nodes or edges, the serialized reply carries both keys as empty arrays rather than
// leaving them out.
TEST(GraphBuild, EmptyWorkspaceIsAnEmptyGraph) {
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(Scan().graph())),
              R"({"nodes":[],"edges":[]})");
}

// Nodes come out grouped by kind (profile, person, organization, tag, project), whatever order the
// documents were added in. Interactions never become nodes, and the second profile adds no node at
// all: only the first profile appears, typed "self".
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
    // Tag t1's name is the number 7, so its label falls back to empty text, while ref_id still
    // carries the tag's local number.
    EXPECT_EQ(graph.nodes[3].label, "") << "a name that is not text";
    EXPECT_EQ(graph.nodes[3].ref_id, scan.number("t1"));
    // The only edge joins the self node to the single person, and its id is built from
    // "self-person-" and the person's UUID text.
    EXPECT_EQ(edge_ids(graph), std::vector<std::string>{"self-person-" + scan.text("p1")});

    // With no profile there is no self node, so persons stand alone with no edges and a degree of
    // zero.
    Scan without_profile;
    without_profile.add(EntityKind::Person, "p1").add(EntityKind::Person, "p2");
    const GraphResponse lonely = without_profile.graph();
    EXPECT_EQ(lonely.nodes.size(), 2u);
    EXPECT_TRUE(lonely.edges.empty());
    for (const GraphNode& n : lonely.nodes)
        EXPECT_EQ(n.degree, 0);
}

// Closeness becomes both strength and weight of the self-to-person edge only when it is a JSON
// integer that fits in 64 bits. Every other form falls back to 3, including "5e0", whose value is
// whole but whose text is not an integer literal.
TEST(GraphBuild, SelfPersonStrengthReadsOnlyIntegers) {
    const kithward_test::NamedCase<std::optional<json::Value>, std::int64_t> cases[] = {
        {"missing", std::nullopt, 3},
        {"null", json::Value(), 3},
        {"fraction", json::Value::from_double(2.5), 3},
        {"exponent", json::Value(json::Number::from_text("5e0")), 3},
        {"text", json::Value("4"), 3},
        {"integer", json::Value(5), 5},
        {"negative integer", json::Value(-2), -2},
        {"beyond 64 bits", json::Value(json::Number::from_text("99999999999999999999")), 3},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        Scan scan;
        // relationship_type supplies both relation_type and label of the self edge.
        json::Object fields{{"relationship_type", json::Value("朋友")}};
        // The "missing" case leaves the key out entirely, which differs from the "null" case that
        // stores an explicit JSON null.
        if (c.input)
            fields.emplace("closeness", *c.input);
        scan.add(EntityKind::Profile, "me").add(EntityKind::Person, "p", std::move(fields));
        const GraphResponse graph = scan.graph();
        ASSERT_EQ(graph.edges.size(), 1u);
        const GraphEdge& edge = graph.edges[0];
        EXPECT_EQ(edge.strength, c.expected);
        EXPECT_EQ(edge.weight, c.expected);
        EXPECT_EQ(edge.relation_type, "朋友");
        EXPECT_EQ(edge.label, "朋友");
        EXPECT_EQ(edge.source, scan.text("me"));
        EXPECT_EQ(edge.target, scan.text("p"));
    });
}

// A relationship document becomes an edge only when both end fields are text that parses as a UUID
// naming an existing node. Parsing tolerates braces and upper case, either end may be any node
// kind (the organization works), and an edge to itself is kept.
TEST(GraphBuild, RelationshipEdgesNeedTwoEndsThatNameNodes) {
    Scan scan;
    scan.add(EntityKind::Person, "a")
        .add(EntityKind::Person, "b")
        .add(EntityKind::Organization, "o");
    const kithward_test::NamedCase<json::Object, bool> cases[] = {
        {"two persons",
         {{"source_person_id", scan.text("a")}, {"target_person_id", scan.text("b")}},
         true},
        {"upper-case and braces read leniently",
         {{"source_person_id", json::Value("{" + scan.text("a") + "}")},
          {"target_person_id", json::Value([&] {
               // Upper-casing the UUID text exercises the lenient parse; passing bytes as unsigned
               // char keeps std::toupper defined for bytes above 127.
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
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // Each case works on a copy, so the relationship "r" added for one case never reaches the
        // next; the base scan holds only the three nodes.
        Scan copy = scan;
        copy.add(EntityKind::Relationship, "r", c.input);
        const GraphResponse graph = copy.graph();
        // Ends that fail to resolve drop the edge without any error, so the graph simply has zero
        // edges.
        ASSERT_EQ(graph.edges.size(), c.expected ? 1u : 0u);
        if (!c.expected)
            return;
        const GraphEdge& edge = graph.edges[0];
        // The edge id uses the relationship document's own UUID, not the UUIDs of its ends.
        EXPECT_EQ(edge.id, "relationship-" + copy.text("r"));
        // Both types read "person" even when one end is the organization, so they follow the edge
        // kind rather than the kind of the node at that end.
        EXPECT_EQ(edge.source_type, "person");
        EXPECT_EQ(edge.target_type, "person");
        // Each edge adds one to the degree at each end, so two distinct ends give 1 + 1 and a loop
        // on "a" gives "a" alone a degree of 2; either way the total is 2.
        std::int64_t total = 0;
        for (const GraphNode& n : graph.nodes)
            total += *n.degree;
        EXPECT_EQ(total, 2) << "both ends counted, twice for a loop";
    });
}

// Compares the whole serialized edge, key order included. An empty relation_type serializes as
// null and takes the label to null with it. A missing direction reads "undirected", missing notes
// read null, and the metadata carries the relationship's local number.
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
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(graph.edges[1].metadata)),
              R"({"direction":"source_to_target","notes":"met at work","relationship_id":)" +
                  std::to_string(scan.number("r2")) + "}");
    // r2 sends no strength, so it falls back to 3, the same default closeness uses.
    EXPECT_EQ(graph.edges[1].strength, 3);
    EXPECT_EQ(graph.edges[1].label, "同事");
}

// organization_id gives one person-organization edge, labelled with the person's title and with no
// strength. tag_ids gives one person-tag edge per distinct known tag in reference order; the
// unknown UUID and "junk" are dropped. Person q has a numeric organization_id and a non-array
// tag_ids, so it gets no edges.
TEST(GraphBuild, PersonOrganizationAndTagEdges) {
    Scan scan;
    // scan.text("o"), "t1" and "t2" are called before those documents are added; id() mints each
    // UUID on first use, and the later add reuses it.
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
    // A name that gets an id but no document must add no node and no edge.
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

    // p's degree counts the organization edge and two tag edges; t2 gets 1 even though p
    // references it twice.
    EXPECT_EQ(node(graph, p)->degree, 3);
    EXPECT_EQ(node(graph, scan.text("t2"))->degree, 1);
    EXPECT_EQ(node(graph, scan.text("q"))->degree, 0);

    // Tags by the workspace's tag order, once; numbers in reference order, repeats kept.
    const GraphNode& person = *node(graph, p);
    EXPECT_EQ(person.tags, (std::vector<std::string>{"friends", "work"}));
    // importance defaults to 3 and is_starred to false. With no last_contact_at the person counts
    // as stale. tag_colors follows the tags order, with null for a tag that has no color, and
    // organization_name is read from the linked organization.
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(person.metadata)),
              R"({"importance":3,"is_starred":false,"tag_ids":[)" +
                  std::to_string(scan.number("t2")) + "," + std::to_string(scan.number("t1")) +
                  "," + std::to_string(scan.number("t2")) +
                  R"(],"is_stale_90d":true,"tag_colors":["#f00",null],"bio":null,)"
                  R"("organization_name":"Acme"})");
    // A person whose tag_ids is not an array still gets an empty tags list, while the organization
    // node has no tags and no metadata at all.
    EXPECT_EQ(node(graph, scan.text("q"))->tags, std::vector<std::string>{});
    EXPECT_EQ(node(graph, scan.text("o"))->tags, std::nullopt);
    EXPECT_EQ(node(graph, scan.text("o"))->metadata, std::nullopt);
}

// people entries may be objects with a person_id or bare UUID text. The entry whose person_id is
// the number 3 is dropped, and p listed twice yields one edge. tag_ids accepts a tag's local
// number or its UUID text; 999 names no tag and 1.5 is not an integer, so both are dropped.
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
    // Project edges leave both end types unset, unlike relationship and person edges.
    for (const GraphEdge& edge : graph.edges) {
        EXPECT_EQ(edge.source, j);
        EXPECT_EQ(edge.source_type, std::nullopt);
        EXPECT_EQ(edge.target_type, std::nullopt);
    }
    EXPECT_EQ(node(graph, j)->degree, 4);
}

// Here kind order and insertion order both put the person first, so the surviving node for the
// shared id is the person's. p's tag reference to that id still yields exactly one edge.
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

// A contact counts as stale only when it is more than 90 days before now: exactly 90 × 86,400
// seconds back is fresh, one second more is stale, and no date at all is stale. bio prefers notes,
// then a non-empty body, else null. is_starred is true only for JSON true, so "yes" gives false.
// An organization_id naming nothing gives a null organization_name.
TEST(GraphBuild, PersonDetailsForTheFiltersAndSearch) {
    Scan scan;
    // 86,400 is the number of seconds in a day, so this is ten days before the fixed kNow.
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
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const json::Value metadata =
            kithward_lib::commands::common::reply_json(node(graph, scan.text(c.name))->metadata);
        EXPECT_EQ(*metadata.find("is_stale_90d"), json::Value(c.stale));
        EXPECT_EQ(*metadata.find("bio"), c.bio);
        EXPECT_EQ(*metadata.find("is_starred"), json::Value(c.starred));
        EXPECT_EQ(*metadata.find("importance"), json::Value(c.importance));
        EXPECT_TRUE(metadata.find("organization_name")->is_null());
        EXPECT_EQ(*metadata.find("tag_colors"), json::Value(json::Array{}));
    });
}

// find_center accepts either the node's exact UUID text or "<type>-<local number>", where the type
// must be the node's own ("self" for the profile). The number may carry one leading plus sign but
// no spaces, second sign, trailing text or value past 64 bits. Upper-case or braced UUID text
// fails here, so this lookup is stricter than the lenient parse of relationship ends. An unknown
// UUID and the empty string return nothing.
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

// focus_graph walks edges in both directions from the center up to the given number of hops. It
// keeps only the edges whose two ends were both reached, keeps them in full-graph order, and
// leaves node degrees as they were in the full graph. From a, one hop reaches b and e, with edges
// ab, ea and be. Two hops add c and the edge cb, while cd stays out because d is three hops away.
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
    // Maps node ids back to the readable names, so the assertions compare sets regardless of node
    // order.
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
    // nodes[1] is b because the focused graph keeps full-graph node order; b's full-graph degree
    // counts ab, cb and be.
    EXPECT_EQ(one.nodes[1].degree, 3) << "b keeps its full-graph degree";
    const GraphResponse two = focus_graph(full, a, 2);
    EXPECT_EQ(names(two), (std::set<std::string>{"a", "b", "c", "e"}));
    EXPECT_EQ(two.edges.size(), 4u);

    // A node with no edges focuses to itself alone, whatever the depth.
    const GraphResponse alone = focus_graph(full, *find_center(full, scan.text("lonely")), 2);
    EXPECT_EQ(names(alone), std::set<std::string>{"lonely"});
    EXPECT_TRUE(alone.edges.empty());
}

}  // namespace
}  // namespace kithward_lib::commands::graph
