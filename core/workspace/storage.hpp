// The workspace folder on disk: opening it behind its manifest, the path rules that keep
// every access beneath the canonical root, single entity reads with their versions,
// durable writes (temporary file, sync, rename, directory sync) of entities, tombstones
// and attachments under optimistic versions, and the scan of the whole folder.
// A WorkspaceStorage is immutable after open() and holds no lock, cache or open file;
// every operation may run on any thread. The system serialises writes and scans of one
// workspace behind the workspace service's lock; other programs may change the folder at
// any time, and no path they plant can lead a read or write outside the root.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_core::workspace {

inline constexpr std::string_view kManifestFileName = "kithward.workspace.json";
inline constexpr std::string_view kManifestFormat = "kithward-workspace";
inline constexpr std::uint32_t kManifestFormatVersion = 1;
inline constexpr std::string_view kTombstoneDirectory = "system/tombstones";
inline constexpr std::string_view kAttachmentDirectory = "attachments";
inline constexpr std::string_view kProfileRelativePath = "profile/profile.md";
// The manifest is one small object; a larger file is refused unread.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;
// A durable write finishes its temporary file within moments; one older than this is
// what a crash left behind, never a write under way (of this or another program).
inline constexpr std::int64_t kStaleTemporarySeconds = 15 * 60;
// Entity files are small (a person with a long note is a few KiB). A larger file in an
// entity folder is refused unread, with a diagnostic on its path, so that a stray file
// cannot make a scan take gigabytes.
inline constexpr std::size_t kMaxEntityBytes = 4 << 20;

// The manifest's bytes in the folder `folder`, read as entity files are read: the name
// resolved, and a link must stay beneath the canonical folder; opened without blocking
// (a FIFO cannot hang the reader); a regular file of at most kMaxManifestBytes. Failures
// are worded as WorkspaceStorage::open words them. The one reader of the manifest file.
Result<std::string> read_manifest_text(const std::filesystem::path& folder);
// The manifest of the folder as WorkspaceStorage::open judges it, with the same failures:
// unreadable, not JSON, not a manifest, another format.
Result<WorkspaceManifest> check_workspace_manifest(const std::filesystem::path& folder);

// Where the entities of one kind live. Indexed by EntityKind.
struct EntityDirectory {
    EntityKind kind;
    std::string_view directory;  // "relationship-types"
    std::string_view extension;  // "json" or "md"
};

inline constexpr std::array<EntityDirectory, 10> kEntityDirectories = {{
    {EntityKind::Profile, "profile", "md"},
    {EntityKind::Organization, "organizations", "md"},
    {EntityKind::Tag, "tags", "json"},
    {EntityKind::Person, "people", "md"},
    {EntityKind::RelationshipType, "relationship-types", "json"},
    {EntityKind::Interaction, "interactions", "json"},
    {EntityKind::Project, "projects", "md"},
    {EntityKind::Relationship, "relationships", "json"},
    {EntityKind::Reminder, "reminders", "json"},
    {EntityKind::Archive, "archives", "json"},
}};

inline const EntityDirectory& entity_directory(EntityKind kind) {
    return kEntityDirectories[static_cast<std::size_t>(kind)];
}

// "people/<id>.md"; "profile/profile.md" for the profile, whatever the id.
std::string entity_relative_path(EntityKind kind, const Uuid& id);

// What a relative path says an entity file must contain: no id for the profile file.
struct EntityIdentity {
    EntityKind kind;
    std::optional<Uuid> id;

    bool operator==(const EntityIdentity&) const = default;
};

// SHA-256 of the bytes, 64 lower-case hexadecimal digits.
std::string content_hash(std::string_view bytes);
// The display form of `path` relative to `root` ("/"-separated; bytes that are not UTF-8
// become U+FFFD); `path` whole when it is not beneath `root`; "" for the root itself.
std::string relative_path(const std::filesystem::path& root, const std::filesystem::path& path);
// Whether the canonical `candidate` lies beneath the canonical `root` by whole components
// (the root itself included).
bool is_confined(const std::filesystem::path& root, const std::filesystem::path& candidate);
// is_confined, failing with a validation error carrying `message`.
Result<void> ensure_confined(const std::filesystem::path& root,
                             const std::filesystem::path& candidate, std::string_view message);
