// The SQLite side store beside the workspace: a text index of the open workspace's
// entities (rebuilt at every open, read by nothing yet), a metadata row, two tables kept
// empty, the outbox table `pending_operations` of writes that wait for the workspace
// folder, and the files of the last scan of one workspace (`scan_origin`, `scan_files`:
// saved_scan.hpp) that let the next open skip reading what did not change. Everything but
// the outbox can be rebuilt from the folder. A file written before the scan tables existed
// gets them empty, so its first open reads every file. One cache file serves
// every workspace the user opens, so each outbox row records the `workspace_id` of the
// workspace it was queued for, and the outbox calls take that id.
// Threading: one connection, opened without SQLite's own mutex; it is used only under the
// workspace service's lock, never by two threads at once. A WorkspaceCache may be moved to
// another thread between uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/repositories/sqlite.hpp"
#include "core/workspace/change_feed.hpp"
#include "core/workspace/decoded_sink.hpp"
#include "core/workspace/saved_scan.hpp"
#include "core/workspace/types.hpp"

struct sqlite3;

namespace kithward_core::repositories::cache {

// One outbox row, fields in column order.
struct PendingOperation {
    std::string operation_id;
    std::string entity_type;
    std::string entity_id;
    std::optional<std::int64_t> expected_revision;
    std::string operation_json;
    std::string created_at;  // RFC 3339, ending in +00:00: the time of the save

    bool operator==(const PendingOperation&) const = default;
};

class WorkspaceCache {
  public:
    // Creates the missing parent folders, opens (or creates) the database file and brings
    // its schema up to date. Failures: workspace_unavailable "无法创建缓存目录：{}" and
    // "无法打开缓存数据库：{}"; internal "缓存数据库操作失败：{}" when the file is no
    // database or the schema cannot be written. `racy_ns` exists for tests: how long the
    // file must have stood unchanged before an empty outbox listing is answered again
    // without a look into it (try_list_pending).
    static Result<WorkspaceCache> open(
        const std::filesystem::path& path,
        std::int64_t racy_ns = workspace::change_feed::kRacyNanoseconds);
    // open, except that a file SQLite finds damaged (not a database, or corrupt) is moved
    // aside under the name "<file>.damaged-<seconds since 1970>" (with its journal) and a
    // fresh cache takes its place: the index is rebuilt from the folder at every open, and
    // the outbox rows of a damaged file cannot be read anyway. The file set aside keeps
    // them for a rescue by hand. Other failures are open's.
    static Result<WorkspaceCache> open_or_replace_damaged(const std::filesystem::path& path);
    // A private database that vanishes, outbox included, with this object.
    static Result<WorkspaceCache> open_in_memory();
    // A second connection to the cache file at `path`, for the kept files of a scan alone
    // (save_scan), used on a thread of its own beside the connection that owns the file.
    // It never follows a file moved or replaced meanwhile: the owner's connection carries
    // the outbox over, and what this one writes into the old file is only a lost shortcut.
    static Result<WorkspaceCache> open_scan_writer(const std::filesystem::path& path);

    WorkspaceCache(WorkspaceCache&&) noexcept = default;
    WorkspaceCache& operator=(WorkspaceCache&&) noexcept = default;
    ~WorkspaceCache() = default;

    // Empties cursors and stats and makes search_index hold exactly one row per document
    // (key "type/id", the type, the id, search_text(), updated_at ending in +00:00; a later
    // document of the same key wins), all in one transaction: a failure leaves the tables
    // as they were, and a large workspace costs one commit instead of one per entity.
    // Rows that already hold the right values are left alone, so reopening an unchanged
    // workspace writes next to nothing; and when the index still carries the digest this
    // method left of the same rows, it is not even read back.
    Result<void> rebuild(std::span<const workspace::EntityDocument> documents = {});
    // The same over documents that live apart (a scan's). `source`, when not empty, names
    // what the documents were made from such that an equal source makes equal documents
    // (a scan's ScanCache::source_digest with the build's stamp): it is kept beside the
    // digest, and while the index carries the digest of a rebuild from the same source,
    // the rows are not even made to be compared with it.
    Result<void> rebuild(std::span<const workspace::EntityDocument* const> documents,
                         std::string_view source = {});
    // The same rebuild made beside the first scan of a workspace (IndexFeed): nothing else
    // may use this cache until the feed has finished or gone.
    class IndexFeed;
    std::unique_ptr<IndexFeed> feed_index();
    // Upserts one search_index row on its own (autocommit).
    Result<void> index_entity(std::string_view entity_type, std::string_view entity_id,
                              std::string_view content, std::string_view updated_at);

