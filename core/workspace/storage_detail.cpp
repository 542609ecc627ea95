/*
 * Implements the storage's low-level POSIX helpers: descriptor ownership, realpath and stat
 * wrappers, confinement checks, capped whole-file reads, path component splitting and UUID file
 * names. System calls report raw errno values through std::expected, and the Result-returning
 * functions turn them into AppError messages with the caller's prefixes. resolve_confined checks a
 * name after resolving it. open_confined_directory and read_confined_file open first and then
 * check the descriptor itself through descriptor_is_confined, so a name swapped between resolving
 * and opening is caught. read_confined_file then hands the opened file to read_all, which enforces
 * the same byte cap while reading.
 */
#include "core/workspace/storage_detail.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/error/error.hpp"
#include "core/os/os.hpp"
#include "core/workspace/numeric.hpp"
#include "core/workspace/storage.hpp"

namespace kithward_core::workspace::detail {

// The close result is ignored here; fd_ becomes -1 so the destructor or a later move cannot close
// the same number twice.
void UniqueFd::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int UniqueFd::close() {
    if (fd_ < 0)
        return 0;
    // fd_ is cleared before closing, so even a failed close leaves the object empty; errno is read
    // straight after the call that set it.
    int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
}

std::expected<std::filesystem::path, int> canonical_path(const std::filesystem::path& path) {
    // With a null buffer realpath allocates the result with malloc, which is copied into the path
    // and then released with free.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::unexpected(errno);
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

std::expected<struct stat, int> lstat_path(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::unexpected(errno);
    return st;
}

std::expected<struct stat, int> stat_path(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::unexpected(errno);
    return st;
}

std::optional<std::filesystem::path> descriptor_path(int fd) {
#if defined(__APPLE__)
    // F_GETPATH writes into a buffer that must hold PATH_MAX bytes.
    char buffer[PATH_MAX];
    if (::fcntl(fd, F_GETPATH, buffer) == -1)
        return std::nullopt;
    return std::filesystem::path(buffer);
#elif defined(__linux__)
    // Sixty-four bytes hold "/proc/self/fd/" plus any int in decimal.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(link, buffer, sizeof buffer);
    // readlink does not add a terminator, and a result that fills the whole buffer may be
    // truncated, so it is refused rather than trusted.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return std::nullopt;
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
#else
    (void)fd;
    // No way to name a descriptor here, so callers take the inode fallback.
    return std::nullopt;
#endif
}

bool descriptor_is_confined(const std::filesystem::path& root, int fd,
                            const std::filesystem::path& expected) {
    if (auto actual = descriptor_path(fd))
        return is_confined(root, *actual);
    // Fallback: the descriptor and the name must reach the same device and inode, and the name
    // must lie under root; any failed stat counts as not confined.
    struct stat by_fd {};
    if (::fstat(fd, &by_fd) != 0)
        return false;
    auto by_name = stat_path(expected);
    return by_name && by_name->st_dev == by_fd.st_dev && by_name->st_ino == by_fd.st_ino &&
           is_confined(root, expected);
}

Result<UniqueFd> open_confined_directory(const std::filesystem::path& root,
                                         const std::filesystem::path& directory,
                                         std::string_view open_prefix,
                                         std::string_view outside_message) {
    // O_DIRECTORY makes a non-directory fail at open with ENOTDIR instead of passing as a
    // directory.
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(AppError::from_errno(open_prefix, errno));
    if (!descriptor_is_confined(root, fd.get(), directory)) {
        return std::unexpected(AppError::validation(outside_message));
    }
    return fd;
}

std::expected<void, int> read_all_into(int fd, std::size_t size_hint, std::string& out,
                                       std::size_t max_bytes) {
    // One byte past the cap tells a file that is too large from one that just fits.
    const std::size_t limit = max_bytes == SIZE_MAX ? SIZE_MAX : max_bytes + 1;
    // The buffer starts one byte past the capped hint, so a file of exactly its fstat size fits in
    // one read and leaves the spare byte free. Example: hint 100, cap 4096 gives 101 bytes.
    out.resize(std::min(size_hint, max_bytes) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) {
            // Example: cap 4096, limit 4097, hint 0. The first byte fills a one-byte buffer, which
            // grows to min(4098, 4097). A 5000-byte file fills all 4097 bytes, and the next pass
            // returns EFBIG.
            if (used >= limit) {
                // Cleared so that no truncated content is left behind for the caller.
                out.clear();
                return std::unexpected(EFBIG);
            }
            out.resize(std::min(out.size() * 2 + 4096, limit));
        }
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            // An interrupted read is retried; it consumed no data.
            if (errno == EINTR)
                continue;
            return std::unexpected(errno);
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
        // The size fstat gave was reached and the spare byte stayed free: the end, without
        // one more call to confirm it. Short of that size, read on (network file systems
        // may return less than asked).
        if (used >= size_hint && used < out.size())
            break;
    }
    // Drops the spare byte and any unused growth.
    out.resize(used);
    return {};
}

std::expected<std::string, int> read_all(int fd, std::size_t size_hint, std::size_t max_bytes) {
    std::string out;
    KW_TRY(read_all_into(fd, size_hint, out, max_bytes));
    return out;
}

std::string too_large_text(std::uint64_t size, std::uint64_t max_bytes) {
    return fmt::format("文件大小 {} 字节，超过上限 {} 字节。", size, max_bytes);
}

Result<std::filesystem::path> resolve_confined(const std::filesystem::path& root,
                                               const std::filesystem::path& path,
                                               std::string_view resolve_prefix,
                                               std::string_view outside_message) {
    // Resolving first means the confinement test sees the real target of any link, not the name as
    // given.
    auto resolved = canonical_path(path);
    if (!resolved)
        return std::unexpected(AppError::from_errno(resolve_prefix, resolved.error()));
    if (!is_confined(root, *resolved))
        return std::unexpected(AppError::validation(outside_message));
    return std::move(*resolved);
}

Result<json::Value> parse_stored_json(std::string_view bytes, std::string_view corrupt_prefix) {
    auto value = json::parse(bytes);
    if (!value) {
        return std::unexpected(
            AppError::corrupt(fmt::format("{}{}", corrupt_prefix, value.error().to_string())));
    }
    // Syntax faults became corrupt_data above; number-rule faults come back with whatever error
    // the validator gives.
    KW_TRY(validate_json_value_for_decode(*value));
    return std::move(*value);
}

Result<std::string> read_confined_file(const std::filesystem::path& root,
                                       const std::filesystem::path& path,
                                       std::string_view read_prefix,
                                       std::string_view outside_message, std::size_t max_bytes) {
    // O_NOFOLLOW: the name was canonical a moment ago, so a link in its place now is a
    // swap. O_NONBLOCK: a FIFO planted in the folder must not hang the reader.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return std::unexpected(AppError::from_errno(read_prefix, errno));
    struct stat st {};
    // fstat on the open descriptor describes the object actually opened, not whatever the name
    // points to now.
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(AppError::from_errno(read_prefix, errno));
    if (S_ISDIR(st.st_mode))
        return std::unexpected(AppError::from_errno(read_prefix, EISDIR));
    // With O_NONBLOCK a FIFO or device opens at once and is turned away here.
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(
            AppError::unavailable(fmt::format("{}{}", read_prefix, kNotRegularFileText)));
    }
    if (!descriptor_is_confined(root, fd.get(), path)) {
        return std::unexpected(AppError::validation(outside_message));
    }
    auto too_large = [&](std::uint64_t size) {
        return AppError::corrupt(fmt::format("{}{}", read_prefix, too_large_text(size, max_bytes)));
    };
    // Checked before reading, so an oversized file is refused without being read.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return std::unexpected(too_large(static_cast<std::uint64_t>(st.st_size)));
    auto bytes = read_all(fd.get(), static_cast<std::size_t>(st.st_size), max_bytes);
    // A file that grew past the cap while it was read.
    if (!bytes && bytes.error() == EFBIG)
        return std::unexpected(too_large(static_cast<std::uint64_t>(max_bytes) + 1));
    if (!bytes)
        return std::unexpected(AppError::from_errno(read_prefix, bytes.error()));
    return std::move(*bytes);
}

