// The stored file of an archive as the page opens it: its bytes read from the attachments
// folder, its content type told by its name, and the route that serves it.
#include <charconv>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands/archives.hpp"
#include "core/text/text.hpp"
#include "core/workspace/storage.hpp"

namespace kithward_lib::commands::archives {

using core_ws::EntityKind;

// Only the text after the last dot counts, lower-cased first, so "Scan.PDF" gives application/pdf
// while "backup.tar.gz" looks up "gz", which the table lacks.
std::string content_type_for(std::string_view file_name) {
    // Searched top to bottom by exact match; "jpg" and "jpeg" share image/jpeg. Text types carry
    // charset=utf-8 so the page decodes them as UTF-8.
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"bmp", "image/bmp"},
        {"heic", "image/heic"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain; charset=utf-8"},
        {"md", "text/markdown; charset=utf-8"},
        {"csv", "text/csv; charset=utf-8"},
        {"json", "application/json"},
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"wav", "audio/wav"},
        {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"zip", "application/zip"},
        {"vcf", "text/vcard; charset=utf-8"},
    };
    // A name with no dot falls through to the generic type. So does a name ending in a dot, whose
    // extension is empty and matches nothing.
    const std::size_t dot = file_name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string extension = kithward_core::text::to_lower(file_name.substr(dot + 1));
        for (const auto& [known, type] : kTypes) {
            if (extension == known)
                return std::string(type);
        }
    }
    return "application/octet-stream";
}

// Each call scans the workspace afresh; a failed scan or an unknown id returns through KW_TRY with
// its error unchanged.
CommandResult<ArchiveFile> read_archive_file(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    auto found = KW_TRY(common::find_entity(workspace, EntityKind::Archive, id, kArchiveNotFound));
    auto stored_path = common::get_opt_str(*found, "stored_path");
    // An archive without stored_path has no file to serve, so it is refused as NotFound, which the
    // route turns into 404.
    if (!stored_path) {
        return std::unexpected(CommandError::from(kithward_core::AppError::with_code(
            kithward_core::ErrorCode::NotFound, "档案没有附件文件。")));
    }
    // Twice the largest upload: other programs may have put a larger file there.
    constexpr std::uint64_t kMaxServedBytes = 2 * kMaxUploadBytes;
    // Storage errors pass through as they are: a closed workspace, a path leaving the attachments
    // folder, or a file over the limit.
    auto bytes = KW_TRY(state.workspace.with_storage([&](const core_ws::WorkspaceStorage& storage) {
        return storage.read_attachment(*stored_path, kMaxServedBytes);
    }));
    // The fallback name has no dot, so its content type is then application/octet-stream.
    std::string file_name = common::get_opt_str(*found, "file_name").value_or("attachment");
    return ArchiveFile{std::move(bytes), content_type_for(file_name), std::move(file_name)};
}

dispatch::FileRoute archive_file_route(const AppState& state) {
    return [&state](std::string_view path)
               -> std::expected<dispatch::ServedFile, dispatch::FileRefusal> {
        constexpr std::string_view kPrefix = "/api/archives/";
        constexpr std::string_view kSuffix = "/file";
        // At least one character must lie between prefix and suffix; "/api/archives//file" has
        // exactly their combined length and is refused.
        if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix) ||
            path.size() <= kPrefix.size() + kSuffix.size()) {
            return std::unexpected(dispatch::FileRefusal{404, "not found"});
        }
        const std::string_view digits =
            path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
        std::int64_t id = 0;
        // from_chars takes an optional minus sign but no plus or spaces, and must use every
        // character. "12x" and ids overflowing int64 both end in 404.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        if (error != std::errc() || end != digits.data() + digits.size()) {
            return std::unexpected(dispatch::FileRefusal{404, "not found"});
        }
        auto file = read_archive_file(id, state);
        if (!file) {
            const auto code = file.error().code;
            // Only these two codes are told apart; everything else, not-found included, becomes
            // 404. The command's message goes out with the status.
            const int status = code == kithward_core::ErrorCode::WorkspaceUnavailable ? 503
                               : code == kithward_core::ErrorCode::Validation         ? 400
                                                                                      : 404;
            return std::unexpected(dispatch::FileRefusal{status, file.error().message});
        }
        return dispatch::ServedFile{std::move(file->bytes), std::move(file->content_type),
                                    std::move(file->file_name)};
    };
}

}  // namespace kithward_lib::commands::archives
