/*
 * Tests the archive commands against a per-test workspace: text and upload archives are created,
 * read back, listed with filters and paging, previewed, parsed into summaries, deleted with their
 * attachment, served through the file route, and applied to the person they belong to.
 * ArchivesTest stores one person, Alice, in SetUp, and each archive helper links to that person's
 * local number. ArchiveApplyTest adds archives put directly with parsed_fields, and it reads the
 * stored person back by a fresh scan. Separate tests cover the upload payload reader, text-file
 * kind detection, HTML visible text and content types. The last test pins the exact files each
 * kind of write stores, with times and UUIDs masked.
 */
#include "app/commands/archives/archives.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::archives {
namespace {

using namespace kithward_test::short_names;
using common::local_id;

// Each test starts with one stored person so that archives have an owner. person_ keeps the
// document that was put, so its envelope id and file stay reachable for the whole test.
class ArchivesTest : public kithward_test::CommandFixture {
  protected:
    // The base SetUp runs before the put, which goes through the fixture's state.
    void SetUp() override {
        CommandFixture::SetUp();
        person_ = put(ws::EntityKind::Person, {{"name", json::Value("Alice")}});
    }

    // The number that commands take for a person, derived from its UUID by local_id. Every helper
    // below links archives to Alice through it.
    std::int64_t person_id() const { return local_id(person_.envelope.id); }

    // Creates a text archive whose content is "content". On failure the test is marked failed and
    // a default PersonArchive comes back, so the caller can still go on.
    PersonArchive text_archive(std::string title, std::optional<std::string> notes = {}) {
        auto created =
            create_text_archive({person_id(), std::move(title), "content", notes}, state());
        EXPECT_TRUE(created.has_value()) << created.error().message;
        return created ? created->data : PersonArchive{};
    }

    // A PDF upload of `size` bytes, each 'x', for Alice. Title and notes stay unset, so the title
    // falls back to the file name (see UploadLimitsAndStoredFile).
    UploadArchivePayload upload(std::size_t size) {
        UploadArchivePayload payload;
        payload.person_id = person_id();
        payload.file_name = "scan.pdf";
        payload.mime_type = "application/pdf";
        payload.bytes.assign(size, 'x');
        return payload;
    }

    // Set by SetUp. Tests read its envelope id to find the person's file or to link archives by
    // UUID text.
    ws::EntityDocument person_;
};

TEST_F(ArchivesTest, TextArchiveRecordFileAndReadBack) {
    // The payload is person number, title, content and notes. An empty notes text is stored but
    // read back as null.
    auto created = create_text_archive({person_id(), " Title ", "见面记录", ""}, state());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    const PersonArchive& a = created->data;
    EXPECT_EQ(a.person_id, person_id());
    EXPECT_EQ(a.person_name, "Alice");
    EXPECT_EQ(a.title, " Title ");
    EXPECT_EQ(a.archive_type, "text");
    EXPECT_EQ(a.content_text, "见面记录");
    EXPECT_EQ(a.parse_status, "pending");
    EXPECT_EQ(a.notes, std::nullopt) << "notes \"\" are stored but read as null";
    EXPECT_EQ(a.file_name, std::nullopt);
    EXPECT_EQ(a.size_bytes, std::nullopt);
    EXPECT_FALSE(a.updated_at.empty());
    EXPECT_EQ(a.created_at, a.updated_at);

    // reply_json fixes the key order of the reply. rfind with position 0 tests that the text
    // starts with the id key.
    const std::string key_order = json::to_string(kithward_lib::commands::common::reply_json(a));
    EXPECT_EQ(key_order.rfind(R"({"id":)", 0), 0u);
    EXPECT_NE(key_order.find(R"("notes":null,"created_at":)"), std::string::npos) << key_order;

    // Read back from the stored file, the answer keeps the untrimmed title. Its updated_at is
    // empty, although the creation reply's was set.
    auto read = get_archive(a.id, state());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->updated_at, "") << "the stored file's updated_at is the envelope's";
    EXPECT_EQ(read->title, " Title ");

    // A text archive previews its content inline, and every file-related key is null.
    auto preview = preview_archive(a.id, state());
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(*preview)),
              fmt::format(R"({{"archive_id":{},"preview_type":"text","content":"见面记录",)"
                          R"("file_url":null,"file_name":null,"mime_type":null}})",
                          a.id));
}

TEST_F(ArchivesTest, NotFoundMessages) {
    // Unknown archive numbers are reported with code Internal. Get, preview and parse share one
    // message, and delete has its own wording.
    auto get = get_archive(12345, state());
    ASSERT_FALSE(get.has_value());
    EXPECT_EQ(get.error().message, "档案不存在。");
    EXPECT_EQ(get.error().code, kithward_core::ErrorCode::Internal);
    EXPECT_EQ(preview_archive(12345, state()).error().message, "档案不存在。");
    EXPECT_EQ(parse_archive(12345, state()).error().message, "档案不存在。");
    EXPECT_EQ(delete_archive(12345, state()).error().message, "档案不存在或已被删除。");
    // Creating for an unknown person number fails with the person message, for text and upload
    // alike.
    EXPECT_EQ(create_text_archive({99, "t", "c", {}}, state()).error().message, "人物不存在。");
    // In aggregate order the file name is the fourth member and the bytes the sixth. One byte gets
    // past the size limit, so the answer comes from the person check.
    EXPECT_EQ(create_upload_archive(UploadArchivePayload{99, {}, {}, "f", {}, "x", {}}, state())
                  .error()
                  .message,
              "人物不存在。");
}

