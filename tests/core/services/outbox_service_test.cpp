/*
 * Tests the outbox that queues workspace writes storage cannot take at the moment and replays them
 * later. OutboxJsonTest checks the JSON form of a QueuedWorkspaceOperation through
 * operation_to_json and parse_operation, PendingMutationTest the cache row built from an
 * operation, and DispositionTest how storage outcomes map to a disposition. OutboxTest then runs
 * write_or_enqueue and retry_pending against an in-memory WorkspaceCache, with write callbacks
 * that return chosen results, so each test decides per operation whether a write succeeds, is
 * unavailable, conflicts or is refused, and checks what stays queued.
 */
#include "core/services/outbox_service.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/time/time.hpp"
#include "core/workspace/codec.hpp"
#include "tests/support/cases.hpp"

namespace kithward_core::services::outbox_service {
namespace {

using repositories::cache::PendingOperation;
using repositories::cache::WorkspaceCache;
using workspace::EntityKind;
using workspace::EntityMutation;
using workspace::EntityVersion;
using workspace::WritePrecondition;

// Two workspaces, so a test can show that rows are listed and replayed per workspace.
constexpr std::string_view kWorkspace = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kOtherWorkspace = "22222222-2222-4222-8222-222222222222";

// Dereferences without a check, so it is used only on the fixed well-formed ids below.
Uuid uuid(std::string_view text) {
    return *Uuid::parse(text);
}

const Uuid kPerson = uuid("7d444840-9dc0-41d1-b245-5ffdce74fad2");
const Uuid kWriter = uuid("0b2c3d4e-5f60-4172-8394-a5b6c7d8e9f0");

// All time and writer fields are fixed, so two calls with the same arguments give equal mutations,
// which the round-trip and replacement tests rely on.
EntityMutation person_mutation(const Uuid& id, std::uint64_t revision, std::string name) {
    EntityMutation m;
    m.envelope.type = "person";
    m.envelope.id = id;
    m.envelope.revision = revision;
    m.envelope.updated_at = *time::parse_rfc3339("2024-05-01T08:30:00.120Z");
    m.envelope.updated_by = kWriter;
    m.set_field("name", json::Value(std::move(name)));
    m.body = workspace::BodyMutation::set("");
    return m;
}

QueuedWorkspaceOperation write_op(const Uuid& id, WritePrecondition precondition,
                                  std::string name = "Ann") {
    // The mutation is always at revision 1; the precondition says what the write expects on disk,
    // absent for a creation and matches({revision, hash}) for an update of that version.
    return {QueuedWorkspaceOperation::WriteEntity{EntityKind::Person, person_mutation(id, 1, name),
                                                  std::move(precondition)}};
}

QueuedWorkspaceOperation tombstone_op(EntityKind kind, const Uuid& id,
                                      WritePrecondition precondition) {
    // Every tombstone here has revision 3, the same time and the same writer, so only kind, id and
    // precondition vary.
    return {QueuedWorkspaceOperation::WriteTombstone{kind, id, 3,
                                                     *time::parse_rfc3339("2024-05-02T00:00:00Z"),
                                                     kWriter, std::move(precondition)}};
}

TEST(OutboxJsonTest, WritesTheCompactTaggedForm) {
    auto tombstone =
        tombstone_op(EntityKind::RelationshipType, kPerson, WritePrecondition::matches({2, "abc"}));
    // The form is compact and tagged by "operation", kinds are written in snake_case and the
    // precondition is tagged by "condition" with the version nested under it.
    EXPECT_EQ(
        operation_to_json(tombstone),
        R"({"operation":"write_tombstone","kind":"relationship_type",)"
        R"("entity_id":"7d444840-9dc0-41d1-b245-5ffdce74fad2","revision":3,)"
        R"("updated_at":"2024-05-02T00:00:00Z",)"
        R"("updated_by":"0b2c3d4e-5f60-4172-8394-a5b6c7d8e9f0",)"
        R"("precondition":{"condition":"matches","version":{"revision":2,"content_hash":"abc"}}})");

    std::string write = operation_to_json(write_op(kPerson, WritePrecondition::absent()));
    // The write's middle holds the whole mutation, so only its start and end are pinned.
    EXPECT_TRUE(write.starts_with(
        R"({"operation":"write_entity","kind":"person","mutation":{"envelope":{"schema_version":1,"type":"person",)"))
        << write;
    EXPECT_TRUE(write.ends_with(R"(,"precondition":{"condition":"absent"}})")) << write;
    // No space anywhere in the text, which the name "Ann" and the ids allow.
    EXPECT_EQ(write.find(' '), std::string::npos);
}

TEST(OutboxJsonTest, ReadsBackWhatItWrites) {
    const QueuedWorkspaceOperation operations[] = {
        write_op(kPerson, WritePrecondition::absent()),
        write_op(kPerson, WritePrecondition::matches({4, "hash"})),
        tombstone_op(EntityKind::Tag, kPerson, WritePrecondition::absent()),
    };
    for (const auto& operation : operations) {
        // Every operation must survive a write and a read unchanged, including the matched version
        // and the tombstone kind.
        auto read = parse_operation(operation_to_json(operation));
        ASSERT_TRUE(read.has_value()) << read.error().message;
        EXPECT_EQ(*read, operation);
    }
}

TEST(OutboxJsonTest, ReadsBackTheDeepestFieldAnEntityFileMayHold) {
    // An entity file holds at most json::kMaxDepth containers, its top-level object
    // included, so a field may nest kMaxDepth - 1 arrays: such a write must survive the
    // outbox as well as the file.
    json::Value deep = json::Array{};
    // Starts with one array and wraps it kMaxDepth - 2 times, giving kMaxDepth - 1 nested arrays;
    // with the file's top-level object that is kMaxDepth containers.
    for (int i = 1; i < json::kMaxDepth - 1; ++i)
        deep = json::Array{std::move(deep)};
    auto mutation = person_mutation(kPerson, 1, "Ann");
    mutation.set_field("nested", deep);
    // Encoding succeeds, so this depth is within what an entity file may hold; the round-trip
    // below then requires the outbox to read the same field back.
    auto file = workspace::encode_document("people/x.md", mutation.materialize());
    ASSERT_TRUE(file.has_value()) << file.error().message;

    QueuedWorkspaceOperation operation{QueuedWorkspaceOperation::WriteEntity{
        EntityKind::Person, std::move(mutation), WritePrecondition::absent()}};
    auto read = parse_operation(operation_to_json(operation));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, operation);
}

TEST(OutboxJsonTest, ReadsKeysInAnyOrderAndTombstoneIdsInAnyForm) {
    // Keys out of order, an unknown "extra" key, an upper-case id without hyphens, a braced id and
    // a +08:00 time all read back as the canonical tombstone, since 08:00+08:00 is the same
    // instant as 00:00Z.
    std::string text =
        R"({"precondition":{"condition":"absent"},"extra":[1,2],"updated_by":"0B2C3D4E5F6041728394A5B6C7D8E9F0",)"
        R"("revision":3,"kind":"tag","updated_at":"2024-05-02T08:00:00+08:00",)"
        R"("entity_id":"{7D444840-9DC0-41D1-B245-5FFDCE74FAD2}","operation":"write_tombstone"})";
    auto read = parse_operation(text);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, tombstone_op(EntityKind::Tag, kPerson, WritePrecondition::absent()));
}

