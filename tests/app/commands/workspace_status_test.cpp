// What the workspace commands report of an open workspace: its status, quick counts, a
// preview, the pending operations, diagnostics and outside edits reaching the page.
#include "app/commands/workspace/workspace.hpp"

#include <sys/sysmacros.h>
#include <fstream>
#include <functional>
#include <future>

#include "tests/app/commands/workspace_test_util.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::workspace {
namespace {

using namespace workspace_test;

// A reply as the page receives it: its text read back, so its records are objects.
template <typename T>
json::Value as_the_page_reads(const T& reply) {
    // Writes the reply to JSON text and parses it back, so the checks see what the page sees:
    // records as JSON objects rather than typed values. If the text does not parse, the test
    // records a failure and the helper returns a null value, for which the callers' if_array and
    // if_object checks then fail.
    auto parsed = json::parse(json::to_string(common::reply_json(reply)));
    EXPECT_TRUE(parsed.has_value());
    return parsed ? *std::move(parsed) : json::Value();
}

// A fresh AppState, with no workspace opened or remembered, reports false, null or empty for each
// field except device_id. The state already holds that from its construction, so the expected text
// takes it from the state.
TEST(WorkspaceStatus, NothingOpenNothingRemembered) {
    AppState state;
    EXPECT_EQ(
        json::to_string(common::reply_json(workspace_status_response(state))),
        R"({"configured":false,"available":false,"path":null,"workspace_id":null,"device_id":")" +
            state.device_id + R"(","entity_counts":{},"last_error":null})");
}

// Only entries of the kind folders count, and only names of six bytes or more that do not start
// with a dot: "abcdef" counts while "notes" (five bytes) and ".hidden-entity.md" do not.
TEST(QuickCounts, CountsLongNamesThatAreNotHidden) {
    TempWorkspace folder;
    for (int i = 0; i < 3; ++i) {
        folder.write_file("people/" + Uuid::new_v4().to_string() + ".md", "x");
    }
    folder.write_file("people/.hidden-entity.md", "x");
    folder.write_file("people/notes", "x");  // 5 bytes: too short
    // A sub-folder with a long name counts like a file: with the three UUID files it makes the
    // four people expected.
    fs::create_directories(folder.path("people/sub-folder"));
    fs::create_directories(folder.path("tags"));  // empty: no key
    // The hyphenated folder name becomes the underscored key relationship_type, and its six-byte
    // name is just long enough.
    folder.write_file("relationship-types/abcdef", "x");
    folder.write_file("profile/profile.md", "x");  // never counted
    // A plain file named like a folder adds no key and does not make the count fail.
    folder.write_file("archives", "a file, not a folder");
    EXPECT_EQ(quick_counts(folder.root()), (EntityCounts{{"person", 4}, {"relationship_type", 1}}));
}

