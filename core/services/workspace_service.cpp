#include "core/services/workspace_service.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include <fmt/core.h>

#include "core/json/json.hpp"
#include "core/os/os.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/creation.hpp"
#include "core/workspace/storage_cleanup.hpp"

namespace kithward_core::services::workspace_service {
namespace {

namespace fs = std::filesystem;

// While an open decodes, the heaps grow 8 MB at a time (each growth is a costly trip to the
// system on a virtual machine). Every heap but the first keeps that much free at its top
// afterwards, which no trim gives back, about 10-15 MB over the worker threads' heaps on L;
// after the open they grow and keep 1 MB, as much as a heap keeps before it is trimmed.
constexpr int kOpeningHeapPad = 8 * 1024 * 1024;
constexpr int kSettledHeapPad = 1024 * 1024;

void grow_heaps_for_open() {
#if defined(__GLIBC__)
    ::mallopt(M_TOP_PAD, kOpeningHeapPad);
#endif
}

void give_back_memory() {
#if defined(__GLIBC__)
    ::mallopt(M_TOP_PAD, kSettledHeapPad);
    ::malloc_trim(0);
#endif
}
using outbox_service::OutboxService;
using outbox_service::PendingMutation;
using outbox_service::WriteDisposition;
using Operation = QueuedWorkspaceOperation;

// The service reads the manifest from the text the storage read at open (never the file a
// second time), stricter than the storage: a repeated key is an error here (storage's own
// check keeps the last value). Format and version were checked by storage.
Result<workspace::WorkspaceManifest> parse_manifest_text(std::string_view bytes) {
    auto parsed = json::parse_ordered(bytes);
    if (!parsed) {
        return std::unexpected(
            AppError::corrupt(fmt::format("清单解析失败：{}", parsed.error().to_string())));
    }
    auto manifest = workspace::read_manifest(*parsed);
    if (!manifest) {
        return std::unexpected(
            AppError::corrupt(fmt::format("清单解析失败：{}", manifest.error().message)));
    }
    return std::move(*manifest);
}

// Lays the queued operations over a storage scan, in outbox order. Preconditions and
// tombstones on disk are not consulted: the overlay shows what the folder will hold once
// the queue has been replayed.
Result<void> lay_over(workspace::WorkspaceScan& scan,
                      std::vector<repositories::cache::PendingOperation> rows) {
    auto& entities = scan.entities;
    for (auto& row : rows) {
        auto operation = KW_TRY(PendingMutation::from_row(std::move(row)).workspace_operation());
        if (const auto* tombstone = std::get_if<Operation::WriteTombstone>(&operation.value)) {
            entities.erase(std::remove_if(entities.begin(), entities.end(),
                                          [&](const workspace::EntityDocument& document) {
                                              return document.envelope.id == tombstone->entity_id;
                                          }),
                           entities.end());
            continue;
        }
        const auto& write = std::get<Operation::WriteEntity>(operation.value);
        const Uuid& id = write.mutation.envelope.id;
        auto same_id = std::find_if(entities.begin(), entities.end(), [&](const auto& existing) {
            return existing.envelope.id == id;
        });
        // An update carries only what it changes: it is laid over the document it changes.
        if (same_id != entities.end()) {
            *same_id = workspace::apply_entity_mutation(write.mutation, &*same_id);
        } else {
            entities.push_back(write.mutation.materialize());
        }
    }
    return {};
}

// An update that waits in the outbox must be one a replay can write. An update whose
// revision is not the expected one plus one never can (storage's revision rule refuses it
// once the folder is back: an update built on a scan that shows a write still queued), and
// queued it would replace the waiting row of its entity and then fail every replay,
// holding up the rows behind it. Such an update is refused now with storage's own error
// instead of being queued. Only consulted when the folder could not be written.
std::optional<AppError> doomed_update(const QueuedWorkspaceOperation& operation,
                                      const AppError& failure) {
    if (failure.code != ErrorCode::WorkspaceUnavailable) {
        return std::nullopt;
    }
    const auto* write = std::get_if<Operation::WriteEntity>(&operation.value);
    const workspace::EntityVersion* expected = write ? write->precondition.if_matches() : nullptr;
    // A version without a hash is one no stored file matches: an update built on a scan
    // that the folder has since moved past.
    if (expected != nullptr && expected->content_hash.empty())
        return outbox_service::conflict_error();
    if (expected == nullptr || write->mutation.envelope.revision == expected->revision + 1) {
        return std::nullopt;
    }
    return AppError::validation("条件更新必须使用当前 revision 的 checked next value。");
}

// A write of an entity whose earlier write waits in the outbox, built on the scan that shows
// that write (its revision one above the waiting one's), or on the same stored version as
// the waiting one (a record read from the folder past the outbox): queued beside it, it
// would replace the waiting row and then fail storage's revision rule at every replay, and
// written while the row waits, the same. The two are one write: the waiting one's
// precondition and revision, its changes and the later ones over them, as the user made
// them one after the other. None when the two do not follow one another so.
std::optional<Operation> joined_with_waiting(const Operation::WriteEntity& later,
                                             const Operation& waiting_operation) {
    const auto* waiting = std::get_if<Operation::WriteEntity>(&waiting_operation.value);
    if (waiting == nullptr || waiting->kind != later.kind ||
        waiting->mutation.envelope.id != later.mutation.envelope.id ||
        later.precondition.if_matches() == nullptr) {
        return std::nullopt;
    }
    const std::uint64_t revision = waiting->mutation.envelope.revision;
    const bool on_top = later.mutation.envelope.revision == revision + 1;
    const bool beside =
        later.mutation.envelope.revision == revision && later.precondition == waiting->precondition;
    if (!on_top && !beside)
        return std::nullopt;
    Operation::WriteEntity joined = *waiting;
    joined.mutation.envelope = later.mutation.envelope;
    joined.mutation.envelope.revision = revision;
    for (const auto& [name, change] : later.mutation.fields) {
        if (!change.is_preserve())
            joined.mutation.fields.insert_or_assign(name, change);
    }
    if (!later.mutation.body.is_preserve())
        joined.mutation.body = later.mutation.body;
    return Operation{std::move(joined)};
}

// A workspace whose manifest is broken (garbage, empty, a FIFO, another format) is not
// available, as the status says: its writes wait in the outbox as they do while the
// folder is away, rather than go into a folder that is no longer a workspace.
Result<void> manifest_stands(const workspace::WorkspaceStorage& storage) {
    auto manifest = workspace::check_workspace_manifest(storage.root());
    if (manifest)
        return {};
    return std::unexpected(AppError::unavailable(
        fmt::format("工作区清单不可用，未执行写入：{}", manifest.error().message)));
}

}  // namespace

Result<workspace::MutationOutcome> apply_workspace_operation(
    const workspace::WorkspaceStorage& storage, const QueuedWorkspaceOperation& operation,
    workspace::scan_cache::ScanCache* scans, workspace::WriteMode mode) {
    if (const auto* write = std::get_if<Operation::WriteEntity>(&operation.value)) {
        return storage.write_entity(
            write->kind, write->mutation, write->precondition,
            scans ? scans->tombstoned(write->kind, write->mutation.envelope.id) : std::nullopt,
            mode);
    }
    const auto& tombstone = std::get<Operation::WriteTombstone>(operation.value);
    return storage.write_tombstone(tombstone.kind, tombstone.entity_id, tombstone.revision,
                                   tombstone.updated_at, tombstone.updated_by,
                                   tombstone.precondition, mode);
}

AppError WorkspaceService::not_connected() {
    return AppError::unavailable("Workspace 未连接。");
}

namespace {

// A few values handed from one thread to another, in order; `push` waits while `limit`
// are waiting.
template <typename T>
class Handoff {
  public:
    explicit Handoff(std::size_t limit) : limit_(limit) {}
    void push(T value) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_.size() < limit_; });
        ready_.push_back(std::move(value));
        changed_.notify_all();
    }
    // No more values come.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // The next value; none once the handoff is closed and empty.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !ready_.empty() || closed_; });
        if (ready_.empty())
            return std::nullopt;
        T value = std::move(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        return value;
    }

  private:
    std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<T> ready_;
    bool closed_ = false;
};

