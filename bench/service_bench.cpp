// The workspace service on generated workspaces S and L: an open (storage, cache file,
// manifest, scan, search-index rebuild, watcher start, and the previous connection
// dropped) against a service scan with the outbox laid over it. An open should cost
// little more than one scan: the index is rebuilt in one transaction. BM_Open reports
// `scan_ms` (the mean of a service scan) and `ratio` (open over scan).
// BM_IndexRebuild times the index step alone; BM_IndexRowByRow shows what it costs with
// one commit per entity (S only). BM_BareScan is one plain storage scan (no cache), the
// yardstick for the rest; BM_ServiceScan is a service scan with nothing changed since the
// previous one (answered from the scan cache), copied out or shared; BM_ServiceScanAfterEdit
// rewrites one person file (as another program would) before each scan. Set KITHWARD_BENCH_DATA to
// a folder holding S/ and L/ from kithward_generate to reuse them instead of generating each run;
// the edit benchmark restores the file it rewrites.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "core/repositories/cache.hpp"
#include "core/services/workspace_service.hpp"
#include "core/time/time.hpp"
#include "core/workspace/storage.hpp"
#include "testkit/generate_workspace.hpp"

namespace {

namespace fs = std::filesystem;
using kithward_bench::WorkspaceSize;
using kithward_core::repositories::cache::WorkspaceCache;
using kithward_core::services::workspace_service::WorkspaceService;

// The workspaces, with their cache files under "caches" beside them.
class Scratch {
  public:
    const fs::path& base() { return folders_.scratch(); }
    const fs::path& workspace(const std::string& name) { return folders_.get(name); }
    fs::path cache_file(const std::string& name) { return base() / "caches" / (name + ".sqlite3"); }

  private:
    kithward_bench::WorkspaceFolders folders_{"kithward-service-bench"};
};

Scratch& scratch() {
    static Scratch instance;
    return instance;
}

const char* size_name(const benchmark::State& state) {
    return state.range(0) == 0 ? "S" : "L";
}

double mean_service_scan_ms(const WorkspaceService& service, int rounds) {
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto scan = service.scan();
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(scan);
        total += took.count();
    }
    return total / rounds;
}

void BM_Open(benchmark::State& state) {
    const std::string name = size_name(state);
    const fs::path& root = scratch().workspace(name);
    const fs::path cache = scratch().cache_file(name);
    WorkspaceService service;
    double total_ms = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto info = service.open_with_cache(root, cache);
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        total_ms += took.count();
        if (!info) {
            state.SkipWithError(info.error().message.c_str());
            return;
        }
    }
    const double open_ms = total_ms / static_cast<double>(state.iterations());
    const double scan_ms = mean_service_scan_ms(service, 3);
    auto scan = service.scan();
    state.counters["entities"] = scan ? static_cast<double>(scan->entities.size()) : 0.0;
    state.counters["scan_ms"] = scan_ms;
    state.counters["ratio"] = open_ms / scan_ms;
    state.SetLabel(name);
}

// One service scan, copied out or shared; the number of documents.
std::size_t scan_once(const WorkspaceService& service, bool shared) {
    if (shared) {
        auto scan = service.scan_shared();
        benchmark::DoNotOptimize(scan);
        return scan ? (*scan)->entities.size() : 0;
    }
    auto scan = service.scan();
    benchmark::DoNotOptimize(scan);
    return scan ? scan->entities.size() : 0;
}

// Arg 1: 0 = scan() (the answer copied out), 1 = scan_shared() (what commands hold).
void BM_ServiceScan(benchmark::State& state) {
    const std::string name = size_name(state);
    const bool shared = state.range(1) == 1;
    WorkspaceService service;
    auto info = service.open_with_cache(scratch().workspace(name), scratch().cache_file(name));
    if (!info) {
        state.SkipWithError(info.error().message.c_str());
        return;
    }
    std::size_t entities = 0;
    for (auto _ : state) {
        entities = scan_once(service, shared);
    }
    state.counters["entities"] = static_cast<double>(entities);
    state.SetLabel(name + (shared ? " shared" : " copied"));
}

