// The scan kept across runs of the program: the cache file's records decoded into place
// before the first scan (restore), and the entries that changed handed back to it in
// rounds (save), and the files the watcher may take as known.
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

#include "core/worker_pool/worker_pool.hpp"
#include "core/workspace/scan_cache.hpp"
#include "core/workspace/scan_cache_detail.hpp"

namespace kithward_core::workspace::scan_cache {

using namespace cache_detail;

namespace {

// The documents a restore makes room for at once: a large workspace's, in address space
// that costs memory only where documents come. Beyond it, room twice as large is made.
constexpr std::size_t kRestoredRoom = std::size_t{1} << 18;

}  // namespace

bool ScanCache::keepable(const Entry& entry) {
    return entry.outcome.held() != nullptr && entry.tied && entry.fingerprinted && !entry.racy &&
           entry.identity.links == 1 && S_ISREG(entry.identity.mode);
}

watcher::KnownFiles ScanCache::known_files() const {
    watcher::KnownFiles known;
    for (std::size_t at = 0; at < directories_.size(); ++at) {
        known[at] = directories_[at].entries.map_values<watcher::KnownFile>(
            [](std::string_view, const Entry& entry) {
                const bool vouched = entry.tied && entry.fingerprinted && !entry.racy &&
                                     entry.identity.links == 1 && S_ISREG(entry.identity.mode);
                return vouched ? watcher::KnownFile{entry.identity, entry.fingerprint}
                               : watcher::KnownFile{{}, 0, false};
            });
    }
    return known;
}

bool ScanCache::listed_whole() const {
    if (!scanned_ || !work_.verified_all)
        return false;
    for (const Directory& directory : directories_) {
        if (!directory.loaded || !directory.settled)
            return false;
    }
    return true;
}

std::optional<ScanCache::ListedFolder> ScanCache::listed_folder(EntityKind kind) const {
    const Directory& directory = directories_[index_of(kind)];
    if (!directory.temporaries_whole || !directory.listing)
        return std::nullopt;
    return ListedFolder{directory.listing->fd(), directory.identity, directory.listed_at_ns,
                        directory.temporaries};
}

std::optional<std::uint64_t> ScanCache::count_listed(
    EntityKind kind, const std::function<bool(std::string_view)>& counted) const {
    if (!listed_folder(kind) || !directories_[index_of(kind)].settled)
        return std::nullopt;
    // Every name that listing met has an entry, and only those do: a verification drops
    // the entries its listing did not meet, and a later look at a name the feed named
    // adds or drops its entry as the name stands then.
    std::uint64_t count = 0;
    directories_[index_of(kind)].entries.for_each([&](std::string_view name, const Entry&) {
        if (counted(name))
            ++count;
    });
    return count;
}

std::unique_ptr<ScanCache::KeptBatch> ScanCache::find_kept(
    std::vector<saved_scan::SavedBucket> buckets) {
    auto batch = std::make_unique<KeptBatch>();
    batch->buckets = std::move(buckets);
    const std::size_t count = batch->buckets.size();
    batch->decoded.resize(count);
    // Each bucket's records found before the decoding, so that it is shared out by records:
    // a batch holds about two buckets per worker, and a worker held up on one bucket (a busy
    // machine) held the whole batch up with it. Finding them reads a few bytes per record,
    // less than a range on the workers costs to hand out: on the thread that read the
    // buckets (their bytes still in its cache), ahead of the decoding.
    batch->first.reserve(count + 1);
    batch->first.push_back(0);
    for (std::size_t i = 0; i < count; ++i) {
        batch->decoded[i].intact = saved_scan::for_each_file(
            batch->buckets[i].files, [&](std::string_view name, std::string_view bytes) {
                batch->records.push_back(KeptBatch::Record{name, bytes});
            });
        batch->first.push_back(batch->records.size());
        batch->decoded[i].files.resize(batch->first[i + 1] - batch->first[i]);
    }
    return batch;
}

std::unique_ptr<ScanCache::KeptBatch> ScanCache::decode_kept(std::unique_ptr<KeptBatch> batch) {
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
    // The decoding goes before the identity look-ups that a look ahead runs meanwhile: the
    // batches are read, decoded and put in place by a chain of threads, each stage of
    // which waits on this one, while the look-ups have nobody waiting on them until the
    // chain is done.
    constexpr auto kFirst = worker_pool::Order::first;
    const std::vector<KeptBatch::Record>& records = batch->records;
    const std::vector<std::size_t>& first = batch->first;
    const std::size_t base = restored.size();
    // A record that does not decode leaves a default document in its place (listed by
    // nothing) and its file out of the bucket's list, which then is not intact.
    std::vector<char> made(records.size());
    // One allocation for all the documents, each made in place by the worker that decodes
    // it: thousands of small ones made on several threads at once wait on each other in the
    // system, and made default first on this thread, the block's fresh memory was first
    // touched here, a page after another, while the workers waited.
    restored.append_made(
        records.size(),
        [&](EntityDocument* places) {
            worker_pool::for_each_index(
                records.size(),
                [&](std::size_t k) {
                    auto file = saved_scan::decode(records[k].bytes);
                    if (!file) {
                        new (places + k) EntityDocument();
                        return;
                    }
                    const std::size_t i = static_cast<std::size_t>(
                        std::upper_bound(first.begin(), first.end(), k) - first.begin() - 1);
                    batch->decoded[i].files[k - first[i]] = KeptBatch::File{
                        records[k].name, file->identity, file->fingerprint,
                        file->document.envelope.id, static_cast<std::uint32_t>(base + k)};
                    new (places + k) EntityDocument(std::move(file->document));
                    made[k] = 1;
                },
                16, 32, 0, kFirst);
        },
        kRestoredRoom);
    for (std::size_t i = 0; i + 1 < first.size(); ++i) {
        std::vector<KeptBatch::File>& files = batch->decoded[i].files;
        std::size_t kept = 0;
        for (std::size_t j = 0; j < files.size(); ++j) {
            if (made[first[i] + j])
                files[kept++] = files[j];
        }
        if (kept != files.size()) {
            files.resize(kept);
            batch->decoded[i].intact = false;
        }
    }
    return batch;
}

void ScanCache::restore(std::vector<saved_scan::SavedBucket>& buckets) {
    restore(decode_kept(find_kept(std::move(buckets))));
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
                                            document_of(*entry->outcome.held()));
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

}  // namespace kithward_core::workspace::scan_cache