// Hands `scans` the files the cache file kept for `root`, in three steps that overlap: a
// thread reads the cache file and finds each batch's records, the caller decodes each batch
// on the workers, and another thread puts the batch before in place. A reopen waits for the
// slowest of them instead of all, and holds no more than a few batches in between. Once
// there are kept files, one more thread lists the folder and looks up its files' identities
// meanwhile, for the scan to check them against; it joins `arming` before it lists anything.
void restore_kept_files(repositories::cache::WorkspaceCache& cache, std::string_view root,
                        std::string_view program, const workspace::WorkspaceStorage& storage,
                        workspace::scan_cache::ScanCache& scans, std::jthread& arming) {
    using workspace::scan_cache::ScanCache;
    using Batch = std::unique_ptr<ScanCache::KeptBatch>;
    constexpr std::size_t kAhead = 2;
    Handoff<Batch> read(kAhead);
    Handoff<Batch> decoded(kAhead);
    std::jthread reader([&] {
        // A cache file that cannot give them costs reads, never the open.
        (void)cache.load_saved_scan(root, program,
                                    [&](std::vector<workspace::saved_scan::SavedBucket>& kept) {
                                        read.push(ScanCache::find_kept(std::move(kept)));
                                    });
        read.close();
    });
    std::jthread ahead;
    std::jthread placer;
    while (auto batch = read.pop()) {
        if (!ahead.joinable()) {
            ahead = std::jthread([&] { scans.look_ahead(storage, [&] { arming.join(); }); });
            placer = std::jthread([&] {
                while (auto next = decoded.pop())
                    scans.restore(std::move(*next));
            });
        }
        decoded.push(scans.decode_kept(std::move(*batch)));
    }
    decoded.close();
}

}  // namespace

