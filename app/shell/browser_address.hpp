// The port browser mode serves the page on, kept per user from one launch to the next. A
// browser keeps a page's storage (its language, its theme, the end of the welcome) per
// origin, and the origin holds the port: served on a new port at every launch, the page
// would be a stranger each time and forget them all. The first launch takes any free port
// and writes it to "browser-port" in the user's configuration folder; later launches serve
// on it again while it is free, and on another one, this time only, while it is not (a second
// run of the program, another program): the remembered address stays the user's.
// Called on the start-up thread only, before anything is served.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error/error.hpp"

namespace kithward_lib::shell::browser_address {

inline constexpr std::string_view kPortFileName = "browser-port";

// The port written in `file`: one number from 1 to 65535, blanks and a line end around it
// allowed; none when the file is missing or holds anything else.
std::optional<int> remembered_port(const std::filesystem::path& file);

// Writes `port` to `file`, replacing it whole (a crash leaves the old number or the new one).
kithward_core::Result<void> remember_port(const std::filesystem::path& file, int port);

// Whether nothing listens on 127.0.0.1:`port`: a connection there is refused. Asked before
// the server binds, because the server's socket shares its port with the same user's other
// sockets: bound beside another run's listening one, the two runs would take each other's
// requests.
bool port_free(int port);

}  // namespace kithward_lib::shell::browser_address