// The entity directories but "profile", looked up by exact directory name.
std::optional<EntityDirectory> identity_for_directory(std::string_view directory_name);
// Refuses every relative path that can never be an entity file, before the file system
// is touched. Every failure is a validation error.
Result<EntityIdentity> expected_entity_identity(const std::filesystem::path& relative_path);
// A name starting with "." that contains ".tmp-": a file of the atomic writer in flight.
bool is_workspace_temp_file(const std::filesystem::path& path);

// The pure step from an entity file's bytes to its document and version: decodes by the
// path's extension and checks the envelope against the identity of the path.
Result<VersionedEntity> decode_entity_file(const std::filesystem::path& relative_path,
                                           const EntityIdentity& identity, std::string_view bytes);

// Opens the directory read-only and syncs it; errors read "{context}：{system text}".
Result<void> sync_directory(const std::filesystem::path& directory, std::string_view context);
// Walks `directory` down from `root` one component at a time, creating what is missing and
// refusing any component that resolves outside the root or is not a folder; returns the
// canonical directory joined with `file_name`.
Result<std::filesystem::path> confined_destination(const std::filesystem::path& root,
                                                   const std::filesystem::path& directory,
                                                   std::string_view file_name);
// Refuses (validation), before anything is written or queued, an entity write whose own
// fields and body already encode beyond kMaxEntityBytes: whatever the stored document
// adds, the file would be refused on reading. The exact check on the merged file is the
// write's own.
Result<void> refuse_oversized_write(EntityKind kind, const EntityMutation& mutation);
// Number rules, then the pretty layout with one final line feed.
Result<std::string> encode_json_value(const json::Value& value);
// The document a mutation yields over the stored one (nullptr: nothing stored).
EntityDocument apply_entity_mutation(const EntityMutation& mutation, const EntityDocument* current);
// Equal business content: envelope schema, type and id; fields by raw_json_values_equal;
// bodies (for ".md" an absent body equals an empty one). Revision, updated_at and
// updated_by are ignored so that they alone never cause a rewrite. With `as_written`,
// only what the file at `destination` would hold counts: fields named like an envelope
// key are left out of `next`, and so is the body of a JSON file.
bool business_content_matches(const EntityDocument& next, const VersionedEntity& current,
                              const std::filesystem::path& destination, bool as_written);
// JSON equality where numbers denoting the same value are equal (-0 and 0; 1.0, 1.00 and
// 1e0) but an integer never equals a float (10 and 10.0 differ).
bool raw_json_values_equal(const json::Value& a, const json::Value& b);

// An open directory listing. Move-only; closes the directory when dropped.
class DirectoryListing {
  public:
    struct Entry {
        std::string name;        // raw bytes of the entry's name
        unsigned char type = 0;  // DT_* of the entry itself (DT_UNKNOWN when not known)
    };

    // Opens the directory `path` as given (the caller resolves and checks it first); the
    // error is the errno value.
    static std::expected<DirectoryListing, int> open(const std::filesystem::path& path);

    DirectoryListing(DirectoryListing&& other) noexcept;
    DirectoryListing& operator=(DirectoryListing&& other) noexcept;
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;
    ~DirectoryListing();

    const std::filesystem::path& path() const { return path_; }
    // The directory's descriptor, for *at() calls relative to it.
    int fd() const;
    // The next entry ("." and ".." skipped), nullopt at the end. A failed read is reported
    // once as an error; the listing then reports its end.
    Result<std::optional<Entry>> next();

  private:
    DirectoryListing(void* dir, std::filesystem::path path) : dir_(dir), path_(std::move(path)) {}
    void* dir_ = nullptr;  // DIR*
    std::filesystem::path path_;
    bool failed_ = false;
};

// The result of opening one directory for a scan.
struct ScanDirectory {
    enum class Status : std::uint8_t { Missing, Opened, Failed };
    Status status = Status::Failed;
    std::optional<DirectoryListing> listing;  // when Opened; entries lie in listing->path()
};

// How far a versioned write goes: all the way, or only to its verdict (every check a write
// makes, against the files as they stand, with nothing created or written): what a write
// that must wait in the outbox would answer once the folder can be written.
enum class WriteMode : std::uint8_t { Write, JudgeOnly };

