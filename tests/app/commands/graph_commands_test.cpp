// The two graph commands against a real workspace: the ego graph's depths, the kept reply
// after every kind of write, tag names, staleness and the registered rows.
#include "app/commands/graph/graph.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "app/commands/graph/graph_columns.hpp"
#include "app/commands/registry.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "app/commands/workspace/profile.hpp"
#include "app/dispatch/ascii_json.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/threads.hpp"
#include "core/workspace/change_feed.hpp"
#include "testkit/generate_workspace.hpp"
#include "tests/app/commands/durable_writes.hpp"
#include "tests/app/commands/graph_test_util.hpp"
#include "tests/app/shell/shell_env.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::graph {
namespace {

using namespace graph_test;
using reference::ego_graph;
using reference::whole_graph;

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
    auto full = whole_graph(state());
    ASSERT_TRUE(full.has_value()) << full.error().message;
    // Four nodes, a, b, c and the self node. Five edges, three from the self node plus the two
    // relationships.
    EXPECT_EQ(full->nodes.size(), 4u);
    EXPECT_EQ(full->edges.size(), 5u);

    struct Case {
        std::int64_t depth;
        std::size_t nodes;
    };
    // The center is named by type and number rather than by uuid, the second kind of name
    // ego_graph takes.
    const std::string center = "person-" + std::to_string(common::local_id(c.envelope.id));
    // Depths of zero or below answer as depth one. Depth two already reaches all four nodes, so
    // ninety-nine gives the same.
    for (const Case& k : {Case{-5, 3}, Case{0, 3}, Case{1, 3}, Case{2, 4}, Case{99, 4}}) {
        SCOPED_TRACE(k.depth);
        auto ego = ego_graph(center, k.depth, state());
        ASSERT_TRUE(ego.has_value()) << ego.error().message;
        // Depth one from C: C, B and the self node; two passes reach A as well.
        EXPECT_EQ(ego->nodes.size(), k.nodes);
    }

    // Three names that match no node: a type and number no person has, a text of neither form, and
    // a fresh uuid.
    for (const std::string& missing :
         {std::string("person-1"), std::string("junk"), Uuid::new_v4().to_string()}) {
        SCOPED_TRACE(missing);
        auto ego = ego_graph(missing, 1, state());
        ASSERT_FALSE(ego.has_value());
        // Every unknown name gets the same non-retryable internal error, with the message
        // unchanged.
        EXPECT_EQ(json::to_string(ego.error().to_json()),
                  R"({"code":"internal","message":"图谱节点不存在。","retryable":false})");
    }
}

// The ego graph as the walk was first written: every pass goes over every edge from the
// nodes reached before it.
GraphResponse walked_ego_graph(const GraphResponse& graph, std::size_t center, int passes) {
    // place maps each node id to its index. place.at throws if an edge names an id no node has.
    std::map<std::string, std::size_t> place;
    for (std::size_t i = 0; i < graph.nodes.size(); ++i)
        place.emplace(graph.nodes[i].id, i);
    std::vector<bool> reached(graph.nodes.size(), false);
    reached[center] = true;
    // Each pass spreads only from before, the nodes reached ahead of it, so a pass adds exactly
    // one more step. Without the copy, with edges a to b then b to c, a walk from a would reach c
    // in one pass.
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
    // Nodes keep the whole graph's order. An edge is kept, in the whole graph's edge order, only
    // when both its ends were reached.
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
    // The reply's JSON is passed through append_ascii; this is the form every kept reply is
    // compared with.
    const std::string written = json::to_string(kithward_lib::commands::common::reply_json(answer));
    std::string ascii;
    kithward_lib::dispatch::append_ascii(ascii, written);
    return ascii;
}

// A kept reply's text in one piece.
std::string kept_text(const common::ReplyText& reply) {
    // A kept reply holds either one text in json or a PiecedText, whose pieces flat joins.
    return reply.json ? *reply.json : reply.pieces->flat();
}

// Whether a compact text was put together from the last one: it lies in part in a storage
// the last one lay in, or, grown into too many pieces, was copied into one.
bool taken_over(const dispatch::PiecedText& now, const dispatch::PiecedText& last) {
    // A text in one piece counts as taken over, since a text grown into too many pieces is copied
    // whole. Otherwise some storage of size above one must also be among last's owners.
    return now.pieces.size() == 1 || std::ranges::any_of(now.owners, [&](const auto& owner) {
               return owner->size() > 1 &&
                      std::ranges::find(last.owners, owner) != last.owners.end();
           });
}

using kithward_test::change;
using kithward_test::remove;

// Ids are written in the order given, and a repeated document is written twice.
json::Array id_texts(std::initializer_list<const ws::EntityDocument*> documents) {
    json::Array array;
    for (const ws::EntityDocument* document : documents)
        array.push_back(json::Value(document->envelope.id.to_string()));
    return array;
}

// Each document becomes an object holding its id under key. This is the shape of the people lists
// of projects and interactions, and of a project's organizations.
json::Array people(std::initializer_list<const ws::EntityDocument*> documents,
                   std::string_view key) {
    json::Array array;
    for (const ws::EntityDocument* document : documents)
        array.push_back(json::Object{{std::string(key), document->envelope.id.to_string()}});
    return array;
}

// A named write, one row of a table of writes made one after another.
struct Write {
    // Each write runs once, in table order, on the workspace the writes before it left.
    const char* name;
    std::function<void()> write;
};

