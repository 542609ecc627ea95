// Person archives: text notes and uploaded files attached to one person ("list_archives",
// "get_archive", "preview_archive", "create_text_archive", "create_upload_archive",
// "delete_archive"), their parsing ("parse_archive") and the copy of their suggested
// fields into the person ("apply_archive_to_person"). Archives are JSON entities of kind
// archive; uploaded bytes go straight to the workspace's "attachments" folder (never
// queued). Handlers run on the command thread, one at a time; they keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/common.hpp"
#include "app/dispatch/args.hpp"
#include "app/dispatch/file_route.hpp"

namespace kithward_lib::commands::archives {

namespace json = kithward_core::json;
namespace core_ws = kithward_core::workspace;

inline constexpr std::size_t kMaxUploadBytes = 26'214'400;  // 25 MiB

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
json::Value to_json(const PersonArchive& archive);

struct ArchivePreview {
    std::int64_t archive_id = 0;
    std::string preview_type;
    std::optional<std::string> content;
    std::optional<std::string> file_url;
    std::optional<std::string> file_name;
    std::optional<std::string> mime_type;
};
json::Value to_json(const ArchivePreview& preview);

struct ArchiveApplyResult {
    PersonArchive archive;
    std::vector<std::string> applied_fields;
    std::vector<std::string> skipped_fields;
};
json::Value to_json(const ArchiveApplyResult& result);

struct ArchiveQuery {
    std::optional<std::int64_t> person_id;
    std::optional<std::string> q;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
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

args::ArgResult<ArchiveQuery> read_archive_query(const json::Value& value);
args::ArgResult<TextArchivePayload> read_text_archive_payload(const json::Value& value);
// Read from the argument's text: the bytes array (up to 26 million numbers) goes straight
// into bytes, never into a value tree.
args::ArgResult<UploadArchivePayload> read_upload_archive_payload(json::Text text);
args::ArgResult<ArchiveApplyPayload> read_archive_apply_payload(const json::Value& value);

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

// The route of "/api/archives/{id}/file" for the transports: 404 for other paths and
// missing archives or files, 400 for an attachment path that leaves the attachments
// folder, 503 while no workspace is open.
dispatch::FileRoute archive_file_route(const AppState& state);

}  // namespace kithward_lib::commands::archives