TEST_F(ArchivesTest, ListFiltersAndPages) {
    text_archive("Alpha ABC");
    text_archive("beta", std::string("notes with abc"));
    text_archive("gamma");
    // An archive whose person_id is no UUID belongs to person 0.
    put(ws::EntityKind::Archive,
        {{"title", json::Value("orphan")}, {"person_id", json::Value("x")}});

    // The query's first member is a three-part aggregate of text, limit and offset, and its second
    // is the person filter. An empty `titles` leaves the items unchecked.
    struct Case {
        const char* name;
        ArchiveQuery query;
        std::int64_t total;
        std::vector<std::string> titles;
        std::int64_t limit;
    };
    const std::int64_t p = person_id();
    // `total` counts every match before paging. `limit` echoes the request: 50 when none is given,
    // and 500 clamped to 200. The content "content" matches nothing, because only title and notes
    // are searched.
    const Case cases[] = {
        {"q matches title or notes in any case", {{"abc", {}, {}}, std::nullopt}, 2, {}, 50},
        {"empty q matches all", {{"", {}, {}}, std::nullopt}, 4, {}, 50},
        {"person filter", {{{}, {}, {}}, p}, 3, {}, 50},
        {"person 0 is the orphan", {{{}, {}, {}}, 0}, 1, {"orphan"}, 50},
        {"content is not searched", {{"content", {}, {}}, std::nullopt}, 0, {}, 50},
        {"limit 0", {{{}, 0, {}}, std::nullopt}, 4, {}, 0},
        {"limit 500 is 200", {{{}, 500, {}}, std::nullopt}, 4, {}, 200},
        {"negative offset", {{{}, {}, -1}, std::nullopt}, 4, {}, 50},
        {"negative limit takes the rest", {{{}, -1, 3}, std::nullopt}, 4, {}, -1},
    };
    // Every case lists the same four archives, three for Alice and the orphan. Totals therefore
    // range from 0 to 4.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto page = list_archives(c.query, state());
        ASSERT_TRUE(page.has_value()) << page.error().message;
        EXPECT_EQ(page->total, c.total);
        EXPECT_EQ(page->limit, c.limit);
        if (!c.titles.empty()) {
            ASSERT_EQ(page->items.size(), c.titles.size());
            for (std::size_t i = 0; i < c.titles.size(); ++i)
                EXPECT_EQ(page->items[i].title, c.titles[i]);
        }
    });
    // Items are checked apart from the totals. A negative offset returns none. Limit -1 at offset
    // 3 returns the one archive left after the first three, and limit 0 returns none.
    EXPECT_EQ(list_archives({{{}, {}, -1}, std::nullopt}, state())->items.size(), 0u);
    EXPECT_EQ(list_archives({{{}, -1, 3}, std::nullopt}, state())->items.size(), 1u);
    EXPECT_EQ(list_archives({{{}, 0, {}}, std::nullopt}, state())->items.size(), 0u);
}

TEST_F(ArchivesTest, BytesThatAreNoBytesAreAValidationError) {
    // The reader accepts elements above 255, fractions, negatives and strings. Refusal therefore
    // falls to create_upload_archive, with code Validation and a message starting with a fixed
    // prefix.
    for (const char* bytes : {"[256]", "[1.5]", "[-1]", "[\"a\"]", "[1,2,300]"}) {
        SCOPED_TRACE(bytes);
        auto payload = read_upload_archive_payload(json::Text{
            fmt::format(R"({{"person_id":{},"file_name":"a","bytes":{}}})", person_id(), bytes)});
        ASSERT_TRUE(payload.has_value()) << payload.error().message;
        auto refused = create_upload_archive(std::move(*payload), state());
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, kithward_core::ErrorCode::Validation);
        EXPECT_EQ(refused.error().message.rfind("附件内容必须是 0 到 255 之间的整数：", 0), 0u)
            << refused.error().message;
    }
    // Passes when the attachments folder is missing or empty, so no bytes from a refused upload
    // were written.
    EXPECT_FALSE(std::filesystem::exists(root() / "attachments") &&
                 !std::filesystem::is_empty(root() / "attachments"))
        << "nothing is stored";
}

