// Durable writes: the outcome table of entity writes, attachments and the durable replace
// beneath them.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/workspace/numeric.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/storage_detail.hpp"
#include "tests/core/workspace/storage_test_util.hpp"
#include "tests/support/cases.hpp"
#include "tests/support/temp_workspace.hpp"

namespace kithward_test {
namespace {

// Exercises write_entity from creation to conflict, the helpers beneath it, and write_attachment.
// A write merges the mutation with any stored document and compares the result with what is
// stored. It then reports Unchanged or Conflict and leaves the file alone, or it writes a new file
// and reports Created or Updated. Raw JSON comparison decides what counts as a change, so envelope
// bookkeeping, a field named updated_at and number texts of equal value do not force a rewrite.
// Tombstones, links that lead out and paths that leave the workspace are refused.
TEST(WorkspaceStorageWrite, CreateThenRepeatIsUnchanged) {
    Fixture f;
    const Uuid id = Uuid::new_v4();
    // Person is a Markdown kind, so the body is stored in the file along with the two fields.
    auto m = mutation(EntityKind::Person, id, 1, {{"importance", 3}, {"name", "张三"}}, "笔记\n");
    auto created = f.storage.write_entity(EntityKind::Person, m, WritePrecondition::absent());
    auto* c = outcome_as<MutationOutcome::Created>(created);
    ASSERT_NE(c, nullptr);
    const std::string rel = "people/" + id.to_string() + ".md";
    EXPECT_EQ(c->path, f.root / rel);
    EXPECT_EQ(c->version.revision, 1u);
    const std::string bytes = f.workspace.read_file(rel);
    EXPECT_EQ(c->version.content_hash, ws::content_hash(bytes));
    // The file equals the codec's encoding of the document the mutation yields when nothing is
    // stored.
    EXPECT_EQ(bytes, entity_file(EntityKind::Person, m.materialize()));

    // The identical mutation under an absent precondition finds its own content, so it is
    // Unchanged and not a Conflict.
    auto again = f.storage.write_entity(EntityKind::Person, m, WritePrecondition::absent());
    auto* u = outcome_as<MutationOutcome::Unchanged>(again);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->version, c->version);
    // The version a write reports is the version a read reports.
    EXPECT_EQ(f.storage.read_entity_with_version(rel)->version, c->version);
    // No temporary file remains beside the entity.
    EXPECT_EQ(count_files(f.root / "people"), 1u);
}

TEST(WorkspaceStorageWrite, OutcomeTable) {
    enum class Stored { Nothing, File, Tombstone };
    // MatchesEmptyHash pairs the current revision with an empty hash, and the table expects that
    // to conflict.
    enum class Condition { Absent, MatchesCurrent, MatchesStale, MatchesEmptyHash };
    struct Case {
        const char* name;
        Stored stored;
        Condition condition;
        bool changes;
        std::size_t outcome;  // index into MutationOutcome's variant
        bool has_version;
    };
    // Outcome indexes are 0 Created, 1 Updated, 2 Unchanged and 3 Conflict. A tombstone makes the
    // write conflict without a version even though the file exists. With a file, same content is
    // Unchanged under any precondition, and changed content updates only under the current
    // version.
    const Case cases[] = {
        {"tombstoned, absent", Stored::Tombstone, Condition::Absent, true, 3, false},
        {"tombstoned, matches", Stored::Tombstone, Condition::MatchesCurrent, false, 3, false},
        {"no file, absent", Stored::Nothing, Condition::Absent, true, 0, true},
        {"no file, matches", Stored::Nothing, Condition::MatchesStale, true, 3, false},
        {"file, absent, same content", Stored::File, Condition::Absent, false, 2, true},
        {"file, stale, same content", Stored::File, Condition::MatchesStale, false, 2, true},
        {"file, absent, differs", Stored::File, Condition::Absent, true, 3, true},
        {"file, matches, differs", Stored::File, Condition::MatchesCurrent, true, 1, true},
        {"file, stale, differs", Stored::File, Condition::MatchesStale, true, 3, true},
        {"file, empty hash, differs", Stored::File, Condition::MatchesEmptyHash, true, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const Uuid id = Uuid::new_v4();
        const std::string rel = "tags/" + id.to_string() + ".json";
        std::optional<ws::EntityVersion> stored;
        // File and Tombstone rows both create the entity at revision 1 first; Tombstone rows then
        // add a tombstone next to it.
        if (c.stored != Stored::Nothing) {
            auto first = f.storage.write_entity(
                EntityKind::Tag, mutation(EntityKind::Tag, id, 1, {{"name", "朋友"}}),
                WritePrecondition::absent());
            stored = outcome_as<MutationOutcome::Created>(first)->version;
        }
        if (c.stored == Stored::Tombstone) {
            f.workspace.write_file(tombstone_path("tag", id), tombstone_file("tag", id));
        }
        // With nothing stored, {1, "0"} is the version the matching preconditions are built from.
        ws::EntityVersion current = stored.value_or(ws::EntityVersion{1, "0"});
        WritePrecondition precondition = WritePrecondition::absent();
        switch (c.condition) {
            case Condition::Absent:
                break;
            case Condition::MatchesCurrent:
                precondition = WritePrecondition::matches(current);
                break;
            case Condition::MatchesStale:
                precondition =
                    WritePrecondition::matches({current.revision + 5, current.content_hash});
                break;
            case Condition::MatchesEmptyHash:
                precondition = WritePrecondition::matches({current.revision, ""});
                break;
        }
        // Every row writes revision 2, the checked next value after the stored revision 1.
        auto m = mutation(EntityKind::Tag, id, 2, {{"name", c.changes ? "同事" : "朋友"}});
        auto result = f.storage.write_entity(EntityKind::Tag, m, precondition);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->value.index(), c.outcome) << outcome_name(*result);
        const std::string expected_path = (f.root / rel).string();
        std::visit(
            [&](const auto& o) {
                using T = std::decay_t<decltype(o)>;
                // Every outcome, conflicts included, reports the entity's path under the root.
                EXPECT_EQ(o.path.string(), expected_path);
                if constexpr (std::is_same_v<T, MutationOutcome::Conflict>) {
                    EXPECT_EQ(o.current.has_value(), c.has_version);
                    if (o.current) {
                        EXPECT_EQ(*o.current, *stored);
                    }
                } else if constexpr (std::is_same_v<T, MutationOutcome::Unchanged>) {
                    EXPECT_EQ(o.version, *stored);
                } else if constexpr (std::is_same_v<T, MutationOutcome::Updated>) {
                    // Updated carries stored revision + 1, here 2, and the hash of the new file.
                    EXPECT_EQ(o.version.revision, stored->revision + 1);
                    EXPECT_EQ(o.version.content_hash, ws::content_hash(f.workspace.read_file(rel)));
                } else {
                    EXPECT_EQ(o.version.revision, 2u);  // the mutation's, unchanged
                }
            },
            result->value);
        // Refusals and unchanged writes leave the file as it was.
        if (c.outcome >= 2 && stored) {
            EXPECT_EQ(ws::content_hash(f.workspace.read_file(rel)), stored->content_hash);
        }
        // A conflict with nothing stored, as in the no-file matching row, creates no file.
        if (c.outcome == 3 && !stored) {
            EXPECT_FALSE(f.workspace.exists(rel));
        }
    }
}

TEST(WorkspaceStorageWrite, RevisionRulesAndRequestChecks) {
    struct Case {
        const char* name;
        std::uint64_t stored_revision;
        std::uint64_t next_revision;
        bool changes;
        std::optional<ErrorCode> code;  // nullopt: succeeds
        std::string message;
    };
    // With a stored revision of 4, only 5 is accepted. At kMaxSafe no next value exists, so an
    // in-range next is a Conflict and one past the range is a Validation error naming revision. An
    // unchanged summary at the cap is still Unchanged, even with next 7.
    const Case cases[] = {
        {"next is current plus one", 4, 5, true, std::nullopt, ""},
        {"next equals current", 4, 4, true, ErrorCode::Validation,
         "条件更新必须使用当前 revision 的 checked next value。"},
        {"next skips one", 4, 6, true, ErrorCode::Validation,
         "条件更新必须使用当前 revision 的 checked next value。"},
        {"at the cap, smaller next", kMaxSafe, 7, true, ErrorCode::Conflict,
         "实体 revision 已达到 Workspace Format 1 安全整数上限。"},
        {"at the cap, next beyond the range", kMaxSafe, kMaxSafe + 1, true, ErrorCode::Validation,
         ws::safe_integer_range_message("revision")},
        {"at the cap, unchanged content", kMaxSafe, 7, false, std::nullopt, ""},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        Fixture f;
        const Uuid id = Uuid::new_v4();
        const std::string rel = "interactions/" + id.to_string() + ".json";
        ws::EntityDocument stored_doc;
        stored_doc.envelope = envelope(EntityKind::Interaction, id, c.stored_revision);
        stored_doc.fields.emplace("summary", "见面");
        // The file is written raw, so its revision can start at any value, kMaxSafe included.
        f.workspace.write_file(rel, entity_file(EntityKind::Interaction, stored_doc));
        // The precondition is the version read back, so in every case it matches the current file.
        auto current = f.storage.read_entity_with_version(rel);
        ASSERT_TRUE(current.has_value()) << current.error().message;
        auto m = mutation(EntityKind::Interaction, id, c.next_revision,
                          {{"summary", c.changes ? "电话" : "见面"}});
        auto result = f.storage.write_entity(EntityKind::Interaction, m,
                                             WritePrecondition::matches(current->version));
        if (!c.code) {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            if (c.changes) {
                auto* u = std::get_if<MutationOutcome::Updated>(&result->value);
                ASSERT_NE(u, nullptr);
                EXPECT_EQ(u->version.revision, c.stored_revision + 1);
            } else {
                EXPECT_NE(std::get_if<MutationOutcome::Unchanged>(&result->value), nullptr);
            }
            return;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, *c.code);
        EXPECT_EQ(result.error().message, c.message);
        // None of these refusals is retryable, and the stored file keeps its hash.
        EXPECT_FALSE(result.error().retryable);
        EXPECT_EQ(ws::content_hash(f.workspace.read_file(rel)), current->version.content_hash);
    });

