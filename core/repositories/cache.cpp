#include "core/repositories/cache.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "core/error/error.hpp"
#include "core/repositories/cache_sql.hpp"
#include "core/repositories/sqlite.hpp"
#include "core/time/time.hpp"

namespace kithward_core::repositories::cache {

namespace detail {

AppError db_error(std::string_view text) {
    return AppError::internal(fmt::format("缓存数据库操作失败：{}", text));
}

Result<void> execute_batch(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return std::unexpected(db_error(sqlite::last_error(db)));
    }
    return {};
}

// Every statement of the cache words its failures as the cache's.
Result<sqlite::Statement> prepare(sqlite3* db, const char* sql) {
    return sqlite::Statement::prepare(db, sql, db_error);
}

}  // namespace detail

namespace {

using detail::execute_batch;
using detail::in_transaction;
using detail::kIndexTriggers;
using detail::prepare;

namespace fs = std::filesystem;

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Outside any transaction: inside one the pragma does nothing.
constexpr const char* kConnectionPragmas = "PRAGMA foreign_keys = ON;";
constexpr const char* kSchema = R"sql(CREATE TABLE IF NOT EXISTS cache_meta (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS search_index (
    cache_key TEXT PRIMARY KEY NOT NULL,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    content TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS cursors (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS stats (
    cache_key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS pending_operations (
    operation_id TEXT PRIMARY KEY NOT NULL,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    expected_revision INTEGER,
    operation_json TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS scan_origin (
    key INTEGER PRIMARY KEY NOT NULL CHECK (key = 1),
    root BLOB NOT NULL,
    program TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS scan_files (
    directory INTEGER NOT NULL,
    bucket INTEGER NOT NULL,
    files BLOB NOT NULL,
    PRIMARY KEY (directory, bucket)
);
CREATE TABLE IF NOT EXISTS search_index_digest (
    key INTEGER PRIMARY KEY NOT NULL CHECK (key = 1),
    digest TEXT NOT NULL
);
)sql";

// Files written before rows carried their workspace lack the column; new files get it the
// same way, so both end with one layout.
constexpr const char* kHasWorkspaceColumn =
    "SELECT 1 FROM pragma_table_info('pending_operations') WHERE name = 'workspace_id'";
constexpr const char* kAddWorkspaceColumn =
    "ALTER TABLE pending_operations ADD COLUMN workspace_id TEXT";

// Repairs files in which one entity has several rows; save_pending keeps the invariant
// from then on. Rows of different workspaces are different entities' rows.
constexpr const char* kDeduplicate = R"sql(DELETE FROM pending_operations
WHERE rowid NOT IN (
SELECT MAX(rowid)
FROM pending_operations
GROUP BY workspace_id, entity_type, entity_id
);)sql";

constexpr const char* kUpsertFormatVersion =
    "INSERT INTO cache_meta(key, value) VALUES('format_version', ?1) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

constexpr const char* kDeletePendingOfEntity =
    "DELETE FROM pending_operations "
    "WHERE entity_type = ?1 AND entity_id = ?2 AND workspace_id IS ?3";

constexpr const char* kInsertPending =
    "INSERT INTO pending_operations(operation_id, entity_type, entity_id, expected_revision, "
    "operation_json, created_at, workspace_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT(operation_id) DO UPDATE SET entity_type = excluded.entity_type, "
    "entity_id = excluded.entity_id, expected_revision = excluded.expected_revision, "
    "operation_json = excluded.operation_json, workspace_id = excluded.workspace_id";

constexpr const char* kListPending =
    "SELECT operation_id, entity_type, entity_id, expected_revision, operation_json, "
    "created_at FROM pending_operations WHERE workspace_id = ?1 "
    "ORDER BY created_at, operation_id";

constexpr const char* kDeletePending = "DELETE FROM pending_operations WHERE operation_id = ?1";

constexpr const char* kClaimUnowned =
    "UPDATE pending_operations SET workspace_id = ?1 WHERE workspace_id IS NULL";

// Whether SQLite finds the file at `path` damaged: no database, or corrupt where it
// looks first. A file that cannot be opened at all is not called damaged.
bool is_damaged(const fs::path& path) {
    auto db = sqlite::open(path.c_str(), SQLITE_OPEN_READONLY);
    if (!db) {
        return false;
    }
    int rc =
        sqlite3_exec(db->get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

constexpr const char* kAllPending =
    "SELECT operation_id, entity_type, entity_id, expected_revision, operation_json, "
    "created_at, workspace_id FROM pending_operations ORDER BY rowid";
constexpr const char* kCarryPending =
    "INSERT OR IGNORE INTO pending_operations(operation_id, entity_type, entity_id, "
    "expected_revision, operation_json, created_at, workspace_id) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";

}  // namespace

Result<WorkspaceCache> WorkspaceCache::open(const fs::path& path, std::int64_t racy_ns) {
    fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            return std::unexpected(
                AppError::unavailable(fmt::format("无法创建缓存目录：{}", ec.message())));
        }
    }
    auto db = sqlite::open(path.c_str(), kOpenFlags);
    if (!db)
        return std::unexpected(
            AppError::unavailable(fmt::format("无法打开缓存数据库：{}", db.error())));
    auto cache = KW_TRY(from_connection(std::move(*db), path));
    cache.racy_ns_ = racy_ns;
    struct statfs st {};
    cache.local_ = ::statfs(path.c_str(), &st) == 0 && workspace::change_feed::is_local(st);
    return cache;
}

Result<WorkspaceCache> WorkspaceCache::open_scan_writer(const fs::path& path) {
    auto cache = KW_TRY(open(path));
    cache.path_.clear();
    return cache;
}

Result<WorkspaceCache> WorkspaceCache::open_or_replace_damaged(const fs::path& path) {
    auto cache = open(path);
    if (cache || !is_damaged(path)) {
        return cache;
    }
    const std::string aside = fmt::format("{}.damaged-{}", path.native(), time::now().seconds);
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec) {
        return cache;  // the original failure says what is wrong
    }
    // A journal left beside the damaged file belongs to it, not to the fresh one.
    fs::rename(path.native() + "-journal", aside + "-journal", ec);
    return open(path);
}

Result<WorkspaceCache> WorkspaceCache::open_in_memory() {
    auto db = sqlite::open(":memory:", kOpenFlags);
    if (!db)
        return std::unexpected(AppError::internal(fmt::format("无法打开内存缓存：{}", db.error())));
    return from_connection(std::move(*db), {});
}

Result<WorkspaceCache> WorkspaceCache::from_connection(sqlite::Connection db, fs::path path) {
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), 5000);
    KW_TRY(execute_batch(db.get(), kConnectionPragmas));
    // One write transaction for the whole preparation, so that openings of one cache file
    // at the same time wait for each other instead of failing.
    KW_TRY(in_transaction(db.get(), [&]() -> Result<void> {
        KW_TRY(execute_batch(db.get(), kSchema));
        KW_TRY(execute_batch(db.get(), kIndexTriggers));
        std::optional<bool> found;
        {
            auto has_column = KW_TRY(prepare(db.get(), kHasWorkspaceColumn));
            found = KW_TRY(has_column.step());
        }
        if (!*found) {
            KW_TRY(execute_batch(db.get(), kAddWorkspaceColumn));
        }
        KW_TRY(execute_batch(db.get(), kDeduplicate));
        auto upsert = KW_TRY(prepare(db.get(), kUpsertFormatVersion));
        KW_TRY(upsert.bind(1, "1"));
        KW_TRY(upsert.run());
        return {};
    }));
    return WorkspaceCache(std::move(db), std::move(path));
}

