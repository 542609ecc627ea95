// What the scan cache's source files share (scan_cache*.cpp): the index of a kind among
// the cache's directories, the sizes of the runs a scan reads in, and the files a scan
// gathers to read. Private to the scan cache; the same threading as ScanCache itself.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/workspace/scan_cache.hpp"
#include "core/workspace/scan_detail.hpp"
#include "core/workspace/types.hpp"

namespace kithward_core::workspace::scan_cache {
namespace cache_detail {

using namespace scan_detail;

inline std::size_t index_of(EntityKind kind) {
    return static_cast<std::size_t>(kind);
}

// Files judged in a scan run to be read this many at a time; while the judging goes on,
// runs this long are handed to the reader.
constexpr std::size_t kRun = 8192;
constexpr std::size_t kSentRun = 4096;

}  // namespace cache_detail

// Files to read, gathered over one scan. With a reader they are read a run at a time while
// the scan goes on judging others; without one, all after the judging.
struct ScanCache::Pending {
    struct File {
        EntityKind kind;
        std::string name;
        scan_detail::EntityJob job;
    };
    std::vector<File> files;
    std::unique_ptr<RunReader> reader;
    std::size_t sent = 0;  // the first files, whose jobs went to the reader
};

}  // namespace kithward_core::workspace::scan_cache
