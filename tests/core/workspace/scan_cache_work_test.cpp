// What the scan cache costs: with a trusted change feed it reads only what changed, and a
// write learns of tombstones from the last scan; and the service that holds the cache.
#include <gtest/gtest.h>

#include "tests/core/workspace/scan_cache_test_util.hpp"
#include "tests/support/cases.hpp"

namespace {

using namespace kithward_test::scan_cache_test;

// The point of the cache: with a trusted feed a quiet folder costs no call per file, one
// edit rereads one file, and a lost feed falls back to checking every file.
TEST(ScanCacheWork, ReadsOnlyWhatChanged) {
    TempWorkspace workspace;
    std::vector<Uuid> ids;
    for (int i = 0; i < 20; ++i) {
        Uuid id = Uuid::new_v4();
        ids.push_back(id);
        workspace.write_file(ws::entity_relative_path(EntityKind::Person, id),
                             kithward_test::entity_file(EntityKind::Person, id, "Ann"));
    }
    auto storage = ws::WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    ScanCache cache(*storage);
    auto first = cache.scan(*storage);
    EXPECT_EQ(first->entities.size(), 20u);
    EXPECT_TRUE(cache.last_work().verified_all);
    EXPECT_EQ(cache.last_work().files_read, 20u);
    if (!cache.feed_trusted())
        GTEST_SKIP() << "no trusted change feed on this file system";

    EXPECT_EQ(cache.scan(*storage), first) << "a quiet folder hands out the same scan";
    EXPECT_FALSE(cache.last_work().verified_all);
    EXPECT_EQ(cache.last_work().identity_checks, 0u);
    EXPECT_EQ(cache.last_work().files_read, 0u);

    std::string relative = ws::entity_relative_path(EntityKind::Person, ids[3]);
    workspace.write_file(relative, kithward_test::entity_file(EntityKind::Person, ids[3], "Bob"));
    const ws::WorkspaceScan before = *first;
    auto edited = cache.scan(*storage);
    EXPECT_EQ(cache.last_work().files_read, 1u);
    EXPECT_EQ(edited->entities, storage->scan().entities);
    // A scan handed out earlier and still held is never changed under its holder.
    EXPECT_EQ(first->entities, before.entities);
    first.reset();
    EXPECT_EQ(cache.scan(*storage), edited);

    // A folder moved away and back: the feed cannot account for it, so every file's
    // identity is checked, and unchanged files are not read again.
    std::error_code ec;
    fs::rename(workspace.path("people"), workspace.path("people-aside"), ec);
    fs::rename(workspace.path("people-aside"), workspace.path("people"), ec);
    ASSERT_FALSE(ec);
    auto again = cache.scan(*storage);
    EXPECT_TRUE(cache.last_work().verified_all);
    EXPECT_EQ(cache.last_work().identity_checks, 20u);
    EXPECT_EQ(again->entities, storage->scan().entities);
}

// A write asks whether its id is tombstoned before every entity file it writes. The cache
// answers from its last scan while the feed proves the tombstone folders quiet, and steps
// aside (the write walks the folder) when they changed since or hold anything a walk would
// stop at; what the feed told it meanwhile still reaches the next scan.
TEST(ScanCacheWork, AWriteLearnsOfTombstonesFromTheLastScan) {
    TempWorkspace workspace;
    const std::vector<Uuid> persons = write_persons(workspace, 4);
    const Uuid gone = Uuid::new_v4();
    workspace.write_file(kithward_test::tombstone_path("person", gone),
                         kithward_test::tombstone_file("person", gone));
    auto storage = ws::WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    ScanCache unfed(*storage, false);
    unfed.scan(*storage);
    EXPECT_EQ(unfed.tombstoned(EntityKind::Person, gone), std::nullopt)
        << "without a feed nothing proves the folder unchanged";
    ScanCache cache(*storage);
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, gone), std::nullopt) << "nothing scanned yet";
    cache.scan(*storage);
    if (!cache.feed_trusted())
        GTEST_SKIP() << "no trusted change feed on this file system";

    EXPECT_EQ(cache.tombstoned(EntityKind::Person, gone), true);
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, persons[0]), false);
    EXPECT_EQ(cache.tombstoned(EntityKind::Tag, gone), false) << "a tombstone is of one kind";

    // A person edited between two questions: the answers stand, and the next scan reads it.
    workspace.write_file(ws::entity_relative_path(EntityKind::Person, persons[1]),
                         kithward_test::entity_file(EntityKind::Person, persons[1], "Edited"));
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, gone), true);
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, persons[0]), false);
    auto edited = cache.scan(*storage);
    EXPECT_EQ(cache.last_work().files_read, 1u);
    EXPECT_EQ(edited->entities, storage->scan().entities);

    // A tombstone written since the last scan: no answer until a scan has read it, and the
    // scan leaves its person out.
    workspace.write_file(kithward_test::tombstone_path("person", persons[2]),
                         kithward_test::tombstone_file("person", persons[2]));
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, persons[2]), std::nullopt);
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, persons[0]), std::nullopt);
    auto tombstoned = cache.scan(*storage);
    EXPECT_EQ(tombstoned->entities, storage->scan().entities);
    EXPECT_EQ(tombstoned->entities.size(), 3u);
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, persons[2]), true);

    // A tombstone a walk cannot read makes every write of the kind fail: the cache never
    // answers while one lies there, and answers again once it is gone.
    workspace.write_file("system/tombstones/person/notes.txt", "not a tombstone");
    cache.scan(*storage);
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, persons[0]), std::nullopt);
    EXPECT_FALSE(ws::detail::is_tombstoned(storage->root(), EntityKind::Person, persons[0]));
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, gone), std::nullopt);
    std::error_code ec;
    fs::remove(workspace.path("system/tombstones/person/notes.txt"), ec);
    ASSERT_FALSE(ec);
    cache.scan(*storage);
    EXPECT_EQ(cache.tombstoned(EntityKind::Person, persons[0]), false);
}

