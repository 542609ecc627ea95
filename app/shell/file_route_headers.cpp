/*
 * Builds the headers that go with each served file, percent-encoding its name for
 * Content-Disposition.
 */
#include "app/shell/file_route_headers.hpp"

#include <fmt/format.h>

namespace kithward_lib::shell {

std::string content_disposition(std::string_view file_name) {
    std::string encoded;
    for (unsigned char c : file_name) {
        // Only these unreserved characters pass through as they are.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        // Each other byte becomes "%" and two upper-case hex digits, so "a b.pdf" gives
        // "a%20b.pdf".
        encoded += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    }
    return fmt::format("inline; filename*=UTF-8''{}", encoded);
}

std::vector<std::pair<const char*, std::string>> served_file_headers(
    const dispatch::ServedFile& file) {
    return {{"Content-Security-Policy", std::string(kServedFilePolicy)},
            {"X-Content-Type-Options", "nosniff"},
            {"Cache-Control", "no-store"},
            {"Content-Disposition", content_disposition(file.file_name)}};
}

}  // namespace kithward_lib::shell
