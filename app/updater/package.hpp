// A release package and its installation. A package is a gzip-compressed tar archive that
// holds exactly the program ("kithward") and its desktop module ("kithward_desktop.so"),
// regular files at the archive's top (a leading "./" allowed); anything else in it (links,
// folders with content, other names, paths that climb out) refuses the whole package.
// unpack() is called only on a package whose signature was checked. install() replaces the
// installed pair as a whole: the new files are written beside the old ones in a staging
// folder on the same file system and synced, then renamed over the old ones; when the
// second rename fails the first is undone, so a failure at any point leaves the old
// program and module in place and working. Not thread-safe for one staging folder; the
// updater runs one installation at a time.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/error/error.hpp"

namespace kithward_lib::updater::package {

inline constexpr const char* kProgramEntry = "kithward";
inline constexpr const char* kModuleEntry = "kithward_desktop.so";

// The installed files that an update replaces.
struct Installation {
    std::filesystem::path program;
    std::filesystem::path module;
};

// Unpacks `archive` into `staging` (an existing, empty folder): the two files, executable,
// synced, and the folder synced. Failures (a damaged archive, a full disk) are sentences
// for the user; the caller removes the staging folder.
kithward_core::Result<void> unpack(const std::filesystem::path& archive,
                                   const std::filesystem::path& staging);

// Moves the unpacked files of `staging` over the installation. `staging` must sit on the
// installation's file system (beside the program).
kithward_core::Result<void> install(const std::filesystem::path& staging,
                                    const Installation& installation);

}  // namespace kithward_lib::updater::package
