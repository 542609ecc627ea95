#include "app/commands/workspace.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <thread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/commands/common.hpp"
#include "app/commands/persons.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/creation.hpp"
#include "core/workspace/storage.hpp"
#include "tests/app/app_env.hpp"

namespace kithward_lib::commands::workspace {
namespace {

namespace fs = std::filesystem;
namespace ws = kithward_core::workspace;
using kithward_core::ErrorCode;
using kithward_core::Uuid;
using kithward_test::RecordingSink;
using kithward_test::TempWorkspace;
using kithward_test::UserFolders;

std::string canonical_text(const fs::path& path) {
    return fs::canonical(path).string();
}

json::Value manifest_of(const fs::path& root) {
    std::ifstream in(root / "kithward.workspace.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : json::Value();
}

std::string manifest_id(const fs::path& root) {
    const json::Value manifest = manifest_of(root);
    const json::Value* id = manifest.find("workspace_id");
    return id != nullptr && id->is_string() ? *id->if_string() : "";
}

void make_legacy_database(const fs::path& path, const std::string& workspace_path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE workspace_state (id INTEGER PRIMARY KEY, workspace_path TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO workspace_state VALUES (1, ?1)", -1, &insert, nullptr);
    sqlite3_bind_text(insert, 1, workspace_path.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

ws::EntityMutation person_mutation(const AppState& state, std::string_view name) {
    auto mutation = commands::persons::new_person_mutation(*Uuid::parse(state.device_id), name,
                                                           kithward_core::time::now());
    EXPECT_TRUE(mutation.has_value());
    return *mutation;
}

// The workspace part of the start-up hook, in its order: cache path, selection file, then
// either the legacy migration and the reopen, or the load failure as restore error.
void start_up(const AppState& state, const UserFolders& user) {
    state.set_cache_db_path(user.cache_database());
    auto configured = state.configure_workspace_selection_file(user.selection_file());
    if (!configured) {
        state.set_workspace_restore_error(configured.error().message);
        return;
    }
    (void)state.migrate_legacy_workspace_selection(user.legacy_database());
    restore_remembered_workspace(state);
}

TEST(CreateWorkspace, MakesTheFolderOpensAndRemembersIt) {
    UserFolders user;
    auto state = user.make_state();
    const std::string parent = user.place("vaults").string();
    fs::create_directories(parent);

    auto created = create_workspace(parent, "家", *state);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    const fs::path root = fs::path(parent) / "家";
    for (std::string_view folder : ws::kWorkspaceFolders) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(fs::is_directory(root / folder));
    }
    EXPECT_TRUE(fs::is_regular_file(root / "profile/profile.md"));

    json::Value manifest = manifest_of(root);
    EXPECT_EQ(*manifest.find("format")->if_string(), "kithward-workspace");
    EXPECT_EQ(manifest.find("format_version")->if_number()->text(), "1");
    EXPECT_EQ(*manifest.find("created_by")->if_string(), state->device_id);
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
    EXPECT_TRUE(std::regex_match(user.home().read_file("vaults/家/kithward.workspace.json"),
                                 manifest_layout));

    const WorkspaceStatusResponse& data = created->data;
    EXPECT_EQ(created->persistence, common::PersistenceStatus::Committed);
    EXPECT_EQ(data.path, parent + "/家");
    EXPECT_EQ(data.workspace_id, manifest_id(root));
    EXPECT_EQ(data.device_id, state->device_id);
    EXPECT_TRUE(data.entity_counts.empty());
    EXPECT_EQ(
        json::to_string(common::to_json(*created)),
        R"({"data":{"configured":true,"available":true,"path":")" + parent +
            R"(/家","workspace_id":")" + manifest_id(root) + R"(","device_id":")" +
            state->device_id +
            R"(","entity_counts":{},"last_error":null},"persistence":"committed","warnings":[]})");

    WorkspaceStatusResponse status = workspace_status_response(*state);
    EXPECT_TRUE(status.configured);
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.path, canonical_text(root));
    EXPECT_EQ(status.workspace_id, manifest_id(root));
    EXPECT_TRUE(status.entity_counts.empty());  // the profile is not counted
    EXPECT_FALSE(status.last_error);
    EXPECT_EQ(state->remembered_workspace_path(), root);
    EXPECT_EQ(user.home().read_file("config/workspace-selection.json"),
              "{\n  \"path\": \"" + root.string() + "\"\n}");