TEST(OutboxJsonTest, RefusesWhatDoesNotReadAsAnOperation) {
    const std::string tomb_tail =
        R"("kind":"tag","entity_id":"7d444840-9dc0-41d1-b245-5ffdce74fad2","revision":3,)"
        R"("updated_at":"2024-05-02T00:00:00Z","updated_by":"0b2c3d4e-5f60-4172-8394-a5b6c7d8e9f0",)"
        R"("precondition":{"condition":"absent"}})";
    struct Case {
        std::string name;
        std::string text;
        std::string expected;  // the part after the prefix, up to the place
    };
    // Each case changes one thing in an otherwise valid tombstone: the substr splices drop the
    // original kind up to its first comma, or the original revision or entity_id pair, and put a
    // bad one in its place.
    const Case cases[] = {
        {"not JSON", "{", ""},
        {"not an object", "[1]", "invalid type: "},
        {"no tag", R"({"kind":"tag"})", "missing field `operation`"},
        {"unknown tag", R"({"operation":"delete"})",
         "unknown variant `delete`, expected `write_entity` or `write_tombstone`"},
        {"tag twice",
         R"({"operation":"write_tombstone","operation":"write_tombstone",)" + tomb_tail,
         "duplicate field `operation`"},
        {"key twice", R"({"operation":"write_tombstone","revision":4,)" + tomb_tail,
         "duplicate field `revision`"},
        {"missing key",
         R"({"operation":"write_entity","kind":"person","precondition":{"condition":"absent"}})",
         "missing field `mutation`"},
        {"kind by display name",
         R"({"operation":"write_tombstone",)" + std::string(R"("kind":"Tag")") +
             tomb_tail.substr(tomb_tail.find(',')),
         "unknown variant `Tag`"},
        {"negative revision",
         R"({"operation":"write_tombstone","revision":-1,)" +
             tomb_tail.substr(0, tomb_tail.find("\"revision\"")) +
             tomb_tail.substr(tomb_tail.find("\"updated_at\"")),
         "invalid value: "},
        {"bad entity id",
         R"({"operation":"write_tombstone","entity_id":"nope",)" +
             tomb_tail.substr(0, tomb_tail.find("\"entity_id\"")) +
             tomb_tail.substr(tomb_tail.find("\"revision\"")),
         "invalid "},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto read = parse_operation(c.text);
        ASSERT_FALSE(read.has_value());
        // Every refusal is CorruptData and not retryable, whatever the cause.
        EXPECT_EQ(read.error().code, ErrorCode::CorruptData);
        EXPECT_FALSE(read.error().retryable);
        const std::string prefix = "待提交操作解析失败：";
        ASSERT_TRUE(read.error().message.starts_with(prefix)) << read.error().message;
        // Only the start of the detail is compared, so a position and any further wording may
        // follow.
        EXPECT_EQ(read.error().message.substr(prefix.size(), c.expected.size()), c.expected)
            << read.error().message;
        // The wrong-type case is left out of the position check.
        if (c.name != "not an object") {
            EXPECT_NE(read.error().message.find(" at line "), std::string::npos)
                << read.error().message;
        }
    });
}

