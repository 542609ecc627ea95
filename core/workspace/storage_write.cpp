// Durable writes: entity files under optimistic versions, tombstones, attachments, and the
// one way of putting bytes into the workspace (temporary file, sync, rename, directory
// sync). Every write works relative to a directory descriptor whose place beneath the
// root was checked after it was opened, so a link planted between the checks and the
// write cannot lead the bytes elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/os.hpp"
#include "core/text.hpp"
#include "core/workspace/codec.hpp"
#include "core/workspace/fields.hpp"
#include "core/workspace/numeric.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/storage_detail.hpp"

namespace kithward_core::workspace {

namespace {

using detail::UniqueFd;

constexpr std::string_view kOutsideDirectory = "实体目录越过工作区边界。";
constexpr std::uint64_t kMaxRevision = static_cast<std::uint64_t>(kMaxSafeInteger);

// A destination whose directory is held open.
struct Destination {
    std::filesystem::path path;  // canonical directory joined with the file name
    UniqueFd directory;
    std::string name;
};

using os::full_sync;

// The durable replace inside an open directory, its failures worded as the storage words
// them.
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
    return std::unexpected(detail::unavailable_errno(prefix, replaced.error().error));
}

// Walks `directory` down from `root`, creating missing folders, and keeps the final
// folder open. Each level is opened and its place checked before the next one is made
// inside it, so folders are only ever created beneath the root.
Result<Destination> open_destination(const std::filesystem::path& root,
                                     const std::filesystem::path& directory,
                                     std::string_view file_name) {
    auto rest = detail::strip_prefix(root.native(), directory.native());
    if (!rest)
        return std::unexpected(AppError::validation(kOutsideDirectory));
    for (const detail::Component& c : *rest) {
        if (c.kind != detail::Component::Kind::Normal) {
            return std::unexpected(AppError::validation(kOutsideDirectory));
        }
    }
    auto current_fd =
        detail::open_confined_directory(root, root, "无法检查实体目录：", kOutsideDirectory);
    if (!current_fd)
        return std::unexpected(std::move(current_fd.error()));
    std::filesystem::path current = root;
    for (const detail::Component& c : *rest) {
        std::string component(c.text);
        std::filesystem::path candidate = current / component;
        struct stat st {};
        if (::fstatat(current_fd->get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return std::unexpected(detail::unavailable_errno("无法检查实体目录：", errno));
            }
            if (::mkdirat(current_fd->get(), component.c_str(), 0777) != 0) {
                if (errno != EEXIST) {
                    return std::unexpected(detail::unavailable_errno("无法创建实体目录：", errno));
                }
            } else if (int e = full_sync(current_fd->get()); e != 0) {
                return std::unexpected(
                    detail::unavailable_errno("无法刷新新实体目录的父目录：", e));
            }
        }
        auto resolved =
            detail::resolve_confined(root, candidate, "无法解析实体目录：", kOutsideDirectory);
        if (!resolved)
            return std::unexpected(std::move(resolved.error()));
        auto resolved_st = detail::stat_path(*resolved);
        if (!resolved_st || !S_ISDIR(resolved_st->st_mode)) {
            return std::unexpected(AppError::validation("实体目录路径不是文件夹。"));
        }
        auto next = detail::open_confined_directory(root, *resolved, "无法解析实体目录：",
                                                    kOutsideDirectory);
        if (!next)
            return std::unexpected(std::move(next.error()));
        *current_fd = std::move(*next);
        current = std::move(*resolved);
    }
    return Destination{current / std::string(file_name), std::move(*current_fd),
                       std::string(file_name)};
}

// Puts freshly encoded bytes at the destination; the version the file now stands at.
Result<EntityVersion> store(const Destination& destination, const Result<std::string>& encoded,
                            std::uint64_t revision) {
    if (!encoded)
        return std::unexpected(encoded.error());
    if (auto written = replace_in(destination.directory.get(), destination.name, *encoded);
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    return EntityVersion{revision, content_hash(*encoded)};
}

enum class Presence { Missing, FileOrLink, Other };

// The destination's own status, a link at the last component not followed.
std::expected<Presence, int> look_at(const Destination& destination) {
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

bool is_float_text(std::string_view t) {
    return t.find_first_of(".eE") != std::string_view::npos;
}

bool numbers_equal(const json::Number& a, const json::Number& b) {
    std::string_view ta = a.text(), tb = b.text();
    bool fa = is_float_text(ta), fb = is_float_text(tb);
    if (fa != fb)
        return false;
    if (!fa) {
        auto normalise = [](std::string_view t) {
            bool negative = !t.empty() && t[0] == '-';
            if (negative)
                t.remove_prefix(1);
            std::size_t zeros = t.find_first_not_of('0');
            t = zeros == std::string_view::npos ? std::string_view() : t.substr(zeros);
            return std::pair(negative && !t.empty(), t);
        };
        return normalise(ta) == normalise(tb);
    }
    auto da = a.as_double(), db = b.as_double();
    if (da && db)
        return *da == *db;
    return ta == tb;
}

// Objects built in code may be Records; both kinds compare by key.
template <typename Visit>
bool for_each_member(const json::Value& v, Visit&& visit) {
    if (const json::Object* o = v.if_object()) {
        for (const auto& [key, value] : *o) {
            if (!visit(key, value))
                return false;
        }
        return true;
    }
    for (const auto& [key, value] : v.if_record()->entries) {
        if (!visit(key, value))
            return false;
    }
    return true;
}

std::size_t member_count(const json::Value& v) {
    if (const json::Object* o = v.if_object())
        return o->size();
    return v.if_record()->entries.size();
}

bool is_object_like(const json::Value& v) {
    return v.is_object() || v.is_record();
}

// ---- Tombstone records ------------------------------------------------------------------

struct TombstoneRecord {
    std::uint32_t schema_version = 0;
    std::string type;
    std::string entity_type;
    Uuid id;
    std::uint64_t revision = 0;
    time::Timestamp updated_at;
    Uuid updated_by;
};

ReadResult<TombstoneRecord> read_tombstone_record(const json::Value& value) {
    TombstoneRecord record;
    constexpr std::size_t kFields = 7;
    static constexpr std::string_view kNames[kFields] = {
        "schema_version", "type", "entity_type", "id", "revision", "updated_at", "updated_by"};
    bool seen[kFields] = {};
    auto visited = fields::visit_fields(
        value, "TombstoneRecord",
        {kNames[0], kNames[1], kNames[2], kNames[3], kNames[4], kNames[5], kNames[6]},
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
        });
    if (!visited)
        return std::unexpected(visited.error());
    for (std::size_t i = 0; i < kFields; ++i) {
        if (!seen[i])
            return std::unexpected(ReadError{fields::missing_field(value, kNames[i])});
    }
    return record;
}

struct TombstoneFile {
    Uuid id;
    std::string bytes;  // exactly the bytes that were checked
    json::Value value;  // and their value
};

Result<TombstoneFile> read_tombstone_file(const std::filesystem::path& root,
                                          const std::filesystem::path& path,
                                          std::string_view expected_kind) {
    constexpr std::string_view kOutside = "墓碑路径越过工作区边界。";
    auto resolved = detail::resolve_confined(root, path, "无法解析墓碑路径：", kOutside);
    if (!resolved)
        return std::unexpected(std::move(resolved.error()));
    auto components = detail::split_components(path.native());
    if (components.empty() || components.back().kind != detail::Component::Kind::Normal ||
        !text::is_valid_utf8(components.back().text)) {
        return std::unexpected(AppError::corrupt("墓碑文件名无效。"));
    }
    auto parts = detail::split_name(components.back().text);
    if (!parts.extension || *parts.extension != "json") {
        return std::unexpected(AppError::corrupt("墓碑文件扩展名必须是 JSON。"));
    }
    if (parts.stem.empty())
        return std::unexpected(AppError::corrupt("墓碑文件名无效。"));
    auto named = Uuid::parse(parts.stem);
    if (!named)
        return std::unexpected(AppError::corrupt("墓碑文件名必须是 UUID。"));
    if (named->to_string() != parts.stem) {
        return std::unexpected(AppError::corrupt("墓碑文件名必须是规范 UUID。"));
    }
    auto bytes = detail::read_confined_file(root, *resolved, "无法读取墓碑：", kOutside);
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    auto value = detail::parse_stored_json(*bytes, "墓碑 JSON 损坏：");
    if (!value)
        return std::unexpected(std::move(value.error()));
    auto record = read_tombstone_record(*value);
    if (!record) {
        return std::unexpected(
            AppError::corrupt(fmt::format("墓碑 JSON 损坏：{}", record.error().message)));
    }
    if (record->schema_version != 1 || record->type != "tombstone") {
        return std::unexpected(AppError::corrupt("墓碑格式无效。"));
    }
    if (record->entity_type != expected_kind) {
        return std::unexpected(AppError::corrupt("墓碑实体类型与 Workspace 路径不匹配。"));
    }
    if (record->id != *named) {
        return std::unexpected(AppError::corrupt("墓碑 ID 与 Workspace 文件名不匹配。"));
    }
    return TombstoneFile{record->id, std::move(*bytes), std::move(*value)};
}

// Whether `id` of `kind` has a tombstone. A tombstone that cannot be read leaves the
// answer open, which refuses the write rather than risk reviving a deleted entity.
Result<bool> is_tombstoned(const std::filesystem::path& root, EntityKind kind, const Uuid& id) {
    std::filesystem::path top = root / kTombstoneDirectory;
    auto top_listing = WorkspaceStorage::open_mutation_tombstone_directory(root, top);
    if (!top_listing)
        return std::unexpected(std::move(top_listing.error()));
    if (!*top_listing)
        return false;
    top_listing->reset();

    std::string_view kind_name = kind_text(kind);
    auto listing = WorkspaceStorage::open_mutation_tombstone_directory(root, top / kind_name);
    if (!listing)
        return std::unexpected(std::move(listing.error()));
    if (!*listing)
        return false;

    std::optional<std::string> fault;
    for (;;) {
        auto entry = (*listing)->next();
        if (!entry) {
            if (!fault)
                fault = entry.error().message;
            continue;  // a failed listing reports its end next
        }
        if (!*entry)
            break;
        if (detail::is_temporary_name((*entry)->name))
            continue;
        auto tombstone = read_tombstone_file(root, (*listing)->path() / (*entry)->name, kind_name);
        if (!tombstone) {
            if (!fault)
                fault = tombstone.error().message;
            continue;
        }
        if (tombstone->id == id)
            return true;
    }
    if (fault) {
        return std::unexpected(
            AppError::unavailable(fmt::format("无法确认 {} 墓碑状态：{}", kind_name, *fault)));
    }
    return false;
}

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

// ---- Module functions -------------------------------------------------------------------

Result<void> sync_directory(const std::filesystem::path& directory, std::string_view context) {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(detail::unavailable_errno(fmt::format("{}：", context), errno));
    if (int e = full_sync(fd.get()); e != 0) {
        return std::unexpected(detail::unavailable_errno(fmt::format("{}：", context), e));
    }
    return {};
}

Result<void> atomic_replace(const std::filesystem::path& target, std::string_view bytes) {
    auto components = detail::split_components(target.native());
    if (components.empty() || components.back().kind != detail::Component::Kind::Normal) {
        return std::unexpected(AppError::validation("实体缺少父目录。"));
    }
    std::filesystem::path parent = target.parent_path();
    if (parent.empty())
        parent = ".";
    UniqueFd directory(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory)
        return std::unexpected(detail::unavailable_errno("无法创建临时文件：", errno));
    return replace_in(directory.get(), components.back().text, bytes);
}

Result<std::filesystem::path> confined_destination(const std::filesystem::path& root,
                                                   const std::filesystem::path& directory,
                                                   std::string_view file_name) {
    auto destination = open_destination(root, directory, file_name);
    if (!destination)
        return std::unexpected(std::move(destination.error()));
    return std::move(destination->path);
}

Result<std::string> encode_json_value(const json::Value& value) {
    if (auto violation = validate_json_value(value)) {
        return std::unexpected(AppError::validation(*violation));
    }
    std::string out = json::to_pretty_string(value);
    out += '\n';
    return out;
}

EntityDocument apply_entity_mutation(const EntityMutation& mutation,
                                     const EntityDocument* current) {
    EntityDocument document;
    document.envelope = mutation.envelope;
    if (current != nullptr)
        document.fields = current->fields;
    for (const auto& [name, change] : mutation.fields) {
        if (const json::Value* value = change.if_set()) {
            document.fields.insert_or_assign(name, *value);
        } else if (change.is_remove()) {
            if (auto it = document.fields.find(name); it != document.fields.end()) {
                document.fields.erase(it);
            }
        }
    }
    if (const std::string* body = mutation.body.if_set()) {
        document.body = *body;
    } else if (mutation.body.is_preserve() && current != nullptr) {
        document.body = current->body;
    }
    return document;
}

bool raw_json_values_equal(const json::Value& a, const json::Value& b) {
    if (is_object_like(a) || is_object_like(b)) {
        if (!is_object_like(a) || !is_object_like(b))
            return false;
        if (member_count(a) != member_count(b))
            return false;
        return for_each_member(a, [&](const std::string& key, const json::Value& value) {
            const json::Value* other = b.find(key);
            return other != nullptr && raw_json_values_equal(value, *other);
        });
    }
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
        case json::Type::Null:
            return true;
        case json::Type::Bool:
            return *a.if_bool() == *b.if_bool();
        case json::Type::String:
            return *a.if_string() == *b.if_string();
        case json::Type::Number:
            return numbers_equal(*a.if_number(), *b.if_number());
        case json::Type::Array: {
            const json::Array& x = *a.if_array();
            const json::Array& y = *b.if_array();
            if (x.size() != y.size())
                return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!raw_json_values_equal(x[i], y[i]))
                    return false;
            }
            return true;
        }
        default:
            return false;
    }
}

