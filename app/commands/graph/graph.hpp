// The relationship graph of the graph page: the owner, every person, organization, tag and
// project as nodes; the owner's tie to each person, relationships between persons, a
// person's organization and tags, and a project's members, organizations and tags as
// edges. "get_graph" answers all of it, "get_ego_graph" the part within one or two hops of
// one node. The commands answer from a graph kept between calls and brought up to date from
// the documents that changed (graph_kept.hpp; every answer is what a fresh build would
// give); malformed or dangling references in documents are skipped, never a failure.
// Node and edge ids are unique in every answer (the first wins): the page's graph library
// refuses a repeated id, and a person may name the same tag twice.
// Threading: the handlers run on the command thread; the workspace service's lock is held
// only during the scan. build_full_graph and focus_graph are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "app/dispatch/error.hpp"
#include "app/dispatch/shape.hpp"
#include "app/state/app_state.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::graph {

namespace json = kithward_core::json;
namespace core_ws = kithward_core::workspace;

// What a person node tells beyond its record's keys: the filters' facts and the card's.
struct PersonNodeMetadata {
    std::int64_t importance = 0;
    bool is_starred = false;
    std::vector<std::int64_t> tag_ids;  // in reference order, repeats kept
    bool is_stale_90d = false;
    std::vector<std::optional<std::string>> tag_colors;  // of `tags`, in their order
    std::optional<std::string> bio;
    std::optional<std::string> organization_name;
};
constexpr auto record_fields(std::type_identity<PersonNodeMetadata>) {
    using common::field;
    using M = PersonNodeMetadata;
    return common::fields(field("importance", &M::importance), field("is_starred", &M::is_starred),
                          field("tag_ids", &M::tag_ids), field("is_stale_90d", &M::is_stale_90d),
                          field("tag_colors", &M::tag_colors), field("bio", &M::bio),
                          field("organization_name", &M::organization_name));
}

// What the self node tells of the owner: what the profile says of them.
struct SelfNodeMetadata {
    std::optional<std::string> bio;
    std::optional<std::string> city;
    std::optional<std::string> email;
};
constexpr auto record_fields(std::type_identity<SelfNodeMetadata>) {
    using common::field;
    using M = SelfNodeMetadata;
    return common::fields(field("bio", &M::bio), field("city", &M::city),
                          field("email", &M::email));
}

// What a relationship edge tells beyond its record's keys.
struct RelationshipEdgeMetadata {
    std::string direction;
    std::optional<std::string> notes;
    std::int64_t relationship_id = 0;
};
constexpr auto record_fields(std::type_identity<RelationshipEdgeMetadata>) {
    using common::field;
    using M = RelationshipEdgeMetadata;
    return common::fields(field("direction", &M::direction), field("notes", &M::notes),
                          field("relationship_id", &M::relationship_id));
}

using NodeMetadata = std::variant<PersonNodeMetadata, SelfNodeMetadata>;

// Every key is always written, in this order, absent values as null.
struct GraphNode {
    std::string id;    // canonical UUID text
    std::string type;  // "self", "person", "organization", "tag" or "project"
    std::string label;
    std::int64_t ref_id = 0;  // the number the page uses as the entity's id
    std::optional<std::string> title;
    std::optional<std::string> avatar;
    std::optional<std::vector<std::string>> tags;  // person nodes: their tags' names
    std::optional<std::int64_t> size;              // always none
    std::optional<std::string> color;
    std::optional<std::int64_t> degree;    // always set: edge ends at the node in the full graph
    std::optional<NodeMetadata> metadata;  // person nodes and the self node; others none
};
constexpr auto record_fields(std::type_identity<GraphNode>) {
    using common::field;
    using N = GraphNode;
    return common::fields(field("id", &N::id), field("type", &N::type), field("label", &N::label),
                          field("ref_id", &N::ref_id), field("title", &N::title),
                          field("avatar", &N::avatar), field("tags", &N::tags),
                          field("size", &N::size), field("color", &N::color),
                          field("degree", &N::degree), field("metadata", &N::metadata));
}

struct GraphEdge {
    std::string id;
    std::string source;  // node ids
    std::string target;
    std::string type;
    std::optional<std::string> edge_type;  // always the same as type
    std::optional<std::string> source_type;
    std::optional<std::string> target_type;
    std::optional<std::string> relation_type;
    std::optional<std::int64_t> strength;
    std::optional<std::string> label;
    std::optional<std::int64_t> weight;                // always the same as strength
    std::optional<RelationshipEdgeMetadata> metadata;  // relationship edges; others none
};
constexpr auto record_fields(std::type_identity<GraphEdge>) {
    using common::field;
    using E = GraphEdge;
    return common::fields(
        field("id", &E::id), field("source", &E::source), field("target", &E::target),
        field("type", &E::type), field("edge_type", &E::edge_type),
        field("source_type", &E::source_type), field("target_type", &E::target_type),
        field("relation_type", &E::relation_type), field("strength", &E::strength),
        field("label", &E::label), field("weight", &E::weight), field("metadata", &E::metadata));
}

