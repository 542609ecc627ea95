#include "core/workspace/change_feed.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/workspace/fingerprint.hpp"
#include "core/workspace/storage.hpp"

namespace kithward_core::workspace::change_feed {
namespace {

namespace fs = std::filesystem;

// File systems whose every change passes through this kernel, so inotify hears of it.
// Anything else (NFS, SMB, FUSE, 9p, overlay layers changed underneath, ...) is not
// trusted: a change made elsewhere raises no event here.
bool is_local_file_system(const struct statfs& st) {
    switch (static_cast<unsigned long>(st.f_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0x01021994:  // tmpfs
        case 0x858458F6:  // ramfs
        case 0xF2F52010:  // f2fs
        case 0x52654973:  // reiserfs
        case 0x3153464A:  // jfs
        case 0x2FC12FC1:  // zfs
        case 0xCA451A4E:  // bcachefs
        case 0x4D44:      // vfat
        case 0x2011BAB0:  // exfat
        case 0x5346544E:  // ntfs3
            return true;
        default:
            return false;
    }
}

constexpr std::uint32_t kDirectoryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// Events that say something happened to the watched directory itself or to the watch.
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

bool names_watched_child(std::string_view name) {
    if (name == "system")
        return true;
    for (const EntityDirectory& layout : kEntityDirectories) {
        if (layout.directory == name)
            return true;
    }
    return false;
}

std::int64_t nanoseconds(const struct timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{st.st_dev,
                        st.st_ino,
                        st.st_size,
                        nanoseconds(st.st_mtim),
                        nanoseconds(st.st_ctim),
                        static_cast<std::uint32_t>(st.st_nlink),
                        st.st_mode};
}

std::uint64_t identity_key(const FileIdentity& identity) {
    fingerprint::SipHasher13 hasher;
    hasher.write_u64(static_cast<std::uint64_t>(identity.device));
    hasher.write_u64(static_cast<std::uint64_t>(identity.inode));
    hasher.write_u64(static_cast<std::uint64_t>(identity.size));
    hasher.write_u64(static_cast<std::uint64_t>(identity.modified_ns));
    hasher.write_u64(static_cast<std::uint64_t>(identity.changed_ns));
    hasher.write_u64(static_cast<std::uint64_t>(identity.links) << 32 |
                     static_cast<std::uint64_t>(identity.mode));
    return hasher.finish();
}

std::int64_t realtime_ns() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return nanoseconds(ts);
}

bool is_local(const struct statfs& st) {
    return is_local_file_system(st);
}

bool is_racy(const FileIdentity& identity, std::int64_t read_at_ns) {
    return std::max(identity.modified_ns, identity.changed_ns) + kRacyNanoseconds >= read_at_ns;
}

ChangeFeed::ChangeFeed(fs::path root) : root_(std::move(root)) {}

ChangeFeed::ChangeFeed(ChangeFeed&& other) noexcept
    : root_(std::move(other.root_)),
      fd_(std::exchange(other.fd_, -1)),
      local_(other.local_),
      lost_(std::exchange(other.lost_, true)),
      watches_(std::move(other.watches_)) {}

ChangeFeed& ChangeFeed::operator=(ChangeFeed&& other) noexcept {
    if (this != &other) {
        close();
        root_ = std::move(other.root_);
        fd_ = std::exchange(other.fd_, -1);
        local_ = other.local_;
        lost_ = std::exchange(other.lost_, true);
        watches_ = std::move(other.watches_);
    }
    return *this;
}

ChangeFeed::~ChangeFeed() {
    close();
}

void ChangeFeed::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    watches_.clear();
}

void ChangeFeed::add(const fs::path& path, Role role, EntityKind kind) {
    int wd = ::inotify_add_watch(fd_, path.c_str(), kDirectoryEvents);
    if (wd < 0) {
        // A missing directory (or a name that is no directory) is watched through its
        // parent, which reports its creation. Anything else leaves a blind spot.
        if (errno != ENOENT && errno != ENOTDIR)
            lost_ = true;
        return;
    }
    struct statfs st {};
    if (::statfs(path.c_str(), &st) != 0 || !is_local_file_system(st))
        local_ = false;
    watches_.push_back(Watch{wd, role, kind});
}

void ChangeFeed::arm() {
    close();
    lost_ = false;
    local_ = true;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        lost_ = true;
        local_ = false;
        return;
    }
    add(root_, Role::Root, EntityKind::Profile);
    if (watches_.empty()) {
        // Without the root's watch nothing structural would be heard.
        lost_ = true;
        return;
    }
    for (const EntityDirectory& layout : kEntityDirectories)
        add(root_ / layout.directory, Role::Entity, layout.kind);
    add(root_ / "system", Role::System, EntityKind::Profile);
    fs::path tombstones = root_ / kTombstoneDirectory;
    add(tombstones, Role::Tombstones, EntityKind::Profile);
    if (DIR* dir = ::opendir(tombstones.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (auto kind = kind_from_text(name))
                add(tombstones / entry->d_name, Role::TombstoneKind, *kind);
        }
        ::closedir(dir);
    }
}

