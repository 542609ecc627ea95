#include "core/workspace/scan_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/os/os.hpp"
#include "core/worker_pool/worker_pool.hpp"
#include "core/workspace/storage_detail.hpp"

namespace kithward_core::workspace::scan_cache {
namespace {

using namespace scan_detail;

// The documents a restore makes room for at once: a large workspace's, in address space
// that costs memory only where documents come. Beyond it, room twice as large is made.
constexpr std::size_t kRestoredRoom = std::size_t{1} << 18;

std::size_t index_of(EntityKind kind) {
    return static_cast<std::size_t>(kind);
}

// Whether `now` differs from `before` only by tombstones that came (nothing unreadable,
// no diagnostic, no state changed), appending those to `came`.
bool only_added(const TombstonePhase& before, const TombstonePhase& now,
                std::vector<KindId>& came) {
    const TombstoneIndex& a = before.index;
    const TombstoneIndex& b = now.index;
    if (a.scan_state != b.scan_state || a.unreadable_types != b.unreadable_types ||
        before.diagnostics != now.diagnostics || a.tombstoned.size() > b.tombstoned.size())
        return false;
    for (const KindId& id : a.tombstoned) {
        if (!b.tombstoned.contains(id))
            return false;
    }
    for (const KindId& id : b.tombstoned) {
        if (!a.tombstoned.contains(id))
            came.push_back(id);
    }
    return true;
}

// An id as two numbers that order as its bytes do, so that comparing two is two integer
// comparisons.
struct IdKey {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    auto operator<=>(const IdKey&) const = default;
};

IdKey key_of(const Uuid& id) {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, id.bytes.data(), sizeof high);
    std::memcpy(&low, id.bytes.data() + sizeof high, sizeof low);
    if constexpr (std::endian::native == std::endian::little)
        return {std::byteswap(high), std::byteswap(low)};
    return {high, low};
}

// Walks `Runs` runs of items, each in id order (run r is [bounds[r], bounds[r + 1])), as one
// sequence in id order, the runs of an id in their own order: `visit(run, i, first)` for
// every item, `first` false when an item before it in that sequence has the same id.
// `key_at(i)` is the key of item i; it is asked once per item. A large run's next item
// mostly comes before the other runs' next ones, which costs one comparison.
template <std::size_t Runs, typename KeyAt, typename Visit>
void merge_runs(const std::array<std::size_t, Runs + 1>& bounds, KeyAt key_at, Visit visit) {
    struct Head {
        IdKey key;
        std::size_t run;
        std::size_t at;
    };
    const auto before = [](const Head& a, const Head& b) {
        return a.key != b.key ? a.key < b.key : a.run < b.run;
    };
    std::array<Head, Runs> heads{};  // of the runs not yet walked through, in order
    std::size_t live = 0;
    for (std::size_t run = 0; run < Runs; ++run) {
        if (bounds[run] < bounds[run + 1])
            heads[live++] = Head{key_at(bounds[run]), run, bounds[run]};
    }
    std::sort(heads.begin(), heads.begin() + static_cast<std::ptrdiff_t>(live), before);
    bool any = false;
    IdKey last;
    while (live > 0) {
        Head& head = heads[0];
        visit(head.run, head.at, !any || head.key != last);
        any = true;
        last = head.key;
        if (++head.at == bounds[head.run + 1]) {
            std::move(heads.begin() + 1, heads.begin() + static_cast<std::ptrdiff_t>(live),
                      heads.begin());
            --live;
            continue;
        }
        head.key = key_at(head.at);
        for (std::size_t i = 0; i + 1 < live && before(heads[i + 1], heads[i]); ++i)
            std::swap(heads[i], heads[i + 1]);
    }
}

// The name of the file of the entity `id` in its kind's directory.
std::string file_name(EntityKind kind, const Uuid& id) {
    return fmt::format("{}.{}", id.to_string(), entity_directory(kind).extension);
}

// Files judged in a scan run to be read this many at a time; while the judging goes on,
// runs this long are handed to the reader.
constexpr std::size_t kRun = 8192;
constexpr std::size_t kSentRun = 4096;

// Reads `count` jobs (`job_at(i)` the i-th) on the workers into `outcomes`, which it
// empties first and then holds one answer per job.
template <typename JobAt>
void read_jobs(const WorkspaceStorage& storage, std::size_t count, JobAt job_at,
               std::vector<JobOutcome>& outcomes) {
    outcomes.clear();
    outcomes.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        outcomes.push_back(
            JobOutcome{std::unexpected(AppError::internal("")), std::nullopt, std::nullopt});
    worker_pool::for_each_index(
        count, [&](std::size_t i) { outcomes[i] = read_entity_job(storage, job_at(i)); });
}

}  // namespace

// A run of files handed to the reader, with their answers once read.
struct ScanCache::ReadRun {
    std::size_t start = 0;             // of its first file among the pending files
    std::vector<EntityJob> jobs;       // lent by the pending files until taken
    std::vector<JobOutcome> outcomes;  // beside `jobs`, once read
    bool read = false;
};

// Reads runs of judged files on a thread of its own (with the workers), in the order they
// are sent, while the thread that sends them goes on listing and judging. Only the jobs
// and the answers pass between the two; the cache itself stays with the sender.
class ScanCache::RunReader {
  public:
    using Run = ReadRun;

    explicit RunReader(const WorkspaceStorage& storage)
        : storage_(storage), thread_([this](std::stop_token stop) { loop(std::move(stop)); }) {}
    ~RunReader() {
        thread_.request_stop();
        // Through the lock, so the reader either sees the stop or is waiting to be woken.
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }

    void send(std::size_t start, std::vector<EntityJob> jobs) {
        std::lock_guard lock(mutex_);
        runs_.push_back(Run{start, std::move(jobs), {}, false});
        changed_.notify_all();
    }
    // The oldest run not yet taken, once it is read (with `wait` false: only if it is read
    // already); none when every run sent has been taken.
    std::optional<Run> take(bool wait) {
        std::unique_lock lock(mutex_);
        if (wait)
            changed_.wait(lock, [&] { return runs_.empty() || runs_.front().read; });
        if (runs_.empty() || !runs_.front().read)
            return std::nullopt;
        Run run = std::move(runs_.front());
        runs_.pop_front();
        --read_;
        changed_.notify_all();
        return run;
    }

