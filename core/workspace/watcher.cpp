#include "core/workspace/watcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/core.h>

#include "core/text.hpp"

namespace kithward_core::workspace::watcher {
namespace {

namespace fs = std::filesystem;

// The entity folders; the manifest, tombstones, attachments and deeper levels are not
// watched.
constexpr std::array<std::string_view, 10> kWatchedDirectories = {
    "profile",      "people",   "organizations", "tags",      "relationship-types",
    "interactions", "projects", "relationships", "reminders", "archives",
};

// SipHash-1-3 with both keys zero, fed incrementally.
class SipHasher13 {
  public:
    void write(const unsigned char* data, std::size_t size) {
        length_ += size;
        while (size > 0) {
            std::size_t take = std::min<std::size_t>(8 - tail_size_, size);
            std::memcpy(tail_.data() + tail_size_, data, take);
            tail_size_ += take;
            data += take;
            size -= take;
            if (tail_size_ == 8) {
                compress(load_le(tail_.data()));
                tail_size_ = 0;
            }
        }
    }
    void write_u64(std::uint64_t value) {
        std::array<unsigned char, 8> bytes{};
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<unsigned char>(value >> (8 * i));
        }
        write(bytes.data(), bytes.size());
    }
    std::uint64_t finish() const {
        SipHasher13 copy = *this;
        std::uint64_t last = (copy.length_ & 0xff) << 56;
        for (std::size_t i = 0; i < copy.tail_size_; ++i) {
            last |= static_cast<std::uint64_t>(copy.tail_[i]) << (8 * i);
        }
        copy.compress(last);
        copy.v2_ ^= 0xff;
        for (int i = 0; i < 3; ++i) {
            copy.round();
        }
        return copy.v0_ ^ copy.v1_ ^ copy.v2_ ^ copy.v3_;
    }

  private:
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    static std::uint64_t load_le(const unsigned char* p) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        }
        return v;
    }
    void round() {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }
    void compress(std::uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }

    // Keys k0 = k1 = 0, so the initial state is the bare constants.
    std::uint64_t v0_ = 0x736f6d6570736575ULL;
    std::uint64_t v1_ = 0x646f72616e646f6dULL;
    std::uint64_t v2_ = 0x6c7967656e657261ULL;
    std::uint64_t v3_ = 0x7465646279746573ULL;
    std::array<unsigned char, 8> tail_{};
    std::size_t tail_size_ = 0;
    std::uint64_t length_ = 0;
};

// Hidden files and the atomic writer's temporary files; a name that is not UTF-8 is never
// hidden.
bool is_hidden_name(const std::string& name) {
    return !name.empty() && name.front() == '.' && text::is_valid_utf8(name);
}

// Fingerprint of the file's bytes (length first), or of its path when it cannot be read,
// so that an unreadable file still counts as present. Only regular files are read, and
// they are hashed as they stream by: a link to a FIFO would block the thread for good and
// one to a device might never end, while a huge file needs no huge buffer. A stop
// request ends the read early; the caller then discards the snapshot anyway.
std::uint64_t fingerprint(const fs::path& path, const std::stop_token& stop) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st {};
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        SipHasher13 hasher;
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

// Ordered by fs::path's own comparison, which goes component by component and compares
// each by its bytes: "people/..." sorts before a sibling such as "people2".
using Snapshot = std::map<fs::path, std::uint64_t>;

// nullopt when a stop was requested midway: the partial snapshot is worth nothing.
std::optional<Snapshot> take_snapshot(const fs::path& root, const std::stop_token& stop) {
    Snapshot snapshot;
    for (std::string_view dir_name : kWatchedDirectories) {
        fs::path relative_dir(dir_name);
        std::error_code ec;
        fs::directory_iterator it(root / relative_dir, ec);
        if (ec) {
            continue;  // missing or unreadable: its files are simply absent
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (stop.stop_requested()) {
                return std::nullopt;
            }
            const fs::directory_entry& entry = *it;
            fs::path name = entry.path().filename();
            if (is_hidden_name(name.native())) {
                continue;
            }
            std::error_code status_ec;
            fs::file_status status = entry.symlink_status(status_ec);
            if (status_ec) {
                continue;
            }
            if (!fs::is_regular_file(status) && !fs::is_symlink(status)) {
                continue;
            }
            snapshot.emplace(relative_dir / name, fingerprint(entry.path(), stop));
        }
        // A listing that broke off leaves the entries read so far; `ec` ends the loop.
    }
    return snapshot;
}

FileEventBatch diff(const Snapshot& before, const Snapshot& after) {
    FileEventBatch events;
    auto b = before.begin();
    auto a = after.begin();
    while (b != before.end() || a != after.end()) {
        if (a == after.end() || (b != before.end() && b->first < a->first)) {
            events.push_back({FileEventKind::Removed, b->first});
            ++b;
        } else if (b == before.end() || a->first < b->first) {
            events.push_back({FileEventKind::Created, a->first});
            ++a;
        } else {
            if (a->second != b->second) {
                events.push_back({FileEventKind::Modified, a->first});
            }
            ++a;
            ++b;
        }
    }
    return events;
}

void poll(std::stop_token stop, const fs::path& root, std::chrono::milliseconds period,
          channel::Sender<FileEventBatch> sender) {
    std::optional<Snapshot> previous = take_snapshot(root, stop);
    if (!previous) {
        return;
    }
    // Only the stop request wakes this variable, so the drop of the watcher ends the wait
    // at once instead of after the rest of the period.
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, period, [] { return false; });
        }
        if (stop.stop_requested()) {
            return;
        }
        std::optional<Snapshot> current = take_snapshot(root, stop);
        if (!current) {
            return;
        }
        FileEventBatch events = diff(*previous, *current);
        if (!events.empty()) {
            // Nobody listening is not a reason to stop: the receiver may come later or the
            // service may drop it, and either way the thread ends with the watcher.
            (void)sender.send(std::move(events));
        }
        previous = std::move(current);
    }
}

}  // namespace

Result<std::pair<WorkspaceWatcher, WatcherReceiver>> WorkspaceWatcher::start(
    const fs::path& root, std::chrono::milliseconds period) {
    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec) {
        return std::unexpected(
            AppError::unavailable(fmt::format("无法解析监听路径：{}", ec.message())));
    }
    if (!fs::is_directory(canonical, ec)) {
        return std::unexpected(AppError::validation("监听路径不是文件夹。"));
    }
    auto [sender, receiver] = channel::make_channel<FileEventBatch>();
    try {
        std::jthread thread(poll, canonical, period, std::move(sender));
        return std::pair{WorkspaceWatcher(std::move(canonical), std::move(thread)),
                         std::move(receiver)};
    } catch (const std::system_error& e) {
        return std::unexpected(AppError::internal(fmt::format("无法启动监听线程：{}", e.what())));
    }
}

}  // namespace kithward_core::workspace::watcher
