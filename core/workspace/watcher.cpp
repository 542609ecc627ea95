#include "core/workspace/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text/text.hpp"
#include "core/workspace/change_feed.hpp"
#include "core/workspace/fingerprint.hpp"
#include "core/workspace/name_table.hpp"
#include "core/workspace/storage.hpp"

namespace kithward_core::workspace::watcher {
namespace {

namespace fs = std::filesystem;

// Hidden files and the atomic writer's temporary files; a name that is not UTF-8 is never
// hidden.
bool is_hidden_name(std::string_view name) {
    return !name.empty() && name.front() == '.' && text::is_valid_utf8(name);
}

// Fingerprint of the file's bytes (length first), or of its path when it cannot be read,
// so that an unreadable file still counts as present. Only regular files are read, and
// they are hashed as they stream by: a link to a FIFO would block the thread for good and
// one to a device might never end, while a huge file needs no huge buffer. A stop
// request ends the read early; the caller then discards the snapshot anyway.
std::uint64_t fingerprint_of_file(const fs::path& path, const std::stop_token& stop) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        fingerprint::SipHasher13 hasher;
        if (ok) {
            // The size that fstat saw stands for the length; if the file changes during the
            // read the fingerprint still differs from both neighbours, which is all it needs.
            hasher.write_u64(static_cast<std::uint64_t>(st.st_size));
        }
        std::array<unsigned char, 64 * 1024> buffer;
        while (ok && !stop.stop_requested()) {
            ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got > 0) {
                hasher.write(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                ok = false;
            }
        }
        ::close(fd);
        if (ok) {
            return hasher.finish();
        }
    }
    return std::hash<std::string>{}(path.native());
}

using change_feed::FileIdentity;
using change_feed::identity_of;
using change_feed::realtime_ns;

// One per file of a large workspace for as long as it is open, so kept small: only what
// is compared or decides a recheck, the identity as its key (change_feed::identity_key),
// and whether it was racy when the fingerprint was taken (a fixed fact of the two) instead
// of the time it was taken. Four-byte aligned, so that with its name's place in the table
// it takes 28 bytes per file, not 32 (one for every file of a workspace).
struct [[gnu::packed, gnu::aligned(4)]] FileState {
    std::uint64_t fingerprint = 0;
    std::uint64_t identity = 0;  // the key; meaningful only with `identified`
    bool identified = false;     // false when the target could not be looked up
    bool link = false;
    bool racy = false;           // changed within change_feed::kRacyNanoseconds before it was read
    bool several_names = false;  // the identity counted more than one link
    // Looked at on every pass even when the feed is quiet: a link (its target may live
    // anywhere), a file with a second name, a file changed just before it was read.
    bool recheck() const {
        return link || !identified || several_names || racy;
    }
    bool same_identity(const FileState& other) const {
        return identified == other.identified && (!identified || identity == other.identity);
    }
};
static_assert(sizeof(FileState) == 20);

// One table per entity folder, indexed by EntityKind and keyed by the entry's name (raw
// bytes), which keeps no folder prefix per file; the order of events is set when a batch
// is sorted, not by the tables.
using Snapshot = std::array<name_table::NameTable<FileState>, kEntityDirectories.size()>;

// A file of the snapshot: its folder's kind and its name there. Ordered by folder, then
// name; events are sorted by path later, so this order only serves the lookups below.
struct Place {
    EntityKind kind;
    std::string name;
    auto operator<=>(const Place&) const = default;
};

std::string relative_path(const Place& place) {
    return fmt::format("{}/{}", entity_directory(place.kind).directory, place.name);
}

class Poller {
  public:
    Poller(fs::path root, KnownFiles known, std::optional<change_feed::ChangeFeed> armed)
        : root_(std::move(root)),
          feed_(armed ? std::move(*armed) : change_feed::ChangeFeed(root_)),
          known_(std::move(known)),
          listed_(armed.has_value()) {}

    // The first snapshot; nothing is reported. False when a stop came first. The known
    // files serve this pass only.
    bool start(const std::stop_token& stop) {
        const bool done =
            listed_ && feed_.trusted() ? take_listing(stop) : full_pass(stop, nullptr);
        known_ = KnownFiles{};
        return done;
    }