    // A taken run's answers, once taken in: their room serves a later run.
    void give_back(std::vector<JobOutcome> outcomes) {
        outcomes.clear();
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(outcomes));
    }

  private:
    // Runs read and not yet taken that the reader may hold before it waits: the answers
    // of a whole workspace at once would be a large block of fresh memory at the open's
    // peak.
    static constexpr std::size_t kReadAhead = 1;

    std::vector<JobOutcome> take_spare() {
        std::lock_guard lock(mutex_);
        if (spare_.empty())
            return {};
        std::vector<JobOutcome> outcomes = std::move(spare_.back());
        spare_.pop_back();
        return outcomes;
    }

    void loop(std::stop_token stop) {
        for (;;) {
            Run* run = nullptr;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    return stop.stop_requested() || (read_ < runs_.size() && read_ < kReadAhead);
                });
                if (stop.stop_requested())
                    return;
                // Runs are taken only once read, so the first unread one follows the read.
                run = &runs_[read_];
            }
            // The run stays in place while others are sent behind it (a deque), and nobody
            // else touches it until it is read.
            std::vector<JobOutcome> outcomes = take_spare();
            read_jobs(
                storage_, run->jobs.size(),
                [&](std::size_t i) -> const EntityJob& { return run->jobs[i]; }, outcomes);
            std::lock_guard lock(mutex_);
            run->outcomes = std::move(outcomes);
            run->read = true;
            ++read_;
            changed_.notify_all();
        }
    }

    const WorkspaceStorage& storage_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Run> runs_;  // sent and not taken, oldest first
    std::vector<std::vector<JobOutcome>> spare_;
    std::size_t read_ = 0;  // the first runs_ that are read
    std::jthread thread_;   // last: it starts once everything it uses is in place
};

// Files to read, gathered over one scan. With a reader they are read a run at a time while
// the scan goes on judging others; without one, all after the judging.
struct ScanCache::Pending {
    struct File {
        EntityKind kind;
        std::string name;
        EntityJob job;
    };
    std::vector<File> files;
    std::unique_ptr<RunReader> reader;
    std::size_t sent = 0;  // the first files, whose jobs went to the reader
};

ScanCache::ScanCache(const WorkspaceStorage& storage, bool use_feed, std::int64_t racy_ns)
    : root_(storage.root()), racy_ns_(racy_ns) {
    if (use_feed)
        feed_ = std::make_unique<change_feed::ChangeFeed>(storage.root());
}

ScanCache::ScanCache(ScanCache&&) noexcept = default;
ScanCache& ScanCache::operator=(ScanCache&&) noexcept = default;
ScanCache::~ScanCache() = default;

bool ScanCache::feed_trusted() const {
    return trusted_;
}

bool ScanCache::proves_unchanged(const Entry& entry, const Identity& identity) {
    return entry.tied && identity == entry.identity && !entry.racy;
}

std::shared_ptr<const WorkspaceScan> ScanCache::scan(const WorkspaceStorage& storage) {
    work_ = ScanWork{};
    now_ns_ = change_feed::realtime_ns();
    bool whole = !primed_ || !feed_;
    change_feed::Changes changes;
    if (feed_) {
        changes = drain();
        if (changes.everything) {
            // Watch first, verify second: what changes after the arm is reported next time.
            feed_->arm();
            whole = true;
            ahead_.reset();  // it may have looked before the changes the feed lost
        }
        if (!feed_->trusted())
            whole = true;
    }
    if (!feed_ || !feed_->trusted())
        ahead_.reset();
    trusted_ = feed_ && feed_->trusted();

    const auto& root = storage.root();
    Pending pending;
    // Per directory looked at by name: the names looked at, the only entries whose
    // `recheck` may have changed.
    std::array<std::vector<std::string>, kEntityDirectories.size()> looked;
    // Read after the feed was armed, the look ahead's tombstone phase is the phase now while
    // nothing in the tombstone folders changed since and nothing in it can change unheard.
    bool tombstones_ahead = false;
    if (ahead_ && ahead_->tombstones && !changes.tombstones && ahead_->tombstones->settled) {
        tombstones_ = std::move(*ahead_->tombstones);
        assembled_ = false;
        tombstones_ahead = true;
    }
    if (!tombstones_ahead &&
        (whole || changes.tombstones || !tombstones_ || !tombstones_->settled)) {
        // A tombstone written or taken away is read alone, into the phase where it lies;
        // anything more, the whole phase.
        bool updated = false;
        if (!whole && tombstones_ && !changes.tombstone_names.empty()) {
            std::vector<std::pair<EntityKind, std::string>> named;
            named.reserve(changes.tombstone_names.size());
            for (change_feed::NamedChange& change : changes.tombstone_names)
                named.emplace_back(change.kind, std::move(change.name));
            std::sort(named.begin(), named.end());
            named.erase(std::unique(named.begin(), named.end()), named.end());
            std::vector<KindId> came;
            bool went = false;
            updated = update_tombstone_phase(root, *tombstones_, named, came, went);
            if (updated && assembled_) {
                if (went)
                    assembled_ = false;
                else
                    patch_.tombstoned.insert(patch_.tombstoned.end(), came.begin(), came.end());
            }
        }
        if (!updated) {
            TombstonePhase phase = build_tombstone_phase(root);
            if (!tombstones_ || !(*tombstones_ == phase)) {
                if (!assembled_ || !tombstones_ ||
                    !only_added(*tombstones_, phase, patch_.tombstoned))
                    assembled_ = false;
            }
            tombstones_ = std::move(phase);
        }
    }
    if (whole) {
        work_.verified_all = true;
        const bool looked_ahead = ahead_ != nullptr;
        // A first scan that found nothing kept reads every file it judges: the reads start
        // with the first run judged instead of after the last directory is listed. (A look
        // ahead or an earlier scan may take back or settle a judged file afterwards.)
        if (!looked_ahead && !current_)
            pending.reader = std::make_unique<RunReader>(storage);
        for (const EntityDirectory& layout : kEntityDirectories)
            verify_directory(storage, layout.kind, pending);
        ahead_.reset();
        // What the look ahead saw may have changed since; the feed, armed before it
        // looked, names each such file, and it is looked at again now.
        if (looked_ahead && !changes.names.empty()) {
            std::set<std::pair<EntityKind, std::string>> changed;
            for (change_feed::NamedChange& change : changes.names)
                changed.emplace(change.kind, std::move(change.name));
            std::erase_if(pending.files, [&](const Pending::File& file) {
                return changed.contains({file.kind, file.name});
            });
            for (const auto& [kind, name] : changed)
                refresh_name(kind, name, true, pending);
        }
    } else {
        std::array<std::vector<std::string>, kEntityDirectories.size()> named;
        for (change_feed::NamedChange& change : changes.names)
            named[index_of(change.kind)].push_back(std::move(change.name));
        for (const EntityDirectory& layout : kEntityDirectories) {
            Directory& directory = directories_[index_of(layout.kind)];
            if (!directory.loaded || !directory.settled) {
                verify_directory(storage, layout.kind, pending);
                continue;
            }
            std::vector<std::string>& names = named[index_of(layout.kind)];
            std::sort(names.begin(), names.end());
            names.erase(std::unique(names.begin(), names.end()), names.end());
            for (const std::string& name : names)
                refresh_name(layout.kind, name, true, pending);
            const std::vector<std::string> rechecks = directory.rechecks;
            for (const std::string& name : rechecks) {
                if (!std::binary_search(names.begin(), names.end(), name))
                    refresh_name(layout.kind, name, false, pending);
            }
            std::vector<std::string>& seen = looked[index_of(layout.kind)];
            seen = std::move(names);
            seen.insert(seen.end(), rechecks.begin(), rechecks.end());
            if (!directory.settled) {
                // Drop what this pass gathered for the directory; the whole listing follows.
                std::erase_if(pending.files,
                              [&](const Pending::File& f) { return f.kind == layout.kind; });
                verify_directory(storage, layout.kind, pending);
            }
        }
    }
    read_pending(storage, pending);
    // The names to look at on every scan, kept per directory so that a quiet scan does
    // not walk the entries to find them, nor a scan that looked at a few names by name.
    for (std::size_t i = 0; i < directories_.size(); ++i) {
        Directory& directory = directories_[i];
        if (std::exchange(touched_[i], false)) {
            directory.rechecks.clear();
            directory.entries.for_each([&](std::string_view name, const Entry& entry) {
                if (entry.recheck)
                    directory.rechecks.emplace_back(name);
            });
            continue;
        }
        std::vector<std::string>& seen = looked[i];
        if (seen.empty())
            continue;
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        directory.rechecks.clear();
        for (std::string& name : seen) {
            const Entry* entry = directory.entries.find(name);
            if (entry != nullptr && entry->recheck)
                directory.rechecks.push_back(std::move(name));
        }
    }
    if (feed_ && trusted_)
        primed_ = true;
    else
        primed_ = false;
    if (assembled_ && current_ && !patch_.empty() && !apply_patch())
        assembled_ = false;
    patch_ = Patch{};
    if (!assembled_ || !current_)
        assemble();
    scanned_ = true;
    return current_;
}

