// The workspace commands that create, open, initialize and restore a workspace, and the
// files they write on the way.
#include "app/commands/workspace/workspace.hpp"

#include <regex>
#include <thread>

#include "tests/app/commands/workspace_test_util.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::workspace {
namespace {

using namespace workspace_test;

// Drives one create from start to finish: the folders and profile on disk, the manifest's fields
// and exact bytes, the reply and its JSON, a fresh status, the remembered selection, and an empty
// diagnostics scan.
TEST(CreateWorkspace, MakesTheFolderOpensAndRemembersIt) {
    UserFolders user;
    auto state = user.make_state();
    const std::string parent = user.place("vaults").string();
    fs::create_directories(parent);

    auto created = create_workspace(parent, "家", *state);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    const fs::path root = fs::path(parent) / "家";
    // Every folder named in ws::kWorkspaceFolders must now exist as a directory, and SCOPED_TRACE
    // names the one that does not.
    for (std::string_view folder : ws::kWorkspaceFolders) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(fs::is_directory(root / folder));
    }
    EXPECT_TRUE(fs::is_regular_file(root / "profile/profile.md"));

    json::Value manifest = manifest_of(root);
    EXPECT_EQ(*manifest.find("format")->if_string(), "kithward-workspace");
    // Comparing the number's text with "1" requires an integer literal, so "1.0" or a quoted "1"
    // would fail.
    EXPECT_EQ(manifest.find("format_version")->if_number()->text(), "1");
    EXPECT_EQ(*manifest.find("created_by")->if_string(), state->device_id);
    // The timestamp must carry an explicit "+00:00" offset rather than a "Z" suffix.
    EXPECT_TRUE(manifest.find("created_at")->if_string()->ends_with("+00:00"));
    // Indented by two spaces, keys in byte order, no line end after the closing brace.
    const std::regex manifest_layout(
        "\\{\n"
        "  \"created_at\": \"[^\"]+\\+00:00\",\n"
        "  \"created_by\": \"" +
        state->device_id +
        "\",\n"
        "  \"format\": \"kithward-workspace\",\n"
        "  \"format_version\": 1,\n"
        "  \"workspace_id\": \"[0-9a-f-]{36}\"\n"
        "\\}");
    // regex_match must cover the whole file, so a trailing newline, an extra key or a different
    // key order fails. The device id is spliced in unescaped; this works because it is parsed as a
    // Uuid elsewhere, and its hex digits and hyphens are literal outside a bracket.
    EXPECT_TRUE(std::regex_match(user.home().read_file("vaults/家/kithward.workspace.json"),
                                 manifest_layout));

    const WorkspaceStatusResponse& data = created->data;
    EXPECT_EQ(created->persistence, common::PersistenceStatus::Committed);
    // The reply echoes the path as it was built from the arguments, parent plus "/" plus name,
    // without canonicalizing it.
    EXPECT_EQ(data.path, parent + "/家");
    EXPECT_EQ(data.workspace_id, manifest_id(root));
    EXPECT_EQ(data.device_id, state->device_id);
    EXPECT_TRUE(data.entity_counts.empty());
    // Pins the serialized reply byte for byte: the key order, a null last_error, an empty
    // entity_counts object, "committed" persistence and an empty warnings array.
    EXPECT_EQ(
        json::to_string(common::to_json(*created)),
        R"({"data":{"configured":true,"available":true,"path":")" + parent +
            R"(/家","workspace_id":")" + manifest_id(root) + R"(","device_id":")" +
            state->device_id +
            R"(","entity_counts":{},"last_error":null},"persistence":"committed","warnings":[]})");

    // Status is rebuilt from the state, not from the reply. Its path is the canonical form of the
    // root, unlike the reply's path as built.
    WorkspaceStatusResponse status = workspace_status_response(*state);
    EXPECT_TRUE(status.configured);
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.path, canonical_text(root));
    EXPECT_EQ(status.workspace_id, manifest_id(root));
    EXPECT_TRUE(status.entity_counts.empty());  // the profile is not counted
    EXPECT_FALSE(status.last_error);
    EXPECT_EQ(state->remembered_workspace_path(), root);
    // The selection file holds only the root path, indented by two spaces, with no line end after
    // the closing brace.
    EXPECT_EQ(user.home().read_file("config/workspace-selection.json"),
              "{\n  \"path\": \"" + root.string() + "\"\n}");

    // A fresh workspace has every tombstone folder, so its scan has nothing to report.
    auto diagnostics = get_workspace_diagnostics(*state);
    ASSERT_TRUE(diagnostics.has_value());
    // The diagnostics reply serializes as a bare JSON array, here empty.
    EXPECT_EQ(json::to_string(common::reply_json(*diagnostics)), "[]");
}

