// Where the window saves a file the page offers for keeping (a card or QR image): in the
// user's download folder, under the page's suggested name made safe, never over an
// existing file. Pure functions; thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kithward_lib::shell::downloads {

// The suggested name reduced to one file name: path separators and control characters
// become "_", leading dots are dropped, and an empty result becomes "download".
std::string safe_file_name(std::string_view suggested);

// `folder` / the safe name, or, while `exists` says that path is taken, the name with
// " (1)", " (2)", ... before its extension.
std::filesystem::path download_target(
    const std::filesystem::path& folder, std::string_view suggested,
    const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace kithward_lib::shell::downloads