change_feed::Changes ScanCache::drain() {
    change_feed::Changes changes = std::exchange(drained_, change_feed::Changes{});
    change_feed::Changes later = feed_->drain();
    changes.everything = changes.everything || later.everything;
    changes.tombstones = changes.tombstones || later.tombstones;
    std::move(later.names.begin(), later.names.end(), std::back_inserter(changes.names));
    std::move(later.tombstone_names.begin(), later.tombstone_names.end(),
              std::back_inserter(changes.tombstone_names));
    return changes;
}

std::optional<bool> ScanCache::tombstoned(EntityKind kind, const Uuid& id) {
    if (!scanned_ || !primed_ || !feed_ || !feed_->trusted() || !tombstones_)
        return std::nullopt;
    drained_ = drain();
    if (drained_.everything || drained_.tombstones || !drained_.tombstone_names.empty())
        return std::nullopt;
    // A diagnostic, an unreadable kind or a tombstone that may change from outside its folder
    // is something a walk would meet too, and it decides what the walk answers.
    const scan_detail::TombstonePhase& phase = *tombstones_;
    if (!phase.settled || !phase.diagnostics.empty() ||
        phase.index.scan_state != ScanState::Complete ||
        std::ranges::any_of(phase.index.unreadable_types,
                            [](bool unreadable) { return unreadable; }))
        return std::nullopt;
    return phase.index.tombstoned.contains(scan_detail::KindId{kind, id});
}

const EntityDocument& ScanCache::document_of(const Held& held) const {
    return held.own ? *held.own : current_->entities[place_of(held)];
}

std::uint32_t ScanCache::place_of(const Held& held) const {
    const auto& entities = current_->entities;
    // Ids are unique among the listed documents: the one the hint names is this one.
    if (held.position < entities.size() && entities[held.position].envelope.id == held.id)
        return held.position;
    const std::string_view type = kind_text(held.kind);
    const auto at = std::lower_bound(
        entities.begin(), entities.end(), held.id, [&](const EntityDocument& d, const Uuid& id) {
            if (int c = std::string_view(d.envelope.type).compare(type); c != 0)
                return c < 0;
            return d.envelope.id.bytes < id.bytes;
        });
    held.position = static_cast<std::uint32_t>(at - entities.begin());
    return held.position;
}

ScanCache::Held ScanCache::held_of(EntityKind kind, std::unique_ptr<EntityDocument> document) {
    Held held;
    held.id = document->envelope.id;
    held.kind = kind;
    held.own = std::move(document);
    held.mark = new_scan_mark();
    return held;
}

bool ScanCache::answers(const Entry& entry, const std::optional<WorkspaceDiagnostic>& outcome) {
    if (const auto* diagnostic = std::get_if<std::unique_ptr<WorkspaceDiagnostic>>(&entry.outcome))
        return outcome && **diagnostic == *outcome;
    return !outcome && std::holds_alternative<std::monostate>(entry.outcome);
}