std::vector<Component> split_components(std::string_view path) {
    std::vector<Component> out;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.push_back({Component::Kind::Root, "/"});
        i = 1;
    }
    // An absolute path starts with first already false, so any "." after the root is dropped.
    bool first = out.empty();
    // "<=" lets the last part, which ends at the string's end, be read. Example: "./a//b/." gives
    // Current ".", Normal "a", Normal "b"; the empty part and the trailing "." are dropped.
    while (i <= path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(i, end - i);
        if (!part.empty()) {
            if (part == ".") {
                // Only a leading "." of a relative path survives the splitting.
                if (first)
                    out.push_back({Component::Kind::Current, part});
            } else if (part == "..") {
                out.push_back({Component::Kind::Parent, part});
            } else {
                out.push_back({Component::Kind::Normal, part});
            }
            first = false;
        }
        i = end + 1;
    }
    return out;
}

// A canonical path has no repeated separators, no "." or ".." and no trailing separator,
// so component-wise prefix tests reduce to byte tests on it.
bool is_plain_absolute(std::string_view p) {
    if (p.empty() || p[0] != '/')
        return false;
    if (p.size() == 1)
        return true;
    // A trailing "/" would leave an empty last component.
    if (p.back() == '/')
        return false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '/')
            continue;
        std::size_t end = p.find('/', i + 1);
        if (end == std::string_view::npos)
            end = p.size();
        std::string_view part = p.substr(i + 1, end - i - 1);
        // Example: "/a/./b" fails on ".", and "/a//b" fails on the empty part.
        if (part.empty() || part == "." || part == "..")
            return false;
    }
    return true;
}

