// The scan of the whole workspace: a tombstone index first, then every entity directory.
// Directories are resolved and checked once each and then held open, and entity files
// are read relative to them; decoding runs on the process's worker pool while every
// decision that depends on order (duplicates, tombstones, diagnostics) is taken afterwards
// on the calling thread in listing order, so the result does not depend on the threads.
// The scan cache (scan_cache*.cpp) repeats these steps file by file through scan_detail.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <unordered_set>

#include <fmt/format.h>

#include "core/os/os.hpp"
#include "core/text/text.hpp"
#include "core/worker_pool/worker_pool.hpp"
#include "core/workspace/fingerprint.hpp"
#include "core/workspace/scan_detail.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/storage_detail.hpp"

namespace kithward_core::workspace {

namespace scan_detail {

void raise(ScanState& state, ScanState to) {
    if (static_cast<std::uint8_t>(to) > static_cast<std::uint8_t>(state))
        state = to;
}

void record(std::vector<WorkspaceDiagnostic>& diagnostics, std::string relative,
            std::string message, ErrorCode code) {
    diagnostics.push_back(WorkspaceDiagnostic{std::move(relative), std::move(message), code});
}

ErrorCode recorded_code(ErrorCode code) {
    return code == ErrorCode::Validation ? ErrorCode::CorruptData : code;
}

namespace {

std::string prefixed(std::string_view prefix, const AppError& error) {
    return fmt::format("{}{}", prefix, error.message);
}

}  // namespace

TombstonePhase build_tombstone_phase(const std::filesystem::path& root) {
    TombstonePhase phase;
    TombstoneIndex& index = phase.index;
    std::vector<WorkspaceDiagnostic>& diagnostics = phase.diagnostics;
    std::filesystem::path top_path = root / kTombstoneDirectory;
    ScanDirectory top = WorkspaceStorage::open_scan_directory(root, top_path, true, diagnostics);
    if (top.status == ScanDirectory::Status::Missing)
        return phase;
    if (top.status == ScanDirectory::Status::Failed) {
        index.scan_state = ScanState::TombstonesUnavailable;
        return phase;
    }
    DirectoryListing& listing = *top.listing;
    for (;;) {
        auto entry = listing.next();
        if (!entry) {
            record(diagnostics, relative_path(root, top_path),
                   prefixed("无法读取墓碑目录项：", entry.error()),
                   ErrorCode::WorkspaceUnavailable);
            index.scan_state = ScanState::TombstonesUnavailable;
            phase.settled = false;
            return phase;
        }
        if (!*entry)
            break;
        const std::string& name = (*entry)->name;
        if (detail::is_temporary_name(name))
            continue;
        std::filesystem::path kind_path = listing.path() / name;
        auto kind = kind_from_text(name);
        if (!kind) {
            record(diagnostics, relative_path(root, kind_path), "墓碑路径包含未知实体类型。",
                   ErrorCode::CorruptData);
            continue;
        }
        bool& unreadable = index.unreadable_types[static_cast<std::size_t>(*kind)];
        ScanDirectory sub =
            WorkspaceStorage::open_scan_directory(root, kind_path, false, diagnostics);
        if (sub.status != ScanDirectory::Status::Opened) {
            unreadable = true;
            raise(index.scan_state, ScanState::Partial);
            continue;
        }
        DirectoryListing& files = *sub.listing;
        for (;;) {
            auto file = files.next();
            if (!file) {
                record(diagnostics, relative_path(root, kind_path),
                       prefixed("无法读取墓碑实体目录项：", file.error()),
                       ErrorCode::WorkspaceUnavailable);
                unreadable = true;
                phase.settled = false;
                continue;  // a failed listing reports its end next
            }
            if (!*file)
                break;
            const std::string& file_name = (*file)->name;
            if (detail::is_temporary_name(file_name))
                continue;
            const auto file_relative = [&] {
                return relative_path(root, files.path() / file_name);
            };
            // Only a plain file with one name is known to change solely through this folder.
            struct stat own {};
            const bool looked =
                ::fstatat(files.fd(), file_name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0;
            if ((*file)->type != DT_REG || !looked || !S_ISREG(own.st_mode) || own.st_nlink != 1)
                phase.settled = false;
            // A name that is not a link is what it names: the one look answers for both.
            struct stat st {};
            const bool regular =
                looked && !S_ISLNK(own.st_mode)
                    ? S_ISREG(own.st_mode)
                    : ::fstatat(files.fd(), file_name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
            if (!regular) {
                record(diagnostics, file_relative(), "墓碑实体路径必须是文件。",
                       ErrorCode::CorruptData);
                continue;
            }
            auto id = WorkspaceStorage::read_tombstone(root, files, file_name, name);
            if (id) {
                index.tombstoned.insert(KindId{*kind, *id});
                phase.files.emplace(std::pair(*kind, file_name), *id);
                continue;
            }
            if (id.error().code != ErrorCode::CorruptData) {
                unreadable = true;
                phase.settled = false;
            }
            record(diagnostics, file_relative(), std::move(id.error().message), id.error().code);
        }
    }
    return phase;
}

bool update_tombstone_phase(const std::filesystem::path& root, TombstonePhase& phase,
                            const std::vector<std::pair<EntityKind, std::string>>& changed,
                            std::vector<KindId>& came, bool& went) {
    if (!phase.settled || phase.index.scan_state == ScanState::TombstonesUnavailable)
        return false;
    // Every named file is read before anything changes, so that a refusal leaves the phase
    // as it was: the id each one gives now, none for a file that is gone.
    std::vector<std::pair<const std::pair<EntityKind, std::string>*, std::optional<Uuid>>> reads;
    reads.reserve(changed.size());
    for (const auto& entry : changed) {
        const auto& [kind, name] = entry;
        if (phase.index.unreadable_types[static_cast<std::size_t>(kind)])
            return false;
        if (detail::is_temporary_name(name))
            continue;
        // An unreadable or odd kind folder was never settled, so this one lies under the
        // root as it is named: no link on the way.
        const std::filesystem::path file_path = root / kTombstoneDirectory / kind_text(kind) / name;
        const std::string relative = relative_path(root, file_path);
        for (const WorkspaceDiagnostic& diagnostic : phase.diagnostics) {
            if (diagnostic.relative_path == relative)
                return false;  // its verdict may change in more ways than one
        }
        struct stat own {};
        if (::lstat(file_path.c_str(), &own) != 0) {
            if (errno != ENOENT)
                return false;
            reads.emplace_back(&entry, std::nullopt);  // gone
            continue;
        }
        if (!S_ISREG(own.st_mode) || own.st_nlink != 1)
            return false;
        auto id = WorkspaceStorage::read_tombstone(root, file_path, kind_text(kind));
        if (!id)
            return false;
        reads.emplace_back(&entry, *id);
    }
    for (const auto& [key, id] : reads) {
        const EntityKind kind = key->first;
        // What the file said before goes, unless it says it still.
        if (auto before = phase.files.find(*key); before != phase.files.end()) {
            if (id == before->second)
                continue;
            const Uuid gone = before->second;
            phase.files.erase(before);
            const bool still = std::any_of(
                phase.files.begin(), phase.files.end(),
                [&](const auto& f) { return f.first.first == kind && f.second == gone; });
            if (!still) {
                phase.index.tombstoned.erase(KindId{kind, gone});
                went = true;
            }
        }
        if (!id)
            continue;
        if (phase.index.tombstoned.insert(KindId{kind, *id}).second)
            came.push_back(KindId{kind, *id});
        phase.files.emplace(*key, *id);
    }
    return true;
}

namespace {

// The codec chooses the encoding by the extension alone, and a file that passed the
// identity check carries its kind's extension; a short path per extension spares building
// a path object for every file.
const std::filesystem::path& codec_path(EntityKind kind) {
    static const std::filesystem::path json("entity.json");
    static const std::filesystem::path markdown("entity.md");
    return entity_directory(kind).extension == "md" ? markdown : json;
}

}  // namespace

// What a scan thread's read buffer may keep between files: far above a usual entity file.
constexpr std::size_t kKeptReadBuffer = 256 << 10;

// Reads one entity file relative to its already-confined directory. Anything unusual on
// the way (the file vanished, became a link, cannot be read) takes the ordinary path-based
// read, so such files get exactly the diagnostics that read gives.
JobOutcome read_entity_job(const WorkspaceStorage& storage, const EntityJob& job) {
    auto identity = detail::entity_identity(job.relative);
    if (!identity)
        return {std::unexpected(std::move(identity.error())), std::nullopt, std::nullopt};
    detail::UniqueFd fd(
        ::openat(job.directory_fd, job.name(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd) {
        struct stat st {};
        // A file above the cap is left to the path-based read, which refuses it unread.
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) <= kMaxEntityBytes) {
            // The bytes live only until decoded; one buffer per thread serves every file.
            thread_local std::string bytes;
            // A buffer that a large file grew is given back rather than kept for the
            // thread's life.
            struct GiveBack {
                std::string& buffer;
                ~GiveBack() {
                    if (buffer.capacity() > kKeptReadBuffer)
                        std::string().swap(buffer);
                }
            } give_back{bytes};
            if (detail::read_all_into(fd.get(), static_cast<std::size_t>(st.st_size), bytes,
                                      kMaxEntityBytes)) {
                fd.reset();
                // For the watcher's first look, which then need not read the file again.
                std::optional<std::uint64_t> print;
                if (bytes.size() == static_cast<std::uint64_t>(st.st_size))
                    print = fingerprint::of_bytes(bytes);
                auto entity = detail::decode_entity_bytes(codec_path(job.kind), *identity, bytes);
                if (!entity)
                    return {std::unexpected(std::move(entity.error())), st, print};
                return {std::move(entity->document), st, print};
            }
        }
    }
    auto entity = storage.read_entity_with_version(job.relative);
    if (!entity)
        return {std::unexpected(std::move(entity.error())), std::nullopt, std::nullopt};
    return {std::move(entity->document), std::nullopt, std::nullopt};
}

std::optional<EntityJob> judge_entity_entry(const std::filesystem::path& root,
                                            const DirectoryListing& listing,
                                            const EntityDirectory& layout,
                                            const std::string& directory_rel,
                                            const std::string& name, unsigned char type,
                                            std::vector<WorkspaceDiagnostic>& diagnostics) {
    const bool utf8 = text::is_valid_utf8(name);
    // A name that is valid UTF-8 is its own display form.
    auto relative = [&] {
        return utf8 ? fmt::format("{}/{}", directory_rel, name)
                    : relative_path(root, listing.path() / name);
    };
    bool regular = type == DT_REG;
    if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(listing.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            record(diagnostics, relative(),
                   fmt::format("无法检查实体目录项：{}", os::error_text(errno)),
                   ErrorCode::WorkspaceUnavailable);
            return std::nullopt;
        }
        regular = S_ISREG(st.st_mode);
    }
    if (!regular) {
        auto parts = detail::split_name(name);
        if (parts.extension && text::is_valid_utf8(*parts.extension) &&
            *parts.extension == layout.extension) {
            record(diagnostics, relative(), "匹配实体扩展名的路径必须是普通文件。",
                   ErrorCode::CorruptData);
        }
        return std::nullopt;
    }
    if (!utf8) {
        // The display form holds U+FFFD and can never pass the identity check, so the job
        // only reports that; it opens nothing.
        return EntityJob{layout.kind, -1, relative(), 0};
    }
    return EntityJob{layout.kind, listing.fd(), relative(), directory_rel.size() + 1};
}

void sort_diagnostics(std::vector<WorkspaceDiagnostic>& diagnostics) {
    std::stable_sort(diagnostics.begin(), diagnostics.end(),
                     [](const WorkspaceDiagnostic& a, const WorkspaceDiagnostic& b) {
                         if (int c = a.relative_path.compare(b.relative_path); c != 0)
                             return c < 0;
                         return a.message < b.message;
                     });
}

}  // namespace scan_detail

using namespace scan_detail;

namespace {

// Decoding dominates a scan; below this many files per thread, waking helpers costs more
// than it saves.
constexpr std::size_t kFilesPerThread = 128;
constexpr std::size_t kChunk = 16;

std::vector<Result<EntityDocument>> read_jobs(const WorkspaceStorage& storage,
                                              const std::vector<EntityJob>& jobs) {
    std::vector<Result<EntityDocument>> results(jobs.size());
    worker_pool::for_each_index(
        jobs.size(),
        [&](std::size_t i) { results[i] = std::move(read_entity_job(storage, jobs[i]).result); },
        kChunk, kFilesPerThread);
    return results;
}

}  // namespace

ScanDirectory WorkspaceStorage::open_scan_directory(const std::filesystem::path& root,
                                                    const std::filesystem::path& path,
                                                    bool allow_missing,
                                                    std::vector<WorkspaceDiagnostic>& diagnostics) {
    auto failed = [&](std::string message, ErrorCode code) {
        record(diagnostics, relative_path(root, path), std::move(message), code);
        return ScanDirectory{ScanDirectory::Status::Failed, std::nullopt};
    };
    auto st = detail::lstat_path(path);
    if (!st) {
        if (allow_missing && st.error() == ENOENT) {
            return ScanDirectory{ScanDirectory::Status::Missing, std::nullopt};
        }
        return failed(fmt::format("无法检查扫描目录：{}", os::error_text(st.error())),
                      ErrorCode::WorkspaceUnavailable);
    }
    if (S_ISLNK(st->st_mode))
        return failed("扫描目录不能是符号链接。", ErrorCode::Validation);
    if (!S_ISDIR(st->st_mode))
        return failed("扫描路径不是目录。", ErrorCode::CorruptData);
    auto resolved = detail::canonical_path(path);
    if (!resolved) {
        return failed(fmt::format("无法解析扫描目录：{}", os::error_text(resolved.error())),
                      ErrorCode::WorkspaceUnavailable);
    }
    if (!is_confined(root, *resolved)) {
        return failed("扫描目录越过工作区边界。", ErrorCode::Validation);
    }
    auto listing = DirectoryListing::open(*resolved);
    if (!listing) {
        return failed(fmt::format("无法读取扫描目录：{}", os::error_text(listing.error())),
                      ErrorCode::WorkspaceUnavailable);
    }
    // The name was checked a moment before it was opened; check what was opened.
    if (!detail::descriptor_is_confined(root, listing->fd(), *resolved)) {
        return failed("扫描目录越过工作区边界。", ErrorCode::Validation);
    }
    return ScanDirectory{ScanDirectory::Status::Opened, std::move(*listing)};
}

namespace {

// Positions of `documents` (only those in `selected`) in the scan's order: envelope type
// text bytes, then id bytes. Sorting positions moves no document.
template <typename Get>
void sort_positions(std::vector<std::size_t>& selected, Get&& document) {
    std::sort(selected.begin(), selected.end(), [&](std::size_t a, std::size_t b) {
        const EntityEnvelope& x = document(a).envelope;
        const EntityEnvelope& y = document(b).envelope;
        if (int c = x.type.view().compare(y.type); c != 0)
            return c < 0;
        if (x.id != y.id)
            return x.id.bytes < y.id.bytes;
        return a < b;
    });
}

}  // namespace

void sort_scan_results(WorkspaceScan& scan) {
    auto& entities = scan.entities;
    std::vector<std::size_t> order(entities.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    sort_positions(order, [&](std::size_t i) -> const EntityDocument& { return entities[i]; });
    entities.reorder(order);
    sort_diagnostics(scan.diagnostics);
}

WorkspaceScan WorkspaceStorage::scan() const {
    WorkspaceScan scan;
    std::vector<WorkspaceDiagnostic>& diagnostics = scan.diagnostics;
    TombstonePhase tombstones = build_tombstone_phase(root_);
    diagnostics = std::move(tombstones.diagnostics);
    const TombstoneIndex& index = tombstones.index;
    ScanState state = index.scan_state;

    if (state != ScanState::TombstonesUnavailable) {
        std::vector<DirectoryListing> listings;  // held open while their files are read
        listings.reserve(kEntityDirectories.size());
        std::vector<EntityJob> jobs;
        for (const EntityDirectory& layout : kEntityDirectories) {
            if (index.unreadable_types[static_cast<std::size_t>(layout.kind)]) {
                raise(state, ScanState::Partial);
                continue;
            }
            std::filesystem::path directory = root_ / layout.directory;
            ScanDirectory opened = open_scan_directory(root_, directory, true, diagnostics);
            if (opened.status == ScanDirectory::Status::Missing)
                continue;
            if (opened.status == ScanDirectory::Status::Failed) {
                raise(state, ScanState::Partial);
                continue;
            }
            DirectoryListing& listing = listings.emplace_back(std::move(*opened.listing));
            // Entries lie in the canonical directory, which for an entity directory that is
            // not a link is root/<directory> itself.
            const std::string directory_rel = relative_path(root_, listing.path());
            for (;;) {
                auto entry = listing.next();
                if (!entry) {
                    record(diagnostics, directory_rel,
                           prefixed("无法读取实体目录项：", entry.error()),
                           ErrorCode::WorkspaceUnavailable);
                    continue;  // a failed listing reports its end next
                }
                if (!*entry)
                    break;
                const std::string& name = (*entry)->name;
                if (detail::is_temporary_name(name))
                    continue;
                auto job = judge_entity_entry(root_, listing, layout, directory_rel, name,
                                              (*entry)->type, diagnostics);
                if (job)
                    jobs.push_back(std::move(*job));
            }
        }

        std::vector<Result<EntityDocument>> results = read_jobs(*this, jobs);
        std::unordered_set<Uuid, UuidHash> seen;
        seen.reserve(jobs.size());
        std::vector<std::size_t> listed;  // positions in `results` of the documents kept
        listed.reserve(jobs.size());
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            Result<EntityDocument>& result = results[i];
            if (!result) {
                AppError& error = result.error();
                record(diagnostics, std::move(jobs[i].relative), std::move(error.message),
                       recorded_code(error.code));
                continue;
            }
            const Uuid id = result->envelope.id;
            if (!seen.insert(id).second) {
                record(diagnostics, std::move(jobs[i].relative), "Workspace 包含重复实体 ID。",
                       ErrorCode::CorruptData);
                continue;
            }
            if (index.tombstoned.contains(KindId{jobs[i].kind, id}))
                continue;
            listed.push_back(i);
        }
        sort_positions(listed, [&](std::size_t i) -> const EntityDocument& { return *results[i]; });
        scan.entities.reserve(listed.size());
        for (std::size_t i : listed)
            scan.entities.push_back(std::move(*results[i]));
    }

    if (!diagnostics.empty())
        raise(state, ScanState::Partial);
    scan.scan_state = state;
    sort_diagnostics(diagnostics);
    return scan;
}

}  // namespace kithward_core::workspace
