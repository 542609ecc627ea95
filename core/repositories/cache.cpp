#include "core/repositories/cache.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "core/error/error.hpp"
#include "core/hash/hash.hpp"
#include "core/repositories/sqlite.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"
#include "core/worker_pool/worker_pool.hpp"

namespace kithward_core::repositories::cache {
namespace {

namespace fs = std::filesystem;
using sqlite::Statement;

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

// Any change to search_index drops the digest of it. A rebuild takes them away while it
// writes (one per row would cost a full write about a third more) and puts them back
// before it commits.
constexpr const char* kIndexTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS search_index_inserted AFTER INSERT ON search_index
BEGIN DELETE FROM search_index_digest; END;
CREATE TRIGGER IF NOT EXISTS search_index_updated AFTER UPDATE ON search_index
BEGIN DELETE FROM search_index_digest; END;
CREATE TRIGGER IF NOT EXISTS search_index_deleted AFTER DELETE ON search_index
BEGIN DELETE FROM search_index_digest; END;
)sql";
constexpr const char* kDropIndexTriggers = R"sql(
DROP TRIGGER IF EXISTS search_index_inserted;
DROP TRIGGER IF EXISTS search_index_updated;
DROP TRIGGER IF EXISTS search_index_deleted;
)sql";

// The digest of the rows the last rebuild left in search_index. Any change to the table
// after it, by this program or any other, drops it (the triggers above), so a digest that
// is there vouches for every row.
constexpr const char* kIndexDigest = "SELECT digest FROM search_index_digest WHERE key = 1";
constexpr const char* kSetIndexDigest =
    "INSERT INTO search_index_digest(key, digest) VALUES(1, ?1) "
    "ON CONFLICT(key) DO UPDATE SET digest = excluded.digest";

// The kept files belong to the one workspace and build that scan_origin names.
constexpr const char* kScanOrigin = "SELECT root, program FROM scan_origin WHERE key = 1";
constexpr const char* kSetScanOrigin =
    "INSERT INTO scan_origin(key, root, program) VALUES(1, ?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET root = excluded.root, program = excluded.program";
constexpr const char* kScanFiles =
    "SELECT bucket, files FROM scan_files WHERE directory = ?1 ORDER BY bucket";
constexpr const char* kPutScanFile =
    "INSERT INTO scan_files(directory, bucket, files) VALUES(?1, ?2, ?3) "
    "ON CONFLICT(directory, bucket) DO UPDATE SET files = excluded.files";
constexpr const char* kRemoveScanFile =
    "DELETE FROM scan_files WHERE directory = ?1 AND bucket = ?2";
// Buckets loaded and decoded per batch: the kept files of a whole workspace are never in
// memory at once in their kept form. A batch of the largest kind is then a few megabytes:
// the reads, decodes and placements of a reopen, which overlap batch by batch, start sooner
// and end closer together than with batches four times as large.
constexpr std::size_t kScanBatch = 16;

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

constexpr const char* kUpsertIndex =
    "INSERT INTO search_index(cache_key, entity_type, entity_id, content, updated_at) "
    "VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(cache_key) DO UPDATE SET entity_type = excluded.entity_type, "
    "entity_id = excluded.entity_id, content = excluded.content, "
    "updated_at = excluded.updated_at";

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
Result<Statement> prepare(sqlite3* db, const char* sql) {
    return Statement::prepare(db, sql, db_error);
}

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

// Binds and runs one upsert of the search index on a prepared kUpsertIndex.
Result<void> upsert_index(Statement& stmt, std::string_view entity_type, std::string_view entity_id,
                          std::string_view content, std::string_view updated_at) {
    std::string cache_key = fmt::format("{}/{}", entity_type, entity_id);
    for (auto bound : {stmt.bind(1, cache_key), stmt.bind(2, entity_type), stmt.bind(3, entity_id),
                       stmt.bind(4, content), stmt.bind(5, updated_at)}) {
        KW_TRY(std::move(bound));
    }
    return stmt.run();
}

constexpr const char* kListIndex =
    "SELECT cache_key, entity_type, entity_id, content, updated_at FROM search_index "
    "ORDER BY cache_key";
constexpr const char* kDeleteIndexRow = "DELETE FROM search_index WHERE cache_key = ?1";

