// The stored file of an archive as the page opens it: its bytes read from the attachments
// folder, its content type told by its name, and the route that serves it; and the text of
// a stored file that is text, as previews and parsing read it.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands/archives/archives.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "core/text/text.hpp"
#include "core/workspace/storage.hpp"

namespace kithward_lib::commands::archives {

using core_ws::EntityKind;

// Judges by the last extension only, letter case ignored. "Report.Docx" finds the docx entry;
// "a.tar.gz" finds nothing and gets the generic type.
std::string content_type_for(std::string_view file_name) {
    // Exact matches searched in order; the charset parameter on text types tells the page to
    // decode them as UTF-8.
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
    // No dot, or a trailing dot with an empty extension, leaves only the generic type.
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

// Sorts a stored file into "text", "markdown" or "html", the kinds read as text. The extension
// decides first, so "notes.md" sent as text/plain is markdown. The MIME type is asked only when
// the extension is missing or unknown.
std::optional<std::string_view> text_file_kind(std::string_view file_name,
                                               std::string_view mime_type) {
    static constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
        {"txt", "text"},    {"text", "text"},         {"log", "text"},  {"csv", "text"},
        {"md", "markdown"}, {"markdown", "markdown"}, {"html", "html"}, {"htm", "html"},
    };
    static constexpr std::pair<std::string_view, std::string_view> kByType[] = {
        {"text/html", "html"},
        {"text/markdown", "markdown"},
        {"text/plain", "text"},
        {"text/csv", "text"},
    };
    // Same last-dot rule as content_type_for, but through this function's own smaller table.
    const std::size_t dot = file_name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string extension = kithward_core::text::to_lower(file_name.substr(dot + 1));
        for (const auto& [known, kind] : kByExtension) {
            if (extension == known)
                return kind;
        }
    }
    // A type's parameters ("; charset=utf-8") do not change its kind.
    const std::string type =
        kithward_core::text::to_lower(mime_type.substr(0, mime_type.find(';')));
    // Trimming follows the cut at ';'. "Text/HTML ; charset=utf-8" becomes "text/html " after
    // lower-casing, then "text/html" after trimming, so its kind is html.
    for (const auto& [known, kind] : kByType) {
        if (kithward_core::text::trim_white_space(type) == known)
            return kind;
    }
    // Neither the name nor the type is a text kind, a PDF for example, so no text is read.
    return std::nullopt;
}

namespace {

// Only these five ASCII bytes count as space; UTF-8 bytes of other space characters stay in the
// text.
bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Changes ASCII letters only, so bytes of multi-byte UTF-8 characters pass through unchanged.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where `needle` (lower-case ASCII) next occurs in `text` from `from`, letter case ignored.
std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
    // Tries every start position in turn. It stops once the needle would run past the text's end,
    // and returns npos then.
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < needle.size() && ascii_lower(text[at + i]) == needle[i])
            ++i;
        if (i == needle.size())
            return at;
    }
    return std::string_view::npos;
}

// The end of the tag that starts at `at` ('<'): just past its '>', quoted attribute values
// passed over whole; the text's end when it never closes.
std::size_t tag_end(std::string_view html, std::size_t at) {
    // Holds the open quote character. Inside quotes '>' does not close the tag, so <a title="x>y">
    // ends after its final '>'.
    char quote = 0;
    for (std::size_t i = at + 1; i < html.size(); ++i) {
        const char c = html[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    // An unclosed tag swallows the rest of the text.
    return html.size();
}

// The character a reference at `at` ('&') stands for, appended to `out`; returns where the
// text goes on. A text that is no known reference stays as written.
std::size_t append_reference(std::string& out, std::string_view html, std::size_t at) {
    // Only these five names are known; "&copy;" and the like are copied as they are written.
    static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
        {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''},
    };
    const std::size_t semicolon = html.find(';', at + 1);
    // The ';' must lie at most 10 bytes after '&', a name of up to nine bytes. A lone '&' far from
    // any ';' is thus never taken as a reference.
    if (semicolon != std::string_view::npos && semicolon - at <= 10) {
        const std::string_view name = html.substr(at + 1, semicolon - at - 1);
        for (const auto& [known, character] : kNamed) {
            if (name == known) {
                kithward_core::text::append_utf8(out, character);
                return semicolon + 1;
            }
        }
        // "&#65;" reads "65" in base 10 and "&#x41;" reads "41" in base 16; both give 'A'.
        if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t code = 0;
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            // Zero, values past U+10FFFF and surrogate code points are not Unicode scalar values,
            // so they cannot be written as UTF-8.
            const bool scalar = code != 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
            if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size() &&
                scalar) {
                kithward_core::text::append_utf8(out, static_cast<char32_t>(code));
                return semicolon + 1;
            }
        }
    }
    // Only the '&' is emitted and scanning goes on at the next byte. The name and ';' that follow
    // are then copied as ordinary text.
    out.push_back('&');
    return at + 1;
}

}  // namespace

