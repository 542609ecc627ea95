/*
 * Unpacks a gzip-compressed tar release package into a staging folder, then moves its two files
 * over the installed ones. GzipReader inflates the package in pieces. unpack() reads 512-byte tar
 * headers from it, checks each header's checksum and decodes its fields with octal() and
 * field_text(). It skips pax headers and the top folder, and hands each accepted entry to
 * extract(), which copies its size plus block padding into a new file. All these steps share the
 * reader's position, so an entry's data and padding must be consumed before the next header is
 * read. install() then renames the staged files over the installation.
 */
#include "app/updater/package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace kithward_lib::updater::package {

namespace {

namespace fs = std::filesystem;
using kithward_core::AppError;

// The tar block size: headers, data padding and the end marker all come in 512-byte units.
constexpr std::size_t kBlock = 512;
// The program and its module are tens of megabytes; a package that unpacks to more is not
// one of ours.
constexpr std::uint64_t kMaxUnpackedBytes = 1ull << 30;

AppError damaged(std::string_view why) {
    return AppError::corrupt(fmt::format("更新包已损坏，无法解压：{}", why));
}

// ENOSPC, EDQUOT and EFBIG get the disk-full sentence; any other errno gets the general
// write-failure one. Both carry strerror's text.
AppError write_failure(int error) {
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
        return AppError::internal(
            fmt::format("磁盘空间不足，更新包无法解压：{}", std::strerror(error)));
    return AppError::internal(fmt::format("更新文件无法写入：{}", std::strerror(error)));
}

// A gzip stream read in pieces.
class GzipReader {
  public:
    // 16 + MAX_WBITS makes inflate expect a gzip header and trailer. stream_ is zeroed first so
    // zalloc, zfree and opaque are null and zlib uses its defaults. A failed open or init only
    // leaves ready_ false, which the caller must check before reading.
    explicit GzipReader(const fs::path& file) {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        std::memset(&stream_, 0, sizeof stream_);
        ready_ = fd_ >= 0 && inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
    }
    // Ends the inflate state only if init succeeded, and closes the descriptor only if open
    // succeeded.
    ~GzipReader() {
        if (ready_)
            inflateEnd(&stream_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    bool ready() const { return ready_; }

    // Fills `out` completely; fails when the stream ends early or is damaged.
    kithward_core::Result<void> read_exact(unsigned char* out, std::size_t size) {
        std::size_t filled = 0;
        // read_some may return fewer bytes than asked, so this loops. A zero return means the gzip
        // stream ended, which here is a truncated archive.
        while (filled < size) {
            auto got = read_some(out + filled, size - filled);
            if (!got)
                return std::unexpected(got.error());
            if (*got == 0)
                return std::unexpected(damaged("内容在中途结束。"));
            filled += *got;
        }
        return {};
    }

    // Whether the stream ends here (only zero bytes or nothing follow).
    kithward_core::Result<bool> at_end_or_zeros() {
        unsigned char buffer[kBlock];
        // Tar writers may follow the zero end blocks with more zeros. Everything left is therefore
        // drained and accepted while it is all zero, and the first nonzero byte answers false.
        for (;;) {
            auto got = read_some(buffer, sizeof buffer);
            if (!got)
                return std::unexpected(got.error());
            if (*got == 0)
                return true;
            for (std::size_t i = 0; i < *got; ++i) {
                if (buffer[i] != 0)
                    return false;
            }
        }
    }

  private:
    // Returns at least one byte, or zero only once the stream has ended. finished_ stays set after
    // Z_STREAM_END, so file bytes after the first gzip member are never inflated.
    kithward_core::Result<std::size_t> read_some(unsigned char* out, std::size_t size) {
        if (finished_)
            return 0;
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(size);
        // inflate may consume input without producing output, so this keeps going until any byte
        // lands in out.
        while (stream_.avail_out == size) {
            if (stream_.avail_in == 0) {
                ssize_t n;
                do {
                    n = ::read(fd_, input_.data(), input_.size());
                } while (n < 0 && errno == EINTR);
                if (n < 0)
                    return std::unexpected(AppError::internal(
                        fmt::format("更新包无法读取：{}", std::strerror(errno))));
                if (n == 0)
                    return std::unexpected(damaged("压缩数据不完整。"));
                // input_ is refilled only when inflate has used all of the previous read, so
                // unused input carries over between calls.
                stream_.next_in = input_.data();
                stream_.avail_in = static_cast<uInt>(n);
            }
            const int result = inflate(&stream_, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                finished_ = true;
                break;
            }
            if (result != Z_OK)
                return std::unexpected(damaged("压缩数据无效。"));
        }
        // Example: asked for 512 bytes, inflate leaves avail_out at 112, so 400 is returned and
        // read_exact asks again for the rest.
        return size - stream_.avail_out;
    }

    int fd_ = -1;
    z_stream stream_;
    bool ready_ = false;
    bool finished_ = false;
    std::array<unsigned char, 1 << 16> input_{};
};

// Accepts leading spaces, then octal digits, then only spaces or NULs to the field's end. Example:
// the size field "00000001750" followed by NUL gives 1000. No digits, any other character, or a
// value past 64 bits gives nullopt.
std::optional<std::uint64_t> octal(const unsigned char* field, std::size_t size) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    while (i < size && field[i] == ' ')
        ++i;
    bool any = false;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
        // Checked before multiplying: once value exceeds UINT64_MAX / 8, another digit would wrap.
        if (value > (UINT64_MAX >> 3))
            return std::nullopt;
        value = value * 8 + (field[i] - '0');
        any = true;
    }
    for (; i < size; ++i) {
        if (field[i] != ' ' && field[i] != '\0')
            return std::nullopt;
    }
    return any ? std::optional<std::uint64_t>(value) : std::nullopt;
}

std::string field_text(const unsigned char* field, std::size_t size) {
    std::size_t length = 0;
    while (length < size && field[length] != '\0')
        ++length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

// The tar checksum is the plain sum of all 512 bytes, with the 8-byte checksum field counted as
// spaces. The stored value is octal at offset 148. The sum is at most 512 × 255 = 130560.
bool checksum_matches(const unsigned char* header) {
    const auto stored = octal(header + 148, 8);
    if (!stored)
        return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum == *stored;
}

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

// fsync on a folder makes the entries created or renamed in it durable, not just the files'
// contents.
kithward_core::Result<void> sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(write_failure(errno));
    FileCloser closer{fd};
    if (::fsync(fd) != 0)
        return std::unexpected(write_failure(errno));
    return {};
}

// Copies `size` bytes of the archive into a new executable file, synced.
kithward_core::Result<void> extract(GzipReader& reader, const fs::path& target,
                                    std::uint64_t size) {
    // O_EXCL fails if the target already exists, so nothing left in staging is overwritten.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0)
        return std::unexpected(write_failure(errno));
    FileCloser closer{fd};
    std::vector<unsigned char> buffer(1 << 16);
    std::uint64_t left = size;
    while (left > 0) {
        // Works in pieces of at most 64 KiB. The min keeps the value within the buffer size, so
        // narrowing to size_t loses nothing.
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        if (auto read = reader.read_exact(buffer.data(), piece); !read)
            return read;
        std::size_t written = 0;
        while (written < piece) {
            const ssize_t n = ::write(fd, buffer.data() + written, piece - written);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return std::unexpected(write_failure(errno));
            }
            written += static_cast<std::size_t>(n);
        }
        left -= piece;
    }
    // The archive pads each file to whole blocks.
    const std::size_t padding = static_cast<std::size_t>((kBlock - size % kBlock) % kBlock);
    if (padding > 0) {
        if (auto read = reader.read_exact(buffer.data(), padding); !read)
            return read;
    }
    // fchmod sets 0755 whatever umask applied at open. fsync flushes the data before install
    // renames the file.
    if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0)
        return std::unexpected(write_failure(errno));
    return {};
}

}  // namespace