// A workspace made elsewhere may lack a kind's tombstone folder until its first deletion
// makes it. The feed takes the new folder in (a deletion costs no check of every file),
// yet misses nothing put inside it, whether before the scan that finds the folder or
// after; a folder it cannot account for (replaced, a link) still has every file checked.
TEST(ScanCacheWork, ANewTombstoneKindFolderIsFollowedNotVerified) {
    TempWorkspace workspace;
    const std::vector<Uuid> persons = write_persons(workspace, 6);
    std::error_code ec;
    fs::create_directories(workspace.path("system/tombstones"), ec);
    ASSERT_FALSE(ec);
    auto storage = ws::WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    ScanCache cache(*storage);
    cache.scan(*storage);
    if (!cache.feed_trusted())
        GTEST_SKIP() << "no trusted change feed on this file system";

    auto tombstone = [&](std::size_t i) {
        workspace.write_file(kithward_test::tombstone_path("person", persons[i]),
                             kithward_test::tombstone_file("person", persons[i]));
    };
    const fs::path folder = workspace.path("system/tombstones/person");
    const kithward_test::NamedCase<std::function<void()>, bool> cases[] = {
        {"the folder made with a tombstone in it", [&] { tombstone(0); }, false},
        {"a tombstone put in the followed folder", [&] { tombstone(1); }, false},
        {"a folder of another kind made empty, then one put in it",
         [&] {
             fs::create_directory(workspace.path("system/tombstones/tag"), ec);
             workspace.write_file(kithward_test::tombstone_path("tag", Uuid::new_v4()),
                                  kithward_test::tombstone_file("tag", Uuid::new_v4()));
         },
         false},
        {"the folder replaced by another holding a tombstone",
         [&] {
             fs::rename(folder, workspace.path("aside"), ec);
             tombstone(2);
         },
         true},
        {"a link made as another kind's folder",
         [&] {
             fs::create_directory_symlink("../../aside",
                                          workspace.path("system/tombstones/organization"), ec);
         },
         true},
        {"the folder taken away", [&] { fs::remove_all(folder, ec); }, true},
        {"the folder made again with a tombstone in it", [&] { tombstone(3); }, false},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        c.input();
        auto after = cache.scan(*storage);
        EXPECT_EQ(cache.last_work().verified_all, c.expected);
        expect_same(*after, storage->scan(), c.name);
        // Nothing the feed took in is lost by the next scan either.
        expect_same(*cache.scan(*storage), storage->scan(), c.name);
        EXPECT_FALSE(cache.last_work().verified_all);
    });
}