inline constexpr std::string_view kNodesKey = "nodes";
inline constexpr std::string_view kEdgesKey = "edges";

struct GraphResponse {
    std::vector<GraphNode> nodes;
    std::vector<GraphEdge> edges;
};
constexpr auto record_fields(std::type_identity<GraphResponse>) {
    return common::fields(common::field(kNodesKey, &GraphResponse::nodes),
                          common::field(kEdgesKey, &GraphResponse::edges));
}

// The graph page's compact form of the whole graph (graph_columns.hpp), as the page reads
// it. Never built: its text is written from the full reply's; the description tells the
// page's types what that text holds, and the compact form's test reads its text by it.
// A node's row holds its record's values in the order of its keys, a person's metadata
// itself a row of its values; an edge's row its kind's place and its ends' names, then its
// relation type, strength and id (trailing nulls left off).
using CompactNodeRow = dispatch::RowOf<
    GraphNode,
    dispatch::ColumnAs<
        &GraphNode::metadata,
        std::optional<dispatch::OneOf<dispatch::RowOf<PersonNodeMetadata>, SelfNodeMetadata>>>>;
using CompactEdgeRow =
    dispatch::Tuple<3, std::uint32_t, std::string, std::string, decltype(GraphEdge::relation_type),
                    decltype(GraphEdge::strength), std::optional<std::string>>;
// The key lists: a record's keys in order, or none (a graph without nodes or persons).
template <typename R>
using CompactKeys = dispatch::OneOf<dispatch::KeysOf<R>, dispatch::Tuple<0>>;
struct CompactGraph {
    CompactKeys<GraphNode> node_keys;
    CompactKeys<PersonNodeMetadata> metadata_keys;
    std::vector<CompactNodeRow> nodes;
    std::vector<std::string> edge_types;
    std::vector<CompactEdgeRow> edges;
};
constexpr auto record_fields(std::type_identity<CompactGraph>) {
    using C = CompactGraph;
    return common::fields(
        common::field("node_keys", &C::node_keys),
        common::field("metadata_keys", &C::metadata_keys), common::field(kNodesKey, &C::nodes),
        common::field("edge_types", &C::edge_types), common::field(kEdgesKey, &C::edges));
}

inline constexpr std::string_view kNodeNotFound = "图谱节点不存在。";

// A person counts as stale on the graph when their last contact (the rule of the today
// overview) is missing or more than this long ago.
inline constexpr std::int64_t kStaleSeconds = 90 * 86'400;

// Tie strength, closeness and importance when a document gives no usable integer.
inline constexpr std::int64_t kDefaultStrength = 3;

// Reference readers. A JSON array field: every string element holding a UUID in any usual
// form, in order, repeats kept; anything else skipped; no array gives an empty list.
std::vector<kithward_core::Uuid> uuid_list_field(const core_ws::EntityDocument& document,
                                                 std::string_view key);
// A JSON array of objects: each element's `member` when it is a string holding a UUID.
std::vector<kithward_core::Uuid> object_uuid_list_field(const core_ws::EntityDocument& document,
                                                        std::string_view key,
                                                        std::string_view member);

// The UUID a JSON string holds in any usual form; none for anything else.
std::optional<kithward_core::Uuid> uuid_in(const json::Value* value);
// The type and number of a node id of the short form "<type>-<number>", split at the
// first dash, the number written "-12", "+12" or "12" within the signed 64-bit range;
// none for any other text.
std::optional<std::pair<std::string_view, std::int64_t>> read_short_node_id(
    std::string_view node_id);

// A person node's tags (names in the tags' scan order, `tag_place` giving a tag's place,
// each tag once) and its metadata: importance, star, tag ids and colours, `stale`, the
// biography and the organization's name, for the page's filters, colouring and search.
void fill_person_node(GraphNode& node, const core_ws::EntityDocument& person,
                      const common::ScannedWorkspace& workspace,
                      const std::function<std::size_t(const kithward_core::Uuid&)>& tag_place,
                      bool stale);

// A node of `type` with id, label, ref_id, title, avatar and color from the document;
// tags, size and metadata null, degree 0.
GraphNode node_for_document(const core_ws::EntityDocument& document, std::string_view type);
// An edge with id, source, target, type and edge_type set and every other field null.
GraphEdge graph_edge(std::string id, const kithward_core::Uuid& source,
                     const kithward_core::Uuid& target, std::string_view type);
