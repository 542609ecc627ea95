// The workspace cache's search index and rebuilds, the kept scan files and the search text.
#include "core/repositories/cache.hpp"

#include "tests/core/repositories/cache_test_util.hpp"
#include "tests/support/cases.hpp"

namespace kithward_core::repositories::cache {
namespace {

using namespace cache_test;

// Builds a document whose only field is "name", the field the search text puts first. The id and
// time are dereferenced unchecked, so callers pass valid UUID and RFC 3339 texts.
workspace::EntityDocument indexed(std::string type, std::string_view id, std::string name,
                                  std::string_view updated_at) {
    workspace::EntityDocument d;
    d.envelope.type = std::move(type);
    d.envelope.id = *Uuid::parse(id);
    d.envelope.updated_at = *time::parse_rfc3339(updated_at);
    d.fields.emplace("name", std::move(name));
    return d;
}

// A rebuild of `documents` told that they were made from `source`.
Result<void> rebuild_from(WorkspaceCache& cache,
                          const std::vector<workspace::EntityDocument>& documents,
                          std::string_view source) {
    // The vector holds pointers into `documents`, which must outlive the call. The span overload
    // also takes the source that the rebuild keeps beside the index's digest.
    std::vector<const workspace::EntityDocument*> each;
    for (const workspace::EntityDocument& document : documents)
        each.push_back(&document);
    return cache.rebuild(std::span<const workspace::EntityDocument* const>(each), source);
}

// Three fixed ids. kId3 is used under two types below to show that a row's key joins type and id.
constexpr std::string_view kId1 = "00000000-0000-4000-8000-000000000001";
constexpr std::string_view kId2 = "00000000-0000-4000-8000-000000000002";
constexpr std::string_view kId3 = "00000000-0000-4000-8000-000000000003";

// Rows read back as cache_key|entity_type|entity_id|content|updated_at. The second call on
// person/p1 replaces that row rather than adding one, while tag/p1 gets a row of its own because
// the key starts with the type.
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
    // Builds the first three columns of a row: "type/id|type|id".
    auto key = [](std::string_view type, std::string_view id) {
        return std::string(type) + "/" + std::string(id) + "|" + std::string(type) + "|" +
               std::string(id);
    };
    // A stale row and rows in cursors and stats; the rebuild must remove all of them (checked
    // below).
    ASSERT_TRUE(cache.index_entity("person", "stale", "old", "2020-01-01T00:00:00+00:00"));
    raw.exec("INSERT INTO cursors VALUES('k', 'v'); INSERT INTO stats VALUES('k', 'v')");

    // Two entries share person/kId2. The later one, Bo Li, must be the only row for that key, and
    // kId3 appears as both relationship and relationship_type.
    std::vector<workspace::EntityDocument> documents = {
        indexed("person", kId2, "Bo", "2024-02-02T00:00:00.5Z"),
        indexed("organization", kId1, "Acme", "2024-02-01T00:00:00Z"),
        indexed("relationship_type", kId3, "friend", "2024-02-03T00:00:00Z"),
        indexed("relationship", kId3, "link", "2024-02-03T00:00:00Z"),
        indexed("person", kId2, "Bo Li", "2024-02-04T00:00:00Z"),  // the later one wins
    };
    ASSERT_TRUE(cache.rebuild(documents));
    // Rows are in cache_key order, and times are written with +00:00 for Z: the .5 second of the
    // first Bo is gone because Bo Li's time replaced it.
    const std::vector<std::string> expected = {
        key("organization", kId1) + "|Acme|2024-02-01T00:00:00+00:00",
        key("person", kId2) + "|Bo Li|2024-02-04T00:00:00+00:00",
        key("relationship", kId3) + "|link|2024-02-03T00:00:00+00:00",
        key("relationship_type", kId3) + "|friend|2024-02-03T00:00:00+00:00",
    };
    EXPECT_EQ(raw.rows(index_query), expected);
    // A rebuild leaves cursors and stats empty.
    EXPECT_TRUE(raw.rows("SELECT * FROM cursors UNION ALL SELECT * FROM stats").empty());

