// The conventions every entity command shares: numbers, references, the per-scan lookups,
// paging, the record update time and the update / delete flows against a real workspace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::common {
namespace {

using namespace kithward_test::short_names;

// Parses a UUID literal for the cases below; a bad literal is recorded as a test failure showing
// the text, and a default Uuid is returned so the remaining checks still run.
Uuid uuid(std::string_view text) {
    auto parsed = Uuid::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Uuid{});
}

// local_id keeps the low 53 bits of the UUID's first eight bytes, read big-endian. Worked example:
// 0x0123ABCDEF014234 masked with 0x001FFFFFFFFFFFFF gives 0x0003ABCDEF014234, because 0x23 & 0x1F
// is 0x03. A result of zero is reported as 1, whether the bytes were all zero or only their top
// eleven bits were set, as in 0xFFE0000000000000.
TEST(LocalId, FirstEightBytesMaskedTo53BitsAndNeverZero) {
    const kithward_test::NamedCase<const char*, std::int64_t> cases[] = {
        {"worked example", "0123abcd-ef01-4234-8000-000000000000", 0x0003'ABCD'EF01'4234},
        {"low bytes only", "00000000-0000-4000-8000-000000000000", 16384},
        {"top eleven bits dropped", "e0000000-0000-4000-8000-000000000000", 16384},
        {"all bits set", "ffffffff-ffff-4fff-bfff-ffffffffffff", 0x001F'FFFF'FFFF'4FFF},
        {"zero becomes one", "00000000-0000-0000-0000-000000000000", 1},
        {"masked to zero becomes one", "ffe00000-0000-0000-0000-000000000000", 1},
    };
    kithward_test::for_each_case(
        cases, [&](const auto& c) { EXPECT_EQ(local_id(uuid(c.input)), c.expected); });
}

// A reference is either a JSON integer, taken as is even when negative, or a UUID string in any of
// five spellings, turned into its local_id. Anything else reads as no reference: a double, even
// 7.0, an integer above the int64 range, junk text, a bool, null, a missing key or an array.
TEST(ReferenceReaders, IntegersUuidFormsAndJunk) {
    const Uuid target = uuid("0123abcd-ef01-4234-8000-000000000000");
    const std::int64_t n = local_id(target);
    ws::EntityDocument document;
    document.fields["int"] = json::Value(7);
    document.fields["negative"] = json::Value(-3);
    document.fields["float"] = json::Value::from_double(7.0);
    // This value is above the int64 maximum, so the reader has to refuse it rather than wrap it
    // into a negative id.
    document.fields["too_big"] = json::Value(json::Number::from_text("18446744073709551615"));
    document.fields["canonical"] = json::Value(target.to_string());
    document.fields["upper"] = json::Value("0123ABCD-EF01-4234-8000-000000000000");
    document.fields["plain"] = json::Value("0123abcdef0142348000000000000000");
    document.fields["braces"] = json::Value("{0123abcd-ef01-4234-8000-000000000000}");
    document.fields["urn"] = json::Value("urn:uuid:0123abcd-ef01-4234-8000-000000000000");
    document.fields["junk"] = json::Value("not a uuid");
    document.fields["bool"] = json::Value(true);
    document.fields["null"] = json::Value();
    // The list reader keeps the elements that parse as references, in order and with duplicates
    // (7, n, 7), and skips the junk text, the null and the nested array.
    document.fields["list"] = json::Value(json::Array{
        json::Value(7), json::Value("junk"), json::Value("0123ABCD-EF01-4234-8000-000000000000"),
        json::Value(7), json::Value(), json::Value(json::Array{})});
    // A single string is not a list, so the list reader returns nothing for it rather than reading
    // it as one reference.
    document.fields["list_text"] = json::Value("7");

    struct Case {
        const char* key;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"int", 7},
        {"negative", -3},
        {"float", std::nullopt},
        {"too_big", std::nullopt},
        {"canonical", n},
        {"upper", n},
        {"plain", n},
        {"braces", n},
        {"urn", n},
        {"junk", std::nullopt},
        {"bool", std::nullopt},
        {"null", std::nullopt},
        {"absent", std::nullopt},
        {"list", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(get_reference_local_id(document, c.key), c.expected);
    }
    EXPECT_EQ(get_reference_local_ids(document, "list"), (std::vector<std::int64_t>{7, n, 7}));
    EXPECT_TRUE(get_reference_local_ids(document, "list_text").empty());
    EXPECT_TRUE(get_reference_local_ids(document, "absent").empty());
}

// get_i64_def takes only a JSON integer and otherwise returns the given default. For example, the
// double 4.0 and the string "4" both give 3. get_bool is true only for JSON true, so the string
// "true" and a missing key both read as false.
TEST(ScalarReaders, IntegersAndBooleansOnlyOfTheirJsonType) {
    ws::EntityDocument document;
    document.fields["importance"] = json::Value(5);
    document.fields["closeness"] = json::Value::from_double(4.0);
    document.fields["trust_level"] = json::Value("4");
    document.fields["favorite"] = json::Value(true);
    document.fields["archived"] = json::Value("true");
    EXPECT_EQ(get_i64_def(document, "importance", 3), 5);
    EXPECT_EQ(get_i64_def(document, "closeness", 3), 3);
    EXPECT_EQ(get_i64_def(document, "trust_level", 3), 3);
    EXPECT_EQ(get_i64_def(document, "absent", 3), 3);
    EXPECT_TRUE(get_bool(document, "favorite"));
    EXPECT_FALSE(get_bool(document, "archived"));
    EXPECT_FALSE(get_bool(document, "absent"));
}

TEST(RecordUpdatedAt, FieldWhenStampedElseTheEnvelopeInOffsetForm) {
    ws::EntityDocument document;
    document.envelope.updated_at = *kithward_core::time::parse_rfc3339("2025-03-07T09:30:00.25Z");
    EXPECT_EQ(record_updated_at(document), "2025-03-07T09:30:00.250+00:00");
    // An empty string counts as unstamped, so the envelope time is still used.
    document.fields["updated_at"] = json::Value("");
    EXPECT_EQ(record_updated_at(document), "2025-03-07T09:30:00.250+00:00");
    document.fields["updated_at"] = json::Value("2026-01-01T00:00:00+00:00");
    EXPECT_EQ(record_updated_at(document), "2026-01-01T00:00:00+00:00");
}

// page_window reports the limit and offset as requested, except that a missing limit becomes 50, a
// missing offset becomes 0 and a positive limit is capped at 200. begin and end always stay within
// [0, total]. Worked example: limit 4, offset 8 and total 10 give begin 8 and end min(8 + 4, 10) =
// 10.
TEST(PageWindow, DefaultsCapsAndHostileValues) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* name;
        std::optional<std::int64_t> limit;
        std::optional<std::int64_t> offset;
        std::size_t total;
        std::int64_t reported_limit;
        std::int64_t reported_offset;
        std::size_t begin;
        std::size_t end;
    };
    // A negative limit is reported unchanged but takes everything from begin to total. A negative
    // offset puts begin at total, so nothing is returned. The extreme int64 values must clamp
    // without overflow: an offset of kMax gives 10..10, and a kMin limit from offset 0 gives
    // 0..10.
    const Case cases[] = {
        {"defaults", std::nullopt, std::nullopt, 120, 50, 0, 0, 50},
        {"capped at 200", 300, std::nullopt, 500, 200, 0, 0, 200},
        {"limit zero", 0, std::nullopt, 10, 0, 0, 0, 0},
        {"offset at end", 10, 10, 10, 10, 10, 10, 10},
        {"offset past end", 10, 99, 10, 10, 99, 10, 10},
        {"last partial page", 4, 8, 10, 4, 8, 8, 10},
        {"negative limit takes the rest", -5, 4, 10, -5, 4, 4, 10},
        {"negative offset skips everything", 3, -7, 10, 3, -7, 10, 10},
        {"huge offset", 10, kMax, 10, 10, kMax, 10, 10},
        {"smallest values", kMin, kMin, 10, kMin, kMin, 10, 10},
        {"smallest limit from the start", kMin, 0, 10, kMin, 0, 0, 10},
        {"huge limit", kMax, 5, 10, 200, 5, 5, 10},
        {"empty", std::nullopt, std::nullopt, 0, 50, 0, 0, 0},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const PageWindow window = page_window(c.limit, c.offset, c.total);
        EXPECT_EQ(window.limit, c.reported_limit);
        EXPECT_EQ(window.offset, c.reported_offset);
        EXPECT_EQ(window.begin, c.begin);
        EXPECT_EQ(window.end, c.end);
    });
}

