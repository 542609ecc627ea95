// The scan of the whole workspace: a tombstone index first, then every entity directory.
// Directories are resolved and checked once each and then held open, and entity files
// are read relative to them; decoding runs on a few threads while every decision that
// depends on order (duplicates, tombstones, diagnostics) is taken afterwards on the
// calling thread in listing order, so the result does not depend on the threads.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/storage_detail.hpp"

namespace kithward_core::workspace {

namespace {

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

// Built by the first phase of a scan and dropped at its end.
struct TombstoneIndex {
    std::unordered_set<KindId, KindIdHash> tombstoned;
    std::array<bool, kAllEntityKinds.size()> unreadable_types{};
    ScanState scan_state = ScanState::Complete;
};

void raise(ScanState& state, ScanState to) {
    if (static_cast<std::uint8_t>(to) > static_cast<std::uint8_t>(state))
        state = to;
}

void record(std::vector<WorkspaceDiagnostic>& diagnostics, std::string relative,
            std::string message, ErrorCode code) {
    diagnostics.push_back(WorkspaceDiagnostic{std::move(relative), std::move(message), code});
}

std::string prefixed(std::string_view prefix, const AppError& error) {
    return fmt::format("{}{}", prefix, error.message);
}

TombstoneIndex build_tombstone_index(const std::filesystem::path& root,
                                     std::vector<WorkspaceDiagnostic>& diagnostics) {
    TombstoneIndex index;
    std::filesystem::path top_path = root / kTombstoneDirectory;
    ScanDirectory top = WorkspaceStorage::open_scan_directory(root, top_path, true, diagnostics);
    if (top.status == ScanDirectory::Status::Missing)
        return index;
    if (top.status == ScanDirectory::Status::Failed) {
        index.scan_state = ScanState::TombstonesUnavailable;
        return index;
    }
    DirectoryListing& listing = *top.listing;
    for (;;) {
        auto entry = listing.next();
        if (!entry) {
            record(diagnostics, relative_path(root, top_path),
                   prefixed("无法读取墓碑目录项：", entry.error()),
                   ErrorCode::WorkspaceUnavailable);
            index.scan_state = ScanState::TombstonesUnavailable;
            return index;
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
                continue;  // a failed listing reports its end next
            }
            if (!*file)
                break;
            const std::string& file_name = (*file)->name;
            if (detail::is_temporary_name(file_name))
                continue;
            std::filesystem::path file_path = files.path() / file_name;
            struct stat st {};
            if (::fstatat(files.fd(), file_name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) {
                record(diagnostics, relative_path(root, file_path), "墓碑实体路径必须是文件。",
                       ErrorCode::CorruptData);
                continue;
            }
            auto id = WorkspaceStorage::read_tombstone(root, file_path, name);
            if (id) {
                index.tombstoned.insert(KindId{*kind, *id});
                continue;
            }
            if (id.error().code != ErrorCode::CorruptData)
                unreadable = true;
            record(diagnostics, relative_path(root, file_path), std::move(id.error().message),
                   id.error().code);
        }
    }
    return index;
}

// One regular file of an entity directory, to be read and decoded.
struct EntityJob {
    EntityKind kind;
    int directory_fd;
    std::string relative;     // "people/<name>"
    std::size_t name_offset;  // where the entry's name starts in `relative`
    const char* name() const { return relative.c_str() + name_offset; }
};

// The codec chooses the encoding by the extension alone, and a file that passed the
// identity check carries its kind's extension; a short path per extension spares building
// a path object for every file.
const std::filesystem::path& codec_path(EntityKind kind) {
    static const std::filesystem::path json("entity.json");
    static const std::filesystem::path markdown("entity.md");
    return entity_directory(kind).extension == "md" ? markdown : json;
}

// Reads one entity file relative to its already-confined directory. Anything unusual on
// the way (the file vanished, became a link, cannot be read) takes the ordinary path-based
// read, so such files get exactly the diagnostics that read gives.
Result<EntityDocument> read_job(const WorkspaceStorage& storage, const EntityJob& job) {
    auto identity = detail::entity_identity(job.relative);
    if (!identity)
        return std::unexpected(std::move(identity.error()));
    detail::UniqueFd fd(
        ::openat(job.directory_fd, job.name(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd) {
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
            // The bytes live only until decoded; one buffer per thread serves every file.
            thread_local std::string bytes;
            if (detail::read_all_into(fd.get(), static_cast<std::size_t>(st.st_size), bytes)) {
                fd.reset();
                auto entity = detail::decode_entity_bytes(codec_path(job.kind), *identity, bytes);
                if (!entity)
                    return std::unexpected(std::move(entity.error()));
                return std::move(entity->document);
            }
        }
    }
    auto entity = storage.read_entity_with_version(job.relative);
    if (!entity)
        return std::unexpected(std::move(entity.error()));
    return std::move(entity->document);
}

unsigned available_cpus() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<unsigned>(n);
    }
#endif
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// Decoding dominates a scan; below this many files per thread, starting threads costs
// more than it saves.
constexpr std::size_t kFilesPerThread = 128;
constexpr std::size_t kChunk = 16;

std::vector<Result<EntityDocument>> read_jobs(const WorkspaceStorage& storage,
                                              const std::vector<EntityJob>& jobs) {
    std::vector<Result<EntityDocument>> results(jobs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (;;) {
            std::size_t begin = next.fetch_add(kChunk, std::memory_order_relaxed);
            if (begin >= jobs.size())
                return;
            std::size_t end = std::min(begin + kChunk, jobs.size());
            for (std::size_t i = begin; i < end; ++i)
                results[i] = read_job(storage, jobs[i]);
        }
    };
    std::size_t wanted = std::min<std::size_t>(available_cpus(), jobs.size() / kFilesPerThread);
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < wanted; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads; the calling thread still does the rest
        }
    }
    work();
    for (std::thread& t : threads)
        t.join();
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
        return failed(fmt::format("无法检查扫描目录：{}", detail::errno_text(st.error())),
                      ErrorCode::WorkspaceUnavailable);
    }
    if (S_ISLNK(st->st_mode))
        return failed("扫描目录不能是符号链接。", ErrorCode::Validation);
    if (!S_ISDIR(st->st_mode))
        return failed("扫描路径不是目录。", ErrorCode::CorruptData);
    auto resolved = detail::canonical_path(path);
    if (!resolved) {
        return failed(fmt::format("无法解析扫描目录：{}", detail::errno_text(resolved.error())),
                      ErrorCode::WorkspaceUnavailable);
    }
    if (!is_confined(root, *resolved)) {
        return failed("扫描目录越过工作区边界。", ErrorCode::Validation);
    }
    auto listing = DirectoryListing::open(*resolved);
    if (!listing) {
        return failed(fmt::format("无法读取扫描目录：{}", detail::errno_text(listing.error())),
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
        if (int c = x.type.compare(y.type); c != 0)
            return c < 0;
        if (x.id != y.id)
            return x.id.bytes < y.id.bytes;
        return a < b;
    });
}

