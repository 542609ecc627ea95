// Shows a workspace folder in the desktop's file manager (xdg-open). Serves the command
// "open_workspace_in_finder", which runs on the command thread and waits here until the
// opener has exited. The page's call is refused with a failure's message as a bare text.
// Thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error/error.hpp"

namespace kithward_lib::platform::open {

// Starts the file manager on a folder and waits for it: the exit status, or why it could
// not be started.
using Launcher =
    std::function<std::expected<int, std::error_code>(const std::filesystem::path& folder)>;

// Resolves `path` (symbolic links followed, a relative path taken from the working
// folder), checks that it is a folder and opens it with xdg-open.
//   "仓库目录不存在：{}"      the path does not resolve (the system's error text)
//   "仓库路径不是文件夹。"    it resolves to something other than a folder
//   "无法打开仓库目录：{}"    the opener cannot be started
//   "系统未能打开仓库目录。"  the opener exits with a status other than 0
// No opener is started when one of the first two fails.
kithward_core::Result<void> open_workspace_in_finder(std::string_view path);

// The same with another opener (tests).
kithward_core::Result<void> open_workspace_in_finder(std::string_view path,
                                                     const Launcher& launcher);

}  // namespace kithward_lib::platform::open
