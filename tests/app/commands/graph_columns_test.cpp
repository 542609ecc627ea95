// The graph page's compact form, written from hand-made full replies: rows in the nodes'
// key order, a person's metadata as a row, edges naming their ends by the shortest
// beginnings of their ids with their usual ids left out, and texts of another shape refused.
#include "app/commands/graph/graph_columns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/commands/graph/graph.hpp"
#include "app/dispatch/reply_writer.hpp"
#include "app/dispatch/shape.hpp"
#include "core/json/json.hpp"
#include "core/uuid/uuid.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::graph {
namespace {

// Short node and edge records in the reply writer's compact form.
std::string node_json(const std::string& id, const std::string& type, const std::string& metadata) {
    // Builds one node record in the key order id, type, label, degree, metadata. The label is L
    // before the id, the degree is always 1, and metadata is pasted in as JSON text. So
    // node_json("p", "person", "null") gives
    // {"id":"p","type":"person","label":"Lp","degree":1,"metadata":null}.
    return R"({"id":")" + id + R"(","type":")" + type + R"(","label":"L)" + id +
           R"(","degree":1,"metadata":)" + metadata + "}";
}
// Builds one edge record. Relation and strength are JSON texts pasted in as they are, so a
// relation name must come with its quotes, and both default to null.
std::string edge(const std::string& id, const std::string& source, const std::string& target,
                 const std::string& type, const std::string& relation = "null",
                 const std::string& strength = "null") {
    // The label repeats the relation and the weight repeats the strength, which is why the compact
    // rows carry each pair only once; metadata is always null.
    return R"({"id":")" + id + R"(","source":")" + source + R"(","target":")" + target +
           R"(","type":")" + type + R"(","relation_type":)" + relation + R"(,"strength":)" +
           strength + R"(,"label":)" + relation + R"(,"weight":)" + strength +
           R"(,"metadata":null})";
}

// One node of each type the cases need. The self node's metadata string holds an escaped quote and
// a brace. Two persons have the keys importance and tag_ids, one with a repeated tag id and one
// with none. A third person has other keys. Then come a tag and an organization.
const std::string kNodes = node_json("s", "self", R"({"bio":"b\"}","city":null})") + "," +
                           node_json("p", "person", R"({"importance":4,"tag_ids":[7,7]})") + "," +
                           node_json("q", "person", R"({"importance":2,"tag_ids":[]})") + "," +
                           node_json("r", "person", R"({"is_starred":true})") + "," +
                           node_json("t", "tag", "null") + "," +
                           node_json("o", "organization", "null");
// The node keys as node_json writes them, and the metadata keys in the order that p's and q's
// metadata gives them.
const std::string kKeys =
    R"({"node_keys":["id","type","label","degree","metadata"],"metadata_keys":["importance","tag_ids"],)";
// The expected rows keep kNodes' order. The metadata of p and q shrinks to value arrays such as
// [4,[7,7]]. The metadata of the self node and of r has other keys, so it stays a whole object,
// with the escaped quote kept as written.
const std::string kRows =
    R"("nodes":[["s","self","Ls",1,{"bio":"b\"}","city":null}],["p","person","Lp",1,[4,[7,7]]],)"
    R"(["q","person","Lq",1,[2,[]]],["r","person","Lr",1,{"is_starred":true}],)"
    R"(["t","tag","Lt",1,null],["o","organization","Lo",1,null]],)";

// compact is the text columns_text must give, or nullopt where the full text must be refused.
struct Case {
    const char* name;
    std::string full;
    std::optional<std::string> compact;
};