    Fixture f;
    const Uuid id = Uuid::new_v4();
    auto schema = mutation(EntityKind::Tag, id, 1, {});
    // Only schema_version 1 may be written.
    schema.envelope.schema_version = 2;
    auto result = f.storage.write_entity(EntityKind::Tag, schema, WritePrecondition::absent());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "仅允许写入 schema_version 1 的 Workspace 实体。");
    EXPECT_EQ(result.error().code, ErrorCode::Validation);

    // A Tag mutation aimed at the Person folder is refused before the people folder is created.
    result = f.storage.write_entity(EntityKind::Person, mutation(EntityKind::Tag, id, 1, {}),
                                    WritePrecondition::absent());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "实体类型与目标 Workspace 目录不匹配。");
    EXPECT_FALSE(f.workspace.exists("people"));

    // The field n holds the number text 1e400; the write is refused as Validation without creating
    // the tag file.
    result = f.storage.write_entity(EntityKind::Tag,
                                    mutation(EntityKind::Tag, id, 1, {{"n", number("1e400")}}),
                                    WritePrecondition::absent());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ErrorCode::Validation);
    EXPECT_FALSE(f.workspace.exists("tags/" + id.to_string() + ".json"));
}

TEST(WorkspaceStorageWrite, BookkeepingAndNumberTextAloneNeverRewrite) {
    struct Case {
        const char* name;
        std::string stored;  // number text stored in field "n"
        std::string next;
        bool rewritten;
    };
    // Equal values written differently, such as 0 and -0 or 1.0, 1.00 and 1e0, keep the stored
    // file. 10 against 10.0 counts as a change, and so does a sign flip on 1.
    const Case cases[] = {
        {"0 to -0", "0", "-0", false},       {"1.0 to 1.00", "1.0", "1.00", false},
        {"1.0 to 1e0", "1.0", "1e0", false}, {"-0 to 0", "-0", "0", false},
        {"10 to 10.0", "10", "10.0", true},  {"1 to -1", "1", "-1", true},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        Fixture f;
        const Uuid id = Uuid::new_v4();
        const std::string rel = "reminders/" + id.to_string() + ".json";
        auto first = f.storage.write_entity(
            EntityKind::Reminder, mutation(EntityKind::Reminder, id, 1, {{"n", number(c.stored)}}),
            WritePrecondition::absent());
        auto stored = outcome_as<MutationOutcome::Created>(first)->version;
        auto m = mutation(EntityKind::Reminder, id, 2, {{"n", number(c.next)}});
        // The envelope's time and writer change too, but that bookkeeping alone does not cause a
        // rewrite.
        m.envelope.updated_at = kithward_core::time::Timestamp{1800000000, 5};
        m.envelope.updated_by = Uuid::new_v4();
        auto result =
            f.storage.write_entity(EntityKind::Reminder, m, WritePrecondition::matches(stored));
        ASSERT_TRUE(result.has_value()) << result.error().message;
        // Index 1 is Updated and index 2 is Unchanged.
        EXPECT_EQ(result->value.index(), c.rewritten ? 1u : 2u) << outcome_name(*result);
        if (!c.rewritten) {
            EXPECT_EQ(ws::content_hash(f.workspace.read_file(rel)), stored.content_hash);
        }
    });
}

