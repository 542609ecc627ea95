// The workspace cache's file: opening, damage and the outbox of pending operations.
#include "core/repositories/cache.hpp"

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "tests/core/repositories/cache_test_util.hpp"
#include "tests/support/cases.hpp"

namespace kithward_core::repositories::cache {
namespace {

using namespace cache_test;

TEST_F(CacheTest, OpenCreatesTheFolderChainAndTheSchema) {
    { auto cache = open(); }
    // The inner scope above closes the cache before this check, so the file and schema inspected
    // here are what open left on disk, not state held by a live connection.
    ASSERT_TRUE(fs::is_regular_file(cache_path()));
    RawDatabase raw(cache_path());
    // The table names come back sorted by name, so the whole schema must match this exact list of
    // eight names: a table added or dropped anywhere fails here.
    EXPECT_EQ(
        raw.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
        (std::vector<std::string>{"cache_meta", "cursors", "pending_operations", "scan_files",
                                  "scan_origin", "search_index", "search_index_digest", "stats"}));
    // Triggers are listed apart from tables because sqlite_master marks them with type 'trigger'.
    // Only the three on search_index are checked.
    EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                       "tbl_name = 'search_index' ORDER BY name"),
              (std::vector<std::string>{"search_index_deleted", "search_index_inserted",
                                        "search_index_updated"}));
    // Each row reads name|type|notnull|pk. So operation_id is the only primary key column, and
    // only expected_revision and workspace_id accept NULL. The later tests build rows with no
    // owner and rows with no revision from exactly these two.
    EXPECT_EQ(
        raw.rows("SELECT name, type, \"notnull\", pk FROM pragma_table_info('pending_operations')"),
        (std::vector<std::string>{"operation_id|TEXT|1|1", "entity_type|TEXT|1|0",
                                  "entity_id|TEXT|1|0", "expected_revision|INTEGER|0|0",
                                  "operation_json|TEXT|1|0", "created_at|TEXT|1|0",
                                  "workspace_id|TEXT|0|0"}));
    // Exactly one meta row is expected, holding format version 1.
    EXPECT_EQ(raw.rows("SELECT key, value FROM cache_meta"),
              std::vector<std::string>{"format_version|1"});
}

TEST_F(CacheTest, ReopeningKeepsOneMetaRowAndTheOutbox) {
    {
        auto cache = open();
        ASSERT_TRUE(cache.save_pending(kWorkspaceA, "op-1", "person", "p1", 4, "{}"));
    }
    RawDatabase raw(cache_path());
    // The raw connection changes the stored version while the cache is closed. The next open must
    // leave exactly one row back at 1, neither keeping 7 nor adding a second row.
    raw.exec("UPDATE cache_meta SET value = '7'");
    auto cache = open();
    EXPECT_EQ(raw.rows("SELECT key, value FROM cache_meta"),
              std::vector<std::string>{"format_version|1"});
    auto rows = cache.try_list_pending(kWorkspaceA);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(ids(*rows), std::vector<std::string>{"op-1"});
    // The revision given at save, 4, is read back unchanged after the reopen.
    EXPECT_EQ((*rows)[0].expected_revision, 4);
}

