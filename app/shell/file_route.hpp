// Files that the program serves to its own page at addresses under "/api/" (an archive's
// stored attachment at "/api/archives/{id}/file"). The transports (the browser bridge and
// the window's scheme) only carry them; what a path means is decided by the route that
// start-up installs. A route may be called from any thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kithward_lib::shell {

struct ServedFile {
    std::string bytes;
    std::string content_type;
    std::string file_name;
};

struct FileRefusal {
    int status = 404;  // an HTTP status
    std::string message;
};

// Takes the decoded path ("/api/archives/7/file") and answers the file or a refusal.
using FileRoute = std::function<std::expected<ServedFile, FileRefusal>(std::string_view path)>;

// The response headers every served file carries besides its type: never sniffed, never
// cached, shown inline under its own name, and sandboxed so that a file with markup or
// script (an SVG or HTML attachment another program put there) runs nothing in the page's
// origin.
inline constexpr std::string_view kServedFilePolicy =
    "default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'; "
    "sandbox";

// `inline; filename*=UTF-8''...` with the name percent-encoded.
std::string content_disposition(std::string_view file_name);

}  // namespace kithward_lib::shell