void BM_BareScan(benchmark::State& state) {
    const std::string name = size_name(state);
    auto storage = kithward_core::workspace::WorkspaceStorage::open(scratch().workspace(name));
    if (!storage) {
        state.SkipWithError(storage.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        auto scan = storage->scan();
        benchmark::DoNotOptimize(scan);
    }
    state.SetLabel(name);
}

// One person file rewritten by "another program" before every scan: a different body each
// time, so the scan must read it again.
void BM_ServiceScanAfterEdit(benchmark::State& state) {
    const std::string name = size_name(state);
    const bool shared = state.range(1) == 1;
    const fs::path& root = scratch().workspace(name);
    WorkspaceService service;
    auto info = service.open_with_cache(root, scratch().cache_file(name));
    if (!info) {
        state.SkipWithError(info.error().message.c_str());
        return;
    }
    fs::path person;
    for (const auto& entry : fs::directory_iterator(root / "people")) {
        if (entry.path().extension() == ".md") {
            person = entry.path();
            break;
        }
    }
    std::string original;
    {
        std::ifstream in(person, std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t round = 0;
    std::size_t entities = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::ofstream out(person, std::ios::binary | std::ios::trunc);
            out << original << "\nedit " << ++round << "\n";
        }
        state.ResumeTiming();
        entities = scan_once(service, shared);
    }
    std::ofstream(person, std::ios::binary | std::ios::trunc) << original;
    state.counters["entities"] = static_cast<double>(entities);
    state.SetLabel(name + (shared ? " shared" : " copied"));
}

std::vector<kithward_core::workspace::EntityDocument> documents_of(const std::string& name) {
    auto storage = kithward_core::workspace::WorkspaceStorage::open(scratch().workspace(name));
    if (!storage)
        std::abort();
    const auto scan = storage->scan();
    return {scan.entities.begin(), scan.entities.end()};
}

// The rebuild an open makes. Arg 1: 0 = the index already matches (a reopen), 1 = the
// index starts empty (a new cache file), which writes every row.
void BM_IndexRebuild(benchmark::State& state) {
    const std::string name = size_name(state);
    const bool from_empty = state.range(1) == 1;
    const auto documents = documents_of(name);
    auto cache =
        WorkspaceCache::open(scratch().base() / "caches" / ("rebuild-" + name + ".sqlite3"));
    if (!cache || !cache->rebuild(documents)) {
        state.SkipWithError("cache setup failed");
        return;
    }
    for (auto _ : state) {
        if (from_empty) {
            state.PauseTiming();
            (void)cache->rebuild();
            state.ResumeTiming();
        }
        if (!cache->rebuild(documents))
            state.SkipWithError("rebuild failed");
    }
    state.counters["entities"] = static_cast<double>(documents.size());
    state.SetLabel(name + (from_empty ? " from empty" : " unchanged"));
}

// Every row in a transaction of its own, the way the index used to be written: what an
// open would pay without the single transaction.
void BM_IndexRowByRow(benchmark::State& state) {
    const std::string name = size_name(state);
    const auto documents = documents_of(name);
    auto cache = WorkspaceCache::open(scratch().base() / "caches" / ("rows-" + name + ".sqlite3"));
    if (!cache) {
        state.SkipWithError(cache.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        if (!cache->rebuild())
            state.SkipWithError("rebuild failed");
        for (const auto& d : documents) {
            if (!cache->index_entity(d.envelope.type, d.envelope.id.to_string(),
                                     kithward_core::repositories::cache::search_text(d),
                                     kithward_core::time::format_offset(d.envelope.updated_at))) {
                state.SkipWithError("index_entity failed");
                break;
            }
        }
    }
    state.counters["entities"] = static_cast<double>(documents.size());
    state.SetLabel(name);
}

}  // namespace

BENCHMARK(BM_Open)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ServiceScan)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_ServiceScanAfterEdit)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_IndexRebuild)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_IndexRowByRow)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