// Entities first by the bytes of the envelope type text, then by id; diagnostics by
// relative path, then message, keeping the recorded order of equal ones.
void sort_scan_results(WorkspaceScan& scan);

class WorkspaceStorage {
  public:
    // Canonicalises `path` and checks the manifest beneath it (read_manifest_text). Changes
    // nothing on disk. `manifest_text`, when given, receives the manifest's bytes as read,
    // so a caller that reads more of the manifest never reads the file a second time.
    static Result<WorkspaceStorage> open(const std::filesystem::path& path,
                                         std::string* manifest_text = nullptr);

    // The canonical absolute path of the workspace folder.
    const std::filesystem::path& root() const { return root_; }

    Result<std::string> read_relative(const std::filesystem::path& relative_path) const;
    Result<VersionedEntity> read_entity_with_version(
        const std::filesystem::path& relative_path) const;

    // `tombstoned`, when given, is whether a tombstone of the kind names the id, as a walk of
    // the kind's tombstone folder would find it now (ScanCache::tombstoned); without it the
    // folder is walked.
    Result<MutationOutcome> write_entity(EntityKind kind, const EntityMutation& mutation,
                                         const WritePrecondition& precondition,
                                         std::optional<bool> tombstoned = std::nullopt,
                                         WriteMode mode = WriteMode::Write) const;
    Result<MutationOutcome> write_tombstone(EntityKind kind, const Uuid& id, std::uint64_t revision,
                                            time::Timestamp updated_at, const Uuid& updated_by,
                                            const WritePrecondition& precondition,
                                            WriteMode mode = WriteMode::Write) const;
    // The entity id recorded in the tombstone file at `path`, checked against its name
    // and `expected_kind`.
    static Result<Uuid> read_tombstone(const std::filesystem::path& root,
                                       const std::filesystem::path& path,
                                       std::string_view expected_kind);
    // The same for the file `name` listed in a folder opened as confined (a scan's): a plain
    // file is read through the folder's descriptor, with no resolving of its path, which
    // cost more than the read itself; anything else takes the road above, whose answer it
    // is.
    static Result<Uuid> read_tombstone(const std::filesystem::path& root,
                                       const DirectoryListing& listing, const std::string& name,
                                       std::string_view expected_kind);
    // Stores the bytes under a new random name; returns ("attachments/<uuid>", SHA-256).
    Result<std::pair<std::string, std::string>> write_attachment(std::string_view bytes) const;
    // Removes one stored attachment: only a regular file named "attachments/<canonical
    // uuid>", reached through the confined attachments folder. An attachment that is gone
    // already counts as removed.
    Result<void> remove_attachment(std::string_view relative_path) const;
    // The bytes of one stored attachment ("attachments/<canonical uuid>", a regular file
    // inside the root, at most `max_bytes` long).
    Result<std::string> read_attachment(std::string_view relative_path,
                                        std::uint64_t max_bytes) const;
    // nullopt when the directory does not exist; anything but a real directory beneath
    // the root refuses the write that asked.
    static Result<std::optional<DirectoryListing>> open_mutation_tombstone_directory(
        const std::filesystem::path& root, const std::filesystem::path& directory);

    // Removes what a write interrupted by a crash left behind: files named as durable
    // writes name their temporary files (".<name>.tmp-<canonical uuid>", os.hpp) in the
    // folders the program writes (the root, the entity folders, the tombstone folders and
    // the attachments), regular files only, last changed before `older_than`. A link to a
    // folder is not entered. Best effort: what cannot be removed stays. Returns how many
    // files were removed.
    std::size_t remove_stale_temporary_files(time::Timestamp older_than) const;

    // Reads the whole folder. Never fails: problems become diagnostics.
    WorkspaceScan scan() const;
    // Appends at most one diagnostic.
    static ScanDirectory open_scan_directory(const std::filesystem::path& root,
                                             const std::filesystem::path& path, bool allow_missing,
                                             std::vector<WorkspaceDiagnostic>& diagnostics);

  private:
    explicit WorkspaceStorage(std::filesystem::path root) : root_(std::move(root)) {}
    std::filesystem::path root_;
};

}  // namespace kithward_core::workspace