kithward_core::Result<void> unpack(const fs::path& archive, const fs::path& staging) {
    GzipReader reader(archive);
    if (!reader.ready())
        return std::unexpected(
            AppError::internal(fmt::format("更新包无法读取：{}", std::strerror(errno))));
    bool have_program = false, have_module = false;
    std::uint64_t total = 0;
    unsigned char header[kBlock];
    for (;;) {
        if (auto read = reader.read_exact(header, kBlock); !read)
            return read;
        // An all-zero block ends the archive. Whatever follows must be zeros or nothing, otherwise
        // the package is refused.
        if (std::all_of(header, header + kBlock, [](unsigned char b) { return b == 0; })) {
            auto end = reader.at_end_or_zeros();
            if (!end)
                return std::unexpected(end.error());
            if (!*end)
                return std::unexpected(damaged("归档结束后仍有内容。"));
            break;
        }
        if (!checksum_matches(header))
            return std::unexpected(damaged("归档头校验失败。"));
        std::string name = field_text(header, 100);
        const std::string prefix = field_text(header + 345, 155);
        // The prefix field counts only under the ustar magic at offset 257. Prefix "a" with name
        // "b" becomes "a/b".
        if (!prefix.empty() && std::memcmp(header + 257, "ustar", 5) == 0)
            name = prefix + "/" + name;
        const char type = static_cast<char>(header[156]);
        const auto size = octal(header + 124, 12);
        if (!size)
            return std::unexpected(damaged("归档头中的大小无效。"));
        // Data rounded up to whole blocks, e.g. 1000 becomes 1024. Only the pax branch uses it,
        // since extract reads its own padding.
        const std::uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;
        if (name.starts_with("./"))
            name.erase(0, 2);
        // Extended headers (pax) describe the next entry's times and the like; the names
        // that count are the entries' own.
        if (type == 'x' || type == 'g') {
            std::vector<unsigned char> skip(static_cast<std::size_t>(padded));
            if (padded > (1u << 20))
                return std::unexpected(damaged("扩展头过大。"));
            if (auto read = reader.read_exact(skip.data(), skip.size()); !read)
                return read;
            continue;
        }
        // A folder named "", "." or "./" is the archive root and carries no data. Any other folder
        // falls through to the refusal below.
        if (type == '5' && (name.empty() || name == "." || name == "./"))
            continue;  // the archive's own top folder
        // Only regular files ('0' or the older NUL type) pass. Links, devices and named folders
        // refuse the whole package.
        if (type != '0' && type != '\0') {
            return std::unexpected(
                AppError::corrupt(fmt::format("更新包内容不符合要求：“{}”不是普通文件。", name)));
        }
        // Names must equal the entry constants exactly, so a name with any folder part, including
        // "..", matches neither.
        bool* seen = name == kProgramEntry  ? &have_program
                     : name == kModuleEntry ? &have_module
                                            : nullptr;
        if (seen == nullptr)
            return std::unexpected(
                AppError::corrupt(fmt::format("更新包内容不符合要求：含有未知文件“{}”。", name)));
        if (*seen)
            return std::unexpected(
                AppError::corrupt(fmt::format("更新包内容不符合要求：“{}”出现了两次。", name)));
        // Declared sizes are capped before extracting, so an entry taking the total past 1 GiB is
        // refused before any of its bytes are written.
        total += *size;
        if (total > kMaxUnpackedBytes)
            return std::unexpected(AppError::corrupt("更新包内容不符合要求：解压后过大。"));
        if (auto done = extract(reader, staging / name, *size); !done)
            return done;
        *seen = true;
    }
    // If only the module is missing, the message names it; otherwise it names the program.
    if (!have_program || !have_module) {
        return std::unexpected(AppError::corrupt(fmt::format(
            "更新包内容不符合要求：缺少“{}”。", have_program ? kModuleEntry : kProgramEntry)));
    }
    // extract synced the files; this syncs their folder entries before install renames them.
    return sync_folder(staging);
}

