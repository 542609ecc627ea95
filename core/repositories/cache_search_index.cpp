#include "core/repositories/cache.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/error/error.hpp"
#include "core/hash/hash.hpp"
#include "core/repositories/cache_sql.hpp"
#include "core/repositories/sqlite.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"
#include "core/worker_pool/worker_pool.hpp"

namespace kithward_core::repositories::cache {
namespace {

using detail::execute_batch;
using detail::in_transaction;
using detail::kIndexTriggers;
using detail::prepare;
using sqlite::Statement;

constexpr const char* kDropIndexTriggers = R"sql(
DROP TRIGGER IF EXISTS search_index_inserted;
DROP TRIGGER IF EXISTS search_index_updated;
DROP TRIGGER IF EXISTS search_index_deleted;
)sql";

// The digest of the rows the last rebuild left in search_index, and after a space the
// source of the documents they were made from when the rebuild was told it. Any change to
// the table after it, by this program or any other, drops it (kIndexTriggers), so a digest
// that is there vouches for every row.
constexpr const char* kIndexDigest = "SELECT digest FROM search_index_digest WHERE key = 1";
constexpr const char* kSetIndexDigest =
    "INSERT INTO search_index_digest(key, digest) VALUES(1, ?1) "
    "ON CONFLICT(key) DO UPDATE SET digest = excluded.digest";
constexpr const char* kUpsertIndex =
    "INSERT INTO search_index(cache_key, entity_type, entity_id, content, updated_at) "
    "VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(cache_key) DO UPDATE SET entity_type = excluded.entity_type, "
    "entity_id = excluded.entity_id, content = excluded.content, "
    "updated_at = excluded.updated_at";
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

// A fed row goes into an index emptied first: a key met twice changes nothing, and says
// that the rows fed cannot stand for the documents.
constexpr const char* kInsertIndexRow =
    "INSERT OR IGNORE INTO search_index(cache_key, entity_type, entity_id, content, "
    "updated_at) VALUES(?1, ?2, ?3, ?4, ?5)";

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
    std::array<const json::String*, kSearchFields.size()> found{};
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
            const auto* text = it->second.if_string();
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
    for (const json::String* text : found) {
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
    const std::string_view ta = a.envelope.type;
    const std::string_view tb = b.envelope.type;
    if (ta == tb)
        return a.envelope.id.bytes < b.envelope.id.bytes;
    // Types without a slash differ before the end of "type/": that settles the order.
    if (ta.find('/') == std::string_view::npos && tb.find('/') == std::string_view::npos) {
        const std::size_t n = std::min(ta.size(), tb.size());
        if (int c = ta.compare(0, n, tb, 0, n); c != 0)
            return c < 0;
        const auto next = [&](std::string_view t) {
            return static_cast<unsigned char>(t.size() > n ? t[n] : '/');
        };
        return next(ta) < next(tb);
    }
    return std::string(ta) + "/" + a.envelope.id.to_string() <
           std::string(tb) + "/" + b.envelope.id.to_string();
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

// One document's row of the index, its columns end to end in one text so that a slot
// reused for the next document allocates nothing.
struct IndexRow {
    std::string text;  // the key ("type/id"), updated_at and the search text, end to end
    std::size_t type_size = 0;
    std::size_t key_size = 0;
    std::size_t updated_at_size = 0;
    std::uint64_t checksum = 0;  // of all five columns

    std::string_view entity_type() const { return std::string_view(text).substr(0, type_size); }
    std::string_view key() const { return std::string_view(text).substr(0, key_size); }
    std::string_view entity_id() const { return key().substr(type_size + 1); }
    std::string_view updated_at() const {
        return std::string_view(text).substr(key_size, updated_at_size);
    }
    std::string_view content() const {
        return std::string_view(text).substr(key_size + updated_at_size);
    }
};

// The sizes that cut a row's text into columns are the seed of its checksum.
std::uint64_t row_checksum(std::string_view text, std::size_t key_size,
                           std::size_t updated_at_size) {
    return hash::checksum(text, (std::uint64_t{key_size} << 32) ^ updated_at_size);
}

void make_row(IndexRow& row, const workspace::EntityDocument& document) {
    row.text.clear();
    row.text.append(document.envelope.type);
    row.type_size = row.text.size();
    row.text.append("/").append(document.envelope.id.to_string());
    row.key_size = row.text.size();
    row.text.append(time::format_offset(document.envelope.updated_at));
    row.updated_at_size = row.text.size() - row.key_size;
    append_search_text(row.text, document);
    row.checksum = row_checksum(row.text, row.key_size, row.updated_at_size);
}

// The wanted rows of a run of documents, made on the workers a run at a time: an open
// makes one for every document of the workspace, and a run bounds what sits in memory.
// Each slot keeps its text from one run to the next, so the runs after the first
// allocate next to nothing.
class WantedRows {
  public:
    static constexpr std::size_t kRun = 4096;

    // The rows of documents[which[i]] for every i.
    void make(std::span<const workspace::EntityDocument* const> documents,
              std::span<const std::uint32_t> which) {
        if (rows_.size() < which.size())
            rows_.resize(which.size());
        count_ = which.size();
        worker_pool::for_each_index(
            which.size(), [&](std::size_t i) { make_row(rows_[i], *documents[which[i]]); }, 64,
            512);
    }
    const IndexRow& operator[](std::size_t i) const { return rows_[i]; }
    std::size_t size() const { return count_; }

  private:
    std::vector<IndexRow> rows_;
    std::size_t count_ = 0;
};

using Documents = std::span<const workspace::EntityDocument* const>;

// The wanted rows in key order, by the place of their document; for equal keys the later
// document wins, as it would with one upsert after the other. A scan's documents come in
// that order already.
std::vector<std::uint32_t> rows_in_key_order(Documents documents) {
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
    return order;
}

// The stored digest row's two parts; none without a row.
struct StoredDigest {
    std::string digest;
    std::string source;  // empty when the rebuild that left it had none
};

Result<std::optional<StoredDigest>> stored_digest(sqlite3* db) {
    auto stored = KW_TRY(prepare(db, kIndexDigest));
    if (!KW_TRY(stored.step()))
        return std::nullopt;
    const std::string_view text = stored.raw_text(0);
    const std::size_t space = std::min(text.find(' '), text.size());
    return StoredDigest{std::string(text.substr(0, space)),
                        std::string(text.substr(std::min(space + 1, text.size())))};
}

// Whether the stored digest is that of the wanted rows: the index holds them already, and
// reopening an unchanged workspace then reads none of them back.
bool digest_vouches(const StoredDigest& stored, Documents documents,
                    std::span<const std::uint32_t> order, WantedRows& wanted) {
    // A digest of another number of rows cannot match: no need to make them.
    if (!stored.digest.starts_with(IndexDigest{{}, order.size()}.text_of_count()))
        return false;
    IndexDigest all;
    for (std::size_t at = 0; at < order.size(); at += WantedRows::kRun) {
        const std::size_t count = std::min(WantedRows::kRun, order.size() - at);
        wanted.make(documents, order.subspan(at, count));
        for (std::size_t i = 0; i < count; ++i)
            all.add(wanted[i].checksum);
    }
    return stored.digest == all.text();
}

Result<void> keep_digest(sqlite3* db, std::string_view digest, std::string_view source) {
    auto keep = KW_TRY(prepare(db, kSetIndexDigest));
    std::string text(digest);
    if (!source.empty())
        text.append(" ").append(source);
    KW_TRY(keep.bind(1, text));
    return keep.run();
}

// What a rebuild changes in the stored index: the keys of rows no document wants, and the
// places of the documents whose rows are missing or differ.
struct IndexChanges {
    std::vector<std::string> stale_keys;
    std::vector<std::uint32_t> to_write;
};

// One ordered pass over the stored index finds what differs; the changes are made after
// the pass, so the table is never changed under a running query. The wanted rows are made
// a run at a time as the pass reaches them. The rows found stored as wanted count into
// `digest`.
Result<IndexChanges> find_changes(sqlite3* db, Documents documents,
                                  std::span<const std::uint32_t> order, WantedRows& wanted,
                                  IndexDigest& digest) {
    IndexChanges changes;
    auto stored = KW_TRY(prepare(db, kListIndex));
    std::size_t next = 0;
    std::size_t run_start = order.size();  // what the digest made is not at hand
    auto row = [&](std::size_t at) -> const IndexRow& {
        if (at >= run_start + wanted.size() || at < run_start) {
            run_start = at;
            const std::size_t count = std::min(WantedRows::kRun, order.size() - at);
            wanted.make(documents, order.subspan(at, count));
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
            changes.to_write.push_back(order[next++]);
        }
        if (next == order.size() || row(next).key() != key) {
            changes.stale_keys.emplace_back(key);
            continue;
        }
        const IndexRow& current = row(next);
        if (stored.raw_text(1) != current.entity_type() ||
            stored.raw_text(2) != current.entity_id() || stored.raw_text(3) != current.content() ||
            stored.raw_text(4) != current.updated_at()) {
            changes.to_write.push_back(order[next]);
        } else {
            digest.add(current.checksum);
        }
        ++next;
    }
    for (; next != order.size(); ++next) {
        changes.to_write.push_back(order[next]);
    }
    return changes;
}

Result<void> remove_rows(sqlite3* db, const std::vector<std::string>& stale_keys) {
    if (stale_keys.empty()) {
        return {};
    }
    auto remove = KW_TRY(prepare(db, kDeleteIndexRow));
    for (const std::string& key : stale_keys) {
        if (auto bound = remove.bind(1, key); !bound) {
            return bound;
        }
        if (auto done = remove.run(); !done) {
            return done;
        }
    }
    return {};
}

// Upserts the rows of the documents at the places `to_write`, a run at a time, and counts
// each into `digest`.
Result<void> write_rows(sqlite3* db, Documents documents, std::span<const std::uint32_t> to_write,
                        WantedRows& wanted, IndexDigest& digest) {
    if (to_write.empty()) {
        return {};
    }
    auto upsert = KW_TRY(prepare(db, kUpsertIndex));
    for (std::size_t at = 0; at < to_write.size(); at += WantedRows::kRun) {
        const std::size_t count = std::min(WantedRows::kRun, to_write.size() - at);
        wanted.make(documents, to_write.subspan(at, count));
        for (std::size_t i = 0; i < count; ++i) {
            const IndexRow& row = wanted[i];
            for (auto bound :
                 {upsert.bind_in_place(1, row.key()), upsert.bind_in_place(2, row.entity_type()),
                  upsert.bind_in_place(3, row.entity_id()), upsert.bind_in_place(4, row.content()),
                  upsert.bind_in_place(5, row.updated_at())}) {
                KW_TRY(std::move(bound));
            }
            KW_TRY(upsert.run());
            digest.add(row.checksum);
        }
    }
    return {};
}

}  // namespace

Result<void> WorkspaceCache::rebuild(std::span<const workspace::EntityDocument> documents) {
    std::vector<const workspace::EntityDocument*> each(documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i)
        each[i] = &documents[i];
    return rebuild(std::span<const workspace::EntityDocument* const>(each));
}

Result<void> WorkspaceCache::rebuild(Documents documents, std::string_view source) {
    KW_TRY(follow_moved_file());
    return in_transaction(db_.get(), [&]() -> Result<void> {
        for (const char* sql : {"DELETE FROM cursors", "DELETE FROM stats"}) {
            if (auto done = execute_batch(db_.get(), sql); !done) {
                return done;
            }
        }
        const std::optional<StoredDigest> stored = KW_TRY(stored_digest(db_.get()));
        // The rows of documents made from the same source are the rows the digest vouches
        // for: made from the documents, they would only be found equal.
        if (stored && !source.empty() && stored->source == source)
            return {};
        const std::vector<std::uint32_t> order = rows_in_key_order(documents);
        WantedRows wanted;
        if (stored && digest_vouches(*stored, documents, order, wanted)) {
            if (stored->source == source)
                return {};
            return keep_digest(db_.get(), stored->digest, source);
        }
        KW_TRY(execute_batch(db_.get(), kDropIndexTriggers));
        // Every wanted row counts once: where the pass finds it stored, or where it is written.
        IndexDigest digest;
        const IndexChanges changes =
            KW_TRY(find_changes(db_.get(), documents, order, wanted, digest));
        KW_TRY(remove_rows(db_.get(), changes.stale_keys));
        KW_TRY(write_rows(db_.get(), documents, changes.to_write, wanted, digest));
        KW_TRY(execute_batch(db_.get(), kIndexTriggers));
        return keep_digest(db_.get(), digest.text(), source);
    });
}

// The feed's state. The runs pass from the scan's reader, which fills them, to the writer
// thread and back to be filled again, under `mutex`.
struct WorkspaceCache::IndexFeed::State {
    struct Run {
        std::vector<IndexRow> rows;
        std::vector<char> made;  // beside `rows`: the file decoded to a document
        std::size_t count = 0;
    };
    // Runs filled and not yet written (those being written too) that the reader may leave
    // before it waits: the rows of a whole workspace at once would be a large block of
    // memory at the open's peak.
    static constexpr std::size_t kQueued = 5;