// Creating again over a folder that already holds a workspace writes a new manifest with a new id.
// The profile bytes and the person already written are left in place.
TEST(CreateWorkspace, OverAnExistingWorkspaceKeepsEntitiesButReplacesTheManifest) {
    UserFolders user;
    auto state = user.make_state();
    const std::string parent = user.place("").string();
    ASSERT_TRUE(create_workspace(parent, "w", *state));
    const fs::path root = user.place("w");
    const std::string first_id = manifest_id(root);
    const std::string profile = user.home().read_file("w/profile/profile.md");
    // The absent() precondition asks that the person's file not exist yet, so this write adds
    // exactly one person.
    ASSERT_TRUE(common::write_entity_durably(*state, ws::EntityKind::Person,
                                             person_mutation(*state, "Alice"),
                                             ws::WritePrecondition::absent(), common::Empty{}));

    auto again = create_workspace(parent, "w", *state);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_NE(again->data.workspace_id, first_id);
    EXPECT_EQ(manifest_id(root), again->data.workspace_id);
    EXPECT_EQ(user.home().read_file("w/profile/profile.md"), profile);
    // Counts are keyed by the kind's text name, so one person file gives {"person": 1}.
    EXPECT_EQ(workspace_status_response(*state).entity_counts, (EntityCounts{{"person", 1}}));
}

// An empty name makes the parent itself the root. The reply's path ends in "/" because the empty
// name is joined on. The missing parents "new" and "deeper" are created along the way.
TEST(CreateWorkspace, AnEmptyNameDesignatesTheParentItself) {
    UserFolders user;
    auto state = user.make_state();
    const std::string parent = user.place("new/deeper").string();
    auto created = create_workspace(parent, "", *state);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(created->data.path, parent + "/");
    EXPECT_TRUE(user.home().exists("new/deeper/kithward.workspace.json"));
    EXPECT_TRUE(user.home().exists("new/deeper/system/tombstones/archive"));
}

// Each failure reports the step it stopped at as a message prefix, with code Internal, not
// retryable, and an empty context.
TEST(CreateWorkspace, FailuresNameTheStep) {
    UserFolders user;
    auto state = user.make_state();
    // A regular file sits where the profile folder should go, so creation fails at that folder.
    // The root "taken" already existed as the file's parent, so it is still a directory
    // afterwards.
    user.home().write_file("taken/profile", "a file where the profile folder goes");
    auto blocked = create_workspace(user.place("").string(), "taken", *state);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().code, ErrorCode::Internal);
    EXPECT_FALSE(blocked.error().retryable);
    EXPECT_TRUE(blocked.error().context.empty());
    EXPECT_TRUE(blocked.error().message.starts_with("无法创建目录 profile："))
        << blocked.error().message;
    EXPECT_TRUE(fs::is_directory(user.place("taken")));

    user.home().write_file("file", "x");
    // Here the parent is itself a file, so the root cannot be made at all, and the message names
    // that earlier step instead.
    auto root_blocked = create_workspace(user.place("file").string(), "w", *state);
    ASSERT_FALSE(root_blocked.has_value());
    EXPECT_TRUE(root_blocked.error().message.starts_with("无法创建仓库目录："));

    AppState no_cache;  // start-up has not set the cache path
    // Without a cache path the command fails before connecting, so the state is left unconnected.
    auto uncached = create_workspace(user.place("").string(), "w2", no_cache);
    ASSERT_FALSE(uncached.has_value());
    EXPECT_EQ(uncached.error().code, ErrorCode::Internal);
    EXPECT_EQ(uncached.error().message, "应用缓存目录尚未初始化。");
    EXPECT_FALSE(no_cache.workspace.is_connected());
}

