/*
 * Reads, writes and probes the port that browser mode keeps between launches. remembered_port
 * parses the port file strictly, remember_port rewrites it whole, and port_free tries a loopback
 * connect to tell whether something already listens on the port.
 */
#include "app/shell/browser_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>

#include <fmt/core.h>

#include "core/os/os.hpp"
#include "core/text/text.hpp"

namespace kithward_lib::shell::browser_address {

std::optional<int> remembered_port(const std::filesystem::path& file) {
    auto bytes = kithward_core::os::read_file(file);
    if (!bytes)
        return std::nullopt;
    const std::string_view text = kithward_core::text::trim_white_space(*bytes);
    int port = 0;
    // from_chars must consume all of the trimmed text, so "8080x" or "80 80" yield none, as does
    // any number outside 1 to 65535.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

kithward_core::Result<void> remember_port(const std::filesystem::path& file, int port) {
    if (auto written = kithward_core::os::replace_file(file, fmt::format("{}\n", port)); !written) {
        return std::unexpected(kithward_core::AppError::from_errno(
            "cannot remember the page's port: ", written.error().error,
            kithward_core::ErrorCode::Internal));
    }
    return {};
}

bool port_free(int port) {
    // A socket that cannot be created reports the port as not free.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Knocked at rather than bound: the connections an earlier run left closing hold the
    // port for a bind of another kind than the server's, not for the server itself.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only ECONNREFUSED counts as free; a successful connect or any other error reports the port
    // as taken.
    const bool refused =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

}  // namespace kithward_lib::shell::browser_address