    explicit State(WorkspaceCache& owner) : cache(owner) {}

    // Begins the transaction at the first run, so a scan that hands nothing out (a reopen)
    // never holds the file's write lock for it.
    Result<void> begin();
    Result<void> write(std::span<const std::unique_ptr<Run>> runs);
    void write_runs();
    // Takes the rows of the documents left out of the answer back out, and out of
    // `digest`; false when one of them was not written.
    Result<bool> drop_left_out();
    // Lets the writer write what is queued and end, then drops its statement.
    void stop_writer();
    // Rolls the feed's transaction back, when one is open.
    void roll_back();

    WorkspaceCache& cache;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::unique_ptr<Run>> queued;
    std::size_t writing = 0;  // runs taken from `queued` and not yet written
    std::vector<std::unique_ptr<Run>> spare;
    bool ending = false;
    std::unique_ptr<Run> filling;  // the reader's, between begin_run and end_run
    std::vector<IndexRow> left;    // of the documents left out, the scan's thread's

    // The writer thread's alone until it is joined:
    std::optional<AppError> failure;
    bool twice = false;  // a key was fed twice
    IndexDigest digest;  // of the rows written
    std::optional<Statement> insert;
    std::jthread writer;  // last: it starts once everything it uses is in place
};

Result<void> WorkspaceCache::IndexFeed::State::begin() {
    KW_TRY(cache.follow_moved_file());
    sqlite3* db = cache.db_.get();
    KW_TRY(execute_batch(db, "BEGIN IMMEDIATE"));
    for (const char* sql : {"DELETE FROM cursors", "DELETE FROM stats"})
        KW_TRY(execute_batch(db, sql));
    KW_TRY(execute_batch(db, kDropIndexTriggers));
    // What an earlier open left is not compared row by row: every row is written anyway
    // by a scan that reads every file, and an emptied table takes them fastest.
    KW_TRY(execute_batch(db, "DELETE FROM search_index"));
    insert.emplace(KW_TRY(prepare(db, kInsertIndexRow)));
    return {};
}

Result<void> WorkspaceCache::IndexFeed::State::write(std::span<const std::unique_ptr<Run>> runs) {
    sqlite3* db = cache.db_.get();
    // A run's files come in the order their folder lists them, which scatters the keys:
    // in key order, a run's inserts into the key's index find their pages in the cache
    // (on L a quarter of the writing's time). The runs that waited are written as one:
    // the more keys in one order, the fewer of the index's pages each visit.
    std::vector<const IndexRow*> rows;
    std::size_t count = 0;
    for (const auto& run : runs)
        count += run->count;
    rows.reserve(count);
    for (const auto& run : runs) {
        for (std::size_t i = 0; i < run->count; ++i) {
            if (run->made[i])
                rows.push_back(&run->rows[i]);
        }
    }
    std::sort(rows.begin(), rows.end(),
              [](const IndexRow* a, const IndexRow* b) { return a->key() < b->key(); });
    for (const IndexRow* each : rows) {
        const IndexRow& row = *each;
        for (auto bound :
             {insert->bind_in_place(1, row.key()), insert->bind_in_place(2, row.entity_type()),
              insert->bind_in_place(3, row.entity_id()), insert->bind_in_place(4, row.content()),
              insert->bind_in_place(5, row.updated_at())}) {
            KW_TRY(std::move(bound));
        }
        KW_TRY(insert->run());
        if (sqlite3_changes(db) != 1) {
            twice = true;
            return {};
        }
        digest.add(row.checksum);
    }
    return {};
}

void WorkspaceCache::IndexFeed::State::write_runs() {
    bool begun = false;
    std::vector<std::unique_ptr<Run>> runs;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return ending || !queued.empty(); });
            if (queued.empty())
                return;
            // Every run waiting, at once; they still count as queued until written, so
            // the reader holds no more rows than before.
            for (auto& run : queued)
                runs.push_back(std::move(run));
            writing = runs.size();
            queued.clear();
        }
        // After a failure the runs are only handed back: the reader never waits for room.
        if (!failure && !twice) {
            Result<void> written = std::exchange(begun, true) ? Result<void>{} : begin();
            if (written)
                written = write(runs);
            if (!written)
                failure = std::move(written.error());
        }
        std::lock_guard lock(mutex);
        for (auto& run : runs)
            spare.push_back(std::move(run));
        runs.clear();
        writing = 0;
        changed.notify_all();
    }
}