// Each case puts a symlink inside the new root that leads into "outside". Creation must fail
// without changing anything the link points at, and must leave the state unconnected.
TEST(CreateWorkspace, NeverWritesThroughALink) {
    struct Case {
        const char* name;
        const char* link;    // the name inside the new workspace that is a link
        const char* target;  // where it leads, beneath "outside"
        ErrorCode code;
        std::string message_start;
    };
    // Manifest links are refused as Validation before any folder is made. Folder links fail as
    // Internal at the first folder that would be created through them, which for the system link
    // is its tombstone folder.
    const Case cases[] = {
        {"manifest linked to a file outside", "kithward.workspace.json", "victim.txt",
         ErrorCode::Validation, "工作区清单越过工作区边界。"},
        {"manifest linked to nothing", "kithward.workspace.json", "nothing.json",
         ErrorCode::Validation, "工作区清单越过工作区边界。"},
        {"system folder linked outside", "system", "folder", ErrorCode::Internal,
         "无法创建目录 system/tombstones/person："},
        {"people folder linked outside", "people", "folder", ErrorCode::Internal,
         "无法创建目录 people："},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        UserFolders user;
        auto state = user.make_state();
        user.home().write_file("outside/victim.txt", "precious");
        fs::create_directories(user.place("outside/folder"));
        fs::create_directories(user.place("w"));
        // The link is made at w/<link> and points to outside/<target>. The "nothing.json" case
        // leaves the link dangling, so following it would create a new file outside.
        fs::create_symlink(user.place("outside") / c.target, user.place("w") / c.link);

        auto created = create_workspace(user.place("").string(), "w", *state);
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().code, c.code);
        EXPECT_TRUE(created.error().message.starts_with(c.message_start))
            << created.error().message;
        EXPECT_EQ(user.home().read_file("outside/victim.txt"), "precious");
        // The dangling manifest link must not have brought its target into existence.
        EXPECT_FALSE(fs::exists(user.place("outside/nothing.json")));
        EXPECT_TRUE(fs::is_empty(user.place("outside/folder")));
        EXPECT_FALSE(state->workspace.is_connected());
        // Only Validation cases can promise that no folder exists, because Internal cases stop
        // partway through making folders.
        if (c.code == ErrorCode::Validation) {
            // Refused before anything was made.
            EXPECT_FALSE(fs::exists(user.place("w/people")));
        }
    });
}

// The second create tries to write the manifest under a 16-byte file size limit, which is smaller
// than any manifest. The earlier manifest must survive byte for byte, and no hidden temporary
// named after it may remain.
TEST(CreateWorkspace, AFullDiskLeavesTheEarlierManifestWhole) {
    UserFolders user;
    auto state = user.make_state();
    ASSERT_TRUE(create_workspace(user.place("").string(), "w", *state));
    const std::string before = user.home().read_file("w/kithward.workspace.json");
    {
        // While `full` lives, any write past 16 bytes fails. Its destructor restores the limit and
        // the SIGXFSZ handler before the reads below.
        FileSizeLimit full(16);
        auto again = create_workspace(user.place("").string(), "w", *state);
        ASSERT_FALSE(again.has_value());
        EXPECT_TRUE(again.error().message.starts_with("无法写入清单：")) << again.error().message;
    }
    EXPECT_EQ(user.home().read_file("w/kithward.workspace.json"), before);
    // The temporary form of the manifest's name starts with ".kithward.workspace.json", as the
    // cleanup cases further down show. A leftover file with that prefix means a failed write did
    // not remove its temporary.
    for (const auto& entry : fs::directory_iterator(user.place("w"))) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kithward.workspace.json"))
            << "a temporary file is left: " << entry.path();
    }
}