Result<void> WorkspaceCache::follow_moved_file() {
    if (path_.empty()) {
        return {};
    }
    int moved = 0;
    if (sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
        moved == 0) {
        return {};
    }
    auto fresh = KW_TRY(open_or_replace_damaged(path_));
    {
        auto rows = KW_TRY(prepare(db_.get(), kAllPending));
        KW_TRY(in_transaction(fresh.db_.get(), [&]() -> Result<void> {
            auto insert = KW_TRY(prepare(fresh.db_.get(), kCarryPending));
            for (;;) {
                auto has_row = KW_TRY(rows.step());
                if (!has_row) {
                    return {};
                }
                for (int column = 0; column < 7; ++column) {
                    if (column == 3) {
                        KW_TRY(insert.bind(4, KW_TRY(rows.optional_int_column(3))));
                    } else if (rows.column_type(column) == SQLITE_NULL) {
                        KW_TRY(insert.bind(column + 1, std::optional<std::int64_t>()));
                    } else {
                        KW_TRY(insert.bind(column + 1, rows.raw_text(column)));
                    }
                }
                KW_TRY(insert.run());
            }
        }));
    }  // the statement on the old connection ends before the connection does
    list_pending_.reset();
    none_waiting_.reset();
    db_ = std::move(fresh.db_);
    return {};
}

std::optional<workspace::change_feed::FileIdentity> WorkspaceCache::file_identity() const {
    if (path_.empty())
        return std::nullopt;
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0)
        return std::nullopt;
    return workspace::change_feed::identity_of(st);
}

bool WorkspaceCache::none_waiting(
    std::string_view workspace_id,
    const std::optional<workspace::change_feed::FileIdentity>& file) const {
    if (!none_waiting_ || none_waiting_->workspace_id != workspace_id)
        return false;
    // In memory no other connection can write; a file is the one listed, unchanged since.
    return path_.empty() || (file && none_waiting_->file && *file == *none_waiting_->file);
}

