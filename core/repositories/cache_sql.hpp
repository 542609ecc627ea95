// What the cache's source files share: its failure wording, the statement and batch
// runners and the write transaction, and the triggers that the schema and a rebuild of the
// search index both lay. cache.cpp opens the file and keeps the outbox,
// cache_search_index.cpp rebuilds the index, cache_saved_scan.cpp keeps a scan's files;
// nothing outside these files includes this one.
// Threading: as cache.hpp says, one connection used by one thread at a time.
#pragma once

#include <sqlite3.h>

#include <string_view>

#include "core/error/error.hpp"
#include "core/repositories/sqlite.hpp"

namespace kithward_core::repositories::cache::detail {

// Any change to search_index drops the digest of it. A rebuild takes them away while it
// writes (one per row would cost a full write about a third more) and puts them back
// before it commits.
inline constexpr const char* kIndexTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS search_index_inserted AFTER INSERT ON search_index
BEGIN DELETE FROM search_index_digest; END;
CREATE TRIGGER IF NOT EXISTS search_index_updated AFTER UPDATE ON search_index
BEGIN DELETE FROM search_index_digest; END;
CREATE TRIGGER IF NOT EXISTS search_index_deleted AFTER DELETE ON search_index
BEGIN DELETE FROM search_index_digest; END;
)sql";

// The cache's failure: internal "缓存数据库操作失败：{text}".
AppError db_error(std::string_view text);

Result<void> execute_batch(sqlite3* db, const char* sql);

// Every statement of the cache words its failures as the cache's.
Result<sqlite::Statement> prepare(sqlite3* db, const char* sql);

// Runs `body` between "BEGIN IMMEDIATE" and "COMMIT". The write lock is taken at the
// start, where a busy database waits out the busy timeout; a deferred transaction that
// reads first and then writes would instead fail at once with "database is locked" when
// another connection (another opening of the same cache) writes meanwhile. On a failure
// the transaction is rolled back if one is still open; a failing rollback is ignored so
// the first error is the one reported.
template <typename Body>
Result<void> in_transaction(sqlite3* db, Body&& body) {
    if (auto begun = execute_batch(db, "BEGIN IMMEDIATE"); !begun) {
        return begun;
    }
    Result<void> result = body();
    if (result) {
        result = execute_batch(db, "COMMIT");
    }
    if (!result && sqlite3_get_autocommit(db) == 0) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return result;
}

}  // namespace kithward_core::repositories::cache::detail