TEST_F(CacheTest, OpeningsAtTheSameTimeWaitForEachOther) {
    // Each opening prepares the file (schema, clean-up, meta row) and then writes to it, as
    // opening a workspace does; none may fail because another holds the file.
    { auto cache = open(); }
    // 8 threads times 15 rounds gives 120 separate open, rebuild and save cycles on one file.
    constexpr int kThreads = 8;
    constexpr int kRounds = 15;
    // The counter is atomic because every thread increments it. The message string is shared too,
    // so it is only written under the mutex.
    std::atomic<int> failures{0};
    std::string first_failure;
    std::mutex failure_mutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                auto cache = WorkspaceCache::open(cache_path());
                // A failed open is turned into a Result<void> carrying the same error. One check
                // below then covers open and rebuild alike, and save runs only when both
                // succeeded.
                Result<void> written =
                    cache ? cache->rebuild() : Result<void>(std::unexpected(cache.error()));
                if (written) {
                    // All threads save the same workspace, type and entity, so each save replaces
                    // the row before it. The ids still differ per thread and round (for example
                    // op-3-14), so two saves never share an operation_id, the table's primary key.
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
    // The working directory is switched to the temporary root so the bare file name resolves
    // there. It is restored on the next line but one, before any ASSERT can return early and leave
    // later tests in the wrong directory.
    fs::current_path(dir_.root());
    auto cache = WorkspaceCache::open("plain.sqlite3");
    fs::current_path(before);
    ASSERT_TRUE(cache.has_value()) << cache.error().message;
    EXPECT_TRUE(fs::is_regular_file(dir_.root() / "plain.sqlite3"));
}

TEST_F(CacheTest, OpenFailures) {
    // A plain one-byte file used below as if it were a folder, so the cache's parent folder cannot
    // be created.
    std::ofstream(dir_.root() / "a-file") << "x";
    // 4096 bytes of text: a file SQLite can open but does not accept as a database.
    std::ofstream(dir_.root() / "not-a-database") << std::string(4096, 'x');
    fs::create_directory(dir_.root() / "a-folder");
    struct Case {
        std::string name;
        fs::path path;
        ErrorCode code;
        std::string prefix;
    };
    // Each case pairs a path with the error code and message prefix that open must report. The
    // prefixes tell apart failing to create the folder, failing to open, and failing once the file
    // is open.
    const Case cases[] = {
        {"parent is a file", dir_.root() / "a-file" / "cache.sqlite3",
         ErrorCode::WorkspaceUnavailable, "无法创建缓存目录："},
        {"path is a folder", dir_.root() / "a-folder", ErrorCode::WorkspaceUnavailable,
         "无法打开缓存数据库："},
        {"file is no database", dir_.root() / "not-a-database", ErrorCode::Internal,
         "缓存数据库操作失败："},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto cache = WorkspaceCache::open(c.path);
        ASSERT_FALSE(cache.has_value());
        EXPECT_EQ(cache.error().code, c.code);
        // Only WorkspaceUnavailable is expected to be retryable. The case that ends in Internal
        // must report retryable as false.
        EXPECT_EQ(cache.error().retryable, c.code == ErrorCode::WorkspaceUnavailable);
        EXPECT_TRUE(cache.error().message.starts_with(c.prefix)) << cache.error().message;
        // The message must carry some detail after its prefix, not the prefix alone.
        EXPECT_GT(cache.error().message.size(), c.prefix.size());
        EXPECT_TRUE(cache.error().context.empty());
    });
}

// A damaged file would keep every workspace from opening: it is set aside (bytes kept)
// and a fresh cache takes its place. What is not damaged is never set aside.
TEST_F(CacheTest, ADamagedFileIsSetAsideAndAFreshCacheTakesItsPlace) {
    struct Case {
        std::string name;
        // An empty string here means the case writes no bytes and instead builds a healthy cache
        // holding one row named kept.
        std::string bytes;  // written at the cache path; empty: a healthy cache with a row
        bool replaced;
    };
    const Case cases[] = {
        {"random bytes", std::string("\x13\x37garbage\xff\x00", 12) + std::string(8192, 'z'), true},
        {"a text file", std::string(4096, 'x'), true},
        {"a healthy cache", "", false},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // Each case gets its own temporary folder, so a set-aside file from one case is never
        // counted in another.
        kithward_test::TempWorkspace dir{kithward_test::TempWorkspace::Manifest::None};
        const fs::path path = dir.root() / "workspace-cache.sqlite3";
        if (c.bytes.empty()) {
            auto healthy = WorkspaceCache::open(path);
            ASSERT_TRUE(healthy &&
                        healthy->save_pending(kWorkspaceA, "kept", "person", "p", 1, "{}"));
        } else {
            std::ofstream(path, std::ios::binary) << c.bytes;
        }
        // The healthy case goes through this same call, so a cache that is not damaged must open
        // in place with its row intact.
        auto cache = WorkspaceCache::open_or_replace_damaged(path);
        ASSERT_TRUE(cache.has_value()) << cache.error().message;
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(dir.root())) {
            // Set-aside files are found by this fixed prefix only, since the text after damaged-
            // is not fixed by the test.
            if (entry.path().filename().string().starts_with("workspace-cache.sqlite3.damaged-")) {
                aside.push_back(entry.path());
            }
        }
        // Exactly one file is set aside when the bytes were damaged, and none for the healthy
        // cache.
        ASSERT_EQ(aside.size(), c.replaced ? 1u : 0u);
        auto rows = cache->try_list_pending(kWorkspaceA);
        ASSERT_TRUE(rows.has_value()) << rows.error().message;
        EXPECT_EQ(ids(*rows),
                  c.replaced ? std::vector<std::string>{} : std::vector<std::string>{"kept"});
        if (c.replaced) {
            std::ifstream in(aside[0], std::ios::binary);
            // The set-aside file holds the damaged bytes unchanged, compared in full.
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
            // The fresh cache that took the file's place must accept writes, not just reads.
            EXPECT_TRUE(cache->save_pending(kWorkspaceA, "new", "person", "p", 1, "{}"));
        }
    });
    // What cannot be opened at all is no damaged database: open's own failure.
    auto folder = WorkspaceCache::open_or_replace_damaged(dir_.root());
    // The temporary root is a folder. It fails as open fails on a folder, with open's own message,
    // rather than being treated as a damaged file.
    ASSERT_FALSE(folder.has_value());
    EXPECT_TRUE(folder.error().message.starts_with("无法打开缓存数据库："))
        << folder.error().message;
    // The folder is still a folder: nothing was renamed aside.
    EXPECT_TRUE(fs::is_directory(dir_.root()));
}