// The service answers from its cache: an outside edit shows at the next scan, with the
// outbox laid over as before.
// A creation, a removed file and a deletion by tombstone change the scan in place: the
// answer is a fresh scan's, the other kinds keep their marks (and so whatever was computed
// from them), and each document keeps its own mark.
TEST(ScanCacheWork, CreationsAndDeletionsKeepTheOtherKindsMarks) {
    TempWorkspace workspace;
    auto write = [&](EntityKind kind, const Uuid& id) {
        workspace.write_file(ws::entity_relative_path(kind, id),
                             kithward_test::entity_file(kind, id, "Ann"));
    };
    std::vector<Uuid> persons;
    for (int i = 0; i < 6; ++i) {
        persons.push_back(Uuid::new_v4());
        write(EntityKind::Person, persons.back());
        write(EntityKind::Interaction, Uuid::new_v4());
        write(EntityKind::Tag, Uuid::new_v4());
    }
    auto storage = ws::WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    ScanCache cache(*storage);
    cache.scan(*storage);
    if (!cache.feed_trusted())
        GTEST_SKIP() << "no trusted change feed on this file system";

    struct Case {
        const char* name;
        EntityKind changed;
        std::function<void()> change;
    };
    const Uuid shared = Uuid::new_v4();
    const Case cases[] = {
        {"an interaction created", EntityKind::Interaction,
         [&] { write(EntityKind::Interaction, Uuid::new_v4()); }},
        {"a person created", EntityKind::Person,
         [&] { write(EntityKind::Person, Uuid::new_v4()); }},
        {"a person's file removed", EntityKind::Person,
         [&] {
             fs::remove(workspace.path(ws::entity_relative_path(EntityKind::Person, persons[2])));
         }},
        {"a person deleted by a tombstone", EntityKind::Person,
         [&] {
             workspace.write_file(kithward_test::tombstone_path("person", persons[4]),
                                  kithward_test::tombstone_file("person", persons[4]));
         }},
        {"two tags created at once", EntityKind::Tag,
         [&] {
             write(EntityKind::Tag, Uuid::new_v4());
             write(EntityKind::Tag, shared);
         }},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto before = cache.scan(*storage);
        const MarkedContent taken = marked(*before);
        std::map<std::uint64_t, ws::EntityDocument> documents;
        for (std::size_t i = 0; i < before->entities.size(); ++i)
            documents.emplace(before->marks.of_document(i), before->entities[i]);
        before.reset();  // nobody else holds it: it may change in place
        c.change();
        auto after = cache.scan(*storage);
        expect_same(*after, storage->scan(), c.name);
        expect_marks_keep_their_word(*after, taken, documents, c.name);
        for (std::size_t k = 0; k < ws::kAllEntityKinds.size(); ++k) {
            if (ws::kAllEntityKinds[k] == c.changed)
                EXPECT_NE(after->marks.of(c.changed), taken.kinds[k]);
            else
                EXPECT_EQ(after->marks.of(ws::kAllEntityKinds[k]), taken.kinds[k])
                    << ws::kind_text(ws::kAllEntityKinds[k]);
        }
    });

    // The same id in two kinds' folders: the duplicate's verdict changes, so the scan is
    // assembled again, still answering as a fresh scan does.
    write(EntityKind::Interaction, shared);
    auto duplicated = cache.scan(*storage);
    expect_same(*duplicated, storage->scan(), "a duplicate id created");
    duplicated.reset();
    fs::remove(workspace.path(ws::entity_relative_path(EntityKind::Tag, shared)));
    expect_same(*cache.scan(*storage), storage->scan(), "the first of a duplicate id removed");
}