// The same guarantee holds for the selection file. An 8-byte limit is smaller than any selection
// JSON, so the second remember fails, and a restarted state still reads the first choice.
TEST(SelectionFile, AFullDiskLeavesTheEarlierChoiceWhole) {
    UserFolders user;
    auto state = user.make_state();
    // This points the state at the selection file before the first remember writes to it.
    ASSERT_TRUE(state->configure_workspace_selection_file(user.selection_file()));
    ASSERT_TRUE(state->remember_workspace_path(user.place("first workspace")));
    const std::string before = user.home().read_file("config/workspace-selection.json");
    {
        FileSizeLimit full(8);
        auto remembered = state->remember_workspace_path(user.place("second workspace"));
        ASSERT_FALSE(remembered.has_value());
        EXPECT_TRUE(remembered.error().message.starts_with("无法保存仓库选择配置："))
            << remembered.error().message;
    }
    EXPECT_EQ(user.home().read_file("config/workspace-selection.json"), before);
    // The new state is built separately, so its remembered path can only come from the file on
    // disk.
    auto restarted = user.make_state();
    ASSERT_TRUE(restarted->configure_workspace_selection_file(user.selection_file()));
    EXPECT_EQ(restarted->remembered_workspace_path(), user.place("first workspace"));
}

// Open answers the path exactly as sent, trailing separator included, and remembers that same
// path. Its counts come from the scan.
TEST(OpenWorkspace, AnswersThePathAsSentAndTheManifestId) {
    UserFolders user;
    auto state = user.make_state();
    TempWorkspace folder;
    // The content "x" is not a person, yet the file still counts as one person, because counting
    // goes by the listed names.
    folder.write_file("people/" + Uuid::new_v4().to_string() + ".md", "x");
    const std::string sent = folder.root().string() + "/";
    auto opened = open_workspace_blocking(sent, *state);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    EXPECT_EQ(opened->data.path, sent);
    EXPECT_EQ(opened->data.workspace_id, manifest_id(folder.root()));
    EXPECT_EQ(opened->data.entity_counts, (EntityCounts{{"person", 1}}));
    EXPECT_EQ(state->remembered_workspace_path(), fs::path(sent));

    // Opening the same folder again through initialize answers the same and creates nothing.
    auto initialized = initialize_workspace(sent, *state);
    ASSERT_TRUE(initialized.has_value()) << initialized.error().message;
    EXPECT_EQ(common::reply_json(*initialized), common::reply_json(*opened));
    EXPECT_FALSE(folder.exists("tags"));
}

TEST(OpenWorkspace, FolderWithoutManifestFailsWithTheStorageMessage) {
    UserFolders user;
    auto state = user.make_state();
    TempWorkspace good;
    ASSERT_TRUE(open_workspace_blocking(good.root().string(), *state));
    // Manifest::None builds a folder without a manifest file, so the open fails while parsing the
    // manifest.
    TempWorkspace bare(TempWorkspace::Manifest::None);

    auto refused = open_workspace_blocking(bare.root().string(), *state);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, ErrorCode::WorkspaceUnavailable);
    EXPECT_TRUE(refused.error().message.starts_with("无法解析工作区清单："))
        << refused.error().message;
    // A refused open leaves both the remembered path and the open workspace at the earlier one.
    EXPECT_EQ(state->remembered_workspace_path(), good.root());
    EXPECT_EQ(workspace_status_response(*state).workspace_id, manifest_id(good.root()));
}

TEST(OpenWorkspace, FailingSelectionFileLeavesTheWorkspaceOpen) {
    UserFolders user;
    auto state = user.make_state();
    // Making the selection file's path a directory causes every later write of the selection to
    // fail.
    fs::create_directories(user.selection_file());  // cannot be written any more
    TempWorkspace folder;
    auto opened = open_workspace_blocking(folder.root().string(), *state);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, ErrorCode::Internal);
    EXPECT_TRUE(opened.error().message.starts_with("无法保存仓库选择配置："));
    // The workspace is connected before its path is remembered, so it stays available even though
    // the command returns an error.
    EXPECT_TRUE(workspace_status_response(*state).available);
}