    // A fresh workspace has every tombstone folder, so its scan has nothing to report.
    auto diagnostics = get_workspace_diagnostics(*state);
    ASSERT_TRUE(diagnostics.has_value());
    EXPECT_EQ(json::to_string(*diagnostics), "[]");
}

TEST(CreateWorkspace, OverAnExistingWorkspaceKeepsEntitiesButReplacesTheManifest) {
    UserFolders user;
    auto state = user.make_state();
    const std::string parent = user.place("").string();
    ASSERT_TRUE(create_workspace(parent, "w", *state));
    const fs::path root = user.place("w");
    const std::string first_id = manifest_id(root);
    const std::string profile = user.home().read_file("w/profile/profile.md");
    ASSERT_TRUE(common::write_entity_durably(*state, ws::EntityKind::Person,
                                             person_mutation(*state, "Alice"),
                                             ws::WritePrecondition::absent(), common::Empty{}));

    auto again = create_workspace(parent, "w", *state);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_NE(again->data.workspace_id, first_id);
    EXPECT_EQ(manifest_id(root), again->data.workspace_id);
    EXPECT_EQ(user.home().read_file("w/profile/profile.md"), profile);
    EXPECT_EQ(workspace_status_response(*state).entity_counts, (EntityCounts{{"person", 1}}));
}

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

TEST(CreateWorkspace, FailuresNameTheStep) {
    UserFolders user;
    auto state = user.make_state();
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
    auto root_blocked = create_workspace(user.place("file").string(), "w", *state);
    ASSERT_FALSE(root_blocked.has_value());
    EXPECT_TRUE(root_blocked.error().message.starts_with("无法创建仓库目录："));

    AppState no_cache;  // start-up has not set the cache path
    auto uncached = create_workspace(user.place("").string(), "w2", no_cache);
    ASSERT_FALSE(uncached.has_value());
    EXPECT_EQ(uncached.error().code, ErrorCode::Internal);
    EXPECT_EQ(uncached.error().message, "应用缓存目录尚未初始化。");
    EXPECT_FALSE(no_cache.workspace.is_connected());
}

// Every write of this process beyond `bytes` fails with EFBIG while it lives: a full disk
// that root cannot write past either.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }

  private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

TEST(CreateWorkspace, NeverWritesThroughALink) {
    struct Case {
        const char* name;
        const char* link;    // the name inside the new workspace that is a link
        const char* target;  // where it leads, beneath "outside"
        ErrorCode code;
        std::string message_start;
    };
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserFolders user;
        auto state = user.make_state();
        user.home().write_file("outside/victim.txt", "precious");
        fs::create_directories(user.place("outside/folder"));
        fs::create_directories(user.place("w"));
        fs::create_symlink(user.place("outside") / c.target, user.place("w") / c.link);

        auto created = create_workspace(user.place("").string(), "w", *state);
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().code, c.code);
        EXPECT_TRUE(created.error().message.starts_with(c.message_start))
            << created.error().message;
        EXPECT_EQ(user.home().read_file("outside/victim.txt"), "precious");
        EXPECT_FALSE(fs::exists(user.place("outside/nothing.json")));
        EXPECT_TRUE(fs::is_empty(user.place("outside/folder")));
        EXPECT_FALSE(state->workspace.is_connected());
        if (c.code == ErrorCode::Validation) {
            // Refused before anything was made.
            EXPECT_FALSE(fs::exists(user.place("w/people")));
        }
    }
}

TEST(CreateWorkspace, AFullDiskLeavesTheEarlierManifestWhole) {
    UserFolders user;
    auto state = user.make_state();
    ASSERT_TRUE(create_workspace(user.place("").string(), "w", *state));
    const std::string before = user.home().read_file("w/kithward.workspace.json");
    {
        FileSizeLimit full(16);
        auto again = create_workspace(user.place("").string(), "w", *state);
        ASSERT_FALSE(again.has_value());
        EXPECT_TRUE(again.error().message.starts_with("无法写入清单：")) << again.error().message;
    }
    EXPECT_EQ(user.home().read_file("w/kithward.workspace.json"), before);
    for (const auto& entry : fs::directory_iterator(user.place("w"))) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kithward.workspace.json"))
            << "a temporary file is left: " << entry.path();
    }
}