// The file deleted or moved away while the connection is open: SQLite would refuse every
// later write and the rows would die with the process. The outbox follows the path into a
// new file, earlier rows included, so a later start finds all of them.
TEST_F(CacheTest, TheOutboxFollowsItsPathWhenTheFileIsDeletedOrMovedWhileOpen) {
    // The same steps run twice: once with the file removed, once with it renamed within the same
    // folder.
    for (const bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted" : "moved away");
        kithward_test::TempWorkspace dir{kithward_test::TempWorkspace::Manifest::None};
        const fs::path path = dir.root() / "workspace-cache.sqlite3";
        auto cache = WorkspaceCache::open(path);
        ASSERT_TRUE(cache.has_value());
        ASSERT_TRUE(cache->save_pending(kWorkspaceA, "before", "person", "p1", std::nullopt, "{}"));
        // A row in a second workspace checks that the carried-over rows keep their owners.
        ASSERT_TRUE(cache->save_pending(kWorkspaceB, "other", "tag", "t1", 2, "{}"));
        // Listed once before: what the listing keeps of the old connection must not
        // outlive it.
        ASSERT_EQ(ids(*cache->try_list_pending(kWorkspaceA)), std::vector<std::string>{"before"});
        if (deleted) {
            fs::remove(path);
        } else {
            fs::rename(path, dir.root() / "elsewhere.sqlite3");
        }
        // This save happens after the file is gone from its path. It must succeed and produce a
        // new regular file at the original path.
        auto saved = cache->save_pending(kWorkspaceA, "after", "person", "p2", 3, "{\"x\":1}");
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        ASSERT_TRUE(fs::is_regular_file(path));

        // A separate connection opened on the path must see both rows saved before the file left,
        // not only the new one.
        auto reopened = WorkspaceCache::open(path);
        ASSERT_TRUE(reopened.has_value());
        // The first connection, which saved across the move, and the new one must agree row for
        // row.
        for (WorkspaceCache* c : {&*cache, &*reopened}) {
            auto rows = c->try_list_pending(kWorkspaceA);
            ASSERT_TRUE(rows.has_value()) << rows.error().message;
            EXPECT_EQ(ids(*rows), (std::vector<std::string>{"before", "after"}));
            // A revision saved as nullopt reads back as nullopt, not as 0. The later row keeps
            // revision 3 and its JSON.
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
        // Four rows share one created_at. b-old and a-new name the same workspace, type and
        // entity, with b-old inserted first. c-type differs only in type, and d-other only in
        // workspace.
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
    // Opening the file removes the older duplicate. b-old goes even though its id sorts after
    // a-new and the times are equal, so neither id nor time picks the survivor.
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
        // These inserts supply six values, one fewer than the current table's seven columns: no
        // workspace column yet.
        raw.exec(kOldPendingTable);
        raw.exec(
            "INSERT INTO pending_operations VALUES "
            "('op-1', 'person', 'p1', NULL, '{\"a\":1}', '2024-01-01T00:00:00+00:00'), "
            "('op-2', 'person', 'p1', 2, '{\"a\":2}', '2024-01-02T00:00:00+00:00'), "
            "('op-3', 'tag', 't1', NULL, '{}', '2024-01-03T00:00:00+00:00')");
    }
    // Open adds the workspace column and removes duplicates. op-1 and op-2 name the same person
    // p1, so op-2, inserted later, is kept.
    auto cache = open();
    // Rows without an owner belong to no workspace until one claims them.
    EXPECT_EQ(cache.try_list_pending(kWorkspaceA)->size(), 0u);
    // op-4 names the same tag t1 as the unowned op-3 and is saved in workspace A before the claim.
    ASSERT_TRUE(cache.save_pending(kWorkspaceA, "op-4", "tag", "t1", std::nullopt, "{}"));
    // Claiming hands workspace A every row that has no owner: op-2 and op-3. op-3 meets op-4 on
    // the same entity.
    ASSERT_TRUE(cache.claim_unowned_pending(kWorkspaceA));
    auto rows = cache.try_list_pending(kWorkspaceA);
    ASSERT_TRUE(rows.has_value());
    // The duplicate old row is gone at open; the claimed t1 row meets op-4 and loses.
    EXPECT_EQ(ids(*rows), (std::vector<std::string>{"op-2", "op-4"}));
    // The kept p1 row carries the later JSON, op-2's.
    EXPECT_EQ((*rows)[0].operation_json, "{\"a\":2}");
    // Workspace A's claim left nothing unowned, so claiming for B succeeds with nothing to take.
    ASSERT_TRUE(cache.claim_unowned_pending(kWorkspaceB));
    EXPECT_EQ(cache.try_list_pending(kWorkspaceB)->size(), 0u);
}

TEST_F(CacheTest, SavePendingReplacesTheRowOfTheSameEntityInTheSameWorkspace) {
    auto cache = open();
    ASSERT_TRUE(cache.save_pending(kWorkspaceA, "op-1", "relationship_type", "e1", std::nullopt,
                                   "{\"n\":1}"));
    // relationshiptype differs from relationship_type, so this is a second entity, and workspace A
    // ends up with two rows.
    ASSERT_TRUE(cache.save_pending(kWorkspaceA, "op-2", "relationshiptype", "e1", 3, "{\"n\":2}"));
    // The same entity in workspace B is a separate row; it does not replace A's.
    ASSERT_TRUE(cache.save_pending(kWorkspaceB, "op-3", "relationship_type", "e1", std::nullopt,
                                   "{\"n\":3}"));
    auto first = cache.try_list_pending(kWorkspaceA);
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->size(), 2u);
    // The first listed row is op-1: it is no later than op-2, and op-1 sorts first on a tie.
    std::string first_created = (*first)[0].created_at;

    ASSERT_TRUE(cache.save_pending(kWorkspaceA, "op-4", "relationship_type", "e1", 5, "{\"n\":4}"));
    auto rows = cache.try_list_pending(kWorkspaceA);
    ASSERT_TRUE(rows.has_value());
    // op-4 replaced op-1 and took a new created_at, so it now lists after op-2. Its time is at
    // least op-2's, and on a tie op-4 follows op-2 by id.
    EXPECT_EQ(ids(*rows), (std::vector<std::string>{"op-2", "op-4"}));
    const PendingOperation& replaced = (*rows)[1];
    EXPECT_EQ(replaced.entity_type, "relationship_type");
    EXPECT_EQ(replaced.entity_id, "e1");
    EXPECT_EQ(replaced.expected_revision, 5);
    EXPECT_EQ(replaced.operation_json, "{\"n\":4}");
    // Comparing the strings works here because both timestamps use the same format and the same
    // +00:00 offset.
    EXPECT_GE(replaced.created_at, first_created);
    EXPECT_TRUE(replaced.created_at.ends_with("+00:00"));
    EXPECT_TRUE(time::parse_rfc3339(replaced.created_at).has_value());
    // The other workspace's row of the same entity is untouched.
    EXPECT_EQ(ids(*cache.try_list_pending(kWorkspaceB)), std::vector<std::string>{"op-3"});
}