Result<WorkspaceInfo> WorkspaceService::open_with_cache(const fs::path& root,
                                                        const std::optional<fs::path>& cache_path,
                                                        const NameRule& counted) const {
    std::string manifest_text;
    auto storage = KW_TRY(workspace::WorkspaceStorage::open(root, &manifest_text));
    // Temporary files that crashed writes left would otherwise pile up for good.
    const time::Timestamp now = time::now();
    return connect(root, std::move(storage), manifest_text, cache_path,
                   time::Timestamp{now.seconds - workspace::kStaleTemporarySeconds, now.nanos},
                   counted);
}

Result<WorkspaceInfo> WorkspaceService::create_with_cache(
    const fs::path& root, const std::optional<fs::path>& cache_path,
    const workspace::WorkspaceManifest& manifest, const workspace::EntityMutation& profile) const {
    KW_TRY(workspace::create_workspace_folder(root, manifest));
    std::string manifest_text;
    auto storage = KW_TRY(workspace::WorkspaceStorage::open(root, &manifest_text));
    // Straight to storage, past the outbox. An existing profile stays as it is: the
    // storage answers unchanged or conflict, and either is fine here.
    KW_TRY(storage.write_entity(workspace::EntityKind::Profile, profile,
                                workspace::WritePrecondition::absent()));
    return connect(root, std::move(storage), manifest_text, cache_path);
}

