/*
 * Runs the self-updater's lifecycle, keeping each found release as a shared Entry in a map keyed
 * by handle number. check fetches and parses the manifest, compares versions and registers an
 * entry. download and install each claim the entry through take, which marks it busy and counts it
 * in running_, and release it through a finish lambda that clears busy, lowers running_ and wakes
 * idle_. The destructor and close rely on that pairing to know when an entry's staging folder may
 * be deleted. The constructor first clears staging folders left by program runs that have ended.
 */
#include "app/updater/updater.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "app/updater/minisign.hpp"
#include "app/updater/transfer.hpp"

namespace kithward_lib::updater {

namespace {

namespace fs = std::filesystem;
using kithward_core::AppError;
using kithward_core::ErrorCode;

// Shared by the mkdtemp pattern in download and the match in remove_abandoned_staging, so changing
// it in one place only would stop crash leftovers from being found.
constexpr std::string_view kStagingPrefix = ".kithward-update-";
constexpr std::string_view kPackageName = "package.tar.gz";

// Staging folders are named ".kithward-update-PID-XXXXXX"; one whose program run has
// ended was left by a crash.
void remove_abandoned_staging(const fs::path& folder) {
    std::error_code error;
    // With the error_code overload an unreadable folder yields an end iterator, so the loop simply
    // does nothing.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kStagingPrefix))
            continue;
        const std::string_view rest = std::string_view(name).substr(kStagingPrefix.size());
        int pid = 0;
        // from_chars stops at the '-' after the digits, so ".kithward-update-4123-aB3xQz" yields
        // 4123. A name without digits there is skipped.
        auto [end, parsed] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        if (parsed != std::errc() || pid <= 0)
            continue;
        // kill with signal 0 only probes for the process. Only ESRCH (no such process) counts as
        // ended, so EPERM, a live process of another user, keeps its folder. Folders carrying this
        // process's own PID are removed as well.
        if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH))
            fs::remove_all(entry.path(), error);
    }
}

}  // namespace

// For version "1.4.0" and platform "linux-x86_64" this gives "kithward 1.4.0 linux-x86_64".
// verify_signature compares it byte for byte with the signed comment.
std::string trusted_comment(std::string_view version, std::string_view platform) {
    return fmt::format("kithward {} {}", version, platform);
}

Updater::Updater(Settings settings) : settings_(std::move(settings)) {
    remove_abandoned_staging(settings_.installation.program.parent_path());
}

Updater::~Updater() {
    // Set before waiting so running fetches end soon instead of holding the wait until their time
    // limit.
    cancel_ = true;
    std::unique_lock lock(mutex_);
    // Once running_ is zero, no download or install still touches an entry, so every staging
    // folder can go.
    idle_.wait(lock, [this] { return running_ == 0; });
    for (auto& [handle, entry] : entries_) {
        if (!entry->staging.empty())
            remove_staging(entry->staging);
    }
}

void Updater::remove_staging(const fs::path& staging) const {
    std::error_code error;
    fs::remove_all(staging, error);
}

fs::path Updater::package_file(const Entry& entry) const {
    return entry.staging / kPackageName;
}

kithward_core::Result<void> Updater::verify(const Entry& entry, const fs::path& file) const {
    auto checked = verify_signature(entry, file);
    // A signature that is malformed or does not match the file is a refusal the page names as
    // such; an unreadable file or a broken built-in key is not.
    if (!checked && checked.error().code == kithward_core::ErrorCode::CorruptData)
        checked.error().context.insert_or_assign("cause", std::string(transfer::kCauseSignature));
    return checked;
}