// The kept reply is the fresh build's text in ASCII after every kind of write, each taken
// in by bringing the kept graph up to date; so is every ego graph, put together from the
// kept records. Each case changes the workspace the cases before it left.
TEST_F(GraphCommandsTest, TheKeptReplyIsAlwaysTheFreshGraph) {
    // Five days back and two hundred days back fall on the two sides of the staleness rule the
    // last test checks.
    const std::string lately =
        time::format_offset(time::Timestamp{time::now().seconds - 5 * 86'400, 0});
    const std::string long_ago =
        time::format_offset(time::Timestamp{time::now().seconds - 200 * 86'400, 0});
    // tag has a colour, other_tag none.
    const auto tag =
        put(EntityKind::Tag, {{"name", json::Value("friends")}, {"color", json::Value("#112233")}});
    const auto other_tag = put(EntityKind::Tag, {{"name", json::Value("work")}});
    const auto organization = put(EntityKind::Organization, {{"name", json::Value("Acme")}});
    // a has a non-ASCII name, which the ASCII text must escape, and names tag twice.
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
    // The project names one tag by the number of an id no tag has yet, and another by its uuid
    // text.
    const auto project = put(EntityKind::Project,
                             {{"name", json::Value("Launch")},
                              {"people", people({&a, &b}, "person_id")},
                              {"organizations", people({&organization}, "organization_id")},
                              {"tag_ids", json::Array{json::Value(common::local_id(later_tag)),
                                                      json::Value(tag.envelope.id.to_string())}}});
    // waiting relates b to a person who does not exist until a later case creates one under that
    // id.
    const auto waiting =
        put(EntityKind::Relationship, {{"source_person_id", b.envelope.id.to_string()},
                                       {"target_person_id", later_person.to_string()}});

    auto fresh_text = [&] {
        // fresh_text builds the whole graph anew, with no kept state, and writes it in ASCII.
        auto graph = whole_graph(state());
        EXPECT_TRUE(graph.has_value());
        return ascii_text(*graph);
    };
    // Every node by both of its names, at both depths.
    auto check_ego_graphs = [&] {
        // Every node is asked for by its uuid and by its type-and-number name, at depths one and
        // two.
        auto graph = whole_graph(state());
        ASSERT_TRUE(graph.has_value());
        for (std::size_t i = 0; i < graph->nodes.size(); ++i) {
            const GraphNode& center = graph->nodes[i];
            for (const std::string& name :
                 {center.id, center.type + "-" + std::to_string(center.ref_id)}) {
                for (int depth : {1, 2}) {
                    SCOPED_TRACE(name + " depth " + std::to_string(depth));
                    auto ego = get_ego_graph_reply(name, depth, state());
                    ASSERT_TRUE(ego.has_value());
                    // Each ego reply must be marked ASCII and match the reference walk over a
                    // fresh whole graph.
                    EXPECT_TRUE(ego->ascii);
                    EXPECT_EQ(*ego->json, ascii_text(walked_ego_graph(*graph, i, depth)));
                }
            }
        }
    };
    // The first ask builds the kept reply, which must match a fresh build.
    auto first = get_graph_reply(std::nullopt, state());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(kept_text(*first), fresh_text());
    check_ego_graphs();
    // The second ask must hand out the same pieces pointer, not an equal copy.
    auto again = get_graph_reply(std::nullopt, state());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->pieces, first->pieces) << "an unchanged workspace hands out the kept text";

    // Documents made by one case and changed or removed by later ones.
    std::optional<ws::EntityDocument> cy;
    std::optional<ws::EntityDocument> met;
    std::optional<ws::EntityDocument> extra_tag;
    std::optional<ws::EntityDocument> second_project;
    std::optional<ws::EntityDocument> bc;
    // The owner profile is updated from a JSON text, read in key order into the update payload.
    auto update_owner = [&](std::string_view text) {
        auto payload = common::read_record<profile::OwnerProfilePayload>(
            json::parse_ordered(text).value_or(json::Value()));
        ASSERT_TRUE(payload.has_value()) << text;
        ASSERT_TRUE(profile::update_owner_profile(std::move(*payload), state()).has_value());
    };
    const Write cases[] = {
        {"a person created",
         [&] {
             cy =
                 put(EntityKind::Person, {{"name", json::Value("Cy")},
                                          {"organization_id", organization.envelope.id.to_string()},
                                          {"tag_ids", id_texts({&other_tag})}});
         }},
        // The owner's node shows the profile's name, avatar, title, bio, city and email.
        {"the owner renamed and given an avatar and a title",
         [&] { update_owner(R"({"name":"Owner \u00e9","avatar":"owner.png","title":"Keeper"})"); }},
        {"the owner's bio, city and email changed",
         [&] {
             update_owner(R"({"bio":"By the sea","city":"Oslo","email":"owner@example.org"})");
         }},
        {"a person renamed and retagged",
         [&] {
             // b gets a new name and a closeness, and a tag list of tag alone, which drops
             // other_tag.
             change(state(), EntityKind::Person, b,
                    {{"name", json::Value("Bea")},
                     {"closeness", json::Value(5)},
                     {"tag_ids", id_texts({&tag})}});
         }},
        {"a person that a relationship named comes",
         [&] {
             // Created under later_person's id, so the waiting relationship now has both ends.
             put(EntityKind::Person, {{"name", json::Value("Late")}}, later_person);
         }},
        {"a tag created",
         [&] {
             extra_tag = put(EntityKind::Tag, {{"name", json::Value("new")}});
         }},
        {"a tag whose number a project names comes",
         [&] {
             // Created under later_tag's id, so the tag the project names by its number now has a
             // node.
             put(EntityKind::Tag, {{"name", json::Value("numbered")}}, later_tag);
         }},
        {"a tag renamed",
         [&] {
             // A rename must reach every person and project showing the tag's name.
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
             // A rename must reach the organization node and the nodes naming it.
             change(state(), EntityKind::Organization, organization,
                    {{"name", json::Value("Acme Ltd")}});
         }},
        {"a relationship created",
         [&] {
             // cy is set by the first case, so b gains a second relationship.
             bc =
                 put(EntityKind::Relationship, {{"source_person_id", b.envelope.id.to_string()},
                                                {"target_person_id", cy->envelope.id.to_string()}});
         }},
        {"a relationship updated",
         [&] {
             // Only strength and direction change; the relationship's ends stay a and b.
             change(state(), EntityKind::Relationship, ab,
                    {{"strength", json::Value(1)}, {"direction", json::Value("forward")}});
         }},
        {"a relationship deleted", [&] { remove(state(), EntityKind::Relationship, waiting); }},
        {"a project created",
         [&] {
             // A second project names cy and tess and the tag created earlier.
             second_project =
                 put(EntityKind::Project, {{"name", json::Value("Two")},
                                           {"people", people({&*cy, &tess}, "person_id")},
                                           {"tag_ids", id_texts({&*extra_tag})}});
         }},
        {"a project updated",
         [&] {
             // The first project loses a and gets a new name.
             change(state(), EntityKind::Project, project,
                    {{"people", people({&b}, "person_id")}, {"name", json::Value("Launched")}});
         }},
        {"an interaction makes a person recent",
         [&] {
             // An interaction five days back names tess, whose own last contact is long ago.
             met = put(EntityKind::Interaction, {{"occurred_at", json::Value(lately)},
                                                 {"people", people({&tess}, "person_id")}});
         }},
        {"the interaction deleted", [&] { remove(state(), EntityKind::Interaction, *met); }},
        // Only the persons an interaction write names are read again: two at once, one of
        // them named in upper case, then moved back out of reach, then twice between reads.
        {"an interaction makes two persons recent",
         [&] {
             // b is named as written and cy with its id in upper case; the write must still find
             // cy.
             json::Array named = people({&b}, "person_id");
             std::string upper = cy->envelope.id.to_string();
             std::ranges::transform(upper, upper.begin(), [](unsigned char c) {
                 return static_cast<char>(std::toupper(c));
             });
             named.push_back(json::Object{{"person_id", json::Value(upper)}});
             met = put(EntityKind::Interaction,
                       {{"occurred_at", json::Value(lately)}, {"people", std::move(named)}});
         }},
        {"the interaction moved long ago",
         [&] {
             // Moving the interaction long ago makes both named persons depend on their other
             // contacts again.
             change(state(), EntityKind::Interaction, *met,
                    {{"occurred_at", json::Value(long_ago)}});
         }},
        // The interactions' facts read between the two writes: the second update of them
        // touches only the person the second write names.
        {"two interaction writes between reads, the facts read between them",
         [&] {
             // The interaction is made recent again. The workspace is then scanned and its
             // interaction facts read before a second interaction is written, so the facts are
             // updated once between each pair of writes.
             change(state(), EntityKind::Interaction, *met, {{"occurred_at", json::Value(lately)}});
             auto workspace = common::scan_workspace(state());
             ASSERT_TRUE(workspace.has_value());
             ASSERT_NE(scan_facts::interactions(*workspace), nullptr);
             put(EntityKind::Interaction, {{"occurred_at", json::Value(long_ago)},
                                           {"people", people({&tess}, "person_id")}});
         }},
        {"the interaction deleted again", [&] { remove(state(), EntityKind::Interaction, *met); }},
        {"a person's file edited",
         [&] {
             // The person's file is edited on disk, not through a command. The first Ann becomes
             // Ana and the file is rewritten whole, so the graph learns of the change only through
             // the folder.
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
        // Another owner: the owner's edges name another node.
        {"the owner's profile file removed",
         [&] { ASSERT_TRUE(std::filesystem::remove(root() / "profile/profile.md")); }},
        {"an owner made again by an update", [&] { update_owner(R"({"name":"Again"})"); }},
    };
    // After each write the ego graphs are checked first, so they must bring the kept graph up to
    // date themselves. Then the whole reply and the compact form are compared with fresh builds.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        c.write();
        // An ego graph first, then the whole; and the whole first after the next write.
        check_ego_graphs();
        auto kept = get_graph_reply(std::nullopt, state());
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept_text(*kept), fresh_text());
        // The page's compact form follows the kept text.
        auto compact = get_graph_reply(std::string(kCompactGraphForm), state());
        ASSERT_TRUE(compact.has_value());
        EXPECT_TRUE(compact->ascii);
        // The compact reply must equal columns_text of the fresh whole text.
        EXPECT_EQ(kept_text(*compact), columns_text(fresh_text()));
    });
    // Many writes one after another: the text, grown into many pieces, is written out in
    // one piece again and stays the same. The compact text after each takes over the last
    // one's storage for the rows the write left alone, but when it is written out whole.
    std::shared_ptr<const dispatch::PiecedText> last_compact;
    // Counts the rounds in which the compact text shares storage with the one before.
    int shared_storage = 0;
    for (int i = 0; i < 60; ++i) {
        // Only tess's importance changes, a write touching one node's row.
        change(state(), EntityKind::Person, tess, {{"importance", json::Value(i)}});
        auto kept = get_graph_reply(std::nullopt, state());
        ASSERT_TRUE(kept.has_value());
        // The whole text may not keep more than 128 pieces.
        EXPECT_LE(kept->pieces->pieces.size(), 128u);
        auto compact = get_graph_reply(std::string(kCompactGraphForm), state());
        ASSERT_TRUE(compact.has_value());
        ASSERT_NE(compact->pieces, nullptr);
        // The compact text may not keep more than 256 pieces.
        EXPECT_LE(compact->pieces->pieces.size(), 256u);
        if (last_compact && std::ranges::any_of(compact->pieces->owners, [&](const auto& owner) {
                return owner->size() > 1 &&
                       std::ranges::find(last_compact->owners, owner) != last_compact->owners.end();
            }))
            ++shared_storage;
        // The pieces pointer is kept so the next round can look for shared storage.
        last_compact = compact->pieces;
        // Every twentieth round compares both texts with fresh builds.
        if (i % 20 == 19) {
            EXPECT_EQ(kept_text(*kept), fresh_text()) << i;
            EXPECT_EQ(kept_text(*compact), columns_text(fresh_text())) << i;
        }
    }
    // At least forty of sixty rounds must share storage. Unlike in taken_over, a round copied
    // whole into one piece does not count here.
    EXPECT_GE(shared_storage, 40);

    // Creations and deletions of every kind, one after another: nodes that come or go move
    // the places every later node's edges name, and the compact text after each still takes
    // over the last one's storage for what the write left alone, rewriting the rest from it.
    // Persons at both ends of the order move all places or none. Every kind of edge stands
    // throughout, in the same order (edge kinds named in another order are named anew, and
    // the text is written whole): the person first in the order names an organization and
    // a tag, and so does the project first in the order.
    auto edge_uuid = [](char digit, char last) {
        // Builds a canonical id from one repeated digit, with the version and variant digits in
        // place and the given last character. For example, ('0', '1') gives
        // 00000000-0000-4000-8000-000000000001, and ('0', '0') sorts just before it.
        return *Uuid::parse_canonical(std::string(8, digit) + "-" + std::string(4, digit) + "-4" +
                                      std::string(3, digit) + "-8" + std::string(3, digit) + "-" +
                                      std::string(11, digit) + last);
    };
    // The standing organization, sam and the standing project, plus sam's relationship to b, give
    // every kind of edge from the first person and the first project in the order. Edge kinds
    // therefore keep their order through the steps.
    const auto standing = put(EntityKind::Organization, {{"name", json::Value("Standing")}});
    const auto sam = put(EntityKind::Person,
                         {{"name", json::Value("Sam")},
                          {"organization_id", standing.envelope.id.to_string()},
                          {"tag_ids", id_texts({&tag})}},
                         edge_uuid('0', '1'));
    put(EntityKind::Project,
        {{"name", json::Value("Standing")},
         {"people", people({&sam}, "person_id")},
         {"organizations", people({&standing}, "organization_id")},
         {"tag_ids", id_texts({&tag})}},
        edge_uuid('0', '2'));
    put(EntityKind::Relationship, {{"source_person_id", sam.envelope.id.to_string()},
                                   {"target_person_id", b.envelope.id.to_string()}});
    // The compact reply with these in place is the first the steps are measured against.
    auto standing_compact = get_graph_reply(std::string(kCompactGraphForm), state());
    ASSERT_TRUE(standing_compact.has_value());
    last_compact = standing_compact->pieces;
    // Documents created by one step and removed by a later one.
    std::optional<ws::EntityDocument> dee, org, label, plan, tie, call, first_one, last_one;
    const Write steps[] = {
        {"an organization created",
         [&] {
             org = put(EntityKind::Organization, {{"name", json::Value("Org")}});
         }},
        {"a tag created",
         [&] {
             label = put(EntityKind::Tag, {{"name", json::Value("label")}});
         }},
        {"a person created naming both",
         [&] {
             // dee names the new organization and both tags, so its edges name nodes that come
             // after it.
             dee = put(EntityKind::Person, {{"name", json::Value("Dee")},
                                            {"organization_id", org->envelope.id.to_string()},
                                            {"tag_ids", id_texts({&*label, &tag})}});
         }},
        {"a person created first in the order",
         [&] {
             // first_one sorts before sam, so every person's place moves.
             first_one = put(EntityKind::Person,
                             {{"name", json::Value("First")},
                              {"organization_id", org->envelope.id.to_string()},
                              {"tag_ids", id_texts({&*label})}},
                             edge_uuid('0', '0'));
         }},
        {"a person created last in the order",
         [&] {
             // last_one sorts after every other person, so no other place moves.
             last_one = put(
                 EntityKind::Person,
                 {{"name", json::Value("Last")}, {"organization_id", org->envelope.id.to_string()}},
                 edge_uuid('f', 'f'));
         }},
        {"a project created naming them",
         [&] {
             // A project naming dee, b, the new organization and the new tag.
             plan = put(EntityKind::Project, {{"name", json::Value("Plan")},
                                              {"people", people({&*dee, &b}, "person_id")},
                                              {"organizations", people({&*org}, "organization_id")},
                                              {"tag_ids", id_texts({&*label})}});
         }},
        {"a relationship created",
         [&] {
             tie =
                 put(EntityKind::Relationship, {{"source_person_id", dee->envelope.id.to_string()},
                                                {"target_person_id", b.envelope.id.to_string()},
                                                {"relation_type", json::Value("colleague")}});
         }},
        {"an interaction created",
         [&] {
             // A recent interaction changes only dee's row.
             call = put(EntityKind::Interaction, {{"occurred_at", json::Value(lately)},
                                                  {"people", people({&*dee}, "person_id")}});
         }},
        {"the interaction deleted", [&] { remove(state(), EntityKind::Interaction, *call); }},
        {"the relationship deleted", [&] { remove(state(), EntityKind::Relationship, *tie); }},
        {"the first person deleted", [&] { remove(state(), EntityKind::Person, *first_one); }},
        {"the tag deleted", [&] { remove(state(), EntityKind::Tag, *label); }},
        {"the project deleted", [&] { remove(state(), EntityKind::Project, *plan); }},
        {"the organization deleted", [&] { remove(state(), EntityKind::Organization, *org); }},
        {"a person deleted", [&] { remove(state(), EntityKind::Person, *dee); }},
        {"the last person deleted", [&] { remove(state(), EntityKind::Person, *last_one); }},
    };
    kithward_test::for_each_case(steps, [&](const Write& c) {
        c.write();
        // Each step's compact text must equal a fresh build's and reuse the last one's storage.
        auto compact = get_graph_reply(std::string(kCompactGraphForm), state());
        ASSERT_TRUE(compact.has_value());
        ASSERT_NE(compact->pieces, nullptr);
        EXPECT_EQ(kept_text(*compact), columns_text(fresh_text()));
        EXPECT_TRUE(taken_over(*compact->pieces, *last_compact));
        last_compact = compact->pieces;
    });
}

// A workspace large enough that the kept graph is built in several slices on several
// threads: the reply, every degree and the ego graphs are those of the one-thread reference,
// and so is the graph brought up to date after writes to what the slices wrote.
TEST_F(GraphCommandsTest, AGraphBuiltInSlicesIsTheReferenceGraph) {
    // Sizes large enough that the kept graph is built in slices on several threads.
    kithward_bench::WorkspaceSize size;
    size.persons = 4500;
    size.organizations = 30;
    size.tags = 20;
    size.relationship_types = 4;
    size.relationships = 4300;
    size.interactions = 3000;
    size.projects = 12;
    const auto root = user_.place("sliced");
    ASSERT_TRUE(kithward_bench::generate_workspace(root, size).has_value());
    auto big = user_.make_state();
    ASSERT_TRUE(workspace::open_workspace_blocking(root.string(), *big).has_value());

    // Both kept replies are compared with the one-thread reference, then depth-one ego graphs.
    auto expect_reference = [&] {
        auto reference = whole_graph(*big);
        ASSERT_TRUE(reference.has_value());
        auto kept = get_graph_reply(std::nullopt, *big);
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept_text(*kept), ascii_text(*reference));
        auto compact = get_graph_reply(std::string(kCompactGraphForm), *big);
        ASSERT_TRUE(compact.has_value());
        EXPECT_EQ(kept_text(*compact), columns_text(ascii_text(*reference)));
        // Every node but the persons, and some persons.
        for (std::size_t i = 0; i < reference->nodes.size(); ++i) {
            const GraphNode& center = reference->nodes[i];
            // Non-person nodes are always checked, and persons only where the index is a multiple
            // of 997, which keeps the count small.
            if (center.type == "person" && i % 997 != 0)
                continue;
            SCOPED_TRACE(center.id);
            auto ego = get_ego_graph_reply(center.id, 1, *big);
            ASSERT_TRUE(ego.has_value());
            EXPECT_EQ(*ego->json, ascii_text(walked_ego_graph(*reference, i, 1)));
        }
    };
    expect_reference();

    // first and last are the persons at both ends of the scan order.
    auto scanned = common::scan_workspace(*big);
    ASSERT_TRUE(scanned.has_value());
    const auto& persons = scanned->of_kind(EntityKind::Person);
    const ws::EntityDocument first = *persons.front();
    const ws::EntityDocument last = *persons.back();
    const ws::EntityDocument relationship = *scanned->of_kind(EntityKind::Relationship).back();
    // The last person is renamed and the last relationship moved to join first and last, so the
    // writes reach both ends of the scan.
    change(*big, EntityKind::Person, last, {{"name", json::Value("Renamed")}});
    change(*big, EntityKind::Relationship, relationship,
           {{"source_person_id", first.envelope.id.to_string()},
            {"target_person_id", last.envelope.id.to_string()}});
    expect_reference();

    // Creations and deletions among many nodes: the compact text after each takes over the
    // last one's storage, the rows whose ends moved written again in a few pieces. (The
    // generated projects name no tags: a project's tag edge would name a kind anew.)
    auto last_compact = get_graph_reply(std::string(kCompactGraphForm), *big)->pieces;
    const std::string organization =
        scanned->of_kind(EntityKind::Organization).front()->envelope.id.to_string();
    // The new person and project name the organization first in the scan and the tag last in it.
    const std::string tag = scanned->of_kind(EntityKind::Tag).back()->envelope.id.to_string();
    std::optional<ws::EntityDocument> person, tie, company, label, plan;
    const Write steps[] = {
        {"a person created",
         [&] {
             person = put_into(*big, EntityKind::Person,
                               {{"name", json::Value("New")},
                                {"organization_id", json::Value(organization)},
                                {"tag_ids", json::Array{json::Value(tag)}}});
         }},
        {"a relationship created",
         [&] {
             tie = put_into(*big, EntityKind::Relationship,
                            {{"source_person_id", person->envelope.id.to_string()},
                             {"target_person_id", last.envelope.id.to_string()}});
         }},
        {"an organization created",
         [&] {
             company = put_into(*big, EntityKind::Organization, {{"name", json::Value("Co")}});
         }},
        {"a tag created",
         [&] {
             label = put_into(*big, EntityKind::Tag, {{"name", json::Value("label")}});
         }},
        {"a project created",
         [&] {
             // The project names a person and an organization but no tag.
             plan = put_into(
                 *big, EntityKind::Project,
                 {{"name", json::Value("Plan")},
                  {"people",
                   json::Array{json::Object{{"person_id", person->envelope.id.to_string()}}}},
                  {"organizations", json::Array{json::Object{{"organization_id", organization}}}}});
         }},
        {"the project deleted", [&] { remove(*big, EntityKind::Project, *plan); }},
        {"the tag deleted", [&] { remove(*big, EntityKind::Tag, *label); }},
        {"the organization deleted", [&] { remove(*big, EntityKind::Organization, *company); }},
        {"the relationship deleted", [&] { remove(*big, EntityKind::Relationship, *tie); }},
        {"the person deleted", [&] { remove(*big, EntityKind::Person, *person); }},
        {"the first person deleted", [&] { remove(*big, EntityKind::Person, first); }},
    };
    kithward_test::for_each_case(steps, [&](const Write& step) {
        step.write();
        auto reference = whole_graph(*big);
        ASSERT_TRUE(reference.has_value());
        auto compact = get_graph_reply(std::string(kCompactGraphForm), *big);
        ASSERT_TRUE(compact.has_value());
        // Each step's compact text must equal columns of the reference and reuse the last one's
        // storage.
        EXPECT_EQ(kept_text(*compact), columns_text(ascii_text(*reference)));
        EXPECT_TRUE(taken_over(*compact->pieces, *last_compact));
        last_compact = compact->pieces;
    });
}

// Writes of every kind drawn at random, one or a few before each read: the compact text,
// taken over from the last one each time, is always the compact form of the fresh build's
// text, and so is the whole text. Some nodes come with an id that begins as a node's there
// already, so that the names of their neighbours in the ids' order change and the rows of
// the edges naming those are written again.
TEST_F(GraphCommandsTest, TheCompactTextFollowsRandomWrites) {
    kithward_bench::WorkspaceSize size;
    size.persons = 300;
    size.organizations = 12;
    size.tags = 8;
    size.relationship_types = 3;
    size.relationships = 250;
    size.interactions = 200;
    size.projects = 6;
    const auto root = user_.place("random");
    ASSERT_TRUE(kithward_bench::generate_workspace(root, size).has_value());
    auto big = user_.make_state();
    ASSERT_TRUE(workspace::open_workspace_blocking(root.string(), *big).has_value());
    // A compact reply is built before any write, so each later ask brings a kept graph up to date.
    ASSERT_TRUE(get_graph_reply(std::string(kCompactGraphForm), *big).has_value());

    std::mt19937 random(20261216);
    // pick scans the workspace on each call, so it sees earlier writes. It returns a copy of a
    // random document of the kind, or nullopt when there is none.
    auto pick = [&](EntityKind kind) -> std::optional<ws::EntityDocument> {
        auto scanned = common::scan_workspace(*big);
        if (!scanned.has_value() || scanned->of_kind(kind).empty())
            return std::nullopt;
        const auto& documents = scanned->of_kind(kind);
        return *documents[random() % documents.size()];
    };
    // Nothing picked gives a JSON null, so some fields name no document.
    auto id_of = [](const std::optional<ws::EntityDocument>& document) {
        return document ? json::Value(document->envelope.id.to_string()) : json::Value();
    };
    // An id that begins as the id of a node there already, or none.
    auto near_id = [&]() -> std::optional<Uuid> {
        // Half the time there is no id.
        if (random() % 2 != 0)
            return std::nullopt;
        constexpr EntityKind kinds[] = {EntityKind::Person, EntityKind::Organization,
                                        EntityKind::Tag, EntityKind::Project};
        const auto near = pick(kinds[random() % 4]);
        if (!near)
            return std::nullopt;
        Uuid id = near->envelope.id;
        // Otherwise one of bytes 10 to 15 of an existing node's id is XORed with 1 to 255, never
        // 0. The new id therefore differs from it but keeps at least its first 24 characters,
        // everything through the last dash.
        id.bytes[10 + random() % 6] ^= static_cast<std::uint8_t>(1u + random() % 255);
        return id;
    };
    auto tags = [&] {
        json::Array ids;
        // Zero to two tags, picked with repeats allowed.
        for (std::uint32_t n = random() % 3; n > 0; --n)
            ids.push_back(id_of(pick(EntityKind::Tag)));
        return ids;
    };
    auto person_fields = [&] {
        json::Object fields{{"name", json::Value("P" + std::to_string(random() % 1000))},
                            {"tag_ids", tags()}};
        // Half the persons name an organization, possibly a null one.
        if (random() % 2 == 0)
            fields.emplace("organization_id", id_of(pick(EntityKind::Organization)));
        return fields;
    };
    auto project_fields = [&] {
        json::Array people;
        // Zero to three people, repeats allowed.
        for (std::uint32_t n = random() % 4; n > 0; --n)
            people.push_back(json::Object{{"person_id", id_of(pick(EntityKind::Person))}});
        json::Array labels = tags();
        // A tag named by its number.
        if (const auto tag = pick(EntityKind::Tag); tag && random() % 2 == 0)
            labels.push_back(json::Value(common::local_id(tag->envelope.id)));
        return json::Object{
            {"name", json::Value("Plan")},
            {"people", std::move(people)},
            {"organizations",
             json::Array{json::Object{{"organization_id", id_of(pick(EntityKind::Organization))}}}},
            {"tag_ids", std::move(labels)}};
    };
    auto relationship_fields = [&] {
        return json::Object{{"source_person_id", id_of(pick(EntityKind::Person))},
                            {"target_person_id", id_of(pick(EntityKind::Person))},
                            {"relation_type", json::Value("friend")}};
    };
    auto write_once = [&]() -> std::string {
        // A person change has two chances in fifteen and every other write one. The default, draw
        // 14, changes or deletes a project.
        const std::uint32_t draw = random() % 15;
        switch (draw) {
            case 0:
                put_into(*big, EntityKind::Person, person_fields(), near_id());
                return "a person created";
            case 1:
            case 2:
                // A pick that finds nothing skips the write, but the write's name still goes into
                // the trace.
                if (auto person = pick(EntityKind::Person))
                    change(*big, EntityKind::Person, *person, person_fields());
                return "a person changed";
            case 3:
                if (auto person = pick(EntityKind::Person))
                    remove(*big, EntityKind::Person, *person);
                return "a person deleted";
            case 4:
                put_into(*big, EntityKind::Relationship, relationship_fields());
                return "a relationship created";
            case 5:
                if (auto relationship = pick(EntityKind::Relationship))
                    change(*big, EntityKind::Relationship, *relationship, relationship_fields());
                return "a relationship changed";
            case 6:
                if (auto relationship = pick(EntityKind::Relationship))
                    remove(*big, EntityKind::Relationship, *relationship);
                return "a relationship deleted";
            case 7:
                put_into(*big, EntityKind::Organization, {{"name", json::Value("Co")}}, near_id());
                return "an organization created";
            case 8:
                if (auto organization = pick(EntityKind::Organization))
                    change(*big, EntityKind::Organization, *organization,
                           {{"name", json::Value("Co " + std::to_string(random() % 100))}});
                return "an organization renamed";
            case 9:
                if (auto organization = pick(EntityKind::Organization))
                    remove(*big, EntityKind::Organization, *organization);
                return "an organization deleted";
            case 10:
                put_into(*big, EntityKind::Tag, {{"name", json::Value("t")}}, near_id());
                return "a tag created";
            case 11:
                if (auto tag = pick(EntityKind::Tag))
                    change(*big, EntityKind::Tag, *tag,
                           {{"name", json::Value("t" + std::to_string(random() % 100))},
                            {"color", json::Value("#123456")}});
                return "a tag renamed";
            case 12:
                if (auto tag = pick(EntityKind::Tag))
                    remove(*big, EntityKind::Tag, *tag);
                return "a tag deleted";
            case 13:
                put_into(*big, EntityKind::Project, project_fields(), near_id());
                return "a project created";
            default:
                if (auto project = pick(EntityKind::Project)) {
                    if (random() % 2 == 0)
                        change(*big, EntityKind::Project, *project, project_fields());
                    else
                        remove(*big, EntityKind::Project, *project);
                }
                return "a project changed or deleted";
        }
    };
    // The compact reply before the first round.
    auto last_compact = get_graph_reply(std::string(kCompactGraphForm), *big)->pieces;
    // Texts put together from the last one with rows cut out and written in, not whole.
    int spliced = 0;
    for (int round = 0; round < 60; ++round) {
        std::string writes;
        // One write per round, or three writes one round in four.
        for (std::uint32_t n = 1 + (random() % 4 == 0 ? 2 : 0); n > 0; --n)
            writes += write_once() + "; ";
        SCOPED_TRACE("round " + std::to_string(round) + ": " + writes);
        auto reference = whole_graph(*big);
        ASSERT_TRUE(reference.has_value());
        auto compact = get_graph_reply(std::string(kCompactGraphForm), *big);
        ASSERT_TRUE(compact.has_value());
        // ASSERT stops at the first round that differs, and the trace names its writes.
        ASSERT_EQ(kept_text(*compact), columns_text(ascii_text(*reference)));
        EXPECT_LE(compact->pieces->pieces.size(), 256u);
        // Every round must reuse the last text's storage or be copied into one piece.
        EXPECT_TRUE(taken_over(*compact->pieces, *last_compact));
        // A text of more than one piece was spliced from the last one rather than written whole.
        spliced += compact->pieces->pieces.size() > 1 ? 1 : 0;
        last_compact = compact->pieces;
        // Every tenth round the whole text is compared too.
        if (round % 10 == 9) {
            auto whole = get_graph_reply(std::nullopt, *big);
            ASSERT_TRUE(whole.has_value());
            EXPECT_EQ(kept_text(*whole), ascii_text(*reference));
        }
    }
    // At least half the rounds must splice.
    EXPECT_GE(spliced, 30);
}

// The program's own write comes back from the folder once its file has stood still (as the
// watcher reports it): the graph, taken in already, is answered with the very texts sent
// before, the compact one and the whole, nothing written or put together again.
TEST_F(GraphCommandsTest, TheEchoOfAWriteAlreadyTakenInCostsTheGraphNothing) {
    const auto tag = put(EntityKind::Tag, {{"name", json::Value("t")}});
    put(EntityKind::Person, {{"name", json::Value("A")}, {"tag_ids", id_texts({&tag})}});
    // A compact reply is kept before the writes.
    ASSERT_TRUE(get_graph_reply(std::string(kCompactGraphForm), state()).has_value());
    std::optional<ws::EntityDocument> person;
    const Write writes[] = {
        {"a person created",
         [&] {
             person = put(EntityKind::Person,
                          {{"name", json::Value("B")}, {"tag_ids", id_texts({&tag})}});
         }},
        {"the person deleted", [&] { remove(state(), EntityKind::Person, *person); }},
    };
    kithward_test::for_each_case(writes, [&](const Write& c) {
        c.write();
        // Both forms are asked for right after the write, which the kept graph takes in.
        auto compact = get_graph_reply(std::string(kCompactGraphForm), state());
        auto whole = get_graph_reply(std::nullopt, state());
        ASSERT_TRUE(compact.has_value() && whole.has_value());
        auto reference = whole_graph(state());
        ASSERT_TRUE(reference.has_value());
        // The first answer after the write must already be the fresh compact form.
        EXPECT_EQ(kept_text(*compact), columns_text(ascii_text(*reference)));
        // Waiting past the change feed's racy span, plus 200 milliseconds, lets the written file
        // stand still so the folder reports it back.
        std::this_thread::sleep_for(std::chrono::nanoseconds(ws::change_feed::kRacyNanoseconds) +
                                    std::chrono::milliseconds(200));
        auto compact_again = get_graph_reply(std::string(kCompactGraphForm), state());
        auto whole_again = get_graph_reply(std::nullopt, state());
        ASSERT_TRUE(compact_again.has_value() && whole_again.has_value());
        // The same pointers mean the echo was answered without any text being rebuilt or spliced.
        EXPECT_EQ(compact_again->pieces, compact->pieces);
        EXPECT_EQ(whole_again->pieces, whole->pieces);
    });
}

// The graph built in the background after an open while the page asks for it: the ask is
// answered what a build of its own would give (waiting for the build under way, or finding
// it kept), and later writes are taken into that graph as into any other.
TEST_F(GraphCommandsTest, AGraphBuiltAheadAnswersTheFirstAsk) {
    const auto tag = put(EntityKind::Tag, {{"name", json::Value("t")}});
    const auto person =
        put(EntityKind::Person, {{"name", json::Value("A")}, {"tag_ids", id_texts({&tag})}});
    // prepare_graph starts the build ahead; the asks right after it may meet that build under way
    // or finished.
    prepare_graph(state());
    auto compact = get_graph_reply(std::string(kCompactGraphForm), state());
    auto whole = get_graph_reply(std::nullopt, state());
    ASSERT_TRUE(compact.has_value() && whole.has_value());
    auto reference = whole_graph(state());
    ASSERT_TRUE(reference.has_value());
    // The answers must match a fresh reference whichever way they were met.
    EXPECT_EQ(kept_text(*whole), ascii_text(*reference));
    EXPECT_EQ(kept_text(*compact), columns_text(ascii_text(*reference)));
    // A second prepare_graph with the graph already kept, then a write the next ask must take in.
    prepare_graph(state());
    change(state(), EntityKind::Person, person, {{"name", json::Value("B")}});
    compact = get_graph_reply(std::string(kCompactGraphForm), state());
    reference = whole_graph(state());
    ASSERT_TRUE(compact.has_value() && reference.has_value());
    EXPECT_EQ(kept_text(*compact), columns_text(ascii_text(*reference)));
}

// A person's tag names follow the tags' scan order, however the scan came to hold the tags:
// read afresh by a second program, or brought up to date after each tag's creation, in
// either order of creation.
TEST_F(GraphCommandsTest, TagNamesFollowTheScanOrderWhateverTheWritesOrder) {
    // Four fresh ids, sorted, so the expected names follow their order.
    std::vector<Uuid> ids(4);
    for (Uuid& id : ids)
        id = Uuid::new_v4();
    std::sort(ids.begin(), ids.end());
    json::Array named;
    for (const Uuid& id : ids)
        named.push_back(json::Value(id.to_string()));
    // The person names all four tags before any exists.
    const auto person = put(EntityKind::Person, {{"name", json::Value("P")}, {"tag_ids", named}});
    // A kept reply exists before the first tag, so each tag is taken in by an update.
    ASSERT_TRUE(get_graph_reply(std::nullopt, state()).has_value());
    // The last id first: a kept scan takes each in where it was read.
    const std::vector<std::size_t> order{3, 0, 2, 1};
    // Tags come in the order 3, 0, 2, 1, each followed by an ask that updates the kept graph.
    for (std::size_t i : order) {
        put(EntityKind::Tag, {{"name", json::Value("tag " + std::to_string(i))}}, ids[i]);
        ASSERT_TRUE(get_graph_reply(std::nullopt, state()).has_value());
    }
    auto graph = whole_graph(state());
    ASSERT_TRUE(graph.has_value());
    const GraphNode* node_of_person = node(*graph, person.envelope.id.to_string());
    ASSERT_NE(node_of_person, nullptr);
    // The names follow the sorted ids, not the creation order.
    EXPECT_EQ(*node_of_person->tags,
              (std::vector<std::string>{"tag 0", "tag 1", "tag 2", "tag 3"}));
    auto kept = get_graph_reply(std::nullopt, state());
    ASSERT_TRUE(kept.has_value());
    const std::string here = kept_text(*kept);
    EXPECT_EQ(here, ascii_text(*graph));

    // The same folder read by another program from scratch gives the same bytes.
    auto second = user_.make_state();
    // A second state opening the same folder from scratch must give the same bytes.
    ASSERT_TRUE(workspace::open_workspace_blocking(root().string(), *second).has_value());
    auto there = get_graph_reply(std::nullopt, *second);
    ASSERT_TRUE(there.has_value());
    EXPECT_EQ(kept_text(*there), here);
}

TEST_F(GraphCommandsTest, AnUnknownFormIsRefused) {
    // The empty text and a differently cased name are refused too; a form must match exactly.
    for (const std::string form : {"", "columns", "COMPACT"}) {
        SCOPED_TRACE(form);
        auto reply = get_graph_reply(form, state());
        ASSERT_FALSE(reply.has_value());
        // The refusal is a non-retryable validation error carrying the unknown-form message.
        EXPECT_EQ(json::to_string(reply.error().to_json()), R"({"code":"validation","message":")" +
                                                                std::string(kUnknownGraphForm) +
                                                                R"(","retryable":false})");
    }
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
    // met has an old mark but a recent interaction; met_long_ago has only an old interaction.
    put(EntityKind::Interaction,
        {{"occurred_at", json::Value(lately)},
         {"people", json::Array{json::Object{{"person_id", met.envelope.id.to_string()}}}}});
    put(EntityKind::Interaction,
        {{"occurred_at", json::Value(long_ago)},
         {"people",
          json::Array{json::Object{{"person_id", met_long_ago.envelope.id.to_string()}}}}});
    auto graph = whole_graph(state());
    ASSERT_TRUE(graph.has_value());
    auto stale = [&](const ws::EntityDocument& person) {
        // std::get throws if a person's node metadata is not PersonNodeMetadata.
        const auto& metadata = node(*graph, person.envelope.id.to_string())->metadata;
        return json::Value(std::get<PersonNodeMetadata>(metadata.value()).is_stale_90d);
    };
    // No contact at all counts as stale. A recent last_contact_at or a recent interaction keeps a
    // person fresh. An old mark or an old interaction alone leaves the person stale.
    EXPECT_EQ(stale(quiet), json::Value(true));
    EXPECT_EQ(stale(marked), json::Value(false));
    EXPECT_EQ(stale(old_mark), json::Value(true));
    EXPECT_EQ(stale(met), json::Value(false));
    EXPECT_EQ(stale(met_long_ago), json::Value(true));
}