class ConventionsTest : public kithward_test::CommandFixture {};

TEST_F(ConventionsTest, EachKindOfTheSharedScanIsWhatAWalkFinds) {
    // The shared scan finds a kind's run by halving; a copy of it, unmarked, is walked.
    for (int i = 0; i < 3; ++i) {
        // Three documents of each of four kinds, twelve in all, so every kind used here has a run
        // of more than one document to search.
        for (ws::EntityKind kind : {ws::EntityKind::Tag, ws::EntityKind::Person,
                                    ws::EntityKind::Interaction, ws::EntityKind::Reminder}) {
            put(kind, {{"name", json::Value("n")}, {"title", json::Value("t")}});
        }
    }
    auto shared = scan_workspace(state());
    ASSERT_TRUE(shared.has_value());
    // The shared scan must carry marks; otherwise both sides of the comparison below would take
    // the same path and the test would prove nothing.
    ASSERT_NE(shared->marks().whole(), 0u);
    const ScannedWorkspace walked(shared->scan());
    // A ScannedWorkspace built directly from the raw scan has no marks, so its of_kind answer
    // serves as the reference result.
    ASSERT_EQ(walked.marks().whole(), 0u);
    // Every kind is checked, including kinds with no documents. Both the ids and their order must
    // match.
    for (ws::EntityKind kind : ws::kAllEntityKinds) {
        SCOPED_TRACE(ws::kind_text(kind));
        auto ids = [kind](const ScannedWorkspace& workspace) {
            std::vector<Uuid> out;
            for (const auto* document : workspace.of_kind(kind))
                out.push_back(document->envelope.id);
            return out;
        };
        EXPECT_EQ(ids(*shared), ids(walked));
    }
    // Confirms that the kinds being compared are not empty.
    EXPECT_EQ(shared->of_kind(ws::EntityKind::Person).size(), 3u);

    // Lookups by id in the shared scan, in the walked copy, and in a copy whose documents
    // are in reverse order (as no scan holds them) find each document, and nothing else.
    ws::WorkspaceScan reversed_scan = shared->scan();
    // Reversing breaks the scan order, so a lookup that assumes sorted input would miss documents
    // in this copy.
    std::reverse(reversed_scan.entities.begin(), reversed_scan.entities.end());
    const ScannedWorkspace reversed(std::move(reversed_scan));
    const Uuid absent = uuid("ffffffff-ffff-4fff-bfff-ffffffffffff");
    for (const ScannedWorkspace* workspace :
         std::vector<const ScannedWorkspace*>{&*shared, &walked, &reversed}) {
        for (ws::EntityKind kind : ws::kAllEntityKinds) {
            SCOPED_TRACE(ws::kind_text(kind));
            for (const auto* document : workspace->of_kind(kind))
                EXPECT_EQ(workspace->find(kind, document->envelope.id), document);
            EXPECT_EQ(workspace->find(kind, absent), nullptr);
        }
        // Each workspace holds three persons, so front() is always valid here.
        const auto* person = workspace->of_kind(ws::EntityKind::Person).front();
        // A person's id looked up under the Tag kind must return null, so find checks the kind as
        // well as the id.
        EXPECT_EQ(workspace->find(ws::EntityKind::Tag, person->envelope.id), nullptr);
    }
}