TEST(SelectionFile, AFullDiskLeavesTheEarlierChoiceWhole) {
    UserFolders user;
    auto state = user.make_state();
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
    auto restarted = user.make_state();
    ASSERT_TRUE(restarted->configure_workspace_selection_file(user.selection_file()));
    EXPECT_EQ(restarted->remembered_workspace_path(), user.place("first workspace"));
}

TEST(OpenWorkspace, AnswersThePathAsSentAndTheManifestId) {
    UserFolders user;
    auto state = user.make_state();
    TempWorkspace folder;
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
    TempWorkspace bare(TempWorkspace::Manifest::None);

    auto refused = open_workspace_blocking(bare.root().string(), *state);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, ErrorCode::WorkspaceUnavailable);
    EXPECT_TRUE(refused.error().message.starts_with("无法解析工作区清单："))
        << refused.error().message;
    EXPECT_EQ(state->remembered_workspace_path(), good.root());
    EXPECT_EQ(workspace_status_response(*state).workspace_id, manifest_id(good.root()));
}

TEST(OpenWorkspace, FailingSelectionFileLeavesTheWorkspaceOpen) {
    UserFolders user;
    auto state = user.make_state();
    fs::create_directories(user.selection_file());  // cannot be written any more
    TempWorkspace folder;
    auto opened = open_workspace_blocking(folder.root().string(), *state);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, ErrorCode::Internal);
    EXPECT_TRUE(opened.error().message.starts_with("无法保存仓库选择配置："));
    EXPECT_TRUE(workspace_status_response(*state).available);
}

TEST(InitializeWorkspace, CreatesInPlaceWhereThereIsNoManifest) {
    struct Case {
        const char* name;
        std::string suffix;  // appended to the folder's path as sent
    };
    const Case cases[] = {{"plain", ""}, {"trailing separator", "/"}, {"trailing dot", "/."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserFolders user;
        auto state = user.make_state();
        user.home().write_file("existing/notes.txt", "kept");
        auto initialized = initialize_workspace(user.place("existing").string() + c.suffix, *state);
        ASSERT_TRUE(initialized.has_value()) << initialized.error().message;
        EXPECT_EQ(initialized->data.path, user.place("existing").string());
        EXPECT_TRUE(user.home().exists("existing/kithward.workspace.json"));
        EXPECT_TRUE(user.home().exists("existing/profile/profile.md"));
        EXPECT_EQ(user.home().read_file("existing/notes.txt"), "kept");
    }
}

TEST(InitializeWorkspace, ARootHasNoNameSoTheDefaultFolderIsMadeInTheWorkingFolder) {
    UserFolders user;
    auto state = user.make_state();
    fs::create_directories(user.place("cwd"));
    const fs::path previous = fs::current_path();
    fs::current_path(user.place("cwd"));
    auto initialized = initialize_workspace("/", *state);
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
    auto next = std::make_unique<AppState>(std::chrono::milliseconds(50));
    start_up(*next, user);
    WorkspaceStatusResponse status = workspace_status_response(*next);
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.workspace_id, workspace_id);
    EXPECT_NE(status.device_id, "");
    EXPECT_FALSE(status.last_error);
}

TEST(RestoreAtStartup, BrokenSelectionFileIsTheRestoreErrorAndTheLegacyDatabaseIsLeft) {
    UserFolders user;
    TempWorkspace legacy_target;
    fs::create_directories(user.config_dir());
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

TEST(WorkspaceStatus, NothingOpenNothingRemembered) {
    AppState state;
    EXPECT_EQ(
        json::to_string(common::reply_json(workspace_status_response(state))),
        R"({"configured":false,"available":false,"path":null,"workspace_id":null,"device_id":")" +
            state.device_id + R"(","entity_counts":{},"last_error":null})");
}

TEST(QuickCounts, CountsLongNamesThatAreNotHidden) {
    TempWorkspace folder;
    for (int i = 0; i < 3; ++i) {
        folder.write_file("people/" + Uuid::new_v4().to_string() + ".md", "x");
    }
    folder.write_file("people/.hidden-entity.md", "x");
    folder.write_file("people/notes", "x");  // 5 bytes: too short
    fs::create_directories(folder.path("people/sub-folder"));
    fs::create_directories(folder.path("tags"));  // empty: no key
    folder.write_file("relationship-types/abcdef", "x");
    folder.write_file("profile/profile.md", "x");  // never counted
    folder.write_file("archives", "a file, not a folder");
    EXPECT_EQ(quick_counts(folder.root()), (EntityCounts{{"person", 4}, {"relationship_type", 1}}));
}

