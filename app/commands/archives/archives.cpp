/*
 * Handles a person's archives: listing, fetching, previewing, creating text and uploaded-file
 * archives, deleting, parsing, and applying parsed suggestions to the linked person. Each handler
 * first scans the workspace with common::scan_workspace and finds its entity in that scan. It then
 * builds a mutation and passes it to common::write_create, write_update or delete_entity, whose
 * result carries the persistence status. doc_to_archive turns a stored document back into a
 * PersonArchive, filling in the person's name from the same scan. An upload's bytes reach the
 * attachment store before its record is written, and a refused create or a committed delete may
 * then remove a file that no record names.
 */
#include "app/commands/archives/archives.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "app/commands/people/people.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/storage.hpp"

namespace kithward_lib::commands::archives {
namespace {

using common::get_opt_str;
using common::get_str_def;
using common::MutationResult;
using core_ws::EntityKind;

// Not-found message for delete_archive; the other archive lookups here pass kArchiveNotFound.
constexpr std::string_view kArchiveGone = "档案不存在或已被删除。";
constexpr std::string_view kPersonNotFound = "人物不存在。";
constexpr std::string_view kSummaryEllipsis = "...";
// Counted in bytes, not characters: a longer text is cut at or before this byte and
// kSummaryEllipsis is added, so a summary can run to 103 bytes.
constexpr std::size_t kSummaryBytes = 100;

// Every stored time field written here (created_at, updated_at, parsed_at, applied_at) goes
// through this one formatter, so they share a format.
std::string now_text(kithward_core::time::Timestamp now) {
    return kithward_core::time::format_offset(now);
}

// An archive as its file stores it: the record, and the digest of an uploaded file, which
// only the file keeps.
struct StoredArchive : PersonArchive {
    std::optional<std::string> sha256;
};
// Field list for StoredArchive: PersonArchive's fields followed by sha256, so set_fields on a
// StoredArchive also writes the digest.
constexpr auto record_fields(std::type_identity<StoredArchive>) {
    return common::fields(record_fields(std::type_identity<PersonArchive>{}),
                          field("sha256", &StoredArchive::sha256));
}

// The new archive's file: the record's members as set (an unset one is left out), linked to
// `person`, made at `now`.
core_ws::EntityMutation new_archive_mutation(StoredArchive archive,
                                             const core_ws::EntityDocument& person,
                                             const kithward_core::Uuid& writer,
                                             kithward_core::time::Timestamp now) {
    auto mutation = common::new_entity_mutation(EntityKind::Archive, writer, now);
    // parse_status always starts as pending, whatever the caller set; parse_archive later sets it
    // to parsed.
    archive.parse_status = "pending";
    archive.created_at = now_text(now);
    // updated_at copies created_at, so a new record's two stamps are equal.
    archive.updated_at = archive.created_at;
    common::set_fields(mutation, archive, common::Unsent::Kept);
    // Stores the link to `person` in person_id; the readers below treat the stored value as a
    // UUID.
    common::set_link<PersonArchive, &PersonArchive::person_id>(mutation, person);
    return mutation;
}

// The number of the person an archive belongs to: 0 when its "person_id" is no UUID.
std::int64_t archive_person_number(const core_ws::EntityDocument& document) {
    // Example: a person_id that is not a UUID yields 0 rather than an error, so list_archives just
    // compares 0 against the requested person.
    auto id = common::uuid_field(document, "person_id");
    return id ? common::local_id(*id) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Records.

PersonArchive doc_to_archive(const core_ws::EntityDocument& document,
                             const common::ScannedWorkspace& workspace) {
    // person_name is not stored in the archive, so it is looked up in the scan given by the
    // caller.
    PersonArchive a = common::doc_to<PersonArchive>(document);
    // A link to a person missing from the scan leaves person_name at its default instead of
    // failing.
    if (const auto* person = workspace.find(EntityKind::Person, a.person_id)) {
        a.person_name = get_str_def(*person, "name");
    }
    return a;
}

std::string summarize(std::string_view text) {
    // A text of at most kSummaryBytes is returned whole, with no ellipsis.
    if (text.size() <= kSummaryBytes) {
        return std::string(text);
    }
    // text[kSummaryBytes] exists because size exceeds it, and it is the first byte dropped.
    // Example: 120 bytes of three-byte characters; byte 100 is the middle byte of the character at
    // 99..101, so cut steps back to 99 and 33 whole characters are kept.
    std::size_t cut = kSummaryBytes;
    // Back to the start of a character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) {
        --cut;
    }
    // The ellipsis is added after the cut, so the result can exceed kSummaryBytes by the
    // ellipsis's length.
    return std::string(text.substr(0, cut)) + std::string(kSummaryEllipsis);
}

// ---------------------------------------------------------------------------------------
// Arguments.

args::ArgResult<UploadArchivePayload> read_upload_archive_payload(json::Text text) {
    // The keys the page is told, read by their places below.
    static constexpr auto kFields = dispatch::record_keys<UploadArchiveRequest>();
    // The array form and the index-based reads below depend on this order; the assert stops the
    // build if the request's keys are reordered.
    static_assert(kFields[0] == "person_id" && kFields[1] == "title" && kFields[2] == "notes" &&
                  kFields[3] == "file_name" && kFields[4] == "mime_type" && kFields[5] == "bytes");
    // The slice of each field's value in `text.text`; empty when absent.
    std::string_view slices[std::size(kFields)];
    const std::string_view whole = text.text;
    // Leading white space is skipped only to choose the form: an object, an array, or anything
    // else, which is refused.
    const std::size_t start = json::skip_white_space(whole, 0);
    if (start < whole.size() && whole[start] == '{') {
        // lazy_members gives each member's key with the offset and length of its raw value, so
        // each value stays as unparsed text until it is read below.
        auto members = json::lazy_members(whole);
        if (!members)
            return args::refuse(members.error().to_string());
        std::vector<bool> seen(std::size(kFields), false);
        for (const json::Member& member : *members) {
            // Keys outside kFields are ignored. A known key that appears twice is refused instead
            // of letting one value win.
            for (std::size_t i = 0; i < std::size(kFields); ++i) {
                if (member.key != kFields[i])
                    continue;
                if (seen[i]) {
                    return args::refuse(fmt::format("duplicate field `{}`", member.key));
                }
                seen[i] = true;
                slices[i] = whole.substr(member.offset, member.length);
            }
        }
    } else if (start < whole.size() && whole[start] == '[') {
        // Array form: elements are taken in kFields order, and skip_value finds each element's end
        // without building a value.
        std::size_t pos = json::skip_white_space(whole, start + 1);
        std::size_t count = 0;
        while (pos < whole.size() && whole[pos] != ']') {
            auto end = json::skip_value(whole, pos);
            if (!end)
                return args::refuse(end.error().to_string());
            // A seventh element is refused before it is stored, so slices never gets more than six
            // entries; the message counts the element that overflowed.
            if (count >= std::size(kFields)) {
                return args::refuse(
                    fmt::format("invalid length {}, expected fewer elements in array", count + 1));
            }
            slices[count++] = whole.substr(pos, *end - pos);
            pos = json::skip_white_space(whole, *end);
            if (pos < whole.size() && whole[pos] == ',')
                pos = json::skip_white_space(whole, pos + 1);
        }
        // Unlike the object form, the array must hold all six positions, though a position may be
        // null.
        if (count < std::size(kFields)) {
            return args::refuse(fmt::format(
                "invalid length {}, expected struct UploadArchivePayload with 6 elements", count));
        }
    } else {
        return args::refuse("invalid type: expected struct UploadArchivePayload");
    }

    // Parses one sliced value on its own, keeping key order.
    auto parse_small = [](std::string_view slice) -> args::ArgResult<json::Value> {
        auto value = json::parse_ordered(slice);
        if (!value)
            return args::refuse(value.error().to_string());
        return std::move(*value);
    };
    auto text_field = [&](std::size_t i,
                          bool required) -> args::ArgResult<std::optional<std::string>> {
        // An absent key and an explicit null are treated alike: they are refused only when the
        // field is required.
        if (slices[i].empty() || slices[i] == "null") {
            if (required)
                return args::refuse(fmt::format("missing field `{}`", kFields[i]));
            return std::optional<std::string>();
        }
        const json::Value value = KW_TRY(parse_small(slices[i]));
        return std::optional<std::string>(KW_TRY(args::read_string(value)));
    };

    UploadArchivePayload payload;
    // person_id has no optional form: only its absence is checked here, and its value must read as
    // an i64.
    if (slices[0].empty())
        return args::refuse("missing field `person_id`");
    const json::Value person_value = KW_TRY(parse_small(slices[0]));
    payload.person_id = KW_TRY(args::read_i64(person_value));
    payload.title = KW_TRY(text_field(1, false));
    payload.notes = KW_TRY(text_field(2, false));
    // file_name is required, so text_field either refuses or returns a filled optional, which is
    // unwrapped here.
    payload.file_name = *KW_TRY(text_field(3, true));
    payload.mime_type = KW_TRY(text_field(4, false));
    if (slices[5].empty())
        return args::refuse("missing field `bytes`");
    // A bad byte array is not refused here. Its error is kept in bytes_error and the payload is
    // returned, so create_upload_archive reports it with its own validation message.
    auto bytes = json::read_byte_array(slices[5]);
    if (!bytes) {
        payload.bytes_error = std::move(bytes.error());
        return payload;
    }
    payload.bytes.assign(bytes->begin(), bytes->end());
    return payload;
}

// ---------------------------------------------------------------------------------------
// Handlers.

CommandResult<common::PaginatedResponse<PersonArchive>> list_archives(ArchiveQuery query,
                                                                      const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    // The query is lowercased once and each title and notes is lowercased per document, so
    // matching ignores case.
    const std::optional<std::string> needle =
        query.q ? std::optional(kithward_core::text::to_lower(*query.q)) : std::nullopt;
    std::vector<const core_ws::EntityDocument*> matches;
    for (const core_ws::EntityDocument* document : workspace.of_kind(EntityKind::Archive)) {
        // The person filter runs first, then the text filter. A document passes if either its
        // title or its notes contains the needle, e.g. q "Trip" matches the title "Summer trip".
        if (query.person_id && archive_person_number(*document) != *query.person_id)
            continue;
        if (needle) {
            const std::string title =
                kithward_core::text::to_lower(get_str_def(*document, "title"));
            const std::string notes =
                kithward_core::text::to_lower(get_str_def(*document, "notes"));
            if (title.find(*needle) == std::string::npos &&
                notes.find(*needle) == std::string::npos) {
                continue;
            }
        }
        matches.push_back(document);
    }
    // Only matching documents go to paginate, which applies limit and offset; each one is
    // converted with doc_to_archive against the same scan.
    return common::paginate<PersonArchive>(matches, query.limit, query.offset,
                                           [&](const core_ws::EntityDocument& document) {
                                               return doc_to_archive(document, workspace);
                                           });
}

CommandResult<PersonArchive> get_archive(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    // A missing archive becomes a not-found error from find_entity and returns early through
    // KW_TRY.
    auto archive =
        KW_TRY(common::find_entity(workspace, EntityKind::Archive, id, kArchiveNotFound));
    return doc_to_archive(*archive, workspace);
}

CommandResult<ArchivePreview> preview_archive(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const core_ws::EntityDocument& document =
        *KW_TRY(common::find_entity(workspace, EntityKind::Archive, id, kArchiveNotFound));
    ArchivePreview preview = common::doc_to<ArchivePreview>(document);
    // An uploaded text, Markdown or HTML file is previewed as its text, as a text archive
    // is; the page shows it as text (markup included, never run).
    if (!preview.content) {
        // attachment_text is tried only when the record carries no content. A file it cannot give
        // as text leaves the preview as doc_to built it.
        if (auto file = attachment_text(document, state)) {
            preview.preview_type = std::move(file->kind);
            preview.content = std::move(file->text);
        }
    }
    return preview;
}

CommandResult<MutationResult<PersonArchive>> create_text_archive(TextArchivePayload payload,
                                                                 const AppState& state) {
    // The writer and the time are taken once; the same now stamps created_at, updated_at and the
    // mutation.
    const auto writer = common::actor(state);
    const auto now = kithward_core::time::now();
    auto workspace = KW_TRY(common::scan_workspace(state));
    auto person = KW_TRY(
        common::find_entity(workspace, EntityKind::Person, payload.person_id, kPersonNotFound));

    StoredArchive archive;
    archive.title = std::move(payload.title);
    // A text archive keeps its content in content_text, which preview_archive and parse_archive
    // read before trying any attachment.
    archive.archive_type = "text";
    archive.content_text = std::move(payload.content_text);
    archive.notes = std::move(payload.notes);
    auto mutation = new_archive_mutation(std::move(archive), *person, writer, now);
    // The returned record is converted against the scan made before the write, so person_name
    // comes from that scan.
    return common::write_create(state, EntityKind::Archive, std::move(mutation),
                                [&](const core_ws::EntityDocument& document) {
                                    return doc_to_archive(document, workspace);
                                });
}

CommandResult<MutationResult<PersonArchive>> create_upload_archive(UploadArchivePayload payload,
                                                                   const AppState& state) {
    // A byte array that failed to read is reported first, as a validation error carrying the
    // reader's message.
    if (payload.bytes_error) {
        return std::unexpected(CommandError::from(kithward_core::AppError::validation(
            fmt::format("附件内容必须是 0 到 255 之间的整数：{}", *payload.bytes_error))));
    }
    // Empty uploads and uploads over kMaxUploadBytes are refused before any scan or storage.
    if (payload.bytes.empty() || payload.bytes.size() > kMaxUploadBytes) {
        return std::unexpected(CommandError::from(
            kithward_core::AppError::validation("附件必须大于 0 字节且不超过 25 MiB。")));
    }
    auto workspace = KW_TRY(common::scan_workspace(state));
    auto person = KW_TRY(
        common::find_entity(workspace, EntityKind::Person, payload.person_id, kPersonNotFound));
    const auto writer = common::actor(state);
    const auto now = kithward_core::time::now();

    // The record is judged before the bytes are stored: one that cannot be saved (notes or
    // a file name beyond the cap) must leave no file behind. The path and hash it will hold
    // have fixed lengths, so placeholders of those lengths measure it exactly.
    const std::size_t size = payload.bytes.size();
    StoredArchive archive;
    archive.title = payload.title ? std::move(*payload.title) : payload.file_name;
    archive.archive_type = "file";
    archive.file_name = std::move(payload.file_name);
    // The default Uuid is used here only for the length of its string; the real stored path
    // replaces it after storage.
    archive.stored_path =
        fmt::format("{}/{}", core_ws::kAttachmentDirectory, kithward_core::Uuid().to_string());
    // 64 characters, the length of a hex SHA-256 digest; it is replaced by the real digest after
    // storage.
    archive.sha256 = std::string(64, '0');
    archive.size_bytes = static_cast<std::int64_t>(size);
    archive.mime_type = std::move(payload.mime_type);
    archive.notes = std::move(payload.notes);
    auto mutation = new_archive_mutation(std::move(archive), *person, writer, now);
    // A refusal here returns before write_attachment is called, so an oversized record stores no
    // bytes.
    KW_TRY(core_ws::refuse_oversized_write(EntityKind::Archive, mutation));

    // Straight to the attachment store: bytes are never queued in the outbox.
    auto stored =
        KW_TRY(state.workspace.with_storage([&](const core_ws::WorkspaceStorage& storage) {
            // The pair's first member is the stored path and its second is the digest; both are
            // written into the mutation below.
            return storage.write_attachment(payload.bytes);
        }));
    std::string().swap(payload.bytes);  // the bytes are on disk; free them before the write
    mutation.set_field("stored_path", json::Value(stored.first));
    mutation.set_field("sha256", json::Value(std::move(stored.second)));
    auto written = common::write_create(state, EntityKind::Archive, std::move(mutation),
                                        [&](const core_ws::EntityDocument& document) {
                                            return doc_to_archive(document, workspace);
                                        });
    if (!written) {
        // Refused (a queued write keeps its file): no record will ever name the file. A
        // removal that fails leaves it as before; the refusal is what the user is told.
        (void)state.workspace.with_storage([&](const core_ws::WorkspaceStorage& storage) {
            return storage.remove_attachment(stored.first);
        });
    }
    // written is returned unchanged; the outcome of the cleanup never alters it.
    return written;
}

CommandResult<MutationResult<>> delete_archive(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const core_ws::EntityDocument& archive =
        *KW_TRY(common::find_entity(workspace, EntityKind::Archive, id, kArchiveGone));
    auto deleted = common::delete_entity(state, EntityKind::Archive, archive);
    if (!deleted || deleted->persistence != common::PersistenceStatus::Committed) {
        // A queued tombstone has not reached the folder yet: its file stays until then.
        return deleted;
    }
    // The user was promised the stored file goes with the archive. Only a path that no
    // other live archive still names is removed; a failed removal is told, not fatal.
    auto stored_path = get_opt_str(archive, "stored_path");
    // An archive with no stored_path, such as a text archive, has no file to remove.
    if (!stored_path)
        return deleted;
    // The scan was made before the delete, so the deleted archive is still in it and is skipped by
    // address. Example: when two archives name the same path, deleting one leaves the file for the
    // other.
    for (const core_ws::EntityDocument* other : workspace.of_kind(EntityKind::Archive)) {
        if (other != &archive && get_str_def(*other, "stored_path") == *stored_path) {
            return deleted;
        }
    }
    auto removed = state.workspace.with_storage([&](const core_ws::WorkspaceStorage& storage) {
        return storage.remove_attachment(*stored_path);
    });
    if (!removed) {
        // The warning rides on the committed result; the deletion still reports success.
        deleted->warnings.push_back(common::AppWarning{
            "attachment_not_removed",
            fmt::format("档案已删除，但附件文件未能删除：{}", removed.error().message)});
    }
    return deleted;
}

CommandResult<MutationResult<PersonArchive>> parse_archive(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const core_ws::EntityDocument& archive =
        *KW_TRY(common::find_entity(workspace, EntityKind::Archive, id, kArchiveNotFound));
    const auto now = kithward_core::time::now();
    // update_mutation starts from the archive as scanned, stamped with this actor and time.
    auto mutation = common::update_mutation(archive, common::actor(state), now);
    // What parsing finds; a parse error from before is cleared to null.
    PersonArchive parsed;
    parsed.parse_status = "parsed";
    // A text archive's text, or else an uploaded text file's (an HTML page's shown words).
    std::string text = get_opt_str(archive, "content_text").value_or("");
    if (text.empty()) {
        if (auto file = attachment_text(archive, state))
            text = file->kind == "html" ? html_visible_text(file->text) : std::move(file->text);
    }
    // An archive with no text at all gets an empty summary instead of an error.
    parsed.parsed_summary = summarize(text);
    parsed.parsed_at = now_text(now);
    using P = PersonArchive;
    // Only the four listed fields are written; parse_error is never set here, so Unsent::Null
    // writes it as null.
    common::set_fields(mutation, parsed,
                       common::fields_of<P, &P::parse_status, &P::parse_error, &P::parsed_summary,
                                         &P::parsed_at>(),
                       common::Unsent::Null);
    // updated_at takes the same now as parsed_at.
    common::stamp_updated(mutation, now);
    return common::write_update(state, EntityKind::Archive, archive, std::move(mutation),
                                [&](const core_ws::EntityDocument& document) {
                                    return doc_to_archive(document, workspace);
                                });
}

namespace {

// The fields of a person that the person commands write, and so the only suggestions an
// archive may apply; each is checked with the person payload's own reader.
constexpr std::string_view kPersonFields[] = {"name",
                                              "avatar",
                                              "nickname",
                                              "phone",
                                              "wechat",
                                              "email",
                                              "telegram",
                                              "whatsapp",
                                              "social_accounts",
                                              "city",
                                              "organization_id",
                                              "title",
                                              "relationship_type",
                                              "is_starred",
                                              "importance",
                                              "closeness",
                                              "trust_level",
                                              "source",
                                              "notes",
                                              "preferences",
                                              "cautions",
                                              "birthday",
                                              "anniversary",
                                              "next_follow_up_at",
                                              "tag_ids"};

bool is_empty_value(const json::Value* value) {
    // Absent, null and empty-string values count as empty; 0, false, an empty array and an empty
    // object do not.
    if (value == nullptr || value->is_null())
        return true;
    const auto* text = value->if_string();
    return text != nullptr && text->empty();
}

// Whether `value` can be written as the person's field `name` under the person commands'
// rules: the payload reader accepts it, a text is not blank once trimmed, a reference
// names an existing entity.
bool writable_person_field(std::string_view name, const json::Value& value,
                           const common::ScannedWorkspace& workspace) {
    // A name outside kPersonFields is refused before any reading, so an archive can never write
    // other person fields.
    if (std::ranges::find(kPersonFields, name) == std::end(kPersonFields))
        return false;
    json::Object probe;
    // read_record needs a name, so a one-dash name is supplied unless the field being tested is
    // name itself.
    probe.emplace("name", name == "name" ? value : json::Value("-"));
    probe.insert_or_assign(std::string(name), value);
    // The probe is read by the same reader the person commands use, so a value of the wrong type
    // or range fails here.
    auto read = common::read_record<persons::PersonPayload>(json::Value(std::move(probe)));
    if (!read)
        return false;
    if (const auto* text = value.if_string()) {
        // A string must still hold text after trimming: "  " passes the reader but is refused
        // here.
        return !kithward_core::text::trim_white_space(*text).empty();
    }
    if (name == "organization_id") {
        // A reference is writable only if the scan holds that organization.
        return read->organization_id &&
               workspace.find(EntityKind::Organization, *read->organization_id) != nullptr;
    }
    if (name == "tag_ids") {
        // tag_ids passes when at least one listed tag exists in the scan; an empty list fails,
        // because any_of over nothing is false.
        return read->tag_ids && std::ranges::any_of(*read->tag_ids, [&](std::int64_t tag) {
                   return workspace.find(EntityKind::Tag, tag) != nullptr;
               });
    }
    return true;
}

}  // namespace

CommandResult<MutationResult<ArchiveApplyResult>> apply_archive_to_person(
    std::int64_t id, std::optional<ArchiveApplyPayload> payload, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const core_ws::EntityDocument& archive =
        *KW_TRY(common::find_entity(workspace, EntityKind::Archive, id, kArchiveNotFound));
    // A malformed link and a person missing from the scan give two different not-found errors.
    auto person_uuid = common::uuid_field(archive, "person_id");
    if (!person_uuid)
        return std::unexpected(common::not_found("档案中的人物 ID 无效。"));
    const core_ws::EntityDocument* person = workspace.find(EntityKind::Person, *person_uuid);
    if (person == nullptr)
        return std::unexpected(common::not_found("档案关联的人物不存在。"));

    const json::Value* suggestions = nullptr;
    // The suggestions live in parsed_fields. When that field is missing or not an object, parsed
    // is null and nothing is applied.
    if (auto it = archive.fields.find("parsed_fields"); it != archive.fields.end()) {
        suggestions = &it->second;
    }
    const json::Object* parsed = suggestions != nullptr ? suggestions->if_object() : nullptr;
    std::vector<std::string> names;
    // An explicit selected_fields list wins, even an empty one, which applies nothing; otherwise
    // every suggested key is tried in the object's order.
    if (payload && payload->selected_fields) {
        names = *payload->selected_fields;
    } else if (parsed != nullptr) {
        for (const auto& [key, value] : *parsed)
            names.push_back(key);  // byte order
    }
    // overwrite defaults to false, so without a payload only the person's empty fields are filled.
    const bool overwrite = payload && payload->overwrite.value_or(false);

    ArchiveApplyResult result;
    json::Object accepted;  // name -> suggestion, later read as one person payload
    if (parsed != nullptr) {
        for (const std::string& name : names) {
            auto suggestion = parsed->find(name);
            const json::Value* value = suggestion != parsed->end() ? &suggestion->second : nullptr;
            // A name with no suggestion, or with an empty one, is skipped rather than refused.
            if (is_empty_value(value)) {
                result.skipped_fields.push_back(name);
                continue;
            }
            auto current = person->fields.find(name);
            const bool person_has_value =
                current != person->fields.end() && !is_empty_value(&current->second);
            // Example: the person's city is "Paris" and the archive suggests "Lyon". Without
            // overwrite, city is skipped; with overwrite, it is applied only if
            // writable_person_field accepts it.
            if ((person_has_value && !overwrite) ||
                !writable_person_field(name, *value, workspace)) {
                result.skipped_fields.push_back(name);
                continue;
            }
            accepted.insert_or_assign(name, *value);
            result.applied_fields.push_back(name);
        }
    }
    // When nothing is applied, no write happens: the archive is returned as scanned and the result
    // is reported as committed, listing the skipped names.
    if (result.applied_fields.empty()) {
        result.archive = doc_to_archive(archive, workspace);
        return MutationResult<ArchiveApplyResult>::committed(std::move(result));
    }

    // Every accepted value passed the reader alone; together they read the same way. A
    // name that was not applied stays as it is (a blank name changes nothing).
    if (!accepted.contains("name"))
        accepted.emplace("name", json::Value(""));
    // All accepted values are read together into one person payload; if that fails, the error
    // returns before any write.
    auto person_payload =
        common::read_record<persons::PersonPayload>(json::Value(std::move(accepted)));
    if (!person_payload) {
        return std::unexpected(CommandError::from(std::move(person_payload.error())));
    }
    const auto writer = common::actor(state);
    const auto now = kithward_core::time::now();
    auto person_mutation = persons::person_update_mutation(*person, std::move(*person_payload),
                                                           workspace, writer, now);
    common::stamp_updated(person_mutation, now);
    // The person is written first. If that write fails, the function returns here and the archive
    // gets no applied_at.
    auto person_write = KW_TRY(
        common::write_update(state, EntityKind::Person, *person, std::move(person_mutation),
                             [](const core_ws::EntityDocument&) { return common::Empty{}; }));

    // A fresh time is taken for the archive write, after the person write.
    const auto stamped = kithward_core::time::now();
    auto archive_mutation = common::update_mutation(archive, writer, stamped);
    PersonArchive applied;
    applied.applied_at = now_text(stamped);
    // Only applied_at is listed and Unsent::Kept is used, so every other archive field stays as it
    // is.
    common::set_fields(archive_mutation, applied,
                       common::fields_of<PersonArchive, &PersonArchive::applied_at>(),
                       common::Unsent::Kept);
    common::stamp_updated(archive_mutation, stamped);
    // If this write fails after the person write has gone through, the error is returned and
    // nothing here undoes the person update.
    auto archive_write = KW_TRY(common::write_update(state, EntityKind::Archive, archive,
                                                     std::move(archive_mutation),
                                                     [&](const core_ws::EntityDocument& document) {
                                                         return doc_to_archive(document, workspace);
                                                     }));
    // The archive as written, converted with doc_to_archive, becomes the result's archive.
    result.archive = std::move(archive_write.data);
    std::vector<MutationResult<>> units;
    // Both writes are reduced to unit results so that combine_unit_mutations can merge their
    // persistence, operation ids and warnings into one result carrying `result`.
    units.push_back(common::detail::with_data(std::move(person_write), common::Empty{}));
    units.push_back(common::detail::with_data(
        MutationResult<>{common::Empty{}, archive_write.persistence,
                         std::move(archive_write.operation_id), std::move(archive_write.warnings)},
        common::Empty{}));
    return common::combine_unit_mutations(std::move(result), std::move(units));
}

}  // namespace kithward_lib::commands::archives
