// The project and profile reads beside one bare scan, on workspaces S and L:
// "list_projects" (the first page), "get_project_profile" and "get_project_graph" of the
// first project, "get_person_profile" of the first person and "get_tag_profile" of the
// first tag. Each should cost little beyond its scan: lookups go through the scan's
// indexes, and each list is one pass over one kind.
#include <benchmark/benchmark.h>

#include <string>

#include "app/commands/profiles/person_profile.hpp"
#include "app/commands/profiles/project_profile.hpp"
#include "app/commands/profiles/tag_profile.hpp"
#include "app/commands/projects/projects.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "bench/bench_workspaces.hpp"

namespace {

namespace commands = kithward_lib::commands;
using namespace kithward_bench;
using kithward_core::workspace::EntityKind;

std::int64_t first_of(const kithward_lib::AppState& app, EntityKind kind) {
    auto scanned = commands::common::scan_workspace(app);
    if (!scanned || scanned->of_kind(kind).empty())
        return 0;
    return commands::common::local_id(scanned->of_kind(kind).front()->envelope.id);
}

template <typename Command>
void run(benchmark::State& state, EntityKind kind, Command command) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    const std::int64_t id = first_of(app, kind);
    for (auto _ : state) {
        auto answer = command(id, app);
        check(state, answer);
        benchmark::DoNotOptimize(answer);
    }
    state.SetLabel(name);
}

void BM_ListProjects(benchmark::State& state) {
    run(state, EntityKind::Project, [](std::int64_t, const kithward_lib::AppState& app) {
        return commands::projects::list_projects({}, app);
    });
}
void BM_GetProjectProfile(benchmark::State& state) {
    run(state, EntityKind::Project, &commands::projects::get_project_profile);
}
void BM_GetProjectGraph(benchmark::State& state) {
    run(state, EntityKind::Project, &commands::projects::get_project_graph);
}
void BM_GetPersonProfile(benchmark::State& state) {
    run(state, EntityKind::Person, &commands::persons::get_person_profile);
}
void BM_GetTagProfile(benchmark::State& state) {
    run(state, EntityKind::Tag, &commands::tags::get_tag_profile);
}

}  // namespace

BENCHMARK(BM_BareScan)->Apply(sizes);
BENCHMARK(BM_ListProjects)->Apply(sizes);
BENCHMARK(BM_GetProjectProfile)->Apply(sizes);
BENCHMARK(BM_GetProjectGraph)->Apply(sizes);
BENCHMARK(BM_GetPersonProfile)->Apply(sizes);
BENCHMARK(BM_GetTagProfile)->Apply(sizes);

BENCHMARK_MAIN();