TEST_F(ConventionsTest, LookupsAnswerWhatAWalkInScanOrderFinds) {
    // Two tags whose first eight bytes differ only in the top eleven bits share a number;
    // a person with the same number must never be found as a tag.
    const Uuid low = uuid("00000000-0000-4000-8000-000000000001");
    const Uuid high = uuid("e0000000-0000-4000-8000-000000000002");
    const Uuid person = uuid("00200000-0000-4000-8000-000000000003");
    // The tag with the higher UUID is written first, so insertion order differs from scan order.
    // This proves the tie is settled by scan order.
    put(ws::EntityKind::Tag, {{"name", json::Value("high")}}, high);
    put(ws::EntityKind::Tag, {{"name", json::Value("low")}}, low);
    put(ws::EntityKind::Person, {{"name", json::Value("p")}}, person);
    // The set 0x0020 bit is 2^53, which the 53-bit mask drops, leaving 16384, the same number as
    // both tags.
    ASSERT_EQ(local_id(person), 16384);

    auto workspace = scan_workspace(state());
    ASSERT_TRUE(workspace.has_value()) << workspace.error().message;
    // Both tags map to 16384, and the low tag sorts first because 0x00 is less than 0xe0.
    const auto* tag = workspace->find(ws::EntityKind::Tag, 16384);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->envelope.id, low) << "the first in scan order (UUID bytes) wins";
    EXPECT_EQ(workspace->of_kind(ws::EntityKind::Tag).size(), 2u);
    // A lookup by UUID still tells the two tags apart, even though their numbers collide.
    EXPECT_EQ(workspace->find(ws::EntityKind::Tag, high)->envelope.id, high);
    EXPECT_EQ(workspace->find(ws::EntityKind::Person, 16384)->envelope.id, person);
    // reference_to returns the UUID text of the same tag that the number lookup chose.
    EXPECT_EQ(workspace->reference_to(ws::EntityKind::Tag, 16384), low.to_string());

    // None of these numbers may match. Zero is never produced by local_id, and -16384 is negative.
    // 2^53 + 16384 would become 16384 if it were masked, so lookup must compare the whole number.
    for (std::int64_t number :
         {std::int64_t{0}, std::int64_t{-16384}, std::int64_t{0x0020'0000'0000'0000} + 16384}) {
        SCOPED_TRACE(number);
        // find_entity turns a miss into an Internal error carrying the caller's message verbatim,
        // marked not retryable and with no context.
        auto missing = find_entity(*workspace, ws::EntityKind::Tag, number, "标签不存在。");
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().code, kithward_core::ErrorCode::Internal);
        EXPECT_EQ(missing.error().message, "标签不存在。");
        EXPECT_FALSE(missing.error().retryable);
        EXPECT_TRUE(missing.error().context.empty());
    }
    // No organizations exist, so a matching number under another kind still finds nothing.
    EXPECT_EQ(workspace->find(ws::EntityKind::Organization, 16384), nullptr);
}