Result<WorkspaceInfo> WorkspaceService::connect(const fs::path& root,
                                                workspace::WorkspaceStorage storage_value,
                                                std::string_view manifest_text,
                                                const std::optional<fs::path>& cache_path,
                                                std::optional<time::Timestamp> stale_before,
                                                const NameRule& counted) const {
    std::optional<workspace::WorkspaceStorage> storage(std::move(storage_value));
    grow_heaps_for_open();
    // A failing cache file is not replaced by an in-memory one: queued writes would
    // silently stop surviving a restart. A damaged file is replaced by a fresh file, or
    // the workspace could never be opened again.
    auto cache = KW_TRY(
        cache_path ? repositories::cache::WorkspaceCache::open_or_replace_damaged(*cache_path)
                   : repositories::cache::WorkspaceCache::open_in_memory());
    auto manifest = KW_TRY(parse_manifest_text(manifest_text));
    WorkspaceInfo info{text::utf8_lossy(root.native()), manifest, {}};
    std::string workspace_id = manifest.workspace_id.to_string();

    std::optional<WorkspaceConnection> replaced;
    bool saving = false;
    {
        std::lock_guard lock(mutex_);
        workspace::scan_cache::ScanCache scans(*storage);
        // The watcher's feed is armed before the scan lists the folders, so that its first
        // look is the scan's listing instead of a second look at every file. Arming walks
        // the names of every folder it watches (in the system): on a thread of its own,
        // beside the reading of the kept files and the scan cache's own arming, joined
        // before the first listing.
        std::optional<workspace::watcher::ArmedFeed> armed;
        std::jthread arming([&] { armed = workspace::watcher::ArmedFeed::arm(root); });
        // The files the cache file kept from an earlier open spare the reads their
        // identities vouch for. They are only ever a shortcut: a cache file that cannot
        // give or take them costs reads, never the open. An in-memory cache has none.
        const std::string& program = workspace::saved_scan::program_stamp();
        std::string kept_root = storage->root().native();
        const bool keeps = cache_path.has_value() && !program.empty();
        if (keeps)
            restore_kept_files(cache, kept_root, program, *storage, scans, arming);
        if (arming.joinable())
            arming.join();
        // A scan that reads every file hands each document to the search index's rows
        // as it decodes it, and they are written while the reading goes on.
        auto feed = cache.feed_index();
        std::shared_ptr<const workspace::WorkspaceScan> scan = scans.scan(*storage, feed.get());
        // Temporary files that crashed writes left: the scan's listings of the entity
        // folders name theirs, so the cleanup lists only the other folders, beside the rest
        // of the open. It ends before `scans` does, whose listings it takes.
        std::jthread cleaning;
        if (stale_before) {
            std::vector<workspace::ListedTemporaryNames> listed;
            for (const workspace::EntityDirectory& layout : workspace::kEntityDirectories) {
                if (auto known = scans.listed_folder(layout.kind))
                    listed.push_back({layout.directory, known->folder_fd, known->temporaries});
            }
            // Nothing changes the scan cache until the cleanup is joined below.
            cleaning = std::jthread([&storage, &stale_before, listed = std::move(listed)] {
                workspace::remove_stale_temporary_files(*storage, *stale_before, listed);
            });
        }
        std::optional<workspace::watcher::WorkspaceWatcher> watcher;
        std::optional<workspace::watcher::WatcherReceiver> watcher_rx;
        // Without a watcher the workspace still works; the page only misses outside edits.
        // Its first look takes what this scan listed and read instead of looking at every
        // file again. It starts beside the rest of the open (the counts, the search index),
        // which only reads the scan cache too; joined before anything changes it, and before
        // an error return drops the watcher.
        if (!scans.listed_whole())
            armed.reset();
        std::jthread watching([&] {
            if (auto started = workspace::watcher::WorkspaceWatcher::start(
                    root, watch_period_, scans.known_files(), std::move(armed))) {
                watcher.emplace(std::move(started->first));
                watcher_rx.emplace(std::move(started->second));
            }
        });
        // The counts look at every name the scan listed (about 50 ms on 5L): on a thread
        // beside the search index's finish, which only writes the cache file. They only read
        // the scan cache too, and are joined with the watcher's start.
        std::jthread counting;
        if (counted) {
            counting = std::jthread([&] {
                for (const workspace::EntityDirectory& layout : workspace::kEntityDirectories) {
                    const auto folder = scans.listed_folder(layout.kind);
                    const auto count = scans.count_listed(layout.kind, counted);
                    if (folder && count)
                        info.listed.push_back(
                            {layout.kind, folder->identity, folder->listed_at_ns, *count});
                }
            });
        }
        // Documents decoded by this build from the same bytes are the same documents: an
        // index built from them needs no look at its rows.
        std::string source;
        if (const auto digest = scans.source_digest(); digest && !program.empty())
            source = fmt::format("{:016x}:{}", *digest, program);
        KW_TRY(feed->finish(scan->entities.elements(), scans.last_work().handed_all, source));
        feed.reset();
        KW_TRY(cache.claim_unowned_pending(workspace_id));
        if (counting.joinable())
            counting.join();
        watching.join();
        if (cleaning.joinable())
            cleaning.join();
        replaced = std::exchange(
            connection_, WorkspaceConnection{std::move(*storage), std::move(manifest),
                                             std::move(cache), std::move(scans), std::move(watcher),
                                             std::move(watcher_rx), std::move(workspace_id)});
        const std::uint64_t generation = ++generation_;
        failures_.clear();
        if (keeps) {
            saving = true;
            // The save before ends first (in that thread, so this one does not wait for it).
            saver_ = std::jthread([this, generation, previous = std::move(saver_),
                                   path = *cache_path, root_text = std::move(kept_root),
                                   program](std::stop_token stop) mutable {
                save_kept_files(std::move(stop), std::move(previous), generation, path, root_text,
                                program);
            });
        }
    }
    // The old connection (its watcher thread, its database) ends here, outside the lock.
    replaced.reset();
    // An open reads and decodes the whole folder; what that freed goes back to the system
    // instead of waiting in the allocator's free lists (after the save of the kept files,
    // when there is one: that frees its parts too).
    if (!saving)
        give_back_memory();
    return info;
}