Result<void> WorkspaceCache::save_pending(std::string_view workspace_id,
                                          std::string_view operation_id,
                                          std::string_view entity_type, std::string_view entity_id,
                                          std::optional<std::int64_t> expected_revision,
                                          std::string_view operation_json) {
    none_waiting_.reset();
    KW_TRY(follow_moved_file());
    std::string created_at = time::format_offset(time::now());
    return in_transaction(db_.get(), [&]() -> Result<void> {
        auto remove = KW_TRY(prepare(db_.get(), kDeletePendingOfEntity));
        for (auto bound : {remove.bind(1, entity_type), remove.bind(2, entity_id),
                           remove.bind(3, workspace_id)}) {
            KW_TRY(std::move(bound));
        }
        KW_TRY(remove.run());
        auto insert = KW_TRY(prepare(db_.get(), kInsertPending));
        for (auto bound :
             {insert.bind(1, operation_id), insert.bind(2, entity_type), insert.bind(3, entity_id),
              insert.bind(4, expected_revision), insert.bind(5, operation_json),
              insert.bind(6, created_at), insert.bind(7, workspace_id)}) {
            KW_TRY(std::move(bound));
        }
        return insert.run();
    });
}

Result<std::vector<PendingOperation>> WorkspaceCache::try_list_pending(
    std::string_view workspace_id) {
    // Taken before the listing: a commit of another connection after it changes the file
    // from what this identity says, whether or not the listing saw the commit.
    const std::int64_t looked_at = workspace::change_feed::realtime_ns();
    const std::optional<workspace::change_feed::FileIdentity> file = file_identity();
    // A listing is a read transaction: the file locked, a journal looked for, its header
    // read, the lock let go. A small read made 20 ms after the one before (the caches
    // cold by then) spent about a sixth of the program's time on those calls.
    if (none_waiting(workspace_id, file))
        return std::vector<PendingOperation>{};
    none_waiting_.reset();
    KW_TRY(follow_moved_file());
    // Every command's scan asks for the outbox, nearly always empty: the statement is
    // prepared once per connection, which cost more than the query itself.
    if (!list_pending_)
        list_pending_ =
            std::make_unique<sqlite::Statement>(KW_TRY(prepare(db_.get(), kListPending)));
    sqlite::Statement& stmt = *list_pending_;
    // Reset on every way out, a failed column read included, so that no read transaction
    // stays open between two calls.
    struct Rewind {
        sqlite::Statement& stmt;
        ~Rewind() { (void)stmt.reset(); }
    } rewind{stmt};
    KW_TRY(stmt.bind(1, workspace_id));
    std::vector<PendingOperation> rows;
    for (;;) {
        auto has_row = KW_TRY(stmt.step());
        if (!has_row) {
            // Timestamps are coarse: a file changed shortly before its identity was taken
            // may change again without the identity showing it, so such a listing answers
            // only once. A file on a file system other machines write is never trusted.
            const bool still =
                path_.empty() ||
                (file && local_ &&
                 std::max(file->modified_ns, file->changed_ns) + racy_ns_ < looked_at);
            if (rows.empty() && still)
                none_waiting_ = NoneWaiting{std::string(workspace_id), file};
            return rows;
        }
        PendingOperation row;
        const std::array<std::pair<int, std::string*>, 5> text_columns = {{
            {0, &row.operation_id},
            {1, &row.entity_type},
            {2, &row.entity_id},
            {4, &row.operation_json},
            {5, &row.created_at},
        }};
        for (auto [index, target] : text_columns) {
            auto text = KW_TRY(stmt.text_column(index));
            *target = std::move(text);
        }
        auto revision = KW_TRY(stmt.optional_int_column(3));
        row.expected_revision = revision;
        rows.push_back(std::move(row));
    }
}

Result<void> WorkspaceCache::delete_pending(std::string_view operation_id) {
    none_waiting_.reset();
    KW_TRY(follow_moved_file());
    auto stmt = KW_TRY(prepare(db_.get(), kDeletePending));
    if (auto bound = stmt.bind(1, operation_id); !bound) {
        return bound;
    }
    return stmt.run();
}

Result<void> WorkspaceCache::delete_pending_of_entity(std::string_view workspace_id,
                                                      std::string_view entity_id) {
    none_waiting_.reset();
    KW_TRY(follow_moved_file());
    auto stmt = KW_TRY(prepare(
        db_.get(), "DELETE FROM pending_operations WHERE entity_id = ?1 AND workspace_id IS ?2"));
    KW_TRY(stmt.bind(1, entity_id));
    KW_TRY(stmt.bind(2, workspace_id));
    return stmt.run();
}

Result<void> WorkspaceCache::claim_unowned_pending(std::string_view workspace_id) {
    none_waiting_.reset();
    KW_TRY(follow_moved_file());
    return in_transaction(db_.get(), [&]() -> Result<void> {
        auto claim = KW_TRY(prepare(db_.get(), kClaimUnowned));
        if (auto bound = claim.bind(1, workspace_id); !bound) {
            return bound;
        }
        if (auto done = claim.run(); !done) {
            return done;
        }
        // A claimed row may meet a row of the same entity queued since; keep the later.
        return execute_batch(db_.get(), kDeduplicate);
    });
}

}  // namespace kithward_core::repositories::cache
