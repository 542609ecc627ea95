// Small operating-system helpers shared by the core and the application: reading a whole
// file, the one durable way to put the program's own files on disk, and the text of a
// system error as messages quote it. Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kithward_core::os {

// The whole file, read through one descriptor; EINTR is retried.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Where a durable replace failed, with the errno value.
struct ReplaceFault {
    enum class Step : std::uint8_t {
        OpenDirectory,  // the target's folder cannot be opened
        Create,         // the temporary file cannot be created
        Write,          // writing or syncing the temporary file failed
        Commit,         // the rename over the target failed
        SyncDirectory,  // the folder could not be synced after the rename
    };
    Step step;
    int error;
};

// Replaces the file `name` inside the open folder `directory`: the bytes go to a new
// temporary file beside it (".<name>.tmp-<uuid>", created exclusively, never through a
// link), which is synced, renamed over `name` and followed by a sync of the folder.
// Readers see the old content or the new, never a mixture or an empty file, and a crash
// leaves one or the other; a link at `name` is replaced, never followed. On failure the
// temporary file is removed. The only way the program writes its own files: entity files,
// tombstones, attachments, the manifest and the selection file.
std::expected<void, ReplaceFault> replace_file_at(int directory, std::string_view name,
                                                  std::string_view bytes);
// replace_file_at in the folder of `target` (the working folder when it has none).
std::expected<void, ReplaceFault> replace_file(const std::filesystem::path& target,
                                               std::string_view bytes);
// fsync(2) on a descriptor (on macOS the full flush); 0 or the errno value.
int full_sync(int fd);

// Asks the system to back the pages of [data, data + size) with large pages where it can
// (the whole pages inside it; nothing where the system decides alone or has none). For a
// large array about to be filled: the first touch of each fresh page is most of what
// filling it costs, and a large page takes one touch where small pages take hundreds. Only
// memory that is touched becomes resident, in large pages.
void prefer_large_pages(void* data, std::size_t size);

// "No such file or directory (os error 2)": the "{}" of messages that wrap a system error.
std::string error_text(int errno_value);
std::string error_text(const std::error_code& error);

}  // namespace kithward_core::os
