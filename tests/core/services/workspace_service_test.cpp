// The workspace service: opening, writes with the folder there or away, the outbox that
// queues them and its replay, and the queued operations laid over a scan.
#include "core/services/workspace_service.hpp"

#include <array>
#include <chrono>
#include <fstream>
#include <thread>

#include "core/workspace/change_feed.hpp"
#include "tests/core/services/workspace_service_test_util.hpp"
#include "tests/support/cases.hpp"

namespace kithward_core::services::workspace_service {
namespace {

using namespace workspace_service_test;

TEST_F(WorkspaceServiceTest, BeforeTheFirstOpenNothingWorksAndNothingIsQueued) {
    WorkspaceService service;
    EXPECT_FALSE(service.is_connected());
    EXPECT_FALSE(service.take_watcher_rx().has_value());
    struct Case {
        std::string name;
        std::function<std::optional<AppError>()> call;
    };
    auto error_of = [](const auto& result) -> std::optional<AppError> {
        return result ? std::nullopt : std::optional(result.error());
    };
    const Case cases[] = {
        {"scan", [&] { return error_of(service.scan()); }},
        {"diagnostics", [&] { return error_of(service.diagnostics()); }},
        {"write",
         [&] { return error_of(service.write_workspace_operation(create_person("Ann"))); }},
        {"retry", [&] { return error_of(service.retry_workspace_operations()); }},
        {"pending", [&] { return error_of(service.pending_operations()); }},
        {"with_storage",
         [&] {
             return error_of(service.with_storage(
                 [](const workspace::WorkspaceStorage&) -> Result<int> { return 1; }));
         }},
    };
    kithward_test::for_each_case(
        cases, [&](const auto& c) { EXPECT_EQ(c.call(), AppError::unavailable(kNotConnected)); });
}

TEST_F(WorkspaceServiceTest, ARevisionBeyondSignedSixtyFourBitsFailsBeforeAnythingElse) {
    WorkspaceService service;
    auto operation = create_person("Ann");
    std::get<QueuedWorkspaceOperation::WriteEntity>(operation.value).precondition =
        WritePrecondition::matches({9223372036854775808ULL, "h"});
    EXPECT_EQ(service.write_workspace_operation(operation).error(),
              AppError::validation("待提交操作 revision 超出 SQLite 整数范围。"));
}

TEST_F(WorkspaceServiceTest, ARootThatIsNotUtf8IsReportedWithOneReplacementPerBadSpan) {
    kithward_test::TempWorkspace parent{kithward_test::TempWorkspace::Manifest::None};
    // A three-byte sequence cut after two bytes: one ill-formed span, one U+FFFD.
    parent.write_file("ws\xE4\xB8/kithward.workspace.json",
                      kithward_test::TempWorkspace::valid_manifest_text());
    WorkspaceService service;
    auto info = service.open_with_cache(parent.path("ws\xE4\xB8"), cache_path());
    ASSERT_TRUE(info.has_value()) << info.error().message;
    EXPECT_EQ(info->root, parent.root().string() + "/ws\xEF\xBF\xBD");
}

TEST_F(WorkspaceServiceTest, AWriteWithTheFolderAvailableIsCommitted) {
    WorkspaceService service;
    WorkspaceInfo info = open(service, ws_);
    EXPECT_TRUE(service.is_connected());
    EXPECT_EQ(info.root, ws_.root().string());

    auto operation = create_person("Ann");
    MutationOutcome created = applied(service.write_workspace_operation(operation));
    const auto* c = std::get_if<MutationOutcome::Created>(&created.value);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->version.revision, 1u);
    EXPECT_TRUE(ws_.exists(person_file(id_of(operation))));
    EXPECT_TRUE(pending_ids(service).empty());

    auto scan = service.scan();
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(names(*scan), std::vector<std::string>{"Ann"});

