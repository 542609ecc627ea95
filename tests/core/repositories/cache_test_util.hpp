// What the workspace cache tests share: a second, plain connection to a cache file, the
// outbox table as an older program made it, and the fixture that opens a cache in a
// temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include "core/repositories/cache.hpp"
#include "tests/support/temp_workspace.hpp"

namespace kithward_core::repositories::cache::cache_test {

// Short names for the tests, which take this namespace in with one using-directive.
namespace fs = std::filesystem;

constexpr std::string_view kWorkspaceA = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kWorkspaceB = "22222222-2222-4222-8222-222222222222";

// A second, plain connection to a cache file, for setting up and inspecting rows the way
// an older program or a damaged file would have left them.
class RawDatabase {
  public:
    explicit RawDatabase(const fs::path& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    }
    ~RawDatabase() { sqlite3_close(db_); }

    void exec(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "") << "\n"
            << sql;
        sqlite3_free(error);
    }
    // Every row of a query, columns joined by "|" (NULL as "NULL").
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (i > 0) {
                    row += "|";
                }
                const unsigned char* text = sqlite3_column_text(stmt, i);
                row += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        return out;
    }

  private:
    sqlite3* db_ = nullptr;
};

constexpr const char* kOldPendingTable =
    "CREATE TABLE pending_operations (operation_id TEXT PRIMARY KEY NOT NULL, "
    "entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, expected_revision INTEGER, "
    "operation_json TEXT NOT NULL, created_at TEXT NOT NULL)";

inline std::vector<std::string> ids(const std::vector<PendingOperation>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        out.push_back(row.operation_id);
    }
    return out;
}

class CacheTest : public ::testing::Test {
  protected:
    fs::path cache_path() const {
        return dir_.root() / "caches" / "deep" / "workspace-cache.sqlite3";
    }
    WorkspaceCache open() {
        auto cache = WorkspaceCache::open(cache_path());
        EXPECT_TRUE(cache.has_value()) << cache.error().message;
        return std::move(*cache);
    }

    kithward_test::TempWorkspace dir_{kithward_test::TempWorkspace::Manifest::None};
};

}  // namespace kithward_core::repositories::cache::cache_test
