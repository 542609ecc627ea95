// The search index fed by a scan as it reads (WorkspaceCache::IndexFeed): whatever it is
// fed, it leaves what a rebuild of the answer leaves, digest included, or the file as it
// was when it fails or goes unfinished.
#include <optional>

#include "core/repositories/cache.hpp"
#include "core/worker_pool/worker_pool.hpp"
#include "tests/core/repositories/cache_test_util.hpp"
#include "tests/support/cases.hpp"

namespace kithward_core::repositories::cache {
namespace {

using namespace cache_test;
using workspace::EntityDocument;

EntityDocument indexed(std::string type, int n, std::string name) {
    EntityDocument d;
    d.envelope.type = std::move(type);
    d.envelope.id = *Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n));
    d.envelope.updated_at = *time::parse_rfc3339("2024-02-01T00:00:00.5Z");
    d.fields.emplace("name", std::move(name));
    return d;
}

// A run of files as a scan reads them: none where a file did not decode.
using FedRun = std::vector<std::optional<EntityDocument>>;

// Feeds `runs` as a scan would, each run's documents on the workers, then names `left`.
void feed(WorkspaceCache::IndexFeed& feed, const std::vector<FedRun>& runs,
          const std::vector<EntityDocument>& left) {
    for (const FedRun& run : runs) {
        feed.begin_run(run.size());
        worker_pool::for_each_index(
            run.size(),
            [&](std::size_t i) {
                if (run[i])
                    feed.decoded(i, *run[i]);
            },
            1, 1);
        feed.end_run();
    }
    for (const EntityDocument& document : left)
        feed.left_out(document);
}

// What an earlier open left: rows of other documents, a digest, cursors and stats.
void leave_an_earlier_index(const fs::path& path) {
    auto cache = WorkspaceCache::open(path);
    ASSERT_TRUE(cache.has_value());
    ASSERT_TRUE(cache->rebuild(
        std::vector<EntityDocument>{indexed("person", 900, "Old"), indexed("tag", 901, "old")}));
    RawDatabase raw(path);
    raw.exec("INSERT INTO cursors VALUES('k', 'v'); INSERT INTO stats VALUES('k', 'v')");
}

std::vector<std::string> index_of(const fs::path& path) {
    RawDatabase raw(path);
    std::vector<std::string> rows = raw.rows("SELECT * FROM search_index ORDER BY cache_key");
    for (const std::string& digest : raw.rows("SELECT digest FROM search_index_digest"))
        rows.push_back("digest " + digest);
    for (const std::string& row : raw.rows("SELECT * FROM cursors UNION ALL SELECT * FROM stats"))
        rows.push_back("kept " + row);
    return rows;
}

