// How the transports hand the program's own files (dispatch/file_route.hpp) to the page:
// the response headers every served file carries besides its type.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatch/file_route.hpp"

namespace kithward_lib::shell {

// Never sniffed, never cached, shown inline under its own name, and sandboxed so that a
// file with markup or script (an SVG or HTML attachment another program put there) runs
// nothing in the page's origin.
inline constexpr std::string_view kServedFilePolicy =
    "default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'; "
    "sandbox";

// `inline; filename*=UTF-8''...` with the name percent-encoded.
std::string content_disposition(std::string_view file_name);

// The headers `file` carries besides its type, on either transport, in the order they are
// sent: its policy (kServedFilePolicy), no sniffing, no caching, and its name.
std::vector<std::pair<const char*, std::string>> served_file_headers(
    const dispatch::ServedFile& file);

}  // namespace kithward_lib::shell