// Sizes at both edges: 0 and kMaxUploadBytes + 1 are refused, while 1 and kMaxUploadBytes are
// stored whole.
TEST_F(ArchivesTest, UploadLimitsAndStoredFile) {
    struct Case {
        std::size_t size;
        bool accepted;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{kMaxUploadBytes, true},
                         Case{kMaxUploadBytes + 1, false}}) {
        SCOPED_TRACE(c.size);
        auto result = create_upload_archive(upload(c.size), state());
        if (!c.accepted) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message, "附件必须大于 0 字节且不超过 25 MiB。");
            EXPECT_EQ(result.error().code, kithward_core::ErrorCode::Validation);
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error().message;
        const PersonArchive& a = result->data;
        EXPECT_EQ(a.archive_type, "file");
        // The archive type is "file", and the title falls back to the uploaded file name.
        EXPECT_EQ(a.title, "scan.pdf") << "no title: the file name";
        EXPECT_EQ(a.size_bytes, static_cast<std::int64_t>(c.size));
        EXPECT_EQ(a.mime_type, "application/pdf");
        EXPECT_EQ(a.content_text, std::nullopt);
        ASSERT_TRUE(a.stored_path.has_value());
        // The stored path is relative to the workspace root and lies under attachments/. The file
        // there holds exactly the uploaded size.
        EXPECT_EQ(a.stored_path->rfind("attachments/", 0), 0u);
        EXPECT_EQ(std::filesystem::file_size(root() / *a.stored_path), c.size);
        auto preview = preview_archive(a.id, state());
        ASSERT_TRUE(preview.has_value());
        // A file preview has no content; its file_url is the stored path, and it names the file
        // and its type.
        EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(*preview)),
                  fmt::format(R"({{"archive_id":{},"preview_type":"file","content":null,)"
                              R"("file_url":"{}","file_name":"scan.pdf",)"
                              R"("mime_type":"application/pdf"}})",
                              a.id, *a.stored_path));
    }
    // Refused before anything else, also with no workspace open.
    AppState closed;
    EXPECT_EQ(create_upload_archive(upload(0), closed).error().message,
              "附件必须大于 0 字节且不超过 25 MiB。");
    // An empty title is kept as given. Only an absent title falls back to the file name.
    auto titled = upload(3);
    titled.title = "";
    EXPECT_EQ(create_upload_archive(titled, state())->data.title, "");
}

// An upload whose record would be too large to save is refused, and its bytes are never
// left in the folder with no record naming them.
TEST_F(ArchivesTest, ARefusedUploadLeavesNoFileBehind) {
    // 5 << 20 is 5,242,880 characters, which is over the record cap these cases probe. The 1 MiB
    // upload itself stays within the upload limit.
    constexpr std::size_t kOver = 5 << 20;
    struct Case {
        std::string name;
        std::function<void(UploadArchivePayload&)> change;
    };
    const std::vector<Case> cases = {
        {"notes over the cap", [](UploadArchivePayload& p) { p.notes = std::string(kOver, 'n'); }},
        {"a file name over the cap",
         [](UploadArchivePayload& p) { p.file_name = std::string(kOver, 'f'); }},
        {"notes just over the cap with the stored path and hash",
         [](UploadArchivePayload& p) { p.notes = std::string((4 << 20) - 400, 'n'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadArchivePayload payload = upload(1 << 20);
        c.change(payload);
        auto refused = create_upload_archive(std::move(payload), state());
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, kithward_core::ErrorCode::Validation);
        // The refusal is a Validation error with the "too large" prefix. The attachments folder is
        // left missing or empty, so the already-received bytes were not kept.
        EXPECT_TRUE(refused.error().message.starts_with("内容过大")) << refused.error().message;
        EXPECT_TRUE(!std::filesystem::exists(root() / "attachments") ||
                    std::filesystem::is_empty(root() / "attachments"));
    }
    // No archive record survives from any refused case either.
    EXPECT_EQ(list_archives({{{}, {}, {}}, std::nullopt}, state())->total, 0);
}

TEST_F(ArchivesTest, DeleteRemovesTheAttachmentButNeverOutsideIt) {
    auto created = create_upload_archive(upload(10), state());
    ASSERT_TRUE(created.has_value());
    const std::filesystem::path stored = root() / *created->data.stored_path;
    ASSERT_TRUE(std::filesystem::exists(stored));
    auto deleted = delete_archive(created->data.id, state());
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
    // A plain delete of a stored attachment reports no warnings, and the attachment file is gone.
    EXPECT_TRUE(deleted->warnings.empty());
    EXPECT_FALSE(std::filesystem::exists(stored));
    EXPECT_EQ(get_archive(created->data.id, state()).error().message, "档案不存在。");

    // A stored path edited by another program to point elsewhere is never removed.
    const std::filesystem::path person_file = file_of(ws::EntityKind::Person, person_.envelope.id);
    // These paths climb out of the folder, point at the people folder, are absolute, or name no
    // UUID. Delete still succeeds and removes the record, and it warns once with
    // attachment_not_removed.
    for (const char* path :
         {"attachments/../people/x", "people/x.md", "/etc/passwd", "attachments/not-a-uuid"}) {
        SCOPED_TRACE(path);
        auto doc = put(ws::EntityKind::Archive,
                       {{"person_id", json::Value(person_.envelope.id.to_string())},
                        {"stored_path", json::Value(path)}});
        auto gone = delete_archive(local_id(doc.envelope.id), state());
        ASSERT_TRUE(gone.has_value()) << gone.error().message;
        ASSERT_EQ(gone->warnings.size(), 1u);
        EXPECT_EQ(gone->warnings[0].code, "attachment_not_removed");
        // The person's file is the sample of what lies outside attachments/; it must still be
        // there.
        EXPECT_TRUE(std::filesystem::exists(person_file));
    }
}

TEST_F(ArchivesTest, ParseStoresASummaryCutAtACharacter) {
    // summarize's cases fit a 100-byte limit cut back to a whole UTF-8 character, plus "...". For
    // example, 40 three-byte characters make 120 bytes; 33 fit in 99, while 34 would need 102.
    const std::string hundred(100, 'a');
    std::string forty_chinese;
    std::string thirty_three_chinese;
    for (int i = 0; i < 40; ++i)
        forty_chinese += "字";
    for (int i = 0; i < 33; ++i)
        thirty_three_chinese += "字";
    const kithward_test::NamedCase<std::string> cases[] = {
        {"100 letters whole", hundred, hundred},
        {"101 letters cut", hundred + "b", hundred + "..."},
        {"Chinese keeps 33 characters", forty_chinese, thirty_three_chinese + "..."},
        {"empty", "", ""},
    };
    kithward_test::for_each_case(cases,
                                 [&](const auto& c) { EXPECT_EQ(summarize(c.input), c.expected); });

    auto created = create_text_archive({person_id(), "t", forty_chinese, {}}, state());
    ASSERT_TRUE(created.has_value());
    // Parsing a text archive stores the summary of its content and sets the status to parsed.
    auto parsed = parse_archive(created->data.id, state());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->data.parse_status, "parsed");
    EXPECT_EQ(parsed->data.parsed_summary, thirty_three_chinese + "...");
    // A second parse of an already parsed archive succeeds again.
    auto again = parse_archive(created->data.id, state());
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again->data.parse_status, "parsed");

    // A PDF archive has no text to summarize. Its stored empty summary is read as null.
    auto file = create_upload_archive(upload(4), state());
    auto parsed_file = parse_archive(file->data.id, state());
    ASSERT_TRUE(parsed_file.has_value());
    EXPECT_EQ(parsed_file->data.parsed_summary, std::nullopt) << "summary \"\" reads as null";
}