kithward_core::Result<void> install(const fs::path& staging, const Installation& installation) {
    const fs::path new_program = staging / kProgramEntry;
    const fs::path new_module = staging / kModuleEntry;
    // A hard link keeps the old module under this name without copying, so it can be renamed back.
    // link and rename need staging and the installation on one file system.
    const fs::path old_module = staging / "previous-module";
    // Keeps the installed module under a second name, so the step can be undone.
    bool module_existed = ::access(installation.module.c_str(), F_OK) == 0;
    if (module_existed && ::link(installation.module.c_str(), old_module.c_str()) != 0)
        return std::unexpected(
            AppError::internal(fmt::format("更新无法安装：{}", std::strerror(errno))));
    if (::rename(new_module.c_str(), installation.module.c_str()) != 0)
        return std::unexpected(
            AppError::internal(fmt::format("更新无法安装：{}", std::strerror(errno))));
    // If the program cannot be replaced, the module step is undone: the old module is renamed
    // back, or the new one is removed when there was none. errno is saved first because those
    // calls may change it.
    if (::rename(new_program.c_str(), installation.program.c_str()) != 0) {
        const int error = errno;
        if (module_existed) {
            ::rename(old_module.c_str(), installation.module.c_str());
        } else {
            ::unlink(installation.module.c_str());
        }
        return std::unexpected(
            AppError::internal(fmt::format("更新无法安装：{}", std::strerror(error))));
    }
    // The module's folder is synced only when it differs from the program's and the first sync
    // succeeded.
    auto synced = sync_folder(installation.program.parent_path());
    if (synced && installation.module.parent_path() != installation.program.parent_path())
        synced = sync_folder(installation.module.parent_path());
    // The new files are in place even when the folder could not be synced; the next
    // start runs them.
    return {};
}

}  // namespace kithward_lib::updater::package
