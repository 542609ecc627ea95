// Small operating-system helpers shared by the core and the application: reading a whole
// file, and the text of a system error as messages quote it. Stateless; thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace kithward_core::os {

// The whole file, read through one descriptor; EINTR is retried.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// "No such file or directory (os error 2)": the "{}" of messages that wrap a system error.
std::string error_text(int errno_value);
std::string error_text(const std::error_code& error);

}  // namespace kithward_core::os
