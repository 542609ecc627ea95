// The read commands of the graph page and the heat map, whole (scan included), beside one
// bare service scan of the same workspace: what a command adds to its scan is the
// difference. Commands take the service's shared scan, which is handed out again while
// nothing changed (BM_SharedScan); BM_BareScan is a full scan with its copy, what every
// command pays after a change. "get_graph" builds every node and edge; "get_ego_graph" builds the
// full graph and walks one or two hops from a person; "get_heatmap" counts a year of days.
// Workspaces: $KITHWARD_BENCH_DATA/S and /L when that folder holds them (generated once
// with kithward_generate), otherwise generated into a temporary folder for this run.
// Compare medians: --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "app/commands/graph/graph.hpp"
#include "app/commands/insights/gamification.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/state/app_state.hpp"
#include "bench/bench_workspaces.hpp"
#include "core/workspace/watcher.hpp"
#include "testkit/graph_reference.hpp"

namespace {

namespace fs = std::filesystem;
namespace graph = kithward_lib::commands::graph;
namespace gam = kithward_lib::commands::gamification;

using kithward_bench::size_name;

// The workspaces as the program keeps them: the cache in a file, the watcher at its period.
kithward_bench::Workspaces& workspaces() {
    static kithward_bench::Workspaces instance(
        {"kithward-insights-bench", true, kithward_core::workspace::watcher::kDefaultPollPeriod});
    return instance;
}

void BM_BareScan(benchmark::State& state) {
    kithward_bench::time_command(
        state, [](const kithward_lib::AppState& app) { return app.workspace.scan(); },
        workspaces());
}

void BM_SharedScan(benchmark::State& state) {
    kithward_bench::time_command(
        state, [](const kithward_lib::AppState& app) { return app.workspace.scan_shared(); },
        workspaces());
}

void BM_GetGraph(benchmark::State& state) {
    const auto& app = workspaces().state(size_name(state));
    std::size_t nodes = 0;
    std::size_t edges = 0;
    for (auto _ : state) {
        auto reply = graph::reference::whole_graph(app);
        if (!reply) {
            state.SkipWithError(reply.error().message.c_str());
            return;
        }
        nodes = reply->nodes.size();
        edges = reply->edges.size();
        benchmark::DoNotOptimize(reply);
    }
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["edges"] = static_cast<double>(edges);
    state.SetLabel(size_name(state));
}

// Arg 1: the depth. The centre is the first person of the full graph.
void BM_GetEgoGraph(benchmark::State& state) {
    const auto& app = workspaces().state(size_name(state));
    auto full = graph::reference::whole_graph(app);
    if (!full) {
        state.SkipWithError(full.error().message.c_str());
        return;
    }
    std::string center;
    for (const graph::GraphNode& node : full->nodes) {
        if (node.type == "person") {
            center = "person-" + std::to_string(node.ref_id);
            break;
        }
    }
    std::size_t nodes = 0;
    for (auto _ : state) {
        auto reply = graph::reference::ego_graph(center, state.range(1), app);
        if (!reply) {
            state.SkipWithError(reply.error().message.c_str());
            return;
        }
        nodes = reply->nodes.size();
        benchmark::DoNotOptimize(reply);
    }
    state.counters["nodes"] = static_cast<double>(nodes);
    state.SetLabel(size_name(state) + " depth " + std::to_string(state.range(1)));
}

// The graph build alone, after the scan. Arg 1: 0 = the documents as generated; 1 = with
// the generator's reference fields renamed to those the graph reads ("from_person_id" /
// "to_person_id" to "source_person_id" / "target_person_id", a person's "tags" to
// "tag_ids", a project's "person_ids" / "organization_ids" to "people" / "organizations"
// objects), so that every edge kind is present at full size.
void BM_BuildFullGraph(benchmark::State& state) {
    const auto& app = workspaces().state(size_name(state));
    auto scan = app.workspace.scan();
    if (!scan) {
        state.SkipWithError(scan.error().message.c_str());
        return;
    }
    if (state.range(1) == 1) {
        auto rename = [](kithward_core::workspace::EntityDocument& document, const char* from,
                         const char* to) {
            if (auto value = document.fields.take(from))
                document.fields.emplace(to, std::move(*value));
        };
        auto as_objects = [](kithward_core::workspace::EntityDocument& document, const char* from,
                             const char* to, const char* member) {
            auto it = document.fields.find(from);
            if (it == document.fields.end() || !it->second.is_array())
                return;
            kithward_core::json::Array objects;
            for (const auto& id : *it->second.if_array())
                objects.push_back(kithward_core::json::Object{{member, id}});
            document.fields.erase(it);
            document.fields.emplace(to, std::move(objects));
        };
        for (auto& document : scan->entities) {
            rename(document, "from_person_id", "source_person_id");
            rename(document, "to_person_id", "target_person_id");
            if (document.envelope.type == "person")
                rename(document, "tags", "tag_ids");
            as_objects(document, "person_ids", "people", "person_id");
            as_objects(document, "organization_ids", "organizations", "organization_id");
        }
    }
    const kithward_lib::commands::common::ScannedWorkspace workspace(std::move(*scan));
    std::size_t edges = 0;
    for (auto _ : state) {
        auto built = graph::build_full_graph(workspace, kithward_core::time::now());
        edges = built.edges.size();
        benchmark::DoNotOptimize(built);
    }
    state.counters["edges"] = static_cast<double>(edges);
    state.SetLabel(size_name(state) + (state.range(1) == 1 ? " every edge kind" : " as generated"));
}

void BM_GetHeatmap(benchmark::State& state) {
    const auto& app = workspaces().state(size_name(state));
    const gam::Clock clock = gam::system_clock();
    for (auto _ : state) {
        auto reply = gam::get_heatmap(365, std::nullopt, app, clock);
        if (!reply) {
            state.SkipWithError(reply.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetLabel(size_name(state));
}

}  // namespace

BENCHMARK(BM_BareScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetGraph)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetEgoGraph)
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildFullGraph)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetHeatmap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
