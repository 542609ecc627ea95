// Durable writes: entity files under optimistic versions, attachments, and the one way
// of putting bytes into the workspace (temporary file, sync, rename, directory sync).
// Every write works relative to a directory descriptor whose place beneath the root was
// checked after it was opened, so a link planted between the checks and the write cannot
// lead the bytes elsewhere. Tombstones are written in storage_tombstone.cpp through the
// same versioned ladder (write_versioned below).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/os/os.hpp"
#include "core/workspace/codec.hpp"
#include "core/workspace/numeric.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/storage_detail.hpp"

namespace kithward_core::workspace {

namespace detail {

Result<void> replace_in(int directory, std::string_view name, std::string_view bytes) {
    auto replaced = os::replace_file_at(directory, name, bytes);
    if (replaced)
        return {};
    using Step = os::ReplaceFault::Step;
    std::string_view prefix;
    switch (replaced.error().step) {
        case Step::OpenDirectory:
        case Step::Create:
            prefix = "无法创建临时文件：";
            break;
        case Step::Write:
            prefix = "无法写入临时文件：";
            break;
        case Step::Commit:
            prefix = "无法提交实体文件：";
            break;
        case Step::SyncDirectory:
            prefix = "无法刷新实体目录：";
            break;
    }
    return std::unexpected(AppError::from_errno(prefix, replaced.error().error));
}

}  // namespace detail

namespace {

using detail::replace_in;

using detail::Destination;
using detail::UniqueFd;
using os::full_sync;

constexpr std::string_view kOutsideDirectory = "实体目录越过工作区边界。";
constexpr std::uint64_t kMaxRevision = static_cast<std::uint64_t>(kMaxSafeInteger);

// The wording of a failed put, as replace_in words it.
AppError put_error(const os::ReplaceFault& fault) {
    using Step = os::ReplaceFault::Step;
    switch (fault.step) {
        case Step::OpenDirectory:
        case Step::Create:
            return AppError::from_errno("无法创建临时文件：", fault.error);
        case Step::Write:
            return AppError::from_errno("无法写入临时文件：", fault.error);
        case Step::Commit:
            return AppError::from_errno("无法提交实体文件：", fault.error);
        case Step::SyncDirectory:
            break;
    }
    return AppError::from_errno("无法刷新实体目录：", fault.error);
}

// A versioned file is refused on reading beyond kMaxEntityBytes; a write that would leave
// one is refused before anything is written.
Result<void> within_cap(std::string_view bytes) {
    if (bytes.size() <= kMaxEntityBytes)
        return {};
    return std::unexpected(AppError::validation(
        fmt::format("内容过大，无法保存。保存后的文件将有 {} 字节，上限为 {} 字节。", bytes.size(),
                    kMaxEntityBytes)));
}

// Whether the open file is the stored file of `version`: its bytes hash to the version's.
bool holds_version(int fd, const EntityVersion& version) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMaxEntityBytes) {
        return false;
    }
    auto bytes = detail::read_all(fd, static_cast<std::size_t>(st.st_size), kMaxEntityBytes);
    return bytes && content_hash(*bytes) == version.content_hash;
}

enum class Presence { Missing, FileOrLink, Other };