Result<bool> WorkspaceCache::IndexFeed::State::drop_left_out() {
    if (left.empty())
        return true;
    sqlite3* db = cache.db_.get();
    auto remove = KW_TRY(prepare(db, kDeleteIndexRow));
    for (const IndexRow& row : left) {
        KW_TRY(remove.bind_in_place(1, row.key()));
        KW_TRY(remove.run());
        if (sqlite3_changes(db) != 1)
            return false;
        digest.sum -= row.checksum;
        --digest.count;
    }
    return true;
}

void WorkspaceCache::IndexFeed::State::stop_writer() {
    {
        std::lock_guard lock(mutex);
        ending = true;
        changed.notify_all();
    }
    writer.join();
    insert.reset();
}

void WorkspaceCache::IndexFeed::State::roll_back() {
    sqlite3* db = cache.db_.get();
    if (sqlite3_get_autocommit(db) == 0)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

WorkspaceCache::IndexFeed::IndexFeed(WorkspaceCache& cache)
    : state_(std::make_unique<State>(cache)) {
    state_->writer = std::jthread([state = state_.get()] { state->write_runs(); });
}

WorkspaceCache::IndexFeed::~IndexFeed() {
    if (!state_->writer.joinable())
        return;
    state_->stop_writer();
    state_->roll_back();
}

void WorkspaceCache::IndexFeed::begin_run(std::size_t count) {
    State& state = *state_;
    {
        std::lock_guard lock(state.mutex);
        if (!state.spare.empty()) {
            state.filling = std::move(state.spare.back());
            state.spare.pop_back();
        }
    }
    if (!state.filling)
        state.filling = std::make_unique<State::Run>();
    State::Run& run = *state.filling;
    run.count = count;
    if (run.rows.size() < count)
        run.rows.resize(count);
    run.made.assign(count, 0);
}

void WorkspaceCache::IndexFeed::decoded(std::size_t i, const workspace::EntityDocument& document) {
    State::Run& run = *state_->filling;
    make_row(run.rows[i], document);
    run.made[i] = 1;
}

void WorkspaceCache::IndexFeed::left_out(const workspace::EntityDocument& document) {
    make_row(state_->left.emplace_back(), document);
}

void WorkspaceCache::IndexFeed::end_run() {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.changed.wait(lock, [&] { return state.queued.size() + state.writing < State::kQueued; });
    state.queued.push_back(std::move(state.filling));
    state.changed.notify_all();
}

Result<void> WorkspaceCache::IndexFeed::finish(Documents documents, bool handed_all,
                                               std::string_view source) {
    State& state = *state_;
    state.stop_writer();
    sqlite3* db = state.cache.db_.get();
    if (state.failure) {
        state.roll_back();
        return std::unexpected(std::move(*state.failure));
    }
    // Every document of the answer was written as it stands, and every other one written
    // was named as left out: without those rows, the index holds the answer's, one per
    // document. Anything else (nothing fed, a key fed twice) is rebuilt from the answer.
    bool stands = handed_all && !state.twice && sqlite3_get_autocommit(db) == 0;
    if (stands) {
        auto dropped = state.drop_left_out();
        if (!dropped) {
            state.roll_back();
            return std::unexpected(std::move(dropped.error()));
        }
        stands = *dropped && state.digest.count == documents.size();
    }
    if (!stands) {
        state.roll_back();
        return state.cache.rebuild(documents, source);
    }
    Result<void> done = [&]() -> Result<void> {
        KW_TRY(execute_batch(db, kIndexTriggers));
        KW_TRY(keep_digest(db, state.digest.text(), source));
        return execute_batch(db, "COMMIT");
    }();
    state.roll_back();
    return done;
}

std::unique_ptr<WorkspaceCache::IndexFeed> WorkspaceCache::feed_index() {
    return std::make_unique<IndexFeed>(*this);
}

Result<void> WorkspaceCache::index_entity(std::string_view entity_type, std::string_view entity_id,
                                          std::string_view content, std::string_view updated_at) {
    KW_TRY(follow_moved_file());
    auto stmt = KW_TRY(prepare(db_.get(), kUpsertIndex));
    return upsert_index(stmt, entity_type, entity_id, content, updated_at);
}
std::string search_text(const workspace::EntityDocument& document) {
    std::string text;
    append_search_text(text, document);
    return text;
}
}  // namespace kithward_core::repositories::cache