// Reads the text once. Runs of white space and breaking tags become one pending space, written
// only before the next visible character, so the result never starts or ends with a space.
// "<p>Hi</p>  <p>there</p>" gives "Hi there".
std::string html_visible_text(std::string_view html) {
    // Tags that end a line of text; other tags (<b>, <a>, <span>) sit inside words.
    static constexpr std::string_view kBreaking[] = {
        "address", "article", "aside", "blockquote", "body",  "br",  "dd", "div", "dl",
        "dt",      "footer",  "h1",    "h2",         "h3",    "h4",  "h5", "h6",  "head",
        "header",  "hr",      "html",  "li",         "main",  "nav", "ol", "p",   "pre",
        "section", "table",   "td",    "th",         "title", "tr",  "ul",
    };
    std::string out;
    bool space = false;
    std::size_t at = 0;
    while (at < html.size()) {
        const char c = html[at];
        if (c == '<') {
            // A comment is dropped up to "-->", or to the end when it never closes.
            if (html.substr(at, 4) == "<!--") {
                const std::size_t close = html.find("-->", at + 4);
                at = close == std::string_view::npos ? html.size() : close + 3;
                continue;
            }
            std::size_t name_at = at + 1;
            if (name_at < html.size() && html[name_at] == '/')
                ++name_at;
            std::string name;
            while (name_at < html.size() && ((html[name_at] >= 'a' && html[name_at] <= 'z') ||
                                             (html[name_at] >= 'A' && html[name_at] <= 'Z') ||
                                             (html[name_at] >= '0' && html[name_at] <= '9'))) {
                name.push_back(ascii_lower(html[name_at++]));
            }
            // A '<' followed by something other than a letter, digit, '!', '?' or '/' is text, as
            // in "a < b" or "<3". "<!DOCTYPE html>" and "<?xml ...?>" still go on as tags with
            // empty names.
            if (name.empty() && html.substr(at + 1, 1) != "!" && html.substr(at + 1, 1) != "?" &&
                html.substr(at + 1, 1) != "/") {
                // A '<' that opens no tag ("a < b") is text.
                if (space && !out.empty())
                    out.push_back(' ');
                space = false;
                out.push_back(c);
                ++at;
                continue;
            }
            at = tag_end(html, at);
            // The byte just before the name is '/' only for an end tag.
            const bool closing = html[name_at - name.size() - 1] == '/';
            // An opening script or style skips ahead past its matching end tag, letter case
            // ignored. If none follows, everything after it is dropped.
            if (!closing && (name == "script" || name == "style")) {
                // Their content is never shown.
                const std::size_t close = find_ignoring_case(html, "</" + name, at);
                at = close == std::string_view::npos ? html.size() : tag_end(html, close);
                space = true;
                continue;
            }
            // Inline tags leave the pending space as it was, so "<b>bo</b>ld" gives "bold".
            if (std::ranges::find(kBreaking, name) != std::end(kBreaking))
                space = true;
            continue;
        }
        // The "&nbsp;" match is case-sensitive, so "&NBSP;" reaches append_reference and stays
        // written as it is.
        if (is_html_space(c) || html.substr(at, 6) == "&nbsp;") {
            // A no-break space is white space like any other here.
            space = true;
            at += c == '&' ? 6 : 1;
            continue;
        }
        if (space && !out.empty())
            out.push_back(' ');
        space = false;
        // The pending space is written before the reference, so "a &amp; b" gives "a & b".
        if (c == '&') {
            at = append_reference(out, html, at);
            continue;
        }
        out.push_back(c);
        ++at;
    }
    return out;
}

