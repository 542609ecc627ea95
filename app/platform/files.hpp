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

namespace kithward_lib::platform::files {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);
// One plain write that creates or truncates the file: no temporary file, no sync.
std::expected<void, std::error_code> write_file(const std::filesystem::path& path,
                                                std::string_view bytes);
// "No such file or directory (os error 2)": the "{}" of messages that wrap a system error.
std::string error_text(const std::error_code& error);

}  // namespace kithward_lib::platform::files