// A kept count must not outlive the folder state it was taken from: adding, removing, renaming
// into or out of the counted names, and swapping the folder itself.
TEST(QuickCounts, AKeptCountNeverHidesAChange) {
    // Counts are kept with each folder's identity once it has been quiet for two seconds:
    // every change after that must still show in the next count.
    struct Case {
        const char* name;
        std::function<void(TempWorkspace&)> change;
        // A zero here means the person key disappears from the counts altogether.
        std::uint64_t people;  // 3 before the change
    };
    // One entry with a known name, so the removal and hiding cases can name a file that surely
    // exists.
    const std::string first = "people/" + Uuid::new_v4().to_string() + ".md";
    // Each folder starts with three UUID entries plus "abc", so three people. Renaming "abc" to
    // "abcdefgh" makes four, hiding `first` leaves two, and the swapped folder holds only the one
    // file written into "other".
    const Case cases[] = {
        {"an entry added",
         [](TempWorkspace& w) {
             w.write_file("people/" + Uuid::new_v4().to_string() + ".md", "x");
         },
         4},
        {"an entry removed", [&](TempWorkspace& w) { fs::remove(w.path(first)); }, 2},
        {"a short name renamed to a long one",
         [](TempWorkspace& w) { fs::rename(w.path("people/abc"), w.path("people/abcdefgh")); }, 4},
        {"a long name renamed to a hidden one",
         [&](TempWorkspace& w) { fs::rename(w.path(first), w.path("people/.hidden-now")); }, 2},
        {"the folder replaced by another",
         [](TempWorkspace& w) {
             fs::create_directories(w.path("other"));
             w.write_file("other/" + Uuid::new_v4().to_string() + ".md", "x");
             fs::remove_all(w.path("people"));
             fs::rename(w.path("other"), w.path("people"));
         },
         1},
        {"the folder removed", [](TempWorkspace& w) { fs::remove_all(w.path("people")); }, 0},
    };
    // Every case gets its own folder, built before the one shared wait, so a single sleep covers
    // all cases. The folders are held through unique_ptr so the vector never moves a
    // TempWorkspace.
    std::vector<std::unique_ptr<TempWorkspace>> folders;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto& folder = *folders.emplace_back(std::make_unique<TempWorkspace>());
        folder.write_file(first, "x");
        for (int j = 0; j < 2; ++j)
            folder.write_file("people/" + Uuid::new_v4().to_string() + ".md", "x");
        // Three bytes is too short to count, so this entry is there only for the rename case.
        folder.write_file("people/abc", "x");
    }
    // 2.1 seconds is just past the two quiet seconds, so each folder's next count is kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path root = folders[i]->root();
        // The first count after the wait is taken fresh; the identical second call, tagged "kept",
        // must give the same answer from what was kept.
        ASSERT_EQ(quick_counts(root), (EntityCounts{{"person", 3}}));
        ASSERT_EQ(quick_counts(root), (EntityCounts{{"person", 3}})) << "kept";
        // The change follows a kept count with no further quiet period, so the next count has to
        // notice the folder no longer matches what was kept.
        cases[i].change(*folders[i]);
        // With no person left the map is empty rather than holding a zero, as with the empty tags
        // folder above.
        const EntityCounts expected =
            cases[i].people > 0 ? EntityCounts{{"person", cases[i].people}} : EntityCounts{};
        EXPECT_EQ(quick_counts(root), expected);
    }
}

// Manifest fields are read leniently: a wrong type gives a default, and 4294967297 keeps only its
// low 32 bits and so reads as 1. A version of -1 reads as 0, and another format is still answered.
// Only text that is not JSON, or no file at all, makes the preview fail.
TEST(PreviewWorkspace, ReadsTheManifestWithoutValidatingIt) {
    struct Case {
        const char* name;
        std::optional<std::string> manifest;  // none: no manifest file
        std::string expected;                 // JSON of the preview, {path} and {counts} aside
        // Empty means the preview must succeed; otherwise this is the exact message expected.
        std::string error;
    };
    const Case cases[] = {
        {"ordinary",
         R"({"workspace_id":"abc","format_version":1,"created_at":"2024-01-01T00:00:00+00:00","format":"kithward-workspace"})",
         R"("workspace_id":"abc","format_version":1,"created_at":"2024-01-01T00:00:00+00:00")", ""},
        {"version wraps to 32 bits", R"({"format_version":4294967297})",
         R"("workspace_id":"","format_version":1,"created_at":null)", ""},
        {"other format still answered", R"({"format":"other","format_version":7,"workspace_id":5})",
         R"("workspace_id":"","format_version":7,"created_at":null)", ""},
        {"negative or float version", R"({"format_version":-1,"created_at":3})",
         R"("workspace_id":"","format_version":0,"created_at":null)", ""},
        {"array", "[]", R"("workspace_id":"","format_version":0,"created_at":null)", ""},
        {"not json", "{", "", "工作区清单格式错误。"},
        {"missing", std::nullopt, "", "无法读取工作区清单，确认路径是否包含有效的暖邻仓库。"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // With no manifest written at creation, each case alone decides what the manifest file
        // holds.
        TempWorkspace folder(TempWorkspace::Manifest::None);
        if (c.manifest)
            folder.write_file("kithward.workspace.json", *c.manifest);
        // One tag file, so every successful preview carries the counts {"tag":1}, from the same
        // quick counts tested above.
        folder.write_file("tags/" + Uuid::new_v4().to_string() + ".json", "{}");
        auto preview = preview_workspace(folder.root().string());
        if (c.error.empty()) {
            ASSERT_TRUE(preview.has_value()) << preview.error().message;
            EXPECT_EQ(json::to_string(common::reply_json(*preview)),
                      R"({"path":")" + folder.root().string() + R"(",)" + c.expected +
                          R"(,"counts":{"tag":1}})");
        } else {
            ASSERT_FALSE(preview.has_value());
            // Both failures are Internal and not retryable; only the message tells them apart.
            EXPECT_EQ(preview.error().code, ErrorCode::Internal);
            EXPECT_FALSE(preview.error().retryable);
            EXPECT_EQ(preview.error().message, c.error);
        }
    });
}

