#include "core/os/os.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/text/text.hpp"
#include "core/uuid/uuid.hpp"

namespace kithward_core::os {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    std::string bytes;
    std::array<char, 16 * 1024> buffer;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            bytes.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            std::error_code error(errno, std::system_category());
            ::close(fd);
            return std::unexpected(error);
        }
    }
    ::close(fd);
    return bytes;
}

int full_sync(int fd) {
#if defined(__APPLE__)
    // fsync on macOS leaves data in the drive's cache; F_FULLFSYNC flushes it.
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
#endif
    return ::fsync(fd) == 0 ? 0 : errno;
}

namespace {

using Step = ReplaceFault::Step;

std::string temporary_name(std::string_view target_name) {
    std::string_view name = text::is_valid_utf8(target_name) && !target_name.empty()
                                ? target_name
                                : std::string_view("entity");
    return fmt::format(".{}.tmp-{}", name, Uuid::new_v4().to_string());
}

// 0 or the errno value of the first failing write or of the sync.
int write_and_sync(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return full_sync(fd);
}

// rename(2) with a flag: 0, or the errno value; ENOSYS where the system has no such call.
enum class RenameMode { Exchange, NoReplace };
int rename_with(int directory, const std::string& from, const std::string& to, RenameMode mode) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    const unsigned flags = mode == RenameMode::Exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    return ::renameat2(directory, from.c_str(), directory, to.c_str(), flags) == 0 ? 0 : errno;
#elif defined(__APPLE__) && defined(RENAME_SWAP)
    const unsigned flags = mode == RenameMode::Exchange ? RENAME_SWAP : RENAME_EXCL;
    return ::renameatx_np(directory, from.c_str(), directory, to.c_str(), flags) == 0 ? 0 : errno;
#else
    (void)directory, (void)from, (void)to, (void)mode;
    return ENOSYS;
#endif
}

// The file system (or the system) cannot rename with that flag.
bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace

std::expected<StagedFile, ReplaceFault> StagedFile::write(int directory, std::string_view name,
                                                          std::string_view bytes) {
    std::string temporary = temporary_name(name);
    const int fd = ::openat(directory, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return std::unexpected(ReplaceFault{Step::Create, errno});
    int error = write_and_sync(fd, bytes);
    struct stat st {};
    if (error == 0 && ::fstat(fd, &st) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0) {
        ::unlinkat(directory, temporary.c_str(), 0);
        return std::unexpected(ReplaceFault{Step::Write, error});
    }
    return StagedFile(directory, std::string(name), std::move(temporary), st.st_dev, st.st_ino);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : directory_(other.directory_),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, std::string())),
      device_(other.device_),
      inode_(other.inode_) {}

StagedFile::~StagedFile() {
    if (!temporary_.empty())
        ::unlinkat(directory_, temporary_.c_str(), 0);
}

std::expected<void, ReplaceFault> StagedFile::placed() {
    temporary_.clear();
    if (int e = full_sync(directory_); e != 0)
        return std::unexpected(ReplaceFault{Step::SyncDirectory, e});
    return {};
}

bool StagedFile::holds_own() const {
    struct stat st {};
    return ::fstatat(directory_, temporary_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == device_ && st.st_ino == inode_;
}

bool StagedFile::judge_at(const char* name, const std::function<bool(int fd)>& was_expected) const {
    int fd = ::openat(directory_, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // A link at the name (to a file the writer read through it a moment ago) is judged by
    // the file it leads to; the file is only read, and a link is replaced, never written
    // through.
    if (fd < 0 && errno == ELOOP)
        fd = ::openat(directory_, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool expected = was_expected(fd);
    ::close(fd);
    return expected;
}

std::expected<void, ReplaceFault> StagedFile::replace() {
    // rename replaces a link at the target rather than writing where it points.
    if (::renameat(directory_, temporary_.c_str(), directory_, name_.c_str()) != 0)
        return std::unexpected(ReplaceFault{Step::Commit, errno});
    return placed();
}

std::expected<bool, ReplaceFault> StagedFile::place_new() {
    int error = rename_with(directory_, temporary_, name_, RenameMode::NoReplace);
    if (unsupported(error)) {
        struct stat st {};
        if (::fstatat(directory_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return false;
        error =
            ::renameat(directory_, temporary_.c_str(), directory_, name_.c_str()) == 0 ? 0 : errno;
    }
    if (error == EEXIST)
        return false;
    if (error != 0)
        return std::unexpected(ReplaceFault{Step::Commit, error});
    if (auto done = placed(); !done)
        return std::unexpected(done.error());
    return true;
}

std::expected<bool, ReplaceFault> StagedFile::swap_in(
    const std::function<bool(int fd)>& was_expected) {
    // Judged once before the rename, so that a change seen then is never shown even for a
    // moment, and once after it, by what the rename displaced.
    if (!judge_at(name_.c_str(), was_expected))
        return false;
    const int error = rename_with(directory_, temporary_, name_, RenameMode::Exchange);
    if (unsupported(error)) {
        auto replaced = replace();
        if (!replaced)
            return std::unexpected(replaced.error());
        return true;
    }
    if (error == ENOENT)
        return false;  // nothing stands at the name now
    if (error != 0)
        return std::unexpected(ReplaceFault{Step::Commit, error});
    // The temporary name now holds what stood at the name the moment before.
    if (judge_at(temporary_.c_str(), was_expected)) {
        ::unlinkat(directory_, temporary_.c_str(), 0);
        if (auto done = placed(); !done)
            return std::unexpected(done.error());
        return true;
    }
    if (int back = rename_with(directory_, temporary_, name_, RenameMode::Exchange); back != 0)
        return std::unexpected(ReplaceFault{Step::Commit, back});
    // A file put at the name after the first swap came back with the second: it is another
    // program's, newer still, and is left for that program rather than removed.
    if (!holds_own())
        temporary_.clear();
    if (int e = full_sync(directory_); e != 0)
        return std::unexpected(ReplaceFault{Step::SyncDirectory, e});
    return false;
}

std::expected<void, ReplaceFault> replace_file_at(int directory, std::string_view name,
                                                  std::string_view bytes) {
    auto staged = StagedFile::write(directory, name, bytes);
    if (!staged)
        return std::unexpected(staged.error());
    return staged->replace();
}

std::expected<void, ReplaceFault> replace_file(const std::filesystem::path& target,
                                               std::string_view bytes) {
    std::filesystem::path parent = target.parent_path();
    if (parent.empty())
        parent = ".";
    const std::string name = target.filename().native();
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(ReplaceFault{Step::OpenDirectory, EISDIR});
    const int directory = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return std::unexpected(ReplaceFault{Step::OpenDirectory, errno});
    auto replaced = replace_file_at(directory, name, bytes);
    ::close(directory);
    return replaced;
}

std::string error_text(int errno_value) {
    return fmt::format("{} (os error {})", std::system_category().message(errno_value),
                       errno_value);
}

std::string error_text(const std::error_code& error) {
    return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace kithward_core::os