TEST_F(CacheTest, ListingOrdersByTimeThenIdAndDeletingRemovesOneRow) {
    auto cache = open();
    // Empty at first, yet the rows inserted next by another connection must still appear in the
    // following listing.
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
    // op-b and op-c share the earlier time, so the id breaks the tie: op-b before op-c. op-a has
    // the smallest id but the later time, so it lists last.
    EXPECT_EQ(ids(*cache.try_list_pending(kWorkspaceA)),
              (std::vector<std::string>{"op-b", "op-c", "op-a"}));
    // Deleting takes only the operation id and removes that single row.
    ASSERT_TRUE(cache.delete_pending("op-c"));
    EXPECT_EQ(ids(*cache.try_list_pending(kWorkspaceA)),
              (std::vector<std::string>{"op-b", "op-a"}));
}

TEST_F(CacheTest, RowsOfTheWrongTypeFailTheListing) {
    struct Case {
        std::string name;
        std::string values;
    };
    // SQLite lets values unlike a column's declared type be stored, so each case stores one column
    // with the wrong type. X'…' is a blob literal.
    const Case cases[] = {
        {"blob id", "(X'00', 'person', 'p1', NULL, '{}', 't')"},
        {"blob json", "('op', 'person', 'p1', NULL, X'7b7d', 't')"},
        {"text revision", "('op', 'person', 'p1', 'four', '{}', 't')"},
        {"real revision", "('op', 'person', 'p1', 1.5, '{}', 't')"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto cache = open();
        RawDatabase raw(cache_path());
        // Each case reuses the fixture's file, so rows left by the previous case are cleared
        // first.
        raw.exec("DELETE FROM pending_operations");
        raw.exec(
            "INSERT INTO pending_operations(operation_id, entity_type, entity_id, "
            "expected_revision, operation_json, created_at) VALUES " +
            c.values);
        // The column list above leaves workspace_id out, so the row is assigned to workspace A
        // afterwards.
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
        // Before this save, the raw connection deleted the bad row while the cache stayed open.
        // That delete must not have been blocked by the failed listing.
        ASSERT_TRUE(cache.save_pending(kWorkspaceA, "good", "person", "p2", std::nullopt, "{}"));
        auto again = cache.try_list_pending(kWorkspaceA);
        ASSERT_TRUE(again.has_value()) << again.error().message;
        EXPECT_EQ(ids(*again), std::vector<std::string>{"good"});
    });
}

