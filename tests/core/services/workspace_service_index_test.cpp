// The workspace service's search index: built from the scan of each open, claiming unowned
// rows, and failing the open when the cache file refuses it.
#include "core/services/workspace_service.hpp"

#include <chrono>
#include <functional>
#include <thread>

#include "tests/core/services/workspace_service_test_util.hpp"
#include "tests/core/workspace/storage_test_util.hpp"
#include "tests/support/cases.hpp"

namespace kithward_core::services::workspace_service {
namespace {

using namespace workspace_service_test;

// The index holds every document of the scan after an open, and rows queued before rows
// carried their workspace are taken over by the workspace opened next.
TEST_F(WorkspaceServiceTest, OpenIndexesTheScanAndClaimsUnownedRows) {
    {
        WorkspaceService service;
        open(service, ws_);
        applied(service.write_workspace_operation(
            write_of(EntityKind::Person, mutation_of("person", Uuid::new_v4(), 1, "Ann"))));
        applied(service.write_workspace_operation(
            write_of(EntityKind::Tag, mutation_of("tag", Uuid::new_v4(), 1, "friends"))));
    }
    auto legacy = create_person("From an older version");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(cache_path().c_str(), &db), SQLITE_OK);
    std::string json = outbox_service::operation_to_json(legacy);
    std::string insert =
        "INSERT INTO pending_operations(operation_id, entity_type, entity_id, expected_revision, "
        "operation_json, created_at) VALUES('legacy', 'person', '" +
        id_of(legacy).to_string() + "', NULL, '" + json + "', '2024-01-01T00:00:00+00:00')";
    ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);

    WorkspaceService service;
    open(service, ws_);
    EXPECT_EQ(pending_ids(service), std::vector<std::string>{"legacy"});
    EXPECT_EQ(names(*service.scan()),
              (std::vector<std::string>{"Ann", "friends", "From an older version"}));

