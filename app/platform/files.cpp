/*
 * Writes a byte string to a file in one pass. The file is opened for writing, created with mode
 * 0666 before the umask or truncated if it exists. The write loop runs until every byte is out,
 * and the first system error comes back as a std::error_code built from errno.
 */
#include "app/platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kithward_lib::platform::files {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

}  // namespace

std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(last_error());
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A short write moves done forward by what was accepted; an EINTR retries the same
        // remainder, since nothing was written.
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            // errno is taken before close, which may overwrite it.
            std::error_code error = last_error();
            ::close(fd);
            return std::unexpected(error);
        }
        done += static_cast<std::size_t>(put);
    }
    // A failed close can be the first report of a failed write (on NFS, for example).
    if (::close(fd) != 0 && errno != EINTR)
        return std::unexpected(last_error());
    return {};
}

}  // namespace kithward_lib::platform::files
