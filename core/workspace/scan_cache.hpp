// The last scan of a workspace kept in memory, so that the next scan rereads only what may
// have changed. Every entity file is kept with its decoded answer (document, read failure
// or diagnostic) and its identity (device, inode, size, modification and change times in
// nanoseconds, link count). A change feed (inotify) names the files that changed; with a
// trusted feed and no change a scan makes no system call per file. Where the feed cannot
// be trusted (no inotify, a network or FUSE file system) or has lost track (overflow, a
// watch gone, a directory replaced), the scan lists every directory and checks each
// file's identity, and rereads every file whose identity does not prove it unchanged: a
// file changed within change_feed::kRacyNanoseconds before it was read is never trusted by
// identity, since coarse timestamps may not have moved. The tombstone phase is redone whenever the
// feed names a tombstone folder or it holds anything that can change from outside it.
// The answer is always what WorkspaceStorage::scan would answer for the folder now.
// Between runs of the program the cache file keeps the files' identities and documents
// (saved_scan.hpp): `restore` hands them back before the first scan, which then checks
// every file's identity as a scan with an untrusted feed does, and reads only what that
// does not prove unchanged; `save` hands the cache file what changed since.
// Threading: one owner at a time (the workspace service, under its lock); rereads run on
// the process's worker pool (a first scan's from a thread of its own, beside its judging).
#pragma once

#include <sys/types.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/workspace/change_feed.hpp"
#include "core/workspace/decoded_sink.hpp"
#include "core/workspace/name_table.hpp"
#include "core/workspace/saved_scan.hpp"
#include "core/workspace/scan_detail.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/types.hpp"
#include "core/workspace/watcher.hpp"

namespace kithward_core::workspace::scan_cache {

// What one scan had to do: for tests and measurements.
struct ScanWork {
    bool verified_all = false;        // every directory listed and every file's identity checked
    std::size_t identity_checks = 0;  // files whose identity was looked up
    std::size_t files_read = 0;       // files read and decoded
    // Every document of the answer was handed to the scan's sink (DecodedSink) as it
    // stands in the answer, and every other one handed to it was named as left out: the
    // scan read every file afresh, each once.
    bool handed_all = false;
};

class ScanCache {
  public:
    // `use_feed` false makes every scan verify every file (what an untrusted feed does).
    // `racy_ns` exists for tests: how long a file must have been quiet before its read for
    // its identity to vouch for the bytes read; never below the file system's timestamp
    // granularity.
    explicit ScanCache(const WorkspaceStorage& storage, bool use_feed = true,
                       std::int64_t racy_ns = change_feed::kRacyNanoseconds);
    ScanCache(ScanCache&&) noexcept;
    ScanCache& operator=(ScanCache&&) noexcept;
    ~ScanCache();

    // The scan of the storage's folder as it is now. `storage` must be the one given to
    // the constructor (its root is watched). While nothing changes the same scan is
    // handed out again; holders never see it change. `sink`, when given, is handed the
    // documents this scan decodes if it reads every file afresh (ScanWork::handed_all
    // then); it must outlive the call.
    std::shared_ptr<const WorkspaceScan> scan(const WorkspaceStorage& storage,
                                              DecodedSink* sink = nullptr);
    const ScanWork& last_work() const { return work_; }

