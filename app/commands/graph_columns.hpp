// The graph page's compact form of the whole graph ("get_graph" with form "compact"): the
// same nodes and edges as the full reply with what the page never reads left out, so that a
// large workspace's graph crosses the bridge in a fifth of the bytes. A node is a row of its
// record's values in the order "node_keys" lists (a person's metadata, when its keys are
// "metadata_keys", a row of its values too); an edge is a row
//   [kind, source, target, relation_type, strength, id]
// with kind a place in "edge_types", source and target places in "nodes", trailing nulls
// left out, and id null where it is the kind's usual one (self_person: "self-person-" and
// the target; person_organization: "person-organization-" and the source; every other
// kind: the kind with dashes, "-", the source, "-", the target), else the id after the
// kind's prefix ("relationship-" and the relationship's UUID). An edge's label and weight are
// its relation type and strength again; its ends' kinds, its metadata and a
// person_organization edge's label (the person's title) are not sent.
// Threading: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kithward_lib::commands::graph {

// The compact form of a full reply's text (compact ASCII JSON as the reply writer makes it:
// {"nodes":[...],"edges":[...]}); none when the text is not of that shape.
std::optional<std::string> columns_text(std::string_view graph_text);

}  // namespace kithward_lib::commands::graph
