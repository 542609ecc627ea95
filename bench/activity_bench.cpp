// The activity commands on generated workspaces S and L beside one bare service scan,
// which every command starts with: "list_interactions" (the first page, and a person's
// interactions), "list_reminders" and "get_today_overview". A command should cost little
// more than its scan: filters read the documents, and only the answered records are
// mapped. BM_MapEveryInteraction shows what mapping every interaction before paging costs.
// The workspaces are read from $KITHWARD_BENCH_DATA/S and /L when they exist (made with
// `kithward_generate DIR S|L`), otherwise generated into a temporary folder first.
// Report medians of wall time; compare each command with BM_BareScan of the same size.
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

#include "app/commands/common.hpp"
#include "app/commands/interactions.hpp"
#include "app/commands/reminders.hpp"
#include "app/commands/today.hpp"
#include "app/state.hpp"
#include "bench/generate_workspace.hpp"

namespace {

namespace fs = std::filesystem;
namespace commands = kithward_lib::commands;
using kithward_bench::WorkspaceSize;
using kithward_core::workspace::EntityKind;

// One open workspace per size, kept for the whole run. The watcher polls once an hour so
// that it does not walk the folder while a benchmark runs.
class Workspaces {
  public:
    ~Workspaces() {
        states_.clear();
        std::error_code ignored;
        if (!scratch_.empty())
            fs::remove_all(scratch_, ignored);
    }

    const kithward_lib::AppState& state(const std::string& name) {
        auto it = states_.find(name);
        if (it != states_.end())
            return *it->second;
        auto state = std::make_unique<kithward_lib::AppState>(std::chrono::hours(1));
        auto opened = state->workspace.open_with_cache(root(name), std::nullopt);
        if (!opened) {
            std::fprintf(stderr, "cannot open %s: %s\n", root(name).c_str(),
                         opened.error().message.c_str());
            std::abort();
        }
        return *states_.emplace(name, std::move(state)).first->second;
    }

  private:
    fs::path root(const std::string& name) {
        if (const char* data = std::getenv("KITHWARD_BENCH_DATA"); data && *data) {
            fs::path given = fs::path(data) / name;
            if (fs::exists(given / "kithward.workspace.json"))
                return given;
        }
        if (scratch_.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern =
                std::string(tmp && *tmp ? tmp : "/tmp") + "/kithward-activity-bench-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr)
                std::abort();
            scratch_ = pattern;
        }
        fs::path generated = scratch_ / name;
        if (!fs::exists(generated)) {
            WorkspaceSize size;
            WorkspaceSize::by_name(name, size);
            if (auto written = kithward_bench::generate_workspace(generated, size); !written) {
                std::fprintf(stderr, "generation failed: %s\n", written.error().message.c_str());
                std::abort();
            }
        }
        return generated;
    }

    fs::path scratch_;
    std::map<std::string, std::unique_ptr<kithward_lib::AppState>> states_;
};

Workspaces& workspaces() {
    static Workspaces instance;
    return instance;
}

std::string size_name(const benchmark::State& state) {
    return state.range(0) == 0 ? "S" : "L";
}

template <typename Result>
void check(benchmark::State& state, const Result& result) {
    if (!result)
        state.SkipWithError(result.error().message.c_str());
}

void BM_BareScan(benchmark::State& state) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    for (auto _ : state) {
        auto scan = app.workspace.scan();
        check(state, scan);
        benchmark::DoNotOptimize(scan);
    }
    state.SetLabel(name);
}

void BM_ListInteractionsFirstPage(benchmark::State& state) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    for (auto _ : state) {
        auto page = commands::interactions::list_interactions({}, app);
        check(state, page);
        benchmark::DoNotOptimize(page);
    }
    state.SetLabel(name);
}

void BM_ListInteractionsOfAPerson(benchmark::State& state) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    // The person named first by the first interaction: one with contacts.
    commands::interactions::InteractionQuery query;
    {
        auto scanned = commands::common::scan_workspace(app);
        check(state, scanned);
        const auto& interactions = scanned->of_kind(EntityKind::Interaction);
        if (interactions.empty())
            return state.SkipWithError("no interactions");
        query.person_id = commands::common::local_id(
            commands::interactions::person_references(*interactions.front()).front());
    }
    std::int64_t total = 0;
    for (auto _ : state) {
        auto page = commands::interactions::list_interactions(query, app);
        check(state, page);
        total = page ? page->total : 0;
        benchmark::DoNotOptimize(page);
    }
    state.counters["matches"] = static_cast<double>(total);
    state.SetLabel(name);
}

void BM_MapEveryInteraction(benchmark::State& state) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    for (auto _ : state) {
        auto scanned = commands::common::scan_workspace(app);
        check(state, scanned);
        std::size_t persons = 0;
        for (const auto* document : scanned->of_kind(EntityKind::Interaction)) {
            persons += commands::interactions::doc_to_interaction(*document, *scanned).persons.size();
        }
        benchmark::DoNotOptimize(persons);
    }
    state.SetLabel(name);
}

void BM_ListReminders(benchmark::State& state) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    std::int64_t total = 0;
    for (auto _ : state) {
        auto page = commands::reminders::list_reminders({}, app);
        check(state, page);
        total = page ? page->total : 0;
        benchmark::DoNotOptimize(page);
    }
    state.counters["items"] = static_cast<double>(total);
    state.SetLabel(name);
}

void BM_GetTodayOverview(benchmark::State& state) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    for (auto _ : state) {
        auto overview = commands::today::get_today_overview(app);
        check(state, overview);
        benchmark::DoNotOptimize(overview);
    }
    state.SetLabel(name);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_BareScan)->Apply(sizes);
BENCHMARK(BM_ListInteractionsFirstPage)->Apply(sizes);
BENCHMARK(BM_ListInteractionsOfAPerson)->Apply(sizes);
BENCHMARK(BM_MapEveryInteraction)->Apply(sizes);
BENCHMARK(BM_ListReminders)->Apply(sizes);
BENCHMARK(BM_GetTodayOverview)->Apply(sizes);

BENCHMARK_MAIN();
