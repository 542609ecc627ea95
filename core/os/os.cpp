#include "core/os/os.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>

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

}  // namespace

std::expected<void, ReplaceFault> replace_file_at(int directory, std::string_view name,
                                                  std::string_view bytes) {
    const std::string temporary = temporary_name(name);
    const int fd = ::openat(directory, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return std::unexpected(ReplaceFault{Step::Create, errno});
    int error = write_and_sync(fd, bytes);
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0) {
        ::unlinkat(directory, temporary.c_str(), 0);
        return std::unexpected(ReplaceFault{Step::Write, error});
    }
    const std::string target(name);
    // rename replaces a link at the target rather than writing where it points.
    if (::renameat(directory, temporary.c_str(), directory, target.c_str()) != 0) {
        error = errno;
        ::unlinkat(directory, temporary.c_str(), 0);
        return std::unexpected(ReplaceFault{Step::Commit, error});
    }
    if (int e = full_sync(directory); e != 0)
        return std::unexpected(ReplaceFault{Step::SyncDirectory, e});
    return {};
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

void prefer_large_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t start = (from + page - 1) & ~(page - 1);
    const std::uintptr_t end = (from + size) & ~(page - 1);
    if (end > start)
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace kithward_core::os
