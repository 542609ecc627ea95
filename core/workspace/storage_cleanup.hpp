// Removing the temporary files of durable writes that a crash interrupted, with the
// entity folders' temporary names taken from a listing the caller already made.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/time/time.hpp"
#include "core/workspace/storage.hpp"

namespace kithward_core::workspace {

// What one listing of an entity folder met: the folder it listed (open) and the temporary
// names in it. Taken only where that folder is the very folder the cleanup would enter.
struct ListedTemporaryNames {
    std::string_view directory;  // the entity directory, as in kEntityDirectories
    int folder_fd = -1;
    std::span<const std::string> names;
};

// WorkspaceStorage::remove_stale_temporary_files, listing only the folders `listed` does
// not answer for.
std::size_t remove_stale_temporary_files(const WorkspaceStorage& storage,
                                         time::Timestamp older_than,
                                         std::span<const ListedTemporaryNames> listed);

}  // namespace kithward_core::workspace