void sort_diagnostics(std::vector<WorkspaceDiagnostic>& diagnostics) {
    std::stable_sort(diagnostics.begin(), diagnostics.end(),
                     [](const WorkspaceDiagnostic& a, const WorkspaceDiagnostic& b) {
                         if (int c = a.relative_path.compare(b.relative_path); c != 0)
                             return c < 0;
                         return a.message < b.message;
                     });
}

}  // namespace

void sort_scan_results(WorkspaceScan& scan) {
    std::vector<EntityDocument>& entities = scan.entities;
    std::vector<std::size_t> order(entities.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    sort_positions(order, [&](std::size_t i) -> const EntityDocument& { return entities[i]; });
    std::vector<EntityDocument> sorted;
    sorted.reserve(entities.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(entities[i]));
    entities = std::move(sorted);
    sort_diagnostics(scan.diagnostics);
}

WorkspaceScan WorkspaceStorage::scan() const {
    WorkspaceScan scan;
    std::vector<WorkspaceDiagnostic>& diagnostics = scan.diagnostics;
    TombstoneIndex index = build_tombstone_index(root_, diagnostics);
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
                const bool utf8 = text::is_valid_utf8(name);
                // A name that is valid UTF-8 is its own display form.
                auto relative = [&] {
                    return utf8 ? fmt::format("{}/{}", directory_rel, name)
                                : relative_path(root_, listing.path() / name);
                };
                unsigned char type = (*entry)->type;
                bool regular = type == DT_REG;
                if (type == DT_UNKNOWN) {
                    struct stat st {};
                    if (::fstatat(listing.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                        record(diagnostics, relative(),
                               fmt::format("无法检查实体目录项：{}", detail::errno_text(errno)),
                               ErrorCode::WorkspaceUnavailable);
                        continue;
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
                    continue;
                }
                if (!utf8) {
                    // The display form holds U+FFFD and can never pass the identity check,
                    // so the job only reports that; it opens nothing.
                    jobs.push_back(EntityJob{layout.kind, -1, relative(), 0});
                    continue;
                }
                jobs.push_back(
                    EntityJob{layout.kind, listing.fd(), relative(), directory_rel.size() + 1});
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
                ErrorCode code =
                    error.code == ErrorCode::Validation ? ErrorCode::CorruptData : error.code;
                record(diagnostics, std::move(jobs[i].relative), std::move(error.message), code);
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