TEST(QuickCounts, AKeptCountNeverHidesAChange) {
    // Counts are kept with each folder's identity once it has been quiet for two seconds:
    // every change after that must still show in the next count.
    struct Case {
        const char* name;
        std::function<void(TempWorkspace&)> change;
        std::uint64_t people;  // 3 before the change
    };
    const std::string first = "people/" + Uuid::new_v4().to_string() + ".md";
    const Case cases[] = {
        {"an entry added",
         [](TempWorkspace& w) {
             w.write_file("people/" + Uuid::new_v4().to_string() + ".md", "x");
         },
         4},
        {"an entry removed", [&](TempWorkspace& w) { fs::remove(w.path(first)); }, 2},
        {"a short name renamed to a long one",
         [](TempWorkspace& w) { fs::rename(w.path("people/abc"), w.path("people/abcdefgh")); }, 4},
        {"a long name renamed to a hidden one",
         [&](TempWorkspace& w) { fs::rename(w.path(first), w.path("people/.hidden-now")); }, 2},
        {"the folder replaced by another",
         [](TempWorkspace& w) {
             fs::create_directories(w.path("other"));
             w.write_file("other/" + Uuid::new_v4().to_string() + ".md", "x");
             fs::remove_all(w.path("people"));
             fs::rename(w.path("other"), w.path("people"));
         },
         1},
        {"the folder removed", [](TempWorkspace& w) { fs::remove_all(w.path("people")); }, 0},
    };
    std::vector<std::unique_ptr<TempWorkspace>> folders;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto& folder = *folders.emplace_back(std::make_unique<TempWorkspace>());
        folder.write_file(first, "x");
        for (int j = 0; j < 2; ++j)
            folder.write_file("people/" + Uuid::new_v4().to_string() + ".md", "x");
        folder.write_file("people/abc", "x");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path root = folders[i]->root();
        ASSERT_EQ(quick_counts(root), (EntityCounts{{"person", 3}}));
        ASSERT_EQ(quick_counts(root), (EntityCounts{{"person", 3}})) << "kept";
        cases[i].change(*folders[i]);
        const EntityCounts expected =
            cases[i].people > 0 ? EntityCounts{{"person", cases[i].people}} : EntityCounts{};
        EXPECT_EQ(quick_counts(root), expected);
    }
}