// Field timestamps: some modules set a field "updated_at", which the file never holds (the
// envelope's time takes its place). A repeat of a write the file already holds, under a
// precondition that no longer matches, is unchanged rather than a conflict; a write whose
// precondition matches still rewrites when only that field moved, and a stale write that
// differs in more than bookkeeping is still a conflict.
TEST(WorkspaceStorageWrite, FieldTimestampsAloneNeitherConflictNorHideChanges) {
    // Builds the string value a field named updated_at holds for a given second, formatted with an
    // offset.
    const auto at = [](std::int64_t seconds) {
        return json::Value(
            kithward_core::time::format_offset(kithward_core::time::Timestamp{seconds, 0}));
    };
    struct Case {
        const char* name;
        bool stale;  // the second write expects the first version, not the current one
        const char* title;
        std::int64_t stamp;
        std::size_t outcome;  // index in MutationOutcome: 1 updated, 2 unchanged, 3 conflict
    };
    // The first two cases resend the second write's title under the outdated v1; content that
    // differs only in the stamp is Unchanged. A different title under v1 conflicts. Moving only
    // the stamp under v2 with revision 3 updates.
    const Case cases[] = {
        {"repeat of the applied update", true, "second", 2000, 2},
        {"repeat of the applied update stamped later", true, "second", 3000, 2},
        {"stale update of other content", true, "third", 3000, 3},
        {"matching update of the stamp alone", false, "second", 3000, 1},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        Fixture f;
        const Uuid id = Uuid::new_v4();
        auto first = f.storage.write_entity(
            EntityKind::Reminder,
            mutation(EntityKind::Reminder, id, 1, {{"title", "first"}, {"updated_at", at(1000)}}),
            WritePrecondition::absent());
        auto v1 = outcome_as<MutationOutcome::Created>(first)->version;
        auto second = f.storage.write_entity(
            EntityKind::Reminder,
            mutation(EntityKind::Reminder, id, 2, {{"title", "second"}, {"updated_at", at(2000)}}),
            WritePrecondition::matches(v1));
        // v2 is the version after the second write; the stale cases still name v1.
        auto v2 = outcome_as<MutationOutcome::Updated>(second)->version;

        auto m = mutation(EntityKind::Reminder, id, c.stale ? 2 : 3,
                          {{"title", c.title}, {"updated_at", at(c.stamp)}});
        auto result = f.storage.write_entity(EntityKind::Reminder, m,
                                             WritePrecondition::matches(c.stale ? v1 : v2));
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->value.index(), c.outcome) << outcome_name(*result);
    });
    // A creation repeated on its own file is unchanged as well.
    Fixture f;
    const Uuid id = Uuid::new_v4();
    auto m = mutation(EntityKind::Interaction, id, 1,
                      {{"created_at", at(1000)}, {"title", "t"}, {"updated_at", at(1000)}});
    // A JSON kind's file holds no body, even when the creation set an empty one.
    m.body = ws::BodyMutation::set("");
    ASSERT_NE(outcome_as<MutationOutcome::Created>(
                  f.storage.write_entity(EntityKind::Interaction, m, WritePrecondition::absent())),
              nullptr);
    // The repeat under an absent precondition finds a file holding exactly this creation, so it is
    // Unchanged rather than a Conflict.
    auto again = f.storage.write_entity(EntityKind::Interaction, m, WritePrecondition::absent());
    EXPECT_NE(outcome_as<MutationOutcome::Unchanged>(again), nullptr) << outcome_name(*again);
}

