// The scan itself: what the change feed names or a listing finds is judged (the verify
// side, scan_cache_verify.cpp), read here on the workers (a first scan's beside its
// judging), and taken into the entries; the answer is then patched or assembled again.
#include "core/workspace/scan_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "core/hash/hash.hpp"
#include "core/worker_pool/worker_pool.hpp"
#include "core/workspace/scan_cache_detail.hpp"

namespace kithward_core::workspace::scan_cache {

using namespace cache_detail;

namespace {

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

// Reads `count` jobs (`job_at(i)` the i-th) on the workers into `outcomes`, which it
// empties first and then holds one answer per job; `sink`, when given, sees the run.
template <typename JobAt>
void read_jobs(const WorkspaceStorage& storage, std::size_t count, JobAt job_at,
               std::vector<JobOutcome>& outcomes, DecodedSink* sink = nullptr) {
    outcomes.clear();
    outcomes.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        outcomes.push_back(
            JobOutcome{std::unexpected(AppError::internal("")), std::nullopt, std::nullopt});
    if (sink != nullptr)
        sink->begin_run(count);
    worker_pool::for_each_index(count, [&](std::size_t i) {
        outcomes[i] = read_entity_job(storage, job_at(i));
        if (sink != nullptr && outcomes[i].result)
            sink->decoded(i, *outcomes[i].result);
    });
    if (sink != nullptr)
        sink->end_run();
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

    RunReader(const WorkspaceStorage& storage, DecodedSink* sink)
        : storage_(storage),
          sink_(sink),
          thread_([this](std::stop_token stop) { loop(std::move(stop)); }) {}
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
    // peak. Runs are taken between the judging, a run's worth of names at a time: with one
    // run ahead the reader stood idle between most of them (on 5L, about a second).
    static constexpr std::size_t kReadAhead = 2;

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
                [&](std::size_t i) -> const EntityJob& { return run->jobs[i]; }, outcomes, sink_);
            std::lock_guard lock(mutex_);
            run->outcomes = std::move(outcomes);
            run->read = true;
            ++read_;
            changed_.notify_all();
        }
    }

    const WorkspaceStorage& storage_;
    DecodedSink* sink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Run> runs_;  // sent and not taken, oldest first
    std::vector<std::vector<JobOutcome>> spare_;
    std::size_t read_ = 0;  // the first runs_ that are read
    std::jthread thread_;   // last: it starts once everything it uses is in place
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

std::shared_ptr<const WorkspaceScan> ScanCache::scan(const WorkspaceStorage& storage,
                                                     DecodedSink* sink) {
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
        // Every file it reads it reads once, through the reader: the sink sees them all.
        if (!looked_ahead && !current_) {
            pending.reader = std::make_unique<RunReader>(storage, sink);
            work_.handed_all = sink != nullptr;
            handing_ = sink;
        }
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
    handing_ = nullptr;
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

std::optional<std::uint64_t> ScanCache::source_digest() const {
    if (!current_ || !assembled_)
        return std::nullopt;
    std::uint64_t sum = 0;
    std::size_t listed = 0;
    bool whole = true;
    for (std::size_t at = 0; at < directories_.size(); ++at) {
        directories_[at].entries.for_each([&](std::string_view name, const Entry& entry) {
            const Held* held = entry.outcome.held();
            if (held == nullptr || held->own)
                return;  // not in the scan
            if (!entry.fingerprinted) {
                whole = false;
                return;
            }
            ++listed;
            // Summed in any order: ids are unique among a scan's documents, so its index
            // rows are those of its documents whatever their order. The kind sets the seed
            // apart, so the documents are not even touched.
            sum += hash::checksum(name, entry.fingerprint + at * 0x9e3779b97f4a7c15);
        });
    }
    if (!whole || listed != current_->entities.size())
        return std::nullopt;
    return sum;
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
    if (const WorkspaceDiagnostic* diagnostic = entry.outcome.diagnostic())
        return outcome && *diagnostic == *outcome;
    return !outcome && entry.outcome.empty();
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
    take_ready(pending);
}

void ScanCache::take_ready(Pending& pending) {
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
        JobOutcome& outcome = outcomes[i - start];
        if (found == nullptr) {
            // The directory was listed again meanwhile and the name is gone.
            if (handing_ != nullptr && outcome.result)
                handing_->left_out(*outcome.result);
            continue;
        }
        Entry& entry = *found;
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
            auto* held = entry.outcome.held();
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
                        held->mark = marks.renew(
                            *kind, place, scan_detail::place_in_kind(current_->entities, place));
                        continue;
                    }
                    held->mark = new_scan_mark();
                    assembled_ = false;
                    continue;
                }
            }
            // A file that answered nothing before adds its document and changes no other
            // verdict unless it shares an id (apply_patch looks).
            const bool came = held == nullptr && entry.outcome.empty();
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
    if (entry.outcome.empty())
        return;  // it answered nothing
    const auto* held = entry.outcome.held();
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

}  // namespace kithward_core::workspace::scan_cache