ScanCache::Gathered ScanCache::gather(const WorkspaceStorage& storage, EntityKind kind,
                                      const Directory* known) {
    const auto& root = storage.root();
    Gathered out;
    ScanDirectory opened = WorkspaceStorage::open_scan_directory(
        root, root / entity_directory(kind).directory, true, out.diagnostics);
    out.status = opened.status;
    if (opened.status != ScanDirectory::Status::Opened)
        return out;
    DirectoryListing& listing = out.listing.emplace(std::move(*opened.listing));
    // The whole listing first (a failed read of it is an item without an entry), then the
    // identities, looked up on the workers: a reopen checks every file of the workspace,
    // one call each.
    bool type_unknown = false;
    for (;;) {
        auto next = listing.next();
        if (!next) {
            out.listed.emplace_back();
            out.failures.push_back(std::move(next.error().message));
            continue;  // a failed listing reports its end next
        }
        if (!*next)
            break;
        if (detail::is_temporary_name((*next)->name))
            continue;
        type_unknown = type_unknown || (*next)->type == DT_UNKNOWN;
        out.listed.push_back(std::move(*next));
    }
    // A folder met for the first time has no entries to check its files against: unless
    // the listing left a type unknown, nothing is looked up, and no looks are kept.
    if (known != nullptr && known->entries.empty() && !type_unknown)
        return out;
    out.looks.resize(out.listed.size());
    worker_pool::for_each_index(
        out.listed.size(),
        [&](std::size_t i) {
            const auto& item = out.listed[i];
            // A name met for the first time is read anyway, and the read takes its
            // identity; without the entries every name is looked at.
            if (!item || !(item->type == DT_UNKNOWN ||
                           (item->type == DT_REG &&
                            (known == nullptr || known->entries.contains(item->name)))))
                return;
            Gathered::Look& look = out.looks[i];
            struct stat st {};
            look.looked = true;
            look.have_stat =
                ::fstatat(listing.fd(), item->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (look.have_stat)
                look.identity = change_feed::identity_of(st);
        },
        64);
    return out;
}

void ScanCache::look_ahead(const WorkspaceStorage& storage) {
    if (scanned_ || !feed_)
        return;
    // Watch first, look second: what changes after the arm the first scan hears of.
    feed_->arm();
    if (!feed_->trusted())
        return;
    auto ahead = std::make_unique<Ahead>();
    {
        // The tombstones are read one file after another: beside the listings, on a thread
        // of its own, instead of at the start of the first scan.
        std::jthread tombstones([&] { ahead->tombstones = build_tombstone_phase(storage.root()); });
        for (const EntityDirectory& layout : kEntityDirectories)
            ahead->directories[index_of(layout.kind)] = gather(storage, layout.kind, nullptr);
    }
    ahead_ = std::move(ahead);
}

void ScanCache::verify_directory(const WorkspaceStorage& storage, EntityKind kind,
                                 Pending& pending) {
    const auto& root = storage.root();
    const EntityDirectory& layout = entity_directory(kind);
    Directory& directory = directories_[index_of(kind)];
    Gathered gathered =
        ahead_ ? std::move(ahead_->directories[index_of(kind)]) : gather(storage, kind, &directory);
    touched_[index_of(kind)] = true;
    std::vector<WorkspaceDiagnostic> diagnostics = std::move(gathered.diagnostics);
    const bool was_loaded = directory.loaded;
    directory.loaded = true;
    directory.settled = true;
    if (gathered.status != directory.status || diagnostics != directory.diagnostics || !was_loaded)
        assembled_ = false;
    directory.status = gathered.status;
    directory.listing.reset();
    if (gathered.status != ScanDirectory::Status::Opened) {
        directory.diagnostics = std::move(diagnostics);
        if (!directory.entries.empty())
            assembled_ = false;
        directory.entries.for_each(
            [&](std::string_view name, const Entry& entry) { note_unkept(kind, name, entry); });
        directory.entries.clear();
        return;
    }
    DirectoryListing& listing = directory.listing.emplace(std::move(*gathered.listing));
    directory.relative = relative_path(root, listing.path());
    const std::uint32_t listing_number = ++listings_;
    std::vector<std::optional<DirectoryListing::Entry>>& listed = gathered.listed;
    std::vector<Gathered::Look>& looks = gathered.looks;
    // No looks: nothing was looked up (a folder met for the first time).
    static const Gathered::Look kNotLooked;
    // The common case of a reopen, settled on the workers: a regular file whose entry
    // proves it unchanged is judged as it was when read (the verdict on a regular file
    // depends on its name alone) and keeps its entry. Each worker touches only the
    // entries of its own names; the table does not change while they run.
    worker_pool::for_each_index(
        looks.size(),
        [&](std::size_t i) {
            Gathered::Look& look = looks[i];
            if (!look.have_stat || !S_ISREG(look.identity.mode))
                return;
            Entry* found = directory.entries.find(listed[i]->name);
            if (found != nullptr && proves_unchanged(*found, look.identity)) {
                found->listing = listing_number;
                look.unchanged = true;
            }
        },
        256);
    std::size_t failure = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        auto& item = listed[i];
        const Gathered::Look& look = looks.empty() ? kNotLooked : looks[i];
        if (look.unchanged) {
            ++work_.identity_checks;
            continue;
        }
        if (!item) {
            record(diagnostics, directory.relative,
                   fmt::format("无法读取实体目录项：{}", gathered.failures[failure++]),
                   ErrorCode::WorkspaceUnavailable);
            directory.settled = false;
            continue;
        }
        const std::string& name = item->name;
        const unsigned char listed_type = item->type;
        unsigned char type = listed_type;
        Entry* found = directory.entries.find(name);
        // Looked ahead of the entries, every regular file has an identity; only those a
        // verification looks at count, so both roads judge alike.
        const bool looked = look.looked && (listed_type == DT_UNKNOWN || found != nullptr);
        const bool have_stat = looked && look.have_stat;
        if (looked) {
            ++work_.identity_checks;
            if (have_stat)
                type = IFTODT(look.identity.mode);
        }
        std::vector<WorkspaceDiagnostic> verdict;
        auto job =
            judge_entity_entry(root, listing, layout, directory.relative, name, type, verdict);
        if (!job) {
            const bool recheck = !have_stat && type != DT_REG && listed_type == DT_UNKNOWN;
            settle_unread(kind, name, found, verdict, recheck).listing = listing_number;
            continue;
        }
        if (found == nullptr)
            found = &directory.entries[name];
        found->listing = listing_number;
        if (have_stat && proves_unchanged(*found, look.identity))
            continue;
        pending.files.push_back(Pending::File{kind, name, std::move(*job)});
        if (pending.reader && pending.files.size() - pending.sent >= kSentRun)
            send_run(pending);
    }
    directory.entries.erase_if([&](std::string_view name, const Entry& entry) {
        if (entry.listing == listing_number)
            return false;
        note_gone(entry);
        note_unkept(kind, name, entry);
        return true;
    });
    if (diagnostics != directory.diagnostics)
        assembled_ = false;
    directory.diagnostics = std::move(diagnostics);
}

void ScanCache::refresh_name(EntityKind kind, const std::string& name, bool forced,
                             Pending& pending) {
    Directory& directory = directories_[index_of(kind)];
    if (directory.status != ScanDirectory::Status::Opened || !directory.listing ||
        detail::is_temporary_name(name))
        return;
    const DirectoryListing& listing = *directory.listing;
    ++work_.identity_checks;
    struct stat st {};
    if (::fstatat(listing.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            if (const Entry* gone = directory.entries.find(name)) {
                note_gone(*gone);
                note_unkept(kind, name, *gone);
                directory.entries.erase(name);
            }
            return;
        }
        // Whatever a listing would say of this entry, the whole directory says it.
        directory.settled = false;
        return;
    }
    std::vector<WorkspaceDiagnostic> verdict;
    auto job = judge_entity_entry(root_, listing, entity_directory(kind), directory.relative, name,
                                  IFTODT(st.st_mode), verdict);
    Entry* found = directory.entries.find(name);
    if (!job) {
        settle_unread(kind, name, found, verdict, false);
        return;
    }
    if (!forced && found != nullptr && proves_unchanged(*found, change_feed::identity_of(st)))
        return;
    if (found == nullptr)
        directory.entries.assign(name, Entry{});
    pending.files.push_back(Pending::File{kind, name, std::move(*job)});
}

void ScanCache::send_run(Pending& pending) {
    // The jobs themselves go, not their places: the pending files grow meanwhile.
    std::vector<EntityJob> jobs;
    jobs.reserve(pending.files.size() - pending.sent);
    for (std::size_t i = pending.sent; i < pending.files.size(); ++i)
        jobs.push_back(std::move(pending.files[i].job));
    pending.reader->send(pending.sent, std::move(jobs));
    pending.sent = pending.files.size();
    // What is read meanwhile is taken in between the judging.
    while (auto run = pending.reader->take(false))
        take_read(pending, *run);
}