// The destination's own status, a link at the last component not followed.
std::expected<Presence, int> look_at(const Destination& destination) {
    if (!destination.directory)
        return Presence::Missing;  // a judged write into a folder not made yet
    struct stat st {};
    if (::fstatat(destination.directory.get(), destination.name.c_str(), &st,
                  AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return Presence::Missing;
        return std::unexpected(errno);
    }
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
        return Presence::FileOrLink;
    return Presence::Other;
}

constexpr detail::VersionedFile::Texts kEntityTexts{
    .inspect_prefix = "无法检查现有实体：",
    .not_regular = "现有实体目标不是可读取的普通文件。",
    .revision_limit = "实体 revision 已达到 Workspace Format 1 安全整数上限。",
    .not_next = "条件更新必须使用当前 revision 的 checked next value。",
};

// An entity file under the versioned ladder: the mutation applied over the stored
// document.
class EntityWrite final : public detail::VersionedFile {
  public:
    EntityWrite(const WorkspaceStorage& storage, const EntityMutation& mutation,
                const std::string& relative, const std::filesystem::path& path)
        : VersionedFile(kEntityTexts),
          storage_(storage),
          mutation_(mutation),
          relative_(relative),
          path_(path) {}

    Result<std::string> encode_new() override {
        EntityDocument document = apply_entity_mutation(mutation_, nullptr);
        KW_TRY(validate_document_for_encode(document));
        return encode_document(path_, document);
    }

    Result<Stored> merge_stored() override {
        current_ = KW_TRY(storage_.read_entity_with_version(relative_));
        merged_ = apply_entity_mutation(mutation_, &current_->document);
        KW_TRY(validate_document_for_encode(merged_));
        return Stored{current_->version,
                      business_content_matches(merged_, *current_, path_, false)};
    }

    // The file may already hold this very write: an outbox row is replayed again when the
    // program ended after the write but before the row was removed. The modules that keep
    // a field "updated_at" never count as unchanged (the file cannot hold that field), so
    // the repeat is judged on what the file would hold; a real conflict differs in more
    // than bookkeeping.
    bool holds_write() const override {
        return business_content_matches(merged_, *current_, path_, true);
    }

    Result<std::string> encode_merged() override { return encode_document(path_, merged_); }

  private:
    const WorkspaceStorage& storage_;
    const EntityMutation& mutation_;
    const std::string& relative_;
    const std::filesystem::path& path_;
    std::optional<VersionedEntity> current_;
    EntityDocument merged_;
};

}  // namespace

