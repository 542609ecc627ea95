// What the workspace command tests share: readers of a folder's manifest, a legacy database,
// a person write, a start-up as a fresh process makes it, and a file size limit that stands
// in for a full disk.
#pragma once

#include <sqlite3.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "app/commands/people/persons.hpp"
#include "app/commands/workspace/workspace.hpp"
#include "core/workspace/creation.hpp"
#include "tests/app/app_env.hpp"

namespace kithward_lib::commands::workspace::workspace_test {

using namespace kithward_test::short_names;

inline std::string canonical_text(const fs::path& path) {
    return fs::canonical(path).string();
}

inline json::Value manifest_of(const fs::path& root) {
    std::ifstream in(root / "kithward.workspace.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : json::Value();
}

inline std::string manifest_id(const fs::path& root) {
    const json::Value manifest = manifest_of(root);
    const json::Value* id = manifest.find("workspace_id");
    return id != nullptr && id->is_string() ? id->if_string()->str() : "";
}

inline void make_legacy_database(const fs::path& path, const std::string& workspace_path) {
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

inline ws::EntityMutation person_mutation(const AppState& state, std::string_view name) {
    auto mutation = commands::persons::new_person_mutation(*Uuid::parse(state.device_id), name,
                                                           kithward_core::time::now());
    EXPECT_TRUE(mutation.has_value());
    return *mutation;
}

// The workspace part of the start-up hook, in its order: cache path, selection file, then
// either the legacy migration and the reopen, or the load failure as restore error.
inline void start_up(const AppState& state, const UserFolders& user) {
    state.set_cache_db_path(user.cache_database());
    auto configured = state.configure_workspace_selection_file(user.selection_file());
    if (!configured) {
        state.set_workspace_restore_error(configured.error().message);
        return;
    }
    (void)state.migrate_legacy_workspace_selection(user.legacy_database());
    restore_remembered_workspace(state);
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

}  // namespace kithward_lib::commands::workspace::workspace_test