TEST(WorkspaceStorageWrite, MarkdownBodyRules) {
    Fixture f;
    const Uuid id = Uuid::new_v4();
    // The project is created with an empty body.
    auto first = f.storage.write_entity(
        EntityKind::Project, mutation(EntityKind::Project, id, 1, {{"name", "搬家"}}, ""),
        WritePrecondition::absent());
    auto stored = outcome_as<MutationOutcome::Created>(first)->version;

    // Removing the body, which is already empty, under the current version is reported as
    // Unchanged.
    auto removed = mutation(EntityKind::Project, id, 2, {});
    removed.body = ws::BodyMutation::remove();
    auto result =
        f.storage.write_entity(EntityKind::Project, removed, WritePrecondition::matches(stored));
    EXPECT_NE(outcome_as<MutationOutcome::Unchanged>(result), nullptr);

    // Preserve keeps both the stored fields and the stored body.
    auto with_body = mutation(EntityKind::Project, id, 2, {{"status", "active"}});
    with_body.body = ws::BodyMutation::set("# 计划\n");
    auto updated =
        f.storage.write_entity(EntityKind::Project, with_body, WritePrecondition::matches(stored));
    auto* u = outcome_as<MutationOutcome::Updated>(updated);
    ASSERT_NE(u, nullptr);
    // This has no fields and no body change. mutation() leaves the body at its default, which
    // keeps the stored body.
    auto preserved = mutation(EntityKind::Project, id, 3, {});
    auto same = f.storage.write_entity(EntityKind::Project, preserved,
                                       WritePrecondition::matches(u->version));
    EXPECT_NE(outcome_as<MutationOutcome::Unchanged>(same), nullptr);
    auto read = f.storage.read_entity_with_version("projects/" + id.to_string() + ".md");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->document.body, "# 计划\n");
    // The two fields are name from the creation and status from the update.
    EXPECT_EQ(read->document.fields.size(), 2u);
}