// The manifest is read only when it is a regular file, under the size limit, and resolves to a
// place inside the folder. A relative link to a file inside the folder is still accepted.
TEST(PreviewWorkspace, ReadsOnlyASmallRegularManifestInsideTheFolder) {
    const std::string manifest =
        R"({"workspace_id":"abc","format_version":1,"created_at":"2024-01-01T00:00:00+00:00","format":"kithward-workspace"})";
    struct Case {
        const char* name;
        // `plant` puts something at the manifest's place; `elsewhere` is a sound manifest in
        // another folder, for the outside-link case.
        std::function<void(const TempWorkspace&, const fs::path& elsewhere)> plant;
        bool readable;
    };
    const Case cases[] = {
        {"a FIFO",
         [](const TempWorkspace& folder, const fs::path&) {
             // A preview that tried to read a FIFO with no writer would wait; the case expects a
             // refusal instead.
             ASSERT_EQ(::mkfifo(folder.path("kithward.workspace.json").c_str(), 0600), 0);
         },
         false},
        {"a link to an endless device",
         [](const TempWorkspace& folder, const fs::path&) {
             // /dev/zero never ends, so only a check on file type or size keeps this read finite.
             fs::create_symlink("/dev/zero", folder.path("kithward.workspace.json"));
         },
         false},
        {"a link to a manifest outside",
         [](const TempWorkspace& folder, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere, folder.path("kithward.workspace.json"));
         },
         false},
        {"a file beyond the size limit",
         [&](const TempWorkspace& folder, const fs::path&) {
             // The manifest followed by kMaxManifestBytes spaces is still valid JSON, and it is
             // over the limit by the manifest's own length, so only the size can refuse it.
             folder.write_file("kithward.workspace.json",
                               manifest + std::string(ws::kMaxManifestBytes, ' '));
         },
         false},
        {"a link to a manifest inside",
         [&](const TempWorkspace& folder, const fs::path&) {
             folder.write_file("system/manifest.json", manifest);
             // The relative target resolves against the link's own folder, which lands in system/
             // inside the workspace.
             fs::create_symlink("system/manifest.json", folder.path("kithward.workspace.json"));
         },
         true},
    };
    TempWorkspace outside(TempWorkspace::Manifest::None);
    outside.write_file("manifest.json", manifest);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkspace folder(TempWorkspace::Manifest::None);
        c.plant(folder, outside.path("manifest.json"));
        auto preview = preview_workspace(folder.root().string());
        // For refused cases only the failure itself is checked, not its message.
        EXPECT_EQ(preview.has_value(), c.readable);
        if (preview) {
            EXPECT_EQ(preview->workspace_id, "abc");
        }
    }
}