// find_any ignores the kind and must return the same document a scan-order walk over all documents
// returns first.
TEST_F(ConventionsTest, FindAnyFindsEveryDocumentOfEveryKindAsAWalkDoes) {
    // Documents of several kinds, two of each.
    for (int i = 0; i < 2; ++i) {
        for (ws::EntityKind kind : {ws::EntityKind::Tag, ws::EntityKind::Person,
                                    ws::EntityKind::Organization, ws::EntityKind::Interaction,
                                    ws::EntityKind::Reminder, ws::EntityKind::Relationship}) {
            put(kind, {{"name", json::Value("n")}});
        }
    }
    auto shared = scan_workspace(state());
    ASSERT_TRUE(shared.has_value());
    const ScannedWorkspace walked(shared->scan());
    ws::WorkspaceScan reversed_scan = shared->scan();
    std::reverse(reversed_scan.entities.begin(), reversed_scan.entities.end());
    const ScannedWorkspace reversed(std::move(reversed_scan));

    const Uuid absent = uuid("ffffffff-ffff-4fff-bfff-ffffffffffff");
    for (const ScannedWorkspace* workspace :
         std::vector<const ScannedWorkspace*>{&*shared, &walked, &reversed}) {
        // What a walk over every document in scan order finds.
        auto walk = [&](const Uuid& id) -> const ws::EntityDocument* {
            for (const ws::EntityDocument& document : workspace->documents()) {
                if (document.envelope.id == id)
                    return &document;
            }
            return nullptr;
        };
        for (const ws::EntityDocument& document : workspace->documents()) {
            SCOPED_TRACE(document.envelope.type);
            EXPECT_EQ(workspace->find_any(document.envelope.id), walk(document.envelope.id));
        }
        EXPECT_EQ(workspace->find_any(absent), nullptr);
    }
    // Six kinds with two documents each were written, so at least twelve documents must be seen.
    EXPECT_GE(shared->documents().size(), 12u);
}

