// Which paths of a workspace folder changed since the last look, from the kernel (Linux
// inotify) instead of from rereading the folder. It watches the root, the ten entity
// directories, "system", "system/tombstones" and each folder inside that. A change inside
// an entity directory is named (directory and entry name); a change to the tombstones is
// reported as such, and a kind folder made in the tombstones folder is watched from then
// on, its entries named; anything the feed cannot account for exactly — a queue overflow, a
// watch that went away, a watched directory created, replaced, moved or changed itself,
// a failed read — is reported as `everything`, and so is the first look after `arm`.
// `trusted` is false where the kernel cannot see every writer (network and FUSE file
// systems and any other file system not known to be local, or no inotify at all): there
// the caller must verify each file itself, whatever the feed says.
// Threading: one owner thread; the feed is not shared. Move-only; closes its descriptor
// when dropped.
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/workspace/types.hpp"

namespace kithward_core::workspace::change_feed {

// What stat says of a file. Equal identities prove equal bytes only for a file that had
// been quiet for `kRacyNanoseconds` before it was read: a change within the timestamps'
// granularity of the read may leave every field as it was.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    // The kernel counts links in 32 bits (statx has them so), and a narrower field keeps
    // the identity held for every file of a workspace at 48 bytes.
    std::uint32_t links = 0;
    mode_t mode = 0;
    bool operator==(const FileIdentity&) const = default;
};

inline constexpr std::int64_t kRacyNanoseconds = 2'000'000'000;

FileIdentity identity_of(const struct stat& st);
// The identity in 64 bits, for what is held for every file of a workspace and only ever
// compared: SipHash-1-3 of its fields, so two identities that differ share a key no more
// often than two different contents share a fingerprint.
std::uint64_t identity_key(const FileIdentity& identity);
// CLOCK_REALTIME in nanoseconds, the clock of file timestamps.
std::int64_t realtime_ns();
// Whether the file may have changed after `read_at_ns` without its identity showing it.
bool is_racy(const FileIdentity& identity, std::int64_t read_at_ns);
// Whether every change on the file system `statfs` describes passes through this kernel
// (a local file system), so that timestamps and inotify see other programs' writes.
bool is_local(const struct statfs& st);

struct NamedChange {
    EntityKind kind;   // the entity directory
    std::string name;  // the entry's name in it, raw bytes
};

struct Changes {
    bool everything = false;  // the caller must verify the whole folder
    bool tombstones = false;  // something inside a tombstone kind folder changed
    std::vector<NamedChange> names;
    // The entries of tombstone kind folders that changed (`kind`: the folder's kind).
    std::vector<NamedChange> tombstone_names;
};

class ChangeFeed {
  public:
    // An unarmed feed: every drain reports `everything` until `arm` succeeds.
    explicit ChangeFeed(std::filesystem::path root);
    ChangeFeed(ChangeFeed&& other) noexcept;
    ChangeFeed& operator=(ChangeFeed&& other) noexcept;
    ChangeFeed(const ChangeFeed&) = delete;
    ChangeFeed& operator=(const ChangeFeed&) = delete;
    ~ChangeFeed();

    // Drops every watch and event and watches the folder afresh, as it is now. Call it
    // before verifying the whole folder: a change made after it is reported, one made
    // before it is seen by the verification. Never fails: without inotify the feed stays
    // unarmed and untrusted.
    void arm();
    // Everything that happened since the last drain or arm.
    Changes drain();
    // Armed, and every watched directory lies on a file system whose changes this kernel
    // sees (a local one).
    bool trusted() const { return fd_ >= 0 && local_; }
    // The descriptor to wait on for readability (-1 when unarmed).
    int descriptor() const { return fd_; }

  private:
    enum class Role : std::uint8_t { Root, System, Tombstones, TombstoneKind, Entity };
    struct Watch {
        int wd;
        Role role;
        EntityKind kind;
    };
    void close();
    void add(const std::filesystem::path& path, Role role, EntityKind kind);
    // Watches and lists a kind folder that the event `mask` on the tombstones folder says
    // was made, naming every entry in it in `changes`; false where the feed cannot account
    // for the event that way.
    bool adopt_tombstone_kind(std::uint32_t mask, std::string_view name, Changes& changes);
    const Watch* find(int wd) const;

    std::filesystem::path root_;
    int fd_ = -1;
    bool local_ = false;
    bool lost_ = true;  // a watch could not be set up or events were lost: `everything`
    std::vector<Watch> watches_;
};

}  // namespace kithward_core::workspace::change_feed