TEST_F(CacheTest, AFailedSaveLeavesTheEarlierRow) {
    auto cache = open();
    ASSERT_TRUE(cache.save_pending(kWorkspaceA, "op-1", "person", "p1", std::nullopt, "{}"));
    RawDatabase raw(cache_path());
    // The trigger aborts only inserts whose JSON is 'boom'; every other save passes through.
    raw.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON pending_operations "
        "WHEN NEW.operation_json = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // op-2 names the same entity as op-1 and would replace it. The abort must leave op-1 in place,
    // so the removal and the insert succeed or fail together.
    auto saved = cache.save_pending(kWorkspaceA, "op-2", "person", "p1", std::nullopt, "boom");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, ErrorCode::Internal);
    // The message is the fixed prefix followed by the text given to RAISE.
    EXPECT_EQ(saved.error().message, "缓存数据库操作失败：refused");
    EXPECT_EQ(ids(*cache.try_list_pending(kWorkspaceA)), std::vector<std::string>{"op-1"});
    // The connection is usable again afterwards.
    ASSERT_TRUE(cache.save_pending(kWorkspaceA, "op-3", "person", "p1", std::nullopt, "{}"));
    // op-3 replaces op-1, the same entity, so only op-3 remains.
    EXPECT_EQ(ids(*cache.try_list_pending(kWorkspaceA)), std::vector<std::string>{"op-3"});
}