TEST(PendingMutationTest, DescribesTheRowOfAnOperation) {
    struct Case {
        std::string name;
        QueuedWorkspaceOperation operation;
        std::string entity_type;
        std::optional<std::int64_t> expected_revision;
    };
    auto relationship_type = write_op(kPerson, WritePrecondition::matches({4, "h"}));
    std::get<QueuedWorkspaceOperation::WriteEntity>(relationship_type.value)
        .mutation.envelope.type = "relationship_type";
    // entity_type comes from the envelope type for a write and from the kind for a tombstone, so a
    // relationship-type tombstone reads "relationshiptype" while a write keeps
    // "relationship_type". expected_revision is the matched revision, none for an absent
    // precondition, and 2^63 - 1, the largest signed 64-bit value, still fits.
    const Case cases[] = {
        {"creation", write_op(kPerson, WritePrecondition::absent()), "person", std::nullopt},
        {"update", relationship_type, "relationship_type", 4},
        {"tombstone of a relationship type",
         tombstone_op(EntityKind::RelationshipType, kPerson, WritePrecondition::absent()),
         "relationshiptype", std::nullopt},
        {"tombstone at the signed limit",
         tombstone_op(EntityKind::Archive, kPerson,
                      WritePrecondition::matches({9223372036854775807ULL, "h"})),
         "archive", 9223372036854775807LL},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto pending = PendingMutation::for_workspace_operation("op-1", c.operation);
        ASSERT_TRUE(pending.has_value()) << pending.error().message;
        EXPECT_EQ(pending->operation_id, "op-1");
        EXPECT_EQ(pending->entity_type, c.entity_type);
        EXPECT_EQ(pending->entity_id, kPerson.to_string());
        EXPECT_EQ(pending->expected_revision, c.expected_revision);
        // The row holds the whole operation, which reads back equal to the one given.
        EXPECT_EQ(pending->workspace_operation(), c.operation);
    });
}

TEST(PendingMutationTest, RefusesARevisionBeyondSignedSixtyFourBits) {
    // 2^63 is one past what a signed 64-bit SQLite integer holds, so building the row is refused
    // as a validation error.
    auto pending = PendingMutation::for_workspace_operation(
        "op-1", write_op(kPerson, WritePrecondition::matches({9223372036854775808ULL, "h"})));
    ASSERT_FALSE(pending.has_value());
    EXPECT_EQ(pending.error(), AppError::validation("待提交操作 revision 超出 SQLite 整数范围。"));
}

