// Tombstones: the record a deletion leaves in system/tombstones/<kind>/<id>.json, read
// back with its name and kind checked, looked up before an entity write (a deleted
// entity is never revived) and written under the same versioned ladder as entity files.
// Called as the other storage writes are: under the workspace service's lock.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/text/text.hpp"
#include "core/workspace/fields.hpp"
#include "core/workspace/numeric.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/storage_detail.hpp"

namespace kithward_core::workspace {

namespace {

// The seven members a stored tombstone must carry. The reader fills each from the JSON member at
// the same index in kFields and refuses a record that lacks any of them.
struct TombstoneRecord {
    std::uint32_t schema_version = 0;
    std::string type;
    std::string entity_type;
    Uuid id;
    std::uint64_t revision = 0;
    time::Timestamp updated_at;
    Uuid updated_by;
};

// json::visit_struct calls the lambda with each member's index into kFields. The switch stores
// that member's value, and the last index, 6 (updated_by), falls to the default case. A value of
// the wrong shape comes back from fields::store as a message, which fields::read_fault turns into
// the error that KW_TRY returns.
ReadResult<TombstoneRecord> read_tombstone_record(const json::Value& value) {
    static constexpr json::StructForm kForm{.name = "TombstoneRecord", .say_place = true};
    static constexpr std::array<std::string_view, 7> kFields = {
        "schema_version", "type", "entity_type", "id", "revision", "updated_at", "updated_by"};
    TombstoneRecord record;
    // seen[i] records that kFields[i] appeared, so the presence check runs only after every member
    // has been visited.
    bool seen[kFields.size()] = {};
    KW_TRY(fields::read_fault(json::visit_struct(
        value, kForm, kFields,
        [&](std::size_t index, const json::Value& v) -> std::optional<std::string> {
            seen[index] = true;
            switch (index) {
                case 0:
                    return fields::store(record.schema_version, fields::read_u32(v));
                case 1:
                    return fields::store(record.type, fields::read_string(v));
                case 2:
                    return fields::store(record.entity_type, fields::read_string(v));
                case 3:
                    return fields::store(record.id, deserialize_canonical_uuid(v));
                case 4:
                    return fields::store(record.revision, fields::read_u64(v));
                case 5:
                    return fields::store(record.updated_at, fields::read_timestamp(v));
                default:
                    return fields::store(record.updated_by, deserialize_canonical_uuid(v));
            }
        })));
    // Missing members are checked in kFields order, so a record lacking both id and revision
    // reports id.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (!seen[i])
            return std::unexpected(ReadError{json::missing_field(value, kForm, kFields[i])});
    }
    return record;
}

// bytes are kept unchanged beside their parsed value so that a caller can hash exactly what was
// judged. TombstoneWrite builds the stored version's content hash from them.
struct TombstoneFile {
    Uuid id;
    std::string bytes;  // exactly the bytes that were checked
    json::Value value;  // and their value
};

// Shared by the path resolving and the confined read, so a tombstone outside the root reads the
// same from either step.
constexpr std::string_view kTombstoneOutside = "墓碑路径越过工作区边界。";

// The id a tombstone's file name gives.
Result<Uuid> tombstone_name(const std::filesystem::path& path) {
    // Only the last component names the tombstone. It must be a Normal component of valid UTF-8
    // before it is parsed as a UUID, so an empty path or a last component of any other kind is
    // corrupt.
    auto components = detail::split_components(path.native());
    if (components.empty() || components.back().kind != detail::Component::Kind::Normal ||
        !text::is_valid_utf8(components.back().text)) {
        return std::unexpected(AppError::corrupt("墓碑文件名无效。"));
    }
    // Expects a name of the form <uuid>.json. The fault that uuid_file_name reports selects one of
    // the four texts passed here.
    auto named = detail::uuid_file_name(components.back().text, "json");
    if (!named) {
        return std::unexpected(AppError::corrupt(detail::uuid_name_fault_text(
            named.error(), {"墓碑文件扩展名必须是 JSON。", "墓碑文件名无效。",
                            "墓碑文件名必须是 UUID。", "墓碑文件名必须是规范 UUID。"})));
    }
    return *named;
}

// The tombstone `bytes` hold, checked against the kind its folder names and the id its
// file name gives.
Result<TombstoneFile> judge_tombstone(std::string bytes, const Uuid& named,
                                      std::string_view expected_kind) {
    // A parse failure is returned as is. The record check below adds its own prefix to the
    // reader's message.
    auto value = KW_TRY(detail::parse_stored_json(bytes, "墓碑 JSON 损坏："));
    auto record = read_tombstone_record(value);
    if (!record) {
        return std::unexpected(
            AppError::corrupt(fmt::format("墓碑 JSON 损坏：{}", record.error().message)));
    }
    // Only schema_version 1 with type "tombstone" is accepted, the same pair that tombstone_object
    // writes.
    if (record->schema_version != 1 || record->type != "tombstone") {
        return std::unexpected(AppError::corrupt("墓碑格式无效。"));
    }
    // The kind comes from the folder the file sits in. A tombstone of one kind filed under another
    // kind's folder is corrupt rather than skipped.
    if (record->entity_type != expected_kind) {
        return std::unexpected(AppError::corrupt("墓碑实体类型与 Workspace 路径不匹配。"));
    }
    // The id inside must equal the id the file name gives, so a copied or renamed tombstone cannot
    // mark a different entity as deleted.
    if (record->id != named) {
        return std::unexpected(AppError::corrupt("墓碑 ID 与 Workspace 文件名不匹配。"));
    }
    return TombstoneFile{record->id, std::move(bytes), std::move(value)};
}

Result<TombstoneFile> read_tombstone_file(const std::filesystem::path& root,
                                          const std::filesystem::path& path,
                                          std::string_view expected_kind) {
    // The path is resolved and confined before anything is read. The name is judged on the path as
    // given, not the resolved one, so a link's target name plays no part.
    auto resolved =
        KW_TRY(detail::resolve_confined(root, path, "无法解析墓碑路径：", kTombstoneOutside));
    const Uuid named = KW_TRY(tombstone_name(path));
    auto bytes =
        KW_TRY(detail::read_confined_file(root, resolved, "无法读取墓碑：", kTombstoneOutside));
    return judge_tombstone(std::move(bytes), named, expected_kind);
}

// A tombstone listed in a folder opened as confined. A plain file is read through the
// folder's descriptor without following a link, which needs no resolving of its path: on a
// large workspace that resolving, once per tombstone of the kind, was most of a write's
// time. Anything else, or a read that fails, takes the path-based read, whose answer it is.
Result<TombstoneFile> read_listed_tombstone(const std::filesystem::path& root,
                                            const DirectoryListing& listing,
                                            const std::string& name,
                                            std::string_view expected_kind) {
    // O_NOFOLLOW makes a link fail to open here, and O_NONBLOCK keeps a FIFO from stalling the
    // open. Either case, or a non-regular file, drops to the path-based read at the end.
    const std::filesystem::path path = listing.path() / name;
    detail::UniqueFd fd(
        ::openat(listing.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        // An invalid file name is returned at once instead of falling back, because the path-based
        // read would judge the same name the same way.
        const Uuid named = KW_TRY(tombstone_name(path));
        if (auto bytes = detail::read_all(fd.get(), static_cast<std::size_t>(st.st_size)))
            return judge_tombstone(std::move(*bytes), named, expected_kind);
    }
    return read_tombstone_file(root, path, expected_kind);
}

// Writes exactly the seven members read_tombstone_record requires, with schema_version 1 and type
// "tombstone", so judge_tombstone accepts what is written here.
json::Value tombstone_object(EntityKind kind, const Uuid& id, std::uint64_t revision,
                             time::Timestamp updated_at, const Uuid& updated_by) {
    json::Object object;
    object.emplace("entity_type", std::string(kind_text(kind)));
    object.emplace("id", id.to_string());
    object.emplace("revision", revision);
    object.emplace("schema_version", 1);
    object.emplace("type", "tombstone");
    object.emplace("updated_at", time::format_z(updated_at));
    object.emplace("updated_by", updated_by.to_string());
    return json::Value(std::move(object));
}

}  // namespace

namespace detail {

// The top folder is opened only to check that it exists and is confined. It is released before the
// kind's folder is opened. A missing folder at either level means nothing of that kind was
// deleted.
Result<bool> is_tombstoned(const std::filesystem::path& root, EntityKind kind, const Uuid& id) {
    std::filesystem::path top = root / kTombstoneDirectory;
    auto top_listing = KW_TRY(WorkspaceStorage::open_mutation_tombstone_directory(root, top));
    if (!top_listing)
        return false;
    top_listing.reset();

    std::string_view kind_name = kind_text(kind);
    auto listing =
        KW_TRY(WorkspaceStorage::open_mutation_tombstone_directory(root, top / kind_name));
    if (!listing)
        return false;

    // Only the first fault is kept. The scan still goes on, because a later tombstone may match
    // the id, and a match is a definite answer.
    std::optional<std::string> fault;
    for (;;) {
        auto entry = listing->next();
        if (!entry) {
            if (!fault)
                fault = entry.error().message;
            continue;  // a failed listing reports its end next
        }
        if (!*entry)
            break;
        // Temporary names are leftovers of staged writes, not tombstones, and are not judged.
        if (is_temporary_name((*entry)->name))
            continue;
        auto tombstone = read_listed_tombstone(root, *listing, (*entry)->name, kind_name);
        if (!tombstone) {
            if (!fault)
                fault = tombstone.error().message;
            continue;
        }
        if (tombstone->id == id)
            return true;
    }
    // A fault with no match cannot prove the entity was never deleted. For example, one corrupt
    // file and no matching id gives an unavailable error, not false.
    if (fault) {
        return std::unexpected(
            AppError::unavailable(fmt::format("无法确认 {} 墓碑状态：{}", kind_name, *fault)));
    }
    return false;
}

}  // namespace detail

// lstat does not follow a link, so a link in place of the folder is refused like any other
// non-directory. ENOENT alone yields an empty optional.
Result<std::optional<DirectoryListing>> WorkspaceStorage::open_mutation_tombstone_directory(
    const std::filesystem::path& root, const std::filesystem::path& directory) {
    auto st = detail::lstat_path(directory);
    if (!st) {
        if (st.error() == ENOENT)
            return std::optional<DirectoryListing>();
        return std::unexpected(AppError::from_errno("无法检查墓碑目录：", st.error()));
    }
    if (!S_ISDIR(st->st_mode)) {
        return std::unexpected(AppError::unavailable("墓碑目录状态不可用，未执行实体写入。"));
    }
    // Built once for the two confinement checks: on the resolved path, and on the opened
    // descriptor.
    auto outside = AppError::unavailable("无法确认墓碑目录：墓碑目录越过工作区边界。");
    auto resolved = detail::canonical_path(directory);
    if (!resolved) {
        return std::unexpected(AppError::from_errno("无法解析墓碑目录：", resolved.error()));
    }
    if (!is_confined(root, *resolved))
        return std::unexpected(outside);
    auto listing = DirectoryListing::open(*resolved);
    if (!listing) {
        return std::unexpected(AppError::from_errno("无法读取墓碑目录：", listing.error()));
    }
    // Checked again after opening, so a folder swapped between the path check and the open is
    // still refused.
    if (!detail::descriptor_is_confined(root, listing->fd(), *resolved)) {
        return std::unexpected(outside);
    }
    return std::optional<DirectoryListing>(std::move(*listing));
}

// Only the id survives. The bytes and value matter only to a write.
Result<Uuid> WorkspaceStorage::read_tombstone(const std::filesystem::path& root,
                                              const std::filesystem::path& path,
                                              std::string_view expected_kind) {
    return KW_TRY(read_tombstone_file(root, path, expected_kind)).id;
}

Result<Uuid> WorkspaceStorage::read_tombstone(const std::filesystem::path& root,
                                              const DirectoryListing& listing,
                                              const std::string& name,
                                              std::string_view expected_kind) {
    return KW_TRY(read_listed_tombstone(root, listing, name, expected_kind)).id;
}

namespace {

// The messages write_versioned uses for a tombstone, in place of the entity wording.
constexpr detail::VersionedFile::Texts kTombstoneTexts{
    .inspect_prefix = "无法检查现有墓碑：",
    .not_regular = "现有墓碑目标不是可读取的普通文件。",
    .revision_limit = "墓碑 revision 已达到 Workspace Format 1 安全整数上限。",
    .not_next = "条件墓碑更新必须使用当前 revision 的 checked next value。",
};

// A tombstone under the versioned ladder: the record's fields written over the stored
// file's, other members kept.
class TombstoneWrite final : public detail::VersionedFile {
  public:
    // root_ and path_ are held by reference, so the caller's path objects must outlive the write.
    // In write_tombstone they are the storage's root and destination.path.
    TombstoneWrite(const std::filesystem::path& root, const std::filesystem::path& path,
                   std::string_view kind_name, json::Value next)
        : VersionedFile(kTombstoneTexts),
          root_(root),
          path_(path),
          kind_name_(kind_name),
          next_(std::move(next)) {}

