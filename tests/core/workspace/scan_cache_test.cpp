// The scan cache against the plain scan: random edit sequences applied to a temporary
// workspace, and after every step the cached scans (one trusting the change feed, one
// verifying every file) must equal a fresh scan of the same folder in documents, order,
// diagnostics and state. KITHWARD_SCAN_CACHE_SEQUENCES sets how many sequences run (a few
// dozen here; scripts/fuzz.sh runs thousands); KITHWARD_SCAN_CACHE_SEED picks the first.
#include <gtest/gtest.h>

#include "tests/core/workspace/scan_cache_test_util.hpp"
#include "tests/support/cases.hpp"

namespace {

using namespace kithward_test::scan_cache_test;

TEST(ScanCacheDifferential, RandomEditsNeverChangeTheAnswer) {
    const std::size_t sequences = env_number("KITHWARD_SCAN_CACHE_SEQUENCES", 24);
    const std::size_t first_seed = env_number("KITHWARD_SCAN_CACHE_SEED", 1);
    constexpr std::size_t kSteps = 40;
    for (std::size_t seed = first_seed; seed < first_seed + sequences; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        TempWorkspace workspace;
        auto storage = ws::WorkspaceStorage::open(workspace.root());
        ASSERT_TRUE(storage.has_value());
        std::optional<ScanCache> fed(std::in_place, *storage);
        ScanCache verifying(*storage, false);
        Editor editor(workspace, seed);
        for (int i = 0; i < 6; ++i)
            editor.step();
        std::string history;
        std::shared_ptr<const ws::WorkspaceScan> held;
        ws::WorkspaceScan held_copy;
        MarkedContent previous;
        std::map<std::uint64_t, ws::EntityDocument> document_marks;
        ws::WorkspaceScan previous_fresh = storage->scan();
        for (std::size_t step = 0; step < kSteps; ++step) {
            // Sometimes several edits land between two scans, sometimes none.
            std::size_t edits = step % 7 == 3 ? 0 : 1 + step % 3;
            // A write asks the fed cache about tombstones between its scans; what the feed
            // tells it meanwhile must still reach the next scan.
            const auto questions = tombstone_questions(workspace.root(), previous_fresh);
            for (std::size_t e = 0; e < edits; ++e) {
                history += editor.step() + "\n";
                if (editor.take_feed_blind()) {
                    history += "(the fed cache starts again)\n";
                    fed.emplace(*storage);
                }
                expect_tombstone_answers(*fed, *storage, questions, "asked after:\n" + history);
            }
            ws::WorkspaceScan fresh = storage->scan();
            auto answer = fed->scan(*storage);
            expect_same(*answer, fresh, "fed cache after:\n" + history);
            expect_tombstone_answers(*fed, *storage, tombstone_questions(workspace.root(), fresh),
                                     "asked after the scan of:\n" + history);
            expect_marks_keep_their_word(*answer, previous, document_marks,
                                         "fed cache after:\n" + history);
            previous = marked(*answer);
            // Every other step the answer is still held during the next scan, so documents
            // are copied from it rather than moved; it must not change under its holder.
            if (held)
                expect_same(*held, held_copy, "a held scan changed");
            held.reset();
            if (step % 2 == 1) {
                held = answer;
                held_copy = *answer;
            }
            answer.reset();
            expect_same(*verifying.scan(*storage), fresh, "verifying cache after:\n" + history);
            expect_listed_counts_hold(workspace.root(), verifying,
                                      "verifying cache after:\n" + history);
            previous_fresh = std::move(fresh);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// A first scan reads a large folder's files while it still lists and judges the rest, and
// takes in what each run of reads answered in between: the answer must still be the plain
// scan's, with every read attributed to its own file (the scans after further edits show
// one that was not), in a folder whose kinds hold more files than one run, with odd
// entries, damaged and duplicate files and tombstones among them.
TEST(ScanCacheDifferential, AFirstScanOfAFolderOfManyFilesAnswersAsThePlainScan) {
    struct Case {
        const char* name;
        int persons;
        int interactions;
        std::uint64_t seed;
    };
    const Case cases[] = {
        {"one run", 300, 200, 7},
        {"a kind of several runs", 9000, 100, 8},
        {"runs across kinds", 3000, 6000, 9},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        TempWorkspace workspace;
        auto storage = ws::WorkspaceStorage::open(workspace.root());
        ASSERT_TRUE(storage.has_value());
        const std::vector<Uuid> persons = write_persons(workspace, c.persons);
        std::vector<Uuid> interactions;
        for (int i = 0; i < c.interactions; ++i) {
            interactions.push_back(Uuid::new_v4());
            workspace.write_file(
                ws::entity_relative_path(EntityKind::Interaction, interactions.back()),
                kithward_test::entity_file(EntityKind::Interaction, interactions.back(),
                                           fmt::format("Met {}", i)));
        }
        // Odd entries spread over the listing: each kind of verdict a run may carry.
        const fs::path root = workspace.root();
        const auto person_path = [&](std::size_t i) {
            return ws::entity_relative_path(EntityKind::Person, persons[i % persons.size()]);
        };
        workspace.write_file(person_path(1), "---\nbad: [\n---\n");
        workspace.write_file(ws::entity_relative_path(EntityKind::Interaction, interactions[2]),
                             "{not json");
        workspace.write_file(
            ws::entity_relative_path(EntityKind::Organization, persons[3]),
            kithward_test::entity_file(EntityKind::Organization, persons[3], "Twin"));
        workspace.write_file(kithward_test::tombstone_path("person", persons[4]),
                             kithward_test::tombstone_file("person", persons[4]));
        workspace.write_file(kithward_test::tombstone_path("interaction", interactions[5]),
                             kithward_test::tombstone_file("interaction", interactions[5]));
        fs::create_directory(root / fmt::format("people/{}.md", Uuid::new_v4().to_string()));
        workspace.write_file("people/.DS_Store", "x");
        workspace.write_file(fmt::format("people/{}.txt", Uuid::new_v4().to_string()), "x");
        workspace.write_file("people/\xff\xfe.md", "x");
        workspace.write_file(fmt::format("people/.{}.md.tmp-abc", Uuid::new_v4().to_string()), "x");
        fs::create_symlink(fs::path(person_path(6)).filename(),
                           root / ws::entity_relative_path(EntityKind::Person, Uuid::new_v4()));
        // A file named for another id than its own.
        workspace.write_file(ws::entity_relative_path(EntityKind::Person, Uuid::new_v4()),
                             kithward_test::entity_file(EntityKind::Person, persons[7], "Wrong"));
        Editor editor(workspace, c.seed);
        std::string history;
        ScanCache fed(*storage);
        ScanCache verifying(*storage, false);
        for (int step = 0; step < 6; ++step) {
            if (step > 0)
                history += editor.step() + "\n";
            ws::WorkspaceScan fresh = storage->scan();
            if (step == 0) {
                ASSERT_GT(fresh.entities.size(), static_cast<std::size_t>(c.persons / 2));
            }
            if (!editor.take_feed_blind())
                expect_same(*fed.scan(*storage), fresh, "fed cache after:\n" + history);
            expect_same(*verifying.scan(*storage), fresh, "verifying cache after:\n" + history);
            expect_listed_counts_hold(workspace.root(), verifying,
                                      "verifying cache after:\n" + history);
            if (::testing::Test::HasFailure())
                return;
        }
    });
}

// The program opens the folder again after edits made while it was closed: a new cache is
// handed what the previous one kept, and its first scan must still answer as a fresh scan
// does, however the files changed meanwhile (rewritten in place with size and time kept,
// replaced, removed, corrupted, linked, tombstoned, folders swapped).
TEST(ScanCacheDifferential, ReopeningAfterOutsideChangesNeverChangesTheAnswer) {
    // Each reopen waits for quiet files, so fewer sequences than the other test.
    const std::size_t sequences =
        std::max<std::size_t>(12, env_number("KITHWARD_SCAN_CACHE_SEQUENCES", 24) / 8);
    const std::size_t first_seed = env_number("KITHWARD_SCAN_CACHE_SEED", 1);
    constexpr std::size_t kReopens = 4;
    std::size_t restored_reads_saved = 0;
    std::size_t known_checked = 0;
    for (std::size_t seed = first_seed; seed < first_seed + sequences; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        TempWorkspace workspace;
        auto storage = ws::WorkspaceStorage::open(workspace.root());
        ASSERT_TRUE(storage.has_value());
        Editor editor(workspace, seed);
        for (int i = 0; i < 10; ++i)
            editor.step();
        (void)editor.take_feed_blind();
        wait_until_quiet();
        KeptFiles kept;
        std::string history;
        for (std::size_t reopen = 0; reopen <= kReopens; ++reopen) {
            ScanCache cache(*storage, true, kQuietNanoseconds);
            std::vector<ws::saved_scan::SavedBucket> buckets = kept.load((seed + reopen) % 3 != 0);
            const std::size_t restored = kept.files();
            // Most reopens look at the folder ahead, as the program does while it restores,
            // and files change between that look and the first scan.
            bool blind = false;
            if ((seed + reopen) % 4 != 0) {
                cache.look_ahead(*storage);
                for (std::size_t e = 0; e < (seed + reopen) % 3; ++e)
                    history += editor.step() + " (after the look ahead)\n";
                blind = editor.take_feed_blind();
            }
            cache.restore(buckets);
            auto first = cache.scan(*storage);
            // An edit through a second name after the look is beyond the feed, and so
            // beyond this open until the next one verifies every file.
            if (!blind) {
                expect_same(*first, storage->scan(), "opened again after:\n" + history);
                known_checked += expect_known_files_hold(workspace.root(), cache,
                                                         "opened again after:\n" + history);
                expect_listed_counts_hold(workspace.root(), cache,
                                          "opened again after:\n" + history);
            }
            first.reset();
            if (::testing::Test::HasFailure())
                return;
            restored_reads_saved += restored - std::min(restored, cache.last_work().files_read);
            // A while open: edits the running cache follows, then quiet, so that what it
            // reads can be kept.
            for (int e = 0; e < 3; ++e)
                history += editor.step() + "\n";
            // An edit through a second name is beyond any feed (the other test covers it);
            // what the cache then keeps must still never be trusted at the next open.
            blind = editor.take_feed_blind() || blind;
            wait_until_quiet();
            auto open = cache.scan(*storage);
            if (!blind) {
                expect_same(*open, storage->scan(), "open, after:\n" + history);
                known_checked +=
                    expect_known_files_hold(workspace.root(), cache, "open, after:\n" + history);
            }
            open.reset();
            if (reopen % 2 == 0) {
                ASSERT_TRUE(cache.save(kept));
            } else {
                // The program saves a part at a time while scans go on between the parts,
                // and a kill may end the save after any part.
                cache.plan_save();
                std::size_t part = 0;
                while (auto round = cache.next_save_round(1)) {
                    ASSERT_TRUE(round->write(kept));
                    if (++part % 3 == 0) {
                        history += editor.step() + " (during the save)\n";
                        (void)cache.scan(*storage);
                    }
                    if (reopen == 3 && part == 4) {
                        history += "(the save cut short)\n";
                        break;
                    }
                }
            }
            // Closed: edits nobody watches.
            history += "(closed)\n";
            for (int e = 0; e < 4; ++e)
                history += editor.step() + "\n";
            (void)editor.take_feed_blind();
        }
    }
    EXPECT_GT(restored_reads_saved, 0u) << "kept files never spared a read";
    EXPECT_GT(known_checked, 0u) << "no known file was ever checked";
}

// A reopen of a folder nobody touched finds every kept file as it was: the first scan takes
// the restored documents whole when they came in the scan's order, and orders them when
// they came otherwise; one edit while closed leaves them to be gathered one by one.
TEST(ScanCacheDifferential, AReopenTakesTheKeptDocumentsInTheScansOrder) {
    struct Case {
        const char* name;
        bool scan_order;  // the buckets come as the cache file hands them out
        bool edit;        // one edit while closed
    };
    const Case cases[] = {
        {"unchanged, in the scan's order", true, false},
        {"unchanged, in the kinds' order", false, false},
        {"one edit, in the scan's order", true, true},
        {"one edit, in the kinds' order", false, true},
    };
    for (std::size_t seed = 1; seed <= 8; ++seed) {
        TempWorkspace workspace;
        auto storage = ws::WorkspaceStorage::open(workspace.root());
        ASSERT_TRUE(storage.has_value());
        Editor editor(workspace, seed);
        for (int i = 0; i < 24; ++i)
            editor.step();
        KeptFiles kept = kept_after_first_scan(*storage);
        ASSERT_FALSE(::testing::Test::HasFailure());
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("seed {}: {}", seed, c.name));
            std::string edit;
            if (c.edit) {
                edit = editor.step();
                (void)editor.take_feed_blind();
            }
            ScanCache cache(*storage, true, kQuietNanoseconds);
            cache.look_ahead(*storage);
            std::vector<ws::saved_scan::SavedBucket> buckets = kept.load(c.scan_order);
            cache.restore(buckets);
            expect_same(*cache.scan(*storage), storage->scan(), "after: " + edit);
            if (::testing::Test::HasFailure())
                return;
            if (c.edit) {
                wait_until_quiet();
                (void)cache.scan(*storage);
                ASSERT_TRUE(cache.save(kept));
            }
        }
    }
}

// Files of one id in several kinds' folders: the first in the kinds' order stays (listed,
// or kept out by its tombstone) and every later one is reported, whether the first scan read
// them or found them kept from an earlier run. The kinds' order (profile, organizations,
// tags, people, ...) is not the order of their texts in which the scan lists them.
TEST(ScanCacheDifferential, AnIdInSeveralKindsFoldersAnswersAsThePlainScan) {
    const Uuid shared = Uuid::new_v4();
    const Uuid nil{};
    using Files = std::vector<std::pair<EntityKind, Uuid>>;
    struct Case {
        const char* name;
        Files files;       // written before the first run
        Files closed;      // written while closed, before the reopen
        Files tombstones;  // written before the first run
    };
    const Case cases[] = {
        {"a tag and a person", {{EntityKind::Tag, shared}, {EntityKind::Person, shared}}, {}, {}},
        {"a person kept, a tag written while closed",
         {{EntityKind::Person, shared}},
         {{EntityKind::Tag, shared}},
         {}},
        {"a tag kept, a person written while closed",
         {{EntityKind::Tag, shared}},
         {{EntityKind::Person, shared}},
         {}},
        {"three kinds",
         {{EntityKind::Interaction, shared},
          {EntityKind::Person, shared},
          {EntityKind::Organization, shared}},
         {},
         {}},
        {"three kinds, the first written while closed",
         {{EntityKind::Interaction, shared}, {EntityKind::Person, shared}},
         {{EntityKind::Organization, shared}},
         {}},
        {"the nil id in two kinds", {{EntityKind::Tag, nil}, {EntityKind::Person, nil}}, {}, {}},
        {"the first one tombstoned",
         {{EntityKind::Tag, shared}, {EntityKind::Person, shared}},
         {},
         {{EntityKind::Tag, shared}}},
        {"the later one tombstoned",
         {{EntityKind::Tag, shared}, {EntityKind::Person, shared}},
         {},
         {{EntityKind::Person, shared}}},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        TempWorkspace workspace;
        auto storage = ws::WorkspaceStorage::open(workspace.root());
        ASSERT_TRUE(storage.has_value());
        const auto write = [&](const Files& files) {
            for (const auto& [kind, id] : files)
                workspace.write_file(ws::entity_relative_path(kind, id),
                                     kithward_test::entity_file(kind, id, "Twin"));
        };
        // Other documents around them in each kind, so that the ids meet amid others.
        for (EntityKind kind : {EntityKind::Tag, EntityKind::Person, EntityKind::Organization,
                                EntityKind::Interaction}) {
            Files others;
            for (int i = 0; i < 12; ++i)
                others.emplace_back(kind, Uuid::new_v4());
            write(others);
        }
        write(c.files);
        for (const auto& [kind, id] : c.tombstones)
            workspace.write_file(kithward_test::tombstone_path(ws::kind_text(kind), id),
                                 kithward_test::tombstone_file(ws::kind_text(kind), id));
        wait_until_quiet();
        KeptFiles kept;
        {
            ScanCache cache(*storage, true, kQuietNanoseconds);
            expect_same(*cache.scan(*storage), storage->scan(), "the first run's scan");
            ASSERT_TRUE(cache.save(kept));
        }
        write(c.closed);
        const ws::WorkspaceScan fresh = storage->scan();
        EXPECT_TRUE(std::any_of(fresh.diagnostics.begin(), fresh.diagnostics.end(),
                                [](const ws::WorkspaceDiagnostic& d) {
                                    return d.message == "Workspace 包含重复实体 ID。";
                                }))
            << describe(fresh);
        ScanCache cache(*storage, true, kQuietNanoseconds);
        cache.look_ahead(*storage);
        std::vector<ws::saved_scan::SavedBucket> buckets = kept.load();
        cache.restore(buckets);
        expect_same(*cache.scan(*storage), fresh, "reopened");
        ScanCache verifying(*storage, false);
        expect_same(*verifying.scan(*storage), fresh, "read afresh");
    });
}