// The reader takes either an object with named fields, ignoring unknown keys, or a positional
// array in which the fourth slot is the file name and the sixth the bytes. Missing fields,
// repeated keys and short arrays fail with the quoted messages.
TEST(UploadPayloadReader, ReadsBytesFromTheTextAndRefusesBadElements) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;  // nullptr: read
        std::string bytes;
    };
    const Case cases[] = {
        {"object", R"({"person_id":1,"file_name":"a","bytes":[0,255,7],"ignored":{"x":1}})",
         nullptr, std::string("\0\xff\x07", 3)},
        {"array form", R"([1,null,null,"a",null,[1,2]])", nullptr, "\x01\x02"},

        {"missing bytes", R"({"person_id":1,"file_name":"a"})", "missing field `bytes`", ""},
        {"a byte of 256 is kept for the command to refuse",
         R"({"person_id":1,"file_name":"a","bytes":[1,256]})", nullptr, ""},
        {"missing name", R"({"person_id":1,"bytes":[]})", "missing field `file_name`", ""},
        {"repeated key", R"({"person_id":1,"person_id":2,"file_name":"a","bytes":[]})",
         "duplicate field `person_id`", ""},
        {"short array", R"([1,null])", "invalid length", ""},
    };
    // For [1,256] the reader succeeds with an empty bytes string. The refusal comes later, from
    // create_upload_archive, as BytesThatAreNoBytesAreAValidationError shows.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto payload = read_upload_archive_payload(json::Text{c.text});
        if (c.error == nullptr) {
            ASSERT_TRUE(payload.has_value()) << payload.error().message;
            EXPECT_EQ(payload->bytes, c.bytes);
        } else {
            ASSERT_FALSE(payload.has_value());
            EXPECT_NE(payload.error().message.find(c.error), std::string::npos)
                << payload.error().message;
        }
    });
}

}  // namespace
}  // namespace kithward_lib::commands::archives

namespace kithward_lib::commands::archives {
namespace {

// archive_file_route answers /api/archives/<number>/file. It returns the stored bytes, a content
// type chosen by the file name's extension with case ignored, and the name as uploaded.
TEST_F(ArchivesTest, FileRouteServesOnlyAttachmentsFromTheirFolder) {
    auto created = create_upload_archive(
        UploadArchivePayload{person_id(), {}, {}, "photo.JPG", {}, "jpeg bytes", {}}, state());
    ASSERT_TRUE(created.has_value());
    const auto route = archive_file_route(state());
    const std::string address = fmt::format("/api/archives/{}/file", created->data.id);
    auto served = route(address);
    ASSERT_TRUE(served.has_value()) << served.error().message;
    EXPECT_EQ(served->bytes, "jpeg bytes");
    EXPECT_EQ(served->content_type, "image/jpeg");
    EXPECT_EQ(served->file_name, "photo.JPG");

    const auto text = text_archive("no file");
    // Any address that does not name an uploaded archive's file answers 404, including a text
    // archive's.
    const std::vector<kithward_test::NamedCase<std::string, int>> cases = {
        {"another route", "/api/persons/1", 404},
        {"not a number", "/api/archives/x/file", 404},
        {"unknown archive", "/api/archives/99/file", 404},
        {"a text archive has no file", fmt::format("/api/archives/{}/file", text.id), 404},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto refused = route(c.input);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().status, c.expected);
    });