// Whether `next` holds the stored business content. With `as_written`, only what the file
// would hold counts: fields named like an envelope key are left out of `next` (encoding
// replaces them by the envelope's values and a decoded document never holds them), and so
// is the body of a JSON file, which the codec does not write.
bool business_content_matches(const EntityDocument& next, const VersionedEntity& current,
                              const std::filesystem::path& destination, bool as_written) {
    const EntityDocument& stored = current.document;
    if (next.envelope.schema_version != stored.envelope.schema_version ||
        next.envelope.type != stored.envelope.type || next.envelope.id != stored.envelope.id) {
        return false;
    }
    std::size_t kept = 0;
    for (const auto& [key, value] : next.fields) {
        if (as_written && is_envelope_key(key))
            continue;
        ++kept;
        auto it = stored.fields.find(key);
        if (it == stored.fields.end() || !raw_json_values_equal(value, it->second))
            return false;
    }
    if (kept != stored.fields.size())
        return false;
    const std::filesystem::path name = destination.filename();
    auto parts = detail::split_name(name.native());
    if (parts.extension && *parts.extension == "md") {
        return next.body.value_or(std::string()) == stored.body.value_or(std::string());
    }
    // A JSON file holds no body, whatever the document carried.
    return as_written || next.body == stored.body;
}