TEST(ScanCacheService, AnOutsideEditShowsAtTheNextScan) {
    TempWorkspace workspace;
    Uuid id = Uuid::new_v4();
    std::string relative = ws::entity_relative_path(EntityKind::Person, id);
    workspace.write_file(relative, kithward_test::entity_file(EntityKind::Person, id, "Ann"));
    kithward_core::services::workspace_service::WorkspaceService service;
    ASSERT_TRUE(service.open_with_cache(workspace.root(), std::nullopt).has_value());
    for (const char* name : {"Bob", "Cy", "Di"}) {
        workspace.write_file(relative, kithward_test::entity_file(EntityKind::Person, id, name));
        auto scan = service.scan();
        ASSERT_TRUE(scan.has_value());
        ASSERT_EQ(scan->entities.size(), 1u);
        EXPECT_EQ(*scan->entities[0].fields.at("name").if_string(), name);
    }
}

// The service keeps what it scanned in its cache file, and a service of a later run uses it
// for files whose identity still holds, yet sees every edit made in between: one in place
// with the size and time kept, a removal, a creation.
TEST(ScanCacheService, AReopenUsesTheKeptFilesAndSeesEditsMadeWhileClosed) {
    TempWorkspace workspace;
    const std::vector<Uuid> ids = write_persons(workspace, 3);
    // Only files quiet for a while before their read are kept.
    std::this_thread::sleep_for(std::chrono::nanoseconds(ws::change_feed::kRacyNanoseconds) +
                                std::chrono::milliseconds(100));
    const fs::path cache_file = workspace.root() / "cache" / "workspace-cache.sqlite3";
    {
        kithward_core::services::workspace_service::WorkspaceService service;
        ASSERT_TRUE(service.open_with_cache(workspace.root(), cache_file).has_value());
    }
    auto storage = ws::WorkspaceStorage::open(workspace.root());
    ASSERT_TRUE(storage.has_value());
    {
        auto cache = kithward_core::repositories::cache::WorkspaceCache::open(cache_file);
        ASSERT_TRUE(cache.has_value());
        std::size_t files = 0;
        ASSERT_TRUE(cache->load_saved_scan(
            storage->root().native(), ws::saved_scan::program_stamp(), [&](auto& batch) {
                // Files, not buckets: two random names may share a bucket.
                for (const auto& bucket : batch) {
                    EXPECT_TRUE(
                        ws::saved_scan::for_each_file(bucket.files, [&](auto, auto) { ++files; }));
                }
            }));
        EXPECT_EQ(files, 3u);
    }
    rewrite_keeping_time(workspace.path(ws::entity_relative_path(EntityKind::Person, ids[0])),
                         kithward_test::entity_file(EntityKind::Person, ids[0], "Bob"));
    fs::remove(workspace.path(ws::entity_relative_path(EntityKind::Person, ids[1])));
    const Uuid created = Uuid::new_v4();
    workspace.write_file(ws::entity_relative_path(EntityKind::Person, created),
                         kithward_test::entity_file(EntityKind::Person, created, "Cy"));

    kithward_core::services::workspace_service::WorkspaceService service;
    ASSERT_TRUE(service.open_with_cache(workspace.root(), cache_file).has_value());
    auto scan = service.scan();
    ASSERT_TRUE(scan.has_value());
    expect_same(*scan, storage->scan(), "reopened");
    ASSERT_EQ(scan->entities.size(), 3u);
    for (const ws::EntityDocument& document : scan->entities) {
        if (document.envelope.id == ids[0]) {
            EXPECT_EQ(*document.fields.at("name").if_string(), "Bob");
        }
    }
}

}  // namespace