// In the third case each end is named by its shortest beginning that no other node id shares. ab1
// and ab2 share ab with each other and with abc-d, so both keep all three characters. c needs only
// one. abc-d becomes abc, the first beginning that ab1 and ab2 lack. person-tag-c-abc-d is still
// the usual id for its two ends, so its row carries no id rest.
TEST(GraphColumns, RowsNamesAndUsualIds) {
    // In the second case, edge types are numbered in the order first met. Each row is [type
    // number, source, target, relation, strength, id rest], cut after its last non-null value. A
    // usual id is dropped: self-person-p ends in its target p, person-organization-p in its source
    // p, and person-tag-p-t in source, dash and target. relationship-R1 keeps R1, and
    // person-tag-q-t-odd keeps q-t-odd with nulls before it. The repeated edge appears twice.
    const Case cases[] = {
        {"an empty graph", R"({"nodes":[],"edges":[]})",
         R"({"node_keys":[],"metadata_keys":[],"nodes":[],"edge_types":[],"edges":[]})"},
        {"every kind of edge id",
         R"({"nodes":[)" + kNodes + R"(],"edges":[)" +
             edge("self-person-p", "s", "p", "self_person", R"("friend")", "3") + "," +
             edge("self-person-q", "s", "q", "self_person", "null", "3") + "," +
             edge("relationship-R1", "p", "q", "relationship", R"("\u914d")", "5") + "," +
             edge("person-organization-p", "p", "o", "person_organization") + "," +
             edge("person-tag-p-t", "p", "t", "person_tag") + "," +
             edge("person-tag-p-t", "p", "t", "person_tag") + "," +
             edge("person-tag-q-t-odd", "q", "t", "person_tag") + "]}",
         kKeys + kRows +
             R"("edge_types":["self_person","relationship","person_organization","person_tag"],)"
             R"("edges":[[0,"s","p","friend",3],[0,"s","q",null,3],)"
             R"([1,"p","q","\u914d",5,"R1"],[2,"p","o"],)"
             R"([3,"p","t"],[3,"p","t"],[3,"q","t",null,null,"q-t-odd"]]})"},
        {"ends named by the shortest beginnings of their ids that no other id shares",
         R"({"nodes":[)" + node_json("ab1", "tag", "null") + "," + node_json("ab2", "tag", "null") +
             "," + node_json("c", "tag", "null") + "," + node_json("abc-d", "tag", "null") +
             R"(],"edges":[)" + edge("person-tag-ab1-c", "ab1", "c", "person_tag") + "," +
             edge("person-tag-c-abc-d", "c", "abc-d", "person_tag") + "," +
             edge("person-tag-ab2-ab1", "ab2", "ab1", "person_tag") + "]}",
         R"({"node_keys":["id","type","label","degree","metadata"],"metadata_keys":[],)"
         R"("nodes":[["ab1","tag","Lab1",1,null],["ab2","tag","Lab2",1,null],)"
         R"(["c","tag","Lc",1,null],["abc-d","tag","Labc-d",1,null]],)"
         R"("edge_types":["person_tag"],"edges":[[0,"ab1","c"],[0,"c","abc"],[0,"ab2","ab1"]]})"},
        {"not a graph", R"({"items":[]})", std::nullopt},
        {"text after the graph", R"({"nodes":[],"edges":[]} )", std::nullopt},
        {"a node of other keys",
         R"({"nodes":[{"id":"a","type":"tag"},{"id":"b","label":"tag"}],"edges":[]})",
         std::nullopt},
        {"an edge to no node",
         R"({"nodes":[)" + kNodes + R"(],"edges":[)" +
             edge("person-tag-p-x", "p", "x", "person_tag") + "]}",
         std::nullopt},
        {"an edge id without its kind's prefix",
         R"({"nodes":[)" + kNodes + R"(],"edges":[)" + edge("tie-p-t", "p", "t", "person_tag") +
             "]}",
         std::nullopt},
        {"a text cut short", R"({"nodes":[{"id":"a)", std::nullopt},
    };
    // Comparing optionals checks a refusal as well as a text. The refused cases are a text with a
    // space after the graph, nodes without the usual keys, an edge to an id no node has, an id
    // without its kind's prefix, and a cut text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(columns_text(c.full), c.compact);
    }
}