// ---- WorkspaceStorage writes --------------------------------------------------------------

Result<std::optional<DirectoryListing>> WorkspaceStorage::open_mutation_tombstone_directory(
    const std::filesystem::path& root, const std::filesystem::path& directory) {
    auto st = detail::lstat_path(directory);
    if (!st) {
        if (st.error() == ENOENT)
            return std::optional<DirectoryListing>();
        return std::unexpected(detail::unavailable_errno("无法检查墓碑目录：", st.error()));
    }
    if (!S_ISDIR(st->st_mode)) {
        return std::unexpected(AppError::unavailable("墓碑目录状态不可用，未执行实体写入。"));
    }
    auto outside = AppError::unavailable("无法确认墓碑目录：墓碑目录越过工作区边界。");
    auto resolved = detail::canonical_path(directory);
    if (!resolved) {
        return std::unexpected(detail::unavailable_errno("无法解析墓碑目录：", resolved.error()));
    }
    if (!is_confined(root, *resolved))
        return std::unexpected(outside);
    auto listing = DirectoryListing::open(*resolved);
    if (!listing) {
        return std::unexpected(detail::unavailable_errno("无法读取墓碑目录：", listing.error()));
    }
    if (!detail::descriptor_is_confined(root, listing->fd(), *resolved)) {
        return std::unexpected(outside);
    }
    return std::optional<DirectoryListing>(std::move(*listing));
}

