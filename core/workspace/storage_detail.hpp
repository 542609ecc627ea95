// Private helpers shared by the storage's source files (storage*.cpp): POSIX descriptors,
// confined reads and path components as the path rules see them, the versioned write
// that entity files and tombstones share, and the tombstone lookup. Not for use outside
// core/workspace. Pure or descriptor-local and thread-safe; the writes run where the
// storage's writes run, under the workspace service's lock.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/types.hpp"

namespace kithward_core::workspace::detail {

// Owns one file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();
    // Closes and reports the close's errno (0 on success).
    int close();

  private:
    int fd_ = -1;
};

// realpath(3): absolute, symbolic links resolved. Errors are errno values.
std::expected<std::filesystem::path, int> canonical_path(const std::filesystem::path& path);
// lstat(2) / stat(2); errors are errno values.
std::expected<struct stat, int> lstat_path(const std::filesystem::path& path);
std::expected<struct stat, int> stat_path(const std::filesystem::path& path);

// The path an open descriptor refers to now, when the platform can tell.
std::optional<std::filesystem::path> descriptor_path(int fd);
// Whether the object behind `fd` is still the one that the canonical `expected` names
// beneath `root`. Where the platform cannot name a descriptor's path, the identity of the
// file behind the name stands in.
bool descriptor_is_confined(const std::filesystem::path& root, int fd,
                            const std::filesystem::path& expected);
// Opens the canonical directory `directory` and checks that the opened directory (not
// just the name that was resolved a moment ago) still lies beneath `root`; a swap to a
// symbolic link in between fails with a validation error carrying `outside_message`;
// a failure to open gives "{open_prefix}{system text}" (workspace_unavailable).
Result<UniqueFd> open_confined_directory(const std::filesystem::path& root,
                                         const std::filesystem::path& directory,
                                         std::string_view open_prefix,
                                         std::string_view outside_message);

// Reads a whole open regular file from its current offset; `size_hint` (its size from
// fstat) sizes the buffer, so a file that did not change is read by one call. Errors are
// errno values.
// Past `max_bytes` the read stops with EFBIG: a file that grows while it is read cannot
// make the reader take more memory than its cap.
std::expected<std::string, int> read_all(int fd, std::size_t size_hint,
                                         std::size_t max_bytes = SIZE_MAX);
// As read_all, into `out` (replacing its content, reusing its capacity).
std::expected<void, int> read_all_into(int fd, std::size_t size_hint, std::string& out,
                                       std::size_t max_bytes = SIZE_MAX);
// The "{}" text for a path that is a folder, FIFO or device where a file was wanted.
inline constexpr std::string_view kNotRegularFileText = "not a regular file";

// realpath of `path`, which must lie beneath `root`: "{resolve_prefix}{system text}"
// (workspace_unavailable) when it cannot be resolved, a validation error carrying
// `outside_message` when it resolves elsewhere.
Result<std::filesystem::path> resolve_confined(const std::filesystem::path& root,
                                               const std::filesystem::path& path,
                                               std::string_view resolve_prefix,
                                               std::string_view outside_message);

// A stored JSON file's bytes as a value under the Workspace Format 1 number rules; a
// parse fault becomes corrupt_data "{corrupt_prefix}{fault}".
Result<json::Value> parse_stored_json(std::string_view bytes, std::string_view corrupt_prefix);

// Reads the file at the canonical `path`, making sure the opened file is still the one
// beneath `root`. `read_prefix` starts the message of a read failure; `outside_message`
// is the confinement failure's. A file larger than `max_bytes` is refused unread, as
// corrupt_data "{read_prefix}{too_large_text}".
Result<std::string> read_confined_file(const std::filesystem::path& root,
                                       const std::filesystem::path& path,
                                       std::string_view read_prefix,
                                       std::string_view outside_message,
                                       std::size_t max_bytes = SIZE_MAX);
// "文件大小 2147483648 字节，超过上限 4194304 字节。"
std::string too_large_text(std::uint64_t size, std::uint64_t max_bytes);

// Components of a path as the path rules count them: a leading "/" is the root, a leading
// "." stays as the current directory, ".." is the parent, and repeated separators and
// inner "." components are dropped.
struct Component {
    enum class Kind : std::uint8_t { Root, Current, Parent, Normal };
    Kind kind;
    std::string_view text;  // raw bytes for Normal
};
std::vector<Component> split_components(std::string_view path);

// A path with a leading "/", no repeated separators, no "." or ".." and no trailing "/"
// (every canonical path): component-wise prefix tests reduce to byte tests on it.
bool is_plain_absolute(std::string_view path);
// Offset of the remainder after `root` in `path`, both plain absolute; npos when `root`
// is not a component-wise prefix of `path`.
std::size_t plain_prefix_end(std::string_view root, std::string_view path);
// Components of `path` after `root` when `root` is a component-wise prefix of it.
std::optional<std::vector<Component>> strip_prefix(std::string_view root, std::string_view path);