TEST_F(GraphCommandsTest, RegisteredRowsReadNodeIdAndDepth) {
    dispatch::Dispatcher dispatcher;
    dispatch::TaskPool tasks;
    // Every command is registered, so get_graph and get_ego_graph can be dispatched by name.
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
    // Only the start of each reply is checked. The key must be nodeId in camelCase, and depth is
    // required and must be a number. The name person- with no number passes the argument check and
    // gets the command's unknown-node error.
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
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto dispatched =
            kithward_test::dispatch_here(dispatcher, dispatch::CommandContext{state(), tasks},
                                         c.command, kithward_test::call_args(c.arguments));
        ASSERT_TRUE(dispatched.reply);
        EXPECT_EQ(dispatched.reply->ok, c.ok) << dispatched.reply->text();
        // ok tells success from failure; the prefix checks which error or which reply came back.
        EXPECT_TRUE(dispatched.reply->text().starts_with(c.prefix)) << dispatched.reply->text();
    });
}

TEST(GraphCommandsClosed, FailAsTheScanDoes) {
    // A state with no workspace open.
    AppState closed;
    auto graph = whole_graph(closed);
    auto ego = ego_graph("person-1", 1, closed);
    // Both commands fail with the scan's error: WorkspaceUnavailable, its message, and retryable.
    for (const auto* error : {&graph.error(), &ego.error()}) {
        EXPECT_EQ(error->code, kithward_core::ErrorCode::WorkspaceUnavailable);
        EXPECT_EQ(error->message, "Workspace 未连接。");
        EXPECT_TRUE(error->retryable);
    }
}

}  // namespace
}  // namespace kithward_lib::commands::graph