    // One poll: the differences since the previous one, unsorted. False on a stop.
    bool poll(const std::stop_token& stop, FileEventBatch& events) {
        change_feed::Changes changes = feed_.drain();
        if (changes.everything || !feed_.trusted() || links_as_folders_)
            return full_pass(stop, &events);
        std::vector<Place> named;
        for (change_feed::NamedChange& change : changes.names) {
            if (is_hidden_name(change.name))
                continue;
            named.push_back(Place{change.kind, std::move(change.name)});
        }
        std::sort(named.begin(), named.end());
        named.erase(std::unique(named.begin(), named.end()), named.end());
        for (const Place& place : named) {
            if (stop.stop_requested())
                return false;
            refresh(place, true, stop, events);
        }
        // Only the few files that must be looked at on every pass are walked, never the
        // whole snapshot: on a large workspace that walk alone kept a core a few per cent
        // busy while nothing changed.
        std::vector<Place> rechecks;
        for (const Place& place : rechecks_) {
            if (!std::binary_search(named.begin(), named.end(), place))
                rechecks.push_back(place);
        }
        for (const Place& place : rechecks) {
            if (stop.stop_requested())
                return false;
            refresh(place, false, stop, events);
        }
        return true;
    }

    // The feed's descriptor when a pass would look only at what the feed names (it is
    // trusted, every folder is watched and no file needs a look on every pass): nothing
    // can change unseen until it becomes readable. Else -1: the passes run every period.
    int quiet_descriptor() const {
        if (!feed_.trusted() || links_as_folders_ || !rechecks_.empty())
            return -1;
        return feed_.descriptor();
    }

  private:
    // Looks at one path again: gone, still there with a new fingerprint, or new.
    // `forced`: the feed named it, so its identity proves nothing.
    void refresh(const Place& place, bool forced, const std::stop_token& stop,
                 FileEventBatch& events) {
        const std::string relative = relative_path(place);
        fs::path path = root_ / relative;
        name_table::NameTable<FileState>& files = snapshot_[static_cast<std::size_t>(place.kind)];
        struct stat own {};
        FileState* found = files.find(place.name);
        if (::lstat(path.c_str(), &own) != 0 || !(S_ISREG(own.st_mode) || S_ISLNK(own.st_mode))) {
            if (found != nullptr) {
                events.push_back({FileEventKind::Removed, fs::path(relative)});
                files.erase(place.name);
                rechecks_.erase(place);
            }
            return;
        }
        FileState next = look(path, own, forced ? nullptr : found, stop);
        note_recheck(place, next, rechecks_);
        if (found == nullptr) {
            events.push_back({FileEventKind::Created, fs::path(relative)});
            files.assign(place.name, next);
            return;
        }
        if (found->fingerprint != next.fingerprint)
            events.push_back({FileEventKind::Modified, fs::path(relative)});
        *found = next;
    }

    static void note_recheck(const Place& place, const FileState& state,
                             std::set<Place>& rechecks) {
        if (state.recheck())
            rechecks.insert(place);
        else
            rechecks.erase(place);
    }

    // The state of a present file: the previous one when its identity proves the bytes
    // unchanged, else a new fingerprint.
    FileState look(const fs::path& path, const struct stat& own, const FileState* previous,
                   const std::stop_token& stop) {
        FileState state;
        state.link = S_ISLNK(own.st_mode);
        struct stat target {};
        FileIdentity identity;
        if (!state.link) {
            identity = identity_of(own);
            state.identified = true;
        } else if (::stat(path.c_str(), &target) == 0) {
            identity = identity_of(target);
            state.identified = true;
        }
        if (state.identified) {
            state.identity = change_feed::identity_key(identity);
            state.several_names = identity.links != 1;
        }
        if (previous != nullptr && previous->same_identity(state) && previous->link == state.link &&
            !previous->racy) {
            return *previous;
        }
        state.racy = state.identified && change_feed::is_racy(identity, realtime_ns());
        state.fingerprint = fingerprint_of_file(path, stop);
        return state;
    }

