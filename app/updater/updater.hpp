// The self-updater: asks the feed compiled into the program for the newest release,
// downloads its package beside the installed program, checks the package's minisign
// signature against the compiled-in public key before anything is unpacked, and installs
// it over the program and its module (package.hpp). A found update is held under a handle
// number until it is closed; its files live in a staging folder beside the program, which
// a failed check or a closed handle removes. Every failure is a sentence for the user.
// Thread-safe: calls may come from several threads; downloads and installs of one handle
// do not overlap (a second one is refused while the first runs). The destructor cancels
// transfers that still run and waits for them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/updater/feed.hpp"
#include "app/updater/package.hpp"
#include "app/updater/transfer.hpp"

namespace kithward_lib::updater {

struct Settings {
    std::string manifest_url;     // the feed's manifest, https
    std::string public_key;       // Base64 of the minisign key file
    std::string ca_file;          // empty: the system's certificate store
    std::string current_version;  // the running program's
    std::string user_agent;       // the transfers' "User-Agent"; empty: the library's own
    std::string platform;         // the manifest's platform key
    package::Installation installation;
    std::uint64_t max_manifest_bytes = 1u << 20;
    std::uint64_t max_package_bytes = 512ull << 20;
    std::chrono::seconds stall{20};
};

struct Update {
    std::uint32_t handle = 0;
    std::string current_version;
    std::string version;
    std::string date;
    std::string notes;
};

// The trusted comment a release's signature must carry: "kithward VERSION PLATFORM"
// (minisign -t), binding the signed package to the version the manifest offers it as.
std::string trusted_comment(std::string_view version, std::string_view platform);

// The messages a handle that is not (or no longer) held gets.
inline constexpr std::string_view kUnknownHandle = "更新句柄无效或已释放。";

class Updater {
  public:
    explicit Updater(Settings settings);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The newest release when it is newer than the running program, none when not.
    kithward_core::Result<std::optional<Update>> check(std::chrono::milliseconds timeout);
    // Downloads the handle's package and checks its signature; a package that fails is
    // deleted.
    kithward_core::Result<void> download(std::uint32_t handle, std::chrono::milliseconds timeout,
                                         const transfer::Progress& progress);
    // Checks the downloaded package's signature again, unpacks it and installs it.
    kithward_core::Result<void> install(std::uint32_t handle);
    // Makes the transfers that run end soon with a failure ("更新已取消。"); for shutdown.
    void cancel() { cancel_ = true; }
    // Forgets the handle and removes its files; false when it is not held.
    bool close(std::uint32_t handle);

    const Settings& settings() const { return settings_; }

  private:
    struct Entry {
        feed::Release release;
        std::filesystem::path staging;  // empty until a download starts
        bool downloaded = false;
        bool busy = false;
        bool closed = false;  // the handle was let go while busy
    };
    // Finds the entry and marks it busy, or says why it cannot be used now: unknown, busy,
    // or (to install) not downloaded yet.
    kithward_core::Result<std::shared_ptr<Entry>> take(std::uint32_t handle, bool to_install);
    kithward_core::Result<void> verify(const Entry& entry, const std::filesystem::path& file) const;
    kithward_core::Result<void> verify_signature(const Entry& entry,
                                                 const std::filesystem::path& file) const;
    std::filesystem::path package_file(const Entry& entry) const;
    void remove_staging(const std::filesystem::path& staging) const;

    Settings settings_;
    std::atomic<bool> cancel_{false};
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    std::uint32_t next_handle_ = 1;
    std::map<std::uint32_t, std::shared_ptr<Entry>> entries_;
};

}  // namespace kithward_lib::updater
