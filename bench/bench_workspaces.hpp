// The workspaces the command benchmarks run on: S and L from the generator, read from
// $KITHWARD_BENCH_DATA/S and /L when they exist (made with `kithward_generate DIR S|L`),
// otherwise generated into a temporary folder first; each opened once per run in its own
// AppState. Also the bare scan every command benchmark is compared with. Benchmarks run on
// one thread; nothing here is thread-safe.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/state/app_state.hpp"
#include "testkit/generate_workspace.hpp"

namespace kithward_bench {

namespace fs = std::filesystem;

// One open workspace per size, kept for the whole run. By default the watcher polls once an
// hour so that it does not walk the folder while a benchmark runs, and the cache is kept in
// memory only; `cache_file` keeps it in a SQLite file beside the workspaces, as the program
// does.
class Workspaces {
  public:
    struct Options {
        std::string scratch_prefix = "kithward-bench";
        bool cache_file = false;
        std::chrono::milliseconds watch_period = std::chrono::hours(1);
    };

    Workspaces() : Workspaces(Options{}) {}
    explicit Workspaces(Options options)
        : folders_(options.scratch_prefix),
          cache_file_(options.cache_file),
          watch_period_(options.watch_period) {}

    const kithward_lib::AppState& state(const std::string& name) {
        auto it = states_.find(name);
        if (it != states_.end())
            return *it->second;
        auto state = std::make_unique<kithward_lib::AppState>(watch_period_);
        const fs::path& root = folders_.get(name);
        std::optional<fs::path> cache;
        if (cache_file_)
            cache = folders_.scratch() / (name + ".sqlite3");
        auto opened = state->workspace.open_with_cache(root, cache);
        if (!opened) {
            std::fprintf(stderr, "cannot open %s: %s\n", root.c_str(),
                         opened.error().message.c_str());
            std::abort();
        }
        return *states_.emplace(name, std::move(state)).first->second;
    }

  private:
    // Declared first so that the states close before their folders go.
    WorkspaceFolders folders_;
    bool cache_file_;
    std::chrono::milliseconds watch_period_;
    std::map<std::string, std::unique_ptr<kithward_lib::AppState>> states_;
};

inline Workspaces& workspaces() {
    static Workspaces instance;
    return instance;
}

// "S" for the benchmark argument 0, "L" for 1.
inline std::string size_name(const benchmark::State& state) {
    return state.range(0) == 0 ? "S" : "L";
}

template <typename Result>
void check(benchmark::State& state, const Result& result) {
    if (!result)
        state.SkipWithError(result.error().message.c_str());
}

// Times `command(app)` on the benchmark's size, once per iteration: the body of a command
// benchmark that needs nothing prepared. `command` answers a std::expected.
template <typename Command>
void time_command(benchmark::State& state, Command command, Workspaces& from = workspaces()) {
    const std::string name = size_name(state);
    const auto& app = from.state(name);
    for (auto _ : state) {
        auto answer = command(app);
        check(state, answer);
        benchmark::DoNotOptimize(answer);
    }
    state.SetLabel(name);
}

// As time_command, and reports `count(answer)` of the last answer as the counter `counter`
// (how many records matched, how many items the list held).
template <typename Command, typename Count>
void time_command(benchmark::State& state, Command command, const char* counter, Count count) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    double counted = 0;
    for (auto _ : state) {
        auto answer = command(app);
        check(state, answer);
        counted = answer ? static_cast<double>(count(*answer)) : 0;
        benchmark::DoNotOptimize(answer);
    }
    state.counters[counter] = counted;
    state.SetLabel(name);
}

// One WorkspaceService::scan: what every command costs at least.
inline void BM_BareScan(benchmark::State& state) {
    time_command(state, [](const kithward_lib::AppState& app) { return app.workspace.scan(); });
}

// The scan the commands actually hold: the service's shared scan, no copy, reused while
// nothing changed. A command minus this is the command's own work.
inline void BM_SharedScan(benchmark::State& state) {
    time_command(state,
                 [](const kithward_lib::AppState& app) { return app.workspace.scan_shared(); });
}

// Sizes S and L, milliseconds, wall time, five repetitions reported as aggregates.
inline void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

}  // namespace kithward_bench