// Components of `path` after `root` when `root` is a component-wise prefix of it.
std::optional<std::vector<Component>> strip_prefix(std::string_view root, std::string_view path) {
    auto r = split_components(root);
    auto p = split_components(path);
    if (r.size() > p.size())
        return std::nullopt;
    // Compares whole components, so "/a/b" is a prefix of "/a/b/c" but not of "/a/bc".
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (r[i].kind != p[i].kind || r[i].text != p[i].text)
            return std::nullopt;
    }
    return std::vector<Component>(p.begin() + static_cast<std::ptrdiff_t>(r.size()), p.end());
}

// Offset of the remainder after `root` inside `path` (fast path for plain paths), or npos.
std::size_t plain_prefix_end(std::string_view root, std::string_view path) {
    // The root "/" already ends in a separator, so the remainder always starts at offset 1.
    if (root == "/")
        return 1;
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) {
        return std::string_view::npos;
    }
    if (path.size() == root.size())
        return path.size();
    // Example: root "/a" gives 3 for "/a/b", 2 (an empty remainder) for "/a", and npos for "/ab".
    return path[root.size()] == '/' ? root.size() + 1 : std::string_view::npos;
}

std::expected<Uuid, UuidNameFault> uuid_file_name(std::string_view name,
                                                  std::string_view extension) {
    NameParts parts = split_name(name);
    // The checks run in UuidNameFault's declared order, because uuid_name_fault_text indexes
    // caller texts by that order. Example: "abc.json" with extension "json" stops at NotUuid.
    if (!parts.extension || *parts.extension != extension)
        return std::unexpected(UuidNameFault::Extension);
    if (parts.stem.empty())
        return std::unexpected(UuidNameFault::EmptyStem);
    auto id = Uuid::parse(parts.stem);
    if (!id)
        return std::unexpected(UuidNameFault::NotUuid);
    // A stem Uuid::parse accepts may still be written in a non-canonical form, and such a name is
    // refused here.
    if (!Uuid::is_canonical_text(parts.stem))
        return std::unexpected(UuidNameFault::NotCanonical);
    return *id;
}

NameParts split_name(std::string_view name) {
    // Without this case rfind would split ".." into stem "." and an empty extension.
    if (name == "..")
        return {name, std::nullopt};
    std::size_t dot = name.rfind('.');
    // A leading-dot name such as ".md" has no extension. "a." gives stem "a" and an empty
    // extension that is still present.
    if (dot == std::string_view::npos || dot == 0)
        return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace kithward_core::workspace::detail
