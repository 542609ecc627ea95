// Opening a workspace, the path rules and single entity reads.
#include "core/workspace/storage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/hash/hash.hpp"
#include "core/os/os.hpp"
#include "core/text/text.hpp"
#include "core/workspace/codec.hpp"
#include "core/workspace/storage_detail.hpp"

namespace kithward_core::workspace {

namespace {

using detail::Component;

// Rebuilds a path text from its components, putting '/' between each pair. Normal components go
// through utf8_lossy, so a name that is not valid UTF-8 still yields text.
std::string join_components(const std::vector<Component>& components) {
    std::string out;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0)
            out += '/';
        switch (components[i].kind) {
            case Component::Kind::Root:
                out += '/';
                break;
            case Component::Kind::Current:
                out += '.';
                break;
            case Component::Kind::Parent:
                out += "..";
                break;
            case Component::Kind::Normal:
                out += text::utf8_lossy(components[i].text);
                break;
        }
    }
    return out;
}

// The identity taken from the relative path, paired with the raw bytes read from disk, so a
// decoder can check the envelope against where the file lay.
struct CheckedRead {
    EntityIdentity identity;
    std::string bytes;
};

}  // namespace

// Profile has one fixed path whatever the id. Every other kind is "<directory>/<id
// text>.<extension>" from its EntityDirectory entry.
std::string entity_relative_path(EntityKind kind, const Uuid& id) {
    if (kind == EntityKind::Profile)
        return std::string(kProfileRelativePath);
    const EntityDirectory& dir = entity_directory(kind);
    return fmt::format("{}/{}.{}", dir.directory, id.to_string(), dir.extension);
}

// The hash is of the exact stored bytes. A change of a single byte, even whitespace, gives a new
// version hash in decode_entity_bytes.
std::string content_hash(std::string_view bytes) {
    return hash::sha256_hex(bytes);
}

// There are two roads. When both paths are plain absolute, a text prefix test decides; otherwise
// the answer is whether strip_prefix can take root's components off candidate.
bool is_confined(const std::filesystem::path& root, const std::filesystem::path& candidate) {
    const std::string& r = root.native();
    const std::string& c = candidate.native();
    if (detail::is_plain_absolute(r) && detail::is_plain_absolute(c)) {
        return detail::plain_prefix_end(r, c) != std::string_view::npos;
    }
    return detail::strip_prefix(r, c).has_value();
}

// Turns a failed is_confined into a validation error carrying the caller's message.
Result<void> ensure_confined(const std::filesystem::path& root,
                             const std::filesystem::path& candidate, std::string_view message) {
    if (is_confined(root, candidate))
        return {};
    return std::unexpected(AppError::validation(message));
}

// When path lies under root, the rest after root is returned. Otherwise the whole of path comes
// back, rebuilt from its components, rather than an error.
std::string relative_path(const std::filesystem::path& root, const std::filesystem::path& path) {
    const std::string& r = root.native();
    const std::string& p = path.native();
    if (detail::is_plain_absolute(r) && detail::is_plain_absolute(p)) {
        std::size_t end = detail::plain_prefix_end(r, p);
        if (end != std::string_view::npos) {
            return text::utf8_lossy(std::string_view(p).substr(end));
        }
    }
    if (auto rest = detail::strip_prefix(r, p))
        return join_components(*rest);
    return join_components(detail::split_components(p));
}

// The loop starts at index 1, so entry 0 of kEntityDirectories is never matched here.
// entity_identity tests "profile" by name before it calls this.
std::optional<EntityDirectory> identity_for_directory(std::string_view directory_name) {
    for (std::size_t i = 1; i < kEntityDirectories.size(); ++i) {
        if (kEntityDirectories[i].directory == directory_name)
            return kEntityDirectories[i];
    }
    return std::nullopt;
}

Result<EntityIdentity> expected_entity_identity(const std::filesystem::path& relative_path) {
    return detail::entity_identity(relative_path.native());
}

