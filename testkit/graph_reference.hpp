// The graph commands' answers built whole from the scan, as structured values: the reference
// the tests compare the kept reply text with ("get_graph" answers build_full_graph's text,
// "get_ego_graph" focus_graph's), and what the benchmarks time as the whole build. The
// program itself answers from the kept graph (app/commands/graph/graph_kept.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "app/commands/graph/graph.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "app/state/app_state.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::graph::reference {

// "get_graph".
inline CommandResult<GraphResponse> whole_graph(const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    return build_full_graph(workspace, kithward_core::time::now());
}

// "get_ego_graph": depth 1 or less makes one pass, 2 or more two.
inline CommandResult<GraphResponse> ego_graph(const std::string& node_id, std::int64_t depth,
                                              const AppState& state) {
    const GraphResponse graph = KW_TRY(whole_graph(state));
    const auto center = find_center(graph, node_id);
    if (!center)
        return std::unexpected(common::not_found(kNodeNotFound));
    return focus_graph(graph, *center, depth <= 1 ? 1 : 2);
}

}  // namespace kithward_lib::commands::graph::reference
