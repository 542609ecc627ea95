// Whole-file reads and plain writes for the program's own small files (the selection
// file, the manifest of a new workspace), and the text of a system error as the messages
// quote it. Entity files are not written here: they go through the workspace storage's
// atomic writer. Stateless; thread-safe.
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