    // Rows that differ in any column are rewritten; rows that match are left as they are.
    raw.exec("UPDATE search_index SET content = 'tampered' WHERE entity_type = 'organization'");
    raw.exec("UPDATE search_index SET entity_id = 'x' WHERE entity_type = 'relationship'");
    // The trigger records every key that an UPDATE touches, so the next rebuild shows exactly
    // which rows it rewrote.
    raw.exec(
        "CREATE TABLE writes(key TEXT); CREATE TRIGGER seen AFTER UPDATE ON search_index "
        "BEGIN INSERT INTO writes VALUES(NEW.cache_key); END");
    ASSERT_TRUE(cache.rebuild(documents));
    EXPECT_EQ(raw.rows(index_query), expected);
    // Only the two damaged rows are written; the two matching rows get no UPDATE at all.
    EXPECT_EQ(raw.rows("SELECT key FROM writes ORDER BY key"),
              (std::vector<std::string>{"organization/" + std::string(kId1),
                                        "relationship/" + std::string(kId3)}));

    // A rebuild with no documents leaves the index empty.
    ASSERT_TRUE(cache.rebuild());
    EXPECT_TRUE(raw.rows(index_query).empty());
}

// A large workspace's rows are compared and written a run of a few thousand at a time:
// what differs anywhere, across the ends of the runs, is found and only that rewritten.
TEST_F(CacheTest, ARebuildOfManyDocumentsRewritesOnlyWhatDiffers) {
    auto cache = open();
    RawDatabase raw(cache_path());
    // 10000 rows, enough that the comparison spans several runs.
    constexpr std::size_t kCount = 10000;
    // Ids end in the decimal index padded to 12 digits; for example, 42 gives
    // 00000000-0000-4000-8000-000000000042.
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
        // Even indexes get their content damaged and odd ones their updated_at, so both columns
        // are compared.
        raw.exec(i % 2 == 0
                     ? "UPDATE search_index SET content = 'x' WHERE cache_key = '" + key + "'"
                     : "UPDATE search_index SET updated_at = 'x' WHERE cache_key = '" + key + "'");
    }
    // Index 5000 is a person (5000 % 3 == 2); its row is dropped and must come back through an
    // INSERT.
    raw.exec("DELETE FROM search_index WHERE cache_key = 'person/" + id_of(5000) + "'");
    // A row no document names; the count of 10000 below shows the rebuild deletes it. No trigger
    // watches deletes, so it is not among the expected writes.
    raw.exec("INSERT INTO search_index VALUES('person/stale', 'person', 'stale', 'old', 'x')");
    raw.exec(
        "CREATE TABLE writes(key TEXT); CREATE TRIGGER updated AFTER UPDATE ON search_index "
        "BEGIN INSERT INTO writes VALUES(NEW.cache_key); END; CREATE TRIGGER inserted AFTER "
        "INSERT ON search_index BEGIN INSERT INTO writes VALUES(NEW.cache_key); END");
    ASSERT_TRUE(cache.rebuild(documents));
    // The expected writes are the eight damaged keys plus the re-inserted person 5000, sorted to
    // match ORDER BY key.
    std::vector<std::string> expected_writes;
    for (std::size_t i : tampered)
        expected_writes.push_back(fmt::format("{}/{}", i % 3 == 0 ? "tag" : "person", id_of(i)));
    expected_writes.push_back("person/" + id_of(5000));
    std::sort(expected_writes.begin(), expected_writes.end());
    EXPECT_EQ(raw.rows("SELECT key FROM writes ORDER BY key"), expected_writes);
    EXPECT_EQ(raw.rows("SELECT count(*) FROM search_index"), std::vector<std::string>{"10000"});
    // Spot checks that repaired and re-added rows hold their document's values, with the time
    // normalized to +00:00.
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
    // Three documents, each changed by one case; every case starts from its own copy.
    const Documents base = {
        indexed("person", kId1, "Ann", "2024-01-01T00:00:00Z"),
        indexed("person", kId2, "Bo", "2024-01-01T00:00:00Z"),
        indexed("tag", kId3, "friends", "2024-01-01T00:00:00Z"),
    };
    struct Case {
        const char* name;
        std::function<void(Documents&)> change;
    };
    // The cases aim at what a cheap comparison would miss. "AnnB" + "o" joins to the same "AnnBo"
    // as "Ann" + "Bo", and a swap keeps the same set of names while changing which id holds each.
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
             // A difference of only the fractional second, which must still reach the updated_at
             // column.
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
        // Each case gets its own directory, so no file carries over between cases.
        const fs::path path = dir_.root() / fmt::format("case{}", n++) / "cache.sqlite3";
        const fs::path fresh = path.parent_path() / "fresh.sqlite3";
        {
            auto cache = WorkspaceCache::open(path);
            ASSERT_TRUE(cache.has_value());
            // The second rebuild of base finds the index exactly as the first left it; the third
            // must still apply every change.
            ASSERT_TRUE(cache->rebuild(base));
            ASSERT_TRUE(cache->rebuild(base));
            ASSERT_TRUE(cache->rebuild(changed));
            // Documents of another source than the last rebuild's are compared row by row.
            ASSERT_TRUE(rebuild_from(*cache, base, "base"));
            ASSERT_TRUE(rebuild_from(*cache, base, "base"));
            ASSERT_TRUE(rebuild_from(*cache, changed, "changed"));
            // A fresh file rebuilt straight from the changed documents is the reference the reused
            // file must match.
            auto other = WorkspaceCache::open(fresh);
            ASSERT_TRUE(other.has_value());
            ASSERT_TRUE(other->rebuild(changed));
        }
        const char* query = "SELECT * FROM search_index ORDER BY cache_key";
        EXPECT_EQ(RawDatabase(path).rows(query), RawDatabase(fresh).rows(query));
    }
}