kithward_core::Result<void> Updater::verify_signature(const Entry& entry,
                                                      const fs::path& file) const {
    // A key that fails to parse gives an internal error, not CorruptData, so verify adds no
    // signature cause for it.
    auto key = minisign::parse_encoded_public_key(settings_.public_key);
    if (!key)
        return std::unexpected(
            AppError::internal(fmt::format("程序内置的更新公钥无效：{}", key.error().message)));
    auto signature = minisign::parse_signature(entry.release.signature);
    if (!signature)
        return std::unexpected(signature.error());
    if (auto verified = minisign::verify_file(file, *signature, *key); !verified)
        return verified;
    // The manifest itself is not signed. The signed trusted comment names the release, so
    // a feed cannot offer an older signed package under a newer version's number.
    const std::string expected = trusted_comment(entry.release.version, settings_.platform);
    if (signature->trusted_comment != expected) {
        return std::unexpected(AppError::corrupt(fmt::format(
            "更新包的签名注明“{}”，与更新清单的“{}”不符。", signature->trusted_comment, expected)));
    }
    return {};
}

kithward_core::Result<std::optional<Update>> Updater::check(std::chrono::milliseconds timeout) {
    if (settings_.manifest_url.empty())
        return std::unexpected(AppError::unsupported("更新服务未配置。"));
    // The key is checked before any network use, so a broken build fails at once rather than after
    // a download.
    if (auto key = minisign::parse_encoded_public_key(settings_.public_key); !key)
        return std::unexpected(
            AppError::internal(fmt::format("程序内置的更新公钥无效：{}", key.error().message)));
    transfer::Options options;
    options.ca_file = settings_.ca_file;
    options.user_agent = settings_.user_agent;
    options.timeout = timeout;
    options.stall = settings_.stall;
    options.max_bytes = settings_.max_manifest_bytes;
    options.cancel = &cancel_;
    auto text = transfer::fetch_text(settings_.manifest_url, options);
    if (!text)
        return std::unexpected(text.error());
    auto release = feed::parse_manifest(*text, settings_.platform);
    if (!release)
        return std::unexpected(release.error());
    // A positive order means the manifest's release is newer. For example, "1.5.0" against "1.4.2"
    // leads to an update, while an equal version gives 0 and no update.
    const auto order = feed::compare_versions(release->version, settings_.current_version);
    if (!order)
        return std::unexpected(AppError::internal(
            fmt::format("无法比较版本 {} 与 {}。", release->version, settings_.current_version)));
    if (*order <= 0)
        return std::optional<Update>();

    Update update;
    update.current_version = settings_.current_version;
    update.version = release->version;
    update.date = release->date;
    update.notes = release->notes;
    auto entry = std::make_shared<Entry>();
    entry->release = std::move(*release);
    // Locked only for numbering and insertion, so the fetch above never blocks other calls.
    // Handles start at 1 and only increase, so a closed handle's number is not handed out again.
    std::lock_guard lock(mutex_);
    update.handle = next_handle_++;
    entries_.emplace(update.handle, std::move(entry));
    return std::optional<Update>(std::move(update));
}

// Every successful take must be paired with a finish that lowers running_. Otherwise the
// destructor waits forever.
kithward_core::Result<std::shared_ptr<Updater::Entry>> Updater::take(std::uint32_t handle,
                                                                     bool to_install) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end())
        return std::unexpected(AppError::with_code(ErrorCode::NotFound, kUnknownHandle));
    if (it->second->busy)
        return std::unexpected(AppError::conflict("该更新正在下载或安装。"));
    if (to_install && !it->second->downloaded)
        return std::unexpected(AppError::conflict("更新包尚未下载。"));
    std::shared_ptr<Entry> entry = it->second;
    entry->busy = true;
    // A new download replaces whatever package an earlier one left.
    if (!to_install)
        entry->downloaded = false;
    ++running_;
    return entry;
}