TEST(WorkspaceStorageWrite, ApplyEntityMutation) {
    const Uuid id = Uuid::new_v4();
    ws::EntityDocument current;
    current.envelope = envelope(EntityKind::Person, id, 3);
    current.fields.emplace("a", 1);
    current.fields.emplace("b", 2);
    current.fields.emplace("c", 3);
    current.body = "旧";

    ws::EntityMutation m;
    m.envelope = envelope(EntityKind::Person, id, 4);
    m.fields.emplace("a", ws::FieldMutation::preserve());
    m.fields.emplace("b", ws::FieldMutation::remove());
    m.fields.emplace("d", ws::FieldMutation::set(nullptr));
    m.fields.emplace("e", ws::FieldMutation::remove());
    m.fields.emplace("f", ws::FieldMutation::preserve());

    // Merging onto current: a is preserved and keeps 1, b is removed, c is not mentioned and
    // stays, and d is set to null. Removing e or preserving f adds nothing because neither exists.
    // The envelope comes from the mutation.
    ws::EntityDocument merged = ws::apply_entity_mutation(m, &current);
    EXPECT_EQ(merged.envelope, m.envelope);
    json::Object expected{{"a", 1}, {"c", 3}, {"d", nullptr}};
    EXPECT_EQ(merged.fields, expected);
    EXPECT_EQ(merged.body, "旧");

    m.body = ws::BodyMutation::remove();
    // Removing the body drops the stored one, and setting a body works with no current document.
    EXPECT_EQ(ws::apply_entity_mutation(m, &current).body, std::nullopt);
    m.body = ws::BodyMutation::set("新");
    EXPECT_EQ(ws::apply_entity_mutation(m, nullptr).body, "新");
    m.body = ws::BodyMutation::preserve();
    // Preserving with no current document leaves no body, and only the set field d appears.
    ws::EntityDocument fresh = ws::apply_entity_mutation(m, nullptr);
    EXPECT_EQ(fresh.body, std::nullopt);
    EXPECT_EQ(fresh.fields, (json::Object{{"d", nullptr}}));
}