TEST(PreviewWorkspace, ReadsTheManifestWithoutValidatingIt) {
    struct Case {
        const char* name;
        std::optional<std::string> manifest;  // none: no manifest file
        std::string expected;                 // JSON of the preview, {path} and {counts} aside
        std::string error;
    };
    const Case cases[] = {
        {"ordinary",
         R"({"workspace_id":"abc","format_version":1,"created_at":"2024-01-01T00:00:00+00:00","format":"kithward-workspace"})",
         R"("workspace_id":"abc","format_version":1,"created_at":"2024-01-01T00:00:00+00:00")", ""},
        {"version wraps to 32 bits", R"({"format_version":4294967297})",
         R"("workspace_id":"","format_version":1,"created_at":null)", ""},
        {"other format still answered", R"({"format":"other","format_version":7,"workspace_id":5})",
         R"("workspace_id":"","format_version":7,"created_at":null)", ""},
        {"negative or float version", R"({"format_version":-1,"created_at":3})",
         R"("workspace_id":"","format_version":0,"created_at":null)", ""},
        {"array", "[]", R"("workspace_id":"","format_version":0,"created_at":null)", ""},
        {"not json", "{", "", "工作区清单格式错误。"},
        {"missing", std::nullopt, "", "无法读取工作区清单，确认路径是否包含有效的暖邻仓库。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkspace folder(TempWorkspace::Manifest::None);
        if (c.manifest)
            folder.write_file("kithward.workspace.json", *c.manifest);
        folder.write_file("tags/" + Uuid::new_v4().to_string() + ".json", "{}");
        auto preview = preview_workspace(folder.root().string());
        if (c.error.empty()) {
            ASSERT_TRUE(preview.has_value()) << preview.error().message;
            EXPECT_EQ(json::to_string(common::reply_json(*preview)),
                      R"({"path":")" + folder.root().string() + R"(",)" + c.expected +
                          R"(,"counts":{"tag":1}})");
        } else {
            ASSERT_FALSE(preview.has_value());
            EXPECT_EQ(preview.error().code, ErrorCode::Internal);
            EXPECT_FALSE(preview.error().retryable);
            EXPECT_EQ(preview.error().message, c.error);
        }
    }
}

TEST(PreviewWorkspace, ReadsOnlyASmallRegularManifestInsideTheFolder) {
    const std::string manifest =
        R"({"workspace_id":"abc","format_version":1,"created_at":"2024-01-01T00:00:00+00:00","format":"kithward-workspace"})";
    struct Case {
        const char* name;
        std::function<void(const TempWorkspace&, const fs::path& elsewhere)> plant;
        bool readable;
    };
    const Case cases[] = {
        {"a FIFO",
         [](const TempWorkspace& folder, const fs::path&) {
             ASSERT_EQ(::mkfifo(folder.path("kithward.workspace.json").c_str(), 0600), 0);
         },
         false},
        {"a link to an endless device",
         [](const TempWorkspace& folder, const fs::path&) {
             fs::create_symlink("/dev/zero", folder.path("kithward.workspace.json"));
         },
         false},
        {"a link to a manifest outside",
         [](const TempWorkspace& folder, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere, folder.path("kithward.workspace.json"));
         },
         false},
        {"a file beyond the size limit",
         [&](const TempWorkspace& folder, const fs::path&) {
             folder.write_file("kithward.workspace.json",
                               manifest + std::string(ws::kMaxManifestBytes, ' '));
         },
         false},
        {"a link to a manifest inside",
         [&](const TempWorkspace& folder, const fs::path&) {
             folder.write_file("system/manifest.json", manifest);
             fs::create_symlink("system/manifest.json", folder.path("kithward.workspace.json"));
         },
         true},
    };
    TempWorkspace outside(TempWorkspace::Manifest::None);
    outside.write_file("manifest.json", manifest);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkspace folder(TempWorkspace::Manifest::None);
        c.plant(folder, outside.path("manifest.json"));
        auto preview = preview_workspace(folder.root().string());
        EXPECT_EQ(preview.has_value(), c.readable);
        if (preview) {
            EXPECT_EQ(preview->workspace_id, "abc");
        }
    }
}

TEST(WorkspaceStatus, AReplacedManifestIsReportedAsTheOpeningReportsIt) {
    struct Case {
        std::string name;
        std::function<bool(const fs::path&)> replace;  // false: not possible here
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& m) { return ::mkfifo(m.c_str(), 0600) == 0; }},
        {"a link to /dev/zero",
         [](const fs::path& m) {
             fs::create_symlink("/dev/zero", m);
             return true;
         }},
        {"the zero device itself",
         [](const fs::path& m) { return ::mknod(m.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; }},
        {"garbage",
         [](const fs::path& m) {
             std::ofstream(m, std::ios::binary) << "\x7f\x45garbage{";
             return true;
         }},
        {"another format",
         [](const fs::path& m) {
             std::ofstream(m) << R"({"format":"other","format_version":1,)"
                              << R"("workspace_id":"0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b",)"
                              << R"("created_at":"2024-01-01T00:00:00Z"})";
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserFolders user;
        auto state = user.make_state();
        TempWorkspace folder;
        ASSERT_TRUE(open_workspace_blocking(folder.root().string(), *state));
        const fs::path manifest = folder.path("kithward.workspace.json");
        const std::string kept = folder.read_file("kithward.workspace.json");
        fs::remove(manifest);
        if (!c.replace(manifest)) {
            GTEST_LOG_(INFO) << "skipped: " << c.name << " cannot be made here";
            continue;
        }
        // What opening the folder says of it.
        auto other = user.make_state();
        auto opening = open_workspace_blocking(folder.root().string(), *other);
        ASSERT_FALSE(opening.has_value());

        auto answered =
            std::async(std::launch::async, [&] { return workspace_status_response(*state); });
        ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const WorkspaceStatusResponse status = answered.get();
        EXPECT_TRUE(status.configured);
        EXPECT_FALSE(status.available);
        EXPECT_EQ(status.path, canonical_text(folder.root()));
        EXPECT_EQ(status.workspace_id, std::nullopt);
        EXPECT_EQ(status.last_error, opening.error().message);

        // Put back, the workspace is available again.
        fs::remove(manifest);
        folder.write_file("kithward.workspace.json", kept);
        const WorkspaceStatusResponse again = workspace_status_response(*state);
        EXPECT_TRUE(again.available);
        EXPECT_EQ(again.last_error, std::nullopt);
        EXPECT_EQ(again.workspace_id, manifest_id(folder.root()));
    }
}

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
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const Case& c : cases) {
        folder.write_file(c.relative, "partial");
        if (c.old)
            fs::last_write_time(folder.path(c.relative), old_time);
    }
    // A link named like a stale temporary file is not a file of the program's.
    const std::string linked = "people/.linked.md" + tmp;
    folder.write_file("outside.txt", "keep me");
    fs::create_symlink(folder.path("outside.txt"), folder.path(linked));

    ASSERT_TRUE(open_workspace_blocking(folder.root().string(), *state));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(folder.exists(c.relative), !c.removed);
    }
    EXPECT_TRUE(fs::is_symlink(folder.path(linked)));
    EXPECT_EQ(folder.read_file("outside.txt"), "keep me");
}

