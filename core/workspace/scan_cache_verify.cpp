// Verifying the kept entries against the folder: listing an entity directory, looking
// up its files' identities (on the workers, or ahead of the first scan while the open goes
// on) and judging each entry; what no identity proves unchanged is handed on to be read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/worker_pool/worker_pool.hpp"
#include "core/workspace/scan_cache.hpp"
#include "core/workspace/scan_cache_detail.hpp"
#include "core/workspace/storage_detail.hpp"

namespace kithward_core::workspace::scan_cache {

using namespace cache_detail;

ScanCache::Gathered ScanCache::gather(const WorkspaceStorage& storage, EntityKind kind,
                                      const Directory* known,
                                      const std::function<void()>& between) {
    const auto& root = storage.root();
    Gathered out;
    ScanDirectory opened = WorkspaceStorage::open_scan_directory(
        root, root / entity_directory(kind).directory, true, out.diagnostics);
    out.status = opened.status;
    if (opened.status != ScanDirectory::Status::Opened)
        return out;
    DirectoryListing& listing = out.listing.emplace(std::move(*opened.listing));
    // Before the listing, as a listing of its own would: for whoever counts the names
    // instead of listing the folder again, and keeps the count while this holds.
    struct stat folder {};
    out.listed_at_ns = change_feed::realtime_ns();
    out.identified = ::fstat(listing.fd(), &folder) == 0;
    if (out.identified)
        out.identity = change_feed::identity_of(folder);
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
        if (detail::is_temporary_name((*next)->name)) {
            out.temporaries.push_back(std::move((*next)->name));
            continue;
        }
        type_unknown = type_unknown || (*next)->type == DT_UNKNOWN;
        out.listed.push_back(std::move(*next));
        if (between && out.listed.size() % kSentRun == 0)
            between();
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

void ScanCache::look_ahead(const WorkspaceStorage& storage,
                           const std::function<void()>& before_listing) {
    if (scanned_ || !feed_)
        return;
    // Watch first, look second: what changes after the arm the first scan hears of.
    feed_->arm();
    if (before_listing)
        before_listing();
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
    // A first scan's reader goes on with the runs sent before while a large folder is
    // listed, instead of waiting for its first run to be taken until the judging begins
    // (on 5L, half a second of the open).
    std::function<void()> take_meanwhile;
    if (pending.reader)
        take_meanwhile = [&] { take_ready(pending); };
    Gathered gathered = ahead_ ? std::move(ahead_->directories[index_of(kind)])
                               : gather(storage, kind, &directory, take_meanwhile);
    touched_[index_of(kind)] = true;
    std::vector<WorkspaceDiagnostic> diagnostics = std::move(gathered.diagnostics);
    const bool was_loaded = directory.loaded;
    directory.loaded = true;
    directory.settled = true;
    if (gathered.status != directory.status || diagnostics != directory.diagnostics || !was_loaded)
        assembled_ = false;
    directory.status = gathered.status;
    directory.listing.reset();
    directory.temporaries = std::move(gathered.temporaries);
    directory.temporaries_whole = gathered.status == ScanDirectory::Status::Opened &&
                                  gathered.failures.empty() && gathered.identified;
    directory.identity = gathered.identity;
    directory.listed_at_ns = gathered.listed_at_ns;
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

}  // namespace kithward_core::workspace::scan_cache