    // The same content again writes nothing.
    MutationOutcome again = applied(service.write_workspace_operation(operation));
    EXPECT_TRUE(std::holds_alternative<MutationOutcome::Unchanged>(again.value));
}

// The program's own write comes back once its file has stood still long enough for its
// identity to vouch for it (the watcher reports it about then too): the scan that looks at
// it again finds the document it took in, and every mark stays, so that nothing computed
// from the scan is computed again for a change already applied.
TEST_F(WorkspaceServiceTest, TheEchoOfAWriteAlreadyTakenInChangesNoMark) {
    WorkspaceService service;
    open(service, ws_);
    ASSERT_TRUE(service.scan_shared().has_value());
    for (const char* name : {"Ann", "Bob"})
        applied(service.write_workspace_operation(create_person(name)));
    std::uint64_t whole = 0;
    std::array<std::uint64_t, workspace::kAllEntityKinds.size()> kinds{};
    {
        const auto taken_in = service.settle_writes();
        ASSERT_TRUE(taken_in);
        whole = taken_in->marks.whole();
        for (std::size_t k = 0; k < kinds.size(); ++k)
            kinds[k] = taken_in->marks.of(workspace::kAllEntityKinds[k]);
    }
    std::this_thread::sleep_for(std::chrono::nanoseconds(workspace::change_feed::kRacyNanoseconds) +
                                std::chrono::milliseconds(200));
    auto echoed = service.scan_shared();
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ((*echoed)->marks.whole(), whole);
    for (std::size_t k = 0; k < kinds.size(); ++k)
        EXPECT_EQ((*echoed)->marks.of(workspace::kAllEntityKinds[k]), kinds[k])
            << workspace::kind_text(workspace::kAllEntityKinds[k]);
}

TEST_F(WorkspaceServiceTest, SettledWritesAreTakenInBeforeTheNextScan) {
    WorkspaceService service;
    open(service, ws_);
    ASSERT_TRUE(service.scan_shared().has_value());

    // Without a write there is nothing to take in; a write is taken in once, and the scan
    // that follows reads no file and answers with it.
    EXPECT_FALSE(service.settle_writes());
    applied(service.write_workspace_operation(create_person("Ann")));
    {
        const auto taken_in = service.settle_writes();
        ASSERT_TRUE(taken_in);
        EXPECT_EQ(service.last_scan_work().files_read, 1u);
        auto settled = service.scan_shared();
        ASSERT_TRUE(settled.has_value());
        EXPECT_EQ(service.last_scan_work().files_read, 0u);
        EXPECT_EQ(names(**settled), std::vector<std::string>{"Ann"});
        // With nothing in the outbox the next command reads the very scan the settle made.
        EXPECT_EQ(settled->get(), taken_in.get());
        EXPECT_NE(taken_in->marks.whole(), 0u);
    }

    // A write left unsettled is read by the next scan, as before.
    applied(service.write_workspace_operation(create_person("Bob")));
    auto read = service.scan_shared();
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(service.last_scan_work().files_read, 1u);
    std::vector<std::string> both = names(**read);
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"Ann", "Bob"}));
    // That scan took the write in: nothing is left to settle, and no scan runs (one would
    // read no file).
    EXPECT_FALSE(service.settle_writes());
    EXPECT_EQ(service.last_scan_work().files_read, 1u);

    WorkspaceService closed;
    EXPECT_FALSE(closed.settle_writes());
    EXPECT_EQ(closed.last_scan_work().files_read, 0u);
}

