// Notices edits that other programs make to a workspace folder. One background thread per
// watcher compares the ten entity folders with how they were at the previous look, a period
// (2 s) after the change feed (inotify, change_feed.hpp) first names a change, and sends every
// non-empty list of differences as one batch over an unbounded channel. While the feed is
// trusted and nothing needs a look on every pass, the thread sleeps until the kernel names a
// change: a program open on a quiet folder never wakes for it. A file's fingerprint (its
// bytes, hashed) is taken again only when the feed names it or its identity (device, inode,
// size, times, links) changed; links, files with several names and files changed just before
// they were read are checked every period, as long as there are any. The first snapshot reads
// only the files that the caller's known files (the open's scan) do not vouch for; when the
// caller armed the watcher's change feed before that scan listed the folders, the scan's
// listing is the first snapshot and no file is looked at again. Where the feed is
// unavailable, untrusted or lost track, a pass lists the folders and checks identities, not
// contents, every period. The watcher cannot tell the system's own writes from outside edits.
// The thread touches nothing but the folder and the channel: it takes no lock of the workspace
// service and never uses storage or cache. Dropping the watcher stops the thread and waits for
// it; a wait or a poll under way is abandoned, so the wait is short and no batch is sent after
// the drop returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel/channel.hpp"
#include "core/error/error.hpp"
#include "core/workspace/change_feed.hpp"
#include "core/workspace/name_table.hpp"
#include "core/workspace/storage.hpp"

namespace kithward_core::workspace::watcher {

enum class FileEventKind : std::uint8_t {
    Created,   // in this snapshot, not in the previous one
    Modified,  // in both, fingerprint changed
    Removed,   // in the previous snapshot, not in this one
};

struct FileEvent {
    FileEventKind kind = FileEventKind::Created;
    std::filesystem::path path;  // relative to the workspace root, e.g. people/<id>.md

    bool operator==(const FileEvent&) const = default;
};

// Never empty; sorted by path, component by component, each by its bytes.
using FileEventBatch = std::vector<FileEvent>;
using WatcherReceiver = channel::Receiver<FileEventBatch>;

inline constexpr std::chrono::milliseconds kDefaultPollPeriod{2000};

// What the scan knows of a file it read: its identity (a regular file with one name, quiet
// for change_feed::kRacyNanoseconds before the read) and the fingerprint of the very bytes
// read (fingerprint.hpp). The identity is kept as its key (change_feed::identity_key): the
// watcher only compares it, and a large workspace's table of these is handed over whole.
struct KnownFile {
    KnownFile() = default;
    KnownFile(const change_feed::FileIdentity& identity, std::uint64_t fingerprint,
              bool vouched = true)
        : identity(change_feed::identity_key(identity)),
          fingerprint(fingerprint),
          vouched(vouched),
          several_names(identity.links != 1) {}

    std::uint64_t identity = 0;  // change_feed::identity_key
    std::uint64_t fingerprint = 0;
    // False for a name the scan listed whose identity vouches for no bytes it fingerprinted
    // (a link, a file with a second name, a file changed just before the read, anything not
    // read): the watcher looks at it itself.
    bool vouched = true;
    bool several_names = false;  // the identity counted more than one link
};
// Per entity folder (indexed by EntityKind), by entry name.
using KnownFiles = std::array<name_table::NameTable<KnownFile>, kEntityDirectories.size()>;

// A watcher's change feed armed ahead of its start, before the caller's scan lists the
// folders: every change after the arm the feed names, so the first snapshot can be the scan's
// own listing instead of a second look at every file of a large workspace.
class ArmedFeed {
  public:
    // None when the root cannot be resolved (the watcher's start then says why).
    static std::optional<ArmedFeed> arm(const std::filesystem::path& root);

  private:
    friend class WorkspaceWatcher;
    ArmedFeed(std::filesystem::path root, change_feed::ChangeFeed feed)
        : root_(std::move(root)), feed_(std::move(feed)) {}
    std::filesystem::path root_;  // canonical
    change_feed::ChangeFeed feed_;
};

class WorkspaceWatcher {
  public:
    // Canonicalises `root` and starts polling it. Failures: workspace_unavailable
    // "无法解析监听路径：{}"; validation "监听路径不是文件夹。"; internal when no thread can be
    // started. `period` exists for tests; the system always lets a change settle (or, without
    // a trusted feed, polls) for 2 seconds.
    // `known`: files the caller has just read (the open's scan). The first snapshot takes the
    // fingerprint of each from it while the file's identity is still the one known, exactly as
    // later passes keep a fingerprint while the identity holds, and reads only the others:
    // on a large workspace that first read of every file cost as much as the open's own.
    // Their names must be those the folders list (raw bytes).
    // `listed_after`: a feed armed (ArmedFeed::arm, same root) before the listing `known`
    // gives was made, a whole listing of every entity folder (each name it met, those that
    // vouch for nothing with `vouched` false). The first snapshot is then that listing, and
    // the first poll looks at what the feed names since the arm. Where the feed cannot be
    // trusted the first snapshot looks at every file as without it.
    static Result<std::pair<WorkspaceWatcher, WatcherReceiver>> start(
        const std::filesystem::path& root, std::chrono::milliseconds period = kDefaultPollPeriod,
        KnownFiles known = {}, std::optional<ArmedFeed> listed_after = std::nullopt);

    WorkspaceWatcher(WorkspaceWatcher&&) noexcept = default;
    WorkspaceWatcher& operator=(WorkspaceWatcher&&) noexcept = default;

    // The canonical path of the watched workspace.
    const std::filesystem::path& root() const { return root_; }

  private:
    WorkspaceWatcher(std::filesystem::path root, std::jthread thread)
        : root_(std::move(root)), thread_(std::move(thread)) {}

    std::filesystem::path root_;
    std::jthread thread_;  // its destructor requests the stop and joins
};

}  // namespace kithward_core::workspace::watcher
