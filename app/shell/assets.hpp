// The page's files, compiled into the program Brotli-compressed, and the rule that maps a
// request path to one of them: a path that names no file gets the entry page, so the
// page's own routes survive a reload. The table is fixed when the program is built and
// read-only afterwards; every request decompresses into its own buffer, from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace kithward_lib::shell::assets {

struct EmbeddedFile {
    std::string_view path;                  // absolute, for example "/index.html"
    std::span<const unsigned char> brotli;  // the file's bytes, Brotli-compressed
    std::size_t size = 0;                   // the file's own size
};

// The files of the page built into this program, sorted by path. Generated at build
// time from the front end's build output; only the program links it.
std::span<const EmbeddedFile> embedded_files();

class AssetTable {
  public:
    AssetTable() = default;
    // `files` must stay alive as long as the table; it is sorted here only by reference,
    // so it must already be sorted by path.
    explicit AssetTable(std::span<const EmbeddedFile> files) : files_(files) {}

    // The file stored under exactly this absolute path.
    const EmbeddedFile* find(std::string_view absolute_path) const;
    // The file that answers a request for `request_path` (the path part of the URL, still
    // percent-encoded): drop one trailing "/", percent-decode (bad UTF-8 becomes U+FFFD),
    // drop a leading "/", "" becomes "index.html"; then try the path, the path + ".html",
    // the path + "/index.html", and finally "index.html". None only when even the entry
    // page is missing.
    const EmbeddedFile* resolve(std::string_view request_path) const;

    std::size_t size() const { return files_.size(); }
    std::span<const EmbeddedFile> files() const { return files_; }

  private:
    std::span<const EmbeddedFile> files_;
};

// The content-security policy of every file the shell serves (the browser bridge and
// the window's own scheme): scripts, connections and frames only from the page's own
// origin, images also from data: and blob: addresses, inline styles allowed, and the page
// never framed by another.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; connect-src 'self'; img-src 'self' data: blob:; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data:; object-src 'none'; "
    "base-uri 'self'; form-action 'self'; frame-src 'self'; frame-ancestors 'none'";

// Percent-decodes a path; sequences that do not form UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

// The file's bytes; fails (CorruptData) when the stored data does not decompress to its
// size.
kithward_core::Result<std::string> decompress(const EmbeddedFile& file);

// The content type for a file by its extension ("text/html; charset=utf-8" and so on).
std::string_view content_type(std::string_view path);

// Whether an Accept-Encoding header value accepts Brotli ("br" listed and not q=0).
bool accepts_brotli(std::string_view accept_encoding);

}  // namespace kithward_lib::shell::assets
