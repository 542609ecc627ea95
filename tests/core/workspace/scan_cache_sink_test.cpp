// The documents a scan hands its sink (DecodedSink): a scan that reads every file afresh
// hands out each decoded document once, as it stands in the answer, and names again the
// ones the answer leaves out; any other scan hands out nothing.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "tests/core/workspace/scan_cache_test_util.hpp"
#include "tests/support/cases.hpp"

namespace {

using namespace kithward_test::scan_cache_test;

// What a sink was handed, run by run, on the threads the scan uses.
class RecordingSink final : public ws::DecodedSink {
  public:
    void begin_run(std::size_t count) override {
        EXPECT_FALSE(in_run_) << "runs overlap";
        in_run_ = true;
        run_.assign(count, std::nullopt);
        ++runs;
    }
    void decoded(std::size_t i, const ws::EntityDocument& document) override {
        EXPECT_FALSE(run_[i].has_value()) << "file " << i << " handed out twice";
        run_[i] = document;
    }
    void end_run() override {
        for (std::optional<ws::EntityDocument>& document : run_) {
            if (document)
                handed.push_back(std::move(*document));
        }
        in_run_ = false;
    }
    void left_out(const ws::EntityDocument& document) override {
        EXPECT_FALSE(in_run_) << "named as left out while its run is read";
        left.push_back(document);
    }

    std::vector<ws::EntityDocument> handed;
    std::vector<ws::EntityDocument> left;
    std::size_t runs = 0;

  private:
    std::vector<std::optional<ws::EntityDocument>> run_;
    bool in_run_ = false;
};

std::string key_of(const ws::EntityDocument& document) {
    return document.envelope.type + "/" + document.envelope.id.to_string();
}

// The answer is what was handed out less what was named as left out, document for
// document; nothing was handed out twice and nothing named that was not handed out.
void expect_answer_handed(const ws::WorkspaceScan& answer, const RecordingSink& sink) {
    std::map<std::string, const ws::EntityDocument*> handed;
    for (const ws::EntityDocument& document : sink.handed)
        EXPECT_TRUE(handed.emplace(key_of(document), &document).second)
            << key_of(document) << " handed out twice";
    for (const ws::EntityDocument& document : sink.left) {
        auto found = handed.find(key_of(document));
        ASSERT_NE(found, handed.end()) << key_of(document) << " left out, never handed out";
        EXPECT_EQ(*found->second, document);
        handed.erase(found);
    }
    EXPECT_EQ(handed.size(), answer.entities.size()) << describe(answer);
    for (const ws::EntityDocument& document : answer.entities) {
        auto found = handed.find(key_of(document));
        ASSERT_NE(found, handed.end()) << key_of(document) << " in the answer, not handed out";
        EXPECT_EQ(*found->second, document);
    }
}

// Folders whose first scan leaves documents out, or reads more than one run of files.
TEST(ScanCacheSink, AFirstScanHandsOutEveryDocumentAndNamesWhatItLeavesOut) {
    struct Case {
        const char* name;
        int persons;
        bool tombstoned;  // a person's tombstone beside its file
        bool twice;       // a tag with a person's id
        bool broken;      // a file that does not decode
        std::size_t left_out;
    };
    const Case cases[] = {
        {"plain", 5, false, false, false, 0},
        {"a tombstoned file", 5, true, false, false, 1},
        {"an id in two kinds", 5, false, true, false, 1},
        {"a file that does not decode", 5, false, false, true, 0},
        {"all of them", 5, true, true, true, 2},
        {"more files than one run", 4500, true, false, false, 1},
    };
    kithward_test::for_each_case(cases, [](const Case& c) {
        TempWorkspace workspace;
        const std::vector<Uuid> persons = write_persons(workspace, c.persons);
        if (c.tombstoned)
            workspace.write_file(kithward_test::tombstone_path("person", persons[0]),
                                 kithward_test::tombstone_file("person", persons[0]));
        if (c.twice)
            workspace.write_file(ws::entity_relative_path(EntityKind::Tag, persons[1]),
                                 kithward_test::entity_file(EntityKind::Tag, persons[1], "t"));
        if (c.broken)
            workspace.write_file(ws::entity_relative_path(EntityKind::Person, Uuid::new_v4()),
                                 "{not json");
        auto storage = ws::WorkspaceStorage::open(workspace.root());
        ASSERT_TRUE(storage.has_value());
        ScanCache cache(*storage);
        RecordingSink sink;
        auto answer = cache.scan(*storage, &sink);
        expect_same(*answer, storage->scan(), "the first scan");
        EXPECT_TRUE(cache.last_work().handed_all);
        EXPECT_EQ(sink.left.size(), c.left_out);
        EXPECT_GE(sink.runs, c.persons > 4096 ? 2u : 1u);
        expect_answer_handed(*answer, sink);
    });
}

// Only a scan that reads every file afresh hands documents out: not a later scan of the
// same cache, nor the first one after kept files were restored, nor one without a sink.
TEST(ScanCacheSink, OtherScansHandOutNothing) {
    TempWorkspace workspace;
    const std::vector<Uuid> persons = write_persons(workspace, 6);
    auto storage = ws::WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    wait_until_quiet();
    KeptFiles kept;
    {
        ScanCache cache(*storage, true, kQuietNanoseconds);
        (void)cache.scan(*storage);
        EXPECT_FALSE(cache.last_work().handed_all) << "no sink";
        ASSERT_TRUE(cache.save(kept));
        workspace.write_file(ws::entity_relative_path(EntityKind::Person, persons[2]),
                             kithward_test::entity_file(EntityKind::Person, persons[2], "Bo"));
        write_persons(workspace, 1);
        RecordingSink sink;
        expect_same(*cache.scan(*storage, &sink), storage->scan(), "the second scan");
        EXPECT_FALSE(cache.last_work().handed_all);
        EXPECT_EQ(sink.runs, 0u);
        EXPECT_TRUE(sink.left.empty());
    }
    ScanCache cache(*storage, true, kQuietNanoseconds);
    std::vector<ws::saved_scan::SavedBucket> buckets = kept.load();
    cache.restore(buckets);
    RecordingSink sink;
    expect_same(*cache.scan(*storage, &sink), storage->scan(), "the first scan after a restore");
    EXPECT_FALSE(cache.last_work().handed_all);
    EXPECT_EQ(sink.runs, 0u);
    EXPECT_TRUE(sink.left.empty());
}

}  // namespace
