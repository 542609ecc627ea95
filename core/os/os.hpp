// Small operating-system helpers shared by the core and the application: reading a whole
// file, the one durable way to put the program's own files on disk, and the text of a
// system error as messages quote it. Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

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
// The steps of replace_file_at one by one, for a writer that must judge the file it
// replaces: the new bytes are written to the temporary file and synced first, and each way
// of putting them in place ends with the sync of the folder. Dropping a staged file that
// was not put in place removes it. Move-only; used on one thread.
class StagedFile {
  public:
    // Creates, fills and syncs the temporary file beside `name` in the open folder
    // `directory` (which must outlive the staged file).
    static std::expected<StagedFile, ReplaceFault> write(int directory, std::string_view name,
                                                         std::string_view bytes);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Over whatever stands at the name.
    std::expected<void, ReplaceFault> replace();
    // Only while nothing stands at the name, checked in the same step as the rename where
    // the file system can; false (nothing moved) when something does.
    std::expected<bool, ReplaceFault> place_new();
    // Swaps the new file with the one at the name in one step, then lets `was_expected`
    // judge the file that stood there, by a descriptor open on it. When it was not the
    // expected file (another program replaced it a moment before), the two are swapped
    // back and the answer is false: that program's file stands at the name again. The
    // file at the name is judged right before the swap as well, and where the file system
    // cannot swap, that judgement alone stands before a plain rename. A name with nothing
    // at it answers false.
    std::expected<bool, ReplaceFault> swap_in(const std::function<bool(int fd)>& was_expected);

  private:
    StagedFile(int directory, std::string name, std::string temporary, dev_t device, ino_t inode)
        : directory_(directory),
          name_(std::move(name)),
          temporary_(std::move(temporary)),
          device_(device),
          inode_(inode) {}
    std::expected<void, ReplaceFault> placed();
    // Whether the temporary name holds this staged file (and not one swapped in).
    bool holds_own() const;
    bool judge_at(const char* name, const std::function<bool(int fd)>& was_expected) const;

    int directory_ = -1;
    std::string name_;
    std::string temporary_;  // empty once placed or given up
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// replace_file_at in the folder of `target` (the working folder when it has none).
std::expected<void, ReplaceFault> replace_file(const std::filesystem::path& target,
                                               std::string_view bytes);
// fsync(2) on a descriptor (on macOS the full flush); 0 or the errno value.
int full_sync(int fd);

// "No such file or directory (os error 2)": the "{}" of messages that wrap a system error.
std::string error_text(int errno_value);
std::string error_text(const std::error_code& error);

}  // namespace kithward_core::os