void ScanCache::take_read(Pending& pending, ReadRun& run) {
    for (std::size_t i = 0; i < run.jobs.size(); ++i)
        pending.files[run.start + i].job = std::move(run.jobs[i]);
    take_run(pending, run.start, run.outcomes);
    pending.reader->give_back(std::move(run.outcomes));
}

void ScanCache::read_pending(const WorkspaceStorage& storage, Pending& pending) {
    std::vector<Pending::File>& files = pending.files;
    work_.files_read += files.size();
    if (pending.reader) {
        if (pending.sent < files.size())
            send_run(pending);
        while (auto run = pending.reader->take(true))
            take_read(pending, *run);
        pending.reader.reset();
        return;
    }
    // A run of files at a time: the outcomes of a whole workspace at once would be a large
    // block of fresh memory at the open's peak, touched page by page on this thread.
    std::vector<JobOutcome> outcomes;
    for (std::size_t start = 0; start < files.size(); start += kRun) {
        read_jobs(
            storage, std::min(kRun, files.size() - start),
            [&](std::size_t i) -> const EntityJob& { return files[start + i].job; }, outcomes);
        take_run(pending, start, outcomes);
    }
}

void ScanCache::take_run(Pending& pending, std::size_t start, std::vector<JobOutcome>& outcomes) {
    std::vector<Pending::File>& files = pending.files;
    const std::size_t count = outcomes.size();
    for (std::size_t i = start; i < start + count; ++i) {
        Directory& directory = directories_[index_of(files[i].kind)];
        Entry* found = directory.entries.find(files[i].name);
        if (found == nullptr)
            continue;  // the directory was listed again meanwhile and the name is gone
        Entry& entry = *found;
        JobOutcome& outcome = outcomes[i - start];
        entry.saved = false;
        entry.tied = outcome.read_stat.has_value();
        if (entry.tied)
            entry.identity = change_feed::identity_of(*outcome.read_stat);
        entry.fingerprinted = entry.tied && outcome.fingerprint.has_value();
        entry.fingerprint = outcome.fingerprint.value_or(0);
        entry.racy =
            std::max(entry.identity.modified_ns, entry.identity.changed_ns) + racy_ns_ >= now_ns_;
        // A file with a second name can be written through a folder nobody watches, and an
        // answer not tied to one file proves nothing: both are looked at every time.
        entry.recheck = !entry.tied || entry.identity.links != 1;
        // An equal answer keeps its place, so the assembled scan stays valid.
        if (outcome.result) {
            auto* held = std::get_if<Held>(&entry.outcome);
            if (held != nullptr && document_of(*held) == *outcome.result)
                continue;
            // New content under the same kind and id keeps the document's place in the
            // order, its duplicate and tombstone verdicts: when nobody else holds the
            // current scan, it is changed in place instead of assembled again.
            if (held != nullptr && !held->own && assembled_ && current_.use_count() == 1) {
                const std::uint32_t place = place_of(*held);
                EntityDocument& listed = const_cast<WorkspaceScan&>(*current_).entities[place];
                if (listed.envelope.type == outcome.result->envelope.type &&
                    listed.envelope.id == outcome.result->envelope.id) {
                    listed = std::move(*outcome.result);
                    ScanMarks& marks = const_cast<WorkspaceScan&>(*current_).marks;
                    // The envelope's type decides which kind's documents this one is.
                    if (auto kind = kind_from_text(listed.envelope.type)) {
                        held->mark = marks.renew(*kind, place);
                        continue;
                    }
                    held->mark = new_scan_mark();
                    assembled_ = false;
                    continue;
                }
            }
            // A file that answered nothing before adds its document and changes no other
            // verdict unless it shares an id (apply_patch looks).
            const bool came =
                held == nullptr && std::holds_alternative<std::monostate>(entry.outcome);
            entry.outcome = held_of(files[i].kind,
                                    std::make_unique<EntityDocument>(std::move(*outcome.result)));
            if (came && assembled_)
                patch_.came.emplace_back(files[i].kind, files[i].name);
            else
                assembled_ = false;
        } else {
            AppError& error = outcome.result.error();
            std::optional<WorkspaceDiagnostic> diagnostic =
                WorkspaceDiagnostic{std::move(files[i].job.relative), std::move(error.message),
                                    recorded_code(error.code)};
            if (!answers(entry, diagnostic)) {
                entry.outcome = std::make_unique<WorkspaceDiagnostic>(std::move(*diagnostic));
                assembled_ = false;
            }
        }
    }
}

ScanCache::Entry& ScanCache::settle_unread(EntityKind kind, std::string_view name, Entry* found,
                                           std::vector<WorkspaceDiagnostic>& verdict,
                                           bool recheck) {
    std::optional<WorkspaceDiagnostic> outcome;
    if (!verdict.empty())
        outcome = std::move(verdict.front());
    if (found != nullptr && answers(*found, outcome)) {
        found->tied = false;
        found->fingerprinted = false;
        found->recheck = recheck;
        return *found;
    }
    assembled_ = false;
    if (found != nullptr)
        note_unkept(kind, name, *found);
    Entry entry;
    if (outcome)
        entry.outcome = std::make_unique<WorkspaceDiagnostic>(std::move(*outcome));
    entry.recheck = recheck;
    return directories_[index_of(kind)].entries.assign(name, std::move(entry));
}

void ScanCache::note_gone(const Entry& entry) {
    if (std::holds_alternative<std::monostate>(entry.outcome))
        return;  // it answered nothing
    const auto* held = std::get_if<Held>(&entry.outcome);
    if (held != nullptr && !held->own && assembled_)
        patch_.went.push_back(place_of(*held));
    else
        assembled_ = false;
}

void ScanCache::note_unkept(EntityKind kind, std::string_view name, const Entry&) {
    Directory& directory = directories_[index_of(kind)];
    const std::uint32_t bucket = saved_scan::bucket_of(name);
    if (directory.stored.test(bucket))
        directory.stale.set(bucket);
}

bool ScanCache::keepable(const Entry& entry) {
    return std::holds_alternative<Held>(entry.outcome) && entry.tied && entry.fingerprinted &&
           !entry.racy && entry.identity.links == 1 && S_ISREG(entry.identity.mode);
}

watcher::KnownFiles ScanCache::known_files() const {
    watcher::KnownFiles known;
    for (std::size_t at = 0; at < directories_.size(); ++at) {
        directories_[at].entries.for_each([&](std::string_view name, const Entry& entry) {
            if (entry.tied && entry.fingerprinted && !entry.racy && entry.identity.links == 1 &&
                S_ISREG(entry.identity.mode))
                known[at].assign(name, watcher::KnownFile{entry.identity, entry.fingerprint});
        });
    }
    return known;
}