// Without a manifest, initialize creates a workspace in place and keeps the files already there.
// Unlike open, it answers the path with any trailing "/" or "/." removed.
TEST(InitializeWorkspace, CreatesInPlaceWhereThereIsNoManifest) {
    struct Case {
        const char* name;
        std::string suffix;  // appended to the folder's path as sent
    };
    const Case cases[] = {{"plain", ""}, {"trailing separator", "/"}, {"trailing dot", "/."}};
    kithward_test::for_each_case(cases, [&](const auto& c) {
        UserFolders user;
        auto state = user.make_state();
        user.home().write_file("existing/notes.txt", "kept");
        auto initialized = initialize_workspace(user.place("existing").string() + c.suffix, *state);
        ASSERT_TRUE(initialized.has_value()) << initialized.error().message;
        EXPECT_EQ(initialized->data.path, user.place("existing").string());
        EXPECT_TRUE(user.home().exists("existing/kithward.workspace.json"));
        EXPECT_TRUE(user.home().exists("existing/profile/profile.md"));
        EXPECT_EQ(user.home().read_file("existing/notes.txt"), "kept");
    });
}

// "/" has no final name, so initialize falls back to a default folder name, relative to the
// current directory, and answers that relative path.
TEST(InitializeWorkspace, ARootHasNoNameSoTheDefaultFolderIsMadeInTheWorkingFolder) {
    UserFolders user;
    auto state = user.make_state();
    fs::create_directories(user.place("cwd"));
    const fs::path previous = fs::current_path();
    fs::current_path(user.place("cwd"));
    auto initialized = initialize_workspace("/", *state);
    // The working folder is restored before any assertion can return early, so later tests never
    // run in the wrong directory.
    fs::current_path(previous);
    ASSERT_TRUE(initialized.has_value()) << initialized.error().message;
    EXPECT_EQ(initialized->data.path, "./暖邻");
    EXPECT_TRUE(user.home().exists("cwd/暖邻/kithward.workspace.json"));
}

TEST(RestoreAtStartup, AFreshProcessReopensTheRememberedWorkspace) {
    UserFolders user;
    std::string workspace_id;
    {
        auto first = user.make_state();
        auto created = create_workspace(user.place("").string(), "vault", *first);
        ASSERT_TRUE(created.has_value()) << created.error().message;
        workspace_id = *created->data.workspace_id;
    }
    // The first state was destroyed at the end of the block above. This state knows nothing except
    // what start_up reads back from the files.
    auto next = std::make_unique<AppState>(std::chrono::milliseconds(50));
    start_up(*next, user);
    WorkspaceStatusResponse status = workspace_status_response(*next);
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.workspace_id, workspace_id);
    EXPECT_NE(status.device_id, "");
    EXPECT_FALSE(status.last_error);
}

// A selection file that fails to parse makes configure fail. start_up stores the message as the
// restore error and returns before migrating, so the legacy database and the broken file both keep
// their bytes.
TEST(RestoreAtStartup, BrokenSelectionFileIsTheRestoreErrorAndTheLegacyDatabaseIsLeft) {
    UserFolders user;
    TempWorkspace legacy_target;
    fs::create_directories(user.config_dir());
    // The legacy database's single workspace_state row points at legacy_target.
    make_legacy_database(user.legacy_database(), legacy_target.root().string());
    user.home().write_file("config/workspace-selection.json", "{not json");
    const std::string legacy_bytes = user.home().read_file("config/kithward.db");

    AppState state;
    start_up(state, user);
    WorkspaceStatusResponse status = workspace_status_response(state);
    EXPECT_FALSE(status.configured);
    EXPECT_FALSE(status.available);
    ASSERT_TRUE(status.last_error);
    EXPECT_TRUE(status.last_error->starts_with("仓库选择配置格式错误：")) << *status.last_error;
    EXPECT_EQ(user.home().read_file("config/kithward.db"), legacy_bytes);
    EXPECT_EQ(user.home().read_file("config/workspace-selection.json"), "{not json");
}

// With no selection file, the migration copies the legacy row's path into a new selection file.
// The restore that follows then opens it during the same start.
TEST(RestoreAtStartup, MigratesFromTheLegacyDatabaseAndReopensInTheSameStart) {
    UserFolders user;
    TempWorkspace legacy_target;
    fs::create_directories(user.config_dir());
    make_legacy_database(user.legacy_database(), legacy_target.root().string());

    AppState state;
    start_up(state, user);
    WorkspaceStatusResponse status = workspace_status_response(state);
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.workspace_id, manifest_id(legacy_target.root()));
    EXPECT_EQ(user.home().read_file("config/workspace-selection.json"),
              "{\n  \"path\": \"" + legacy_target.root().string() + "\"\n}");
}