TEST(DispositionTest, MapsStorageOutcomes) {
    using workspace::MutationOutcome;
    // Created and Updated both count as Written, Unchanged stays Unchanged, and a conflict becomes
    // an error rather than a disposition.
    EXPECT_EQ(disposition_of({MutationOutcome::Created{"p", {1, "h"}}}), WriteDisposition::Written);
    EXPECT_EQ(disposition_of({MutationOutcome::Updated{"p", {2, "h"}}}), WriteDisposition::Written);
    EXPECT_EQ(disposition_of({MutationOutcome::Unchanged{"p", {1, "h"}}}),
              WriteDisposition::Unchanged);
    auto conflict = disposition_of({MutationOutcome::Conflict{"p", std::nullopt}});
    ASSERT_FALSE(conflict.has_value());
    EXPECT_EQ(conflict.error(), AppError::conflict("待提交操作与当前 Workspace 版本冲突。"));
}

// The outbox against a real (in-memory) cache and a scripted storage.
class OutboxTest : public ::testing::Test {
  protected:
    // Each test gets a fresh in-memory cache, so no rows carry over between tests.
    WorkspaceCache cache_ = std::move(*WorkspaceCache::open_in_memory());

    PendingMutation pending(std::string_view id, const QueuedWorkspaceOperation& operation) {
        return *PendingMutation::for_workspace_operation(id, operation);
    }
    // Saves rows in the given order, each with a later created_at than the one before.
    void queue(std::string_view id, const QueuedWorkspaceOperation& operation,
               std::string_view workspace = kWorkspace) {
        // The callback always fails as unavailable, the one result that queues, so every call here
        // must end Queued.
        auto done = OutboxService::write_or_enqueue(cache_, workspace, pending(id, operation), [] {
            return Result<WriteDisposition>(std::unexpected(AppError::unavailable("gone")));
        });
        ASSERT_EQ(done, WriteDisposition::Queued);
        // Sleeping keeps each created_at later than the one before, so the order rows are listed
        // and replayed in is the order of the queue calls.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<std::string> queued_ids(std::string_view workspace = kWorkspace) {
        std::vector<std::string> ids;
        auto rows = cache_.try_list_pending(workspace);
        EXPECT_TRUE(rows.has_value());
        // value_or turns a failed listing into an empty list once the EXPECT has recorded the
        // failure.
        for (const PendingOperation& row : rows.value_or(std::vector<PendingOperation>{})) {
            ids.push_back(row.operation_id);
        }
        return ids;
    }
};

TEST_F(OutboxTest, WriteOrEnqueueQueuesOnlyAnUnavailableWorkspace) {
    struct Case {
        std::string name;
        Result<WriteDisposition> attempt;
        Result<WriteDisposition> expected;
        bool queued;
    };
    // Only an unavailable error queues the row and reports Queued; a successful write and every
    // other error pass through as they came and leave nothing queued, and the callback runs
    // exactly once either way.
    const Case cases[] = {
        {"written", WriteDisposition::Written, WriteDisposition::Written, false},
        {"unchanged", WriteDisposition::Unchanged, WriteDisposition::Unchanged, false},
        {"unavailable", std::unexpected(AppError::unavailable("无法创建临时文件：x")),
         WriteDisposition::Queued, true},
        {"validation", std::unexpected(AppError::validation("bad")),
         std::unexpected(AppError::validation("bad")), false},
        {"conflict", std::unexpected(AppError::conflict("待提交操作与当前 Workspace 版本冲突。")),
         std::unexpected(AppError::conflict("待提交操作与当前 Workspace 版本冲突。")), false},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        int calls = 0;
        auto result = OutboxService::write_or_enqueue(
            cache_, kWorkspace,
            pending("op-" + c.name, write_op(kPerson, WritePrecondition::absent())), [&] {
                ++calls;
                return c.attempt;
            });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(queued_ids(),
                  c.queued ? std::vector<std::string>{"op-" + c.name} : std::vector<std::string>{});
        // The cases share one cache, so each clears what it queued before the next starts.
        for (const auto& id : queued_ids()) {
            ASSERT_TRUE(cache_.delete_pending(id));
        }
    });
}