    // The first snapshot from the caller's whole listing, made after the feed was armed:
    // a vouched file is taken as the listing knows it, any other name is looked at. What
    // changed since the arm the first poll looks at, as the feed names it. A folder that is
    // a link is not watched by the feed: then the folders are listed after all.
    bool take_listing(const std::stop_token& stop) {
        for (const EntityDirectory& layout : kEntityDirectories) {
            struct stat st {};
            const fs::path directory = root_ / layout.directory;
            if (::lstat(directory.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                return full_pass(stop, nullptr);
        }
        links_as_folders_ = false;
        Snapshot next;
        std::set<Place> next_rechecks;
        for (const EntityDirectory& layout : kEntityDirectories) {
            const std::size_t at = static_cast<std::size_t>(layout.kind);
            // The known table becomes the snapshot's as it is, names and all (given up, so
            // that its names and index move over instead of being copied); the few names that
            // are hidden or no longer a file are taken out after.
            std::vector<std::string> left_out;
            next[at] =
                std::move(known_[at])
                    .map_values<FileState>([&](std::string_view name, const KnownFile& known) {
                        FileState state;
                        if (stop.stop_requested() || is_hidden_name(name)) {
                            left_out.emplace_back(name);
                            return state;
                        }
                        if (known.vouched) {
                            state.identity = known.identity;
                            state.identified = true;
                            state.several_names = known.several_names;
                            state.fingerprint = known.fingerprint;
                        } else {
                            const fs::path path = root_ / layout.directory / name;
                            struct stat own {};
                            if (::lstat(path.c_str(), &own) != 0 ||
                                !(S_ISREG(own.st_mode) || S_ISLNK(own.st_mode))) {
                                left_out.emplace_back(name);
                                return state;
                            }
                            state = look(path, own, nullptr, stop);
                        }
                        if (state.recheck())
                            next_rechecks.insert(Place{layout.kind, std::string(name)});
                        return state;
                    });
            for (const std::string& name : left_out)
                next[at].erase(name);
        }
        snapshot_ = std::move(next);
        rechecks_ = std::move(next_rechecks);
        return !stop.stop_requested();
    }

    // Lists the ten folders; every file whose identity does not prove it unchanged is
    // fingerprinted again. Arms the feed first, so a change during the pass shows next time.
    // Without `events` (the first pass) the differences are not worked out at all: on a
    // large workspace every file would be an event nobody reads.
    bool full_pass(const std::stop_token& stop, FileEventBatch* events) {
        feed_.arm();
        links_as_folders_ = false;
        Snapshot next;
        std::set<Place> next_rechecks;
        for (const EntityDirectory& layout : kEntityDirectories) {
            const std::size_t at = static_cast<std::size_t>(layout.kind);
            fs::path directory = root_ / layout.directory;
            struct stat st {};
            if (::lstat(directory.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                links_as_folders_ = true;  // listed through the link; the feed cannot watch it
            DIR* dir = ::opendir(directory.c_str());
            if (dir == nullptr)
                continue;  // missing or unreadable: its files are simply absent
            while (const dirent* entry = ::readdir(dir)) {
                if (stop.stop_requested()) {
                    ::closedir(dir);
                    return false;
                }
                std::string name = entry->d_name;
                if (name == "." || name == ".." || is_hidden_name(name))
                    continue;
                struct stat own {};
                if (::fstatat(::dirfd(dir), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                if (!S_ISREG(own.st_mode) && !S_ISLNK(own.st_mode))
                    continue;
                const FileState* previous = snapshot_[at].find(name);
                FileState vouched;
                if (previous == nullptr && events == nullptr) {
                    // What the scan read of a file whose identity has not moved since stands
                    // for its bytes, as a previous pass's fingerprint would.
                    if (const KnownFile* known = known_[at].find(name);
                        known != nullptr && known->vouched && S_ISREG(own.st_mode)) {
                        vouched.identity = known->identity;
                        vouched.identified = true;
                        vouched.several_names = known->several_names;
                        vouched.fingerprint = known->fingerprint;
                        previous = &vouched;
                    }
                }
                FileState state = look(directory / name, own, previous, stop);
                note_recheck(Place{layout.kind, name}, state, next_rechecks);
                next[at].assign(name, state);
            }
            // A listing that broke off leaves the entries read so far.
            ::closedir(dir);
        }
        if (events != nullptr) {
            for (const EntityDirectory& layout : kEntityDirectories) {
                const std::size_t at = static_cast<std::size_t>(layout.kind);
                auto event = [&](FileEventKind kind, std::string_view name) {
                    events->push_back(
                        {kind, fs::path(relative_path(Place{layout.kind, std::string(name)}))});
                };
                next[at].for_each([&](std::string_view name, const FileState& state) {
                    const FileState* found = snapshot_[at].find(name);
                    if (found == nullptr)
                        event(FileEventKind::Created, name);
                    else if (found->fingerprint != state.fingerprint)
                        event(FileEventKind::Modified, name);
                });
                snapshot_[at].for_each([&](std::string_view name, const FileState&) {
                    if (!next[at].contains(name))
                        event(FileEventKind::Removed, name);
                });
            }
        }
        snapshot_ = std::move(next);
        rechecks_ = std::move(next_rechecks);
        return !stop.stop_requested();
    }

    fs::path root_;
    change_feed::ChangeFeed feed_;
    Snapshot snapshot_;
    KnownFiles known_;     // until the first snapshot is taken
    bool listed_ = false;  // known_ is a whole listing made after feed_ was armed
    // The files of snapshot_ whose state says recheck(), kept in step with it.
    std::set<Place> rechecks_;
    bool links_as_folders_ = false;
};

// Sleeps until `until` or a stop; false on the stop. `stop_fd` is readable once the
// stop was requested.
bool sleep_until(int stop_fd, std::chrono::steady_clock::time_point until) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd stop_wait{stop_fd, POLLIN, 0};
        const int got =
            ::poll(&stop_wait, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (got > 0)
            return false;
        if (got == 0 || errno != EINTR)
            return true;
    }
}

// Sleeps until the feed's descriptor has something to say or a stop; false on the stop.
bool sleep_until_named(int stop_fd, int feed_fd) {
    for (;;) {
        std::array<pollfd, 2> waits{pollfd{stop_fd, POLLIN, 0}, pollfd{feed_fd, POLLIN, 0}};
        const int got = ::poll(waits.data(), waits.size(), -1);
        if (got < 0 && errno == EINTR)
            continue;
        // A wait that failed falls back to the period.
        return got < 0 || waits[0].revents == 0;
    }
}

// An eventfd the thread owns; readable once the watcher is dropped, so that every wait of
// the thread ends at once instead of after the rest of its period.
struct StopDescriptor {
    int fd = -1;
    explicit StopDescriptor(int fd) : fd(fd) {}
    StopDescriptor(StopDescriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    StopDescriptor& operator=(StopDescriptor&&) = delete;
    ~StopDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

void poll(std::stop_token stop, const fs::path& root, std::chrono::milliseconds period,
          channel::Sender<FileEventBatch> sender, KnownFiles known,
          std::optional<change_feed::ChangeFeed> armed, StopDescriptor stop_descriptor) {
    const int stop_fd = stop_descriptor.fd;
    std::stop_callback wake_on_stop(stop, [stop_fd] {
        const std::uint64_t one = 1;
        (void)!::write(stop_fd, &one, sizeof one);
    });
    Poller poller(root, std::move(known), std::move(armed));
    if (!poller.start(stop))
        return;
    while (!stop.stop_requested()) {
        // While the kernel names every change and no file needs a look on every pass, the
        // thread sleeps until the feed has something to say: a program left open on a
        // quiet folder does not wake at all. The change is then given a period to settle,
        // so that a write's steps, or a burst of them, come as one batch, as before.
        if (const int feed_fd = poller.quiet_descriptor(); feed_fd >= 0) {
            if (!sleep_until_named(stop_fd, feed_fd))
                return;
        }
        if (!sleep_until(stop_fd, std::chrono::steady_clock::now() + period))
            return;
        FileEventBatch events;
        if (!poller.poll(stop, events))
            return;
        if (!events.empty()) {
            // Component by component, each by its bytes: "people/..." before "people2/...".
            std::sort(events.begin(), events.end(),
                      [](const FileEvent& a, const FileEvent& b) { return a.path < b.path; });
            // Nobody listening is not a reason to stop: the receiver may come later or the
            // service may drop it, and either way the thread ends with the watcher.
            (void)sender.send(std::move(events));
        }
    }
}

}  // namespace

std::optional<ArmedFeed> ArmedFeed::arm(const fs::path& root) {
    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec)
        return std::nullopt;
    change_feed::ChangeFeed feed(canonical);
    feed.arm();
    return ArmedFeed(std::move(canonical), std::move(feed));
}

Result<std::pair<WorkspaceWatcher, WatcherReceiver>> WorkspaceWatcher::start(
    const fs::path& root, std::chrono::milliseconds period, KnownFiles known,
    std::optional<ArmedFeed> listed_after) {
    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec) {
        return std::unexpected(
            AppError::unavailable(fmt::format("无法解析监听路径：{}", ec.message())));
    }
    if (!fs::is_directory(canonical, ec)) {
        return std::unexpected(AppError::validation("监听路径不是文件夹。"));
    }
    // A feed armed for another root (the folder moved meanwhile) vouches for nothing here.
    std::optional<change_feed::ChangeFeed> armed;
    if (listed_after && listed_after->root_ == canonical)
        armed.emplace(std::move(listed_after->feed_));
    StopDescriptor stop_descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stop_descriptor.fd < 0) {
        return std::unexpected(
            AppError::internal(fmt::format("无法启动监听线程：{}", std::strerror(errno))));
    }
    auto [sender, receiver] = channel::make_channel<FileEventBatch>();
    try {
        std::jthread thread(poll, canonical, period, std::move(sender), std::move(known),
                            std::move(armed), std::move(stop_descriptor));
        return std::pair{WorkspaceWatcher(std::move(canonical), std::move(thread)),
                         std::move(receiver)};
    } catch (const std::system_error& e) {
        return std::unexpected(AppError::internal(fmt::format("无法启动监听线程：{}", e.what())));
    }
}

}  // namespace kithward_core::workspace::watcher