// Returns nothing, rather than an error, in four cases: no stored file, not a text kind, a failed
// read, or bytes that are not UTF-8. Callers cannot tell these cases apart.
std::optional<AttachmentText> attachment_text(const core_ws::EntityDocument& archive,
                                              const AppState& state) {
    const auto stored_path = common::get_opt_str(archive, "stored_path");
    if (!stored_path)
        return std::nullopt;
    const auto kind = text_file_kind(common::get_str_def(archive, "file_name"),
                                     common::get_str_def(archive, "mime_type"));
    if (!kind)
        return std::nullopt;
    // Reads up to the same limit the file route serves, twice the largest upload.
    auto bytes = state.workspace.with_storage([&](const core_ws::WorkspaceStorage& storage) {
        return storage.read_attachment(*stored_path, 2 * kMaxUploadBytes);
    });
    if (!bytes)
        return std::nullopt;
    std::string_view text = *bytes;
    // A leading UTF-8 byte order mark is dropped before validation, so it never shows in previews
    // or parsed text.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    // Invalid UTF-8 anywhere yields no text at all, not a partial one.
    if (!kithward_core::text::is_valid_utf8(text))
        return std::nullopt;
    // HTML comes back with its tags; only the kind tells the caller to pass it through
    // html_visible_text.
    return AttachmentText{std::string(*kind), std::string(text)};
}

// Scans the workspace afresh; a missing archive or a failed scan returns through KW_TRY unchanged.
CommandResult<ArchiveFile> read_archive_file(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    auto found = KW_TRY(common::find_entity(workspace, EntityKind::Archive, id, kArchiveNotFound));
    auto stored_path = common::get_opt_str(*found, "stored_path");
    // A text note has no stored file, so it is refused as NotFound, which the route serves as 404.
    if (!stored_path) {
        return std::unexpected(CommandError::from(kithward_core::AppError::with_code(
            kithward_core::ErrorCode::NotFound, "档案没有附件文件。")));
    }
    // Twice the largest upload: other programs may have put a larger file there.
    constexpr std::uint64_t kMaxServedBytes = 2 * kMaxUploadBytes;
    // The storage refuses paths outside the attachments folder and files over the limit; its error
    // is returned as it is.
    auto bytes = KW_TRY(state.workspace.with_storage([&](const core_ws::WorkspaceStorage& storage) {
        return storage.read_attachment(*stored_path, kMaxServedBytes);
    }));
    // The fallback name has no extension, so it is always served as application/octet-stream.
    std::string file_name = common::get_opt_str(*found, "file_name").value_or("attachment");
    return ArchiveFile{std::move(bytes), content_type_for(file_name), std::move(file_name)};
}

dispatch::FileRoute archive_file_route(const AppState& state) {
    return [&state](std::string_view path)
               -> std::expected<dispatch::ServedFile, dispatch::FileRefusal> {
        constexpr std::string_view kPrefix = "/api/archives/";
        constexpr std::string_view kSuffix = "/file";
        // Requires at least one character between prefix and suffix, so "/api/archives//file" gets
        // 404.
        if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix) ||
            path.size() <= kPrefix.size() + kSuffix.size()) {
            return std::unexpected(dispatch::FileRefusal{404, "not found"});
        }
        const std::string_view digits =
            path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
        std::int64_t id = 0;
        // The id must use all of the characters between prefix and suffix. A leading '-' parses,
        // but "+5", "5a" and values overflowing int64 give 404.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        if (error != std::errc() || end != digits.data() + digits.size()) {
            return std::unexpected(dispatch::FileRefusal{404, "not found"});
        }
        auto file = read_archive_file(id, state);
        if (!file) {
            const auto code = file.error().code;
            // WorkspaceUnavailable becomes 503 and Validation 400, as for a path leaving the
            // attachments folder. Every other error code is 404.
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