// The fields that feed the search text, in the order their texts are joined.
constexpr std::array<std::string_view, 10> kSearchFields = {
    "name",     "nickname", "phone", "wechat",  "email",
    "telegram", "notes",    "title", "summary", "description",
};

// The same names in byte order, each with its place in kSearchFields.
constexpr std::array<std::pair<std::string_view, std::size_t>, 10> kSortedSearchFields = {{
    {"description", 9},
    {"email", 4},
    {"name", 0},
    {"nickname", 1},
    {"notes", 6},
    {"phone", 2},
    {"summary", 8},
    {"telegram", 5},
    {"title", 7},
    {"wechat", 3},
}};

// search_text() appended to `out`. One walk over the document's fields instead of a
// lookup per wanted name: an open computes this for every document of the workspace.
void append_search_text(std::string& out, const workspace::EntityDocument& document) {
    // Both the document's fields and kSortedSearchFields are in byte order: a merge.
    std::array<const std::string*, kSearchFields.size()> found{};
    std::size_t wanted = 0;
    for (auto it = document.fields.begin();
         it != document.fields.end() && wanted < kSortedSearchFields.size();) {
        const auto& [name, slot] = kSortedSearchFields[wanted];
        int order = std::string_view(it->first).compare(name);
        if (order < 0) {
            ++it;
            continue;
        }
        if (order == 0) {
            const std::string* text = it->second.if_string();
            if (text && !text->empty()) {
                found[slot] = text;
            }
            ++it;
        }
        ++wanted;
    }
    const std::size_t start = out.size();
    auto add = [&](std::string_view part) {
        if (out.size() > start) {
            out.push_back(' ');
        }
        out.append(part);
    };
    for (const std::string* text : found) {
        if (text) {
            add(*text);
        }
    }
    if (document.body && !document.body->empty()) {
        add(text::utf8_prefix(*document.body, 200));
    }
}

// Whether the search_index key of `a` ("type/id") orders before that of `b`, without
// writing either out. The id's canonical text orders as its bytes do.
bool key_less(const workspace::EntityDocument& a, const workspace::EntityDocument& b) {
    const std::string& ta = a.envelope.type;
    const std::string& tb = b.envelope.type;
    if (ta == tb)
        return a.envelope.id.bytes < b.envelope.id.bytes;
    // Types without a slash differ before the end of "type/": that settles the order.
    if (ta.find('/') == std::string::npos && tb.find('/') == std::string::npos) {
        const std::size_t n = std::min(ta.size(), tb.size());
        if (int c = ta.compare(0, n, tb, 0, n); c != 0)
            return c < 0;
        const auto next = [&](const std::string& t) {
            return static_cast<unsigned char>(t.size() > n ? t[n] : '/');
        };
        return next(ta) < next(tb);
    }
    return ta + "/" + a.envelope.id.to_string() < tb + "/" + b.envelope.id.to_string();
}

// A digest of a set of index rows: the sum of their checksums, so that rows may be counted
// in any order, and their number. It has to tell rows apart, not resist anyone choosing
// rows to collide (whoever can write the workspace can write the cache file).
struct IndexDigest {
    std::uint64_t sum = 0;
    std::size_t count = 0;

    void add(std::uint64_t checksum) {
        sum += checksum;
        ++count;
    }
    std::string text_of_count() const { return fmt::format("1:{}:", count); }
    std::string text() const { return fmt::format("{}{:016x}", text_of_count(), sum); }
};

// The wanted rows of a run of documents, made on the workers a run at a time: an open
// makes one for every document of the workspace, and a run bounds what sits in memory.
// Each slot keeps its text from one run to the next, so the runs after the first
// allocate next to nothing.
class WantedRows {
  public:
    struct Row {
        std::string text;  // the key ("type/id"), updated_at and the search text, end to end
        std::size_t key_size = 0;
        std::size_t updated_at_size = 0;
        const workspace::EntityDocument* document = nullptr;
        std::uint64_t checksum = 0;  // of all five columns

        std::string_view key() const { return std::string_view(text).substr(0, key_size); }
        std::string_view entity_id() const {
            return key().substr(document->envelope.type.size() + 1);
        }
        std::string_view updated_at() const {
            return std::string_view(text).substr(key_size, updated_at_size);
        }
        std::string_view content() const {
            return std::string_view(text).substr(key_size + updated_at_size);
        }
    };
    static constexpr std::size_t kRun = 4096;

