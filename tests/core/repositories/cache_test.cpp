#include "core/repositories/cache.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/time/time.hpp"
#include "tests/support/temp_workspace.hpp"

namespace kithward_core::repositories::cache {
namespace {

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

std::vector<std::string> ids(const std::vector<PendingOperation>& rows) {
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

TEST_F(CacheTest, OpenCreatesTheFolderChainAndTheSchema) {
    { auto cache = open(); }
    ASSERT_TRUE(fs::is_regular_file(cache_path()));
    RawDatabase raw(cache_path());
    EXPECT_EQ(
        raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
        (std::vector<std::string>{"cache_meta", "cursors", "pending_operations", "scan_files",
                                  "scan_origin", "search_index", "search_index_digest", "stats"}));
    EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                       "tbl_name = 'search_index' ORDER BY name"),
              (std::vector<std::string>{"search_index_deleted", "search_index_inserted",
                                        "search_index_updated"}));
    EXPECT_EQ(
        raw.rows("SELECT name, type, \"notnull\", pk FROM pragma_table_info('pending_operations')"),
        (std::vector<std::string>{"operation_id|TEXT|1|1", "entity_type|TEXT|1|0",
                                  "entity_id|TEXT|1|0", "expected_revision|INTEGER|0|0",
                                  "operation_json|TEXT|1|0", "created_at|TEXT|1|0",
                                  "workspace_id|TEXT|0|0"}));
    EXPECT_EQ(raw.rows("SELECT key, value FROM cache_meta"),
              std::vector<std::string>{"format_version|1"});
}

TEST_F(CacheTest, ReopeningKeepsOneMetaRowAndTheOutbox) {
    {
        auto cache = open();
        ASSERT_TRUE(cache.save_pending(kWorkspaceA, "op-1", "person", "p1", 4, "{}"));
    }
    RawDatabase raw(cache_path());
    raw.exec("UPDATE cache_meta SET value = '7'");
    auto cache = open();
    EXPECT_EQ(raw.rows("SELECT key, value FROM cache_meta"),
              std::vector<std::string>{"format_version|1"});
    auto rows = cache.try_list_pending(kWorkspaceA);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(ids(*rows), std::vector<std::string>{"op-1"});
    EXPECT_EQ((*rows)[0].expected_revision, 4);
}

TEST_F(CacheTest, OpeningsAtTheSameTimeWaitForEachOther) {
    // Each opening prepares the file (schema, clean-up, meta row) and then writes to it, as
    // opening a workspace does; none may fail because another holds the file.
    { auto cache = open(); }
    constexpr int kThreads = 8;
    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    std::string first_failure;
    std::mutex failure_mutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                auto cache = WorkspaceCache::open(cache_path());
                Result<void> written =
                    cache ? cache->rebuild() : Result<void>(std::unexpected(cache.error()));
                if (written) {
                    written = cache->save_pending(kWorkspaceA, fmt::format("op-{}-{}", t, round),
                                                  "person", "id", std::nullopt, "{}");
                }
                if (!written) {
                    ++failures;
                    std::lock_guard lock(failure_mutex);
                    first_failure = written.error().message;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0) << first_failure;
}

TEST_F(CacheTest, APathWithoutFolderOpensInTheCurrentDirectory) {
    fs::path before = fs::current_path();
    fs::current_path(dir_.root());
    auto cache = WorkspaceCache::open("plain.sqlite3");
    fs::current_path(before);
    ASSERT_TRUE(cache.has_value()) << cache.error().message;
    EXPECT_TRUE(fs::is_regular_file(dir_.root() / "plain.sqlite3"));
}

TEST_F(CacheTest, OpenFailures) {
    std::ofstream(dir_.root() / "a-file") << "x";
    std::ofstream(dir_.root() / "not-a-database") << std::string(4096, 'x');
    fs::create_directory(dir_.root() / "a-folder");
    struct Case {
        std::string name;
        fs::path path;
        ErrorCode code;
        std::string prefix;
    };
    const Case cases[] = {
        {"parent is a file", dir_.root() / "a-file" / "cache.sqlite3",
         ErrorCode::WorkspaceUnavailable, "无法创建缓存目录："},
        {"path is a folder", dir_.root() / "a-folder", ErrorCode::WorkspaceUnavailable,
         "无法打开缓存数据库："},
        {"file is no database", dir_.root() / "not-a-database", ErrorCode::Internal,
         "缓存数据库操作失败："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = WorkspaceCache::open(c.path);
        ASSERT_FALSE(cache.has_value());
        EXPECT_EQ(cache.error().code, c.code);
        EXPECT_EQ(cache.error().retryable, c.code == ErrorCode::WorkspaceUnavailable);
        EXPECT_TRUE(cache.error().message.starts_with(c.prefix)) << cache.error().message;
        EXPECT_GT(cache.error().message.size(), c.prefix.size());
        EXPECT_TRUE(cache.error().context.empty());
    }
}

// A damaged file would keep every workspace from opening: it is set aside (bytes kept)
// and a fresh cache takes its place. What is not damaged is never set aside.
TEST_F(CacheTest, ADamagedFileIsSetAsideAndAFreshCacheTakesItsPlace) {
    struct Case {
        std::string name;
        std::string bytes;  // written at the cache path; empty: a healthy cache with a row
        bool replaced;
    };
    const Case cases[] = {
        {"random bytes", std::string("\x13\x37garbage\xff\x00", 12) + std::string(8192, 'z'), true},
        {"a text file", std::string(4096, 'x'), true},
        {"a healthy cache", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kithward_test::TempWorkspace dir{kithward_test::TempWorkspace::Manifest::None};
        const fs::path path = dir.root() / "workspace-cache.sqlite3";
        if (c.bytes.empty()) {
            auto healthy = WorkspaceCache::open(path);
            ASSERT_TRUE(healthy &&
                        healthy->save_pending(kWorkspaceA, "kept", "person", "p", 1, "{}"));
        } else {
            std::ofstream(path, std::ios::binary) << c.bytes;
        }
        auto cache = WorkspaceCache::open_or_replace_damaged(path);
        ASSERT_TRUE(cache.has_value()) << cache.error().message;
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(dir.root())) {
            if (entry.path().filename().string().starts_with("workspace-cache.sqlite3.damaged-")) {
                aside.push_back(entry.path());
            }
        }
        ASSERT_EQ(aside.size(), c.replaced ? 1u : 0u);
        auto rows = cache->try_list_pending(kWorkspaceA);
        ASSERT_TRUE(rows.has_value()) << rows.error().message;
        EXPECT_EQ(ids(*rows),
                  c.replaced ? std::vector<std::string>{} : std::vector<std::string>{"kept"});
        if (c.replaced) {
            std::ifstream in(aside[0], std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
            EXPECT_TRUE(cache->save_pending(kWorkspaceA, "new", "person", "p", 1, "{}"));
        }
    }
    // What cannot be opened at all is no damaged database: open's own failure.
    auto folder = WorkspaceCache::open_or_replace_damaged(dir_.root());
    ASSERT_FALSE(folder.has_value());
    EXPECT_TRUE(folder.error().message.starts_with("无法打开缓存数据库："))
        << folder.error().message;
    EXPECT_TRUE(fs::is_directory(dir_.root()));
}

// The file deleted or moved away while the connection is open: SQLite would refuse every
// later write and the rows would die with the process. The outbox follows the path into a
// new file, earlier rows included, so a later start finds all of them.
TEST_F(CacheTest, TheOutboxFollowsItsPathWhenTheFileIsDeletedOrMovedWhileOpen) {
    for (const bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted" : "moved away");
        kithward_test::TempWorkspace dir{kithward_test::TempWorkspace::Manifest::None};
        const fs::path path = dir.root() / "workspace-cache.sqlite3";
        auto cache = WorkspaceCache::open(path);
        ASSERT_TRUE(cache.has_value());
        ASSERT_TRUE(cache->save_pending(kWorkspaceA, "before", "person", "p1", std::nullopt, "{}"));
        ASSERT_TRUE(cache->save_pending(kWorkspaceB, "other", "tag", "t1", 2, "{}"));
        // Listed once before: what the listing keeps of the old connection must not
        // outlive it.
        ASSERT_EQ(ids(*cache->try_list_pending(kWorkspaceA)), std::vector<std::string>{"before"});
        if (deleted) {
            fs::remove(path);
        } else {
            fs::rename(path, dir.root() / "elsewhere.sqlite3");
        }
        auto saved = cache->save_pending(kWorkspaceA, "after", "person", "p2", 3, "{\"x\":1}");
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        ASSERT_TRUE(fs::is_regular_file(path));

        auto reopened = WorkspaceCache::open(path);
        ASSERT_TRUE(reopened.has_value());
        for (WorkspaceCache* c : {&*cache, &*reopened}) {
            auto rows = c->try_list_pending(kWorkspaceA);
            ASSERT_TRUE(rows.has_value()) << rows.error().message;
            EXPECT_EQ(ids(*rows), (std::vector<std::string>{"before", "after"}));
            EXPECT_EQ((*rows)[0].expected_revision, std::nullopt);
            EXPECT_EQ((*rows)[1].expected_revision, 3);
            EXPECT_EQ((*rows)[1].operation_json, "{\"x\":1}");
            auto other = c->try_list_pending(kWorkspaceB);
            ASSERT_TRUE(other.has_value());
            EXPECT_EQ(ids(*other), std::vector<std::string>{"other"});
        }
    }
}

TEST_F(CacheTest, OpenKeepsOnlyTheLatestRowOfEachEntity) {
    { auto cache = open(); }
    {
        RawDatabase raw(cache_path());
        raw.exec(
            "INSERT INTO pending_operations VALUES "
            "('b-old', 'person', 'p1', NULL, '{}', '2024-01-01T00:00:00+00:00', '" +
            std::string(kWorkspaceA) +
            "'), "
            "('a-new', 'person', 'p1', 1, '{}', '2024-01-01T00:00:00+00:00', '" +
            std::string(kWorkspaceA) +
            "'), "
            "('c-type', 'tag', 'p1', NULL, '{}', '2024-01-01T00:00:00+00:00', '" +
            std::string(kWorkspaceA) +
            "'), "
            "('d-other', 'person', 'p1', NULL, '{}', '2024-01-01T00:00:00+00:00', '" +
            std::string(kWorkspaceB) + "')");
    }
    auto cache = open();
    auto a = cache.try_list_pending(kWorkspaceA);
    ASSERT_TRUE(a.has_value());
    // The later-inserted row survives, whatever its id; another type is another entity.
    EXPECT_EQ(ids(*a), (std::vector<std::string>{"a-new", "c-type"}));
    auto b = cache.try_list_pending(kWorkspaceB);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(ids(*b), std::vector<std::string>{"d-other"});
}

TEST_F(CacheTest, AnOlderFileGainsTheWorkspaceColumnAndItsRowsCanBeClaimed) {
    fs::create_directories(cache_path().parent_path());
    {
        RawDatabase raw(cache_path());
        raw.exec(kOldPendingTable);
        raw.exec(
            "INSERT INTO pending_operations VALUES "
            "('op-1', 'person', 'p1', NULL, '{\"a\":1}', '2024-01-01T00:00:00+00:00'), "
            "('op-2', 'person', 'p1', 2, '{\"a\":2}', '2024-01-02T00:00:00+00:00'), "
            "('op-3', 'tag', 't1', NULL, '{}', '2024-01-03T00:00:00+00:00')");
    }
    auto cache = open();
    // Rows without an owner belong to no workspace until one claims them.
    EXPECT_EQ(cache.try_list_pending(kWorkspaceA)->size(), 0u);
    ASSERT_TRUE(cache.save_pending(kWorkspaceA, "op-4", "tag", "t1", std::nullopt, "{}"));
    ASSERT_TRUE(cache.claim_unowned_pending(kWorkspaceA));
    auto rows = cache.try_list_pending(kWorkspaceA);
    ASSERT_TRUE(rows.has_value());
    // The duplicate old row is gone at open; the claimed t1 row meets op-4 and loses.
    EXPECT_EQ(ids(*rows), (std::vector<std::string>{"op-2", "op-4"}));
    EXPECT_EQ((*rows)[0].operation_json, "{\"a\":2}");
    ASSERT_TRUE(cache.claim_unowned_pending(kWorkspaceB));
    EXPECT_EQ(cache.try_list_pending(kWorkspaceB)->size(), 0u);
}

TEST_F(CacheTest, SavePendingReplacesTheRowOfTheSameEntityInTheSameWorkspace) {
    auto cache = open();
    ASSERT_TRUE(cache.save_pending(kWorkspaceA, "op-1", "relationship_type", "e1", std::nullopt,
                                   "{\"n\":1}"));
    ASSERT_TRUE(cache.save_pending(kWorkspaceA, "op-2", "relationshiptype", "e1", 3, "{\"n\":2}"));
    ASSERT_TRUE(cache.save_pending(kWorkspaceB, "op-3", "relationship_type", "e1", std::nullopt,
                                   "{\"n\":3}"));
    auto first = cache.try_list_pending(kWorkspaceA);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->size(), 2u);
    std::string first_created = (*first)[0].created_at;

    ASSERT_TRUE(cache.save_pending(kWorkspaceA, "op-4", "relationship_type", "e1", 5, "{\"n\":4}"));
    auto rows = cache.try_list_pending(kWorkspaceA);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(ids(*rows), (std::vector<std::string>{"op-2", "op-4"}));
    const PendingOperation& replaced = (*rows)[1];
    EXPECT_EQ(replaced.entity_type, "relationship_type");
    EXPECT_EQ(replaced.entity_id, "e1");
    EXPECT_EQ(replaced.expected_revision, 5);
    EXPECT_EQ(replaced.operation_json, "{\"n\":4}");
    EXPECT_GE(replaced.created_at, first_created);
    EXPECT_TRUE(replaced.created_at.ends_with("+00:00"));
    EXPECT_TRUE(time::parse_rfc3339(replaced.created_at).has_value());
    // The other workspace's row of the same entity is untouched.
    EXPECT_EQ(ids(*cache.try_list_pending(kWorkspaceB)), std::vector<std::string>{"op-3"});
}

TEST_F(CacheTest, ListingOrdersByTimeThenIdAndDeletingRemovesOneRow) {
    auto cache = open();
    EXPECT_EQ(cache.try_list_pending(kWorkspaceA)->size(), 0u);
    RawDatabase raw(cache_path());
    std::string ws(kWorkspaceA);
    raw.exec(
        "INSERT INTO pending_operations VALUES "
        "('op-c', 'person', 'p3', NULL, '{}', '2024-01-01T00:00:00+00:00', '" +
        ws +
        "'), "
        "('op-b', 'person', 'p2', NULL, '{}', '2024-01-01T00:00:00+00:00', '" +
        ws +
        "'), "
        "('op-a', 'person', 'p1', NULL, '{}', '2024-01-02T00:00:00+00:00', '" +
        ws + "')");
    EXPECT_EQ(ids(*cache.try_list_pending(kWorkspaceA)),
              (std::vector<std::string>{"op-b", "op-c", "op-a"}));
    ASSERT_TRUE(cache.delete_pending("op-c"));
    EXPECT_EQ(ids(*cache.try_list_pending(kWorkspaceA)),
              (std::vector<std::string>{"op-b", "op-a"}));
}

TEST_F(CacheTest, RowsOfTheWrongTypeFailTheListing) {
    struct Case {
        std::string name;
        std::string values;
    };
    const Case cases[] = {
        {"blob id", "(X'00', 'person', 'p1', NULL, '{}', 't')"},
        {"blob json", "('op', 'person', 'p1', NULL, X'7b7d', 't')"},
        {"text revision", "('op', 'person', 'p1', 'four', '{}', 't')"},
        {"real revision", "('op', 'person', 'p1', 1.5, '{}', 't')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = open();
        RawDatabase raw(cache_path());
        raw.exec("DELETE FROM pending_operations");
        raw.exec(
            "INSERT INTO pending_operations(operation_id, entity_type, entity_id, "
            "expected_revision, operation_json, created_at) VALUES " +
            c.values);
        raw.exec("UPDATE pending_operations SET workspace_id = '" + std::string(kWorkspaceA) + "'");
        auto rows = cache.try_list_pending(kWorkspaceA);
        ASSERT_FALSE(rows.has_value());
        EXPECT_EQ(rows.error().code, ErrorCode::Internal);
        EXPECT_FALSE(rows.error().retryable);
        EXPECT_TRUE(rows.error().message.starts_with("缓存数据库操作失败："))
            << rows.error().message;
        // A listing that failed halfway holds nothing open: another connection can write,
        // and the next listing reads what it wrote.
        raw.exec("DELETE FROM pending_operations");
        ASSERT_TRUE(cache.save_pending(kWorkspaceA, "good", "person", "p2", std::nullopt, "{}"));
        auto again = cache.try_list_pending(kWorkspaceA);
        ASSERT_TRUE(again.has_value()) << again.error().message;
        EXPECT_EQ(ids(*again), std::vector<std::string>{"good"});
    }
}

TEST_F(CacheTest, AFailedSaveLeavesTheEarlierRow) {
    auto cache = open();
    ASSERT_TRUE(cache.save_pending(kWorkspaceA, "op-1", "person", "p1", std::nullopt, "{}"));
    RawDatabase raw(cache_path());
    raw.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON pending_operations "
        "WHEN NEW.operation_json = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto saved = cache.save_pending(kWorkspaceA, "op-2", "person", "p1", std::nullopt, "boom");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, ErrorCode::Internal);
    EXPECT_EQ(saved.error().message, "缓存数据库操作失败：refused");
    EXPECT_EQ(ids(*cache.try_list_pending(kWorkspaceA)), std::vector<std::string>{"op-1"});
    // The connection is usable again afterwards.
    ASSERT_TRUE(cache.save_pending(kWorkspaceA, "op-3", "person", "p1", std::nullopt, "{}"));
    EXPECT_EQ(ids(*cache.try_list_pending(kWorkspaceA)), std::vector<std::string>{"op-3"});
}

workspace::EntityDocument indexed(std::string type, std::string_view id, std::string name,
                                  std::string_view updated_at) {
    workspace::EntityDocument d;
    d.envelope.type = std::move(type);
    d.envelope.id = *Uuid::parse(id);
    d.envelope.updated_at = *time::parse_rfc3339(updated_at);
    d.fields.emplace("name", std::move(name));
    return d;
}

constexpr std::string_view kId1 = "00000000-0000-4000-8000-000000000001";
constexpr std::string_view kId2 = "00000000-0000-4000-8000-000000000002";
constexpr std::string_view kId3 = "00000000-0000-4000-8000-000000000003";

TEST_F(CacheTest, IndexEntityUpsertsOneRow) {
    auto cache = open();
    ASSERT_TRUE(cache.index_entity("person", "p1", "Ann", "2024-01-01T00:00:00+00:00"));
    ASSERT_TRUE(cache.index_entity("person", "p1", "Ann Lee", "2024-01-02T00:00:00+00:00"));
    ASSERT_TRUE(cache.index_entity("tag", "p1", "friends", "2024-01-03T00:00:00+00:00"));
    RawDatabase raw(cache_path());
    EXPECT_EQ(raw.rows("SELECT * FROM search_index ORDER BY cache_key"),
              (std::vector<std::string>{"person/p1|person|p1|Ann Lee|2024-01-02T00:00:00+00:00",
                                        "tag/p1|tag|p1|friends|2024-01-03T00:00:00+00:00"}));
}

TEST_F(CacheTest, RebuildMakesTheIndexHoldExactlyTheDocuments) {
    auto cache = open();
    RawDatabase raw(cache_path());
    const char* index_query = "SELECT * FROM search_index ORDER BY cache_key";
    auto key = [](std::string_view type, std::string_view id) {
        return std::string(type) + "/" + std::string(id) + "|" + std::string(type) + "|" +
               std::string(id);
    };
    ASSERT_TRUE(cache.index_entity("person", "stale", "old", "2020-01-01T00:00:00+00:00"));
    raw.exec("INSERT INTO cursors VALUES('k', 'v'); INSERT INTO stats VALUES('k', 'v')");

    std::vector<workspace::EntityDocument> documents = {
        indexed("person", kId2, "Bo", "2024-02-02T00:00:00.5Z"),
        indexed("organization", kId1, "Acme", "2024-02-01T00:00:00Z"),
        indexed("relationship_type", kId3, "friend", "2024-02-03T00:00:00Z"),
        indexed("relationship", kId3, "link", "2024-02-03T00:00:00Z"),
        indexed("person", kId2, "Bo Li", "2024-02-04T00:00:00Z"),  // the later one wins
    };
    ASSERT_TRUE(cache.rebuild(documents));
    const std::vector<std::string> expected = {
        key("organization", kId1) + "|Acme|2024-02-01T00:00:00+00:00",
        key("person", kId2) + "|Bo Li|2024-02-04T00:00:00+00:00",
        key("relationship", kId3) + "|link|2024-02-03T00:00:00+00:00",
        key("relationship_type", kId3) + "|friend|2024-02-03T00:00:00+00:00",
    };
    EXPECT_EQ(raw.rows(index_query), expected);
    EXPECT_TRUE(raw.rows("SELECT * FROM cursors UNION ALL SELECT * FROM stats").empty());

    // Rows that differ in any column are rewritten; rows that match are left as they are.
    raw.exec("UPDATE search_index SET content = 'tampered' WHERE entity_type = 'organization'");
    raw.exec("UPDATE search_index SET entity_id = 'x' WHERE entity_type = 'relationship'");
    raw.exec(
        "CREATE TABLE writes(key TEXT); CREATE TRIGGER seen AFTER UPDATE ON search_index "
        "BEGIN INSERT INTO writes VALUES(NEW.cache_key); END");
    ASSERT_TRUE(cache.rebuild(documents));
    EXPECT_EQ(raw.rows(index_query), expected);
    EXPECT_EQ(raw.rows("SELECT key FROM writes ORDER BY key"),
              (std::vector<std::string>{"organization/" + std::string(kId1),
                                        "relationship/" + std::string(kId3)}));

    ASSERT_TRUE(cache.rebuild());
    EXPECT_TRUE(raw.rows(index_query).empty());
}

// A large workspace's rows are compared and written a run of a few thousand at a time:
// what differs anywhere, across the ends of the runs, is found and only that rewritten.
TEST_F(CacheTest, ARebuildOfManyDocumentsRewritesOnlyWhatDiffers) {
    auto cache = open();
    RawDatabase raw(cache_path());
    constexpr std::size_t kCount = 10000;
    auto id_of = [](std::size_t i) { return fmt::format("00000000-0000-4000-8000-{:012}", i); };
    std::vector<workspace::EntityDocument> documents;
    for (std::size_t i = 0; i < kCount; ++i)
        documents.push_back(indexed(i % 3 == 0 ? "tag" : "person", id_of(i), fmt::format("n{}", i),
                                    "2024-02-01T00:00:00Z"));
    ASSERT_TRUE(cache.rebuild(documents));  // out of key order: persons and tags interleave
    EXPECT_EQ(raw.rows("SELECT count(*) FROM search_index"), std::vector<std::string>{"10000"});

    // Rows near the ends of the runs and in their middles are damaged, dropped or added.
    const std::vector<std::size_t> tampered = {0, 4095, 4096, 4097, 7000, 8191, 8192, 9999};
    for (std::size_t i : tampered) {
        const std::string key = fmt::format("{}/{}", i % 3 == 0 ? "tag" : "person", id_of(i));
        raw.exec(i % 2 == 0
                     ? "UPDATE search_index SET content = 'x' WHERE cache_key = '" + key + "'"
                     : "UPDATE search_index SET updated_at = 'x' WHERE cache_key = '" + key + "'");
    }
    raw.exec("DELETE FROM search_index WHERE cache_key = 'person/" + id_of(5000) + "'");
    raw.exec("INSERT INTO search_index VALUES('person/stale', 'person', 'stale', 'old', 'x')");
    raw.exec(
        "CREATE TABLE writes(key TEXT); CREATE TRIGGER updated AFTER UPDATE ON search_index "
        "BEGIN INSERT INTO writes VALUES(NEW.cache_key); END; CREATE TRIGGER inserted AFTER "
        "INSERT ON search_index BEGIN INSERT INTO writes VALUES(NEW.cache_key); END");
    ASSERT_TRUE(cache.rebuild(documents));
    std::vector<std::string> expected_writes;
    for (std::size_t i : tampered)
        expected_writes.push_back(fmt::format("{}/{}", i % 3 == 0 ? "tag" : "person", id_of(i)));
    expected_writes.push_back("person/" + id_of(5000));
    std::sort(expected_writes.begin(), expected_writes.end());
    EXPECT_EQ(raw.rows("SELECT key FROM writes ORDER BY key"), expected_writes);
    EXPECT_EQ(raw.rows("SELECT count(*) FROM search_index"), std::vector<std::string>{"10000"});
    for (std::size_t i : {std::size_t{0}, std::size_t{4097}, std::size_t{5000}}) {
        const std::string key = fmt::format("{}/{}", i % 3 == 0 ? "tag" : "person", id_of(i));
        EXPECT_EQ(raw.rows("SELECT content, updated_at FROM search_index WHERE cache_key = '" +
                           key + "'"),
                  std::vector<std::string>{fmt::format("n{}|2024-02-01T00:00:00+00:00", i)})
            << key;
    }
}

// A rebuild that finds the index as the last one left it reads none of it back; whatever
// changed in the documents since, in any column, must still reach the index.
TEST_F(CacheTest, EveryChangeOfTheDocumentsReachesAnIndexLeftByARebuild) {
    using Documents = std::vector<workspace::EntityDocument>;
    const Documents base = {
        indexed("person", kId1, "Ann", "2024-01-01T00:00:00Z"),
        indexed("person", kId2, "Bo", "2024-01-01T00:00:00Z"),
        indexed("tag", kId3, "friends", "2024-01-01T00:00:00Z"),
    };
    struct Case {
        const char* name;
        std::function<void(Documents&)> change;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Documents&) {}},
        {"a name", [](Documents& d) { d[1].fields["name"] = std::string("Bob"); }},
        {"a letter moves from one name to the next",
         [](Documents& d) {
             d[0].fields["name"] = std::string("AnnB");
             d[1].fields["name"] = std::string("o");
         }},
        {"a time by half a second",
         [](Documents& d) {
             d[2].envelope.updated_at = *time::parse_rfc3339("2024-01-01T00:00:00.5Z");
         }},
        {"a body", [](Documents& d) { d[0].body = "met at the fair"; }},
        {"a type", [](Documents& d) { d[2].envelope.type = "tags"; }},
        {"two names swap",
         [](Documents& d) {
             d[0].fields["name"] = std::string("Bo");
             d[1].fields["name"] = std::string("Ann");
         }},
        {"a document goes", [](Documents& d) { d.erase(d.begin() + 1); }},
        {"a document comes",
         [](Documents& d) {
             d.push_back(indexed("person", "00000000-0000-4000-8000-000000000004", "Cy",
                                 "2024-01-01T00:00:00Z"));
         }},
        {"every document goes", [](Documents& d) { d.clear(); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Documents changed = base;
        c.change(changed);
        const fs::path path = dir_.root() / fmt::format("case{}", n++) / "cache.sqlite3";
        const fs::path fresh = path.parent_path() / "fresh.sqlite3";
        {
            auto cache = WorkspaceCache::open(path);
            ASSERT_TRUE(cache.has_value());
            ASSERT_TRUE(cache->rebuild(base));
            ASSERT_TRUE(cache->rebuild(base));
            ASSERT_TRUE(cache->rebuild(changed));
            auto other = WorkspaceCache::open(fresh);
            ASSERT_TRUE(other.has_value());
            ASSERT_TRUE(other->rebuild(changed));
        }
        const char* query = "SELECT * FROM search_index ORDER BY cache_key";
        EXPECT_EQ(RawDatabase(path).rows(query), RawDatabase(fresh).rows(query));
    }
}

// Whatever changes the index after a rebuild, this program's own upsert included, leaves
// the next rebuild nothing to trust: it compares every row again.
TEST_F(CacheTest, AChangeOfTheIndexAfterARebuildIsUndoneByTheNext) {
    const std::vector<workspace::EntityDocument> documents = {
        indexed("person", kId1, "Ann", "2024-01-01T00:00:00Z"),
        indexed("person", kId2, "Bo", "2024-01-01T00:00:00Z"),
    };
    const std::string one = "person/" + std::string(kId1);
    struct Case {
        const char* name;
        std::function<void(WorkspaceCache&, RawDatabase&)> change;
    };
    const std::vector<Case> cases = {
        {"an upsert through the cache",
         [&](WorkspaceCache& cache, RawDatabase&) {
             ASSERT_TRUE(cache.index_entity("person", std::string(kId1), "Zed",
                                            "2024-01-01T00:00:00+00:00"));
         }},
        {"a row updated by another program",
         [&](WorkspaceCache&, RawDatabase& raw) {
             raw.exec("UPDATE search_index SET content = 'Zed' WHERE cache_key = '" + one + "'");
         }},
        {"a row deleted by another program",
         [&](WorkspaceCache&, RawDatabase& raw) {
             raw.exec("DELETE FROM search_index WHERE cache_key = '" + one + "'");
         }},
        {"a row inserted by another program",
         [&](WorkspaceCache&, RawDatabase& raw) {
             raw.exec("INSERT INTO search_index VALUES('person/x', 'person', 'x', 'X', 't')");
         }},
        {"the table emptied by another program",
         [&](WorkspaceCache&, RawDatabase& raw) { raw.exec("DELETE FROM search_index"); }},
    };
    const char* query = "SELECT * FROM search_index ORDER BY cache_key";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_.root() / fmt::format("changed{}", n++) / "cache.sqlite3";
        auto cache = WorkspaceCache::open(path);
        ASSERT_TRUE(cache.has_value());
        ASSERT_TRUE(cache->rebuild(documents));
        RawDatabase raw(path);
        const std::vector<std::string> rebuilt = raw.rows(query);
        ASSERT_EQ(rebuilt.size(), 2u);
        c.change(*cache, raw);
        ASSERT_NE(raw.rows(query), rebuilt);
        ASSERT_TRUE(cache->rebuild(documents));
        EXPECT_EQ(raw.rows(query), rebuilt);
    }
}

TEST_F(CacheTest, AFailedRebuildLeavesTheIndexAsItWas) {
    auto cache = open();
    RawDatabase raw(cache_path());
    std::vector<workspace::EntityDocument> before = {
        indexed("person", kId1, "Ann", "2024-01-01T00:00:00Z"),
        indexed("person", kId2, "Bo", "2024-01-01T00:00:00Z"),
    };
    ASSERT_TRUE(cache.rebuild(before));
    raw.exec("INSERT INTO stats VALUES('k', 'v')");
    raw.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON search_index "
        "WHEN NEW.content = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::vector<workspace::EntityDocument> failing = {
        indexed("person", kId1, "changed", "2024-03-01T00:00:00Z"),
        indexed("person", kId3, "boom", "2024-03-01T00:00:00Z"),
    };
    auto rebuilt = cache.rebuild(failing);
    ASSERT_FALSE(rebuilt.has_value());
    EXPECT_EQ(rebuilt.error(), AppError::internal("缓存数据库操作失败：refused"));
    EXPECT_EQ(raw.rows("SELECT content FROM search_index ORDER BY cache_key"),
              (std::vector<std::string>{"Ann", "Bo"}));
    EXPECT_EQ(raw.rows("SELECT * FROM stats"), std::vector<std::string>{"k|v"});
}

// The kept buckets of a scan, as load_saved_scan hands them out: "kind/bucket=files".
std::vector<std::string> kept(WorkspaceCache& cache, std::string_view root,
                              std::string_view program) {
    std::vector<std::string> out;
    auto loaded = cache.load_saved_scan(root, program, [&](auto& buckets) {
        for (const auto& bucket : buckets)
            out.push_back(fmt::format("{}/{}={}", workspace::kind_text(bucket.kind), bucket.bucket,
                                      bucket.files));
    });
    EXPECT_TRUE(loaded.has_value());
    std::sort(out.begin(), out.end());
    return out;
}

Result<void> keep(WorkspaceCache& cache, std::string_view root, std::string_view program,
                  std::vector<std::pair<std::uint32_t, std::string>> puts,
                  std::vector<std::uint32_t> removals = {}) {
    return cache.save_scan(root, program, [&](workspace::saved_scan::Sink& sink) -> Result<void> {
        for (std::uint32_t bucket : removals)
            KW_TRY(sink.remove(workspace::EntityKind::Person, bucket));
        for (const auto& [bucket, files] : puts)
            KW_TRY(sink.put(workspace::EntityKind::Person, bucket, files));
        return {};
    });
}

TEST_F(CacheTest, KeptScanFilesBelongToOneWorkspaceAndOneBuild) {
    {
        auto cache = open();
        EXPECT_TRUE(kept(cache, "/w/a", "build-1").empty());
        ASSERT_TRUE(keep(cache, "/w/a", "build-1", {{1, "r1"}, {2, "r2"}}));
        ASSERT_TRUE(keep(cache, "/w/a", "build-1", {{2, "r2b"}}, {1}));
    }
    // Kept across connections, as across runs of the program.
    auto cache = open();
    EXPECT_EQ(kept(cache, "/w/a", "build-1"), std::vector<std::string>{"person/2=r2b"});
    // Another workspace or another build of the program sees none of them, and its own
    // save drops them.
    EXPECT_TRUE(kept(cache, "/w/b", "build-1").empty());
    EXPECT_TRUE(kept(cache, "/w/a", "build-2").empty());
    ASSERT_TRUE(keep(cache, "/w/a", "build-2", {{3, "r3"}}));
    EXPECT_EQ(kept(cache, "/w/a", "build-2"), std::vector<std::string>{"person/3=r3"});
    EXPECT_TRUE(kept(cache, "/w/a", "build-1").empty());
    // A failing save leaves what was kept.
    auto failed = cache.save_scan("/w/a", "build-2", [&](workspace::saved_scan::Sink& sink) {
        (void)sink.put(workspace::EntityKind::Person, 4, "r4");
        return Result<void>(std::unexpect, AppError::internal("stop"));
    });
    EXPECT_FALSE(failed.has_value());
    EXPECT_EQ(kept(cache, "/w/a", "build-2"), std::vector<std::string>{"person/3=r3"});
    // Rows of another shape (an older or damaged file) are never handed out.
    RawDatabase raw(cache_path());
    raw.exec("INSERT INTO scan_files VALUES(99, 1, x'72'), (3, 256, x'72'), (3, 5, 'text')");
    EXPECT_EQ(kept(cache, "/w/a", "build-2"), std::vector<std::string>{"person/3=r3"});
}

// A large workspace's kept buckets reach the caller a bounded batch at a time, in the
// scan's order (kinds by their texts, buckets by number), each with its own bytes: the
// restore puts each document in its place in the scan by that order.
TEST_F(CacheTest, ManyKeptBucketsComeWholeAndInTheScansOrder) {
    using workspace::EntityKind;
    const std::vector<EntityKind> kinds = {EntityKind::Person, EntityKind::Interaction,
                                           EntityKind::Organization, EntityKind::Reminder};
    auto bytes = [](EntityKind kind, std::uint32_t bucket) {
        // Sizes from a few bytes to several pages, so rows spill over onto pages of their own.
        return fmt::format(
            "{}:{}:{}", workspace::kind_text(kind), bucket,
            std::string((bucket * 131) % 9000, static_cast<char>('a' + bucket % 26)));
    };
    auto write = [&](workspace::saved_scan::Sink& sink) -> Result<void> {
        for (EntityKind kind : kinds) {
            for (std::uint32_t bucket = 0; bucket < workspace::saved_scan::kBuckets; ++bucket)
                KW_TRY(sink.put(kind, bucket, bytes(kind, bucket)));
        }
        return {};
    };
    {
        auto cache = open();
        ASSERT_TRUE(cache.save_scan("/w/a", "build-1", write));
    }
    std::vector<std::pair<EntityKind, std::uint32_t>> expected;
    std::vector<EntityKind> ordered = kinds;
    std::sort(ordered.begin(), ordered.end(), [](EntityKind a, EntityKind b) {
        return workspace::kind_text(a) < workspace::kind_text(b);
    });
    for (EntityKind kind : ordered) {
        for (std::uint32_t bucket = 0; bucket < workspace::saved_scan::kBuckets; ++bucket)
            expected.emplace_back(kind, bucket);
    }
    auto cache = open();
    std::vector<std::pair<EntityKind, std::uint32_t>> came;
    std::size_t largest = 0;
    ASSERT_TRUE(cache.load_saved_scan("/w/a", "build-1", [&](auto& batch) {
        EXPECT_FALSE(batch.empty());
        largest = std::max(largest, batch.size());
        for (const auto& kept : batch) {
            EXPECT_EQ(kept.files, bytes(kept.kind, kept.bucket));
            came.emplace_back(kept.kind, kept.bucket);
        }
    }));
    EXPECT_LE(largest, 16u);
    EXPECT_EQ(came, expected);
}

TEST_F(CacheTest, AFileFromBeforeKeptScansGainsTheirTablesEmpty) {
    fs::create_directories(cache_path().parent_path());
    {
        RawDatabase raw(cache_path());
        raw.exec(kOldPendingTable);
        raw.exec("CREATE TABLE cache_meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
    }
    auto cache = open();
    EXPECT_TRUE(kept(cache, "/w/a", "build-1").empty());
    ASSERT_TRUE(keep(cache, "/w/a", "build-1", {{1, "r1"}}));
    EXPECT_EQ(kept(cache, "/w/a", "build-1"), std::vector<std::string>{"person/1=r1"});
}

TEST(CacheInMemoryTest, TheOutboxVanishesWithTheConnection) {
    {
        auto cache = WorkspaceCache::open_in_memory();
        ASSERT_TRUE(cache.has_value()) << cache.error().message;
        ASSERT_TRUE(cache->save_pending(kWorkspaceA, "op-1", "person", "p1", std::nullopt, "{}"));
        EXPECT_EQ(cache->try_list_pending(kWorkspaceA)->size(), 1u);
    }
    auto fresh = WorkspaceCache::open_in_memory();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->try_list_pending(kWorkspaceA)->size(), 0u);
}

workspace::EntityDocument document(json::Object fields, std::optional<std::string> body) {
    workspace::EntityDocument d;
    d.envelope.type = "person";
    d.fields = std::move(fields);
    d.body = std::move(body);
    return d;
}

TEST(SearchTextTest, CollectsTheTextFieldsInOrderThenTheStartOfTheBody) {
    std::string ascii_body(300, 'x');
    std::string wide_body;
    for (int i = 0; i < 250; ++i) {
        wide_body += "字";
    }
    std::string emoji_body;
    for (int i = 0; i < 201; ++i) {
        emoji_body += "😀";
    }
    struct Case {
        std::string name;
        workspace::EntityDocument doc;
        std::string expected;
    };
    const Case cases[] = {
        {"name, empty email, long body", document({{"name", "Ann"}, {"email", ""}}, ascii_body),
         "Ann " + std::string(200, 'x')},
        {"number title, no body", document({{"title", 7}}, std::nullopt), ""},
        {"field order, not key order",
         document({{"description", "d"},
                   {"name", "n"},
                   {"wechat", "w"},
                   {"notes", "o"},
                   {"summary", "s"},
                   {"title", "t"},
                   {"telegram", "g"},
                   {"email", "e"},
                   {"phone", "p"},
                   {"nickname", "k"},
                   {"other", "z"}},
                  std::nullopt),
         "n k p w e g o t s d"},
        {"null, array and empty body skipped",
         document({{"name", nullptr}, {"nickname", json::Array{"a"}}, {"notes", "kept"}}, ""),
         "kept"},
        {"body alone, short", document({}, "hello"), "hello"},
        {"multi-byte body cut after 200 characters", document({}, wide_body),
         wide_body.substr(0, 600)},
        {"four-byte characters", document({}, emoji_body), emoji_body.substr(0, 800)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(search_text(c.doc), c.expected);
    }
}

}  // namespace
}  // namespace kithward_core::repositories::cache