TEST(CacheEmptyOutboxTest, AnEmptyListingNeverHidesARowThatCameAfterIt) {
    // An empty listing may answer the next one without a look into the file. Each row comes
    // to the outbox in its own way after such a listing, and must be listed at once. The
    // file counts as still from the start (no racy time), and the row comes a little later
    // than the listing, past the timestamps' granularity.
    using Arrival = std::function<void(WorkspaceCache&, const fs::path&)>;
    // Every arrival ends with a row named late for person p1 in workspace A.
    const auto save_through = [](WorkspaceCache& cache) {
        ASSERT_TRUE(cache.save_pending(kWorkspaceA, "late", "person", "p1", std::nullopt, "{}"));
    };
    const std::vector<std::pair<std::string, Arrival>> arrivals = {
        {"saved through this cache",
         [&](WorkspaceCache& cache, const fs::path&) { save_through(cache); }},
        {"saved through a second cache on the file",
         [&](WorkspaceCache&, const fs::path& path) {
             auto second = WorkspaceCache::open(path);
             ASSERT_TRUE(second.has_value());
             save_through(*second);
         }},
        {"written by a plain connection",
         [](WorkspaceCache&, const fs::path& path) {
             // A plain connection that bypasses WorkspaceCache entirely. The doubled braces are
             // fmt's escape, so the stored JSON is {}.
             RawDatabase(path).exec(
                 fmt::format("INSERT INTO pending_operations VALUES('late', 'person', 'p1', NULL, "
                             "'{{}}', '2024-01-01T00:00:00+00:00', '{}')",
                             kWorkspaceA));
         }},
        {"claimed from the rows that name no workspace",
         [](WorkspaceCache& cache, const fs::path& path) {
             // The row has a NULL workspace, so it belongs to A only once the claim on the next
             // statement runs.
             RawDatabase(path).exec(
                 "INSERT INTO pending_operations VALUES('late', 'person', 'p1', NULL, '{}', "
                 "'2024-01-01T00:00:00+00:00', NULL)");
             ASSERT_TRUE(cache.claim_unowned_pending(kWorkspaceA));
         }},
        {"in a file moved to its path",
         [&](WorkspaceCache&, const fs::path& path) {
             // A second file is filled through its own cache, closed, and then renamed over the
             // path this cache has open.
             const fs::path other = path.parent_path() / "other.sqlite3";
             {
                 auto second = WorkspaceCache::open(other);
                 ASSERT_TRUE(second.has_value());
                 save_through(*second);
             }
             fs::rename(other, path);
         }},
    };
    for (const auto& [name, arrive] : arrivals) {
        SCOPED_TRACE(name);
        kithward_test::TempWorkspace dir{kithward_test::TempWorkspace::Manifest::None};
        const fs::path path = dir.root() / "workspace-cache.sqlite3";
        auto cache = WorkspaceCache::open(path, 0);
        ASSERT_TRUE(cache.has_value());
        // Another workspace's row is no row of this one, and the other's listing is its own.
        ASSERT_TRUE(cache->save_pending(kWorkspaceB, "other", "tag", "t1", 2, "{}"));
        // Two empty listings in a row, so the next one may be answered without reading the file.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(cache->try_list_pending(kWorkspaceA)->empty());
        // B's listing in between must still show B's row, then A's must still be empty.
        EXPECT_EQ(ids(*cache->try_list_pending(kWorkspaceB)), std::vector<std::string>{"other"});
        ASSERT_TRUE(cache->try_list_pending(kWorkspaceA)->empty());
        // 30 ms pass before the row arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        arrive(*cache, path);
        // Whatever way the row came in, this listing must show it.
        auto rows = cache->try_list_pending(kWorkspaceA);
        ASSERT_TRUE(rows.has_value()) << rows.error().message;
        EXPECT_EQ(ids(*rows), std::vector<std::string>{"late"});
    }
}

TEST(CacheInMemoryTest, TheOutboxVanishesWithTheConnection) {
    {
        // The in-memory cache still runs the same outbox steps: save, list and delete.
        auto cache = WorkspaceCache::open_in_memory();
        ASSERT_TRUE(cache.has_value()) << cache.error().message;
        // Listed empty first: the row saved after must still be listed.
        EXPECT_EQ(cache->try_list_pending(kWorkspaceA)->size(), 0u);
        ASSERT_TRUE(cache->save_pending(kWorkspaceA, "op-1", "person", "p1", std::nullopt, "{}"));
        EXPECT_EQ(cache->try_list_pending(kWorkspaceA)->size(), 1u);
        // Deleting op-1 leaves the outbox empty again.
        ASSERT_TRUE(cache->delete_pending("op-1"));
        EXPECT_EQ(cache->try_list_pending(kWorkspaceA)->size(), 0u);
    }
    // A second in-memory cache starts empty: no row from the closed one carries over.
    auto fresh = WorkspaceCache::open_in_memory();
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->try_list_pending(kWorkspaceA)->size(), 0u);
}

}  // namespace
}  // namespace kithward_core::repositories::cache
