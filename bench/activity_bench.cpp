// The activity commands on generated workspaces S and L beside one bare service scan,
// which every command starts with: "list_interactions" (the first page, a person's
// interactions, a title word and a kind of contact), "list_reminders" and "get_today_overview" (its
// record, the record written as the reply, and the reply text the shell answers). A command should
// cost little more than its scan: filters read the documents, and only the answered records are
// mapped. BM_MapEveryInteraction shows what mapping every interaction before paging costs.
// The workspaces are read from $KITHWARD_BENCH_DATA/S and /L when they exist (made with
// `kithward_generate DIR S|L`), otherwise generated into a temporary folder first.
// Report medians of wall time; compare each command with BM_BareScan of the same size.
#include <benchmark/benchmark.h>
#include <malloc.h>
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

#include "app/commands/activity/interactions.hpp"
#include "app/commands/activity/reminders.hpp"
#include "app/commands/activity/today.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "app/state/app_state.hpp"
#include "bench/bench_workspaces.hpp"
#include "testkit/list_reference.hpp"

namespace {

namespace commands = kithward_lib::commands;
using namespace kithward_bench;
using kithward_core::workspace::EntityKind;

// What a command's own scan costs now that the service shares one unchanged scan: the
// shared scan and the interactions' lookup by kind, nothing more.
void BM_CommandScan(benchmark::State& state) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    for (auto _ : state) {
        auto scanned = commands::common::scan_workspace(app);
        check(state, scanned);
        benchmark::DoNotOptimize(scanned->of_kind(EntityKind::Interaction).size());
    }
    state.SetLabel(name);
}

void BM_ListInteractionsFirstPage(benchmark::State& state) {
    time_command(state, [](const kithward_lib::AppState& app) {
        return commands::interactions::list_interactions({}, app);
    });
}

// The interactions list under `query`, with how many interactions matched.
void list_with(benchmark::State& state, const commands::interactions::InteractionQuery& query) {
    time_command(
        state,
        [&](const kithward_lib::AppState& app) {
            return commands::interactions::list_interactions(query, app);
        },
        "matches", [](const auto& page) { return page.total; });
}

void BM_ListInteractionsOfAPerson(benchmark::State& state) {
    const auto& app = workspaces().state(size_name(state));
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
    list_with(state, query);
}

// The text filters of the interactions list: a title word and a kind of contact.
void BM_ListInteractionsByText(benchmark::State& state) {
    commands::interactions::InteractionQuery query;
    query.q = "coffee";
    list_with(state, query);
}

void BM_ListInteractionsByType(benchmark::State& state) {
    commands::interactions::InteractionQuery query;
    query.interaction_type = "电话";
    list_with(state, query);
}

void BM_MapEveryInteraction(benchmark::State& state) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    for (auto _ : state) {
        auto scanned = commands::common::scan_workspace(app);
        check(state, scanned);
        std::size_t persons = 0;
        for (const auto* document : scanned->of_kind(EntityKind::Interaction)) {
            persons +=
                commands::interactions::doc_to_interaction(*document, *scanned).persons.size();
        }
        benchmark::DoNotOptimize(persons);
    }
    state.SetLabel(name);
}

void BM_ListReminders(benchmark::State& state) {
    time_command(
        state,
        [](const kithward_lib::AppState& app) {
            return commands::reminders::reference::list_reminders({}, app);
        },
        "items", [](const auto& page) { return page.total; });
}

void BM_GetTodayOverview(benchmark::State& state) {
    time_command(state, [](const kithward_lib::AppState& app) {
        return commands::today::reference::get_today_overview(app);
    });
}

// Writing the overview as the reply: the record tree and its text. On L it holds every
// stale person (about 10,000), so this is what keeping the text saves on each call.
void BM_WriteTodayOverview(benchmark::State& state) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    auto overview = commands::today::reference::get_today_overview(app);
    check(state, overview);
    for (auto _ : state) {
        auto text = kithward_core::json::to_string(commands::common::reply_json(*overview));
        benchmark::DoNotOptimize(text);
    }
    state.SetLabel(name);
}

// What "get_today_overview" answers through the shell: the reply text, kept while the scan
// is unchanged and the clock has not reached the next change.
// "kept_MB" is what the first reply leaves in use on the heap: the text and what the next
// computation takes over (the lookups it shares with the overview's record are kept by
// BM_GetTodayOverview before).
void BM_TodayOverviewReply(benchmark::State& state) {
    const std::string name = size_name(state);
    const auto& app = workspaces().state(name);
    auto in_use = [] {
        const struct mallinfo2 info = mallinfo2();
        return static_cast<double>(info.uordblks + info.hblkhd);
    };
    // The framework runs this body several times; only the first call on a size computes.
    static std::map<std::string, double> kept;
    if (!kept.contains(name)) {
        check(state, commands::common::scan_workspace(app));  // the service's own caches
        const double before = in_use();
        check(state, commands::today::get_today_overview_reply(std::nullopt, app));
        kept[name] = (in_use() - before) / (1024.0 * 1024.0);
    }
    state.counters["kept_MB"] = kept[name];
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto reply = commands::today::get_today_overview_reply(std::nullopt, app);
        check(state, reply);
        bytes = reply ? reply->pieces->size() : 0;
        benchmark::DoNotOptimize(reply);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(name);
}

}  // namespace

BENCHMARK(BM_BareScan)->Apply(sizes);
BENCHMARK(BM_CommandScan)->Apply(sizes);
BENCHMARK(BM_ListInteractionsFirstPage)->Apply(sizes);
BENCHMARK(BM_ListInteractionsOfAPerson)->Apply(sizes);
BENCHMARK(BM_ListInteractionsByText)->Apply(sizes);
BENCHMARK(BM_ListInteractionsByType)->Apply(sizes);
BENCHMARK(BM_MapEveryInteraction)->Apply(sizes);
BENCHMARK(BM_ListReminders)->Apply(sizes);
BENCHMARK(BM_GetTodayOverview)->Apply(sizes);
BENCHMARK(BM_WriteTodayOverview)->Apply(sizes);
BENCHMARK(BM_TodayOverviewReply)->Apply(sizes);

BENCHMARK_MAIN();