    // Replaces the workspace's outbox row of (entity_type, entity_id) by this one, stamped
    // with the current time, in one transaction.
    Result<void> save_pending(std::string_view workspace_id, std::string_view operation_id,
                              std::string_view entity_type, std::string_view entity_id,
                              std::optional<std::int64_t> expected_revision,
                              std::string_view operation_json);
    // The workspace's outbox rows in replay order: created_at, then operation_id. Every
    // command's scan asks, and the outbox is nearly always empty: a listing that found no
    // row stands, without a look into the file, until this cache writes the outbox or the
    // file's identity (change_feed::FileIdentity) changes, which any other connection's
    // commit does. It stands only when the file had been still for racy_ns before that
    // listing, since timestamps are coarse.
    Result<std::vector<PendingOperation>> try_list_pending(std::string_view workspace_id);
    Result<void> delete_pending(std::string_view operation_id);
    // Removes the workspace's rows of one entity, whatever their entity_type text.
    Result<void> delete_pending_of_entity(std::string_view workspace_id,
                                          std::string_view entity_id);
    // Gives rows that were queued before rows recorded their workspace to `workspace_id`.
    // Until this change such rows were laid over whichever workspace was open; the service
    // hands them to the first workspace opened afterwards, normally the one that was open
    // when they were queued, so no queued write is silently dropped.
    Result<void> claim_unowned_pending(std::string_view workspace_id);

    // The kept files of the workspace whose canonical root is `root`, as this build of the
    // program (`program`, saved_scan::program_stamp) kept them, handed to `take` a batch
    // at a time in the order of a scan: the kinds by their texts, then the buckets by
    // number. Files that another workspace or another build left are not handed out.
    Result<void> load_saved_scan(
        std::string_view root, std::string_view program,
        const std::function<void(std::vector<workspace::saved_scan::SavedBucket>&)>& take);
    // One transaction in which `write` changes the kept files through the sink it is given;
    // when they were another workspace's or another build's, they are dropped first. A
    // failure leaves every kept file as it was.
    Result<void> save_scan(std::string_view root, std::string_view program,
                           const std::function<Result<void>(workspace::saved_scan::Sink&)>& write);

  private:
    explicit WorkspaceCache(sqlite::Connection db, std::filesystem::path path = {})
        : db_(std::move(db)), path_(std::move(path)) {}
    // An outbox listing that found no row of `workspace_id`, with the identity of the file
    // taken before it (none in memory, where only this connection writes).
    struct NoneWaiting {
        std::string workspace_id;
        std::optional<workspace::change_feed::FileIdentity> file;
    };
    // Whether the last empty listing of `workspace_id` still answers for the outbox, given
    // the file's identity now.
    bool none_waiting(std::string_view workspace_id,
                      const std::optional<workspace::change_feed::FileIdentity>& file) const;
    // The identity of the file at path_, none in memory or when it cannot be read.
    std::optional<workspace::change_feed::FileIdentity> file_identity() const;
    static Result<WorkspaceCache> from_connection(sqlite::Connection db,
                                                  std::filesystem::path path);
    // When the file this connection has open is no longer the one at its path (deleted,
    // moved or replaced while the program runs), SQLite refuses every further write and
    // the outbox would end with the process. Then a cache is opened at the path again and
    // every outbox row the old connection still reads is carried into it.
    Result<void> follow_moved_file();

    sqlite::Connection db_;
    std::filesystem::path path_;  // empty in memory
    // try_list_pending's statement on db_, prepared at its first use; declared after db_
    // so that it is finalised before the connection closes.
    std::unique_ptr<sqlite::Statement> list_pending_;
    std::optional<NoneWaiting> none_waiting_;  // cleared by every write of the outbox
    std::int64_t racy_ns_ = workspace::change_feed::kRacyNanoseconds;
    bool local_ = false;  // the file is on a file system only this machine writes
};

// A rebuild of the search index fed by a scan that reads every file afresh, as its sink:
// each document's row is made on the thread that decoded it, and written by a thread of
// the feed's own, inside one transaction, while the reading goes on, instead of after it.
// `finish` with the scan's answer leaves what rebuild() would and commits; a feed that goes
// unfinished leaves the file as it was. Until then the feed's thread holds the cache's
// connection: the cache must outlive the feed, and nothing else may use it meanwhile.
class WorkspaceCache::IndexFeed final : public workspace::DecodedSink {
  public:
    explicit IndexFeed(WorkspaceCache& cache);
    IndexFeed(const IndexFeed&) = delete;
    IndexFeed& operator=(const IndexFeed&) = delete;
    ~IndexFeed() override;

    void begin_run(std::size_t count) override;
    void decoded(std::size_t i, const workspace::EntityDocument& document) override;
    void end_run() override;
    void left_out(const workspace::EntityDocument& document) override;

    // Makes search_index hold exactly the rows of `documents` (a later document of a key
    // wins), as rebuild(documents, source) would. `handed_all` says that the scan which
    // answered `documents` handed every one of them to this feed as it stands
    // (ScanWork::handed_all); without it, the rows fed are dropped and the index is
    // rebuilt from `documents`.
    Result<void> finish(std::span<const workspace::EntityDocument* const> documents,
                        bool handed_all, std::string_view source = {});

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The search text of a document: the non-empty string values of "name", "nickname",
// "phone", "wechat", "email", "telegram", "notes", "title", "summary", "description" in
// this order, then the first 200 characters (Unicode scalar values) of a non-empty body,
// joined by single spaces.
std::string search_text(const workspace::EntityDocument& document);

}  // namespace kithward_core::repositories::cache