TEST_F(WorkspaceServiceTest, AnUnavailableFolderQueuesTheWriteUntilItComesBack) {
    for (auto kind : {Outage::Kind::MovedAway, Outage::Kind::ReplacedByFile}) {
        SCOPED_TRACE(kind == Outage::Kind::MovedAway ? "moved away" : "replaced by a file");
        kithward_test::TempWorkspace ws;
        fs::remove(cache_path());
        auto operation = create_person("Queued Ann");
        std::string operation_id;
        {
            WorkspaceService service;
            open(service, ws);
            Outage outage(ws.root(), kind);
            operation_id = queued(service.write_workspace_operation(operation));
            EXPECT_EQ(pending_ids(service), std::vector<std::string>{operation_id});
            auto scan = service.scan();
            ASSERT_TRUE(scan.has_value()) << scan.error().message;
            EXPECT_EQ(names(*scan), std::vector<std::string>{"Queued Ann"});
            outage.end();
        }
        ASSERT_FALSE(ws.exists(person_file(id_of(operation))));

        // The row survives the end of the service and its cache connection.
        WorkspaceService service;
        open(service, ws);
        EXPECT_EQ(pending_ids(service), std::vector<std::string>{operation_id});
        auto scan = service.scan();
        ASSERT_TRUE(scan.has_value());
        EXPECT_EQ(names(*scan), std::vector<std::string>{"Queued Ann"});

        auto summary = service.retry_workspace_operations();
        ASSERT_TRUE(summary.has_value()) << summary.error().message;
        EXPECT_EQ(*summary, (RetrySummary{{operation_id}, {}, {}}));
        EXPECT_TRUE(ws.exists(person_file(id_of(operation))));
        EXPECT_TRUE(pending_ids(service).empty());
        EXPECT_EQ(names(*service.scan()), std::vector<std::string>{"Queued Ann"});
    }
}

TEST_F(WorkspaceServiceTest, AReplayWhileStillUnavailableKeepsTheRow) {
    WorkspaceService service;
    open(service, ws_);
    Outage outage(ws_.root(), Outage::Kind::MovedAway);
    std::string id = queued(service.write_workspace_operation(create_person("Ann")));
    auto summary = service.retry_workspace_operations();
    ASSERT_TRUE(summary.has_value()) << summary.error().message;
    EXPECT_EQ(*summary, (RetrySummary{{}, {id}, {}}));
    EXPECT_EQ(pending_ids(service), std::vector<std::string>{id});
}

TEST_F(WorkspaceServiceTest, AQueuedUpdateThatNoLongerMatchesBecomesAConflict) {
    WorkspaceService service;
    open(service, ws_);
    const Uuid id = Uuid::new_v4();
    MutationOutcome created = applied(service.write_workspace_operation(
        write_of(EntityKind::Person, mutation_of("person", id, 1, "Ann"))));
    ASSERT_TRUE(std::holds_alternative<MutationOutcome::Created>(created.value));
    EntityVersion v1 = std::get<MutationOutcome::Created>(created.value).version;

    std::string queued_id;
    {
        Outage outage(ws_.root(), Outage::Kind::MovedAway);
        queued_id = queued(service.write_workspace_operation(
            write_of(EntityKind::Person, mutation_of("person", id, 2, "Queued"),
                     WritePrecondition::matches(v1))));
    }
    // Meanwhile another program updates the same version, so the queued one no longer
    // matches. (A write of this program built on that version would be one write with the
    // queued one.)
    auto updated = service.with_storage([&](const workspace::WorkspaceStorage& storage) {
        return apply_workspace_operation(
            storage, write_of(EntityKind::Person, mutation_of("person", id, 2, "Direct"),
                              WritePrecondition::matches(v1)));
    });
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    ASSERT_TRUE(std::holds_alternative<MutationOutcome::Updated>(updated->value));

    // The replay cannot write it: it stays, named with the conflict.
    auto summary = service.retry_workspace_operations();
    ASSERT_TRUE(summary.has_value()) << summary.error().message;
    EXPECT_EQ(*summary, (RetrySummary{{}, {}, {{queued_id, AppError::conflict(kConflict)}}}));
    EXPECT_EQ(pending_ids(service), std::vector<std::string>{queued_id});

    // A direct write that does not match is refused the same way and queues nothing.
    auto direct = service.write_workspace_operation(write_of(
        EntityKind::Person, mutation_of("person", id, 2, "Late"), WritePrecondition::matches(v1)));
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error(), AppError::conflict(kConflict));
    EXPECT_EQ(pending_ids(service), std::vector<std::string>{queued_id});
}

