// Person archives: text notes and uploaded files attached to one person ("list_archives",
// "get_archive", "preview_archive", "create_text_archive", "create_upload_archive",
// "delete_archive"), their parsing ("parse_archive") and the copy of their suggested
// fields into the person ("apply_archive_to_person"). Archives are JSON entities of kind
// archive; uploaded bytes go straight to the workspace's "attachments" folder (never
// queued); the served file and its content type are in archive_files.cpp. Handlers run on
// the command thread, one at a time; they keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "app/dispatch/args.hpp"
#include "app/dispatch/file_route.hpp"
#include "app/dispatch/shape.hpp"

namespace kithward_lib::commands::archives {

namespace json = kithward_core::json;

inline constexpr std::size_t kMaxUploadBytes = 26'214'400;  // 25 MiB

// The message of an archive number that finds none.
inline constexpr std::string_view kArchiveNotFound = "档案不存在。";

struct PersonArchive {
    std::int64_t id = 0;
    std::int64_t person_id = 0;
    std::optional<std::string> person_name;
    std::string title;
    std::string archive_type;
    std::optional<std::string> file_name;
    std::optional<std::string> stored_path;
    std::optional<std::string> mime_type;
    std::optional<std::int64_t> size_bytes;
    std::optional<std::string> content_text;
    std::optional<std::string> parse_status;
    std::optional<std::string> parse_error;
    std::optional<std::string> parsed_summary;
    json::Value parsed_fields;  // null when missing
    std::optional<std::string> parsed_at;
    std::optional<std::string> applied_at;
    std::optional<std::string> notes;
    std::string created_at;
    std::string updated_at;
};
constexpr auto record_fields(std::type_identity<PersonArchive>) {
    using P = PersonArchive;
    return common::fields(
        field("id", &P::id), field("person_id", &P::person_id).stored_as(common::Stored::Link),
        field("person_name", &P::person_name).stored_as(common::Stored::Derived),
        field("title", &P::title), field("archive_type", &P::archive_type),
        field("file_name", &P::file_name), field("stored_path", &P::stored_path),
        field("mime_type", &P::mime_type), field("size_bytes", &P::size_bytes),
        field("content_text", &P::content_text), field("parse_status", &P::parse_status),
        field("parse_error", &P::parse_error), field("parsed_summary", &P::parsed_summary),
        field("parsed_fields", &P::parsed_fields), field("parsed_at", &P::parsed_at),
        field("applied_at", &P::applied_at), field("notes", &P::notes),
        field("created_at", &P::created_at), field("updated_at", &P::updated_at));
}

struct ArchivePreview {
    std::int64_t archive_id = 0;
    std::string preview_type;
    std::optional<std::string> content;
    std::optional<std::string> file_url;
    std::optional<std::string> file_name;
    std::optional<std::string> mime_type;
};
// Read from the archive's document: the page's names for the archive's number, type, text
// and stored path.
constexpr auto record_fields(std::type_identity<ArchivePreview>) {
    using A = ArchivePreview;
    return common::fields(field("archive_id", &A::archive_id).stored_under("id"),
                          field("preview_type", &A::preview_type).stored_under("archive_type"),
                          field("content", &A::content).stored_under("content_text"),
                          field("file_url", &A::file_url).stored_under("stored_path"),
                          field("file_name", &A::file_name), field("mime_type", &A::mime_type));
}

struct ArchiveApplyResult {
    PersonArchive archive;
    std::vector<std::string> applied_fields;
    std::vector<std::string> skipped_fields;
};
constexpr auto record_fields(std::type_identity<ArchiveApplyResult>) {
    using A = ArchiveApplyResult;
    return common::fields(field("archive", &A::archive),
                          field("applied_fields", &A::applied_fields),
                          field("skipped_fields", &A::skipped_fields));
}

struct ArchiveQuery : common::PageQuery {
    std::optional<std::int64_t> person_id;
};

struct TextArchivePayload {
    std::int64_t person_id = 0;
    std::string title;
    std::string content_text;
    std::optional<std::string> notes;
};

struct UploadArchivePayload {
    std::int64_t person_id = 0;
    std::optional<std::string> title;
    std::optional<std::string> notes;
    std::string file_name;
    std::optional<std::string> mime_type;
    std::string bytes;
    // Why "bytes" could not be read (an element that is no integer from 0 to 255): the
    // command refuses it as a validation error rather than the bridge as a malformed call.
    std::optional<std::string> bytes_error;
};

struct ArchiveApplyPayload {
    std::optional<std::vector<std::string>> selected_fields;
    std::optional<bool> overwrite;
};
constexpr auto record_fields(std::type_identity<ArchiveApplyPayload>) {
    using P = ArchiveApplyPayload;
    return common::fields("ArchiveApplyPayload",
                          common::field("selected_fields", &P::selected_fields),
                          common::field("overwrite", &P::overwrite));
}

// "person_id" leads: the one query whose filter stands before "q".
constexpr auto record_fields(std::type_identity<ArchiveQuery>) {
    using A = ArchiveQuery;
    return common::fields("ArchiveQuery", field("person_id", &A::person_id), field("q", &A::q),
                          common::page_fields());
}
constexpr auto record_fields(std::type_identity<TextArchivePayload>) {
    using R = TextArchivePayload;
    return common::fields("TextArchivePayload", field("person_id", &R::person_id),
                          field("title", &R::title), field("content_text", &R::content_text),
                          field("notes", &R::notes));
}
// What the page sends as an UploadArchivePayload: the file's bytes as an array of numbers
// from 0 to 255. read_upload_archive_payload reads these keys, in this order in an array.
struct UploadArchiveRequest {
    std::int64_t person_id = 0;
    std::optional<std::string> title;
    std::optional<std::string> notes;
    std::string file_name;
    std::optional<std::string> mime_type;
    std::vector<std::int64_t> bytes;
};
constexpr auto record_fields(std::type_identity<UploadArchiveRequest>) {
    using U = UploadArchiveRequest;
    return common::fields("UploadArchivePayload", field("person_id", &U::person_id),
                          field("title", &U::title), field("notes", &U::notes),
                          field("file_name", &U::file_name), field("mime_type", &U::mime_type),
                          field("bytes", &U::bytes));
}

// Read from the argument's text: the bytes array (up to 26 million numbers) goes straight
// into bytes, never into a value tree.
args::ArgResult<UploadArchivePayload> read_upload_archive_payload(json::Text text);

// The record of one archive document; the person's name is looked up in the scan.
PersonArchive doc_to_archive(const core_ws::EntityDocument& document,
                             const common::ScannedWorkspace& workspace);

// At most 100 bytes of `text`, cut at a character boundary, "..." added when cut.
std::string summarize(std::string_view text);

CommandResult<common::PaginatedResponse<PersonArchive>> list_archives(ArchiveQuery query,
                                                                      const AppState& state);
CommandResult<PersonArchive> get_archive(std::int64_t id, const AppState& state);
CommandResult<ArchivePreview> preview_archive(std::int64_t id, const AppState& state);
CommandResult<common::MutationResult<PersonArchive>> create_text_archive(TextArchivePayload payload,
                                                                         const AppState& state);
CommandResult<common::MutationResult<PersonArchive>> create_upload_archive(
    UploadArchivePayload payload, const AppState& state);
CommandResult<common::MutationResult<>> delete_archive(std::int64_t id, const AppState& state);
CommandResult<common::MutationResult<PersonArchive>> parse_archive(std::int64_t id,
                                                                   const AppState& state);
CommandResult<common::MutationResult<ArchiveApplyResult>> apply_archive_to_person(
    std::int64_t id, std::optional<ArchiveApplyPayload> payload, const AppState& state);

// The stored file of an archive, as the page opens it ("/api/archives/{id}/file").
struct ArchiveFile {
    std::string bytes;
    std::string content_type;  // from the file name's extension
    std::string file_name;
};

// A content type for a file name, by its extension (letter case ignored);
// "application/octet-stream" when unknown.
std::string content_type_for(std::string_view file_name);

// The bytes of the archive's attachment, read only from inside the "attachments" folder.
CommandResult<ArchiveFile> read_archive_file(std::int64_t id, const AppState& state);

// The kind a preview gives a stored file that is text ("text", "markdown" or "html"), by
// its name's extension (letter case ignored) or else its MIME type; none for other files.
std::optional<std::string_view> text_file_kind(std::string_view file_name,
                                               std::string_view mime_type);

// The words an HTML page shows: tags and comments left out, and scripts and styles with
// their content; character references read; each run of white space, and each tag that
// ends a line, made one space (none at the ends).
std::string html_visible_text(std::string_view html);

// The text of a file archive whose attachment is text (text_file_kind) and UTF-8 (a leading
// byte-order mark dropped), with its kind. None for other archives, and for a file that
// cannot be read or is not UTF-8, which are then shown and parsed as binary files.
struct AttachmentText {
    std::string kind;
    std::string text;
};
std::optional<AttachmentText> attachment_text(const core_ws::EntityDocument& archive,
                                              const AppState& state);

// The route of "/api/archives/{id}/file" for the transports: 404 for other paths and
// missing archives or files, 400 for an attachment path that leaves the attachments
// folder, 503 while no workspace is open.
dispatch::FileRoute archive_file_route(const AppState& state);

}  // namespace kithward_lib::commands::archives

template <>
struct kithward_lib::dispatch::SentAs<kithward_lib::commands::archives::UploadArchivePayload> {
    using type = kithward_lib::commands::archives::UploadArchiveRequest;
};
