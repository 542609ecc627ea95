// The people commands that walk every relationship, on generated workspaces S and L beside
// one bare service scan, which every command starts with: "list_relationships" (all
// 20,000 on L, each end resolved), "list_person_relationships" for the most connected
// person, and "get_network_stats". Ends are found through the scan's id index, so a
// command should cost little more than its scan.
// The workspaces are read from $KITHWARD_BENCH_DATA/S and /L when they exist (made with
// `kithward_generate DIR S|L`), otherwise generated into a temporary folder first.
// Report medians of wall time; compare each command with BM_BareScan of the same size
// (a scan copied out of the service) and BM_SharedScan (the scan a command holds).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/people/relationships.hpp"
#include "app/commands/people/social.hpp"
#include "bench/bench_workspaces.hpp"
#include "testkit/list_reference.hpp"

namespace {

namespace commands = kithward_lib::commands;
using namespace kithward_bench;

void BM_ListRelationships(benchmark::State& state) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    std::size_t items = 0;
    std::size_t resolved = 0;
    for (auto _ : state) {
        auto page = commands::relationships::reference::list_relationships(std::nullopt, app);
        check(state, page);
        items = page ? page->items.size() : 0;
        resolved = 0;
        if (page) {
            for (const auto& r : page->items)
                resolved += (r.source_person ? 1 : 0) + (r.target_person ? 1 : 0);
        }
        benchmark::DoNotOptimize(page);
    }
    state.counters["items"] = static_cast<double>(items);
    state.counters["resolved_ends"] = static_cast<double>(resolved);
    state.SetLabel(name);
}

void BM_ListPersonRelationships(benchmark::State& state) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    std::int64_t person = 0;
    {
        auto stats = commands::social::get_network_stats(app);
        check(state, stats);
        if (!stats || stats->most_connected.empty())
            return state.SkipWithError("no persons");
        person = stats->most_connected.front().id;
    }
    std::size_t items = 0;
    for (auto _ : state) {
        auto listed = commands::relationships::list_person_relationships(person, app);
        check(state, listed);
        items = listed ? listed->size() : 0;
        benchmark::DoNotOptimize(listed);
    }
    state.counters["items"] = static_cast<double>(items);
    state.SetLabel(name);
}

void BM_NetworkStats(benchmark::State& state) {
    time_command(state, [](const kithward_lib::AppState& app) {
        return commands::social::get_network_stats(app);
    });
}

}  // namespace

BENCHMARK(BM_BareScan)->Apply(sizes);
BENCHMARK(BM_SharedScan)->Apply(sizes);
BENCHMARK(BM_ListRelationships)->Apply(sizes);
BENCHMARK(BM_ListPersonRelationships)->Apply(sizes);
BENCHMARK(BM_NetworkStats)->Apply(sizes);

BENCHMARK_MAIN();