    // Only before the first scan: files as an earlier run kept them, for that scan to use
    // where their identities still hold. May come in several batches; records that do not
    // decode are left out (and their buckets rewritten at the next save).
    void restore(std::vector<saved_scan::SavedBucket>& buckets);
    // The same in three steps, so that one batch is decoded while the one before is put in
    // place and the next one's records are found: `find_kept` (on any thread; it touches
    // nothing of the cache) finds the batch's records, `decode_kept` (it uses the workers)
    // puts their documents into the restored array, and `restore` then lists them in the
    // entries. decode_kept and restore may each run on a thread of its own beside the other
    // (one call of each at a time, batches in order, nothing else touching the cache):
    // decode_kept touches only the restored array, restore only the entries.
    struct KeptBatch {
        struct File {
            std::string_view name;  // in `buckets`
            change_feed::FileIdentity identity;
            std::uint64_t fingerprint;
            Uuid id;
            std::uint32_t position;  // of its document in the restored array
        };
        struct Decoded {
            std::vector<File> files;
            bool intact = true;  // every record decoded
        };
        struct Record {
            std::string_view name;   // in `buckets`
            std::string_view bytes;  // its kept form, in `buckets`
        };
        std::vector<saved_scan::SavedBucket> buckets;
        std::vector<Decoded> decoded;  // beside `buckets`
        // Every bucket's records, bucket after bucket; bucket i's are [first[i], first[i + 1]).
        std::vector<Record> records;
        std::vector<std::size_t> first;
    };
    static std::unique_ptr<KeptBatch> find_kept(std::vector<saved_scan::SavedBucket> buckets);
    std::unique_ptr<KeptBatch> decode_kept(std::unique_ptr<KeptBatch> batch);
    void restore(std::unique_ptr<KeptBatch> batch);
    // Only before the first scan, and may run on another thread while `restore` does (nothing
    // else may touch the cache meanwhile): arms the change feed, lists every entity
    // directory and looks up the identity of every file in it, for the first scan to
    // check the restored files against, and reads the tombstones. What changes after the
    // arm the feed names, and the first scan looks at those files again (and reads the
    // tombstones again when any changed). Does nothing where the feed cannot be trusted:
    // there the first scan looks at every file itself. `before_listing`, when given, runs
    // once the feed is armed and before anything is listed or read (where a caller's own
    // feed that must be armed before the listing is made ready, beside this one's arming).
    void look_ahead(const WorkspaceStorage& storage,
                    const std::function<void()>& before_listing = {});
    // Hands `sink` every kept bucket that changed since the restore or the last save. What
    // is kept: the documents of regular files with one name, read when they had been quiet
    // for a while (what an identity can vouch for). Call it after a scan. When the caller's
    // save fails after all, `forget_saved` makes the next save start the buckets afresh.
    Result<void> save(saved_scan::Sink& sink);
    void forget_saved() {
        rows_unknown_ = true;
        plan_.reset();
    }

    // The same save a few buckets at a time, so that its owner can write each part to the
    // cache file without holding up the scans in between: `plan_save` (after a scan) finds
    // the buckets that changed, and each `next_save_round` encodes the next ones, holding
    // about `documents` documents, as they are at that moment; none once all are handed
    // out. Every part written is whole on its own: a save cut short leaves buckets that
    // are each as one scan or another had them, which a later open verifies file by file.
    struct SaveRound {
        struct Bucket {
            EntityKind kind;
            std::uint32_t bucket;
            std::string files;  // empty: the bucket is dropped
        };
        bool clear = false;  // drop every kept bucket first
        std::vector<Bucket> buckets;
        Result<void> write(saved_scan::Sink& sink) const;
    };
    void plan_save();
    std::optional<SaveRound> next_save_round(std::size_t documents);
    // Whether the last scan could rely on the change feed.
    bool feed_trusted() const;
    // Every name of the last scan's entity folders, for the watcher's first look
    // (watcher.hpp): with its identity and fingerprint where the identity vouches for the
    // bytes read and the fingerprint was taken of them, else marked as vouching for nothing.
    watcher::KnownFiles known_files() const;
    // Whether the last scan listed every entity folder whole and looked up every identity
    // it needed (so that known_files names every entry the folders held as it looked).
    bool listed_whole() const;
    // A digest of where the last scan's documents came from: each one's kind, its file's
    // name and the fingerprint of the bytes it was decoded from. A document is what this
    // build decodes from those, so two scans with the same digest (by one build) hold the
    // same documents. None when a document's bytes have no fingerprint.
    std::optional<std::uint64_t> source_digest() const;
    // What the last listing of `kind`'s folder met: that folder (held open), its identity
    // looked up just before the listing began and the clock then, and the temporary files
    // of durable writes (".<name>.tmp-<uuid>") among its names. None when that listing was
    // not whole or the folder could not be opened: then only a listing of its own knows.
    struct ListedFolder {
        int folder_fd = -1;
        change_feed::FileIdentity identity;
        std::int64_t listed_at_ns = 0;
        std::span<const std::string> temporaries;
    };
    std::optional<ListedFolder> listed_folder(EntityKind kind) const;
    // How many of the other names that listing met `counted` accepts, as they stand after
    // the last scan (which looked again at what the change feed named meanwhile); none
    // where listed_folder has none or a later look at a name failed.
    std::optional<std::uint64_t> count_listed(
        EntityKind kind, const std::function<bool(std::string_view)>& counted) const;