TEST(RawJsonValuesEqual, NumberTextAndStructure) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Integer texts compare by value, so a sign on zero and leading zeros do not matter, but an
    // integer text does not equal one with a fraction or exponent, as 10 against 10.0 shows. Texts
    // with a fraction or exponent compare by value, so 0.1 equals 0.10000000000000001. Objects
    // compare by key regardless of order, and arrays compare element by element.
    const Case cases[] = {
        {"0", "-0", true},
        {"-0", "-000", true},
        {"0012", "12", true},
        {"-0012", "-12", true},
        {"00", "-0", true},
        {"-12", "12", false},
        {"10", "10.0", false},
        {"1.0", "1.00", true},
        {"1.0", "1e0", true},
        {"1E2", "100.0", true},
        {"0.1", "0.10000000000000001", true},
        {"0.1", "0.2", false},
        {"-0.0", "0.0", true},
        {"12345678901234567890", "12345678901234567890", true},
        {"[1, 2]", "[1, 2.0]", false},
        {"[1, 2]", "[1, 2, 3]", false},
        {"{\"a\": 1, \"b\": [true]}", "{\"b\": [true], \"a\": 1.0}", false},
        {"{\"a\": -0, \"b\": [true]}", "{\"b\": [true], \"a\": 0}", true},
        {"{\"a\": 1}", "{\"a\": 1, \"b\": 2}", false},
        {"{\"a\": null}", "{\"b\": null}", false},
        {"null", "false", false},
        {"\"1\"", "1", false},
        {"\"x\"", "\"x\"", true},
        {"true", "true", true},
        {"[]", "{}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // Texts with leading zeros are no JSON, but values built in code may carry them.
        auto value = [](const char* text) {
            auto parsed = json::parse(text);
            // Falls back to number() when the text is not valid JSON.
            return parsed ? *parsed : number(text);
        };
        // Both orders are checked, so the comparison must give the same answer either way.
        EXPECT_EQ(ws::raw_json_values_equal(value(c.a), value(c.b)), c.equal);
        EXPECT_EQ(ws::raw_json_values_equal(value(c.b), value(c.a)), c.equal);
    }
    // Objects built in code as records compare by key like parsed objects.
    json::Record record;
    // Keys added as b then a still match the parsed object that lists a first.
    record.add("b", json::Value(json::Array{true})).add("a", 1);
    EXPECT_TRUE(
        ws::raw_json_values_equal(json::Value(record), *json::parse(R"({"a": 1, "b": [true]})")));
}

TEST(WorkspaceStorageWrite, SymbolicLinksNeverLeadOutside) {
    // A workspace without a manifest serves as a location outside every fixture's root.
    TempWorkspace outside(TempWorkspace::Manifest::None);
    const Uuid id = Uuid::new_v4();

    {  // A kind folder linked to a folder inside the workspace is written through.
        Fixture f;
        fs::create_directories(f.workspace.path("data/tags"));
        fs::create_symlink(f.workspace.path("data/tags"), f.workspace.path("tags"));
        auto result = f.storage.write_entity(EntityKind::Tag,
                                             mutation(EntityKind::Tag, id, 1, {{"name", "家人"}}),
                                             WritePrecondition::absent());
        auto* c = outcome_as<MutationOutcome::Created>(result);
        ASSERT_NE(c, nullptr);
        // The reported path is the resolved one, under data/tags rather than through the link.
        EXPECT_EQ(c->path, f.root / "data/tags" / (id.to_string() + ".json"));
        EXPECT_TRUE(f.workspace.exists("data/tags/" + id.to_string() + ".json"));
    }
    {  // One linked outside is refused, and nothing lands outside; nor is it read.
        Fixture f;
        TempWorkspace elsewhere(TempWorkspace::Manifest::None);
        const Uuid planted = Uuid::new_v4();
        // A valid tag file sits in the outside folder, to show that neither a read nor a scan
        // reaches it through the link.
        elsewhere.write_file(planted.to_string() + ".json",
                             entity_file(EntityKind::Tag, planted, "外"));
        fs::create_symlink(elsewhere.root(), f.workspace.path("tags"));
        auto result = f.storage.write_entity(EntityKind::Tag,
                                             mutation(EntityKind::Tag, id, 1, {{"name", "家人"}}),
                                             WritePrecondition::absent());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, ErrorCode::Validation);
        EXPECT_EQ(result.error().message, "实体目录越过工作区边界。");
        // The outside folder still holds only the planted file.
        EXPECT_EQ(count_files(elsewhere.root()), 1u);
        auto read = f.storage.read_entity_with_version("tags/" + planted.to_string() + ".json");
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message, "实体路径越过工作区边界。");
        EXPECT_TRUE(f.storage.scan().entities.empty());
    }
    {  // An entity file linked to a file outside is neither read nor written through.
        Fixture f;
        const std::string original = entity_file(EntityKind::Tag, id, "外部");
        outside.write_file("tag.json", original);
        fs::create_directories(f.workspace.path("tags"));
        fs::create_symlink(outside.path("tag.json"),
                           f.workspace.path("tags/" + id.to_string() + ".json"));
        // The precondition matches the outside file's content, yet the write is refused because of
        // where the link leads.
        auto result = f.storage.write_entity(
            EntityKind::Tag, mutation(EntityKind::Tag, id, 2, {{"name", "改写"}}),
            WritePrecondition::matches({1, ws::content_hash(original)}));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "实体路径越过工作区边界。");
        EXPECT_EQ(outside.read_file("tag.json"), original);
    }
    {  // A link to a file inside is replaced by a regular file, not written through.
        Fixture f;
        const std::string original = entity_file(EntityKind::Tag, id, "内部");
        f.workspace.write_file("keep/tag.json", original);
        fs::create_directories(f.workspace.path("tags"));
        fs::create_symlink(f.workspace.path("keep/tag.json"),
                           f.workspace.path("tags/" + id.to_string() + ".json"));
        auto result = f.storage.write_entity(
            EntityKind::Tag, mutation(EntityKind::Tag, id, 2, {{"name", "改写"}}),
            WritePrecondition::matches({1, ws::content_hash(original)}));
        // The write replaces the link itself, and the linked file inside keeps its old bytes.
        EXPECT_NE(outcome_as<MutationOutcome::Updated>(result), nullptr);
        EXPECT_EQ(f.workspace.read_file("keep/tag.json"), original);
        EXPECT_FALSE(fs::is_symlink(f.workspace.path("tags/" + id.to_string() + ".json")));
    }
    {  // A folder where the entity file should be.
        Fixture f;
        // A folder at the entity's file name is reported as CorruptData, not as a path refusal.
        fs::create_directories(f.workspace.path("tags/" + id.to_string() + ".json"));
        auto result = f.storage.write_entity(EntityKind::Tag,
                                             mutation(EntityKind::Tag, id, 1, {{"name", "x"}}),
                                             WritePrecondition::absent());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, ErrorCode::CorruptData);
        EXPECT_EQ(result.error().message, "现有实体目标不是可读取的普通文件。");
    }
}

