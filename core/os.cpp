/*
 * Reads a whole file into a string through one POSIX descriptor, and formats system errors as
 * "message (os error N)"; the functions share no state.
 */
#include "core/os.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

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
            // A read of 0 bytes is end of file, so an empty file yields an empty string.
            break;
        } else if (errno != EINTR) {
            // errno is copied before close, which may overwrite it; an EINTR failure instead loops
            // to retry.
            std::error_code error(errno, std::system_category());
            ::close(fd);
            return std::unexpected(error);
        }
    }
    ::close(fd);
    return bytes;
}

std::string error_text(int errno_value) {
    return fmt::format("{} (os error {})", std::system_category().message(errno_value),
                       errno_value);
}

std::string error_text(const std::error_code& error) {
    return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace kithward_core::os