    // Whether a tombstone of `kind` names `id`, answered from the last scan's reading of the
    // tombstones while the change feed proves that nothing in their folders changed since
    // and that reading met only plain tombstones that read well: the answer a walk of the
    // kind's folder would give. None otherwise (the caller walks the folder). A write asks
    // before every entity file it writes, and a walk reads every tombstone of the kind.
    // What the feed names meanwhile is held for the next scan.
    std::optional<bool> tombstoned(EntityKind kind, const Uuid& id);

  private:
    using Identity = change_feed::FileIdentity;
    // A decoded document is held once: in the current scan when the scan lists it, else
    // here (a new read not yet assembled, a duplicate, a tombstoned one). A listed
    // document's place is only a hint: a document that comes or goes moves every place
    // after it, and renumbering them would cost a creation the size of the scan. Where the
    // hint no longer names the document, its kind and id find it by halving, and the hint
    // is set again.
    struct Held {
        std::unique_ptr<EntityDocument> own;  // a pointer keeps every entry small
        std::uint64_t mark = 0;               // the document's mark in the scans (ScanMarks)
        Uuid id;
        mutable std::uint32_t position = 0;  // where it was last found in the current scan
        EntityKind kind = EntityKind::Profile;
    };
    // Nothing (skipped silently), one diagnostic, or a held document, in the room of a
    // Held: which one in its padding, and a diagnostic's address where a held document's
    // mark goes (a std::variant of the three took eight bytes more for its index).
    class Outcome : Held {
      public:
        Outcome() = default;
        Outcome(Outcome&& other) noexcept { *this = std::move(other); }
        Outcome& operator=(Outcome&& other) noexcept {
            if (this != &other) {
                drop_diagnostic();
                static_cast<Held&>(*this) = std::move(static_cast<Held&>(other));
                what_ = std::exchange(other.what_, What::Nothing);
                other.mark = 0;
            }
            return *this;
        }
        Outcome& operator=(Held held) noexcept {
            drop_diagnostic();
            static_cast<Held&>(*this) = std::move(held);
            what_ = What::Held;
            return *this;
        }
        Outcome& operator=(std::unique_ptr<WorkspaceDiagnostic> diagnostic) noexcept {
            drop_diagnostic();
            static_cast<Held&>(*this) = Held{};
            mark = reinterpret_cast<std::uintptr_t>(diagnostic.release());
            what_ = What::Diagnostic;
            return *this;
        }
        Outcome(const Outcome&) = delete;
        Outcome& operator=(const Outcome&) = delete;
        ~Outcome() { drop_diagnostic(); }

        bool empty() const { return what_ == What::Nothing; }
        Held* held() { return what_ == What::Held ? this : nullptr; }
        const Held* held() const { return what_ == What::Held ? this : nullptr; }
        const WorkspaceDiagnostic* diagnostic() const {
            return what_ == What::Diagnostic ? as_diagnostic() : nullptr;
        }