// A workspace is opened while its manifest is sound, and then the manifest is replaced. Status
// must then say the workspace is unavailable, with the very message a fresh opening of the folder
// gives.
TEST(WorkspaceStatus, AReplacedManifestIsReportedAsTheOpeningReportsIt) {
    struct Case {
        std::string name;
        std::function<bool(const fs::path&)> replace;  // false: not possible here
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& m) { return ::mkfifo(m.c_str(), 0600) == 0; }},
        {"a link to /dev/zero",
         [](const fs::path& m) {
             fs::create_symlink("/dev/zero", m);
             return true;
         }},
        {"the zero device itself",
         [](const fs::path& m) { return ::mknod(m.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; }},
        {"garbage",
         [](const fs::path& m) {
             // Bytes that do not parse as a manifest.
             std::ofstream(m, std::ios::binary) << "\x7f\x45garbage{";
             return true;
         }},
        {"another format",
         [](const fs::path& m) {
             // Sound JSON with well-formed fields, but another format: opening refuses it, while
             // the preview above still answers it.
             std::ofstream(m) << R"({"format":"other","format_version":1,)"
                              << R"("workspace_id":"0f8fad5b-d9cb-4e1b-8b2a-0c1d2e3f4a5b",)"
                              << R"("created_at":"2024-01-01T00:00:00Z"})";
             return true;
         }},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        UserFolders user;
        auto state = user.make_state();
        TempWorkspace folder;
        ASSERT_TRUE(open_workspace_blocking(folder.root().string(), *state));
        const fs::path manifest = folder.path("kithward.workspace.json");
        // The manifest's text is kept so it can be put back unchanged at the end.
        const std::string kept = folder.read_file("kithward.workspace.json");
        fs::remove(manifest);
        if (!c.replace(manifest)) {
            GTEST_LOG_(INFO) << "skipped: " << c.name << " cannot be made here";
            return;
        }
        // What opening the folder says of it.
        auto other = user.make_state();
        auto opening = open_workspace_blocking(folder.root().string(), *other);
        ASSERT_FALSE(opening.has_value());

        // Status is asked on its own thread and given ten seconds, the bound within which it must
        // answer for every kind of replacement.
        auto answered =
            std::async(std::launch::async, [&] { return workspace_status_response(*state); });
        ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const WorkspaceStatusResponse status = answered.get();
        EXPECT_TRUE(status.configured);
        EXPECT_FALSE(status.available);
        // The path is still reported, in canonical form, while the workspace id is cleared.
        EXPECT_EQ(status.path, canonical_text(folder.root()));
        EXPECT_EQ(status.workspace_id, std::nullopt);
        EXPECT_EQ(status.last_error, opening.error().message);

        // Put back, the workspace is available again.
        fs::remove(manifest);
        // What replaced the manifest, a FIFO or device node included, is removed first, then the
        // kept text is written back.
        folder.write_file("kithward.workspace.json", kept);
        // The same state, without reopening, is available again: status reads the manifest afresh
        // on this call.
        const WorkspaceStatusResponse again = workspace_status_response(*state);
        EXPECT_TRUE(again.available);
        EXPECT_EQ(again.last_error, std::nullopt);
        EXPECT_EQ(again.workspace_id, manifest_id(folder.root()));
    });
}