namespace detail {

Result<Destination> open_destination(const std::filesystem::path& root,
                                     const std::filesystem::path& directory,
                                     std::string_view file_name, WriteMode mode) {
    auto rest = strip_prefix(root.native(), directory.native());
    if (!rest)
        return std::unexpected(AppError::validation(kOutsideDirectory));
    for (const Component& c : *rest) {
        if (c.kind != Component::Kind::Normal) {
            return std::unexpected(AppError::validation(kOutsideDirectory));
        }
    }
    auto current_fd =
        KW_TRY(open_confined_directory(root, root, "无法检查实体目录：", kOutsideDirectory));
    std::filesystem::path current = root;
    for (const Component& c : *rest) {
        std::string component(c.text);
        std::filesystem::path candidate = current / component;
        struct stat st {};
        if (::fstatat(current_fd.get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return std::unexpected(AppError::from_errno("无法检查实体目录：", errno));
            }
            if (mode == WriteMode::JudgeOnly)
                return Destination{directory / std::string(file_name), UniqueFd(),
                                   std::string(file_name)};
            if (::mkdirat(current_fd.get(), component.c_str(), 0777) != 0) {
                if (errno != EEXIST) {
                    return std::unexpected(AppError::from_errno("无法创建实体目录：", errno));
                }
            } else if (int e = full_sync(current_fd.get()); e != 0) {
                return std::unexpected(AppError::from_errno("无法刷新新实体目录的父目录：", e));
            }
        }
        auto resolved =
            KW_TRY(resolve_confined(root, candidate, "无法解析实体目录：", kOutsideDirectory));
        auto resolved_st = stat_path(resolved);
        if (!resolved_st || !S_ISDIR(resolved_st->st_mode)) {
            return std::unexpected(AppError::validation("实体目录路径不是文件夹。"));
        }
        current_fd = KW_TRY(
            open_confined_directory(root, resolved, "无法解析实体目录：", kOutsideDirectory));
        current = std::move(resolved);
    }
    return Destination{current / std::string(file_name), std::move(current_fd),
                       std::string(file_name)};
}

namespace {

// One pass of the versioned ladder; nullopt when another program changed the file while the
// new bytes were being written, so that the pass decided on a file that is gone.
Result<std::optional<MutationOutcome>> write_versioned_once(const Destination& destination,
                                                            const WritePrecondition& precondition,
                                                            std::uint64_t revision,
                                                            VersionedFile& file, WriteMode mode) {
    const VersionedFile::Texts& texts = file.texts;
    auto presence = look_at(destination);
    if (!presence)
        return std::unexpected(AppError::from_errno(texts.inspect_prefix, presence.error()));
    if (*presence == Presence::Missing) {
        if (!std::holds_alternative<WritePrecondition::Absent>(precondition.condition)) {
            return MutationOutcome{MutationOutcome::Conflict{destination.path, std::nullopt}};
        }
        std::string bytes = KW_TRY(file.encode_new());
        KW_TRY(within_cap(bytes));
        if (mode == WriteMode::JudgeOnly) {
            return MutationOutcome{MutationOutcome::Created{
                destination.path, EntityVersion{revision, content_hash(bytes)}}};
        }
        auto staged = os::StagedFile::write(destination.directory.get(), destination.name, bytes);
        if (!staged)
            return std::unexpected(put_error(staged.error()));
        auto placed = staged->place_new();
        if (!placed)
            return std::unexpected(put_error(placed.error()));
        if (!*placed)
            return std::nullopt;  // created meanwhile by another program
        return MutationOutcome{MutationOutcome::Created{
            destination.path, EntityVersion{revision, content_hash(bytes)}}};
    }
    if (*presence == Presence::Other)
        return std::unexpected(AppError::corrupt(texts.not_regular));

    auto stored = KW_TRY(file.merge_stored());
    if (stored.unchanged) {
        return MutationOutcome{
            MutationOutcome::Unchanged{destination.path, std::move(stored.version)}};
    }
    const EntityVersion* expected = precondition.if_matches();
    if (expected == nullptr || *expected != stored.version) {
        if (file.holds_write()) {
            return MutationOutcome{
                MutationOutcome::Unchanged{destination.path, std::move(stored.version)}};
        }
        return MutationOutcome{
            MutationOutcome::Conflict{destination.path, std::move(stored.version)}};
    }
    if (stored.version.revision >= kMaxRevision)
        return std::unexpected(AppError::conflict(texts.revision_limit));
    if (revision != stored.version.revision + 1)
        return std::unexpected(AppError::validation(texts.not_next));
    std::string bytes = KW_TRY(file.encode_merged());
    KW_TRY(within_cap(bytes));
    if (mode == WriteMode::JudgeOnly) {
        return MutationOutcome{MutationOutcome::Updated{
            destination.path, EntityVersion{revision, content_hash(bytes)}}};
    }
    auto staged = os::StagedFile::write(destination.directory.get(), destination.name, bytes);
    if (!staged)
        return std::unexpected(put_error(staged.error()));
    // Writing and syncing took a while: the stored file is judged again right before the
    // rename, and the file the rename displaced once more after it (swap_in swaps it back
    // should an edit of another program have landed in between).
    auto is_stored = [&](int fd) { return holds_version(fd, stored.version); };
    auto placed = staged->swap_in(is_stored);
    if (!placed)
        return std::unexpected(put_error(placed.error()));
    if (!*placed)
        return std::nullopt;
    return MutationOutcome{
        MutationOutcome::Updated{destination.path, EntityVersion{revision, content_hash(bytes)}}};
}

}  // namespace

Result<MutationOutcome> write_versioned(const Destination& destination,
                                        const WritePrecondition& precondition,
                                        std::uint64_t revision, VersionedFile& file,
                                        WriteMode mode) {
    // A file that another program changed under the write is judged afresh: the new
    // version conflicts with the write's precondition, or already holds the write.
    constexpr int kPasses = 3;
    for (int pass = 1;; ++pass) {
        auto outcome =
            KW_TRY(write_versioned_once(destination, precondition, revision, file, mode));
        if (outcome)
            return std::move(*outcome);
        if (pass == kPasses) {
            return MutationOutcome{MutationOutcome::Conflict{destination.path, std::nullopt}};
        }
    }
}

}  // namespace detail

// ---- Module functions -------------------------------------------------------------------

Result<void> sync_directory(const std::filesystem::path& directory, std::string_view context) {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(AppError::from_errno(fmt::format("{}：", context), errno));
    if (int e = full_sync(fd.get()); e != 0) {
        return std::unexpected(AppError::from_errno(fmt::format("{}：", context), e));
    }
    return {};
}

Result<std::filesystem::path> confined_destination(const std::filesystem::path& root,
                                                   const std::filesystem::path& directory,
                                                   std::string_view file_name) {
    return std::move(KW_TRY(detail::open_destination(root, directory, file_name)).path);
}

Result<void> refuse_oversized_write(EntityKind kind, const EntityMutation& mutation) {
    const EntityDirectory& layout = entity_directory(kind);
    // Cheap first: escaping makes a text at most six times as long (JSON's \u0001 for one
    // byte), so below an eighth of the cap the file cannot reach it; only a large write is
    // encoded here.
    std::size_t raw = mutation.body.if_set() ? mutation.body.if_set()->size() : 0;
    for (const auto& [name, change] : mutation.fields) {
        raw += name.size();
        if (const json::Value* value = change.if_set())
            raw += json::to_string(*value).size();
    }
    if (raw < kMaxEntityBytes / 8)
        return {};
    auto bytes = encode_document(fmt::format("x.{}", layout.extension), mutation.materialize());
    if (!bytes)
        return {};  // the write reports its own failure
    return within_cap(*bytes);
}