std::unique_ptr<ScanCache::KeptBatch> ScanCache::decode_kept(
    std::vector<saved_scan::SavedBucket> buckets) {
    auto batch = std::make_unique<KeptBatch>();
    batch->buckets = std::move(buckets);
    batch->decoded.resize(batch->buckets.size());
    if (scanned_)
        return batch;  // restore takes nothing any more
    // The documents go where they come, into the scan the first assembly starts from: kept
    // files come in the scan's order, so when all of them still hold, it takes them whole.
    // Each bucket's records have their places before the workers decode them there.
    if (!current_) {
        current_ = std::make_shared<WorkspaceScan>();
        const_cast<WorkspaceScan&>(*current_).entities.reserve(kRestoredRoom);
    }
    auto& restored = const_cast<WorkspaceScan&>(*current_).entities;
    std::vector<std::size_t> first(batch->buckets.size() + 1);
    worker_pool::for_each_index(
        batch->buckets.size(),
        [&](std::size_t i) {
            std::size_t records = 0;
            (void)saved_scan::for_each_file(batch->buckets[i].files,
                                            [&](std::string_view, std::string_view) { ++records; });
            first[i + 1] = records;
        },
        1, 1);
    first[0] = restored.size();
    for (std::size_t i = 0; i < batch->buckets.size(); ++i)
        first[i + 1] += first[i];
    // One allocation for all the documents, filled in place by the workers: thousands of
    // small ones made on several threads at once wait on each other in the system. Filled
    // page by page, the first touch of each fresh page is what filling it costs most, and a
    // large page takes one touch for 512.
    restored.append_block(
        first.back() - restored.size(),
        [](void* data, std::size_t bytes) { os::prefer_large_pages(data, bytes); }, kRestoredRoom);
    worker_pool::for_each_index(
        batch->buckets.size(),
        [&](std::size_t i) {
            KeptBatch::Decoded& out = batch->decoded[i];
            out.files.reserve(first[i + 1] - first[i]);
            std::size_t place = first[i];
            out.intact = saved_scan::for_each_file(
                batch->buckets[i].files, [&](std::string_view name, std::string_view record) {
                    const std::size_t at = place++;
                    auto file = saved_scan::decode(record);
                    if (!file) {
                        out.intact = false;  // its place stays empty: listed by nothing
                        return;
                    }
                    out.files.push_back(KeptBatch::File{name, file->identity, file->fingerprint,
                                                        file->document.envelope.id,
                                                        static_cast<std::uint32_t>(at)});
                    restored[at] = std::move(file->document);
                });
        },
        1, 1);
    return batch;
}

void ScanCache::restore(std::vector<saved_scan::SavedBucket>& buckets) {
    restore(decode_kept(std::move(buckets)));
    buckets.clear();
}

void ScanCache::restore(std::unique_ptr<KeptBatch> batch) {
    if (scanned_)
        return;  // only the first scan may take them
    for (std::size_t i = 0; i < batch->buckets.size(); ++i) {
        const saved_scan::SavedBucket& kept = batch->buckets[i];
        Directory& directory = directories_[index_of(kept.kind)];
        const std::uint32_t bucket = kept.bucket;
        directory.stored.set(bucket);
        if (!batch->decoded[i].intact)
            directory.stale.set(bucket);
        for (const KeptBatch::File& file : batch->decoded[i].files) {
            if (saved_scan::bucket_of(file.name) != bucket) {
                directory.stale.set(bucket);
                continue;  // its document stays in the restored array, listed by nothing
            }
            Held held;
            held.id = file.id;
            held.kind = kept.kind;
            held.mark = new_scan_mark();
            held.position = file.position;
            Entry entry;
            entry.outcome = std::move(held);
            entry.identity = file.identity;
            entry.fingerprint = file.fingerprint;
            entry.tied = true;
            entry.fingerprinted = true;
            entry.recheck = entry.identity.links != 1;
            entry.saved = true;
            if (directory.entries.add_new(file.name, std::move(entry)) == nullptr)
                directory.stale.set(bucket);  // a name met twice: the first stays
        }
    }
}

Result<void> ScanCache::save(saved_scan::Sink& sink) {
    // Rounds bound what sits encoded in memory at once, never the whole workspace.
    constexpr std::size_t kRoundDocuments = 16384;
    plan_save();
    while (auto round = next_save_round(kRoundDocuments)) {
        if (auto written = round->write(sink); !written) {
            forget_saved();
            return written;
        }
    }
    return {};
}

Result<void> ScanCache::SaveRound::write(saved_scan::Sink& sink) const {
    if (clear)
        KW_TRY(sink.clear());
    for (const Bucket& bucket : buckets) {
        if (bucket.files.empty())
            KW_TRY(sink.remove(bucket.kind, bucket.bucket));
        else
            KW_TRY(sink.put(bucket.kind, bucket.bucket, bucket.files));
    }
    return {};
}

void ScanCache::plan_save() {
    SavePlan plan;
    if (std::exchange(rows_unknown_, false)) {
        plan.clear = true;
        for (Directory& directory : directories_) {
            directory.stored.reset();
            directory.stale.reset();
            directory.entries.for_each([](std::string_view, Entry& entry) { entry.saved = false; });
        }
    }
    std::vector<std::vector<std::string>> members(saved_scan::kBuckets);
    for (const EntityDirectory& layout : kEntityDirectories) {
        Directory& directory = directories_[index_of(layout.kind)];
        std::bitset<saved_scan::kBuckets> dirty = directory.stale;
        directory.entries.for_each([&](std::string_view name, const Entry& entry) {
            if (!entry.saved)
                dirty.set(saved_scan::bucket_of(name));
        });
        if (dirty.none())
            continue;
        directory.entries.for_each([&](std::string_view name, const Entry&) {
            const std::uint32_t bucket = saved_scan::bucket_of(name);
            if (dirty.test(bucket))
                members[bucket].emplace_back(name);
        });
        for (std::uint32_t bucket = 0; bucket < saved_scan::kBuckets; ++bucket) {
            if (dirty.test(bucket))
                plan.buckets.push_back(
                    SavePlan::Bucket{layout.kind, bucket, std::move(members[bucket])});
            members[bucket].clear();
        }
    }
    plan_ = std::move(plan);
}