// The same content reaches the folder before the replay: above all a replay that wrote
// the file but ended before it removed the row (the program was killed). The repeat must
// leave the outbox as unchanged, also for the kinds that keep a field "updated_at", which
// the file never holds (the envelope's time takes its place).
TEST_F(WorkspaceServiceTest, AQueuedWriteAlreadyOnDiskReplaysAsUnchangedAndLeavesTheOutbox) {
    auto stamped = [](std::string type, const Uuid& id, std::uint64_t revision, std::string name) {
        EntityMutation m = mutation_of(std::move(type), id, revision, std::move(name));
        m.set_field("created_at", json::Value(time::format_offset(m.envelope.updated_at)));
        m.set_field("updated_at", json::Value(time::format_offset(m.envelope.updated_at)));
        m.body = workspace::BodyMutation::set("");  // a JSON file writes no body
        return m;
    };
    struct Case {
        const char* name;
        EntityKind kind;
        std::string type;
        bool stamped;
        bool update;  // the queued write updates an entity created before the outage
        std::string file_of(const Uuid& id) const {
            return workspace::entity_relative_path(kind, id);
        }
    };
    const Case cases[] = {
        {"person creation", EntityKind::Person, "person", false, false},
        {"interaction creation with field times", EntityKind::Interaction, "interaction", true,
         false},
        {"reminder update with field times", EntityKind::Reminder, "reminder", true, true},
        {"tag update without field times", EntityKind::Tag, "tag", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kithward_test::TempWorkspace ws;
        WorkspaceService service;
        open(service, ws);
        const Uuid id = Uuid::new_v4();
        auto make = [&](std::uint64_t revision, std::string name) {
            return c.stamped ? stamped(c.type, id, revision, std::move(name))
                             : mutation_of(c.type, id, revision, std::move(name));
        };
        WritePrecondition precondition = WritePrecondition::absent();
        if (c.update) {
            MutationOutcome created =
                applied(service.write_workspace_operation(write_of(c.kind, make(1, "Before"))));
            ASSERT_TRUE(std::holds_alternative<MutationOutcome::Created>(created.value));
            precondition = WritePrecondition::matches(
                std::get<MutationOutcome::Created>(created.value).version);
        }
        auto operation = write_of(c.kind, make(c.update ? 2 : 1, "Queued"), precondition);
        std::string queued_id;
        {
            Outage outage(ws.root(), Outage::Kind::MovedAway);
            queued_id = queued(service.write_workspace_operation(operation));
        }
        // The replay's own write, the program ending before the row was removed.
        auto direct = service.with_storage([&](const workspace::WorkspaceStorage& storage) {
            return apply_workspace_operation(storage, operation);
        });
        ASSERT_TRUE(direct.has_value()) << direct.error().message;
        ASSERT_EQ(direct->value.index(), c.update ? 1u : 0u);
        const std::string bytes = ws.read_file(c.file_of(id));
        ASSERT_EQ(pending_ids(service), std::vector<std::string>{queued_id});

        auto summary = service.retry_workspace_operations();
        ASSERT_TRUE(summary.has_value()) << summary.error().message;
        EXPECT_EQ(*summary, (RetrySummary{{queued_id}, {}, {}}));
        EXPECT_TRUE(pending_ids(service).empty());
        EXPECT_EQ(ws.read_file(c.file_of(id)), bytes);
    }
}

// A creation waits in the outbox (here behind a stray file among the person tombstones,
// which stops entity writes but not tombstones); the person is then deleted and the
// tombstone is written at once. The waiting creation could never be written: it leaves
// with the deletion instead of failing every replay and holding up the rows behind it.
TEST_F(WorkspaceServiceTest, AWrittenTombstoneTakesItsEntitysWaitingRowsAlong) {
    WorkspaceService service;
    open(service, ws_);
    const fs::path stray = ws_.root() / "system/tombstones/person/stray.txt";
    fs::create_directories(stray.parent_path());
    std::ofstream(stray) << "not a tombstone";
    auto creation = create_person("Ann");
    const Uuid id = id_of(creation);
    const std::string waiting = queued(service.write_workspace_operation(creation));
    const std::string other = queued(service.write_workspace_operation(create_person("Bob")));
    ASSERT_EQ(pending_ids(service), (std::vector<std::string>{waiting, other}));

    MutationOutcome deleted =
        applied(service.write_workspace_operation(tombstone_of(EntityKind::Person, id)));
    ASSERT_TRUE(std::holds_alternative<MutationOutcome::Created>(deleted.value));
    EXPECT_EQ(pending_ids(service), std::vector<std::string>{other});

    fs::remove(stray);
    auto summary = service.retry_workspace_operations();
    ASSERT_TRUE(summary.has_value()) << summary.error().message;
    EXPECT_EQ(*summary, (RetrySummary{{other}, {}, {}}));
    EXPECT_FALSE(fs::exists(ws_.root() / person_file(id)));
}

TEST_F(WorkspaceServiceTest, TwoWorkspacesDoNotSeeEachOthersQueuedRows) {
    kithward_test::TempWorkspace other;
    WorkspaceService service;
    open(service, ws_);
    auto operation = create_person("Only in A");
    std::string queued_id;
    {
        Outage outage(ws_.root(), Outage::Kind::MovedAway);
        queued_id = queued(service.write_workspace_operation(operation));
    }

    open(service, other);
    EXPECT_TRUE(pending_ids(service).empty());
    EXPECT_TRUE(service.scan()->entities.empty());
    EXPECT_EQ(*service.retry_workspace_operations(), RetrySummary{});
    EXPECT_FALSE(other.exists(person_file(id_of(operation))));

    open(service, ws_);
    EXPECT_EQ(pending_ids(service), std::vector<std::string>{queued_id});
    EXPECT_EQ(*service.retry_workspace_operations(), (RetrySummary{{queued_id}, {}, {}}));
    EXPECT_TRUE(ws_.exists(person_file(id_of(operation))));
}

TEST_F(WorkspaceServiceTest, QueuedOperationsAreLaidOverTheScanInQueueOrder) {
    WorkspaceService service;
    WorkspaceInfo info = open(service, ws_);
    // Ids chosen so the scan order is a (deleted), b (updated), then the organization.
    const Uuid a = *Uuid::parse("aaaaaaaa-0000-4000-8000-000000000000");
    const Uuid b = *Uuid::parse("bbbbbbbb-0000-4000-8000-000000000000");
    const Uuid c = *Uuid::parse("cccccccc-0000-4000-8000-000000000000");
    const Uuid org = *Uuid::parse("dddddddd-0000-4000-8000-000000000000");
    const Uuid late = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    for (auto [id, name] : {std::pair{a, "a"}, {b, "b"}, {c, "c"}}) {
        applied(service.write_workspace_operation(
            write_of(EntityKind::Person, mutation_of("person", id, 1, name))));
    }
    applied(service.write_workspace_operation(
        write_of(EntityKind::Organization, mutation_of("organization", org, 1, "org"))));
    ASSERT_EQ(names(*service.scan()), (std::vector<std::string>{"org", "a", "b", "c"}));

    // Rows written through a second connection to the same file, as a queue would hold them.
    auto cache = WorkspaceCache::open(cache_path());
    ASSERT_TRUE(cache.has_value());
    std::string workspace_id = info.manifest.workspace_id.to_string();
    auto queue = [&](const QueuedWorkspaceOperation& operation) {
        auto pending =
            PendingMutation::for_workspace_operation(Uuid::new_v4().to_string(), operation);
        ASSERT_TRUE(pending.has_value());
        ASSERT_TRUE(cache->save_pending(workspace_id, pending->operation_id, pending->entity_type,
                                        pending->entity_id, pending->expected_revision,
                                        pending->operation_json));
        std::this_thread::sleep_for(2ms);
    };
    queue(write_of(EntityKind::Person, mutation_of("person", late, 1, "new")));
    queue(tombstone_of(EntityKind::Person, a));
    queue(write_of(EntityKind::Person, mutation_of("person", b, 2, "b2")));
    // A tombstone of another kind still hides the document with its id.
    queue(tombstone_of(EntityKind::Tag, org));
    queue(write_of(EntityKind::Person, mutation_of("person", Uuid::new_v4(), 1, "newest")));

    auto scan = service.scan();
    ASSERT_TRUE(scan.has_value()) << scan.error().message;
    EXPECT_EQ(names(*scan), (std::vector<std::string>{"b2", "c", "new", "newest"}));
    auto diagnostics = service.diagnostics();
    ASSERT_TRUE(diagnostics.has_value());
    EXPECT_TRUE(diagnostics->empty());

    // A row that does not read back fails every scan.
    ASSERT_TRUE(cache->save_pending(workspace_id, "broken", "person", "x", std::nullopt, "{"));
    auto broken = service.scan();
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().code, ErrorCode::CorruptData);
    EXPECT_TRUE(broken.error().message.starts_with("待提交操作解析失败："))
        << broken.error().message;
    EXPECT_FALSE(service.diagnostics().has_value());
}