    // The rows of documents[which[i]] for every i.
    void make(std::span<const workspace::EntityDocument* const> documents,
              std::span<const std::uint32_t> which) {
        if (rows_.size() < which.size())
            rows_.resize(which.size());
        count_ = which.size();
        worker_pool::for_each_index(
            which.size(),
            [&](std::size_t i) {
                Row& row = rows_[i];
                const workspace::EntityDocument& document = *documents[which[i]];
                row.document = &document;
                row.text.clear();
                row.text.append(document.envelope.type)
                    .append("/")
                    .append(document.envelope.id.to_string());
                row.key_size = row.text.size();
                row.text.append(time::format_offset(document.envelope.updated_at));
                row.updated_at_size = row.text.size() - row.key_size;
                append_search_text(row.text, document);
                // The sizes that cut the text into columns are the seed.
                row.checksum = hash::checksum(
                    row.text, (std::uint64_t{row.key_size} << 32) ^ row.updated_at_size);
            },
            64, 512);
    }
    const Row& operator[](std::size_t i) const { return rows_[i]; }
    std::size_t size() const { return count_; }

  private:
    std::vector<Row> rows_;
    std::size_t count_ = 0;
};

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

Result<WorkspaceCache> WorkspaceCache::open(const fs::path& path) {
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
    return from_connection(std::move(*db), path);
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
    db_ = std::move(fresh.db_);
    return {};
}

Result<void> WorkspaceCache::rebuild(std::span<const workspace::EntityDocument> documents) {
    std::vector<const workspace::EntityDocument*> each(documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i)
        each[i] = &documents[i];
    return rebuild(std::span<const workspace::EntityDocument* const>(each));
}