std::optional<ScanCache::SaveRound> ScanCache::next_save_round(std::size_t documents) {
    if (!plan_)
        return std::nullopt;
    SavePlan& plan = *plan_;
    if (plan.next == plan.buckets.size() && !plan.clear) {
        plan_.reset();
        return std::nullopt;
    }
    SaveRound round;
    round.clear = std::exchange(plan.clear, false);
    const std::size_t first = plan.next;
    std::size_t taken = 0;
    while (plan.next < plan.buckets.size() && (plan.next == first || taken < documents))
        taken += plan.buckets[plan.next++].names.size();
    const std::size_t count = plan.next - first;
    std::vector<std::string> encoded(count);
    worker_pool::for_each_index(
        count,
        [&](std::size_t i) {
            SavePlan::Bucket& bucket = plan.buckets[first + i];
            const Directory& directory = directories_[index_of(bucket.kind)];
            // In name order: the order of ids, in which the next open puts them in place.
            std::sort(bucket.names.begin(), bucket.names.end());
            for (const std::string& name : bucket.names) {
                const Entry* entry = directory.entries.find(name);
                if (entry != nullptr && keepable(*entry)) {
                    saved_scan::append_file(encoded[i], name, entry->identity, entry->fingerprint,
                                            document_of(std::get<Held>(entry->outcome)));
                }
            }
        },
        1, 1);
    for (std::size_t i = 0; i < count; ++i) {
        SavePlan::Bucket& bucket = plan.buckets[first + i];
        Directory& directory = directories_[index_of(bucket.kind)];
        if (!encoded[i].empty()) {
            round.buckets.push_back(
                SaveRound::Bucket{bucket.kind, bucket.bucket, std::move(encoded[i])});
            directory.stored.set(bucket.bucket);
        } else if (directory.stored.test(bucket.bucket)) {
            round.buckets.push_back(SaveRound::Bucket{bucket.kind, bucket.bucket, {}});
            directory.stored.reset(bucket.bucket);
        }
        directory.stale.reset(bucket.bucket);
        for (const std::string& name : bucket.names) {
            if (Entry* entry = directory.entries.find(name))
                entry->saved = true;
        }
        bucket.names = {};
    }
    return round;
}

bool ScanCache::id_elsewhere(EntityKind kind, const Uuid& id) const {
    for (const EntityDirectory& layout : kEntityDirectories) {
        if (layout.kind == kind)
            continue;
        const Entry* entry =
            directories_[index_of(layout.kind)].entries.find(file_name(layout.kind, id));
        if (entry != nullptr && std::holds_alternative<Held>(entry->outcome))
            return true;
    }
    return false;
}

bool ScanCache::apply_patch() {
    if (current_.use_count() != 1)
        return false;  // its holders keep what they have: a new scan is assembled
    const TombstoneIndex& index = tombstones_->index;
    if (index.scan_state == ScanState::TombstonesUnavailable)
        return false;
    auto& scan = const_cast<WorkspaceScan&>(*current_);
    auto listed = [&](EntityKind kind) {
        const Directory& directory = directories_[index_of(kind)];
        return !index.unreadable_types[index_of(kind)] &&
               directory.status == ScanDirectory::Status::Opened;
    };

    // The documents that leave, each with the entry that keeps it when only a tombstone
    // came for it (its file stays, and its id still takes the first place).
    std::vector<std::pair<std::uint32_t, Held*>> leaving;
    for (std::uint32_t position : patch_.went) {
        if (position >= scan.entities.size())
            return false;
        const EntityDocument& document = scan.entities[position];
        const auto kind = kind_from_text(document.envelope.type);
        // With its id gone, a duplicate of it elsewhere would be listed instead.
        if (!kind || id_elsewhere(*kind, document.envelope.id))
            return false;
        leaving.emplace_back(position, nullptr);
    }
    for (const KindId& tombstone : patch_.tombstoned) {
        Entry* entry = directories_[index_of(tombstone.kind)].entries.find(
            file_name(tombstone.kind, tombstone.id));
        auto* held = entry != nullptr ? std::get_if<Held>(&entry->outcome) : nullptr;
        if (held == nullptr || held->own)
            continue;  // nothing of it is listed
        const std::uint32_t place = place_of(*held);
        if (place >= scan.entities.size() || scan.entities[place].envelope.id != tombstone.id)
            return false;
        leaving.emplace_back(place, held);
    }
    // The documents that come, each checked before anything changes.
    std::vector<Held*> coming;
    for (const auto& [kind, name] : patch_.came) {
        Entry* entry = directories_[index_of(kind)].entries.find(name);
        auto* held = entry != nullptr ? std::get_if<Held>(&entry->outcome) : nullptr;
        if (held == nullptr || !held->own)
            return false;
        const EntityDocument& document = *held->own;
        if (kind_from_text(document.envelope.type) != kind || !listed(kind) ||
            id_elsewhere(kind, document.envelope.id))
            return false;
        if (index.tombstoned.contains(KindId{kind, document.envelope.id}))
            continue;  // held, never listed
        coming.push_back(held);
    }

    std::sort(leaving.begin(), leaving.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    leaving.erase(std::unique(leaving.begin(), leaving.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }),
                  leaving.end());
    for (const auto& [position, keeper] : leaving) {
        const auto at = scan.entities.begin() + static_cast<std::ptrdiff_t>(position);
        const EntityKind kind = *kind_from_text(at->envelope.type);
        if (keeper != nullptr)
            keeper->own = scan.entities.take(at);
        else
            scan.entities.erase(at);
        scan.marks.erase(kind, position);
    }
    for (Held* held : coming) {
        const auto at = std::lower_bound(scan.entities.begin(), scan.entities.end(), *held->own,
                                         [](const EntityDocument& a, const EntityDocument& b) {
                                             return entity_order_less(a, b);
                                         });
        const auto position = static_cast<std::uint32_t>(at - scan.entities.begin());
        const EntityKind kind = *kind_from_text(held->own->envelope.type);
        scan.entities.insert(at, std::move(held->own));
        held->position = position;
        scan.marks.insert(kind, position, held->mark);
    }
    return true;
}

