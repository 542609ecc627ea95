// A sink for the documents a scan decodes, handed each one on the thread that decoded it
// while it is still in that core's cache: for work on every document of a workspace that
// would otherwise walk them all once more after the scan, each gone cold by then (the
// search index's rows). The scan cache hands documents out only from a scan that reads
// every file afresh (scan_cache.hpp, ScanWork::handed_all).
// Threading: as each call says; an implementation guards what its calls share.
#pragma once

#include <cstddef>

#include "core/workspace/types.hpp"

namespace kithward_core::workspace {

// Files are read a run at a time; no file's document is handed out twice. A document
// handed out that the answer leaves out (a duplicate id, a tombstone) is named again by
// `left_out` before the scan answers.
class DecodedSink {
  public:
    virtual ~DecodedSink() = default;
    // A run of `count` files is about to be read; runs follow one another, one at a time.
    virtual void begin_run(std::size_t count) = 0;
    // The run's file `i` decoded to `document`: on any worker thread, at most once per i.
    virtual void decoded(std::size_t i, const EntityDocument& document) = 0;
    // Every file of the run was read; on the thread that began it.
    virtual void end_run() = 0;
    // A document handed out that the answer leaves out; on the scan's thread, after the
    // run that handed it out has ended.
    virtual void left_out(const EntityDocument& document) = 0;
};

}  // namespace kithward_core::workspace
