// The per-user folders of the program and the text form of paths. The folders are the
// system's configuration, cache and data folders joined with the bundle identifier; on
// Linux those follow the XDG base directory variables, so a run can be isolated by setting
// $XDG_CONFIG_HOME, $XDG_CACHE_HOME and $XDG_DATA_HOME. Reads the environment only;
// thread-safe as long as nobody changes the environment meanwhile.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace kithward_lib::platform::paths {

inline constexpr std::string_view kBundleIdentifier = "com.kithward.desktop";

// $XDG_CONFIG_HOME (when absolute), else ~/.config; joined with the bundle identifier.
// Fails (Internal) when no home folder is known. Nothing is created.
kithward_core::Result<std::filesystem::path> app_config_dir();
// $XDG_CACHE_HOME (when absolute), else ~/.cache; joined with the bundle identifier.
kithward_core::Result<std::filesystem::path> app_cache_dir();
// $XDG_DATA_HOME (when absolute), else ~/.local/share; joined with the bundle identifier.
// The web view keeps the page's storage here.
kithward_core::Result<std::filesystem::path> app_data_dir();
// The user's own data folder, shared with other programs: $XDG_DATA_HOME (when absolute),
// else ~/.local/share.
kithward_core::Result<std::filesystem::path> user_data_dir();

// The path's bytes as UTF-8 text, each invalid sequence replaced by U+FFFD (the lossy
// repair of core/text).
std::string path_text(const std::filesystem::path& path);

}  // namespace kithward_lib::platform::paths