// The names of nodes kept as nodes come and go are those of the same ids named afresh, and
// the same as named from their texts; each change reports exactly the other nodes whose
// names it changed. The ids share long beginnings, so that names reach past the dashes.
TEST(GraphColumns, NamesFollowNodesThatComeAndGo) {
    // The fixed seed makes the 400 steps the same on every run.
    std::mt19937 random(7);
    // Each id keeps one of three zero-filled beginnings of 7, 11 or 15 characters and takes the
    // rest from a fresh v4 id's text. The dashes therefore stay in place, and many ids agree up to
    // and past a dash.
    auto id = [&] {
        // Three kinds of beginning, then random digits: many ids alike up to a dash.
        static const char* const kBeginnings[] = {"0000000", "00000000-00", "00000000-0000-4"};
        std::string text = kBeginnings[random() % 3];
        const std::string canonical = kithward_core::Uuid::new_v4().to_string();
        text += canonical.substr(text.size());
        return *kithward_core::Uuid::parse_canonical(text);
    };
    // ids is the plain list the three namings are checked against; names is the IdPrefixes kept up
    // to date one insert or erase at a time.
    std::vector<kithward_core::Uuid> ids;
    IdPrefixes names;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        // changed receives the ids whose name length the step reports as changed. before holds
        // every id's length ahead of the step, in the order of ids.
        std::vector<kithward_core::Uuid> changed;
        std::vector<std::uint8_t> before;
        for (const auto& node : ids)
            before.push_back(names.length(node));
        // Below eight ids the step always inserts. Otherwise it inserts two times in three and
        // erases one time in three, so the set grows while still losing nodes.
        const bool in = ids.size() < 8 || random() % 3 != 0;
        kithward_core::Uuid touched;
        if (in) {
            touched = id();
            ids.push_back(touched);
            names.insert(touched, changed);
        } else {
            // The erased id leaves ids and before at the same index, so before[i] still belongs to
            // ids[i] afterwards.
            const std::size_t at = random() % ids.size();
            touched = ids[at];
            ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
            before.erase(before.begin() + static_cast<std::ptrdiff_t>(at));
            names.erase(touched, changed);
        }
        // The same lengths must come from an IdPrefixes built at once from the whole list, and
        // from prefix_lengths over the canonical texts, read in the order of ids.
        const IdPrefixes afresh(ids);
        std::vector<std::string> texts;
        for (const auto& node : ids)
            texts.push_back(node.to_string());
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        const std::vector<std::uint8_t> from_texts = prefix_lengths(views);
        std::vector<kithward_core::Uuid> renamed;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(names.length(ids[i]), afresh.length(ids[i]));
            EXPECT_EQ(names.length(ids[i]), from_texts[i]);
            // An inserted id is the last of ids and has no entry in before. The touched id itself
            // is left out, so renamed holds only other ids whose length moved.
            if (i < before.size() && !(ids[i] == touched) && before[i] != names.length(ids[i]))
                renamed.push_back(ids[i]);
        }
        // An erased id no longer has a length; an inserted one has the length a fresh build gives
        // it.
        EXPECT_EQ(names.length(touched), in ? afresh.length(touched) : 0);
        // Both lists are sorted before comparing, since only which ids changed is checked, not the
        // order they were reported in; a missing or extra id fails.
        std::sort(changed.begin(), changed.end());
        std::sort(renamed.begin(), renamed.end());
        EXPECT_EQ(changed, renamed);
    }
}

// The page's type of the compact form is printed from CompactGraph's description: the text
// holds exactly its keys, each an array (a list, or a key list of one of two lengths).
TEST(GraphColumns, HoldsTheKeysItsDescriptionTellsThePage) {
    // One usual edge is enough for every key of the compact form to hold something.
    const auto text = columns_text(R"({"nodes":[)" + kNodes + R"(],"edges":[)" +
                                   edge("person-tag-p-t", "p", "t", "person_tag") + "]}");
    ASSERT_TRUE(text);
    const auto value = kithward_core::json::parse(*text);
    ASSERT_TRUE(value.has_value() && value->is_object());
    // Equal counts, with every described key present, mean the text has exactly the described keys
    // and no others.
    const auto fields = dispatch::shape_of<CompactGraph>().fields();
    EXPECT_EQ(value->if_object()->size(), fields.size());
    for (const dispatch::FieldShape& field : fields) {
        SCOPED_TRACE(std::string(field.key));
        const kithward_core::json::Value* member = value->find(field.key);
        ASSERT_NE(member, nullptr);
        EXPECT_TRUE(member->is_array());
        using Kind = dispatch::Shape::Kind;
        const auto& shape = field.shape;
        // Row arrays are described as lists, and a key list as one of two tuples.
        EXPECT_TRUE(shape.kind == Kind::List ||
                    (shape.kind == Kind::OneOf && shape.element.size() == 2 &&
                     shape.element[0].kind == Kind::Tuple && shape.element[1].kind == Kind::Tuple));
    }
}

