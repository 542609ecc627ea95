// Files that the program serves to its own page at addresses under "/api/" (an archive's
// stored attachment at "/api/archives/{id}/file"). The transports (the browser bridge and
// the window's scheme) only carry them and add their response headers
// (shell/file_route_headers.hpp); what a path means is decided by the route that start-up
// installs. A route may be called from any thread.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace kithward_lib::dispatch {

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

}  // namespace kithward_lib::dispatch