bool ChangeFeed::adopt_tombstone_kind(std::uint32_t mask, std::string_view name, Changes& changes) {
    if (!(mask & IN_ISDIR) || !(mask & (IN_CREATE | IN_MOVED_TO)))
        return false;
    const auto kind = kind_from_text(name);
    if (!kind)
        return false;
    for (const Watch& w : watches_) {
        if (w.role == Role::TombstoneKind && w.kind == *kind)
            return false;  // its folder was replaced, not made
    }
    const fs::path path = root_ / kTombstoneDirectory / std::string(name);
    // Watched before it is listed: a file made after the listing raises an event, one made
    // before it is listed. A link or a file at the name fails here (ENOTDIR), a folder
    // gone already fails (ENOENT), and a folder that replaces this one later shows as a
    // change of the tombstones folder itself.
    const std::size_t before = watches_.size();
    const bool lost = lost_;
    add(path, Role::TombstoneKind, *kind);
    if (watches_.size() == before || lost_ != lost)
        return false;
    for (std::size_t i = 0; i + 1 < watches_.size(); ++i) {
        if (watches_[i].wd == watches_.back().wd)
            return false;  // a directory already watched under another role
    }
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return false;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view entry_name = entry->d_name;
        if (entry_name != "." && entry_name != "..")
            changes.tombstone_names.push_back(NamedChange{*kind, std::string(entry_name)});
    }
    const bool listed = errno == 0;
    ::closedir(dir);
    changes.tombstones = true;
    return listed;
}

const ChangeFeed::Watch* ChangeFeed::find(int wd) const {
    for (const Watch& w : watches_) {
        if (w.wd == wd)
            return &w;
    }
    return nullptr;
}

Changes ChangeFeed::drain() {
    Changes changes;
    if (fd_ < 0 || lost_) {
        changes.everything = true;
        return changes;
    }
    alignas(struct inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
        ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                lost_ = true;
            break;
        }
        if (got == 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                lost_ = true;
                continue;
            }
            const Watch* watch = find(event->wd);
            if (watch == nullptr)
                continue;  // a watch dropped by an earlier arm
            if (event->mask & kSelfEvents) {
                lost_ = true;
                continue;
            }
            std::string_view name =
                event->len > 0 ? std::string_view(event->name) : std::string_view();
            switch (watch->role) {
                case Role::Root:
                    if (name.empty() || names_watched_child(name))
                        lost_ = true;
                    break;
                case Role::System:
                    if (name.empty() || name == "tombstones")
                        lost_ = true;
                    break;
                case Role::Tombstones:
                    // A kind folder made where there was none (the first deletion of a kind
                    // in a folder without it) is taken in; any other change there is not.
                    if (!adopt_tombstone_kind(event->mask, name, changes))
                        lost_ = true;
                    break;
                case Role::TombstoneKind:
                    if (name.empty())
                        lost_ = true;
                    else
                        changes.tombstone_names.push_back(
                            NamedChange{watch->kind, std::string(name)});
                    changes.tombstones = true;
                    break;
                case Role::Entity:
                    if (name.empty())
                        lost_ = true;  // the directory's own attributes
                    else
                        changes.names.push_back(NamedChange{watch->kind, std::string(name)});
                    break;
            }
        }
    }
    if (lost_) {
        changes.everything = true;
        changes.names.clear();
    }
    return changes;
}

}  // namespace kithward_core::workspace::change_feed