Result<std::string> encode_json_value(const json::Value& value) {
    if (auto violation = validate_json_value(value)) {
        return std::unexpected(AppError::validation(*violation));
    }
    std::string out = json::to_pretty_string(value);
    out += '\n';
    return out;
}

Result<MutationOutcome> WorkspaceStorage::write_entity(EntityKind kind,
                                                       const EntityMutation& mutation,
                                                       const WritePrecondition& precondition,
                                                       std::optional<bool> tombstoned,
                                                       WriteMode mode) const {
    const EntityEnvelope& envelope = mutation.envelope;
    if (envelope.schema_version != 1) {
        return std::unexpected(
            AppError::validation("仅允许写入 schema_version 1 的 Workspace 实体。"));
    }
    if (envelope.type != kind_text(kind)) {
        return std::unexpected(AppError::validation("实体类型与目标 Workspace 目录不匹配。"));
    }
    const EntityDirectory& layout = entity_directory(kind);
    std::string file_name = kind == EntityKind::Profile
                                ? std::string("profile.md")
                                : fmt::format("{}.{}", envelope.id.to_string(), layout.extension);
    std::string relative = fmt::format("{}/{}", layout.directory, file_name);

    if (tombstoned ? *tombstoned : KW_TRY(detail::is_tombstoned(root_, kind, envelope.id))) {
        return MutationOutcome{MutationOutcome::Conflict{root_ / relative, std::nullopt}};
    }

    auto destination =
        KW_TRY(detail::open_destination(root_, root_ / layout.directory, file_name, mode));
    EntityWrite file(*this, mutation, relative, destination.path);
    return detail::write_versioned(destination, precondition, envelope.revision, file, mode);
}

Result<std::pair<std::string, std::string>> WorkspaceStorage::write_attachment(
    std::string_view bytes) const {
    std::filesystem::path folder = root_ / kAttachmentDirectory;
    if (::mkdir(folder.c_str(), 0777) == 0) {
        // The new folder's entry must be durable before a caller records a path inside it.
        KW_TRY(sync_directory(root_, "无法刷新新实体目录的父目录"));
    } else if (int e = errno; e != EEXIST) {
        return std::unexpected(AppError::from_errno("无法创建附件目录：", e));
    } else if (auto st = detail::stat_path(folder); !st || !S_ISDIR(st->st_mode)) {
        return std::unexpected(AppError::from_errno("无法创建附件目录：", EEXIST));
    }
    std::string name = Uuid::new_v4().to_string();
    auto destination = KW_TRY(detail::open_destination(root_, folder, name));
    KW_TRY(replace_in(destination.directory.get(), destination.name, bytes));
    return std::pair(fmt::format("{}/{}", kAttachmentDirectory, name), content_hash(bytes));
}

Result<void> WorkspaceStorage::remove_attachment(std::string_view relative_path) const {
    const std::string prefix = fmt::format("{}/", kAttachmentDirectory);
    if (!relative_path.starts_with(prefix) ||
        !Uuid::parse_canonical(relative_path.substr(prefix.size()))) {
        return std::unexpected(AppError::validation("附件路径不在附件目录中。"));
    }
    const std::string name(relative_path.substr(prefix.size()));
    const std::filesystem::path directory = root_ / kAttachmentDirectory;
    if (auto st = detail::lstat_path(directory); !st && st.error() == ENOENT)
        return {};
    auto resolved =
        KW_TRY(detail::resolve_confined(root_, directory, "无法解析附件目录：", kOutsideDirectory));
    auto folder = KW_TRY(
        detail::open_confined_directory(root_, resolved, "无法打开附件目录：", kOutsideDirectory));
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {};
        return std::unexpected(AppError::from_errno("无法删除附件：", errno));
    }
    if (!S_ISREG(st.st_mode))
        return std::unexpected(AppError::validation("附件不是普通文件。"));
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(AppError::from_errno("无法删除附件：", errno));
    if (int e = full_sync(folder.get()); e != 0)
        return std::unexpected(AppError::from_errno("无法刷新附件目录：", e));
    return {};
}

}  // namespace kithward_core::workspace