    // An attachment replaced by a link to a person's file is not served.
    const std::filesystem::path stored = root() / *created->data.stored_path;
    // The stored file is replaced by a symbolic link to the person's file. The route answers 400
    // and serves nothing.
    std::filesystem::remove(stored);
    std::filesystem::create_symlink(file_of(ws::EntityKind::Person, person_.envelope.id), stored);
    auto linked = route(address);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().status, 400);

    // A stored path edited to leave the folder is not served either.
    auto edited = put(ws::EntityKind::Archive,
                      {{"person_id", json::Value(person_.envelope.id.to_string())},
                       {"stored_path", json::Value("attachments/../kithward.workspace.json")}});
    // The edited path climbs from attachments/ to a file at the workspace root. This also answers
    // 400, not the file.
    auto outside = route(fmt::format("/api/archives/{}/file", local_id(edited.envelope.id)));
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error().status, 400);

    AppState closed;
    // A default AppState has no workspace open, so the route answers 503 before any lookup.
    auto unavailable = archive_file_route(closed)(address);
    ASSERT_FALSE(unavailable.has_value());
    EXPECT_EQ(unavailable.error().status, 503);
}

// The extension decides first, with case ignored, so a name beats a type. Only a name without a
// known extension falls to the MIME type, compared with case ignored and parameters dropped.
// Anything else, text/rtf included, has no text kind.
TEST(TextFiles, KindByNameThenByType) {
    struct Case {
        const char* name;
        const char* file_name;
        const char* mime_type;
        std::optional<std::string_view> kind;
    };
    const Case cases[] = {
        {"text by extension", "notes.TXT", "", "text"},
        {"HTML by extension", "page.htm", "application/octet-stream", "html"},
        {"Markdown by extension", "a.markdown", "", "markdown"},
        {"a name wins over a type", "page.html", "text/plain", "html"},
        {"HTML by type, parameters ignored", "page", "Text/HTML; charset=utf-8", "html"},
        {"plain text by type", "readme", "text/plain", "text"},
        {"a PDF", "scan.pdf", "application/pdf", std::nullopt},
        {"no name, no type", "", "", std::nullopt},
        {"a word document claiming text/rtf", "a.rtf", "text/rtf", std::nullopt},
    };
    kithward_test::for_each_case(
        cases, [](const auto& c) { EXPECT_EQ(text_file_kind(c.file_name, c.mime_type), c.kind); });
}

// Tags are dropped. Block elements part words with a space, while inline ones join them. Script
// and style contents, comments and doctypes vanish. References are decoded, unknown ones kept, and
// white space runs collapse and trim.
TEST(TextFiles, TheWordsAnHtmlPageShows) {
    const kithward_test::NamedCase<std::string> cases[] = {
        {"plain text", "王芳 电话 138", "王芳 电话 138"},
        {"tags left out, inline ones inside words", "<p>Hel<b>lo</b></p><p>world</p>",
         "Hello world"},
        {"head and title",
         "<html><head><title>王芳</title></head><body><h1>简历</h1></body></html>", "王芳 简历"},
        {"scripts and styles with their content",
         "<style>p{color:red}</style><p>a</p><SCRIPT>alert('<p>x</p>')</SCRIPT>b", "a b"},
        {"comments and a doctype", "<!DOCTYPE html><!-- <p>hidden</p> -->shown", "shown"},
        {"references", "a &amp; b &lt;c&gt; &#20013;&#x6587; &nbsp;&quot;q&quot; &bogus;",
         "a & b <c> 中文 \"q\" &bogus;"},
        {"a quoted '>' inside an attribute", R"(<a title="1 > 0">link</a>)", "link"},
        {"a '<' that opens no tag", "1 < 2", "1 < 2"},
        {"white space runs", "  a\n\n\t b  ", "a b"},
        {"an unclosed tag", "text<p", "text"},
        {"an unclosed script", "a<script>b", "a"},
        {"empty", "", ""},
    };
    kithward_test::for_each_case(
        cases, [](const auto& c) { EXPECT_EQ(html_visible_text(c.input), c.expected); });
}