TEST_F(ConventionsTest, UpdateRaisesTheRevisionAndRefusesAHandEditKeepingIt) {
    const auto tag = put(ws::EntityKind::Tag, {{"name", json::Value("friends")}});
    auto workspace = scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    const auto* scanned = workspace->find(ws::EntityKind::Tag, tag.envelope.id);
    ASSERT_NE(scanned, nullptr);

    auto now = kithward_core::time::now();
    // Built from the scanned record, the mutation already carries the same id and revision 2
    // before anything is written.
    auto mutation = update_mutation(*scanned, actor(state()), now);
    mutation.set_field("name", json::Value("family"));
    EXPECT_EQ(mutation.envelope.revision, 2u);
    EXPECT_EQ(mutation.envelope.id, tag.envelope.id);

    // Another program edits the file by hand between the scan and the write, keeping the
    // revision: the update must not overwrite it.
    const auto path = file_of(ws::EntityKind::Tag, tag.envelope.id);
    std::string edited = read(path);
    const auto at = edited.find("friends");
    ASSERT_NE(at, std::string::npos);
    // "buddies" has the same seven letters as "friends", so the edited file keeps its layout and
    // its revision field. Only the content differs.
    edited.replace(at, 7, "buddies");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << edited;

    // write_update compares the file on disk with the scanned record and refuses with Conflict on
    // any difference, not only on a changed revision. The lambda supplies the response data from
    // the written document.
    auto refused = write_update(state(), ws::EntityKind::Tag, *scanned, mutation,
                                [](const ws::EntityDocument& d) { return get_str_def(d, "name"); });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, kithward_core::ErrorCode::Conflict);
    EXPECT_EQ(refused.error().message, "待提交操作与当前 Workspace 版本冲突。");
    // A refused update must leave the file byte for byte as the hand edit left it.
    EXPECT_EQ(read(path), edited) << "the hand edit survives";

    // Built from a fresh scan, the same update goes through and answers the written record.
    auto rescanned = scan_workspace(state());
    ASSERT_TRUE(rescanned.has_value());
    const auto* current = rescanned->find(ws::EntityKind::Tag, tag.envelope.id);
    auto retry = update_mutation(*current, actor(state()), now);
    retry.set_field("name", json::Value("family"));
    auto written = write_update(state(), ws::EntityKind::Tag, *current, retry,
                                [](const ws::EntityDocument& d) { return get_str_def(d, "name"); });
    ASSERT_TRUE(written.has_value()) << written.error().message;
    EXPECT_EQ(written->data, "family");
    // The stored revision is 2, so the hand edit kept the revision and the successful write raised
    // it exactly once.
    EXPECT_NE(read(path).find("revision\": 2"), std::string::npos) << read(path);
}

TEST_F(ConventionsTest, DeleteWritesATombstoneAndASecondDeleteFindsNothing) {
    const auto tag = put(ws::EntityKind::Tag, {{"name", json::Value("old")}});
    const std::int64_t number = local_id(tag.envelope.id);
    auto workspace = scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    auto found = find_entity(*workspace, ws::EntityKind::Tag, number, "标签不存在。");
    ASSERT_TRUE(found.has_value());
    // A successful delete reports Committed and writes a JSON tombstone under
    // system/tombstones/tag, named by the UUID.
    auto deleted = delete_entity(state(), ws::EntityKind::Tag, **found);
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
    EXPECT_EQ(deleted->persistence, PersistenceStatus::Committed);
    EXPECT_TRUE(std::filesystem::exists(root() / "system/tombstones/tag" /
                                        (tag.envelope.id.to_string() + ".json")));
    // A delete only adds a tombstone and leaves the entity file in place; scans have to honour the
    // tombstone.
    EXPECT_TRUE(std::filesystem::exists(file_of(ws::EntityKind::Tag, tag.envelope.id)))
        << "the entity's own file stays";

    auto again = scan_workspace(state());
    ASSERT_TRUE(again.has_value());
    // The next scan skips the tombstoned tag, so looking up the same number fails.
    EXPECT_FALSE(find_entity(*again, ws::EntityKind::Tag, number, "标签不存在。").has_value());
}

