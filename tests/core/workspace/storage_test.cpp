// Opening a workspace, the path rules and single entity reads.
#include "core/workspace/storage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/workspace/numeric.hpp"
#include "tests/core/workspace/storage_test_util.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/temp_workspace.hpp"

namespace kithward_test {
namespace {

// Wraps the given member text in braces so each case only spells out its fields. Nothing is
// escaped or checked, so the body must already be valid JSON member text for a case to test what
// its name says.
std::string manifest_with(std::string_view body) {
    return std::string("{") + std::string(body) + "}";
}

// The complete set of version 1 fields used by the baseline case. created_by is null here, so a
// null creator must be accepted, and the +00:00 offset must be read like a Z time.
constexpr std::string_view kGoodFields =
    R"("created_at": "2024-05-01T08:30:00+00:00", "created_by": null, "format": "kithward-workspace", "format_version": 1, "workspace_id": "0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c")";

// Each case writes the manifest into a fresh workspace that has none, or leaves it out, and then
// opens the workspace. A failure must match the listed code and begin with the listed message
// prefix, and its context must be empty.
TEST(WorkspaceStorageOpen, ManifestRules) {
    struct Case {
        const char* name;
        std::optional<std::string> manifest;  // nullopt: no manifest file
        std::optional<ErrorCode> code;        // nullopt: opens
        std::string message;                  // prefix of the message
    };
    // These rows also pin several rules. The format string is compared case-sensitively. A
    // fractional 1.0 is a type error, while -1 is a value error. Through open, a repeated
    // format_version key is accepted and the later value, 1, decides. Unknown keys are still
    // walked: 9007199254740992 is 2^53, one past the safe integer range, so it fails even under
    // the extra key "big".
    const Case cases[] = {
        {"valid", manifest_with(kGoodFields), std::nullopt, ""},
        {"no manifest", std::nullopt, ErrorCode::WorkspaceUnavailable, "无法解析工作区清单："},
        {"not json", "{\"format\": ", ErrorCode::CorruptData, "工作区清单损坏："},
        {"not an object", "[]", ErrorCode::CorruptData, "工作区清单损坏："},
        {"version 2",
         manifest_with(
             R"("created_at": "2024-05-01T08:30:00Z", "format": "kithward-workspace", "format_version": 2, "workspace_id": "0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c")"),
         ErrorCode::Validation, "仅支持 Kithward Workspace Format 1。"},
        {"format in other case",
         manifest_with(
             R"("created_at": "2024-05-01T08:30:00Z", "format": "Kithward-Workspace", "format_version": 1, "workspace_id": "0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c")"),
         ErrorCode::Validation, "仅支持 Kithward Workspace Format 1。"},
        {"version written twice, last wins",
         manifest_with(
             R"("created_at": "2024-05-01T08:30:00Z", "format": "kithward-workspace", "format_version": 2, "format_version": 1, "workspace_id": "0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c")"),
         std::nullopt, ""},
        {"extra key and offset time",
         manifest_with(
             R"("created_at": "2024-05-01T16:30:00+08:00", "extra": {"x": [1, 2.5]}, "format": "kithward-workspace", "format_version": 1, "workspace_id": "0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c")"),
         std::nullopt, ""},
        {"no created_at",
         manifest_with(
             R"("format": "kithward-workspace", "format_version": 1, "workspace_id": "0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c")"),
         ErrorCode::CorruptData, "工作区清单损坏：missing field `created_at`"},
        {"upper-case workspace id",
         manifest_with(
             R"("created_at": "2024-05-01T08:30:00Z", "format": "kithward-workspace", "format_version": 1, "workspace_id": "0E0F8A40-2F36-4A8E-9B2D-3C1F5E6A7B8C")"),
         ErrorCode::CorruptData,
         "工作区清单损坏：canonical UUID must use lowercase hyphenated text"},
        {"negative version",
         manifest_with(
             R"("created_at": "2024-05-01T08:30:00Z", "format": "kithward-workspace", "format_version": -1, "workspace_id": "0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c")"),
         ErrorCode::CorruptData, "工作区清单损坏：invalid value"},
        {"fractional version",
         manifest_with(
             R"("created_at": "2024-05-01T08:30:00Z", "format": "kithward-workspace", "format_version": 1.0, "workspace_id": "0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c")"),
         ErrorCode::CorruptData, "工作区清单损坏：invalid type"},
        {"number format",
         manifest_with(
             R"("created_at": "2024-05-01T08:30:00Z", "format": 1, "format_version": 1, "workspace_id": "0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c")"),
         ErrorCode::CorruptData, "工作区清单损坏：invalid type"},
        {"unsafe integer under an extra key",
         manifest_with(
             R"("big": 9007199254740992, "created_at": "2024-05-01T08:30:00Z", "format": "kithward-workspace", "format_version": 1, "workspace_id": "0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c")"),
         ErrorCode::CorruptData, ws::safe_integer_range_message("9007199254740992")},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // Manifest::None leaves the folder without a manifest, so each case alone decides whether
        // kithward.workspace.json exists and what it holds.
        TempWorkspace workspace(TempWorkspace::Manifest::None);
        if (c.manifest)
            workspace.write_file("kithward.workspace.json", *c.manifest);
        auto storage = WorkspaceStorage::open(workspace.root());
        if (!c.code) {
            ASSERT_TRUE(storage.has_value()) << storage.error().message;
            // open resolves the root it is given, so the check compares against the canonical form
            // of the temporary path rather than the raw path.
            EXPECT_EQ(storage->root(), fs::canonical(workspace.root()));
            return;
        }
        ASSERT_FALSE(storage.has_value());
        EXPECT_EQ(storage.error().code, *c.code);
        // Only WorkspaceUnavailable is reported as retryable. Validation and corrupt-data failures
        // are not, and that holds for every case in this table.
        EXPECT_EQ(storage.error().retryable, *c.code == ErrorCode::WorkspaceUnavailable);
        EXPECT_TRUE(storage.error().context.empty());
        // rfind with position 0 can only match at the start, so this is a starts-with check. An
        // empty prefix would match any message.
        EXPECT_EQ(storage.error().message.rfind(c.message, 0), 0u) << storage.error().message;
    });
}

TEST(WorkspaceStorageOpen, FolderFaults) {
    // This is a complete workspace with its own manifest. The link below points at that real file,
    // so the only fault left for that case is that it leaves the root.
    TempWorkspace outside;
    TempWorkspace workspace(TempWorkspace::Manifest::None);
    workspace.write_file("file.txt", "x");
    // Creating directories down to and including the manifest name turns the manifest into a
    // folder. The open still finds an entry under that name but cannot read it as a file.
    fs::create_directories(workspace.path("manifest-is-dir/kithward.workspace.json"));
    fs::create_directories(workspace.path("linked-manifest"));
    fs::create_symlink(outside.path("kithward.workspace.json"),
                       workspace.path("linked-manifest/kithward.workspace.json"));

    struct Case {
        const char* name;
        fs::path path;
        ErrorCode code;
        std::string message;
    };
    const Case cases[] = {
        {"missing folder", workspace.path("nope"), ErrorCode::WorkspaceUnavailable,
         "工作区不可访问："},
        {"a file", workspace.path("file.txt"), ErrorCode::Validation, "工作区路径不是文件夹。"},
        {"manifest is a folder", workspace.path("manifest-is-dir"), ErrorCode::WorkspaceUnavailable,
         "无法读取工作区清单："},
        {"manifest links outside", workspace.path("linked-manifest"), ErrorCode::Validation,
         "工作区清单越过工作区边界。"},
    };
    // Each path here fails before any manifest contents are parsed. Retryable again tracks
    // WorkspaceUnavailable alone.
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto storage = WorkspaceStorage::open(c.path);
        ASSERT_FALSE(storage.has_value());
        EXPECT_EQ(storage.error().code, c.code);
        EXPECT_EQ(storage.error().retryable, c.code == ErrorCode::WorkspaceUnavailable);
        EXPECT_EQ(storage.error().message.rfind(c.message, 0), 0u) << storage.error().message;
    });
}