// Checks run in this order: shape, UTF-8, profile, known directory, then file name. The first
// failure decides the message.
Result<EntityIdentity> detail::entity_identity(std::string_view relative_path) {
    std::string_view directory, name;
    // The common "directory/name" form needs no component list.
    std::size_t slash = relative_path.find('/');
    if (slash != std::string_view::npos && slash > 0 &&
        relative_path.find('/', slash + 1) == std::string_view::npos &&
        slash + 1 < relative_path.size()) {
        directory = relative_path.substr(0, slash);
        name = relative_path.substr(slash + 1);
    }
    auto plain = [](std::string_view part) { return part != "." && part != ".."; };
    // "." or ".." as either part also lands here, where any Root, Current or Parent component is
    // rejected as leaving the workspace. What is left must be exactly two normal components.
    if (directory.empty() || !plain(directory) || !plain(name)) {
        auto components = detail::split_components(relative_path);
        for (const Component& c : components) {
            if (c.kind != Component::Kind::Normal) {
                return std::unexpected(AppError::validation("实体路径越过工作区边界。"));
            }
        }
        if (components.size() != 2) {
            return std::unexpected(AppError::validation("实体路径必须位于已知实体目录中。"));
        }
        directory = components[0].text;
        name = components[1].text;
    }
    // Both parts must be valid UTF-8 before any name matching, so a non-UTF-8 name gets its own
    // validation message.
    if (!text::is_valid_utf8(directory)) {
        return std::unexpected(AppError::validation("实体目录名无效。"));
    }
    if (!text::is_valid_utf8(name)) {
        return std::unexpected(AppError::validation("实体文件名无效。"));
    }
    // The profile directory accepts only its one file, and its identity carries no id.
    if (directory == "profile") {
        if (name != "profile.md") {
            return std::unexpected(AppError::validation("Profile 实体路径无效。"));
        }
        return EntityIdentity{EntityKind::Profile, std::nullopt};
    }
    auto entry = identity_for_directory(directory);
    if (!entry)
        return std::unexpected(AppError::validation("实体路径不属于已知实体目录。"));
    // uuid_file_name checks the extension against the directory's and the UUID form of the stem.
    // Its fault picks one of the four messages passed, in the order given.
    auto id = detail::uuid_file_name(name, entry->extension);
    if (!id) {
        return std::unexpected(AppError::validation(detail::uuid_name_fault_text(
            id.error(), {"实体文件扩展名与目录不匹配。", "实体文件名无效。",
                         "实体文件名必须是 UUID。", "实体文件名必须是规范 UUID。"})));
    }
    return EntityIdentity{entry->kind, *id};
}

// Only the last component is judged. A path ending in ".", ".." or the root is never a temporary
// file.
bool is_workspace_temp_file(const std::filesystem::path& path) {
    auto components = detail::split_components(path.native());
    if (components.empty() || components.back().kind != Component::Kind::Normal)
        return false;
    return detail::is_temporary_name(components.back().text);
}

// A name qualifies when it starts with '.', contains ".tmp-" and is valid UTF-8. ".x.tmp-1"
// qualifies; "x.tmp-1" does not, since it lacks the leading dot.
bool detail::is_temporary_name(std::string_view name) {
    return !name.empty() && name[0] == '.' && name.find(".tmp-") != std::string_view::npos &&
           text::is_valid_utf8(name);
}

Result<VersionedEntity> decode_entity_file(const std::filesystem::path& relative_path,
                                           const EntityIdentity& identity, std::string_view bytes) {
    return detail::decode_entity_bytes(relative_path, identity, bytes);
}

// Decoding is followed by three checks in order: schema_version must be 1, the envelope type must
// equal the path kind's text, and the id must match the file name's. The id check applies only
// when the path carries one, which profile does not. The version pairs the envelope revision with
// the hash of the raw bytes.
Result<VersionedEntity> detail::decode_entity_bytes(const std::filesystem::path& codec_path,
                                                    const EntityIdentity& identity,
                                                    std::string_view bytes) {
    auto document = KW_TRY(decode_document(codec_path, bytes));
    const EntityEnvelope& envelope = document.envelope;
    if (envelope.schema_version != 1) {
        return std::unexpected(AppError::corrupt("实体 schema_version 不是 Workspace Format 1。"));
    }
    if (envelope.type != kind_text(identity.kind)) {
        return std::unexpected(AppError::corrupt("实体 Envelope 类型与 Workspace 路径不匹配。"));
    }
    if (identity.id && envelope.id != *identity.id) {
        return std::unexpected(AppError::corrupt("实体 Envelope ID 与 Workspace 文件名不匹配。"));
    }
    std::uint64_t revision = envelope.revision;
    return VersionedEntity{std::move(document), EntityVersion{revision, content_hash(bytes)}};
}

