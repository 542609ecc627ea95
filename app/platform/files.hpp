// Whole-file reads and plain writes for the program's own small files that need no
// durability (the tray's icon, the reading of the remembered workspace selection), and the
// text of a system error as the messages quote it. Files whose loss would lose the user's
// choices (the selection, a workspace's manifest, entity files) are written elsewhere,
// through the atomic replace with its sync. Stateless; thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/os/os.hpp"

namespace kithward_lib::platform::files {

using kithward_core::os::read_file;
// One plain write that creates or truncates the file: no temporary file, no sync.
std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::string_view bytes);
using kithward_core::os::error_text;

}  // namespace kithward_lib::platform::files