// The remembered folder was never created. Status therefore reports it as configured but
// unavailable, keeps the path as remembered, has a null workspace_id, and has an "inaccessible"
// error as last_error.
TEST(RestoreAtStartup, VanishedFolderShowsConfiguredButUnavailable) {
    UserFolders user;
    auto state = user.make_state();
    ASSERT_TRUE(state->remember_workspace_path(user.place("gone")));
    auto next = std::make_unique<AppState>();
    start_up(*next, user);
    WorkspaceStatusResponse status = workspace_status_response(*next);
    EXPECT_TRUE(status.configured);
    EXPECT_FALSE(status.available);
    EXPECT_EQ(status.path, user.place("gone").string());
    ASSERT_TRUE(status.last_error);
    EXPECT_TRUE(status.last_error->starts_with("工作区不可访问：")) << *status.last_error;
    EXPECT_FALSE(status.workspace_id);
    EXPECT_EQ(json::to_string(common::reply_json(status)),
              R"({"configured":true,"available":false,"path":")" + user.place("gone").string() +
                  R"(","workspace_id":null,"device_id":")" + next->device_id +
                  R"(","entity_counts":{},"last_error":")" + *status.last_error + R"("})");
}

// Open deletes only a file that is hidden, named as a dot plus a name the program writes plus
// ".tmp-" plus a uuid, older than the cutoff, and inside a folder the program writes to. Every
// other file is kept.
TEST(OpenWorkspace, RemovesOnlyTheStaleTemporaryFilesOfItsOwnWrites) {
    UserFolders user;
    auto state = user.make_state();
    TempWorkspace folder;
    const std::string id = Uuid::new_v4().to_string();
    const std::string tmp = ".tmp-" + Uuid::new_v4().to_string();
    struct Case {
        std::string relative;
        bool old;
        bool removed;
    };
    // The first six cases cover each folder the program writes and the root, and are all removed.
    // The remaining five each break one rule: a trailing extra character, not hidden, no uuid, a
    // fresh timestamp, or the "notes" folder.
    const Case cases[] = {
        {"people/." + id + ".md" + tmp, true, true},
        {"tags/." + id + ".json" + tmp, true, true},
        {"profile/.profile.md" + tmp, true, true},
        {".kithward.workspace.json" + tmp, true, true},
        {"system/tombstones/person/." + id + ".json" + tmp, true, true},
        {"attachments/." + id + tmp, true, true},
        {"people/." + id + ".md" + tmp + "x", true, false},             // not the written form
        {"people/" + id + ".md" + tmp, true, false},                    // not hidden
        {"people/." + id + ".md.tmp-not-a-uuid", true, false},          // no uuid
        {"people/.x.tmp-" + Uuid::new_v4().to_string(), false, false},  // a write under way
        {"notes/." + id + ".md" + tmp, true, false},  // a folder the program does not write
    };
    // Two hours counts as stale. The fresh case keeps its write time of now, so it passes for a
    // write still in progress.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const Case& c : cases) {
        folder.write_file(c.relative, "partial");
        if (c.old)
            fs::last_write_time(folder.path(c.relative), old_time);
    }
    // A link named like a stale temporary file is not a file of the program's.
    const std::string linked = "people/.linked.md" + tmp;
    folder.write_file("outside.txt", "keep me");
    // The link gets no old timestamp. Whatever the rule is, it must remain a link, and the file it
    // points at must keep its content.
    fs::create_symlink(folder.path("outside.txt"), folder.path(linked));

    ASSERT_TRUE(open_workspace_blocking(folder.root().string(), *state));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(folder.exists(c.relative), !c.removed);
    }
    EXPECT_TRUE(fs::is_symlink(folder.path(linked)));
    EXPECT_EQ(folder.read_file("outside.txt"), "keep me");
}