// ---- DirectoryListing -------------------------------------------------------------------

std::expected<DirectoryListing, int> DirectoryListing::open(const std::filesystem::path& path) {
    // With O_DIRECTORY, a path that is not a directory fails here with its errno.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno);
    DIR* dir = ::fdopendir(fd);
    // On success the DIR stream owns fd. On failure fd is still ours, so errno is saved before
    // close can change it.
    if (dir == nullptr) {
        int error = errno;
        ::close(fd);
        return std::unexpected(error);
    }
    return DirectoryListing(dir, path);
}

// The moved-from listing keeps a null dir_, so its destructor closes nothing.
DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)),
      path_(std::move(other.path_)),
      failed_(other.failed_) {}

// Our own stream is closed before the other's is taken, so no stream is left open without an
// owner.
DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept {
    if (this != &other) {
        if (dir_ != nullptr)
            ::closedir(static_cast<DIR*>(dir_));
        dir_ = std::exchange(other.dir_, nullptr);
        path_ = std::move(other.path_);
        failed_ = other.failed_;
    }
    return *this;
}

DirectoryListing::~DirectoryListing() {
    if (dir_ != nullptr)
        ::closedir(static_cast<DIR*>(dir_));
}

// The descriptor belongs to the DIR stream: it lives only as long as the listing and must not be
// closed by the caller.
int DirectoryListing::fd() const {
    return ::dirfd(static_cast<DIR*>(dir_));
}