void WorkspaceService::save_kept_files(std::stop_token stop, std::jthread previous,
                                       std::uint64_t generation, const fs::path& cache_path,
                                       const std::string& root, const std::string& program) const {
    // The page's first reads come right after an open: they go first. A service going
    // away cuts the wait short and still finishes, so the next open finds it all.
    constexpr auto kWait = std::chrono::seconds(1);
    // Encoded under the lock a part at a time: a scan waits for one part at most.
    constexpr std::size_t kPartDocuments = 8192;
    previous = std::jthread();
    struct Trim {
        ~Trim() { give_back_memory(); }
    } trim;
    {
        std::mutex waiting;
        std::condition_variable_any wake;
        std::unique_lock lock(waiting);
        wake.wait_for(lock, stop, kWait, [] { return false; });
    }
    auto cache = repositories::cache::WorkspaceCache::open_scan_writer(cache_path);
    bool planned = false;
    for (;;) {
        std::optional<workspace::scan_cache::ScanCache::SaveRound> part;
        {
            std::lock_guard lock(mutex_);
            if (!connection_ || generation_ != generation)
                return;
            workspace::scan_cache::ScanCache& scans = connection_->scans;
            if (!cache) {
                scans.forget_saved();
                return;
            }
            if (!std::exchange(planned, true))
                scans.plan_save();
            part = scans.next_save_round(kPartDocuments);
        }
        if (!part)
            return;
        // A failure costs the next open reads, never the workspace.
        if (!cache->save_scan(root, program, [&](workspace::saved_scan::Sink& sink) {
                return part->write(sink);
            })) {
            std::lock_guard lock(mutex_);
            if (connection_ && generation_ == generation)
                connection_->scans.forget_saved();
            return;
        }
    }
}

bool WorkspaceService::is_connected() const {
    std::lock_guard lock(mutex_);
    return connection_.has_value();
}

std::optional<workspace::watcher::WatcherReceiver> WorkspaceService::take_watcher_rx() const {
    std::lock_guard lock(mutex_);
    if (!connection_ || !connection_->watcher_rx) {
        return std::nullopt;
    }
    return std::exchange(connection_->watcher_rx, std::nullopt);
}

Result<std::shared_ptr<const workspace::WorkspaceScan>> WorkspaceService::scan_shared() const {
    std::lock_guard lock(mutex_);
    if (!connection_) {
        return std::unexpected(not_connected());
    }
    std::shared_ptr<const workspace::WorkspaceScan> scanned =
        connection_->scans.scan(connection_->storage);
    wrote_ = false;
    auto rows = KW_TRY(connection_->cache.try_list_pending(connection_->workspace_id));
    if (rows.empty()) {
        return scanned;
    }
    auto laid = std::make_shared<workspace::WorkspaceScan>(*scanned);
    KW_TRY(lay_over(*laid, std::move(rows)));
    return laid;
}

