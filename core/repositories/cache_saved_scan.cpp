#include "core/repositories/cache.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/repositories/cache_sql.hpp"
#include "core/repositories/sqlite.hpp"

namespace kithward_core::repositories::cache {
namespace {

using detail::execute_batch;
using detail::in_transaction;
using detail::prepare;
using sqlite::Statement;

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

class ScanFileWriter final : public workspace::saved_scan::Sink {
  public:
    ScanFileWriter(sqlite3* db, Statement put, Statement remove)
        : db_(db), put_(std::move(put)), remove_(std::move(remove)) {}

    Result<void> clear() override { return execute_batch(db_, "DELETE FROM scan_files"); }
    Result<void> put(workspace::EntityKind kind, std::uint32_t bucket,
                     std::string_view files) override {
        KW_TRY(put_.bind(1, static_cast<std::int64_t>(kind)));
        KW_TRY(put_.bind(2, static_cast<std::int64_t>(bucket)));
        KW_TRY(put_.bind_blob_in_place(3, files));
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
}  // namespace kithward_core::repositories::cache