// The tombstones read while the folder is looked at ahead of a reopen's first scan stand
// only while nothing can change them unheard: a tombstone that is a link to a file outside
// the watched folders, or a file with a second name there, changed through that other
// path after the look, is read again.
TEST(ScanCacheDifferential, ATombstoneChangedUnheardAfterTheLookAheadIsReadAgain) {
    struct Case {
        const char* name;
        bool link;  // else a second name
    };
    const Case cases[] = {{"a link whose target changes", true},
                          {"a file changed through its second name", false}};
    kithward_test::for_each_case(cases, [&](const auto& c) {
        TempWorkspace workspace;
        auto storage = ws::WorkspaceStorage::open(workspace.root());
        ASSERT_TRUE(storage.has_value());
        const std::vector<Uuid> persons = write_persons(workspace, 4);
        const Uuid gone = persons[1];
        const fs::path tombstone = workspace.path(kithward_test::tombstone_path("person", gone));
        const fs::path other = workspace.path("elsewhere/" + tombstone.filename().string());
        workspace.write_file("elsewhere/" + tombstone.filename().string(),
                             c.link ? "{not json" : kithward_test::tombstone_file("person", gone));
        fs::create_directories(tombstone.parent_path());
        if (c.link)
            fs::create_symlink(other, tombstone);
        else
            fs::create_hard_link(other, tombstone);
        wait_until_quiet();
        KeptFiles kept;
        {
            ScanCache cache(*storage, true, kQuietNanoseconds);
            expect_same(*cache.scan(*storage), storage->scan(), "the first run's scan");
            ASSERT_TRUE(cache.save(kept));
        }
        ScanCache cache(*storage, true, kQuietNanoseconds);
        cache.look_ahead(*storage);
        const ws::WorkspaceScan before = storage->scan();
        rewrite_keeping_time(other, c.link ? kithward_test::tombstone_file("person", gone)
                                           : std::string("{not json"));
        const ws::WorkspaceScan fresh = storage->scan();
        EXPECT_FALSE(fresh.entities == before.entities && fresh.diagnostics == before.diagnostics)
            << "the change must show in a plain scan";
        std::vector<ws::saved_scan::SavedBucket> buckets = kept.load();
        cache.restore(buckets);
        expect_same(*cache.scan(*storage), fresh, "reopened");
    });
}

