// Writes a realistic workspace folder for benchmarks: persons, organizations, tags,
// relationship types, relationships, interactions, reminders, projects, archives and the
// owner profile, with Chinese and English text, encoded by the real codec. Interactions
// fall within the five years before `contacts_until` (by default the start of the UTC day
// it runs on), the recent ones more frequent, so that the last contacts, the heat map and
// the today page look like a user's. The same size, seed and `contacts_until` always give
// the same files. Single-threaded; one call per folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/time/time.hpp"

namespace kithward_bench {

struct WorkspaceSize {
    std::size_t persons = 0;
    std::size_t organizations = 0;
    std::size_t tags = 0;
    std::size_t relationship_types = 0;
    std::size_t relationships = 0;
    std::size_t interactions = 0;
    std::size_t reminders = 0;
    std::size_t projects = 0;
    std::size_t archives = 0;
    // Deleted entities: a tombstone each, their files left in place as deletion does.
    std::size_t tombstones = 0;

    // 1,000 persons and 10,000 interactions.
    static WorkspaceSize small();
    // 10,000 persons, 100,000 interactions, 20,000 relationships, 5,000 reminders, 500 projects.
    static WorkspaceSize large();
    // Five times L in every kind but the twenty relationship types: where growth shows.
    static WorkspaceSize huge();
    // "S", "L" or "5L" (either case) into `out`; false for any other name.
    static bool by_name(std::string_view name, WorkspaceSize& out);

    std::size_t entity_files() const;
};

// Creates `root` (which must not exist or be empty) and fills it. Returns the number of
// files written, manifest and tombstones included.
kithward_core::Result<std::size_t> generate_workspace(
    const std::filesystem::path& root, const WorkspaceSize& size, std::uint64_t seed = 20240501,
    std::optional<kithward_core::time::Timestamp> contacts_until = std::nullopt);

// A folder for one benchmark run under $TMPDIR (or /tmp), its name starting with `prefix`:
// made on first use and removed with the object. The run aborts when none can be made.
class ScratchFolder {
  public:
    explicit ScratchFolder(std::string prefix) : prefix_(std::move(prefix)) {}
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path();

  private:
    std::string prefix_;
    std::filesystem::path path_;
};

// The workspace of the size `name` ("S", "L" or "5L") a benchmark runs on: `ready`/name when
// that folder holds a workspace (`ready` empty: never), otherwise one generated into
// `scratch`/name the first time it is asked for. The run aborts when generation fails.
std::filesystem::path bench_workspace(const std::string& name, ScratchFolder& scratch,
                                      const std::filesystem::path& ready);

// $KITHWARD_BENCH_DATA, where ready-made workspaces are looked for; `fallback` when unset.
std::filesystem::path bench_data(const std::filesystem::path& fallback = {});

// The workspaces of one run by size name, each found or generated once (bench_workspace)
// and named by the same path for the rest of the run. The scratch folder holds the
// generated ones and whatever else the run writes beside them.
class WorkspaceFolders {
  public:
    explicit WorkspaceFolders(std::string prefix, std::filesystem::path ready = bench_data())
        : scratch_(std::move(prefix)), ready_(std::move(ready)) {}

    const std::filesystem::path& get(const std::string& name);
    const std::filesystem::path& scratch() { return scratch_.path(); }

  private:
    // Declared first so that it goes last, after anything kept below it.
    ScratchFolder scratch_;
    std::filesystem::path ready_;
    std::map<std::string, std::filesystem::path> paths_;
};

}  // namespace kithward_bench
