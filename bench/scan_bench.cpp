// The full workspace scan of generated workspaces S and L, beside its floor: listing,
// opening, reading and hashing (SHA-256) every file of the same folder on one thread.
// Each scan reports its best time, the floor's best time measured between the scans, and
// their ratio; once with the threads the scan takes, once pinned to one CPU. The
// workspaces are generated once per run into a temporary folder, or taken from
// KITHWARD_BENCH_DATA/S and /L when that folder holds them.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/hash/hash.hpp"
#include "core/workspace/storage.hpp"
#include "testkit/generate_workspace.hpp"

namespace {

namespace fs = std::filesystem;
using kithward_bench::WorkspaceSize;

kithward_bench::WorkspaceFolders& workspaces() {
    static kithward_bench::WorkspaceFolders instance("kithward-bench");
    return instance;
}

// List, open, read and hash every file below `directory`; returns the number of files.
std::size_t read_and_hash_tree(const fs::path& directory, std::string& buffer) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr)
        return 0;
    std::size_t files = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        fs::path path = directory / entry->d_name;
        if (entry->d_type == DT_DIR) {
            files += read_and_hash_tree(path, buffer);
            continue;
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        ::fstat(fd, &st);
        buffer.resize(static_cast<std::size_t>(st.st_size));
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        ::close(fd);
        benchmark::DoNotOptimize(kithward_core::hash::sha256_hex(
            std::string_view(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0)));
        ++files;
    }
    ::closedir(dir);
    return files;
}

std::size_t floor_pass(const fs::path& root) {
    std::string buffer;
    std::size_t files = 0;
    for (const auto& d : kithward_core::workspace::kEntityDirectories) {
        files += read_and_hash_tree(root / d.directory, buffer);
    }
    files += read_and_hash_tree(root / kithward_core::workspace::kTombstoneDirectory, buffer);
    return files;
}

double elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Pins the process to one CPU for its lifetime (the scan sizes its thread pool by the
// CPUs it may use), restoring the previous set afterwards.
class OneCpu {
  public:
    explicit OneCpu(bool enabled) : enabled_(enabled) {
        if (!enabled_)
            return;
        ::sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        ::sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCpu() {
        if (enabled_)
            ::sched_setaffinity(0, sizeof saved_, &saved_);
    }

  private:
    bool enabled_;
    cpu_set_t saved_{};
};

const char* size_name(const benchmark::State& state) {
    return state.range(0) == 0 ? "S" : "L";
}

void BM_ScanFloor(benchmark::State& state) {
    const fs::path& root = workspaces().get(size_name(state));
    std::size_t files = 0;
    for (auto _ : state)
        files = floor_pass(root);
    state.counters["files"] = static_cast<double>(files);
    state.SetLabel(size_name(state));
}

// Arguments: size (0 = S, 1 = L), threads (0 = as many as the scan takes, 1 = one CPU).
// Between two scans the floor runs once, untimed by the framework; the ratio compares the
// fastest scan with the fastest floor, so load from other processes weighs on both alike.
void BM_Scan(benchmark::State& state) {
    const fs::path& root = workspaces().get(size_name(state));
    auto storage = kithward_core::workspace::WorkspaceStorage::open(root);
    if (!storage) {
        state.SkipWithError(storage.error().message.c_str());
        return;
    }
    OneCpu pinned(state.range(1) == 1);
    double best_scan = 1e300, best_floor = 1e300;
    std::size_t entities = 0, diagnostics = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto scan = storage->scan();
        best_scan = std::min(best_scan, elapsed_ms(start));
        entities = scan.entities.size();
        diagnostics = scan.diagnostics.size();
        benchmark::DoNotOptimize(scan);

        state.PauseTiming();
        { auto dropped = std::move(scan); }
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(floor_pass(root));
        best_floor = std::min(best_floor, elapsed_ms(start));
        state.ResumeTiming();
    }
    state.counters["entities"] = static_cast<double>(entities);
    state.counters["diagnostics"] = static_cast<double>(diagnostics);
    state.counters["scan_ms"] = best_scan;
    state.counters["floor_ms"] = best_floor;
    state.counters["ratio"] = best_scan / best_floor;
    state.SetLabel(
        fmt::format("{} {}", size_name(state), state.range(1) == 1 ? "one cpu" : "all cpus"));
}

}  // namespace

BENCHMARK(BM_ScanFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Scan)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"size", "one_cpu"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

BENCHMARK_MAIN();