// A write made while the folder is moved away is queued as pending. Retry commits it once the
// folder is back. Each retry sends a persistence-changed event whose payload equals its reply.
TEST(PendingOperations, AQueuedWriteWaitsUntilRetryCommitsIt) {
    UserFolders user;
    auto sink = std::make_shared<RecordingSink>();
    auto state = user.make_state(sink);
    ASSERT_TRUE(create_workspace(user.place("").string(), "vault", *state));
    const fs::path root = user.place("vault");
    const fs::path away = user.place("vault-away");

    fs::rename(root, away);  // the folder is away: writes go to the outbox
    // A create of a new person, with the absent() precondition that no such entity exists yet.
    ws::EntityMutation alice = person_mutation(*state, "Alice");
    auto queued = common::write_entity_durably(*state, ws::EntityKind::Person, alice,
                                               ws::WritePrecondition::absent(), common::Empty{});
    ASSERT_TRUE(queued.has_value()) << queued.error().message;
    // The write still succeeds, but reports PendingWorkspace and carries the operation id that
    // later retries list.
    ASSERT_EQ(queued->persistence, common::PersistenceStatus::PendingWorkspace);
    ASSERT_TRUE(queued->operation_id);
    const std::string id = *queued->operation_id;

    auto pending = get_pending_operations(*state);
    ASSERT_TRUE(pending.has_value()) << pending.error().message;
    const json::Value told = as_the_page_reads(*pending);
    ASSERT_NE(told.if_array(), nullptr);
    const json::Array& rows = *told.if_array();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_NE(rows[0].if_object(), nullptr);
    const json::Object& row = *rows[0].if_object();
    // Exactly eight fields, so a field added to the row fails this check.
    EXPECT_EQ(row.size(), 8u);
    EXPECT_EQ(*row.at("action").if_string(), "create");
    EXPECT_EQ(*row.at("name").if_string(), "Alice");
    EXPECT_TRUE(row.at("failure").is_null());
    EXPECT_EQ(*row.at("operation_id").if_string(), id);
    EXPECT_EQ(*row.at("entity_id").if_string(), alice.envelope.id.to_string());
    EXPECT_EQ(*row.at("entity_type").if_string(), "person");
    // A create under the absent precondition expects no revision, so the field is null.
    EXPECT_TRUE(row.at("expected_revision").is_null());
    // Times in the row use a "+00:00" offset rather than "Z".
    EXPECT_TRUE(row.at("created_at").if_string()->ends_with("+00:00"));

    // Retrying while the folder is still away commits nothing and leaves the id pending.
    auto still_away = retry_pending_operations(*state);
    ASSERT_TRUE(still_away.has_value()) << still_away.error().message;
    const std::string waiting = R"({"committed":[],"still_pending":[")" + id + R"("]})";
    EXPECT_EQ(json::to_string(common::reply_json(*still_away)), waiting);

    fs::rename(away, root);
    auto retried = retry_pending_operations(*state);
    ASSERT_TRUE(retried.has_value()) << retried.error().message;
    const std::string done = R"({"committed":[")" + id + R"("],"still_pending":[]})";
    EXPECT_EQ(json::to_string(common::reply_json(*retried)), done);
    EXPECT_TRUE(fs::exists(root / ("people/" + alice.envelope.id.to_string() + ".md")));
    // Once committed, the entry leaves the outbox and the pending list is empty.
    EXPECT_EQ(json::to_string(common::reply_json(*get_pending_operations(*state))), "[]");

    // Only persistence-changed events are gathered. Exactly the two retries' replies appear, in
    // order, so the queued write itself sent no event of this name.
    std::vector<std::string> persistence;
    for (const auto& event : sink->events()) {
        if (event.name == "persistence-changed")
            persistence.push_back(json::to_string(event.payload));
    }
    EXPECT_EQ(persistence, (std::vector<std::string>{waiting, done}));
}

// Without a workspace, listing and retrying pending operations fail with WorkspaceUnavailable and
// send no event, while diagnostics answers an empty list.
TEST(PendingOperations, WithoutAWorkspace) {
    auto sink = std::make_shared<RecordingSink>();
    AppState state;
    // A sink is attached, so any event sent would be seen by the emptiness check below.
    state.set_app_handle(sink);
    auto pending = get_pending_operations(state);
    ASSERT_FALSE(pending.has_value());
    EXPECT_EQ(pending.error().message, "Workspace 未连接。");
    EXPECT_EQ(pending.error().code, ErrorCode::WorkspaceUnavailable);
    auto retry = retry_pending_operations(state);
    ASSERT_FALSE(retry.has_value());
    EXPECT_EQ(retry.error().message, "Workspace 未连接。");
    EXPECT_TRUE(sink->events().empty());
    auto diagnostics = get_workspace_diagnostics(state);
    ASSERT_TRUE(diagnostics.has_value());
    EXPECT_EQ(json::to_string(common::reply_json(*diagnostics)), "[]");
}

// Even with nothing queued, retry succeeds and sends exactly one persistence-changed event
// carrying its empty reply.
TEST(PendingOperations, RetryWithAnEmptyOutboxStillTellsThePage) {
    UserFolders user;
    auto sink = std::make_shared<RecordingSink>();
    auto state = user.make_state(sink);
    ASSERT_TRUE(create_workspace(user.place("").string(), "vault", *state));
    auto retried = retry_pending_operations(*state);
    ASSERT_TRUE(retried.has_value()) << retried.error().message;
    const std::string empty = R"({"committed":[],"still_pending":[]})";
    EXPECT_EQ(json::to_string(common::reply_json(*retried)), empty);
    std::vector<std::string> persistence;
    for (const auto& event : sink->events()) {
        if (event.name == "persistence-changed")
            persistence.push_back(json::to_string(event.payload));
    }
    EXPECT_EQ(persistence, (std::vector<std::string>{empty}));
}