Result<Uuid> WorkspaceStorage::read_tombstone(const std::filesystem::path& root,
                                              const std::filesystem::path& path,
                                              std::string_view expected_kind) {
    auto tombstone = read_tombstone_file(root, path, expected_kind);
    if (!tombstone)
        return std::unexpected(std::move(tombstone.error()));
    return tombstone->id;
}

Result<MutationOutcome> WorkspaceStorage::write_entity(
    EntityKind kind, const EntityMutation& mutation, const WritePrecondition& precondition) const {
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

    auto tombstoned = is_tombstoned(root_, kind, envelope.id);
    if (!tombstoned)
        return std::unexpected(std::move(tombstoned.error()));
    if (*tombstoned) {
        return MutationOutcome{MutationOutcome::Conflict{root_ / relative, std::nullopt}};
    }

    auto destination = open_destination(root_, root_ / layout.directory, file_name);
    if (!destination)
        return std::unexpected(std::move(destination.error()));
    auto presence = look_at(*destination);
    if (!presence) {
        return std::unexpected(detail::unavailable_errno("无法检查现有实体：", presence.error()));
    }
    const WritePrecondition::Absent* absent =
        std::get_if<WritePrecondition::Absent>(&precondition.condition);
    if (*presence == Presence::Missing) {
        if (!absent) {
            return MutationOutcome{MutationOutcome::Conflict{destination->path, std::nullopt}};
        }
        EntityDocument document = apply_entity_mutation(mutation, nullptr);
        if (auto valid = validate_document_for_encode(document); !valid) {
            return std::unexpected(std::move(valid.error()));
        }
        auto version = store(*destination, encode_document(destination->path, document),
                             document.envelope.revision);
        if (!version)
            return std::unexpected(std::move(version.error()));
        return MutationOutcome{MutationOutcome::Created{destination->path, std::move(*version)}};
    }
    if (*presence == Presence::Other) {
        return std::unexpected(AppError::corrupt("现有实体目标不是可读取的普通文件。"));
    }

    auto current = read_entity_with_version(relative);
    if (!current)
        return std::unexpected(std::move(current.error()));
    EntityDocument merged = apply_entity_mutation(mutation, &current->document);
    if (auto valid = validate_document_for_encode(merged); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    if (business_content_matches(merged, *current, destination->path, false)) {
        return MutationOutcome{
            MutationOutcome::Unchanged{destination->path, std::move(current->version)}};
    }
    const EntityVersion* expected = precondition.if_matches();
    if (expected == nullptr || *expected != current->version) {
        // The file may already hold this very write: an outbox row is replayed again when
        // the program ended after the write but before the row was removed. The modules
        // that keep a field "updated_at" never match above (the file cannot hold that
        // field), so the repeat is judged on what the file would hold; a real conflict
        // differs in more than bookkeeping.
        if (business_content_matches(merged, *current, destination->path, true)) {
            return MutationOutcome{
                MutationOutcome::Unchanged{destination->path, std::move(current->version)}};
        }
        return MutationOutcome{
            MutationOutcome::Conflict{destination->path, std::move(current->version)}};
    }
    std::uint64_t stored = current->version.revision;
    if (stored >= kMaxRevision) {
        return std::unexpected(
            AppError::conflict("实体 revision 已达到 Workspace Format 1 安全整数上限。"));
    }
    if (merged.envelope.revision != stored + 1) {
        return std::unexpected(
            AppError::validation("条件更新必须使用当前 revision 的 checked next value。"));
    }
    auto version = store(*destination, encode_document(destination->path, merged), stored + 1);
    if (!version)
        return std::unexpected(std::move(version.error()));
    return MutationOutcome{MutationOutcome::Updated{destination->path, std::move(*version)}};
}

Result<MutationOutcome> WorkspaceStorage::write_tombstone(
    EntityKind kind, const Uuid& id, std::uint64_t revision, time::Timestamp updated_at,
    const Uuid& updated_by, const WritePrecondition& precondition) const {
    std::string_view kind_name = kind_text(kind);
    auto destination = open_destination(root_, root_ / kTombstoneDirectory / kind_name,
                                        fmt::format("{}.json", id.to_string()));
    if (!destination)
        return std::unexpected(std::move(destination.error()));

    json::Value next = tombstone_object(kind, id, revision, updated_at, updated_by);
    if (auto violation = validate_json_value(next)) {
        return std::unexpected(AppError::validation(*violation));
    }
    auto presence = look_at(*destination);
    if (!presence) {
        return std::unexpected(detail::unavailable_errno("无法检查现有墓碑：", presence.error()));
    }
    const bool absent = std::holds_alternative<WritePrecondition::Absent>(precondition.condition);
    if (*presence == Presence::Missing) {
        if (!absent) {
            return MutationOutcome{MutationOutcome::Conflict{destination->path, std::nullopt}};
        }
        auto version = store(*destination, encode_json_value(next), revision);
        if (!version)
            return std::unexpected(std::move(version.error()));
        return MutationOutcome{MutationOutcome::Created{destination->path, std::move(*version)}};
    }
    if (*presence == Presence::Other) {
        return std::unexpected(AppError::corrupt("现有墓碑目标不是可读取的普通文件。"));
    }

    // The value judged by the tombstone reader is the one merged, and its bytes are the
    // ones hashed, so a file changed between two reads cannot slip in unchecked.
    auto existing_file = read_tombstone_file(root_, destination->path, kind_name);
    if (!existing_file)
        return std::unexpected(std::move(existing_file.error()));
    const json::Object* existing_object = existing_file->value.if_object();
    if (existing_object == nullptr) {
        return std::unexpected(AppError::corrupt("墓碑 JSON 必须是对象。"));
    }
    json::Object merged = *existing_object;
    for (const auto& [key, value] : *next.if_object())
        merged.insert_or_assign(key, value);

    std::optional<std::uint64_t> stored;
    if (auto it = existing_object->find("revision"); it != existing_object->end()) {
        if (const json::Number* n = it->second.if_number(); n && n->is_integer()) {
            stored = n->as_u64();
        }
    }
    if (!stored)
        return std::unexpected(AppError::corrupt("墓碑 revision 无效。"));
    EntityVersion current{*stored, content_hash(existing_file->bytes)};

    if (merged == *existing_object) {
        return MutationOutcome{MutationOutcome::Unchanged{destination->path, std::move(current)}};
    }
    const EntityVersion* expected = precondition.if_matches();
    if (expected == nullptr || *expected != current) {
        return MutationOutcome{MutationOutcome::Conflict{destination->path, std::move(current)}};
    }
    if (*stored >= kMaxRevision) {
        return std::unexpected(
            AppError::conflict("墓碑 revision 已达到 Workspace Format 1 安全整数上限。"));
    }
    if (revision != *stored + 1) {
        return std::unexpected(
            AppError::validation("条件墓碑更新必须使用当前 revision 的 checked next value。"));
    }
    auto version = store(*destination, encode_json_value(json::Value(std::move(merged))), revision);
    if (!version)
        return std::unexpected(std::move(version.error()));
    return MutationOutcome{MutationOutcome::Updated{destination->path, std::move(*version)}};
}

Result<std::pair<std::string, std::string>> WorkspaceStorage::write_attachment(
    std::string_view bytes) const {
    std::filesystem::path folder = root_ / kAttachmentDirectory;
    if (::mkdir(folder.c_str(), 0777) == 0) {
        // The new folder's entry must be durable before a caller records a path inside it.
        if (auto synced = sync_directory(root_, "无法刷新新实体目录的父目录"); !synced) {
            return std::unexpected(std::move(synced.error()));
        }
    } else if (int e = errno; e != EEXIST) {
        return std::unexpected(detail::unavailable_errno("无法创建附件目录：", e));
    } else if (auto st = detail::stat_path(folder); !st || !S_ISDIR(st->st_mode)) {
        return std::unexpected(detail::unavailable_errno("无法创建附件目录：", EEXIST));
    }
    std::string name = Uuid::new_v4().to_string();
    auto destination = open_destination(root_, folder, name);
    if (!destination)
        return std::unexpected(std::move(destination.error()));
    if (auto written = replace_in(destination->directory.get(), destination->name, bytes);
        !written) {
        return std::unexpected(std::move(written.error()));
    }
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
        detail::resolve_confined(root_, directory, "无法解析附件目录：", kOutsideDirectory);
    if (!resolved)
        return std::unexpected(std::move(resolved.error()));
    auto folder =
        detail::open_confined_directory(root_, *resolved, "无法打开附件目录：", kOutsideDirectory);
    if (!folder)
        return std::unexpected(std::move(folder.error()));
    struct stat st {};
    if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {};
        return std::unexpected(detail::unavailable_errno("无法删除附件：", errno));
    }
    if (!S_ISREG(st.st_mode))
        return std::unexpected(AppError::validation("附件不是普通文件。"));
    if (::unlinkat(folder->get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(detail::unavailable_errno("无法删除附件：", errno));
    if (int e = full_sync(folder->get()); e != 0)
        return std::unexpected(detail::unavailable_errno("无法刷新附件目录：", e));
    return {};
}

}  // namespace kithward_core::workspace