TEST_F(OutboxTest, QueuedRowsCarryTheExpectedRevision) {
    queue("op-create", write_op(kPerson, WritePrecondition::absent()));
    const Uuid other = uuid("aaaaaaaa-9dc0-41d1-b245-5ffdce74fad2");
    queue("op-update", write_op(other, WritePrecondition::matches({4, "h"})));
    // Rows list in queue order: the creation carries no expected revision, the update the 4 from
    // its precondition.
    auto rows = *cache_.try_list_pending(kWorkspace);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].expected_revision, std::nullopt);
    EXPECT_EQ(rows[1].expected_revision, 4);
    EXPECT_EQ(rows[1].operation_json,
              operation_to_json(write_op(other, WritePrecondition::matches({4, "h"}))));
}

TEST_F(OutboxTest, ASecondQueuedOperationOfAnEntityReplacesTheFirst) {
    // Both writes name the same person, so the second row takes the place of the first instead of
    // being added.
    queue("op-1", write_op(kPerson, WritePrecondition::absent(), "Ann"));
    queue("op-2", write_op(kPerson, WritePrecondition::absent(), "Annie"));
    auto rows = *cache_.try_list_pending(kWorkspace);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].operation_id, "op-2");
    // from_row rebuilds the mutation from the stored row, which holds the later name.
    EXPECT_EQ(PendingMutation::from_row(rows[0]).workspace_operation(),
              write_op(kPerson, WritePrecondition::absent(), "Annie"));
}

TEST_F(OutboxTest, ReplayKeepsWhatIsStillUnavailableAndGoesOn) {
    const Uuid a = uuid("aaaaaaaa-9dc0-41d1-b245-5ffdce74fad2");
    const Uuid b = uuid("bbbbbbbb-9dc0-41d1-b245-5ffdce74fad2");
    queue("op-a", write_op(a, WritePrecondition::absent()));
    queue("op-b", write_op(b, WritePrecondition::absent()));
    std::vector<Uuid> seen;
    // The callback is called for each row in queue order and goes on after a row that is still
    // unavailable.
    auto summary = OutboxService::retry_pending(
        cache_, kWorkspace, [&](const QueuedWorkspaceOperation& op) -> Result<WriteDisposition> {
            const auto& write = std::get<QueuedWorkspaceOperation::WriteEntity>(op.value);
            seen.push_back(write.mutation.envelope.id);
            if (write.mutation.envelope.id == a) {
                return std::unexpected(AppError::unavailable("still gone"));
            }
            return WriteDisposition::Unchanged;
        });
    ASSERT_TRUE(summary.has_value()) << summary.error().message;
    EXPECT_EQ(seen, (std::vector<Uuid>{a, b}));
    // RetrySummary lists, in this order, the ids cleared, the ids kept because storage is still
    // unavailable, and the failed rows with their errors; an Unchanged write counts as cleared and
    // its row is removed.
    EXPECT_EQ(*summary, (RetrySummary{{"op-b"}, {"op-a"}, {}}));
    EXPECT_EQ(queued_ids(), std::vector<std::string>{"op-a"});
}

// A row that cannot be written as it is (a conflict, a refused value) stays, named in the
// summary with its error, and the rows queued after it are written all the same.
TEST_F(OutboxTest, AFailingRowStaysAndHoldsNothingBack) {
    const Uuid a = uuid("aaaaaaaa-9dc0-41d1-b245-5ffdce74fad2");
    const Uuid b = uuid("bbbbbbbb-9dc0-41d1-b245-5ffdce74fad2");
    const Uuid c = uuid("cccccccc-9dc0-41d1-b245-5ffdce74fad2");
    queue("op-a", write_op(a, WritePrecondition::absent()));
    queue("op-b", write_op(b, WritePrecondition::absent()));
    queue("op-c", write_op(c, WritePrecondition::absent()));
    int calls = 0;
    auto replay = [&](const QueuedWorkspaceOperation& op) -> Result<WriteDisposition> {
        ++calls;
        if (std::get<QueuedWorkspaceOperation::WriteEntity>(op.value).mutation.envelope.id == b) {
            return std::unexpected(AppError::conflict("待提交操作与当前 Workspace 版本冲突。"));
        }
        return WriteDisposition::Written;
    };
    // The conflict on op-b does not stop the replay, so op-c is still written.
    auto summary = OutboxService::retry_pending(cache_, kWorkspace, replay);
    ASSERT_TRUE(summary.has_value()) << summary.error().message;
    EXPECT_EQ(
        *summary,
        (RetrySummary{{"op-a", "op-c"},
                      {},
                      {{"op-b", AppError::conflict("待提交操作与当前 Workspace 版本冲突。")}}}));
    // All three rows are tried in one replay.
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(queued_ids(), (std::vector<std::string>{"op-b"}));
    // The next replay meets it again, and nothing else.
    calls = 0;
    // Only op-b is left, so the callback runs once.
    summary = OutboxService::retry_pending(cache_, kWorkspace, replay);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->failed.size(), 1u);
    EXPECT_EQ(calls, 1);
}