TEST_F(ArchivesTest, UploadedTextAndHtmlFilesArePreviewedAndParsedAsText) {
    // An HTML page whose title, style and script test what the preview keeps and what the parse
    // keeps.
    const std::string page =
        "<html><head><title>王芳的简历</title><style>h1{}</style></head>"
        "<body><h1>王芳</h1><p>电话 13800000000，邮箱 wf@example.com</p>"
        "<script>alert(1)</script></body></html>";
    struct Case {
        const char* name;
        const char* file_name;
        std::optional<std::string> mime_type;
        std::string bytes;
        const char* preview_type;
        std::optional<std::string> content;
        std::optional<std::string> summary;
    };
    // The stored record never copies the file in. Preview reads the stored file: HTML keeps its
    // markup, text loses a UTF-8 byte-order mark, and bytes that are not UTF-8 or a PDF preview as
    // a plain file.
    const Case cases[] = {
        {"an HTML page: its markup previewed, its words parsed", "resume.html", "text/html", page,
         "html", page, "王芳的简历 王芳 电话 13800000000，邮箱 wf@example.com"},
        {"a text file, its byte-order mark dropped", "notes.txt", std::nullopt,
         "\xEF\xBB\xBF见面记录：杭州", "text", "见面记录：杭州", "见面记录：杭州"},
        {"a text file that is not UTF-8 stays a file", "gbk.txt", "text/plain", "\xC4\xE3\xBA\xC3",
         "file", std::nullopt, std::nullopt},
        {"a PDF stays a file", "scan.pdf", "application/pdf", "%PDF-1.4", "file", std::nullopt,
         std::nullopt},
    };
    kithward_test::for_each_case(cases, [&](const Case& c) {
        // Starts from the one-byte PDF upload, then replaces name, type and bytes per case.
        UploadArchivePayload payload = upload(1);
        payload.file_name = c.file_name;
        payload.mime_type = c.mime_type;
        payload.bytes = c.bytes;
        auto created = create_upload_archive(std::move(payload), state());
        ASSERT_TRUE(created.has_value()) << created.error().message;
        EXPECT_EQ(created->data.content_text, std::nullopt) << "the file is not copied in";

        auto preview = preview_archive(created->data.id, state());
        ASSERT_TRUE(preview.has_value()) << preview.error().message;
        EXPECT_EQ(preview->preview_type, c.preview_type);
        EXPECT_EQ(preview->content, c.content);
        // file_url is the stored path for every preview type, text and HTML included.
        EXPECT_EQ(preview->file_url, created->data.stored_path);

        // Parse summarizes an HTML page's visible words, title first. Non-text files parse
        // successfully with a null summary.
        auto parsed = parse_archive(created->data.id, state());
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        EXPECT_EQ(parsed->data.parse_status, "parsed");
        EXPECT_EQ(parsed->data.parsed_summary, c.summary);
    });

    // A long page is summarized from its words, cut like any text.
    std::string words;
    // Sixty one-character paragraphs give visible text of 60 three-byte characters and 59 spaces,
    // 239 bytes in all. That is past the 100-byte cut, so the summary ends in "...".
    for (int i = 0; i < 60; ++i)
        words += "<p>字</p>";
    UploadArchivePayload long_page = upload(1);
    long_page.file_name = "long.html";
    long_page.bytes = words;
    auto created = create_upload_archive(std::move(long_page), state());
    ASSERT_TRUE(created.has_value());
    auto parsed = parse_archive(created->data.id, state());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->data.parsed_summary, summarize(html_visible_text(words)));
    EXPECT_TRUE(parsed->data.parsed_summary->ends_with("..."));
}

TEST_F(ArchivesTest, AMissingTextFileIsPreviewedAsAFile) {
    // The upload is stored as a text file and then deleted from disk. Preview falls back to a file
    // preview without content, and parse still succeeds with a null summary.
    UploadArchivePayload payload = upload(1);
    payload.file_name = "gone.txt";
    payload.bytes = "soon gone";
    auto created = create_upload_archive(std::move(payload), state());
    ASSERT_TRUE(created.has_value());
    std::filesystem::remove(root() / *created->data.stored_path);
    auto preview = preview_archive(created->data.id, state());
    ASSERT_TRUE(preview.has_value()) << preview.error().message;
    EXPECT_EQ(preview->preview_type, "file");
    EXPECT_EQ(preview->content, std::nullopt);
    auto parsed = parse_archive(created->data.id, state());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->data.parsed_summary, std::nullopt);
}

TEST(ContentType, ByExtensionIgnoringCase) {
    // Text types carry a UTF-8 charset. A name without an extension, or with an unknown one, gets
    // application/octet-stream.
    EXPECT_EQ(content_type_for("a.PDF"), "application/pdf");
    EXPECT_EQ(content_type_for("notes.txt"), "text/plain; charset=utf-8");
    EXPECT_EQ(content_type_for("archive"), "application/octet-stream");
    EXPECT_EQ(content_type_for("x.unknown"), "application/octet-stream");
}

}  // namespace
}  // namespace kithward_lib::commands::archives