    // Used when no file exists yet: the new tombstone is written as it stands.
    Result<std::string> encode_new() override { return encode_json_value(next_); }

    // The value judged by the tombstone reader is the one merged, and its bytes are the
    // ones hashed, so a file changed between two reads cannot slip in unchecked.
    Result<Stored> merge_stored() override {
        // The stored file goes through the same name, kind and id checks as any read, before it is
        // merged.
        auto existing = KW_TRY(read_tombstone_file(root_, path_, kind_name_));
        const json::Object* existing_object = existing.value.if_object();
        if (existing_object == nullptr)
            return std::unexpected(AppError::corrupt("墓碑 JSON 必须是对象。"));
        // The merge starts from the stored members, and every member of next_ overrides its stored
        // counterpart. The merge is rebuilt on each pass of the ladder, which also refills merged_
        // after encode_merged moved it out.
        merged_ = *existing_object;
        for (const auto& [key, value] : *next_.if_object())
            merged_.insert_or_assign(key, value);

        // The stored revision must be an integer member. Without it, the version for the
        // precondition comparison cannot be formed.
        std::optional<std::uint64_t> stored;
        if (auto it = existing_object->find("revision"); it != existing_object->end()) {
            if (const json::Number* n = it->second.if_number(); n && n->is_integer()) {
                stored = n->as_u64();
            }
        }
        if (!stored)
            return std::unexpected(AppError::corrupt("墓碑 revision 无效。"));
        // The second value marks the write as unchanged when merging altered nothing. For example,
        // rewriting a tombstone with identical fields ends as Unchanged, and no file is replaced.
        return Stored{EntityVersion{*stored, content_hash(existing.bytes)},
                      merged_ == *existing_object};
    }

