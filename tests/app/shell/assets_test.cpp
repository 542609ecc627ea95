/*
 * Tests the embedded page's lookup and serving helpers against a small page compressed at run time
 * by Files: how a request path is resolved with its fallbacks, how a file is decompressed and its
 * size checked, and how percent escapes, Accept-Encoding and file extensions are read. Most tests
 * share one page built on first use.
 */
#include "app/shell/assets.hpp"

#include "tests/app/shell/asset_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/cases.hpp"

namespace {

namespace assets = kithward_lib::shell::assets;
using kithward_test::Files;

// A function-local static, built once on first use and shared by every test that calls page.
const Files& page() {
    static const Files files({
        {"/index.html", "<!doctype html><div id=root></div>"},
        {"/about.html", "about"},
        {"/docs/index.html", "docs"},
        {"/assets/index-abc123.js", "console.log(1)"},
        {"/中文.txt", "你好"},
    });
    return files;
}

TEST(AssetLookup, FollowsTheFallbackOrder) {
    struct Case {
        const char* request;
        const char* served;
    };
    // The order traced by these rows: an exact path, then the path with .html, then
    // path/index.html, and otherwise the entry page. So /about gives /about.html, /docs gives
    // /docs/index.html, and /persons/12, an asset not in the table and /ABOUT (lookup goes by
    // case) all fall to /index.html. The path is percent-decoded first, so an encoded slash
    // reaches the real script.
    const std::vector<Case> cases = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/about", "/about.html"},
        {"/about/", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/persons", "/index.html"},
        {"/persons/12", "/index.html"},
        {"/assets/index-abc123.js", "/assets/index-abc123.js"},
        {"/assets/avatar-99-deadbeef.png", "/index.html"},
        {"/%E4%B8%AD%E6%96%87.txt", "/中文.txt"},
        {"/assets%2Findex-abc123.js", "/assets/index-abc123.js"},
        {"/ABOUT", "/index.html"},
    };
    const assets::AssetTable table = page().table();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const assets::EmbeddedFile* file = table.resolve(c.request);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->path, c.served);
    }
}

TEST(AssetLookup, WithoutAnEntryPageUnknownPathsFindNothing) {
    // No /index.html here, so there is nothing to fall back to.
    const Files files({{"/app.js", "x"}});
    EXPECT_EQ(files.table().resolve("/persons"), nullptr);
    ASSERT_NE(files.table().resolve("/app.js"), nullptr);
    // Only .html is added to a bare path, so /app does not find /app.js.
    EXPECT_EQ(files.table().resolve("/app"), nullptr);
}

TEST(AssetLookup, DecompressesEachFile) {
    const assets::AssetTable table = page().table();
    // The stored bytes are compressed; decompress gives back the original text.
    auto text = assets::decompress(*table.find("/中文.txt"));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "你好");

    // Damaged data, or a size that does not match, count as no file.
    assets::EmbeddedFile wrong_size = *table.find("/about.html");
    // One byte more than the real length is enough to refuse the file.
    wrong_size.size += 1;
    EXPECT_FALSE(assets::decompress(wrong_size));
    const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
    // A few bytes that are not a valid compressed stream also give no text.
    EXPECT_FALSE(assets::decompress(assets::EmbeddedFile{"/x", garbage, 4}));
}

TEST(PercentDecode, DecodesAndReplacesBadUtf8) {
    // A decoded byte that is not valid UTF-8, such as FF, becomes U+FFFD (bytes EF BF BD); a
    // percent sign without two hex digits after it stays as written.
    kithward_test::expect_rows<const char*, std::string>(assets::percent_decode,
                                                         {
                                                             {"a%20b", "a b"},
                                                             {"%e4%b8%ad", "中"},
                                                             {"a%FFb",
                                                              "a\xEF\xBF\xBD"
                                                              "b"},
                                                             {"100%", "100%"},
                                                             {"%4", "%4"},
                                                             {"%zz", "%zz"},
                                                             {"plain", "plain"},
                                                         });
}

TEST(AcceptEncoding, BrotliOnlyWhenListedWithAWeight) {
    // br counts when listed, in any case, with no weight or one above zero; a weight of zero,
    // however written, refuses it, and brotli is a different name.
    kithward_test::expect_rows<const char*, bool>(assets::accepts_brotli,
                                                  {
                                                      {"gzip, deflate, br, zstd", true},
                                                      {"br", true},
                                                      {"BR", true},
                                                      {"gzip;q=1.0, br;q=0.5", true},
                                                      {"br;q=0", false},
                                                      {"gzip, br; q=0.000", false},
                                                      {"gzip, deflate", false},
                                                      {"brotli", false},
                                                      {"", false},
                                                  });
}

TEST(ContentType, FollowsTheExtension) {
    EXPECT_EQ(assets::content_type("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(assets::content_type("/assets/index-x.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(assets::content_type("/assets/index-x.css"), "text/css; charset=utf-8");
    // The extension is matched without regard to case.
    EXPECT_EQ(assets::content_type("/app-icon.PNG"), "image/png");
    // A path with no known extension is served as plain bytes.
    EXPECT_EQ(assets::content_type("/LICENSE"), "application/octet-stream");
}

}  // namespace
