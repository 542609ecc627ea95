// The steps of the workspace scan that the scan cache repeats one file at a time: the
// tombstone phase, the verdict on one listed entry of an entity directory, the read of one
// entity file and the final orderings. Private to core/workspace (storage_scan.cpp and
// scan_cache*.cpp); keeping one copy of each step is what keeps a cached scan's answer the
// same as a fresh one. Pure or descriptor-local; thread-safe where noted.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/types.hpp"

namespace kithward_core::workspace::scan_detail {

struct UuidHash {
    std::size_t operator()(const Uuid& id) const noexcept {
        std::uint64_t a = 0, b = 0;
        std::memcpy(&a, id.bytes.data(), 8);
        std::memcpy(&b, id.bytes.data() + 8, 8);
        return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

struct KindId {
    EntityKind kind;
    Uuid id;
    bool operator==(const KindId&) const = default;
};

struct KindIdHash {
    std::size_t operator()(const KindId& k) const noexcept {
        return UuidHash{}(k.id) ^ (static_cast<std::size_t>(k.kind) << 1);
    }
};

struct TombstoneIndex {
    std::unordered_set<KindId, KindIdHash> tombstoned;
    std::array<bool, kAllEntityKinds.size()> unreadable_types{};
    ScanState scan_state = ScanState::Complete;
    bool operator==(const TombstoneIndex&) const = default;
};

// The first phase of a scan with the diagnostics it recorded. `settled` is false when the
// answer may change without any change inside the tombstone folders themselves: an entry
// that is a symbolic link (its target is read), a file with more than one name, or a
// read that failed for another reason than its content.
struct TombstonePhase {
    TombstoneIndex index;
    std::vector<WorkspaceDiagnostic> diagnostics;
    bool settled = true;
    // The files that gave a tombstone, by kind and name, with its id: what a change of
    // one of them takes away (update_tombstone_phase).
    std::map<std::pair<EntityKind, std::string>, Uuid> files;
    bool operator==(const TombstonePhase& o) const {
        return index == o.index && diagnostics == o.diagnostics;
    }
};

TombstonePhase build_tombstone_phase(const std::filesystem::path& root);
// Brings a settled `phase` up to the named entries of tombstone kind folders that changed,
// reading only those, and appends the tombstones that came to `came` (`went` set when one
// went). False when a change may do more than add or take away a plain tombstone (a
// diagnostic, an unreadable kind, a file that is not plain): `phase` is then as it was,
// and the whole phase is built again.
bool update_tombstone_phase(const std::filesystem::path& root, TombstonePhase& phase,
                            const std::vector<std::pair<EntityKind, std::string>>& changed,
                            std::vector<KindId>& came, bool& went);

void raise(ScanState& state, ScanState to);
void record(std::vector<WorkspaceDiagnostic>& diagnostics, std::string relative,
            std::string message, ErrorCode code);

// One regular file of an entity directory, to be read and decoded.
struct EntityJob {
    EntityKind kind;
    int directory_fd;         // -1: the name is not UTF-8 and only its verdict is reported
    std::string relative;     // "people/<name>"
    std::size_t name_offset;  // where the entry's name starts in `relative`
    const char* name() const { return relative.c_str() + name_offset; }
};

// The verdict on one listed entry: a job for a regular file, or nothing (skipped, or one
// diagnostic appended). `type` is the entry's DT_* type; DT_UNKNOWN is looked up.
// `directory_rel` is relative_path of the listing's directory.
std::optional<EntityJob> judge_entity_entry(const std::filesystem::path& root,
                                            const DirectoryListing& listing,
                                            const EntityDirectory& layout,
                                            const std::string& directory_rel,
                                            const std::string& name, unsigned char type,
                                            std::vector<WorkspaceDiagnostic>& diagnostics);

// The read of one job. `read_stat` holds what fstat said of the very file whose bytes were
// decoded; it is empty when anything unusual sent the read down the path-based road (the
// file vanished, became a link, could not be read), whose answer cannot be tied to one
// file. `fingerprint` (fingerprint.hpp) is of the bytes decoded, present beside `read_stat`
// when they were as many as it says. Any thread.
struct JobOutcome {
    Result<EntityDocument> result;
    std::optional<struct stat> read_stat;
    std::optional<std::uint64_t> fingerprint;
};
JobOutcome read_entity_job(const WorkspaceStorage& storage, const EntityJob& job);

// A read failure as the scan records it: validation becomes corrupt_data.
ErrorCode recorded_code(ErrorCode code);

// The scan's entity order: envelope type text bytes, then id bytes.
inline bool entity_order_less(const EntityDocument& a, const EntityDocument& b) {
    if (int c = a.envelope.type.view().compare(b.envelope.type); c != 0)
        return c < 0;
    return a.envelope.id.bytes < b.envelope.id.bytes;
}

// The place of the document at `position` of sorted `entities` among the documents of its
// type, which lie side by side there.
inline std::size_t place_in_kind(const StableArray<EntityDocument>& entities,
                                 std::size_t position) {
    const auto elements = entities.elements();
    const std::string_view type = elements[position]->envelope.type.view();
    const auto begin = std::partition_point(
        elements.begin(), elements.begin() + static_cast<std::ptrdiff_t>(position),
        [&](const EntityDocument* document) { return document->envelope.type.view() < type; });
    return position - static_cast<std::size_t>(begin - elements.begin());
}

void sort_diagnostics(std::vector<WorkspaceDiagnostic>& diagnostics);

}  // namespace kithward_core::workspace::scan_detail