    // Moves merged_ out, so it must follow merge_stored within the same pass.
    Result<std::string> encode_merged() override {
        return encode_json_value(json::Value(std::move(merged_)));
    }

  private:
    const std::filesystem::path& root_;
    const std::filesystem::path& path_;
    std::string_view kind_name_;
    json::Value next_;
    json::Object merged_;
};

}  // namespace

// The destination folder is system/tombstones/<kind> and the file is <id>.json. Under
// WriteMode::JudgeOnly a missing folder is not created.
Result<MutationOutcome> WorkspaceStorage::write_tombstone(
    EntityKind kind, const Uuid& id, std::uint64_t revision, time::Timestamp updated_at,
    const Uuid& updated_by, const WritePrecondition& precondition, WriteMode mode) const {
    std::string_view kind_name = kind_text(kind);
    auto destination =
        KW_TRY(detail::open_destination(root_, root_ / kTombstoneDirectory / kind_name,
                                        fmt::format("{}.json", id.to_string()), mode));

    json::Value next = tombstone_object(kind, id, revision, updated_at, updated_by);
    // The value is checked before anything on disk is touched, so an invalid tombstone never
    // reaches the ladder.
    if (auto violation = validate_json_value(next)) {
        return std::unexpected(AppError::validation(*violation));
    }
    TombstoneWrite file(root_, destination.path, kind_name, std::move(next));
    // revision is the tombstone's new revision. Replacing an existing tombstone requires it to be
    // the stored revision plus one, and a matching precondition.
    return detail::write_versioned(destination, precondition, revision, file, mode);
}

}  // namespace kithward_core::workspace