// What the compact form takes of an edge, taken from the edge as the kept graph writes it,
// is what is read back from the edge's written record, and refused where that is.
TEST(GraphColumns, AnEdgeGivesWhatItsRecordGives) {
    // Fresh ids give the canonical texts that the usual-id cases are built from.
    const auto p = kithward_core::Uuid::new_v4(), q = kithward_core::Uuid::new_v4(),
               t = kithward_core::Uuid::new_v4();
    // with sets the relation and the strength and mirrors the strength into weight, as the edge
    // helper above does.
    auto with = [](GraphEdge edge, std::optional<std::string> relation,
                   std::optional<std::int64_t> strength) {
        edge.relation_type = std::move(relation);
        edge.strength = strength;
        edge.weight = strength;
        return edge;
    };
    const std::string ps = p.to_string(), qs = q.to_string(), ts = t.to_string();
    struct Case {
        const char* name;
        GraphEdge edge;
        bool encodable;
    };
    // An id that is only its kind's prefix still encodes, as does one with an unusual rest. An id
    // with another kind's prefix, or a kind outside those the graph writes, is refused by both
    // readings.
    const Case cases[] = {
        {"the owner's tie", with(graph_edge("self-person-" + qs, p, q, "self_person"), "friend", 3),
         true},
        {"a relationship, its kind in Chinese",
         with(graph_edge("relationship-" + ts, p, q, "relationship"), "\u914d\u5076", 5), true},
        {"a relationship without a kind",
         with(graph_edge("relationship-" + ts, p, q, "relationship"), std::nullopt, 2), true},
        {"a kind without a strength",
         with(graph_edge("self-person-" + qs, p, q, "self_person"), "x\"y", std::nullopt), true},
        {"a person's organization",
         graph_edge("person-organization-" + ps, p, q, "person_organization"), true},
        {"a person's tag", graph_edge("person-tag-" + ps + "-" + ts, p, t, "person_tag"), true},
        {"an id not its kind's usual one",
         graph_edge("project-tag-" + qs + "-" + ts + "-odd", q, t, "project_tag"), true},
        {"an id the prefix alone", graph_edge("project-person-", q, p, "project_person"), true},
        {"an id of another kind's prefix", graph_edge("person-tag-" + ps, p, t, "project_tag"),
         false},
        {"a kind the graph never writes", graph_edge("tie-" + ps, p, t, "tie"), false},
    };
    kithward_test::for_each_case(cases, [](const Case& c) {
        dispatch::ReplyWriter writer;
        // The same edge is written as a record by the reply writer. That lets the overload taking
        // the GraphEdge be compared with the one taking the record text.
        common::write_reply(writer, c.edge);
        const std::string record = std::move(writer).take();
        // Both outputs start with a marker text. Encoding appends, and a refused edge must leave
        // its output as it found it.
        std::string from_edge = "before";
        std::string from_record = "before";
        EXPECT_EQ(encode_edge_columns(c.edge, from_edge), c.encodable);
        EXPECT_EQ(encode_edge_columns(record, from_record), c.encodable);
        // Where both encode, they must append the very same bytes.
        if (c.encodable)
            EXPECT_EQ(from_edge, from_record);
        else
            EXPECT_EQ(from_edge, "before");
    });
}