TEST(PendingOperations, AQueuedWriteWaitsUntilRetryCommitsIt) {
    UserFolders user;
    auto sink = std::make_shared<RecordingSink>();
    auto state = user.make_state(sink);
    ASSERT_TRUE(create_workspace(user.place("").string(), "vault", *state));
    const fs::path root = user.place("vault");
    const fs::path away = user.place("vault-away");

    fs::rename(root, away);  // the folder is away: writes go to the outbox
    ws::EntityMutation alice = person_mutation(*state, "Alice");
    auto queued = common::write_entity_durably(*state, ws::EntityKind::Person, alice,
                                               ws::WritePrecondition::absent(), common::Empty{});
    ASSERT_TRUE(queued.has_value()) << queued.error().message;
    ASSERT_EQ(queued->persistence, common::PersistenceStatus::PendingWorkspace);
    ASSERT_TRUE(queued->operation_id);
    const std::string id = *queued->operation_id;

    auto pending = get_pending_operations(*state);
    ASSERT_TRUE(pending.has_value()) << pending.error().message;
    const json::Array& rows = *pending->if_array();
    ASSERT_EQ(rows.size(), 1u);
    const json::Object& row = *rows[0].if_object();
    EXPECT_EQ(row.size(), 5u);
    EXPECT_EQ(*row.at("operation_id").if_string(), id);
    EXPECT_EQ(*row.at("entity_id").if_string(), alice.envelope.id.to_string());
    EXPECT_EQ(*row.at("entity_type").if_string(), "person");
    EXPECT_TRUE(row.at("expected_revision").is_null());
    EXPECT_TRUE(row.at("created_at").if_string()->ends_with("+00:00"));

    auto still_away = retry_pending_operations(*state);
    ASSERT_TRUE(still_away.has_value()) << still_away.error().message;
    const std::string waiting = R"({"committed":[],"still_pending":[")" + id + R"("]})";
    EXPECT_EQ(json::to_string(*still_away), waiting);

    fs::rename(away, root);
    auto retried = retry_pending_operations(*state);
    ASSERT_TRUE(retried.has_value()) << retried.error().message;
    const std::string done = R"({"committed":[")" + id + R"("],"still_pending":[]})";
    EXPECT_EQ(json::to_string(*retried), done);
    EXPECT_TRUE(fs::exists(root / ("people/" + alice.envelope.id.to_string() + ".md")));
    EXPECT_EQ(json::to_string(*get_pending_operations(*state)), "[]");

    std::vector<std::string> persistence;
    for (const auto& event : sink->events()) {
        if (event.name == "persistence-changed")
            persistence.push_back(json::to_string(event.payload));
    }
    EXPECT_EQ(persistence, (std::vector<std::string>{waiting, done}));
}

TEST(PendingOperations, WithoutAWorkspace) {
    auto sink = std::make_shared<RecordingSink>();
    AppState state;
    state.set_app_handle(sink);
    auto pending = get_pending_operations(state);
    ASSERT_FALSE(pending.has_value());
    EXPECT_EQ(pending.error().message, "Workspace 未连接。");
    EXPECT_EQ(pending.error().code, ErrorCode::WorkspaceUnavailable);
    auto retry = retry_pending_operations(state);
    ASSERT_FALSE(retry.has_value());
    EXPECT_EQ(retry.error().message, "Workspace 未连接。");
    EXPECT_TRUE(sink->events().empty());
    auto diagnostics = get_workspace_diagnostics(state);
    ASSERT_TRUE(diagnostics.has_value());
    EXPECT_EQ(json::to_string(*diagnostics), "[]");
}