// Every way a feed can end: the rows fed stand (less those left out), or the answer is
// rebuilt because they cannot; either way the file holds what rebuild(answer) leaves.
TEST_F(CacheTest, AFedIndexIsWhatARebuildOfTheAnswerLeaves) {
    const EntityDocument ann = indexed("person", 1, "Ann");
    const EntityDocument bo = indexed("person", 2, "Bo");
    const EntityDocument tag = indexed("tag", 2, "friends");  // Bo's id in another kind
    const EntityDocument cy = indexed("person", 3, "Cy");
    std::vector<FedRun> many(3);
    std::vector<EntityDocument> all;
    for (int i = 0; i < 3000; ++i) {
        all.push_back(indexed(i % 2 ? "person" : "interaction", 10 + i, fmt::format("n{}", i)));
        many[static_cast<std::size_t>(i) % 3].push_back(all.back());
    }
    many[1].push_back(std::nullopt);
    // More runs than the reader may leave unwritten: it waits for the writer, which takes
    // the runs waiting together.
    std::vector<FedRun> runs_of_ten(all.size() / 10);
    for (std::size_t i = 0; i < all.size(); ++i)
        runs_of_ten[i / 10].push_back(all[i]);
    std::vector<FedRun> twice_apart = {{ann}, {bo}, {cy}, {tag}, {indexed("person", 1, "Old Ann")}};
    struct Case {
        const char* name;
        std::vector<FedRun> runs;
        std::vector<EntityDocument> left;
        std::vector<EntityDocument> answer;
        bool handed_all = true;
    };
    const Case cases[] = {
        {"one run", {{ann, bo}}, {}, {ann, bo}},
        {"runs out of key order with files that did not decode",
         {{cy, std::nullopt}, {bo, ann}},
         {},
         {ann, bo, cy}},
        {"documents left out", {{ann, tag}, {bo}}, {tag, bo}, {ann}},
        {"thousands of rows", many, {}, all},
        {"hundreds of runs", runs_of_ten, {}, all},
        {"nothing fed", {}, {}, {ann}},
        {"an empty answer", {}, {}, {}},
        {"not every document handed out", {{ann, cy}}, {}, {ann, bo}, false},
        {"a document of the answer not fed", {{ann}}, {}, {ann, bo}},
        {"a document left out unnamed", {{ann, cy}}, {}, {ann}},
        {"a document named left out never fed", {{ann}}, {bo}, {ann}},
        {"a key fed twice", {{indexed("person", 1, "Old Ann")}, {ann}}, {}, {ann}},
        {"a key fed twice runs apart", twice_apart, {}, {ann, bo, cy, tag}},
    };
    kithward_test::for_each_case(cases, [&](const Case& c) {
        const fs::path fed = dir_.root() / c.name / "fed.sqlite3";
        const fs::path rebuilt = dir_.root() / c.name / "rebuilt.sqlite3";
        leave_an_earlier_index(fed);
        leave_an_earlier_index(rebuilt);
        std::vector<const EntityDocument*> answer;
        for (const EntityDocument& document : c.answer)
            answer.push_back(&document);
        // Where the documents came from is kept beside the digest, as a rebuild keeps it.
        constexpr std::string_view kSource = "0123456789abcdef:build";
        {
            auto cache = WorkspaceCache::open(rebuilt);
            ASSERT_TRUE(cache->rebuild(answer, kSource));
        }
        {
            auto cache = WorkspaceCache::open(fed);
            auto index = cache->feed_index();
            feed(*index, c.runs, c.left);
            ASSERT_TRUE(index->finish(answer, c.handed_all, kSource));
        }
        EXPECT_EQ(index_of(fed), index_of(rebuilt));
    });
}

// A feed the file refuses fails with the database's error, and one that goes unfinished
// (an open that fails before it) writes nothing: the index is as it was.
TEST_F(CacheTest, AFeedThatFailsOrGoesUnfinishedLeavesTheIndexAsItWas) {
    struct Case {
        const char* name;
        bool finished;
    };
    const Case cases[] = {{"refused", true}, {"unfinished", false}};
    kithward_test::for_each_case(cases, [&](const Case& c) {
        const fs::path path = dir_.root() / c.name / "cache.sqlite3";
        leave_an_earlier_index(path);
        RawDatabase(path).exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON search_index "
            "WHEN NEW.content = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END");
        const std::vector<std::string> before = index_of(path);
        const EntityDocument ann = indexed("person", 1, "Ann");
        const EntityDocument boom = indexed("person", 2, "boom");
        auto cache = WorkspaceCache::open(path);
        {
            auto index = cache->feed_index();
            feed(*index, {{ann}, {c.finished ? boom : ann}, {ann}}, {});
            if (c.finished) {
                auto done = index->finish(std::vector<const EntityDocument*>{&ann, &boom}, true);
                ASSERT_FALSE(done.has_value());
                EXPECT_EQ(done.error(), AppError::internal("缓存数据库操作失败：refused"));
            }
        }
        EXPECT_EQ(index_of(path), before);
        // The cache is whole afterwards: a rebuild goes through.
        ASSERT_TRUE(cache->rebuild(std::vector<EntityDocument>{ann}));
        EXPECT_EQ(RawDatabase(path).rows("SELECT content FROM search_index"),
                  std::vector<std::string>{"Ann"});
    });
}

}  // namespace
}  // namespace kithward_core::repositories::cache