// File stem and extension of a name: the text after the last "."; a name whose only "."
// is its first character (".md") has none, and ".." has none.
struct NameParts {
    std::string_view stem;
    std::optional<std::string_view> extension;
};
NameParts split_name(std::string_view name);

// Why a name is not "<canonical uuid>.<extension>", in the order the checks run.
enum class UuidNameFault : std::uint8_t { Extension, EmptyStem, NotUuid, NotCanonical };
// The id a file name "<canonical uuid>.<extension>" carries (entity files and tombstones
// are named so).
std::expected<Uuid, UuidNameFault> uuid_file_name(std::string_view name,
                                                  std::string_view extension);
// The caller's own text for `fault`, from its texts in UuidNameFault's order.
inline std::string_view uuid_name_fault_text(UuidNameFault fault,
                                             const std::array<std::string_view, 4>& texts) {
    return texts[static_cast<std::size_t>(fault)];
}

// is_workspace_temp_file for a bare entry name.
bool is_temporary_name(std::string_view name);
// expected_entity_identity on the path's text, without building a path object.
Result<EntityIdentity> entity_identity(std::string_view relative_path);
// decode_entity_file with the codec handed `codec_path`, which only needs to carry the
// file's extension (the codec chooses the encoding by the extension alone).
Result<VersionedEntity> decode_entity_bytes(const std::filesystem::path& codec_path,
                                            const EntityIdentity& identity, std::string_view bytes);

// ---- Writes (storage_write.cpp) ----------------------------------------------------------

// A destination whose directory is held open.
struct Destination {
    std::filesystem::path path;  // canonical directory joined with the file name
    UniqueFd directory;
    std::string name;
};

// Writes `bytes` to a new temporary file in `directory` (".<name>.tmp-<uuid>", created
// exclusively), syncs it, renames it over `name` and syncs the directory: readers see the
// old content or the new, never a mixture. On failure the temporary file is removed and
// the error is worded as the storage words it.
Result<void> replace_in(int directory, std::string_view name, std::string_view bytes);

// Walks `directory` down from `root`, creating missing folders, and keeps the final
// folder open. Each level is opened and its place checked before the next one is made
// inside it, so folders are only ever created beneath the root. With JudgeOnly nothing is
// created: a missing folder gives a destination without a directory (its file missing).
Result<Destination> open_destination(const std::filesystem::path& root,
                                     const std::filesystem::path& directory,
                                     std::string_view file_name, WriteMode mode = WriteMode::Write);

// One kind of file written under optimistic versions (an entity file, a tombstone), as
// write_versioned sees it. In each pass of the ladder each call happens at most once, in
// the order declared; a file changed by another program during the pass is read and
// merged again in the next.
class VersionedFile {
  public:
    // The kind's own wording of the ladder's failures.
    struct Texts {
        std::string_view inspect_prefix;  // "{prefix}{system text}": the status is unreadable
        std::string_view not_regular;     // a folder or device stands at the name
        std::string_view revision_limit;  // the stored revision cannot grow any further
        std::string_view not_next;        // the write's revision is not the stored one's next
    };
    // The stored file, judged against the write.
    struct Stored {
        EntityVersion version;
        bool unchanged = false;  // the write changes nothing the file holds
    };

    explicit VersionedFile(const Texts& texts) : texts(texts) {}
    VersionedFile(const VersionedFile&) = delete;
    VersionedFile& operator=(const VersionedFile&) = delete;
    virtual ~VersionedFile() = default;

    // The bytes of the file when none exists yet.
    virtual Result<std::string> encode_new() = 0;
    // Reads the stored file and merges the write into it.
    virtual Result<Stored> merge_stored() = 0;
    // Whether the stored file, although not at the expected version, already holds this
    // very write (a write replayed after it had landed).
    virtual bool holds_write() const { return false; }
    // The bytes of the merged file.
    virtual Result<std::string> encode_merged() = 0;

    const Texts& texts;
};

// The versioned write shared by entity files and tombstones: a missing file is created
// only when the precondition asks for absence; a stored file is left as it is when the
// write changes nothing in it, replaced only when the precondition names its current
// version, and then only by its revision's checked next value, which `revision` must be.
// Encoded bytes beyond kMaxEntityBytes (which the reader refuses) are refused before
// anything is written. The stored version is judged again after the new bytes are synced,
// right before the rename, and the file the rename displaced once more: an edit of
// another program landing meanwhile is never overwritten, and the write is judged again
// against it (a conflict, as a rule).
// With JudgeOnly the outcome is the one the write would have, nothing written.
Result<MutationOutcome> write_versioned(const Destination& destination,
                                        const WritePrecondition& precondition,
                                        std::uint64_t revision, VersionedFile& file,
                                        WriteMode mode = WriteMode::Write);

// ---- Tombstones (storage_tombstone.cpp) --------------------------------------------------

// Whether `id` of `kind` has a tombstone. A tombstone that cannot be read leaves the
// answer open, which refuses the write rather than risk reviving a deleted entity.
Result<bool> is_tombstoned(const std::filesystem::path& root, EntityKind kind, const Uuid& id);

}  // namespace kithward_core::workspace::detail