Result<void> WorkspaceCache::rebuild(std::span<const workspace::EntityDocument* const> documents) {
    KW_TRY(follow_moved_file());
    // The wanted rows in key order, by the place of their document; for equal keys the
    // later document wins, as it would with one upsert after the other. A scan's documents
    // come in that order already.
    std::vector<std::uint32_t> order(documents.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    auto by_key = [&](std::uint32_t a, std::uint32_t b) {
        return key_less(*documents[a], *documents[b]);
    };
    if (!std::is_sorted(order.begin(), order.end(), by_key))
        std::stable_sort(order.begin(), order.end(), by_key);
    auto same_key = [&](std::uint32_t a, std::uint32_t b) {
        return !by_key(a, b) && !by_key(b, a);
    };
    auto last_of_each = std::unique(order.rbegin(), order.rend(), same_key);
    order.erase(order.begin(), last_of_each.base());

    WantedRows wanted;
    return in_transaction(db_.get(), [&]() -> Result<void> {
        for (const char* sql : {"DELETE FROM cursors", "DELETE FROM stats"}) {
            if (auto done = execute_batch(db_.get(), sql); !done) {
                return done;
            }
        }
        // When the stored index carries the digest of the wanted rows, it holds them
        // already: reopening an unchanged workspace then reads none of them back.
        {
            auto stored = KW_TRY(prepare(db_.get(), kIndexDigest));
            // A digest of another number of rows cannot match: no need to make them.
            if (KW_TRY(stored.step()) &&
                stored.raw_text(0).starts_with(IndexDigest{{}, order.size()}.text_of_count())) {
                IndexDigest all;
                for (std::size_t at = 0; at < order.size(); at += WantedRows::kRun) {
                    const std::size_t count = std::min(WantedRows::kRun, order.size() - at);
                    wanted.make(documents, std::span(order).subspan(at, count));
                    for (std::size_t i = 0; i < count; ++i)
                        all.add(wanted[i].checksum);
                }
                if (stored.raw_text(0) == all.text())
                    return {};
            }
        }
        KW_TRY(execute_batch(db_.get(), kDropIndexTriggers));
        // Every wanted row counts once: where the pass finds it stored, or where it is written.
        IndexDigest digest;
        // One ordered pass over the stored index finds what differs; the changes are made
        // after the pass, so the table is never changed under a running query. The wanted
        // rows are made a run at a time as the pass reaches them.
        std::vector<std::string> stale_keys;
        std::vector<std::uint32_t> to_write;
        {
            auto stored = KW_TRY(prepare(db_.get(), kListIndex));
            std::size_t next = 0;
            std::size_t run_start = order.size();  // what the digest made is not at hand
            auto row = [&](std::size_t at) -> const WantedRows::Row& {
                if (at >= run_start + wanted.size() || at < run_start) {
                    run_start = at;
                    const std::size_t count = std::min(WantedRows::kRun, order.size() - at);
                    wanted.make(documents, std::span(order).subspan(at, count));
                }
                return wanted[at - run_start];
            };
            for (;;) {
                auto has_row = KW_TRY(stored.step());
                if (!has_row) {
                    break;
                }
                std::string_view key = stored.raw_text(0);
                while (next != order.size() && row(next).key() < key) {
                    to_write.push_back(order[next++]);
                }
                if (next == order.size() || row(next).key() != key) {
                    stale_keys.emplace_back(key);
                    continue;
                }
                const WantedRows::Row& current = row(next);
                if (stored.raw_text(1) != current.document->envelope.type ||
                    stored.raw_text(2) != current.entity_id() ||
                    stored.raw_text(3) != current.content() ||
                    stored.raw_text(4) != current.updated_at()) {
                    to_write.push_back(order[next]);
                } else {
                    digest.add(current.checksum);
                }
                ++next;
            }
            for (; next != order.size(); ++next) {
                to_write.push_back(order[next]);
            }
        }
        if (!stale_keys.empty()) {
            auto remove = KW_TRY(prepare(db_.get(), kDeleteIndexRow));
            for (const std::string& key : stale_keys) {
                if (auto bound = remove.bind(1, key); !bound) {
                    return bound;
                }
                if (auto done = remove.run(); !done) {
                    return done;
                }
            }
        }
        if (!to_write.empty()) {
            auto upsert = KW_TRY(prepare(db_.get(), kUpsertIndex));
            for (std::size_t at = 0; at < to_write.size(); at += WantedRows::kRun) {
                const std::size_t count = std::min(WantedRows::kRun, to_write.size() - at);
                wanted.make(documents, std::span(to_write).subspan(at, count));
                for (std::size_t i = 0; i < count; ++i) {
                    const WantedRows::Row& row = wanted[i];
                    for (auto bound :
                         {upsert.bind(1, row.key()), upsert.bind(2, row.document->envelope.type),
                          upsert.bind(3, row.entity_id()), upsert.bind(4, row.content()),
                          upsert.bind(5, row.updated_at())}) {
                        KW_TRY(std::move(bound));
                    }
                    KW_TRY(upsert.run());
                    digest.add(row.checksum);
                }
            }
        }
        KW_TRY(execute_batch(db_.get(), kIndexTriggers));
        auto keep = KW_TRY(prepare(db_.get(), kSetIndexDigest));
        KW_TRY(keep.bind(1, digest.text()));
        return keep.run();
    });
}

Result<void> WorkspaceCache::index_entity(std::string_view entity_type, std::string_view entity_id,
                                          std::string_view content, std::string_view updated_at) {
    KW_TRY(follow_moved_file());
    auto stmt = KW_TRY(prepare(db_.get(), kUpsertIndex));
    return upsert_index(stmt, entity_type, entity_id, content, updated_at);
}

Result<void> WorkspaceCache::save_pending(std::string_view workspace_id,
                                          std::string_view operation_id,
                                          std::string_view entity_type, std::string_view entity_id,
                                          std::optional<std::int64_t> expected_revision,
                                          std::string_view operation_json) {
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
    KW_TRY(follow_moved_file());
    auto stmt = KW_TRY(prepare(db_.get(), kDeletePending));
    if (auto bound = stmt.bind(1, operation_id); !bound) {
        return bound;
    }
    return stmt.run();
}

Result<void> WorkspaceCache::delete_pending_of_entity(std::string_view workspace_id,
                                                      std::string_view entity_id) {
    KW_TRY(follow_moved_file());
    auto stmt = KW_TRY(prepare(
        db_.get(), "DELETE FROM pending_operations WHERE entity_id = ?1 AND workspace_id IS ?2"));
    KW_TRY(stmt.bind(1, entity_id));
    KW_TRY(stmt.bind(2, workspace_id));
    return stmt.run();
}

Result<void> WorkspaceCache::claim_unowned_pending(std::string_view workspace_id) {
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

Result<void> WorkspaceCache::load_saved_scan(
    std::string_view root, std::string_view program,
    const std::function<void(std::vector<workspace::saved_scan::SavedBucket>&)>& take) {
    KW_TRY(follow_moved_file());
    {
        auto origin = KW_TRY(prepare(db_.get(), kScanOrigin));
        if (!KW_TRY(origin.step()) || origin.blob_column(0) != root ||
            origin.raw_text(1) != program) {
            return {};
        }
    }
    // In the scan's order: the kinds by their texts, then the buckets by number.
    std::array<workspace::EntityKind, workspace::kAllEntityKinds.size()> kinds =
        workspace::kAllEntityKinds;
    std::sort(kinds.begin(), kinds.end(), [](workspace::EntityKind a, workspace::EntityKind b) {
        return workspace::kind_text(a) < workspace::kind_text(b);
    });
    auto rows = KW_TRY(prepare(db_.get(), kScanFiles));
    std::vector<workspace::saved_scan::SavedBucket> batch;
    batch.reserve(kScanBatch);
    for (workspace::EntityKind kind : kinds) {
        KW_TRY(rows.reset());
        KW_TRY(rows.bind(1, static_cast<std::int64_t>(kind)));
        while (KW_TRY(rows.step())) {
            auto bucket = rows.int_column(0);
            auto files = rows.blob_column(1);
            // A row of another shape is left for the next save to replace.
            if (bucket && *bucket >= 0 && *bucket < workspace::saved_scan::kBuckets && files) {
                batch.push_back(workspace::saved_scan::SavedBucket{
                    kind, static_cast<std::uint32_t>(*bucket), std::string(*files)});
            }
            if (batch.size() == kScanBatch) {
                take(batch);
                batch.clear();
            }
        }
    }
    if (!batch.empty()) {
        take(batch);
    }
    return {};
}

namespace {

class ScanFileWriter final : public workspace::saved_scan::Sink {
  public:
    ScanFileWriter(sqlite3* db, Statement put, Statement remove)
        : db_(db), put_(std::move(put)), remove_(std::move(remove)) {}

    Result<void> clear() override { return execute_batch(db_, "DELETE FROM scan_files"); }
    Result<void> put(workspace::EntityKind kind, std::uint32_t bucket,
                     std::string_view files) override {
        KW_TRY(put_.bind(1, static_cast<std::int64_t>(kind)));
        KW_TRY(put_.bind(2, static_cast<std::int64_t>(bucket)));
        KW_TRY(put_.bind_blob(3, files));
        return put_.run();
    }
    Result<void> remove(workspace::EntityKind kind, std::uint32_t bucket) override {
        KW_TRY(remove_.bind(1, static_cast<std::int64_t>(kind)));
        KW_TRY(remove_.bind(2, static_cast<std::int64_t>(bucket)));
        return remove_.run();
    }

  private:
    sqlite3* db_;
    Statement put_;
    Statement remove_;
};

}  // namespace

Result<void> WorkspaceCache::save_scan(
    std::string_view root, std::string_view program,
    const std::function<Result<void>(workspace::saved_scan::Sink&)>& write) {
    KW_TRY(follow_moved_file());
    return in_transaction(db_.get(), [&]() -> Result<void> {
        bool same_origin = false;
        {
            auto origin = KW_TRY(prepare(db_.get(), kScanOrigin));
            same_origin = KW_TRY(origin.step()) && origin.blob_column(0) == root &&
                          origin.raw_text(1) == program;
        }
        if (!same_origin) {
            KW_TRY(execute_batch(db_.get(), "DELETE FROM scan_files"));
            auto set = KW_TRY(prepare(db_.get(), kSetScanOrigin));
            KW_TRY(set.bind_blob(1, root));
            KW_TRY(set.bind(2, program));
            KW_TRY(set.run());
        }
        ScanFileWriter writer(db_.get(), KW_TRY(prepare(db_.get(), kPutScanFile)),
                              KW_TRY(prepare(db_.get(), kRemoveScanFile)));
        return write(writer);
    });
}

std::string search_text(const workspace::EntityDocument& document) {
    std::string text;
    append_search_text(text, document);
    return text;
}

}  // namespace kithward_core::repositories::cache