      private:
        enum class What : std::uint8_t { Nothing, Diagnostic, Held };
        WorkspaceDiagnostic* as_diagnostic() const {
            return reinterpret_cast<WorkspaceDiagnostic*>(static_cast<std::uintptr_t>(mark));
        }
        void drop_diagnostic() {
            if (what_ == What::Diagnostic) {
                delete as_diagnostic();
                mark = 0;
                what_ = What::Nothing;
            }
        }
        What what_ = What::Nothing;  // in the padding after Held's last field
    };
    // One per file of the workspace for as long as it is open, so kept small: a rare
    // diagnostic behind a pointer, whether the read was racy (a fixed fact of the identity
    // and the time of the read) instead of that time, and the name in the directory's
    // table (name_table.hpp) instead of a string of its own.
    struct Entry {
        Outcome outcome;
        Identity identity;
        std::uint64_t fingerprint = 0;  // of the bytes decoded, with `fingerprinted`
        // Bits, so that with `listing` they fill the eight bytes after `fingerprint`.
        bool tied : 1 = false;           // identity belongs to the very bytes decoded
        bool fingerprinted : 1 = false;  // and `fingerprint` to them too
        bool racy : 1 = false;     // changed within change_feed::kRacyNanoseconds before the read
        bool recheck : 1 = false;  // looked at on every scan, whatever the feed says
        bool saved : 1 = false;    // the cache file's bucket holds this entry as it is now
        // The directory listing that last met it: the ones a listing does not meet are
        // gone, found without a set of names beside the entries.
        std::uint32_t listing = 0;
    };
    static_assert(sizeof(void*) != 8 || sizeof(Entry) <= 104, "an entry per file: keep it small");
    struct Directory {
        bool loaded = false;
        bool settled = true;  // false: listed afresh on every scan
        ScanDirectory::Status status = ScanDirectory::Status::Missing;
        std::optional<DirectoryListing> listing;
        std::string relative;
        std::vector<WorkspaceDiagnostic> diagnostics;  // its opening and its listing
        name_table::NameTable<Entry> entries;
        std::vector<std::string> rechecks;         // names of the entries with `recheck`
        std::vector<std::string> temporaries;      // met by its last listing, which
        bool temporaries_whole = false;            // was whole
        Identity identity;                         // of the folder as that listing began
        std::int64_t listed_at_ns = 0;             // and the clock then
        std::bitset<saved_scan::kBuckets> stored;  // the buckets the cache file keeps
        std::bitset<saved_scan::kBuckets> stale;   // and those of them out of date
    };
    struct Pending;  // files to read, gathered over one scan
    class RunReader;
    struct ReadRun;  // a run of files read by a RunReader
    // One entity directory opened and listed, with the identities of its files: the part
    // of a verification that does not change the entries, so it can run ahead of them.
    struct Gathered {
        struct Look {
            Identity identity;
            bool looked = false;     // its identity was looked up
            bool have_stat = false;  // and found
            bool unchanged = false;  // its entry proves it unchanged
        };
        ScanDirectory::Status status = ScanDirectory::Status::Missing;
        std::vector<WorkspaceDiagnostic> diagnostics;  // its opening and its listing
        std::optional<DirectoryListing> listing;
        std::vector<std::optional<DirectoryListing::Entry>> listed;  // none: a failed read
        std::vector<std::string> failures;     // the failed reads' messages, in order
        std::vector<std::string> temporaries;  // the names left out of `listed` as temporary
        Identity identity;                     // of the folder, looked up before the listing
        std::int64_t listed_at_ns = 0;         // the clock then
        bool identified = false;               // and that look-up answered
        std::vector<Look> looks;               // beside `listed`, or none when none looked
    };
    struct Ahead {
        std::array<Gathered, kEntityDirectories.size()> directories;
        std::optional<scan_detail::TombstonePhase> tombstones;
    };
    // Lists `kind`'s directory and looks up the identities a verification needs: of the
    // names `known` has an entry for, or of every regular file without `known`. `between`,
    // when given, is called every so many names while the listing goes on.
    static Gathered gather(const WorkspaceStorage& storage, EntityKind kind, const Directory* known,
                           const std::function<void()>& between = {});
    // What changed since the assembled scan that can be made in the scan itself instead of
    // a new assembly: documents that came (the kind and name of their entries), documents
    // whose files went (their places in the current scan) and tombstones that came. Only
    // gathered while the scan is assembled; an assembly answers everything and clears it.
    struct Patch {
        std::vector<std::pair<EntityKind, std::string>> came;
        std::vector<std::uint32_t> went;
        std::vector<scan_detail::KindId> tombstoned;
        bool empty() const { return came.empty() && went.empty() && tombstoned.empty(); }
    };