TEST(Diagnostics, ListTheProblemsOfAFreshScan) {
    UserFolders user;
    auto state = user.make_state();
    ASSERT_TRUE(create_workspace(user.place("").string(), "vault", *state));
    // The broken file is written after the workspace was created, so it is seen only because
    // diagnostics scans at the time of the call.
    user.home().write_file("vault/tags/" + Uuid::new_v4().to_string() + ".json", "{broken");
    auto diagnostics = get_workspace_diagnostics(*state);
    ASSERT_TRUE(diagnostics.has_value()) << diagnostics.error().message;
    const json::Value told = as_the_page_reads(*diagnostics);
    ASSERT_NE(told.if_array(), nullptr);
    const json::Array& list = *told.if_array();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_NE(list[0].if_object(), nullptr);
    const json::Object& entry = *list[0].if_object();
    // Each diagnostic has exactly three fields: code, relative path and message.
    EXPECT_EQ(entry.size(), 3u);
    EXPECT_EQ(*entry.at("code").if_string(), "corrupt_data");
    EXPECT_TRUE(entry.at("relative_path").if_string()->starts_with("tags/"));
    EXPECT_FALSE(entry.at("message").if_string()->empty());
}

// An 8 GiB sparse file takes no real disk space. Its size alone must get it named in the
// diagnostics, quickly enough that the whole test, the next status call included, ends within ten
// seconds.
TEST(Diagnostics, AHugeFileInAnEntityFolderIsNamedWithoutBeingRead) {
    UserFolders user;
    auto state = user.make_state();
    ASSERT_TRUE(create_workspace(user.place("").string(), "vault", *state));
    const std::string huge = "vault/people/" + Uuid::new_v4().to_string() + ".md";
    user.home().write_file(huge, "");
    // Shifted as a 64-bit value: 8 << 30 is 8589934592, the number the message must name, which a
    // 32-bit int could not hold.
    fs::resize_file(user.place(huge), std::uintmax_t{8} << 30);  // sparse
    const auto started = std::chrono::steady_clock::now();
    auto diagnostics = get_workspace_diagnostics(*state);
    ASSERT_TRUE(diagnostics.has_value()) << diagnostics.error().message;
    const json::Value told = as_the_page_reads(*diagnostics);
    ASSERT_NE(told.if_array(), nullptr);
    const json::Array& list = *told.if_array();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_NE(list[0].if_object(), nullptr);
    const json::Object& entry = *list[0].if_object();
    // The relative path is taken from the workspace root, so the "vault/" prefix is dropped.
    EXPECT_EQ(*entry.at("relative_path").if_string(), huge.substr(std::string("vault/").size()));
    EXPECT_TRUE(
        entry.at("message").if_string()->starts_with("无法读取实体：文件大小 8589934592 字节"))
        << *entry.at("message").if_string();
    // The next command answers at once.
    EXPECT_TRUE(workspace_status_response(*state).available);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A file written from outside the app into an open workspace yields two events in order:
// workspace-changed, with origin external and the relative path, then domain-invalidated, naming
// the same kind.
TEST(WatcherBridge, OutsideEditsOfAnOpenedWorkspaceReachThePage) {
    UserFolders user;
    auto sink = std::make_shared<RecordingSink>();
    auto state = user.make_state(sink);
    ASSERT_TRUE(create_workspace(user.place("").string(), "vault", *state));
    const std::string name = Uuid::new_v4().to_string() + ".json";
    // The watcher takes its first snapshot on its own thread, which may come after a write
    // made at once; so the file is written again until a change is seen.
    std::vector<kithward_test::RecordedEvent> events;
    // At most 50 tries of 200 ms each, about ten seconds. Each write holds the attempt number, so
    // every try is a real change of content.
    for (int attempt = 0; attempt < 50 && events.size() < 2; ++attempt) {
        user.home().write_file("vault/tags/" + name, "{\"n\":" + std::to_string(attempt) + "}");
        events = sink->wait_for(2, std::chrono::milliseconds(200));
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].name, "workspace-changed");
    EXPECT_EQ(json::to_string(events[0].payload),
              R"({"entity_kinds":["tags"],"origin":"external","paths":["tags/)" + name + R"("]})");
    EXPECT_EQ(events[1].name, "domain-invalidated");
    EXPECT_EQ(json::to_string(events[1].payload), R"({"domains":["tags"]})");
}

}  // namespace
}  // namespace kithward_lib::commands::workspace