// Once a read fails, failed_ stays set and later calls report the end rather than the error again.
Result<std::optional<DirectoryListing::Entry>> DirectoryListing::next() {
    if (failed_ || dir_ == nullptr)
        return std::nullopt;
    for (;;) {
        // readdir returns null both at the end and on error. Clearing errno first is the only way
        // to tell the two apart.
        errno = 0;
        struct dirent* entry = ::readdir(static_cast<DIR*>(dir_));
        if (entry == nullptr) {
            if (errno == 0)
                return std::nullopt;
            failed_ = true;
            return std::unexpected(AppError::from_errno("", errno));
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        // d_type is passed on raw and may be DT_UNKNOWN; judge_entity_entry looks that case up.
        return Entry{std::string(name), entry->d_type};
    }
}

// ---- Opening and reading ----------------------------------------------------------------

namespace {

constexpr std::string_view kManifestOutside = "工作区清单越过工作区边界。";

struct ManifestRead {
    std::filesystem::path root;  // canonical
    std::string bytes;
};

// The root is made canonical and must be a directory. The manifest is then resolved and read only
// inside it, capped at kMaxManifestBytes. The canonical root is returned so a storage built from
// it uses the resolved path.
Result<ManifestRead> read_manifest_in(const std::filesystem::path& path) {
    auto root = detail::canonical_path(path);
    if (!root)
        return std::unexpected(AppError::from_errno("工作区不可访问：", root.error()));
    auto st = detail::stat_path(*root);
    if (!st || !S_ISDIR(st->st_mode)) {
        return std::unexpected(AppError::validation("工作区路径不是文件夹。"));
    }
    auto manifest_path = KW_TRY(detail::resolve_confined(*root, *root / kManifestFileName,
                                                         "无法解析工作区清单：", kManifestOutside));
    auto bytes = KW_TRY(detail::read_confined_file(*root, manifest_path, "无法读取工作区清单：",
                                                   kManifestOutside, kMaxManifestBytes));
    return ManifestRead{std::move(*root), std::move(bytes)};
}

}  // namespace

Result<std::string> read_manifest_text(const std::filesystem::path& folder) {
    auto read = KW_TRY(read_manifest_in(folder));
    return std::move(read.bytes);
}

namespace {

// A parse or shape failure is reported as corrupt data. A well-formed manifest of another format
// or version is a validation error.
Result<WorkspaceManifest> judge_manifest(std::string_view bytes) {
    auto value = KW_TRY(detail::parse_stored_json(bytes, "工作区清单损坏："));
    auto manifest = read_manifest(value);
    if (!manifest) {
        return std::unexpected(
            AppError::corrupt(fmt::format("工作区清单损坏：{}", manifest.error().message)));
    }
    if (manifest->format != kManifestFormat || manifest->format_version != kManifestFormatVersion) {
        return std::unexpected(AppError::validation("仅支持 Kithward Workspace Format 1。"));
    }
    return std::move(*manifest);
}

}  // namespace

Result<WorkspaceManifest> check_workspace_manifest(const std::filesystem::path& folder) {
    auto read = KW_TRY(read_manifest_in(folder));
    return judge_manifest(read.bytes);
}

// The manifest is read once, and the text handed back through manifest_text is the very bytes that
// were judged.
Result<WorkspaceStorage> WorkspaceStorage::open(const std::filesystem::path& path,
                                                std::string* manifest_text) {
    auto read = KW_TRY(read_manifest_in(path));
    KW_TRY(judge_manifest(read.bytes));
    if (manifest_text != nullptr)
        *manifest_text = std::move(read.bytes);
    return WorkspaceStorage(std::move(read.root));
}

namespace {

// The identity comes from the path first, so a path outside the known directories fails before the
// disk is touched. The path is then resolved, confined to root and read up to kMaxEntityBytes.
Result<CheckedRead> read_checked(const std::filesystem::path& root,
                                 const std::filesystem::path& relative_path) {
    auto identity = KW_TRY(expected_entity_identity(relative_path));
    constexpr std::string_view kOutside = "实体路径越过工作区边界。";
    auto resolved = KW_TRY(
        detail::resolve_confined(root, root / relative_path, "无法解析实体路径：", kOutside));
    auto bytes = KW_TRY(
        detail::read_confined_file(root, resolved, "无法读取实体：", kOutside, kMaxEntityBytes));
    return CheckedRead{identity, std::move(bytes)};
}

}  // namespace

Result<std::string> WorkspaceStorage::read_relative(
    const std::filesystem::path& relative_path) const {
    auto read = KW_TRY(read_checked(root_, relative_path));
    return std::move(read.bytes);
}

Result<VersionedEntity> WorkspaceStorage::read_entity_with_version(
    const std::filesystem::path& relative_path) const {
    auto read = KW_TRY(read_checked(root_, relative_path));
    return decode_entity_file(relative_path, read.identity, read.bytes);
}

// The path must be the attachment directory, a slash and a canonical UUID, with nothing after it.
// Subfolders and extensions fail the parse.
Result<std::string> WorkspaceStorage::read_attachment(std::string_view relative_path,
                                                      std::uint64_t max_bytes) const {
    const std::string prefix = std::string(kAttachmentDirectory) + "/";
    if (!relative_path.starts_with(prefix) ||
        !Uuid::parse_canonical(relative_path.substr(prefix.size()))) {
        return std::unexpected(AppError::validation("附件路径不在附件目录中。"));
    }
    constexpr std::string_view kOutside = "附件路径越过工作区边界。";
    auto resolved = KW_TRY(detail::resolve_confined(root_, root_ / std::string(relative_path),
                                                    "无法解析附件路径：", kOutside));
    // A link inside the folder may lead elsewhere in the workspace: only files that lie in
    // the attachments folder itself are attachments.
    auto folder = KW_TRY(detail::resolve_confined(root_, root_ / kAttachmentDirectory,
                                                  "无法解析附件路径：", kOutside));
    if (resolved.parent_path() != folder)
        return std::unexpected(AppError::validation(kOutside));
    // A size over max_bytes is rejected from stat before any byte is read.
    if (auto st = detail::stat_path(resolved);
        st && static_cast<std::uint64_t>(st->st_size) > max_bytes) {
        return std::unexpected(AppError::validation("附件过大，无法打开。"));
    }
    return detail::read_confined_file(root_, resolved, "无法读取附件：", kOutside);
}

}  // namespace kithward_core::workspace