TEST(PendingOperations, RetryWithAnEmptyOutboxStillTellsThePage) {
    UserFolders user;
    auto sink = std::make_shared<RecordingSink>();
    auto state = user.make_state(sink);
    ASSERT_TRUE(create_workspace(user.place("").string(), "vault", *state));
    auto retried = retry_pending_operations(*state);
    ASSERT_TRUE(retried.has_value()) << retried.error().message;
    const std::string empty = R"({"committed":[],"still_pending":[]})";
    EXPECT_EQ(json::to_string(*retried), empty);
    std::vector<std::string> persistence;
    for (const auto& event : sink->events()) {
        if (event.name == "persistence-changed")
            persistence.push_back(json::to_string(event.payload));
    }
    EXPECT_EQ(persistence, (std::vector<std::string>{empty}));
}

TEST(Diagnostics, ListTheProblemsOfAFreshScan) {
    UserFolders user;
    auto state = user.make_state();
    ASSERT_TRUE(create_workspace(user.place("").string(), "vault", *state));
    user.home().write_file("vault/tags/" + Uuid::new_v4().to_string() + ".json", "{broken");
    auto diagnostics = get_workspace_diagnostics(*state);
    ASSERT_TRUE(diagnostics.has_value()) << diagnostics.error().message;
    const json::Array& list = *diagnostics->if_array();
    ASSERT_EQ(list.size(), 1u);
    const json::Object& entry = *list[0].if_object();
    EXPECT_EQ(entry.size(), 3u);
    EXPECT_EQ(*entry.at("code").if_string(), "corrupt_data");
    EXPECT_TRUE(entry.at("relative_path").if_string()->starts_with("tags/"));
    EXPECT_FALSE(entry.at("message").if_string()->empty());
}

TEST(Diagnostics, AHugeFileInAnEntityFolderIsNamedWithoutBeingRead) {
    UserFolders user;
    auto state = user.make_state();
    ASSERT_TRUE(create_workspace(user.place("").string(), "vault", *state));
    const std::string huge = "vault/people/" + Uuid::new_v4().to_string() + ".md";
    user.home().write_file(huge, "");
    fs::resize_file(user.place(huge), std::uintmax_t{8} << 30);  // sparse
    const auto started = std::chrono::steady_clock::now();
    auto diagnostics = get_workspace_diagnostics(*state);
    ASSERT_TRUE(diagnostics.has_value()) << diagnostics.error().message;
    const json::Array& list = *diagnostics->if_array();
    ASSERT_EQ(list.size(), 1u);
    const json::Object& entry = *list[0].if_object();
    EXPECT_EQ(*entry.at("relative_path").if_string(), huge.substr(std::string("vault/").size()));
    EXPECT_TRUE(
        entry.at("message").if_string()->starts_with("无法读取实体：文件大小 8589934592 字节"))
        << *entry.at("message").if_string();
    // The next command answers at once.
    EXPECT_TRUE(workspace_status_response(*state).available);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(WatcherBridge, OutsideEditsOfAnOpenedWorkspaceReachThePage) {
    UserFolders user;
    auto sink = std::make_shared<RecordingSink>();
    auto state = user.make_state(sink);
    ASSERT_TRUE(create_workspace(user.place("").string(), "vault", *state));
    const std::string name = Uuid::new_v4().to_string() + ".json";
    // The watcher takes its first snapshot on its own thread, which may come after a write
    // made at once; so the file is written again until a change is seen.
    std::vector<kithward_test::RecordedEvent> events;
    for (int attempt = 0; attempt < 50 && events.size() < 2; ++attempt) {
        user.home().write_file("vault/tags/" + name, "{\"n\":" + std::to_string(attempt) + "}");
        events = sink->wait_for(2, std::chrono::milliseconds(200));
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].name, "workspace-changed");
    EXPECT_EQ(json::to_string(events[0].payload),
              R"({"entity_kinds":["tags"],"origin":"external","paths":["tags/)" + name + R"("]})");
    EXPECT_EQ(events[1].name, "domain-invalidated");
    EXPECT_EQ(json::to_string(events[1].payload), R"({"domains":["tags"]})");
}

}  // namespace
}  // namespace kithward_lib::commands::workspace
