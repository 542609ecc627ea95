// The writing of the four large replies ("get_graph", "get_ego_graph" depth 2,
// "list_relationships", "list_reminders") on generated workspaces S and L, apart from the
// commands' own work: each answer is computed once, then written per iteration two ways.
//   - BM_*Tree: as a value tree, its compact text, and that text rewritten in the page's
//     ASCII form (three passes and two texts);
//   - BM_*Written: straight into the reply's buffer in ASCII (common::written_reply), the
//     buffer given back as the bridge gives it back once the reply has gone out. The
//     relationships are the command's own answer, whose records are made as they are
//     written, so that one counts their mapping too; so is the ego graph, whose records
//     are copied out of the kept graph's reply text.
// Bytes per second are the reply's; the written road should stay well above 400 MB/s.
// The workspaces are read from $KITHWARD_BENCH_DATA/S and /L when they exist (made with
// `kithward_generate DIR S|L`), otherwise generated into a temporary folder first.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <utility>

#include "app/commands/activity/reminders.hpp"
#include "app/commands/graph/graph.hpp"
#include "app/commands/people/relationships.hpp"
#include "app/commands/shared/common.hpp"
#include "app/dispatch/ascii_json.hpp"
#include "app/dispatch/reply_writer.hpp"
#include "bench/bench_workspaces.hpp"
#include "core/json/json.hpp"
#include "testkit/graph_reference.hpp"
#include "testkit/list_reference.hpp"

namespace {

namespace commands = kithward_lib::commands;
namespace dispatch = kithward_lib::dispatch;
namespace json = kithward_core::json;
using kithward_bench::size_name;
using kithward_bench::sizes;
using kithward_bench::workspaces;

template <typename Answer>
void time_tree(benchmark::State& state, const Answer& answer) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = json::to_string(commands::common::reply_json(answer));
        std::string ascii;
        ascii.reserve(dispatch::ascii_size(text));
        dispatch::append_ascii(ascii, text);
        bytes = ascii.size();
        benchmark::DoNotOptimize(ascii);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(size_name(state));
}

template <typename Answer>
void time_written(benchmark::State& state, const Answer& answer) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        dispatch::Reply reply = commands::common::written_reply(answer);
        bytes = reply.json.size();
        benchmark::DoNotOptimize(reply);
        // What the bridge does once the reply has gone out.
        auto shared = dispatch::share_reply_text(std::move(reply.json));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(size_name(state));
}

// The first person's ego graph of depth 2, as the graph page opens it: its center's name.
std::string ego_center(const kithward_lib::AppState& app) {
    auto graph = commands::graph::reference::whole_graph(app);
    std::size_t center = 0;
    for (std::size_t i = 0; graph && i < graph->nodes.size(); ++i) {
        if (graph->nodes[i].type == "person") {
            center = i;
            break;
        }
    }
    return "person-" + std::to_string(graph ? graph->nodes[center].ref_id : 0);
}

void BM_GraphTree(benchmark::State& state) {
    time_tree(
        state,
        commands::graph::reference::whole_graph(workspaces().state(size_name(state))).value());
}
void BM_GraphWritten(benchmark::State& state) {
    time_written(
        state,
        commands::graph::reference::whole_graph(workspaces().state(size_name(state))).value());
}
void BM_EgoGraphTree(benchmark::State& state) {
    const auto& app = workspaces().state(size_name(state));
    time_tree(state, commands::graph::reference::ego_graph(ego_center(app), 2, app).value());
}
// The command's own answer: its records are copied out of the kept graph's reply text, so
// the copy is the writing.
void BM_EgoGraphWritten(benchmark::State& state) {
    const auto& app = workspaces().state(size_name(state));
    const std::string center = ego_center(app);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto reply = commands::graph::get_ego_graph_reply(center, 2, app);
        bytes = reply ? reply->json->size() : 0;
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(size_name(state));
}
void BM_RelationshipsTree(benchmark::State& state) {
    const auto& app = workspaces().state(size_name(state));
    time_tree(state,
              commands::relationships::reference::list_relationships(std::nullopt, app).value());
}
void BM_RelationshipsWritten(benchmark::State& state) {
    const auto& app = workspaces().state(size_name(state));
    time_written(state,
                 commands::relationships::reference::list_relationships(std::nullopt, app).value());
}
void BM_RemindersTree(benchmark::State& state) {
    const auto& app = workspaces().state(size_name(state));
    time_tree(state, commands::reminders::reference::list_reminders({}, app).value());
}
void BM_RemindersWritten(benchmark::State& state) {
    const auto& app = workspaces().state(size_name(state));
    time_written(state, commands::reminders::reference::list_reminders({}, app).value());
}

BENCHMARK(BM_GraphTree)->Apply(sizes);
BENCHMARK(BM_GraphWritten)->Apply(sizes);
BENCHMARK(BM_EgoGraphTree)->Apply(sizes);
BENCHMARK(BM_EgoGraphWritten)->Apply(sizes);
BENCHMARK(BM_RelationshipsTree)->Apply(sizes);
BENCHMARK(BM_RelationshipsWritten)->Apply(sizes);
BENCHMARK(BM_RemindersTree)->Apply(sizes);
BENCHMARK(BM_RemindersWritten)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