// Opening through a symbolic link gives the canonical target as the root. Later boundary checks
// are therefore made against the real folder, not against the folder holding the link.
TEST(WorkspaceStorageOpen, RootThroughSymbolicLinkIsTheTarget) {
    TempWorkspace workspace;
    TempWorkspace elsewhere(TempWorkspace::Manifest::None);
    fs::create_symlink(workspace.root(), elsewhere.path("link"));
    auto storage = WorkspaceStorage::open(elsewhere.path("link"));
    ASSERT_TRUE(storage.has_value()) << storage.error().message;
    EXPECT_EQ(storage->root(), fs::canonical(workspace.root()));
}

TEST(ManifestReader, ObjectAndRecordForms) {
    const std::string text =
        R"({"created_at": "2024-05-01T16:30:00+08:00", "created_by": "6b1f2d3c-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "format": "kithward-workspace", "format_version": 1, "workspace_id": "0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c"})";
    // json::parse yields a plain object and parse_ordered yields a record that keeps key order.
    // The two forms of the same text must produce equal manifests.
    auto manifest = ws::read_manifest(*json::parse(text));
    ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
    // 16:30 at +08:00 is 08:30 UTC on 2024-05-01. The epoch seconds are 1714521600 for that
    // midnight plus 30600 for 8.5 hours, giving 1714552200 with no nanoseconds.
    EXPECT_EQ(manifest->created_at, (kithward_core::time::Timestamp{1714552200, 0}));
    EXPECT_EQ(manifest->created_by, uuid("6b1f2d3c-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
    auto from_record = ws::read_manifest(*json::parse_ordered(text));
    ASSERT_TRUE(from_record.has_value());
    EXPECT_EQ(*from_record, *manifest);

    // Written back as the key-sorted object and read again, it is the same manifest.
    auto again = ws::read_manifest(ws::manifest_to_json(*manifest));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *manifest);

    // The text route refuses a repeated key and says where.
    auto twice = ws::read_manifest(*json::parse_ordered(
        R"({"format": "kithward-workspace", "format": "kithward-workspace"})"));
    ASSERT_FALSE(twice.has_value());
    // Only the start of the message is pinned. The line number is fixed at 1, and the column text
    // after it is left open.
    EXPECT_EQ(twice.error().message.rfind("duplicate field `format` at line 1 column", 0), 0u)
        << twice.error().message;
}

