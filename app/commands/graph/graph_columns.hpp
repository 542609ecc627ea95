// The graph page's compact form of the whole graph ("get_graph" with form "compact"): the
// same nodes and edges as the full reply with what the page never reads left out, so that a
// large workspace's graph crosses the bridge in a fifth of the bytes. A node is a row of its
// record's values in the order "node_keys" lists (a person's metadata, when its keys are
// "metadata_keys", a row of its values too); an edge is a row
//   [kind, source, target, relation_type, strength, id]
// with kind a place in "edge_types", source and target the shortest beginnings of their
// nodes' ids that begin no other node's id (IdPrefixes), trailing nulls left out, and id
// null where it is the kind's usual one (self_person: "self-person-" and the target's id;
// person_organization: "person-organization-" and the source's; every other kind: the kind
// with dashes, "-", the source's, "-", the target's), else the id after the kind's prefix
// ("relationship-" and the relationship's UUID). An edge's label and weight are its
// relation type and strength again; its ends' kinds, its metadata and a
// person_organization edge's label (the person's title) are not sent.
// The kept graph keeps what the compact form takes of each document's records beside them
// (encode_node_columns, encode_edge_columns), written when the records are, and puts the
// compact text together from those without reading the full text again (compose_columns
// does it in one go); after a write it takes over the rows of the last compact text that
// the write left alone, and writes only the others. An edge row names its ends by those
// beginnings rather than by the nodes' places so that a node that comes or goes changes the
// rows of the edges at its two neighbours in the ids' order at most, not those of every
// node after it.
// Threading: pure functions; an IdPrefixes is changed by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid/uuid.hpp"

namespace kithward_lib::commands::graph {

// The compact form of a full reply's text (compact ASCII JSON as the reply writer makes it:
// {"nodes":[...],"edges":[...]}); none when the text is not of that shape.
std::optional<std::string> columns_text(std::string_view graph_text);

// Appends what the compact form takes of one node record (its row, with its keys told by a
// hash) to `out`; false when the record is not of the shape the compact form reads.
bool encode_node_columns(std::string_view record, std::string& out);
// Appends what the compact form takes of a run of edge records (comma-separated): each edge's
// kind, ends by id and the columns after them; false when one is not of the shape.
bool encode_edge_columns(std::string_view records, std::string& out);
// The same for one edge from its record before it is written, which is read no further.
struct GraphEdge;
bool encode_edge_columns(const GraphEdge& edge, std::string& out);

// One node as encode_node_columns wrote it: the hash of its record's keys, the hash of its
// metadata's keys where the metadata is written as a row (else 0), and its row.
struct EncodedNode {
    std::uint64_t keys = 0;
    std::uint64_t metadata_keys = 0;
    std::string_view row;
};
EncodedNode read_encoded_node(std::string_view encoded);

// One edge of a run encode_edge_columns wrote: its kind's code, its ends and what its row
// holds after them.
struct EncodedEdge {
    std::uint8_t kind = 0;
    kithward_core::Uuid source;
    kithward_core::Uuid target;
    std::string_view tail;
};
// Takes the first edge off `run`; false when the run holds none or is cut short.
bool take_encoded_edge(std::string_view& run, EncodedEdge& edge);
// How many kinds of edge there are: a code is below this.
inline constexpr std::size_t kEdgeKindCount = 7;

// The compact text up to its first row: the key lists read from the first node's record
// and from the record of the first node whose metadata is a row (empty when none is);
// none when they cannot be read.
std::optional<std::string> columns_head(std::string_view first_record,
                                        std::string_view first_metadata_record);
// The text between the node rows and the edge rows, naming the edge kinds by their codes in
// the order their first edges come.
std::string columns_middle(const std::vector<std::uint8_t>& kinds);
// The text after the edge rows.
inline constexpr std::string_view kColumnsEnd = "]}";
// The nodes' ids in order, each with the length of the shortest beginning of its canonical
// text that begins no other node's id: the name an edge row gives it. A node that comes or
// goes changes at most the names of its two neighbours in that order.
class IdPrefixes {
  public:
    IdPrefixes() = default;
    // The ids in any order, each once.
    explicit IdPrefixes(std::vector<kithward_core::Uuid> ids);
    // The length of the id's name; 0 when it is no node's.
    std::uint8_t length(const kithward_core::Uuid& id) const;
    // Takes a node in or out, appending to `changed` the other nodes whose names it changed.
    void insert(const kithward_core::Uuid& id, std::vector<kithward_core::Uuid>& changed);
    void erase(const kithward_core::Uuid& id, std::vector<kithward_core::Uuid>& changed);
    std::size_t size() const { return ids_.size(); }

  private:
    std::uint8_t length_at(std::size_t i) const;
    std::vector<kithward_core::Uuid> ids_;
    std::vector<std::uint8_t> lengths_;
};

// The names of ids given as texts, in the order of `texts` (which need not be sorted; each
// text once): what IdPrefixes gives for the same ids.
std::vector<std::uint8_t> prefix_lengths(const std::vector<std::string_view>& texts);

// Appends one edge's row: its kind's place among the named kinds, its ends' names (the first
// `source_length` and `target_length` characters of their ids) and its tail.
void append_edge_row(std::string& out, std::uint32_t kind, const kithward_core::Uuid& source,
                     std::uint8_t source_length, const kithward_core::Uuid& target,
                     std::uint8_t target_length, std::string_view tail);

// A node in the graph's order: its id, what encode_node_columns gave and its full record.
struct NodeColumns {
    const kithward_core::Uuid* id = nullptr;
    std::string_view encoded;
    std::string_view record;
};
// The compact form of the graph whose nodes and edge runs (what encode_edge_columns gave)
// these are, in order: what columns_text gives for its full text; none where columns_text
// could give none, or the nodes' keys differ (the text is then read whole instead).
std::optional<std::string> compose_columns(const std::vector<NodeColumns>& nodes,
                                           const std::vector<std::string_view>& edges);

}  // namespace kithward_lib::commands::graph