void ScanCache::assemble() {
    patch_ = Patch{};
    auto next = std::make_shared<WorkspaceScan>();
    std::vector<WorkspaceDiagnostic>& diagnostics = next->diagnostics;
    diagnostics = tombstones_->diagnostics;
    const TombstoneIndex& index = tombstones_->index;
    ScanState state = index.scan_state;
    // The held documents of the listed directories: a run per directory, in the kinds'
    // order, each in id order. Those of the other directories stay out of the scan.
    constexpr std::size_t kRuns = kEntityDirectories.size();
    std::size_t held_count = 0;
    for (const Directory& directory : directories_)
        held_count += directory.entries.size();
    std::vector<Held*> runs;
    runs.reserve(held_count);
    std::array<std::size_t, kRuns + 1> bounds{};
    std::vector<Held*> left_out;  // held, and not in the new scan
    const auto by_id = [](const Held* a, const Held* b) { return key_of(a->id) < key_of(b->id); };
    const bool listing = state != ScanState::TombstonesUnavailable;
    for (std::size_t run = 0; run < kRuns; ++run) {
        const EntityDirectory& layout = kEntityDirectories[run];
        const bool unreadable = index.unreadable_types[index_of(layout.kind)];
        if (listing && unreadable)
            raise(state, ScanState::Partial);
        Directory& directory = directories_[index_of(layout.kind)];
        const bool counted = listing && !unreadable;
        if (counted) {
            diagnostics.insert(diagnostics.end(), directory.diagnostics.begin(),
                               directory.diagnostics.end());
            if (directory.status == ScanDirectory::Status::Failed)
                raise(state, ScanState::Partial);
        }
        const bool lists = counted && directory.status == ScanDirectory::Status::Opened;
        bounds[run] = runs.size();
        directory.entries.for_each([&](std::string_view, Entry& entry) {
            if (const auto* diagnostic =
                    std::get_if<std::unique_ptr<WorkspaceDiagnostic>>(&entry.outcome)) {
                if (lists)
                    diagnostics.push_back(**diagnostic);
                return;
            }
            // The held id and kind are the document's (the decoder keeps a directory to
            // documents of its own kind), so the documents themselves are not touched here.
            if (auto* held = std::get_if<Held>(&entry.outcome))
                (lists ? runs : left_out).push_back(held);
        });
        bounds[run + 1] = runs.size();
        // Kept files come back in id order, and a scan keeps the order it found.
        const auto first = runs.begin() + static_cast<std::ptrdiff_t>(bounds[run]);
        if (!std::is_sorted(first, runs.end(), by_id))
            std::sort(first, runs.end(), by_id);
    }
    // An id met again is a duplicate: the first file of it in the kinds' order stays (within
    // one directory a file's name fixes its id, so only the kind order decides), and holds
    // its id even when a tombstone keeps it out. The merge of the runs meets an id's files
    // one after another, in that order. Whatever leaves a run leaves a hole behind.
    std::vector<std::pair<std::size_t, const Held*>> duplicates;  // run, document
    std::size_t holes = 0;
    const bool tombstoned = !index.tombstoned.empty();
    merge_runs<kRuns>(
        bounds, [&](std::size_t i) { return key_of(runs[i]->id); },
        [&](std::size_t run, std::size_t i, bool first) {
            Held*& held = runs[i];
            if (!first)
                duplicates.emplace_back(run, held);
            else if (!tombstoned ||
                     !index.tombstoned.contains(KindId{kEntityDirectories[run].kind, held->id}))
                return;
            left_out.push_back(held);
            held = nullptr;
            ++holes;
        });
    if (!duplicates.empty()) {
        const auto order = [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first
                                      : std::less<const Held*>{}(a.second, b.second);
        };
        std::sort(duplicates.begin(), duplicates.end(), order);
        for (auto from = duplicates.begin(); from != duplicates.end();) {
            const std::size_t run = from->first;
            const auto to = std::find_if(from, duplicates.end(),
                                         [&](const auto& item) { return item.first != run; });
            const Directory& directory = directories_[index_of(kEntityDirectories[run].kind)];
            directory.entries.for_each([&](std::string_view name, const Entry& entry) {
                const Held* held = std::get_if<Held>(&entry.outcome);
                if (held != nullptr && std::binary_search(from, to, std::pair{run, held}, order))
                    record(diagnostics, fmt::format("{}/{}", directory.relative, name),
                           "Workspace 包含重复实体 ID。", ErrorCode::CorruptData);
            });
            from = to;
        }
    }
    // The scan's order: the kinds by their texts, each kind's documents by id.
    static const std::array<std::size_t, kRuns> kByText = [] {
        std::array<std::size_t, kRuns> runs_by_text{};
        for (std::size_t run = 0; run < kRuns; ++run)
            runs_by_text[run] = run;
        std::sort(runs_by_text.begin(), runs_by_text.end(), [](std::size_t a, std::size_t b) {
            return kind_text(kEntityDirectories[a].kind) < kind_text(kEntityDirectories[b].kind);
        });
        return runs_by_text;
    }();
    const auto for_each_listed = [&](auto function) {
        for (std::size_t run : kByText) {
            for (std::size_t i = bounds[run]; i < bounds[run + 1]; ++i) {
                if (runs[i] != nullptr)
                    function(*runs[i]);
            }
        }
    };
    const std::size_t listed = runs.size() - holes;

    // Documents move out of the previous scan when nobody else holds it; otherwise they
    // are copied, and its holders keep what they have.
    WorkspaceScan* previous = current_ && current_.use_count() == 1
                                  ? const_cast<WorkspaceScan*>(current_.get())
                                  : nullptr;
    // Every place is found before the first document moves out: halving needs them all.
    if (current_) {
        for (Held* held : runs) {
            if (held != nullptr && !held->own)
                place_of(*held);
        }
        for (Held* held : left_out) {
            if (!held->own)
                place_of(*held);
        }
    }
    // Each document goes whole, at its address, when it is held alone.
    auto take = [&](Held& held) -> std::unique_ptr<EntityDocument> {
        if (held.own)
            return std::move(held.own);
        if (previous != nullptr)
            return previous->entities.release(held.position);
        return std::make_unique<EntityDocument>(current_->entities[held.position]);
    };
    // Whatever stays out of the new scan but lives in the previous one is kept here.
    for (Held* held : left_out) {
        if (!held->own)
            held->own = take(*held);
    }
    // Room for the documents that later creations add in place, so the first of them does
    // not move every document to a larger array.
    const std::size_t room = listed + listed / 8 + 16;
    // When the scan before holds these documents in this order, with at most others between
    // them (a first scan that found the restored files as they were kept), its array is
    // taken whole and closed up.
    bool whole = previous != nullptr;
    {
        const Held* before = nullptr;
        for_each_listed([&](const Held& held) {
            whole = whole && !held.own && (before == nullptr || held.position > before->position);
            before = &held;
        });
    }
    TwoEndedArray<std::uint64_t> document_marks;
    document_marks.reserve(room);
    auto& entities = next->entities;
    if (whole) {
        entities = std::move(previous->entities);
        std::size_t i = 0;
        for_each_listed([&](Held& held) {
            if (held.position != i)
                entities.swap_slots(i, held.position);
            held.position = static_cast<std::uint32_t>(i++);
            document_marks.push_back(held.mark);
        });
        entities.erase(entities.begin() + static_cast<std::ptrdiff_t>(listed), entities.end());
        entities.reserve(room);
    } else {
        entities.reserve(room);
        for_each_listed([&](Held& held) {
            document_marks.push_back(held.mark);
            entities.push_back(take(held));
            held.position = static_cast<std::uint32_t>(entities.size() - 1);
        });
    }
    if (!diagnostics.empty())
        raise(state, ScanState::Partial);
    next->scan_state = state;
    // Documents moved to new places: whatever was computed from the previous scan is void,
    // but each document keeps its own mark.
    next->marks.renew_all(std::move(document_marks));
    sort_diagnostics(diagnostics);
    current_ = std::move(next);
    assembled_ = true;
}

}  // namespace kithward_core::workspace::scan_cache