kithward_core::Result<void> Updater::download(std::uint32_t handle,
                                              std::chrono::milliseconds timeout,
                                              const transfer::Progress& progress) {
    auto taken = take(handle, false);
    if (!taken)
        return std::unexpected(taken.error());
    std::shared_ptr<Entry> entry = std::move(*taken);
    // Only this thread touches the entry while it is busy.
    auto finish = [&](kithward_core::Result<void> result) {
        // Read under the lock because close may set it from another thread while this download
        // runs.
        bool closed = false;
        {
            std::lock_guard lock(mutex_);
            closed = entry->closed;
        }
        // A package that failed a check is deleted; so is one whose handle was let go.
        if ((!result || closed) && !entry->staging.empty()) {
            remove_staging(entry->staging);
            entry->staging.clear();
        }
        std::lock_guard lock(mutex_);
        entry->busy = false;
        // A download that succeeded after its handle was closed still counts as not downloaded;
        // its files are already gone.
        entry->downloaded = result.has_value() && !closed;
        --running_;
        // Wakes the destructor's wait on running_.
        idle_.notify_all();
        return result;
    };

    // After a successful download the staging folder is kept and reused by a later download of the
    // same handle. A failed one cleared it, so a new folder is made.
    if (entry->staging.empty()) {
        // Beside the program, so the installation's renames stay on one file system.
        std::string pattern = (settings_.installation.program.parent_path() /
                               fmt::format("{}{}-XXXXXX", kStagingPrefix, ::getpid()))
                                  .string();
        // mkdtemp rewrites the buffer in place, which is why the writable pattern.data() is passed
        // and pattern then holds the real path.
        if (::mkdtemp(pattern.data()) == nullptr) {
            return finish(std::unexpected(AppError::internal(
                fmt::format("无法在程序所在文件夹保存更新包：{}", std::strerror(errno)))));
        }
        entry->staging = pattern;
    }
    transfer::Options options;
    options.ca_file = settings_.ca_file;
    options.user_agent = settings_.user_agent;
    options.timeout = timeout;
    options.stall = settings_.stall;
    options.max_bytes = settings_.max_package_bytes;
    options.cancel = &cancel_;
    // Always staging/package.tar.gz, so a repeated download overwrites the earlier package.
    const fs::path file = package_file(*entry);
    if (auto fetched = transfer::fetch_file(entry->release.url, file, options, progress); !fetched)
        return finish(std::unexpected(fetched.error()));
    // A refused signature goes through finish like a failed fetch, so the staging folder and
    // package are deleted.
    return finish(verify(*entry, file));
}

kithward_core::Result<void> Updater::install(std::uint32_t handle) {
    auto taken = take(handle, true);
    if (!taken)
        return std::unexpected(taken.error());
    std::shared_ptr<Entry> entry = std::move(*taken);
    auto finish = [&](kithward_core::Result<void> result) {
        // A package that failed, or one that is installed, is not kept.
        remove_staging(entry->staging);
        entry->staging.clear();
        std::lock_guard lock(mutex_);
        entry->busy = false;
        entry->downloaded = false;
        --running_;
        idle_.notify_all();
        return result;
    };

    const fs::path file = package_file(*entry);
    // The file sat on disk since the download; it is checked again right before use.
    if (auto verified = verify(*entry, file); !verified)
        return finish(std::unexpected(verified.error()));
    const fs::path unpacked = entry->staging / "files";
    std::error_code error;
    // create_directory returns false when the folder already exists, so any earlier "files" folder
    // is cleared first.
    fs::remove_all(unpacked, error);
    if (!fs::create_directory(unpacked, error))
        return finish(
            std::unexpected(AppError::internal(fmt::format("更新无法安装：{}", error.message()))));
    if (auto done = package::unpack(file, unpacked); !done)
        return finish(std::unexpected(done.error()));
    // package::install receives the unpacked tree; its result, success or failure, is passed on
    // after finish removes the staging.
    return finish(package::install(unpacked, settings_.installation));
}

bool Updater::close(std::uint32_t handle) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(handle);
        if (it == entries_.end())
            return false;
        entry = it->second;
        // Erased even when busy: the running call keeps the entry alive through its own
        // shared_ptr, and its finish sees closed.
        entries_.erase(it);
        // A download or install that still runs removes the files when it ends.
        if (entry->busy) {
            entry->closed = true;
            return true;
        }
    }
    // Safe outside the lock because an erased entry can no longer be taken by any call.
    if (!entry->staging.empty())
        remove_staging(entry->staging);
    return true;
}

}  // namespace kithward_lib::updater