TEST(WorkspaceStorageWrite, ConfinedDestination) {
    Fixture f;
    TempWorkspace outside(TempWorkspace::Manifest::None);
    f.workspace.write_file("blocked", "x");
    struct Case {
        const char* name;
        fs::path directory;
        std::optional<std::string> message;  // nullopt: succeeds
    };
    // A parent component is refused even though a/../b would resolve inside the root. A regular
    // file along the path is reported as not a folder.
    const Case cases[] = {
        {"nested, created", f.root / "a/b/c", std::nullopt},
        {"the root itself", f.root, std::nullopt},
        {"parent component", f.root / "a/../b", "实体目录越过工作区边界。"},
        {"another folder", fs::canonical(outside.root()), "实体目录越过工作区边界。"},
        {"a file on the way", f.root / "blocked/x", "实体目录路径不是文件夹。"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // confined_destination creates missing folders and returns the folder joined with the file
        // name.
        auto destination = ws::confined_destination(f.root, c.directory, "n.json");
        if (!c.message) {
            ASSERT_TRUE(destination.has_value()) << destination.error().message;
            EXPECT_EQ(*destination, c.directory / "n.json");
            EXPECT_TRUE(fs::is_directory(c.directory));
            return;
        }
        ASSERT_FALSE(destination.has_value());
        EXPECT_EQ(destination.error().code, ErrorCode::Validation);
        EXPECT_EQ(destination.error().message, *c.message);
    });
    // b was never created, so the a/../b refusal happened before any folder was made.
    EXPECT_FALSE(fs::exists(f.root / "b"));
}

