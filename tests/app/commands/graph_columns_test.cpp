// The graph page's compact form, written from hand-made full replies: rows in the nodes'
// key order, a person's metadata as a row, edges as places with their usual ids left out,
// and texts of another shape refused.
#include "app/commands/graph_columns.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kithward_lib::commands::graph {
namespace {

// Short node and edge records in the reply writer's compact form.
std::string node(const std::string& id, const std::string& type, const std::string& metadata) {
    return R"({"id":")" + id + R"(","type":")" + type + R"(","label":"L)" + id +
           R"(","degree":1,"metadata":)" + metadata + "}";
}
std::string edge(const std::string& id, const std::string& source, const std::string& target,
                 const std::string& type, const std::string& relation = "null",
                 const std::string& strength = "null") {
    return R"({"id":")" + id + R"(","source":")" + source + R"(","target":")" + target +
           R"(","type":")" + type + R"(","relation_type":)" + relation + R"(,"strength":)" +
           strength + R"(,"label":)" + relation + R"(,"weight":)" + strength +
           R"(,"metadata":null})";
}

const std::string kNodes = node("s", "self", R"({"bio":"b\"}","city":null})") + "," +
                           node("p", "person", R"({"importance":4,"tag_ids":[7,7]})") + "," +
                           node("q", "person", R"({"importance":2,"tag_ids":[]})") + "," +
                           node("r", "person", R"({"is_starred":true})") + "," +
                           node("t", "tag", "null") + "," + node("o", "organization", "null");
const std::string kKeys =
    R"({"node_keys":["id","type","label","degree","metadata"],"metadata_keys":["importance","tag_ids"],)";
const std::string kRows =
    R"("nodes":[["s","self","Ls",1,{"bio":"b\"}","city":null}],["p","person","Lp",1,[4,[7,7]]],)"
    R"(["q","person","Lq",1,[2,[]]],["r","person","Lr",1,{"is_starred":true}],)"
    R"(["t","tag","Lt",1,null],["o","organization","Lo",1,null]],)";

struct Case {
    const char* name;
    std::string full;
    std::optional<std::string> compact;
};

TEST(GraphColumns, RowsPlacesAndUsualIds) {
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
             R"("edges":[[0,0,1,"friend",3],[0,0,2,null,3],[1,1,2,"\u914d",5,"R1"],[2,1,5],)"
             R"([3,1,4],[3,1,4],[3,2,4,null,null,"q-t-odd"]]})"},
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(columns_text(c.full), c.compact);
    }
}

}  // namespace
}  // namespace kithward_lib::commands::graph