Result<workspace::WorkspaceScan> WorkspaceService::scan() const {
    auto shared = KW_TRY(scan_shared());
    return workspace::WorkspaceScan(*shared);
}

Result<std::vector<workspace::WorkspaceDiagnostic>> WorkspaceService::diagnostics() const {
    auto shared = KW_TRY(scan_shared());
    return shared->diagnostics;
}

Result<DurableMutationOutcome> WorkspaceService::write_workspace_operation(
    QueuedWorkspaceOperation operation) const {
    std::string operation_id = Uuid::new_v4().to_string();
    auto pending = KW_TRY(PendingMutation::for_workspace_operation(operation_id, operation));
    // Refused now rather than queued: it could never be written.
    if (const auto* write = std::get_if<Operation::WriteEntity>(&operation.value))
        KW_TRY(workspace::refuse_oversized_write(write->kind, write->mutation));
    std::lock_guard lock(mutex_);
    if (!connection_) {
        return std::unexpected(not_connected());
    }
    // The waiting row this write takes in, when it follows one (joined_with_waiting).
    std::optional<std::string> joined;
    if (const auto* write = std::get_if<Operation::WriteEntity>(&operation.value)) {
        const std::string id = write->mutation.envelope.id.to_string();
        auto rows = KW_TRY(connection_->cache.try_list_pending(connection_->workspace_id));
        for (auto& row : rows) {
            if (row.entity_type != write->mutation.envelope.type || row.entity_id != id)
                continue;
            std::string row_id = row.operation_id;
            auto waiting = PendingMutation::from_row(std::move(row)).workspace_operation();
            if (!waiting)
                continue;  // replaced as before; the replay reports it meanwhile
            if (auto one = joined_with_waiting(*write, *waiting)) {
                operation = std::move(*one);
                joined = std::move(row_id);
            }
        }
    }
    if (joined)
        pending = KW_TRY(PendingMutation::for_workspace_operation(operation_id, operation));
    std::optional<workspace::MutationOutcome> applied;
    const workspace::WorkspaceStorage& storage = connection_->storage;
    workspace::scan_cache::ScanCache* scans = &connection_->scans;
    auto disposition = KW_TRY(OutboxService::write_or_enqueue(
        connection_->cache, connection_->workspace_id, std::move(pending),
        [&]() -> Result<WriteDisposition> {
            const Result<void> manifest = manifest_stands(storage);
            auto outcome =
                manifest ? apply_workspace_operation(storage, operation, scans)
                         : Result<workspace::MutationOutcome>(std::unexpect, manifest.error());
            if (!outcome && outcome.error().code == ErrorCode::WorkspaceUnavailable) {
                // The folder cannot take it now: it may wait only as a write a replay can
                // make, judged by storage's own checks against the files as they stand.
                auto judged = apply_workspace_operation(storage, operation, scans,
                                                        workspace::WriteMode::JudgeOnly);
                if (judged) {
                    auto verdict = KW_TRY(outbox_service::disposition_of(*judged));
                    if (verdict == WriteDisposition::Unchanged) {
                        applied = *judged;  // nothing to write, so nothing to queue
                        return verdict;
                    }
                } else if (judged.error().code != ErrorCode::WorkspaceUnavailable) {
                    return std::unexpected(std::move(judged.error()));
                } else if (auto doomed = doomed_update(operation, outcome.error())) {
                    return std::unexpected(std::move(*doomed));
                }
                return std::unexpected(outcome.error());
            }
            if (!outcome)
                return std::unexpected(outcome.error());
            applied = *outcome;
            return outbox_service::disposition_of(*outcome);
        }));
    if (joined)
        failures_.erase(*joined);
    if (disposition == WriteDisposition::Queued) {
        return DurableMutationOutcome{DurableMutationOutcome::Queued{std::move(operation_id)}};
    }
    if (!applied) {
        return std::unexpected(AppError::internal("写入完成但缺少 MutationOutcome。"));
    }
    wrote_ = true;
    // The waiting row went into this write.
    if (joined)
        KW_TRY(connection_->cache.delete_pending(*joined));
    // A tombstone in the folder refuses every later write of its entity for good, so an
    // earlier write of it still waiting in the outbox (its creation, say, queued while the
    // folder could not be written) could only fail each replay and hold up the rows
    // behind it: it goes with the deletion that superseded it.
    if (const auto* tombstone = std::get_if<Operation::WriteTombstone>(&operation.value)) {
        KW_TRY(connection_->cache.delete_pending_of_entity(connection_->workspace_id,
                                                           tombstone->entity_id.to_string()));
    }
    return DurableMutationOutcome{DurableMutationOutcome::Applied{std::move(*applied)}};
}

