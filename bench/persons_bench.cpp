// The person reads on generated workspaces S and L beside one bare service scan, which
// every command starts with. BM_Scan is that scan (the shared one commands take); BM_ListPersons
// (first page), BM_ListPersonsFiltered (a text search with a minimum importance),
// BM_ListPersonsByText (the text search alone) and BM_GetPerson
// are the whole commands; the *_AfterScan variants time only the command's own work on an already
// scanned workspace (index, filter, page, mapping). Each reports `scan_ms`, the median of five
// service scans taken when the workspace was opened, and `ratio`, its own time over that scan. The
// workspaces are read from $KITHWARD_BENCH_DATA/{S,L} when they hold a
// manifest, else generated once into a temporary folder. Nothing is written into them: the cache is
// in memory and the watcher never polls during a run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/commands/people/persons.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "app/state/app_state.hpp"
#include "core/workspace/storage.hpp"
#include "testkit/generate_workspace.hpp"

namespace {

namespace fs = std::filesystem;
namespace ws = kithward_core::workspace;
namespace common = kithward_lib::commands::common;
namespace persons = kithward_lib::commands::persons;
using Clock = std::chrono::steady_clock;

struct Opened {
    std::unique_ptr<kithward_lib::AppState> state;
    double scan_seconds = 0;
    std::int64_t middle_person = 0;
    std::shared_ptr<const ws::WorkspaceScan> scan;  // for the *_AfterScan variants
};

class Workspaces {
  public:
    Opened& get(const std::string& name) {
        auto it = opened_.find(name);
        if (it != opened_.end())
            return it->second;
        Opened opened;
        // A watcher that never polls within a run: its snapshots would compete with the
        // timed work.
        opened.state = std::make_unique<kithward_lib::AppState>(std::chrono::hours(24));
        auto info = opened.state->workspace.open_with_cache(folder(name), std::nullopt);
        if (!info)
            std::abort();
        std::vector<double> scans;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            auto scan = opened.state->workspace.scan_shared();
            scans.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (!scan)
                std::abort();
            if (i == 0) {
                opened.scan = *scan;
                common::ScannedWorkspace workspace(*scan);
                const auto& all = workspace.of_kind(ws::EntityKind::Person);
                if (all.empty())
                    std::abort();
                opened.middle_person = common::local_id(all[all.size() / 2]->envelope.id);
            }
        }
        std::ranges::sort(scans);
        opened.scan_seconds = scans[scans.size() / 2];
        return opened_.emplace(name, std::move(opened)).first->second;
    }

  private:
    fs::path folder(const std::string& name) { return folders_.get(name); }

    kithward_bench::WorkspaceFolders folders_{"kithward-persons-bench"};
    std::map<std::string, Opened> opened_;
};

Workspaces& workspaces() {
    static Workspaces instance;
    return instance;
}

std::string size_name(const benchmark::State& state) {
    return state.range(0) == 0 ? "S" : "L";
}

persons::PersonQuery filtered_query() {
    persons::PersonQuery query;
    query.q = "john";
    query.min_importance = 3;
    return query;
}

// Runs `body` per iteration and reports the scan and the ratio to it.
template <typename Body>
void run(benchmark::State& state, Body body) {
    Opened& opened = workspaces().get(size_name(state));
    double elapsed = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        body(opened);
        elapsed += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.SetLabel(size_name(state));
    state.counters["scan_ms"] = opened.scan_seconds * 1e3;
    state.counters["ratio"] =
        benchmark::Counter(elapsed / opened.scan_seconds, benchmark::Counter::kAvgIterations);
}

// The same, timing only what follows the scan: each iteration wraps the one shared scan
// anew, with the memo a command's scan has, so that what a command finds kept beside the
// scan (the list facts) is found kept here too.
template <typename Body>
void run_after_scan(benchmark::State& state, Body body) {
    run(state, [&](Opened& opened) {
        common::ScannedWorkspace workspace(opened.scan, &opened.state->scan_memo);
        body(opened, workspace);
    });
}

void BM_Scan(benchmark::State& state) {
    run(state, [](Opened& opened) {
        auto scan = opened.state->workspace.scan_shared();
        benchmark::DoNotOptimize(scan);
    });
}

void BM_ListPersons(benchmark::State& state) {
    run(state, [](Opened& opened) {
        auto page = persons::list_persons(std::nullopt, *opened.state);
        if (!page || page->items.size() != 50)
            std::abort();
        benchmark::DoNotOptimize(page);
    });
}

void BM_ListPersonsFiltered(benchmark::State& state) {
    run(state, [](Opened& opened) {
        auto page = persons::list_persons(filtered_query(), *opened.state);
        if (!page || page->total == 0)
            std::abort();
        benchmark::DoNotOptimize(page);
    });
}

// The text search alone, over every person: a surname most names share.
void BM_ListPersonsByText(benchmark::State& state) {
    persons::PersonQuery query;
    query.q = "张";
    run(state, [&](Opened& opened) {
        auto page = persons::list_persons(query, *opened.state);
        if (!page || page->total == 0)
            std::abort();
        benchmark::DoNotOptimize(page);
    });
}

void BM_GetPerson(benchmark::State& state) {
    run(state, [](Opened& opened) {
        auto person = persons::get_person(opened.middle_person, *opened.state);
        if (!person)
            std::abort();
        benchmark::DoNotOptimize(person);
    });
}

void BM_ListPersons_AfterScan(benchmark::State& state) {
    run_after_scan(state, [](Opened&, const common::ScannedWorkspace& workspace) {
        auto page = persons::list_persons_in(workspace, persons::PersonQuery{});
        benchmark::DoNotOptimize(page);
    });
}

void BM_ListPersonsFiltered_AfterScan(benchmark::State& state) {
    run_after_scan(state, [](Opened&, const common::ScannedWorkspace& workspace) {
        auto page = persons::list_persons_in(workspace, filtered_query());
        benchmark::DoNotOptimize(page);
    });
}

void BM_GetPerson_AfterScan(benchmark::State& state) {
    run_after_scan(state, [](Opened& opened, const common::ScannedWorkspace& workspace) {
        auto found = common::find_entity(workspace, ws::EntityKind::Person, opened.middle_person,
                                         persons::kPersonNotFound);
        if (!found)
            std::abort();
        auto person = persons::doc_to_read(**found);
        benchmark::DoNotOptimize(person);
    });
}

// 0 is S, 1 is L.
#define KITHWARD_SIZES ->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Scan) KITHWARD_SIZES;
BENCHMARK(BM_ListPersons) KITHWARD_SIZES;
BENCHMARK(BM_ListPersonsFiltered) KITHWARD_SIZES;
BENCHMARK(BM_ListPersonsByText) KITHWARD_SIZES;
BENCHMARK(BM_GetPerson) KITHWARD_SIZES;
BENCHMARK(BM_ListPersons_AfterScan) KITHWARD_SIZES;
BENCHMARK(BM_ListPersonsFiltered_AfterScan) KITHWARD_SIZES;
BENCHMARK(BM_GetPerson_AfterScan) KITHWARD_SIZES;

}  // namespace

BENCHMARK_MAIN();