TEST_F(WorkspaceServiceTest, EachOpenHandsOutItsWatcherReceiverOnce) {
    WorkspaceService service(20ms);
    open(service, ws_);
    auto first = service.take_watcher_rx();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(service.take_watcher_rx().has_value());

    std::this_thread::sleep_for(100ms);
    ws_.write_file("people/outside.md", "edited by another program");
    auto batch = first->recv_for(5s);
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(*batch, (workspace::watcher::FileEventBatch{
                          {workspace::watcher::FileEventKind::Created, "people/outside.md"}}));

    kithward_test::TempWorkspace other;
    open(service, other);
    // The first workspace's watcher is gone with its connection.
    EXPECT_EQ(first->recv_for(5s), std::unexpected(channel::RecvError::Disconnected));
    EXPECT_TRUE(service.take_watcher_rx().has_value());
}

TEST_F(WorkspaceServiceTest, AFailedOpenLeavesThePreviousConnection) {
    WorkspaceService service;
    open(service, ws_);
    applied(service.write_workspace_operation(create_person("Ann")));

    kithward_test::TempWorkspace duplicated;
    // Storage keeps the last of two equal keys; the service's own reading refuses them.
    std::string manifest = kithward_test::TempWorkspace::valid_manifest_text();
    manifest.insert(manifest.find('{') + 1, "\n  \"format_version\": 1,");
    duplicated.write_file("kithward.workspace.json", manifest);
    ASSERT_TRUE(workspace::WorkspaceStorage::open(duplicated.root()).has_value());
    kithward_test::TempWorkspace no_manifest{kithward_test::TempWorkspace::Manifest::None};

    struct Case {
        std::string name;
        fs::path root;
        ErrorCode code;
        std::string prefix;
    };
    const Case cases[] = {
        {"missing folder", ws_.root() / "missing", ErrorCode::WorkspaceUnavailable,
         "工作区不可访问："},
        {"folder without a manifest", no_manifest.root(), ErrorCode::WorkspaceUnavailable,
         "无法解析工作区清单："},
        {"repeated manifest key", duplicated.root(), ErrorCode::CorruptData,
         "清单解析失败：duplicate field `format_version`"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto info = service.open_with_cache(c.root, cache_path());
        ASSERT_FALSE(info.has_value());
        EXPECT_EQ(info.error().code, c.code);
        EXPECT_TRUE(info.error().message.starts_with(c.prefix)) << info.error().message;
        EXPECT_TRUE(service.is_connected());
        EXPECT_EQ(names(*service.scan()), std::vector<std::string>{"Ann"});
    });
}