// Whatever changes the index after a rebuild, this program's own upsert included, leaves
// the next rebuild nothing to trust: it compares every row again, even of documents made
// from the same source.
TEST_F(CacheTest, AChangeOfTheIndexAfterARebuildIsUndoneByTheNext) {
    const std::vector<workspace::EntityDocument> documents = {
        indexed("person", kId1, "Ann", "2024-01-01T00:00:00Z"),
        indexed("person", kId2, "Bo", "2024-01-01T00:00:00Z"),
    };
    // The key of the row that the upsert, update and delete cases change.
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
        // Rebuilding with a source records that source beside the digest; the second rebuild below
        // uses the same source.
        ASSERT_TRUE(rebuild_from(*cache, documents, "source"));
        RawDatabase raw(path);
        const std::vector<std::string> rebuilt = raw.rows(query);
        ASSERT_EQ(rebuilt.size(), 2u);
        c.change(*cache, raw);
        // Asserts that the change really altered the index, otherwise the check after the second
        // rebuild would prove nothing.
        ASSERT_NE(raw.rows(query), rebuilt);
        // Same source as before, yet every change made after the rebuild must be undone.
        ASSERT_TRUE(rebuild_from(*cache, documents, "source"));
        EXPECT_EQ(raw.rows(query), rebuilt);
    }
}

// Documents said to come from the source the index's digest names are taken to be the
// documents of the last rebuild, whose rows the digest vouches for: their rows are not made
// (so a caller that named a wrong source would find its changes missing). Any other source,
// or none, has the rows made and compared.
TEST_F(CacheTest, DocumentsOfTheSourceOfTheLastRebuildAreNotMadeIntoRowsAgain) {
    const std::vector<workspace::EntityDocument> documents = {
        indexed("person", kId1, "Ann", "2024-01-01T00:00:00Z"),
        indexed("person", kId2, "Bo", "2024-01-01T00:00:00Z"),
    };
    std::vector<workspace::EntityDocument> changed = documents;
    // Only the second name changes; its row shows whether the changed documents were made into
    // rows.
    changed[1].fields["name"] = std::string("Zed");
    const char* query = "SELECT content FROM search_index ORDER BY cache_key";
    struct Case {
        const char* name;
        std::string_view source;  // of the rebuild of the changed documents
        std::vector<std::string> rows;
    };
    // With the digest's own source the change is not applied and "Bo" stays. Any other source, or
    // an empty one, makes and compares rows, giving "Zed".
    const Case cases[] = {
        {"the same source", "source", {"Ann", "Bo"}},
        {"another source", "other", {"Ann", "Zed"}},
        {"no source", "", {"Ann", "Zed"}},
    };
    int n = 0;
    kithward_test::for_each_case(cases, [&](const Case& c) {
        const fs::path path = dir_.root() / fmt::format("source{}", n++) / "cache.sqlite3";
        auto cache = WorkspaceCache::open(path);
        ASSERT_TRUE(cache.has_value());
        ASSERT_TRUE(rebuild_from(*cache, documents, "source"));
        ASSERT_TRUE(rebuild_from(*cache, changed, c.source));
        RawDatabase raw(path);
        EXPECT_EQ(raw.rows(query), c.rows);
        // The source goes with the digest: a rebuild without one is compared again next.
        ASSERT_TRUE(rebuild_from(*cache, documents, ""));
        ASSERT_TRUE(rebuild_from(*cache, changed, "source"));
        EXPECT_EQ(raw.rows(query), (std::vector<std::string>{"Ann", "Zed"}));
    });
}

