/*
 * Looks up, decompresses and types the page files compiled into the program, for the transports
 * that serve them. find binary-searches the path-sorted table, and resolve builds request
 * candidates on top of it, falling back to the entry page; resolve uses percent_decode to turn the
 * URL path into a stored path. decompress inflates one file into a fresh buffer sized from its
 * stored length, and content_type picks a MIME type from the extension. accepts_brotli reads an
 * Accept-Encoding header so a caller can choose whether to send the compressed bytes as they are.
 */
#include "app/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "core/text/text.hpp"

namespace kithward_lib::shell::assets {

namespace {

using kithward_core::text::hex_value;
using kithward_core::text::trim_spaces_and_tabs;

// Folds case by setting bit 0x20, so 'H' (0x48) and 'h' (0x68) compare equal; the sizes are
// compared first, so ranges::equal only ever walks spans of the same length.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

}  // namespace

const EmbeddedFile* AssetTable::find(std::string_view absolute_path) const {
    // lower_bound over the path projection relies on files_ being sorted by path; it yields the
    // first entry not less than the key, so an exact comparison must follow.
    auto it = std::ranges::lower_bound(files_, absolute_path, {}, &EmbeddedFile::path);
    if (it == files_.end() || it->path != absolute_path)
        return nullptr;
    return &*it;
}

const EmbeddedFile* AssetTable::resolve(std::string_view request_path) const {
    std::string_view raw = request_path;
    if (raw.ends_with('/'))
        raw.remove_suffix(1);
    // The trailing slash is removed before decoding, so "/docs/" and "/docs" resolve alike.
    std::string path = percent_decode(raw);
    if (path.starts_with('/'))
        path.erase(0, 1);
    if (path.empty())
        path = "index.html";

    // Example: "/settings" becomes "settings", and "/settings", "/settings.html" and
    // "/settings/index.html" are tried in turn; if none exists, "/index.html" answers, so the
    // page's own routes load the entry page.
    for (const std::string& candidate :
         {"/" + path, "/" + path + ".html", "/" + path + "/index.html"}) {
        if (const EmbeddedFile* file = find(candidate))
            return file;
    }
    return find("/index.html");
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two hex digits after '%': "%41" becomes 4*16+1 = 65 ('A') and i skips both digits,
        // while "%4" at the end or "%zz" is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            bytes.push_back(
                static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    // Decoding can produce any byte, so invalid UTF-8 is replaced here before the path is matched.
    return kithward_core::text::utf8_lossy(bytes);
}

kithward_core::Result<std::string> decompress(const EmbeddedFile& file) {
    // The buffer holds exactly the stored size; decoded goes in as that capacity and comes back as
    // the count written, and any other count is treated as damage.
    std::string out(file.size, '\0');
    std::size_t decoded = out.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &decoded,
                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size)
        return std::unexpected(kithward_core::AppError::corrupt("an embedded file is damaged"));
    return out;
}

std::string_view content_type(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    // Takes the text after the last dot: "app.min.js" gives "js"; with no dot the extension is
    // empty, matches no row and falls to octet-stream.
    const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
    struct Type {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr Type kTypes[] = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"webp", "image/webp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain; charset=utf-8"},
        {"map", "application/json"},
        {"wasm", "application/wasm"},
    };
    for (const Type& t : kTypes) {
        if (iequals(t.ext, ext))
            return t.type;
    }
    return "application/octet-stream";
}

bool accepts_brotli(std::string_view accept_encoding) {
    // Splits on commas and compares each item's coding, trimmed, with "br": "gzip, br;q=0.5"
    // yields the items "gzip" and " br;q=0.5".
    while (!accept_encoding.empty()) {
        const std::size_t comma = accept_encoding.find(',');
        std::string_view item = accept_encoding.substr(0, comma);
        accept_encoding = comma == std::string_view::npos ? "" : accept_encoding.substr(comma + 1);
        const std::size_t semi = item.find(';');
        const std::string_view coding = trim_spaces_and_tabs(item.substr(0, semi));
        if (!iequals(coding, "br"))
            continue;
        if (semi == std::string_view::npos)
            return true;
        std::string_view param = trim_spaces_and_tabs(item.substr(semi + 1));
        // Only a first parameter of the form q=… is weighed: "q=0.5" accepts, "q=0.000" refuses
        // because only '0' and '.' follow; any other parameter accepts at the return below.
        if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
            param.remove_prefix(2);
            // q=0, q=0.0, q=0.00 ... refuse; any other weight accepts.
            return !(param.starts_with('0') &&
                     param.find_first_not_of("0.", 0) == std::string_view::npos);
        }
        return true;
    }
    // Reached when no item names br, including an empty header.
    return false;
}

}  // namespace kithward_lib::shell::assets