// A kept record that no longer decodes (a damaged cache file) holds no document: its file
// is read afresh, the records around it are still used, and the reopened scan is a fresh
// one, whichever record of a bucket was damaged.
TEST(ScanCacheDifferential, ADamagedKeptRecordIsReadAfresh) {
    TempWorkspace workspace;
    for (int i = 0; i < 40; ++i) {
        Uuid id = Uuid::new_v4();
        if (i < 12)
            id.bytes[0] = 0x5a;  // a dozen names in one bucket
        workspace.write_file(ws::entity_relative_path(EntityKind::Person, id),
                             kithward_test::entity_file(EntityKind::Person, id, "Ann"));
    }
    auto storage = ws::WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    KeptFiles kept = kept_after_first_scan(*storage);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const ws::WorkspaceScan fresh = storage->scan();
    // The bucket with the most records: its first, middle and last one are damaged in turn.
    auto count_of = [](const ws::saved_scan::SavedBucket& bucket) {
        std::size_t count = 0;
        ws::saved_scan::for_each_file(bucket.files, [&](auto, auto) { ++count; });
        return count;
    };
    const std::vector<ws::saved_scan::SavedBucket> loaded = kept.load();
    ASSERT_FALSE(loaded.empty());
    const std::size_t fullest = static_cast<std::size_t>(
        std::max_element(loaded.begin(), loaded.end(),
                         [&](const auto& a, const auto& b) { return count_of(a) < count_of(b); }) -
        loaded.begin());
    const std::size_t count = count_of(loaded[fullest]);
    ASSERT_GE(count, 12u);
    for (const std::size_t damaged : {std::size_t{0}, count / 2, count - 1}) {
        SCOPED_TRACE(fmt::format("record {} of {} in a bucket damaged", damaged, count));
        std::vector<ws::saved_scan::SavedBucket> buckets = loaded;
        // The record's bytes are overwritten where they lie, so the bucket still parses.
        std::string& files = buckets[fullest].files;
        std::size_t index = 0;
        ws::saved_scan::for_each_file(files, [&](auto, std::string_view record) {
            if (index++ == damaged)
                std::fill_n(files.data() + (record.data() - files.data()), record.size(), '\xff');
        });
        ScanCache cache(*storage, true, kQuietNanoseconds);
        cache.restore(buckets);
        auto reopened = cache.scan(*storage);
        expect_same(*reopened, fresh, "reopened over a damaged record");
        EXPECT_GE(cache.last_work().files_read, 1u);
        EXPECT_LT(cache.last_work().files_read, 40u);
    }
}