// What the owner's edge to a person says of the tie: the person's "relationship_type" as
// relation type and label, "closeness" as strength and weight.
void describe_self_person_edge(GraphEdge& edge, const core_ws::EntityDocument& person);
// What a relationship's edge says of it: "relation_type" as relation type and label,
// "strength" as strength and weight, and its direction, notes and number as metadata.
void describe_relationship_edge(GraphEdge& edge, const core_ws::EntityDocument& relationship);

// The whole graph of one scan; `now` decides which persons are stale. `next_contact`, when
// given, receives the least last contact of a person not stale at `now`: the graph holds
// until the stale cutoff passes it.
GraphResponse build_full_graph(
    const common::ScannedWorkspace& workspace, kithward_core::time::Timestamp now,
    std::optional<kithward_core::time::Timestamp>* next_contact = nullptr);

// Finds a graph's nodes by what a call names them and walks its edges from a node, without
// searching the whole graph: made once per kept graph. Holds views into `graph`, which must
// stay where it is (moving the GraphResponse itself is fine).
class GraphIndex {
  public:
    explicit GraphIndex(const GraphResponse& graph);

    // The node that `node_id` names: a node id (canonical UUID text, byte for byte), or the
    // short form type-number ("person-12", "tag-+7"); the first such node. None when
    // nothing matches.
    std::optional<std::size_t> find(std::string_view node_id) const;
    // What a walk works with and finds. Kept from one walk to the next by whoever walks
    // often: memory fetched afresh costs a page fault per page, more than the walk itself.
    struct Walk {
        std::vector<std::size_t> nodes;  // places, ascending
        std::vector<std::size_t> edges;  // places, ascending
        std::vector<char> reached;
        std::vector<char> taken;
        std::vector<std::size_t> found;
    };
    // The places of the nodes within `passes` hops of the node at `center` (edges walked
    // both ways) and of the edges among them, each in full-graph order, into walk.nodes
    // and walk.edges.
    void focus(std::size_t center, int passes, Walk& walk) const;

  private:
    struct ShortName {
        std::string_view type;
        std::int64_t number = 0;
        bool operator==(const ShortName&) const = default;
    };
    struct ShortNameHash {
        std::size_t operator()(const ShortName& name) const;
    };

    std::unordered_map<std::string_view, std::size_t> by_id_;
    std::unordered_map<ShortName, std::size_t, ShortNameHash> by_short_name_;
    // An edge at a node: the edge's place and the node at its other end, and whether the
    // node is the edge's source. A walk reads only these, one after another.
    struct Incident {
        std::uint32_t edge = 0;
        std::uint32_t other = 0;
        bool from_here = false;
    };
    std::size_t edge_count_ = 0;
    // The edges at node i are incident_[first_incident_[i] .. first_incident_[i + 1]).
    std::vector<std::uint32_t> first_incident_;
    std::vector<Incident> incident_;
};

// The node that `node_id` names (see GraphIndex::find).
std::optional<std::size_t> find_center(const GraphResponse& graph, std::string_view node_id);

// The nodes within `passes` hops of the node at `center` (edges walked both ways) and the
// edges among them, each in full-graph order; records unchanged.
GraphResponse focus_graph(const GraphResponse& graph, std::size_t center, int passes);

// "get_graph": the whole graph (build_full_graph) as the reply's text (ASCII JSON), kept
// between calls and brought up to date from the documents that changed (graph_kept.hpp).
// The tests compare it with build_full_graph's text. With `form` "compact" the same graph
// in the graph page's compact form (graph_columns.hpp); any other form fails with
// kUnknownGraphForm (code "validation").
inline constexpr std::string_view kCompactGraphForm = "compact";
inline constexpr std::string_view kUnknownGraphForm = "图谱格式无效。";
CommandResult<common::ReplyText> get_graph_reply(const std::optional<std::string>& form,
                                                 const AppState& state);
// Builds the kept graph of the open workspace's scan and its compact text ahead of the
// graph page's first call after an open, which then finds them, or waits for the build
// under way (one caller at a time builds the kept graph) instead of building them a second
// time. Nothing is built when the workspace cannot be scanned. Any thread may call it.
void prepare_graph(const AppState& state);

// "get_ego_graph": focus_graph of the whole graph around the node `node_id` names (see
// GraphIndex::find); depth 1 or less makes one pass, 2 or more two. A node id that names
// no node fails with "图谱节点不存在。" (code "internal"). The reply's text is put together
// from the kept graph's records, without writing any record again.
CommandResult<common::ReplyText> get_ego_graph_reply(const std::string& node_id, std::int64_t depth,
                                                     const AppState& state);

}  // namespace kithward_lib::commands::graph