TEST_F(CacheTest, AFailedRebuildLeavesTheIndexAsItWas) {
    auto cache = open();
    RawDatabase raw(cache_path());
    std::vector<workspace::EntityDocument> before = {
        indexed("person", kId1, "Ann", "2024-01-01T00:00:00Z"),
        indexed("person", kId2, "Bo", "2024-01-01T00:00:00Z"),
    };
    ASSERT_TRUE(cache.rebuild(before));
    // A successful rebuild empties stats, so this row surviving shows that the failed one was
    // rolled back.
    raw.exec("INSERT INTO stats VALUES('k', 'v')");
    // The trigger aborts any insert whose content is 'boom'; kId3 is new, so the failing rebuild
    // has to insert it.
    raw.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON search_index "
        "WHEN NEW.content = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::vector<workspace::EntityDocument> failing = {
        indexed("person", kId1, "changed", "2024-03-01T00:00:00Z"),
        indexed("person", kId3, "boom", "2024-03-01T00:00:00Z"),
    };
    auto rebuilt = cache.rebuild(failing);
    ASSERT_FALSE(rebuilt.has_value());
    // The error carries the database's message, "refused", after the cache's fixed prefix.
    EXPECT_EQ(rebuilt.error(), AppError::internal("缓存数据库操作失败：refused"));
    // Ann's row is not "changed", although that document comes first in the failing rebuild.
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

// Removals run before puts, all under EntityKind::Person, and the first failing sink call ends the
// save with its error.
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
        // The second save removes bucket 1 and replaces bucket 2's bytes, leaving only
        // person/2=r2b.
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
    // A save under a new build drops the previous build's buckets, so build-1 reads back empty
    // afterwards.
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
    // Each of these rows has one value unlike those of the kept rows, and none of them may reach
    // the caller.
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
    // Bucket b's payload has (b * 131) % 9000 filler bytes after a kind:bucket prefix, so sizes
    // range from a few bytes to several database pages and every bucket's bytes differ.
    auto bytes = [](EntityKind kind, std::uint32_t bucket) {
        // Sizes from a few bytes to several pages, so rows spill over onto pages of their own.
        return fmt::format(
            "{}:{}:{}", workspace::kind_text(kind), bucket,
            std::string((bucket * 131) % 9000, static_cast<char>('a' + bucket % 26)));
    };
    // Writes every bucket of the four kinds in the order of `kinds`, which is not the order
    // expected on reading.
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
    // The expected order is kinds sorted by their text, then buckets from 0 up.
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
    // Each batch must be non-empty and carry exactly the bytes written for its bucket; the order
    // across all batches must match `expected`.
    ASSERT_TRUE(cache.load_saved_scan("/w/a", "build-1", [&](auto& batch) {
        EXPECT_FALSE(batch.empty());
        largest = std::max(largest, batch.size());
        for (const auto& kept : batch) {
            EXPECT_EQ(kept.files, bytes(kept.kind, kept.bucket));
            came.emplace_back(kept.kind, kept.bucket);
        }
    }));
    // No batch holds more than 16 buckets, however many are kept.
    EXPECT_LE(largest, 16u);
    EXPECT_EQ(came, expected);
}

// Builds a file with only the old pending table and cache_meta; opening it must add the scan
// tables, empty and usable.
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

// A person document with the given fields and an optional body. Its id and time are left at their
// defaults, since search_text is only given what it reads.
workspace::EntityDocument document(json::Object fields, std::optional<std::string> body) {
    workspace::EntityDocument d;
    d.envelope.type = "person";
    d.fields = std::move(fields);
    d.body = std::move(body);
    return d;
}

// The text fields join with single spaces in a fixed order (name, nickname, phone, wechat, email,
// telegram, notes, title, summary, description), whatever the key order. "other" is left out, and
// so are empty, null, number and array values. The body is cut to 200 characters, not bytes: 250
// three-byte characters give the first 600 bytes, and 201 four-byte ones give 800.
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
    const kithward_test::NamedCase<workspace::EntityDocument, std::string> cases[] = {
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
    // for_each_case runs each named case; search_text is a free function, so these cases need no
    // cache file.
    kithward_test::for_each_case(
        cases, [&](const auto& c) { EXPECT_EQ(search_text(c.input), c.expected); });
}

}  // namespace
}  // namespace kithward_core::repositories::cache