    std::vector<std::string> rows;
    sqlite3_exec(
        db,
        "SELECT entity_type, content, substr(updated_at, -6) FROM search_index ORDER BY "
        "entity_type",
        [](void* out, int n, char** values, char**) {
            std::string row;
            for (int i = 0; i < n; ++i) {
                row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
            }
            static_cast<std::vector<std::string>*>(out)->push_back(row);
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(rows, (std::vector<std::string>{"person|Ann|+00:00", "tag|friends|+00:00"}));
}

// Every row of the search index in the cache file at `path`, in key order.
std::vector<std::string> index_rows(const fs::path& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The program's save of the kept files may be writing the file meanwhile.
    sqlite3_busy_timeout(db, 5000);
    std::vector<std::string> rows;
    EXPECT_EQ(sqlite3_exec(
                  db, "SELECT * FROM search_index ORDER BY cache_key",
                  [](void* out, int n, char** values, char**) {
                      std::string row;
                      for (int i = 0; i < n; ++i)
                          row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
                      static_cast<std::vector<std::string>*>(out)->push_back(row);
                      return 0;
                  },
                  &rows, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    return rows;
}

// The index a rebuild from a plain scan of `root` writes into a cache file of its own.
std::vector<std::string> fresh_index_rows(const fs::path& root, const fs::path& path) {
    auto storage = workspace::WorkspaceStorage::open(root);
    EXPECT_TRUE(storage.has_value()) << storage.error().message;
    {
        auto cache = WorkspaceCache::open(path);
        EXPECT_TRUE(cache.has_value()) << cache.error().message;
        EXPECT_TRUE(cache->rebuild(storage->scan().entities.elements()));
    }
    return index_rows(path);
}

// The index holds the scan of the open, written before the open answers: an outside edit
// made while closed (a rewrite of the same size, a removal) is in it, a write made after
// the open is not, and it holds what a rebuild of a fresh scan of the folder as opened holds.
TEST_F(WorkspaceServiceTest, TheIndexIsTheScanOfTheOpen) {
    std::vector<Uuid> people;
    {
        WorkspaceService service;
        open(service, ws_);
        for (const char* name : {"Ann", "Bo", "Cy"}) {
            auto person = create_person(name);
            people.push_back(id_of(person));
            applied(service.write_workspace_operation(std::move(person)));
        }
        applied(service.write_workspace_operation(
            write_of(EntityKind::Tag, mutation_of("tag", Uuid::new_v4(), 1, "friends"))));
        open(service, ws_);
        EXPECT_EQ(index_rows(cache_path()).size(), 4u);
    }
    const fs::path other = cache_dir_.root() / "fresh" / "cache.sqlite3";
    ASSERT_EQ(index_rows(cache_path()), fresh_index_rows(ws_.root(), other));

    // Closed: one person rewritten with the same size, one removed.
    const std::string first = ws_.read_file(person_file(people[0]));
    std::string renamed = first;
    renamed.replace(renamed.find("Ann"), 3, "Ada");
    ws_.write_file(person_file(people[0]), renamed);
    fs::remove(ws_.path(person_file(people[1])));
    fs::remove(other);
    const std::vector<std::string> opened = fresh_index_rows(ws_.root(), other);
    {
        WorkspaceService service;
        open(service, ws_);
        EXPECT_EQ(index_rows(cache_path()), opened);
        applied(service.write_workspace_operation(create_person("Dee")));
    }
    const std::vector<std::string> rows = index_rows(cache_path());
    EXPECT_EQ(rows, opened);
    ASSERT_EQ(rows.size(), 3u);
    std::string all;
    for (const std::string& row : rows)
        all += row + "\n";
    EXPECT_NE(all.find("Ada"), std::string::npos);
    EXPECT_EQ(all.find("Dee"), std::string::npos);
    EXPECT_EQ(all.find("Bo"), std::string::npos);
}

// A reopen whose documents were made from the same files as those of the open before (the
// kept ones, or read again) leaves the index as that open left it; whatever makes the
// documents or the index differ, while every entity file stays as it was kept, has the
// index made again from the documents.
TEST_F(WorkspaceServiceTest, AReopenRebuildsAnIndexOutOfStepWithItsDocuments) {
    struct Case {
        const char* name;
        std::function<void(const Uuid& kept, const std::string& tombstone)> change;
    };
    const auto exec = [&](const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(cache_path().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    const Case cases[] = {
        {"nothing", [](const Uuid&, const std::string&) {}},
        {"a tombstone comes for a kept document",
         [&](const Uuid& kept, const std::string& tombstone) {
             ws_.write_file("system/tombstones/person/" + kept.to_string() + ".json", tombstone);
         }},
        {"a row of the index is changed by another program",
         [&](const Uuid& kept, const std::string&) {
             exec("UPDATE search_index SET content = 'Zed' WHERE entity_id = '" + kept.to_string() +
                  "'");
         }},
        {"the kept files are gone",
         [&](const Uuid&, const std::string&) { exec("DELETE FROM scan_files"); }},
    };
    const fs::path other = cache_dir_.root() / "fresh" / "cache.sqlite3";
    kithward_test::for_each_case(cases, [&](const Case& c) {
        Uuid kept;
        std::string tombstone;
        {
            WorkspaceService service;
            open(service, ws_);
            auto person = create_person("Kept");
            kept = id_of(person);
            applied(service.write_workspace_operation(std::move(person)));
            auto gone = create_person("Gone");
            const Uuid gone_id = id_of(gone);
            applied(service.write_workspace_operation(std::move(gone)));
            applied(service.write_workspace_operation(tombstone_of(EntityKind::Person, gone_id)));
            const std::string gone_text = gone_id.to_string();
            tombstone = ws_.read_file("system/tombstones/person/" + gone_text + ".json");
            for (std::size_t at = tombstone.find(gone_text); at != std::string::npos;
                 at = tombstone.find(gone_text, at))
                tombstone.replace(at, gone_text.size(), kept.to_string());
            // Quiet files, then an open whose save keeps every one of them.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            open(service, ws_);
        }
        c.change(kept, tombstone);
        fs::remove(other);
        const std::vector<std::string> expected = fresh_index_rows(ws_.root(), other);
        {
            WorkspaceService service;
            open(service, ws_);
        }
        EXPECT_EQ(index_rows(cache_path()), expected);
        // And once more, from the index this reopen left.
        {
            WorkspaceService service;
            open(service, ws_);
        }
        EXPECT_EQ(index_rows(cache_path()), expected);
    });
}

// Two opens in a row on one cache file: the index is the second workspace's, however the
// first one's save of its kept files falls.
TEST_F(WorkspaceServiceTest, TheIndexIsTheLastOpenedWorkspaces) {
    kithward_test::TempWorkspace second;
    {
        WorkspaceService service;
        open_both(service, second, "Second", "First");
    }
    const fs::path other = cache_dir_.root() / "fresh" / "cache.sqlite3";
    struct Case {
        const char* name;
        std::chrono::milliseconds pause;  // between the two opens
    };
    const Case cases[] = {{"at once", 0ms}, {"as the first one's files are saved", 1000ms}};
    kithward_test::for_each_case(cases, [&](const auto& c) {
        {
            WorkspaceService service;
            open(service, ws_);
            std::this_thread::sleep_for(c.pause);
            open(service, second);
        }
        fs::remove(other);
        const std::vector<std::string> rows = index_rows(cache_path());
        EXPECT_EQ(rows, fresh_index_rows(second.root(), other));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NE(rows[0].find("Second"), std::string::npos);
    });
}

// The digest the last rebuild left of the index in the cache file at `path`, without the
// source of the documents kept beside it.
std::vector<std::string> index_digest(const fs::path& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    std::vector<std::string> rows;
    sqlite3_exec(
        db, "SELECT digest FROM search_index_digest",
        [](void* out, int, char** values, char**) {
            const std::string_view text = values[0] ? values[0] : "";
            static_cast<std::vector<std::string>*>(out)->emplace_back(
                text.substr(0, text.find(' ')));
            return 0;
        },
        &rows, nullptr);
    sqlite3_close(db);
    return rows;
}

// A fresh open writes the index while its scan reads the files. It holds what a rebuild of
// a plain scan of the folder holds, digest included, where the scan leaves documents out
// (a tombstoned file, an id in two kinds) and a file does not decode, and so does the
// index of the open after it.
TEST_F(WorkspaceServiceTest, AFreshOpensIndexIsARebuildOfItsScan) {
    std::vector<Uuid> people;
    for (const char* name : {"Ann", "Bo", "Cy", "Dee"}) {
        people.push_back(Uuid::new_v4());
        ws_.write_file(person_file(people.back()),
                       kithward_test::entity_file(EntityKind::Person, people.back(), name));
    }
    ws_.write_file(kithward_test::tombstone_path("person", people[0]),
                   kithward_test::tombstone_file("person", people[0]));
    ws_.write_file(workspace::entity_relative_path(EntityKind::Tag, people[1]),
                   kithward_test::entity_file(EntityKind::Tag, people[1], "friends"));
    ws_.write_file(person_file(Uuid::new_v4()), "{not json");
    const fs::path other = cache_dir_.root() / "fresh" / "cache.sqlite3";
    const std::vector<std::string> rows = fresh_index_rows(ws_.root(), other);
    ASSERT_EQ(rows.size(), 3u);  // Cy, Dee and one of the two files of an id
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "fresh" : "again");
        {
            WorkspaceService service;
            open(service, ws_);
            if (fresh) {
                EXPECT_TRUE(service.last_scan_work().handed_all);
            }
            EXPECT_EQ(index_rows(cache_path()), rows);
            EXPECT_EQ(index_digest(cache_path()), index_digest(other));
        }
        EXPECT_EQ(index_rows(cache_path()), rows);
    }
}

// A cache file that refuses the index fails the open with the database's error, and the
// workspace open before stays installed.
TEST_F(WorkspaceServiceTest, AnIndexTheCacheFileRefusesFailsTheOpen) {
    kithward_test::TempWorkspace second;
    WorkspaceService service;
    open_both(service, second, "Second", "Ann");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(cache_path().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        EXPECT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER refuse BEFORE INSERT ON search_index "
                               "BEGIN SELECT RAISE(ABORT, 'no room'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto info = service.open_with_cache(second.root(), cache_path());
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error().code, ErrorCode::Internal);
    EXPECT_NE(info.error().message.find("no room"), std::string::npos) << info.error().message;
    EXPECT_TRUE(service.is_connected());
    EXPECT_EQ(names(*service.scan()), std::vector<std::string>{"Ann"});
}

}  // namespace
}  // namespace kithward_core::services::workspace_service