namespace kithward_lib::commands::archives {
namespace {

// Adds archives put directly with parsed_fields, skipping the create command, and rescans to read
// the person as stored.
class ArchiveApplyTest : public ArchivesTest {
  protected:
    // Each archive is a text archive titled "card", linked to Alice by UUID text, and it answers
    // its local number.
    std::int64_t archive_with(json::Object parsed_fields) {
        auto doc = put(ws::EntityKind::Archive,
                       {{"person_id", json::Value(person_.envelope.id.to_string())},
                        {"title", json::Value("card")},
                        {"archive_type", json::Value("text")},
                        {"parsed_fields", json::Value(std::move(parsed_fields))}});
        return local_id(doc.envelope.id);
    }
    // Dereferences the find result as it stands, so the person from SetUp must still be stored.
    ws::EntityDocument stored_person() {
        auto workspace = common::scan_workspace(state());
        EXPECT_TRUE(workspace.has_value());
        return *workspace->find(ws::EntityKind::Person, person_.envelope.id);
    }
};

// All cases apply to the same person in order, so the person's fields accumulate. A set name is
// skipped until the overwrite case. Skipped names follow the parsed object's key order, so "city"
// comes before "email".
TEST_F(ArchiveApplyTest, AppliesOnlyThePersonsOwnFieldsWithTheirTypes) {
    struct Case {
        const char* name;
        json::Object parsed;
        std::optional<ArchiveApplyPayload> payload;
        std::vector<std::string> applied;
        std::vector<std::string> skipped;
    };
    // No selection of names, with overwrite on.
    const ArchiveApplyPayload overwrite{std::nullopt, true};
    const std::vector<Case> cases = {
        {"empty values skipped, key order",
         {{"phone", json::Value("123")}, {"email", json::Value("")}, {"city", json::Value()}},
         std::nullopt,
         {"phone"},
         {"city", "email"}},
        {"set values kept without overwrite",
         {{"name", json::Value("Bob")}},
         std::nullopt,
         {},
         {"name"}},
        {"overwrite replaces", {{"name", json::Value("Bob")}}, overwrite, {"name"}, {}},
        {"a numeric name is refused", {{"name", json::Value(7)}}, overwrite, {}, {"name"}},
        {"a blank name is refused", {{"name", json::Value("  ")}}, overwrite, {}, {"name"}},
        {"envelope and unknown keys are refused",
         {{"revision", json::Value(9)}, {"type", json::Value("tag")}, {"foo", json::Value("x")}},
         std::nullopt,
         {},
         {"foo", "revision", "type"}},
        {"a level of the wrong type is refused, a number is bounded",
         {{"importance", json::Value(9)}, {"is_starred", json::Value("yes")}},
         std::nullopt,
         {"importance"},
         {"is_starred"}},
        {"a dangling organization is refused",
         {{"organization_id", json::Value(12345)}},
         std::nullopt,
         {},
         {"organization_id"}},
        {"selected names in their order, twice processed twice",
         {{"nickname", json::Value("Al")}},
         ArchiveApplyPayload{std::vector<std::string>{"notes", "nickname", "nickname"}, {}},
         {"nickname", "nickname"},
         {"notes"}},
        {"selection of nothing",
         {{"nickname", json::Value("Al")}},
         ArchiveApplyPayload{std::vector<std::string>{}, {}},
         {},
         {}},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const std::int64_t id = archive_with(c.parsed);
        // With no payload, every parsed field is tried. A selection is processed in its own order,
        // duplicates included, and a selected name with no parsed value is skipped.
        auto applied = apply_archive_to_person(id, c.payload, state());
        ASSERT_TRUE(applied.has_value()) << applied.error().message;
        EXPECT_EQ(applied->data.applied_fields, c.applied);
        EXPECT_EQ(applied->data.skipped_fields, c.skipped);
        // applied_at is set only when at least one field was applied. Each answer reports the
        // write as committed.
        EXPECT_EQ(applied->data.archive.applied_at.has_value(), !c.applied.empty());
        EXPECT_EQ(applied->persistence, common::PersistenceStatus::Committed);
    });
    // The final person adds up the cases: name Bob from the overwrite case, phone 123, importance
    // 9 stored as 5, and nickname Al. Refused keys are absent.
    const auto person = stored_person();
    EXPECT_EQ(common::get_str_def(person, "name"), "Bob");
    EXPECT_EQ(common::get_str_def(person, "phone"), "123");
    EXPECT_EQ(common::get_i64_def(person, "importance", 0), 5);
    EXPECT_EQ(common::get_str_def(person, "nickname"), "Al");
    EXPECT_FALSE(person.fields.contains("foo"));
    EXPECT_FALSE(person.fields.contains("is_starred"));
    EXPECT_EQ(person.envelope.type, "person");
}

TEST_F(ArchiveApplyTest, NothingAppliedWritesNothingAndMissingPeopleFail) {
    // An archive with no parsed fields applies nothing, and the person's file stays byte for byte
    // the same.
    const std::int64_t none = archive_with({});
    const std::string before = read(file_of(ws::EntityKind::Person, person_.envelope.id));
    auto nothing = apply_archive_to_person(none, ArchiveApplyPayload{}, state());
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->data.applied_fields.empty());
    EXPECT_EQ(read(file_of(ws::EntityKind::Person, person_.envelope.id)), before);

    auto junk = put(ws::EntityKind::Archive, {{"person_id", json::Value("nope")}});
    // A person_id that is not a UUID, one that names no person, and an unknown archive number each
    // fail with their own message.
    EXPECT_EQ(apply_archive_to_person(local_id(junk.envelope.id), {}, state()).error().message,
              "档案中的人物 ID 无效。");
    auto gone = put(ws::EntityKind::Archive,
                    {{"person_id", json::Value(kithward_core::Uuid::new_v4().to_string())}});
    EXPECT_EQ(apply_archive_to_person(local_id(gone.envelope.id), {}, state()).error().message,
              "档案关联的人物不存在。");
    EXPECT_EQ(apply_archive_to_person(424242, {}, state()).error().message, "档案不存在。");
}

TEST_F(ArchiveApplyTest, TheAnswerNamesThePersonAsScannedBefore) {
    // The answer's person_name comes from the scan taken before the write. It still shows Alice
    // while the stored name is already Renamed.
    const std::int64_t id = archive_with({{"name", json::Value("Renamed")}});
    auto applied = apply_archive_to_person(id, ArchiveApplyPayload{std::nullopt, true}, state());
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    EXPECT_EQ(applied->data.archive.person_name, "Alice");
    EXPECT_EQ(common::get_str_def(stored_person(), "name"), "Renamed");
}