TEST(WorkspacePaths, ExpectedEntityIdentity) {
    const std::string id = "0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c";
    struct Case {
        std::string path;
        std::string message;  // empty: accepted
        // The default kind only matters for accepted rows. Failure rows never compare kind, so
        // they leave it unset.
        EntityKind kind = EntityKind::Profile;
    };
    // Doubled slashes and an inner "./" normalise away, but a leading "./", a leading "/" or any
    // ".." counts as crossing the boundary. Extensions are compared case-sensitively, so ".MD"
    // fails. An upper-case or unhyphenated UUID gets the "canonical" message, which is separate
    // from the one for a name that is not a UUID at all. A byte that is not valid UTF-8 is
    // reported against the directory or the file name, depending on which part holds it.
    const Case cases[] = {
        {"people/" + id + ".md", "", EntityKind::Person},
        {"people//" + id + ".md", "", EntityKind::Person},
        {"people/./" + id + ".md", "", EntityKind::Person},
        {"relationship-types/" + id + ".json", "", EntityKind::RelationshipType},
        {"archives/" + id + ".json", "", EntityKind::Archive},
        {"profile/profile.md", "", EntityKind::Profile},
        {"profile/other.md", "Profile 实体路径无效。"},
        {"profile/" + id + ".md", "Profile 实体路径无效。"},
        {"people/0E0F8A40-2F36-4A8E-9B2D-3C1F5E6A7B8C.md", "实体文件名必须是规范 UUID。"},
        {"people/0e0f8a402f364a8e9b2d3c1f5e6a7b8c.md", "实体文件名必须是规范 UUID。"},
        {"people/not-a-uuid.md", "实体文件名必须是 UUID。"},
        {"people/" + id + ".json", "实体文件扩展名与目录不匹配。"},
        {"people/" + id + ".MD", "实体文件扩展名与目录不匹配。"},
        {"people/.md", "实体文件扩展名与目录不匹配。"},
        {"people/.DS_Store", "实体文件扩展名与目录不匹配。"},
        {"people/" + id, "实体文件扩展名与目录不匹配。"},
        {"relationship_type/" + id + ".json", "实体路径不属于已知实体目录。"},
        {"notes/" + id + ".md", "实体路径不属于已知实体目录。"},
        {"people/sub/" + id + ".md", "实体路径必须位于已知实体目录中。"},
        {id + ".md", "实体路径必须位于已知实体目录中。"},
        {"../people/" + id + ".md", "实体路径越过工作区边界。"},
        {"people/../" + id + ".md", "实体路径越过工作区边界。"},
        {"./people/" + id + ".md", "实体路径越过工作区边界。"},
        {"/people/" + id + ".md", "实体路径越过工作区边界。"},
        {"peo\xffple/" + id + ".md", "实体目录名无效。"},
        {"people/\xff" + id + ".md", "实体文件名无效。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto identity = ws::expected_entity_identity(c.path);
        if (c.message.empty()) {
            ASSERT_TRUE(identity.has_value()) << identity.error().message;
            EXPECT_EQ(identity->kind, c.kind);
            // Only Profile paths carry no id. Every other accepted kind must yield the UUID taken
            // from the file name.
            EXPECT_EQ(identity->id.has_value(), c.kind != EntityKind::Profile);
            continue;
        }
        ASSERT_FALSE(identity.has_value());
        EXPECT_EQ(identity.error().code, ErrorCode::Validation);
        EXPECT_FALSE(identity.error().retryable);
        EXPECT_EQ(identity.error().message, c.message);
    }
}

TEST(WorkspacePaths, TemporaryFileNames) {
    // The last path component decides, as "people/.x.md.tmp-anything" shows. A name counts as
    // temporary when it starts with a dot and contains ".tmp-", and any suffix after that, even an
    // empty one, is allowed. Plain hidden names, the empty string, "people/.." and a name
    // containing an invalid UTF-8 byte are not temporary.
    kithward_test::expect_rows<std::string, bool>(
        ws::is_workspace_temp_file, {
                                        {".x.md.tmp-0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c", true},
                                        {"people/.x.md.tmp-anything", true},
                                        {".tmp-", true},
                                        {".tmp-abc", true},
                                        {"x.tmp-abc", false},
                                        {".hidden", false},
                                        {".DS_Store", false},
                                        {"", false},
                                        {"people/..", false},
                                        {".tmp-\xff", false},
                                    });
}

TEST(WorkspacePaths, RelativePathAndConfinement) {
    struct Case {
        const char* root;
        const char* path;
        const char* relative;
        bool confined;
    };
    // Paths are compared component by component, not as string prefixes, so "/w/rootless" is
    // outside "/w/root". For an outside path, relative_path returns the whole path with an extra
    // leading slash. An invalid byte comes back replaced in the relative text, yet the path still
    // counts as confined. A trailing slash on the root and a "//" or "./" inside the path are
    // normalised, and the root "/" confines everything.
    const Case cases[] = {
        {"/w/root", "/w/root", "", true},
        {"/w/root", "/w/root/people/a.md", "people/a.md", true},
        {"/w/root", "/w/rootless/a.md", "//w/rootless/a.md", false},
        {"/w/root", "/w", "//w", false},
        {"/w/root", "/w/root/x\xff.md", "x\xEF\xBF\xBD.md", true},
        {"/", "/etc/passwd", "etc/passwd", true},
        {"/w/root/", "/w/root/tags", "tags", true},
        {"/w/root", "/w/root//tags/./a.json", "tags/a.json", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ws::relative_path(c.root, c.path), c.relative);
        EXPECT_EQ(ws::is_confined(c.root, c.path), c.confined);
        // ensure_confined agrees with is_confined in every row. On failure it returns a Validation
        // error carrying exactly the message it was given.
        auto ensured = ws::ensure_confined(c.root, c.path, "出界。");
        EXPECT_EQ(ensured.has_value(), c.confined);
        if (!ensured) {
            EXPECT_EQ(ensured.error().message, "出界。");
            EXPECT_EQ(ensured.error().code, ErrorCode::Validation);
        }
    }
}

TEST(WorkspacePaths, DirectoryTable) {
    // profile is not in the directory table, since its path is fixed rather than derived from an
    // id. Directory names are case-sensitive, so "People" is not found either.
    EXPECT_FALSE(ws::identity_for_directory("profile").has_value());
    EXPECT_FALSE(ws::identity_for_directory("People").has_value());
    auto types = ws::identity_for_directory("relationship-types");
    ASSERT_TRUE(types.has_value());
    EXPECT_EQ(types->kind, EntityKind::RelationshipType);
    EXPECT_EQ(types->extension, "json");
    // The Profile path ignores the id, so even a freshly generated one maps to profile/profile.md.
    EXPECT_EQ(ws::entity_relative_path(EntityKind::Profile, Uuid::new_v4()), "profile/profile.md");
    EXPECT_EQ(
        ws::entity_relative_path(EntityKind::Tag, uuid("0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c")),
        "tags/0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c.json");
}

TEST(WorkspaceStorageRead, EntityFiles) {
    TempWorkspace workspace;
    TempWorkspace outside;
    const Uuid person = uuid("0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c");
    const Uuid other = uuid("6b1f2d3c-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    const std::string person_rel = "people/" + person.to_string() + ".md";

    // The profile's envelope id is other, not anything taken from its path. The read still
    // succeeds because the profile path carries no id to compare against.
    workspace.write_file("profile/profile.md", entity_file(EntityKind::Profile, other, "我"));
    workspace.write_file(person_rel, entity_file(EntityKind::Person, person, "张三", 4));
    // This file is named after other but holds person's envelope, which is set up for the
    // id-mismatch failure below.
    workspace.write_file("people/" + other.to_string() + ".md",
                         entity_file(EntityKind::Person, person, "李四"));
    {
        auto wrong_type = entity_file(EntityKind::Tag, person, "朋友");
        auto at = wrong_type.find("\"tag\"");
        workspace.write_file("tags/" + person.to_string() + ".json",
                             wrong_type.replace(at, 5, "\"tag \""));
    }
    {
        ws::EntityDocument document;
        document.envelope = envelope(EntityKind::Tag, other);
        // Everything in this envelope is valid except schema_version 2, so the failure below can
        // only come from the version check.
        document.envelope.schema_version = 2;
        workspace.write_file("tags/" + other.to_string() + ".json",
                             entity_file(EntityKind::Tag, document));
    }
    outside.write_file("o.json", entity_file(EntityKind::Organization, other, "外部"));
    fs::create_directories(workspace.path("organizations"));
    // This link leaves the workspace and must be refused. The link below it points at a file
    // inside the folder and is followed.
    fs::create_symlink(outside.path("o.json"),
                       workspace.path("organizations/" + other.to_string() + ".md"));
    fs::create_symlink(workspace.path(person_rel),
                       workspace.path("organizations/" + person.to_string() + ".md"));

    auto storage = WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());

    auto profile = storage->read_entity_with_version("profile/profile.md");
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    EXPECT_EQ(profile->document.envelope.id, other);

    auto read = storage->read_entity_with_version(person_rel);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    const std::string bytes = workspace.read_file(person_rel);
    EXPECT_EQ(read->version.revision, 4u);
    // The version's hash is taken over the exact bytes on disk, and the revision 4 comes from the
    // file as it was written.
    EXPECT_EQ(read->version.content_hash, ws::content_hash(bytes));
    EXPECT_EQ(read->document.fields.at("name"), json::Value("张三"));
    EXPECT_EQ(storage->read_relative(person_rel), bytes);
    EXPECT_EQ(read->document.envelope.id, person);

    struct Case {
        std::string path;
        ErrorCode code;
        std::string message;  // prefix
    };
    // The random id below is never written, so that file is missing and the read fails as
    // WorkspaceUnavailable, the only retryable row. For "notes/x.md", the unknown directory is
    // reported before the name is ever checked as a UUID.
    const Case failures[] = {
        {"people/" + other.to_string() + ".md", ErrorCode::CorruptData,
         "实体 Envelope ID 与 Workspace 文件名不匹配。"},
        {"tags/" + person.to_string() + ".json", ErrorCode::CorruptData,
         "实体 Envelope 类型与 Workspace 路径不匹配。"},
        {"tags/" + other.to_string() + ".json", ErrorCode::CorruptData,
         "实体 schema_version 不是 Workspace Format 1。"},
        {"people/" + Uuid::new_v4().to_string() + ".md", ErrorCode::WorkspaceUnavailable,
         "无法解析实体路径："},
        {"organizations/" + other.to_string() + ".md", ErrorCode::Validation,
         "实体路径越过工作区边界。"},
        {"notes/x.md", ErrorCode::Validation, "实体路径不属于已知实体目录。"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.path);
        auto failed = storage->read_entity_with_version(c.path);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().code, c.code);
        EXPECT_EQ(failed.error().retryable, c.code == ErrorCode::WorkspaceUnavailable);
        EXPECT_EQ(failed.error().message.rfind(c.message, 0), 0u) << failed.error().message;
    }

    // A link to a file inside the folder is read through (and then judged by its name).
    auto linked = storage->read_entity_with_version("organizations/" + person.to_string() + ".md");
    ASSERT_FALSE(linked.has_value());
    // The target's envelope says Person while the path is under organizations, so the type check
    // rejects it after the link has been followed.
    EXPECT_EQ(linked.error().message, "实体 Envelope 类型与 Workspace 路径不匹配。");
}

