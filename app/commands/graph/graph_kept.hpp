// The relationship graph kept between calls as its reply text, one run of bytes per
// document (a node's record; a person's tie to the owner; a relationship's edge; a
// person's or a project's edges), so that a write of a few documents costs the next
// "get_graph" the records those documents and their neighbours give, not the whole graph:
// what the changed documents gave is taken out (their edges' ends lose a degree, the
// references they made are forgotten), what the new ones give is added, and the records
// whose content followed from them (a node whose degree moved, a person whose tag or
// organization was renamed or whose staleness turned, an edge whose far end came or went)
// are written again. The text is sent as pieces that lie where the records were written;
// when they grow many it is written out in one piece again. What it answers is always
// byte for byte the text of build_full_graph on the same scan (graph_test's table over the
// kinds of write).
// "get_ego_graph" is answered from the same records: the walk follows the references each
// document made, kept by the id they name, and the records are copied from where they lie.
// Threading: a kept graph is built and brought up to date by one caller at a time, a
// command or the build ahead after an open (kept_graph lets one caller at a time take it
// from the scan memo, which hands a kept value to one caller only); the build writes its
// records in slices on the worker pool, each slice into a storage of its own, and takes the
// degrees and the references in afterwards on the caller's thread. Once kept it is only read, from
// any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "app/dispatch/pieced_text.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::graph {

class KeptGraph;

// The graph of the workspace's scan, taken from the scan memo and brought up to this scan
// and this clock there when it was kept for an earlier one.
std::shared_ptr<const KeptGraph> kept_graph(const common::ScannedWorkspace& workspace,
                                            kithward_core::time::Timestamp now);

// The reply text of "get_graph".
std::shared_ptr<const dispatch::PiecedText> kept_graph_text(const KeptGraph& graph);

// The reply text of "get_graph" in the graph page's compact form (graph_columns.hpp); none
// when it could not be written.
std::shared_ptr<const dispatch::PiecedText> kept_graph_columns(const KeptGraph& graph);

// The reply text of "get_ego_graph" around the node `node_id` names (GraphIndex::find's
// rules) with `passes` hops; none when no node has that name. `workspace` is the scan the
// graph was kept for.
std::optional<std::string> kept_ego_graph_text(const KeptGraph& graph,
                                               const common::ScannedWorkspace& workspace,
                                               std::string_view node_id, int passes);

}  // namespace kithward_lib::commands::graph