    void verify_directory(const WorkspaceStorage& storage, EntityKind kind, Pending& pending);
    void refresh_name(EntityKind kind, const std::string& name, bool forced, Pending& pending);
    void read_pending(const WorkspaceStorage& storage, Pending& pending);
    // Hands the pending reader the files judged since the last run, and takes in the runs
    // it has read meanwhile.
    void send_run(Pending& pending);
    // Takes in the runs the pending reader has read and not yet handed over.
    void take_ready(Pending& pending);
    // Gives a run read by the pending reader its jobs back and takes in its answers.
    void take_read(Pending& pending, ReadRun& run);
    // Takes in what the pending files [start, start + outcomes.size()) answered.
    void take_run(Pending& pending, std::size_t start,
                  std::vector<scan_detail::JobOutcome>& outcomes);
    void assemble();
    // Applies `patch_` to the current scan when nobody else holds it and nothing in it can
    // change another document's verdict (a duplicate id); false leaves the scan as it was
    // for a whole assembly.
    bool apply_patch();
    // The entry of a name that is not read (skipped, or answered by the first diagnostic
    // of `verdict`), kept as it is when it already answers that, else replaced.
    Entry& settle_unread(EntityKind kind, std::string_view name, Entry* found,
                         std::vector<WorkspaceDiagnostic>& verdict, bool recheck);
    // An entry about to be dropped: its listed document goes with it.
    void note_gone(const Entry& entry);
    // An entry about to be dropped or replaced: the cache file's bucket of it is stale.
    void note_unkept(EntityKind kind, std::string_view name, const Entry& entry);
    // Whether the kept form of `entry` could stand for its file in a later run.
    static bool keepable(const Entry& entry);
    // Where the listed document of `held` lies in the current scan now.
    std::uint32_t place_of(const Held& held) const;
    // A held document of `kind` read from its file or kept: listed by nothing yet.
    static Held held_of(EntityKind kind, std::unique_ptr<EntityDocument> document);
    // Whether a directory other than `kind`'s holds a document file for `id`.
    bool id_elsewhere(EntityKind kind, const Uuid& id) const;
    const EntityDocument& document_of(const Held& held) const;
    // Whether `entry` already answers `outcome` (a diagnostic or nothing).
    static bool answers(const Entry& entry, const std::optional<WorkspaceDiagnostic>& outcome);
    static bool proves_unchanged(const Entry& entry, const Identity& identity);
    // The feed's changes since the last scan: those drained between scans, then the rest.
    change_feed::Changes drain();

    std::filesystem::path root_;                     // the storage's canonical root
    std::unique_ptr<change_feed::ChangeFeed> feed_;  // none when feeds are not used
    change_feed::Changes drained_;                   // drained between scans, for the next scan
    bool primed_ = false;   // a whole verification has been made since the feed was armed
    bool trusted_ = false;  // the last scan relied on the feed
    std::int64_t racy_ns_;
    std::int64_t now_ns_ = 0;     // the clock when the current scan began
    std::uint32_t listings_ = 0;  // directory listings made, numbering Entry::listing
    std::optional<scan_detail::TombstonePhase> tombstones_;
    std::array<Directory, kEntityDirectories.size()> directories_;
    std::array<bool, kEntityDirectories.size()> touched_{};  // changed during this scan
    std::unique_ptr<Ahead> ahead_;  // what look_ahead found, for the first scan
    bool scanned_ = false;          // a scan was made: nothing more is restored or looked ahead
    // The answer, rebuilt whenever anything changed. Before the first scan, the restored
    // documents in the order they came, each listed by its entry, for the first assembly
    // to take (whole, when they came in the scan's order and all of them stay).
    bool assembled_ = false;
    Patch patch_;
    std::shared_ptr<const WorkspaceScan> current_;
    ScanWork work_;
    bool rows_unknown_ = false;  // what the cache file keeps is not known: start afresh
    // The buckets a save still has to hand out, with the names of the entries each held
    // when it was planned (entries that go meanwhile are passed over).
    struct SavePlan {
        struct Bucket {
            EntityKind kind;
            std::uint32_t bucket;
            std::vector<std::string> names;
        };
        bool clear = false;
        std::vector<Bucket> buckets;
        std::size_t next = 0;
    };
    std::optional<SavePlan> plan_;
    DecodedSink* handing_ = nullptr;  // the sink of a scan that hands out every document
};

}  // namespace kithward_core::workspace::scan_cache