TEST(WorkspaceStorageWrite, DurableReplace) {
    TempWorkspace workspace(TempWorkspace::Manifest::None);
    // replace_in works relative to an open directory descriptor, which UniqueFd owns here.
    const ws::detail::UniqueFd root(::open(workspace.root().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(root);
    ASSERT_TRUE(ws::detail::replace_in(root.get(), "x.md", "old").has_value());
    ASSERT_TRUE(ws::detail::replace_in(root.get(), "x.md", "new").has_value());
    EXPECT_EQ(workspace.read_file("x.md"), "new");
    // After two replaces only one file remains, so no temporary file is left behind.
    EXPECT_EQ(count_files(workspace.root()), 1u);

    // A rename that cannot replace the target removes the temporary file.
    fs::create_directories(workspace.path("dir.md/inner"));
    // A non-empty folder named dir.md cannot be replaced by the rename that commits the file.
    auto failed = ws::detail::replace_in(root.get(), "dir.md", "bytes");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, ErrorCode::WorkspaceUnavailable);
    EXPECT_TRUE(failed.error().retryable);
    EXPECT_EQ(failed.error().message.rfind("无法提交实体文件：", 0), 0u) << failed.error().message;
    // The count is still 1, just x.md: the failed write's temporary file was removed, and folders
    // are not counted.
    EXPECT_EQ(count_files(workspace.root()), 1u);

    // A directory that cannot take a new file.
    auto orphan = ws::detail::replace_in(-1, "x.md", "bytes");
    // -1 is not a directory descriptor, so creating the temporary file fails first.
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error().message.rfind("无法创建临时文件：", 0), 0u);

    // sync_directory starts its error message with the given text followed by a full-width colon.
    auto sync = ws::sync_directory(workspace.path("missing"), "无法刷新实体目录");
    ASSERT_FALSE(sync.has_value());
    EXPECT_EQ(sync.error().message.rfind("无法刷新实体目录：", 0), 0u);
    // Syncing an existing folder succeeds.
    EXPECT_TRUE(ws::sync_directory(workspace.root(), "无法刷新实体目录").has_value());
}

TEST(WorkspaceStorageWrite, EncodeJsonValue) {
    auto encoded = ws::encode_json_value(*json::parse(R"({"b": [1, 2.50], "a": "甲"})"));
    ASSERT_TRUE(encoded.has_value());
    // Keys come sorted with two-space indentation, the number text 2.50 is kept as written, and
    // the output ends with a newline.
    EXPECT_EQ(*encoded, "{\n  \"a\": \"甲\",\n  \"b\": [\n    1,\n    2.50\n  ]\n}\n");
    // 9007199254740992 is kMaxSafe + 1, so it is refused with the range message.
    auto refused = ws::encode_json_value(*json::parse(R"({"n": 9007199254740992})"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, ErrorCode::Validation);
    EXPECT_EQ(refused.error().message, ws::safe_integer_range_message("9007199254740992"));
}

TEST(WorkspaceStorageAttachment, StoresBytesUnderNewNames) {
    Fixture f;
    // Six bytes of UTF-8 text, a NUL and five ASCII bytes make twelve; the explicit length keeps
    // the NUL.
    const std::string_view bytes("名片\0bytes", 12);
    auto first = f.storage.write_attachment(bytes);
    auto second = f.storage.write_attachment(bytes);
    ASSERT_TRUE(first && second);
    // The same bytes stored twice get two new names but one content hash.
    EXPECT_NE(first->first, second->first);
    EXPECT_EQ(first->second, second->second);
    EXPECT_EQ(first->first.rfind("attachments/", 0), 0u);
    // The name is attachments/ followed by a 36-character canonical UUID, and substr(12) skips
    // that prefix.
    EXPECT_EQ(first->first.size(), std::string("attachments/").size() + 36);
    EXPECT_TRUE(Uuid::parse_canonical(first->first.substr(12)).has_value());
    EXPECT_EQ(second->second, ws::content_hash(bytes));
    EXPECT_EQ(f.workspace.read_file(second->first), bytes);

    // An empty attachment is stored and reads back empty.
    auto empty = f.storage.write_attachment("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->second, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(f.workspace.read_file(empty->first), "");
}

TEST(WorkspaceStorageAttachment, FolderFaults) {
    TempWorkspace outside(TempWorkspace::Manifest::None);
    {
        Fixture f;
        // A file named attachments blocks the attachments folder, which is a WorkspaceUnavailable
        // error.
        f.workspace.write_file("attachments", "a file");
        auto result = f.storage.write_attachment("x");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, ErrorCode::WorkspaceUnavailable);
        EXPECT_EQ(result.error().message.rfind("无法创建附件目录：", 0), 0u);
    }
    {
        Fixture f;
        // A link leading out of the workspace is refused with the same message entity folders
        // give, and nothing lands outside.
        fs::create_symlink(outside.root(), f.workspace.path("attachments"));
        auto result = f.storage.write_attachment("x");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "实体目录越过工作区边界。");
        EXPECT_EQ(count_files(outside.root()), 0u);
    }
}

}  // namespace
}  // namespace kithward_test