TEST_F(WorkspaceServiceTest, CreationLaysOutWritesTheProfileAndInstallsTheWorkspace) {
    WorkspaceService service;
    open(service, ws_);
    applied(service.write_workspace_operation(create_person("Ann")));

    kithward_test::TempWorkspace parent{kithward_test::TempWorkspace::Manifest::None};
    const fs::path root = parent.root() / "new";
    const workspace::WorkspaceManifest manifest{"kithward-workspace", 1, Uuid::new_v4(),
                                                time::now(), kWriter};
    EntityMutation profile = mutation_of("profile", Uuid::new_v4(), 1, "Me");

    // A link where a layout folder belongs refuses the creation and keeps the open one.
    fs::create_directories(root);
    fs::create_symlink(parent.root(), root / "tags");
    auto refused = service.create_with_cache(root, cache_path(), manifest, profile);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, ErrorCode::Internal);
    EXPECT_TRUE(refused.error().message.starts_with("无法创建目录 tags："))
        << refused.error().message;
    EXPECT_EQ(names(*service.scan()), std::vector<std::string>{"Ann"});
    EXPECT_FALSE(fs::exists(root / workspace::kManifestFileName));
    fs::remove(root / "tags");

    auto created = service.create_with_cache(root, cache_path(), manifest, profile);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(created->manifest, manifest);
    for (std::string_view folder : workspace::kWorkspaceFolders) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(fs::is_directory(root / folder));
    }
    EXPECT_EQ(names(*service.scan()), std::vector<std::string>{"Me"});

    // Again over the same folder: a new manifest, the profile as it was.
    const workspace::WorkspaceManifest second{"kithward-workspace", 1, Uuid::new_v4(), time::now(),
                                              kWriter};
    auto again = service.create_with_cache(root, cache_path(), second,
                                           mutation_of("profile", Uuid::new_v4(), 1, "Other"));
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again->manifest.workspace_id, second.workspace_id);
    EXPECT_EQ(names(*service.scan()), std::vector<std::string>{"Me"});
}