Result<RetrySummary> WorkspaceService::retry_workspace_operations() const {
    std::lock_guard lock(mutex_);
    if (!connection_) {
        return std::unexpected(not_connected());
    }
    const workspace::WorkspaceStorage& storage = connection_->storage;
    wrote_ = true;
    // Judged once for the whole replay: each row stays queued while it is broken.
    const Result<void> manifest = manifest_stands(storage);
    auto summary = KW_TRY(OutboxService::retry_pending(
        connection_->cache, connection_->workspace_id,
        [&](const QueuedWorkspaceOperation& operation) -> Result<WriteDisposition> {
            KW_TRY(manifest);
            auto outcome = KW_TRY(apply_workspace_operation(storage, operation));
            return outbox_service::disposition_of(outcome);
        }));
    failures_.clear();
    for (const auto& failed : summary.failed)
        failures_.insert_or_assign(failed.operation_id, failed.error);
    return summary;
}

Result<std::vector<WaitingWrite>> WorkspaceService::waiting_writes() const {
    std::lock_guard lock(mutex_);
    if (!connection_) {
        return std::unexpected(not_connected());
    }
    auto rows = KW_TRY(connection_->cache.try_list_pending(connection_->workspace_id));
    std::vector<WaitingWrite> writes;
    writes.reserve(rows.size());
    for (auto& row : rows) {
        auto failure = failures_.find(row.operation_id);
        writes.push_back({std::move(row), failure == failures_.end()
                                              ? std::nullopt
                                              : std::optional<AppError>(failure->second)});
    }
    return writes;
}

Result<void> WorkspaceService::discard_workspace_operation(std::string_view operation_id) const {
    std::lock_guard lock(mutex_);
    if (!connection_) {
        return std::unexpected(not_connected());
    }
    auto rows = KW_TRY(connection_->cache.try_list_pending(connection_->workspace_id));
    if (std::ranges::none_of(rows,
                             [&](const auto& row) { return row.operation_id == operation_id; }))
        return std::unexpected(
            AppError::with_code(ErrorCode::NotFound, "待提交操作不存在或已写入。"));
    KW_TRY(connection_->cache.delete_pending(operation_id));
    if (auto failure = failures_.find(operation_id); failure != failures_.end())
        failures_.erase(failure);
    // The scan laid the row over the folder; the next one shows the folder as it is.
    wrote_ = true;
    return {};
}

std::shared_ptr<const workspace::WorkspaceScan> WorkspaceService::settle_writes() const {
    std::lock_guard lock(mutex_);
    if (!connection_ || !std::exchange(wrote_, false))
        return nullptr;
    // The caller lets it go before the next command: the scan cache alone holds it then,
    // and may change it in place for the next write.
    return connection_->scans.scan(connection_->storage);
}

workspace::scan_cache::ScanWork WorkspaceService::last_scan_work() const {
    std::lock_guard lock(mutex_);
    return connection_ ? connection_->scans.last_work() : workspace::scan_cache::ScanWork{};
}

Result<std::vector<repositories::cache::PendingOperation>> WorkspaceService::pending_operations()
    const {
    std::lock_guard lock(mutex_);
    if (!connection_) {
        return std::unexpected(not_connected());
    }
    return connection_->cache.try_list_pending(connection_->workspace_id);
}

}  // namespace kithward_core::services::workspace_service