TEST_F(ConventionsTest, UpdateOfAnEntityOnlyQueuedFailsOnTheVersionRead) {
    auto workspace = scan_workspace(state());
    ASSERT_TRUE(workspace.has_value());
    // A document whose random v4 id was never written has no file, so reading its version for an
    // update must fail.
    ws::EntityDocument ghost;
    ghost.envelope.type = "tag";
    ghost.envelope.id = Uuid::new_v4();
    auto version = version_for_update(state(), ws::EntityKind::Tag, ghost);
    ASSERT_FALSE(version.has_value());
}

// An update queued while the folder cannot be written shows in the next scan with the
// next revision. A second update built on that scan could never pass the revision rule on
// its own: queued, it replaced the waiting row and then failed every replay, so neither
// update ever reached the folder and the rows behind it stayed stuck. It is one write with
// the waiting one instead, and the replay writes both changes as the user made them.
TEST_F(ConventionsTest, AnUpdateOnTopOfAQueuedUpdateIsOneWriteWithItAndBothReplay) {
    const auto tag = put(ws::EntityKind::Tag, {{"name", json::Value("one")}});
    // Creating parent directories first lets the stray file exist even before any tombstone has
    // been written.
    const auto stray = root() / "system/tombstones/tag/stray.txt";  // tag writes now wait
    std::filesystem::create_directories(stray.parent_path());
    std::ofstream(stray) << "not a tombstone";
    auto name = [](const ws::EntityDocument& d) { return get_str_def(d, "name"); };

    // Each call rescans, so the second update is built on a scan that already shows the first,
    // still queued, update.
    auto update = [&](const char* field, const char* to) {
        auto workspace = scan_workspace(state());
        EXPECT_TRUE(workspace.has_value());
        const auto* scanned = workspace->find(ws::EntityKind::Tag, tag.envelope.id);
        auto mutation = update_mutation(*scanned, actor(state()), kithward_core::time::now());
        mutation.set_field(field, json::Value(to));
        return write_update(state(), ws::EntityKind::Tag, *scanned, mutation, name);
    };
    auto first = update("name", "two");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    ASSERT_EQ(first->persistence, PersistenceStatus::PendingWorkspace);
    auto second = update("color", "#ff0000");
    ASSERT_TRUE(second.has_value()) << second.error().message;
    ASSERT_EQ(second->persistence, PersistenceStatus::PendingWorkspace);
    // The second update is merged into the waiting row rather than queued behind it.
    EXPECT_EQ(state().workspace.pending_operations()->size(), 1u);

    std::filesystem::remove(stray);
    auto replay = state().workspace.retry_workspace_operations();
    ASSERT_TRUE(replay.has_value()) << replay.error().message;
    // The merged row carries the second update's operation id, and replaying it commits only that
    // id, with no failures.
    EXPECT_EQ(replay->committed, std::vector<std::string>{*second->operation_id});
    EXPECT_TRUE(replay->failed.empty());
    const std::string file = read(file_of(ws::EntityKind::Tag, tag.envelope.id));
    EXPECT_NE(file.find("\"two\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"#ff0000\""), std::string::npos) << file;
    // The tag ends up with both fields and revision 2, so the merged write raised the revision
    // only once.
    EXPECT_NE(file.find("revision\": 2"), std::string::npos) << file;
}

TEST(ConventionsClosed, NoWorkspaceOpenIsRetryableUnavailable) {
    AppState closed;
    // A default AppState has no workspace open, so the scan fails before touching any files.
    auto workspace = scan_workspace(closed);
    ASSERT_FALSE(workspace.has_value());
    EXPECT_EQ(workspace.error().code, kithward_core::ErrorCode::WorkspaceUnavailable);
    EXPECT_EQ(workspace.error().message, "Workspace 未连接。");
    // Marked retryable, because opening a workspace later can make the same call succeed.
    EXPECT_TRUE(workspace.error().retryable);
}

TEST(Actor, DeviceIdOrAFreshIdPerWrite) {
    AppState state;
    // With a default AppState, actor's text is the state's device_id.
    EXPECT_EQ(actor(state).to_string(), state.device_id);
}

}  // namespace
}  // namespace kithward_lib::commands::common