// The compact form put together from each record's part, as the kept graph keeps them, is
// the one read from the whole text; where that one could not be written, or a node's keys
// differ, there is none.
TEST(GraphColumns, PutTogetherFromTheRecordsAsReadFromTheText) {
    // Six random ids stand for the nodes s, p, q, r, t and o in that order, so node i of every run
    // has id ids[i].
    std::vector<kithward_core::Uuid> ids(6);
    for (auto& id : ids)
        id = kithward_core::Uuid::new_v4();
    auto text = [&](std::size_t i) { return ids[i].to_string(); };
    const std::string s = text(0), p = text(1), q = text(2), r = text(3), t = text(4), o = text(5);
    // Here q's metadata is an empty object, while r holds the metadata keys.
    const std::vector<std::string> nodes = {
        node_json(s, "self", R"({"bio":"b\"}","city":null})"),
        node_json(p, "person", R"({"importance":4,"tag_ids":[7,7]})"),
        node_json(q, "person", R"({})"),
        node_json(r, "person", R"({"importance":2,"tag_ids":[]})"),
        node_json(t, "tag", "null"),
        node_json(o, "organization", "null")};
    // Each inner vector of edges is one run of records, encoded in a single call. composed tells
    // whether composing must succeed.
    struct Run {
        const char* name;
        std::vector<std::string> nodes;
        std::vector<std::vector<std::string>> edges;  // runs of records
        bool composed;
    };
    // Three runs must give no compact text. In one, a second person's metadata has only
    // importance, so the metadata keys differ. In another, an edge to r names no node of that run.
    // The third has a kind the graph never writes.
    const std::vector<Run> runs = {
        {"no nodes", {}, {}, true},
        {"every kind of edge id, several to a run",
         nodes,
         {{edge("self-person-" + p, s, p, "self_person", R"("friend")", "3")},
          {edge("relationship-R1", p, q, "relationship", R"("\u914d")", "5")},
          {edge("person-organization-" + p, p, o, "person_organization"),
           edge("person-tag-" + p + "-" + t, p, t, "person_tag")},
          {edge("project-tag-" + q + "-" + t + "-odd", q, t, "project_tag")},
          {edge("person-tag-" + r + "-" + t, r, t, "person_tag")}},
         true},
        {"a person's metadata of other keys",
         {nodes[0], nodes[1], node_json(q, "person", R"({"importance":2})")},
         {},
         false},
        {"an edge to no node",
         {nodes[0], nodes[1]},
         {{edge("self-person-" + r, s, r, "self_person")}},
         false},
        {"an edge of a kind the graph never writes",
         nodes,
         {{edge("tie-" + p, p, t, "tie")}},
         false},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        // The full text and the encoded buffer grow side by side. node_at records where each
        // node's encoded part begins and how long it is.
        std::string full = R"({"nodes":[)";
        std::string encoded;
        std::vector<std::pair<std::size_t, std::size_t>> node_at, edge_at;
        std::vector<kithward_core::Uuid> node_ids;
        for (std::size_t i = 0; i < run.nodes.size(); ++i) {
            full += (i > 0 ? "," : "") + run.nodes[i];
            const std::size_t at = encoded.size();
            // Every node must encode, even in the runs expected to fail, so any failure comes from
            // composing.
            ASSERT_TRUE(encode_node_columns(run.nodes[i], encoded));
            node_at.emplace_back(at, encoded.size() - at);
            node_ids.push_back(ids[i]);
        }
        full += R"(],"edges":[)";
        bool encodable = true;
        for (std::size_t i = 0; i < run.edges.size(); ++i) {
            std::string records;
            for (const std::string& record : run.edges[i])
                records += (records.empty() ? "" : ",") + record;
            full += (i > 0 ? "," : "") + records;
            const std::size_t at = encoded.size();
            // The call comes before && so that every run is still encoded and placed after a
            // refused one. A refused run appends nothing, so its place has length zero.
            encodable = encode_edge_columns(records, encoded) && encodable;
            edge_at.emplace_back(at, encoded.size() - at);
        }
        full += "]}";
        // Views into encoded are taken only now that it no longer grows, since growing could move
        // its bytes. node_ids is likewise full before its elements' addresses are taken.
        std::vector<NodeColumns> node_columns;
        for (std::size_t i = 0; i < run.nodes.size(); ++i)
            node_columns.push_back(NodeColumns{
                &node_ids[i], std::string_view(encoded).substr(node_at[i].first, node_at[i].second),
                run.nodes[i]});
        std::vector<std::string_view> edge_columns;
        for (const auto& [at, length] : edge_at)
            edge_columns.push_back(std::string_view(encoded).substr(at, length));
        // Composing is tried only when every run encoded; otherwise the run counts as having no
        // compact text.
        const auto composed =
            encodable ? compose_columns(node_columns, edge_columns) : std::nullopt;
        EXPECT_EQ(composed.has_value(), run.composed);
        if (composed) {
            // A composed text must equal what columns_text reads from the whole text.
            EXPECT_EQ(composed, columns_text(full));
        }
    }
}

}  // namespace
}  // namespace kithward_lib::commands::graph