TEST_F(WorkspaceServiceTest, WithoutACachePathTheOutboxLivesOnlyAsLongAsTheConnection) {
    WorkspaceService service;
    ASSERT_TRUE(service.open_with_cache(ws_.root(), std::nullopt).has_value());
    {
        Outage outage(ws_.root(), Outage::Kind::MovedAway);
        queued(service.write_workspace_operation(create_person("Ann")));
    }
    EXPECT_EQ(pending_ids(service).size(), 1u);
    ASSERT_TRUE(service.open_with_cache(ws_.root(), std::nullopt).has_value());
    EXPECT_TRUE(pending_ids(service).empty());
}

TEST_F(WorkspaceServiceTest, WithStorageRunsTheFunctionOnTheOpenStorage) {
    WorkspaceService service;
    open(service, ws_);
    auto operation = create_person("Ann");
    applied(service.write_workspace_operation(operation));
    auto read = service.with_storage([&](const workspace::WorkspaceStorage& storage) {
        return storage.read_entity_with_version(person_file(id_of(operation)));
    });
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->version.revision, 1u);
    auto missing = service.with_storage([](const workspace::WorkspaceStorage& storage) {
        return storage.read_entity_with_version("people/00000000-0000-4000-8000-000000000001.md");
    });
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ErrorCode::WorkspaceUnavailable);
    // The function runs under the lock, so the service is free again afterwards.
    EXPECT_TRUE(service.is_connected());
}

}  // namespace
}  // namespace kithward_core::services::workspace_service