// Each write of an archive, and of the person an archive is applied to, stores exactly these
// files: every field under its key, in the file's order of keys, and nothing more.
TEST_F(ArchiveApplyTest, WritesStoreTheseFiles) {
    // Rescans, finds the document by local number and returns its file text through masked. The
    // expected texts show masked replacing times and UUIDs with numbered marks.
    auto stored = [&](ws::EntityKind kind, std::int64_t id) {
        auto workspace = common::scan_workspace(state());
        EXPECT_TRUE(workspace.has_value());
        const ws::EntityDocument* document = workspace ? workspace->find(kind, id) : nullptr;
        EXPECT_NE(document, nullptr);
        return document != nullptr ? masked(read(file_of(kind, document->envelope.id)))
                                   : std::string();
    };
    // Creation stores revision 1 with status pending. The following parse adds parse_error null,
    // parsed_at and parsed_summary and raises the revision to 2.
    auto text = create_text_archive({person_id(), "Met", "见面记录", "at noon"}, state());
    ASSERT_TRUE(text.has_value()) << text.error().message;
    const std::string created_text = stored(ws::EntityKind::Archive, text->data.id);
    ASSERT_TRUE(parse_archive(text->data.id, state()).has_value());
    const std::string parsed_text = stored(ws::EntityKind::Archive, text->data.id);

    UploadArchivePayload upload_payload = upload(4);
    upload_payload.notes = "scanned";
    auto file = create_upload_archive(std::move(upload_payload), state());
    ASSERT_TRUE(file.has_value()) << file.error().message;
    UploadArchivePayload titled = upload(2);
    titled.title = "Card";
    // A file upload without a MIME type and without notes stores neither key.
    titled.mime_type.reset();
    auto titled_file = create_upload_archive(std::move(titled), state());
    ASSERT_TRUE(titled_file.has_value()) << titled_file.error().message;

    const std::int64_t card = archive_with({{"nickname", json::Value("Al")}});
    // Applying with no payload adds the nickname. Both the archive, which gains applied_at, and
    // the person move to revision 2.
    ASSERT_TRUE(apply_archive_to_person(card, {}, state()).has_value());

    // JSON files list their keys sorted. The person file is front matter holding only the fields
    // that are set.
    const kithward_test::NamedCase<std::string> cases[] = {
        {"text archive", created_text,
         R"({
  "archive_type": "text",
  "content_text": "见面记录",
  "created_at": "<time>",
  "id": "<uuid-1>",
  "notes": "at noon",
  "parse_status": "pending",
  "person_id": "<uuid-2>",
  "revision": 1,
  "schema_version": 1,
  "title": "Met",
  "type": "archive",
  "updated_at": "<time>",
  "updated_by": "<uuid-3>"
}
)"},
        {"parsed", parsed_text,
         R"({
  "archive_type": "text",
  "content_text": "见面记录",
  "created_at": "<time>",
  "id": "<uuid-1>",
  "notes": "at noon",
  "parse_error": null,
  "parse_status": "parsed",
  "parsed_at": "<time>",
  "parsed_summary": "见面记录",
  "person_id": "<uuid-2>",
  "revision": 2,
  "schema_version": 1,
  "title": "Met",
  "type": "archive",
  "updated_at": "<time>",
  "updated_by": "<uuid-3>"
}
)"},
        {"file archive", stored(ws::EntityKind::Archive, file->data.id),
         R"({
  "archive_type": "file",
  "created_at": "<time>",
  "file_name": "scan.pdf",
  "id": "<uuid-1>",
  "mime_type": "application/pdf",
  "notes": "scanned",
  "parse_status": "pending",
  "person_id": "<uuid-2>",
  "revision": 1,
  "schema_version": 1,
  "sha256": "2481a63c85a62cf889d2b149f1a52e985a9341750173fe01eff50cc27b5941b5",
  "size_bytes": 4,
  "stored_path": "attachments/<uuid-3>",
  "title": "scan.pdf",
  "type": "archive",
  "updated_at": "<time>",
  "updated_by": "<uuid-4>"
}
)"},
        {"file archive with a title and no type",
         stored(ws::EntityKind::Archive, titled_file->data.id),
         R"({
  "archive_type": "file",
  "created_at": "<time>",
  "file_name": "scan.pdf",
  "id": "<uuid-1>",
  "parse_status": "pending",
  "person_id": "<uuid-2>",
  "revision": 1,
  "schema_version": 1,
  "sha256": "5dde896887f6754c9b15bfe3a441ae4806df2fde94001311e08bf110622e0bbe",
  "size_bytes": 2,
  "stored_path": "attachments/<uuid-3>",
  "title": "Card",
  "type": "archive",
  "updated_at": "<time>",
  "updated_by": "<uuid-4>"
}
)"},
        {"applied archive", stored(ws::EntityKind::Archive, card),
         R"({
  "applied_at": "<time>",
  "archive_type": "text",
  "id": "<uuid-1>",
  "parsed_fields": {
    "nickname": "Al"
  },
  "person_id": "<uuid-2>",
  "revision": 2,
  "schema_version": 1,
  "title": "card",
  "type": "archive",
  "updated_at": "<time>",
  "updated_by": "<uuid-3>"
}
)"},
        {"person applied to", stored(ws::EntityKind::Person, person_id()),
         R"(---
id: <uuid-1>
name: Alice
nickname: Al
revision: 2
schema_version: 1
type: person
updated_at: <time>
updated_by: <uuid-2>
---
)"},
    };
    // Each stored text must match its expected file exactly, so any added, dropped or reordered
    // key fails.
    kithward_test::for_each_case(cases, [&](const auto& c) { EXPECT_EQ(c.input, c.expected); });
}

}  // namespace
}  // namespace kithward_lib::commands::archives