TEST_F(OutboxTest, ADamagedRowIsReportedAtEveryReplayUntilReplaced) {
    // A row lacking required fields is saved straight into the cache, bypassing operation_to_json.
    ASSERT_TRUE(cache_.save_pending(kWorkspace, "op-bad", "person", kPerson.to_string(),
                                    std::nullopt, R"({"operation":"write_entity"})"));
    // The damaged row fails as CorruptData on each replay and stays queued, since it never reads
    // as an operation.
    for (int round = 0; round < 2; ++round) {
        auto summary = OutboxService::retry_pending(cache_, kWorkspace, [](const auto&) {
            return Result<WriteDisposition>(WriteDisposition::Written);
        });
        ASSERT_TRUE(summary.has_value());
        ASSERT_EQ(summary->failed.size(), 1u);
        EXPECT_EQ(summary->failed[0].operation_id, "op-bad");
        EXPECT_EQ(summary->failed[0].error.code, ErrorCode::CorruptData);
        EXPECT_TRUE(summary->failed[0].error.message.starts_with(
            "待提交操作解析失败：missing field `kind`"))
            << summary->failed[0].error.message;
    }
    // Queuing a good write for the same person replaces the damaged row, so the next replay has
    // nothing failed.
    queue("op-good", write_op(kPerson, WritePrecondition::absent()));
    auto summary = OutboxService::retry_pending(cache_, kWorkspace, [](const auto&) {
        return Result<WriteDisposition>(WriteDisposition::Written);
    });
    EXPECT_EQ(summary, (RetrySummary{{"op-good"}, {}, {}}));
}

TEST_F(OutboxTest, AWriteAndATombstoneOfOneRelationshipTypeReplayInQueueOrder) {
    // The write is given the relationship-type kind and envelope type, so its row reads
    // "relationship_type" while the tombstone's reads "relationshiptype"; the two rows do not
    // replace each other and both replay, write first.
    auto write = write_op(kPerson, WritePrecondition::absent());
    std::get<QueuedWorkspaceOperation::WriteEntity>(write.value).mutation.envelope.type =
        "relationship_type";
    std::get<QueuedWorkspaceOperation::WriteEntity>(write.value).kind =
        EntityKind::RelationshipType;
    queue("op-write", write);
    queue("op-tomb",
          tombstone_op(EntityKind::RelationshipType, kPerson, WritePrecondition::absent()));
    std::vector<std::string> order;
    auto summary = OutboxService::retry_pending(
        cache_, kWorkspace, [&](const QueuedWorkspaceOperation& op) -> Result<WriteDisposition> {
            // Alternative 0 of the operation's variant is taken as the write.
            order.push_back(op.value.index() == 0 ? "write" : "tombstone");
            return WriteDisposition::Written;
        });
    EXPECT_EQ(summary, (RetrySummary{{"op-write", "op-tomb"}, {}, {}}));
    EXPECT_EQ(order, (std::vector<std::string>{"write", "tombstone"}));
}

TEST_F(OutboxTest, AnEmptyOutboxAndAnotherWorkspacesRowsReplayToNothing) {
    // A row queued for the other workspace is not listed for kWorkspace, so the replay makes no
    // calls, returns an empty summary and leaves that row in place.
    queue("op-other", write_op(kPerson, WritePrecondition::absent()), kOtherWorkspace);
    int calls = 0;
    auto summary = OutboxService::retry_pending(cache_, kWorkspace, [&](const auto&) {
        ++calls;
        return Result<WriteDisposition>(WriteDisposition::Written);
    });
    EXPECT_EQ(summary, (RetrySummary{}));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(queued_ids(kOtherWorkspace), std::vector<std::string>{"op-other"});
}

}  // namespace
}  // namespace kithward_core::services::outbox_service