// Enough kept files that a batch's records are decoded on several workers, a chunk of
// records each, with damaged records in several buckets at once: each damaged one (and no
// other) is read afresh, and the answer is the plain scan's.
TEST(ScanCacheDifferential, DamagedKeptRecordsAmongManyAreEachReadAfresh) {
    TempWorkspace workspace;
    constexpr int kFiles = 900;
    for (int i = 0; i < kFiles; ++i) {
        const Uuid id = Uuid::new_v4();
        workspace.write_file(ws::entity_relative_path(EntityKind::Person, id),
                             kithward_test::entity_file(EntityKind::Person, id, "Ann"));
    }
    auto storage = ws::WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    KeptFiles kept = kept_after_first_scan(*storage);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const ws::WorkspaceScan fresh = storage->scan();
    const std::vector<ws::saved_scan::SavedBucket> loaded = kept.load();
    ASSERT_GE(loaded.size(), 8u);
    struct Case {
        std::string name;
        std::vector<std::size_t> buckets;  // of `loaded`; the first record of each damaged
    };
    const std::vector<Case> cases = {
        {"none", {}},
        {"the first bucket", {0}},
        {"the last bucket", {loaded.size() - 1}},
        {"three buckets apart", {1, loaded.size() / 2, loaded.size() - 2}},
        {"every eighth bucket",
         [&] {
             std::vector<std::size_t> every;
             for (std::size_t i = 0; i < loaded.size(); i += 8)
                 every.push_back(i);
             return every;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ws::saved_scan::SavedBucket> buckets = loaded;
        for (const std::size_t at : c.buckets) {
            std::string& files = buckets[at].files;
            bool first = true;
            ws::saved_scan::for_each_file(files, [&](auto, std::string_view record) {
                if (std::exchange(first, false))
                    std::fill_n(files.data() + (record.data() - files.data()), record.size(),
                                '\xff');
            });
        }
        ScanCache cache(*storage, true, kQuietNanoseconds);
        cache.restore(buckets);
        auto reopened = cache.scan(*storage);
        expect_same(*reopened, fresh, "reopened over damaged records: " + c.name);
        EXPECT_EQ(cache.last_work().files_read, c.buckets.size());
    }
}

}  // namespace