// The entity folders' temporary files are the ones the open's scan listed; those of a
// reopen (which checks the kept files against the folder) go as those of a first open do,
// and a folder the scan reached through a link is still never entered.
TEST(OpenWorkspace, RemovesTheStaleTemporaryFilesTheScanListedOnEveryOpen) {
    // Each of the three opens plants new stale and fresh files. The stale ones must go and the
    // fresh one must stay, whether the open is first or a reopen.
    UserFolders user;
    auto state = user.make_state();
    TempWorkspace folder;
    folder.write_file("people/" + Uuid::new_v4().to_string() + ".md", "not a person");
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
    const auto plant = [&](const std::string& relative, bool old) {
        folder.write_file(relative, "partial");
        if (old)
            fs::last_write_time(folder.path(relative), old_time);
        return relative;
    };
    const auto tmp = [] { return ".tmp-" + Uuid::new_v4().to_string(); };
    // Reached through a link named as an entity folder: the scan lists it, the cleanup
    // does not enter it.
    const std::string linked = plant("elsewhere/.x.json" + tmp(), true);
    // "organizations" is an entity folder name that links to "elsewhere". Its stale temporary is
    // listed by the scan but must never be deleted.
    fs::create_symlink(folder.path("elsewhere"), folder.path("organizations"));
    for (const char* round : {"first open", "reopen", "reopen again"}) {
        SCOPED_TRACE(round);
        const std::string stale = plant("people/.a.md" + tmp(), true);
        const std::string stale_tag = plant("tags/.b.json" + tmp(), true);
        const std::string fresh = plant("people/.c.md" + tmp(), false);
        ASSERT_TRUE(open_workspace_blocking(folder.root().string(), *state));
        EXPECT_FALSE(folder.exists(stale));
        EXPECT_FALSE(folder.exists(stale_tag));
        EXPECT_TRUE(folder.exists(fresh));
        EXPECT_TRUE(folder.exists(linked));
        // Kept for the next open to check against.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
}

// The counts an open answers are those of its scan's listings of the entity folders, by the
// rule a listing of their own counts by, on a first open and on reopens that check the kept
// files against the folders; a folder reached through a link counts as one listed there.
// What changes after the open, a status counts anew.
TEST(OpenWorkspace, CountsTheNamesItsScanListed) {
    UserFolders user;
    auto state = user.make_state();
    TempWorkspace folder;
    // The content is not a valid person, yet the file is still counted, because counts follow the
    // names the scan listed.
    folder.write_file("people/" + Uuid::new_v4().to_string() + ".md", "not a person");
    // Too short, short but longer as text (not UTF-8), hidden, and a temporary file.
    for (const char* name : {"abc", "abcdef", "\xff\xfe.md", ".hidden-name"})
        folder.write_file(std::string("people/") + name, "x");
    folder.write_file("people/.a.md.tmp-" + Uuid::new_v4().to_string(), "partial");
    fs::create_directories(folder.path("people/a-folder"));
    folder.write_file("elsewhere/" + Uuid::new_v4().to_string() + ".json", "x");
    folder.write_file("elsewhere/notes.txt", "x");
    fs::create_symlink(folder.path("elsewhere"), folder.path("organizations"));
    // Four of the people entries pass the listing rule. Both names in the linked folder count as
    // organizations, including notes.txt.
    EntityCounts expected{{"person", 4}, {"organization", 2}};
    for (const char* round : {"first open", "reopen", "reopen again"}) {
        SCOPED_TRACE(round);
        auto opened = open_workspace_blocking(folder.root().string(), *state);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        EXPECT_EQ(opened->data.entity_counts, expected);
        // Status reports the same counts as the open right after it.
        EXPECT_EQ(workspace_status_response(*state).entity_counts, expected);
        if (std::string_view(round) == "first open") {
            // A document for the reopens to keep.
            ASSERT_TRUE(common::write_entity_durably(
                *state, ws::EntityKind::Person, person_mutation(*state, "Alice"),
                ws::WritePrecondition::absent(), common::Empty{}));
            // The person written after the first open is counted by both reopens.
            expected["person"] = 5;
        }
        // Kept for the next open to check against.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    folder.write_file("people/" + Uuid::new_v4().to_string() + ".md", "x");
    fs::remove(folder.path("elsewhere/notes.txt"));
    expected["person"] = 6;
    expected["organization"] = 1;
    // These changes happen after the last open, so status counts the folders again instead of
    // reusing the scan: one more person, one less organization.
    EXPECT_EQ(workspace_status_response(*state).entity_counts, expected);
}

}  // namespace
}  // namespace kithward_lib::commands::workspace