TEST(WorkspaceStorageRead, ContentHashFollowsEveryByte) {
    // This is the SHA-256 of empty input, 64 lowercase hex characters, which pins both the
    // algorithm and the text form of content_hash.
    EXPECT_EQ(ws::content_hash(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    TempWorkspace workspace;
    const Uuid id = Uuid::new_v4();
    const std::string rel = "people/" + id.to_string() + ".md";
    const std::string lf = entity_file(EntityKind::Person, id, "王五");
    workspace.write_file(rel, lf);
    auto storage = WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    auto first = storage->read_entity_with_version(rel);
    auto second = storage->read_entity_with_version(rel);
    ASSERT_TRUE(first && second);
    // Reading an unchanged file twice must give equal versions, so the version depends only on the
    // file and not on when it is read.
    EXPECT_EQ(first->version, second->version);
    EXPECT_EQ(first->version.content_hash.size(), 64u);

    // Rewriting every line feed as CRLF keeps the parsed document equal, yet the hash must change.
    // The hash therefore follows the raw bytes, not the parsed content.
    std::string crlf;
    for (char ch : lf)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    workspace.write_file(rel, crlf);
    // The same storage object reads the rewritten file without being reopened, so nothing from the
    // earlier read is served again.
    auto third = storage->read_entity_with_version(rel);
    ASSERT_TRUE(third.has_value()) << third.error().message;
    EXPECT_EQ(third->document, first->document);
    EXPECT_NE(third->version.content_hash, first->version.content_hash);
}

}  // namespace
}  // namespace kithward_test
