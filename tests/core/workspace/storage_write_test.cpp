// Durable writes: the outcome table of entity writes, tombstones, attachments and the
// durable replace beneath them.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/workspace/numeric.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/storage_detail.hpp"
#include "tests/core/workspace/storage_test_util.hpp"
#include "tests/support/temp_workspace.hpp"

namespace kithward_test {
namespace {

namespace fs = std::filesystem;
using ws::EntityKind;
using ws::MutationOutcome;
using ws::WorkspaceStorage;
using ws::WritePrecondition;

constexpr std::uint64_t kMaxSafe = 9007199254740991ull;

struct Fixture {
    TempWorkspace workspace;
    WorkspaceStorage storage = *WorkspaceStorage::open(workspace.root());
    fs::path root = fs::canonical(workspace.root());
};

std::size_t count_files(const fs::path& directory) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(directory, ec);
         it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_directory())
            ++n;
    }
    return n;
}

TEST(WorkspaceStorageWrite, CreateThenRepeatIsUnchanged) {
    Fixture f;
    const Uuid id = Uuid::new_v4();
    auto m = mutation(EntityKind::Person, id, 1, {{"importance", 3}, {"name", "张三"}}, "笔记\n");
    auto created = f.storage.write_entity(EntityKind::Person, m, WritePrecondition::absent());
    auto* c = outcome_as<MutationOutcome::Created>(created);
    ASSERT_NE(c, nullptr);
    const std::string rel = "people/" + id.to_string() + ".md";
    EXPECT_EQ(c->path, f.root / rel);
    EXPECT_EQ(c->version.revision, 1u);
    const std::string bytes = f.workspace.read_file(rel);
    EXPECT_EQ(c->version.content_hash, ws::content_hash(bytes));
    EXPECT_EQ(bytes, entity_file(EntityKind::Person, m.materialize()));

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
    enum class Condition { Absent, MatchesCurrent, MatchesStale, MatchesEmptyHash };
    struct Case {
        const char* name;
        Stored stored;
        Condition condition;
        bool changes;
        std::size_t outcome;  // index into MutationOutcome's variant
        bool has_version;
    };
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
        if (c.stored != Stored::Nothing) {
            auto first = f.storage.write_entity(
                EntityKind::Tag, mutation(EntityKind::Tag, id, 1, {{"name", "朋友"}}),
                WritePrecondition::absent());
            stored = outcome_as<MutationOutcome::Created>(first)->version;
        }
        if (c.stored == Stored::Tombstone) {
            f.workspace.write_file(tombstone_path("tag", id), tombstone_file("tag", id));
        }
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
        auto m = mutation(EntityKind::Tag, id, 2, {{"name", c.changes ? "同事" : "朋友"}});
        auto result = f.storage.write_entity(EntityKind::Tag, m, precondition);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->value.index(), c.outcome) << outcome_name(*result);
        const std::string expected_path = (f.root / rel).string();
        std::visit(
            [&](const auto& o) {
                using T = std::decay_t<decltype(o)>;
                EXPECT_EQ(o.path.string(), expected_path);
                if constexpr (std::is_same_v<T, MutationOutcome::Conflict>) {
                    EXPECT_EQ(o.current.has_value(), c.has_version);
                    if (o.current) {
                        EXPECT_EQ(*o.current, *stored);
                    }
                } else if constexpr (std::is_same_v<T, MutationOutcome::Unchanged>) {
                    EXPECT_EQ(o.version, *stored);
                } else if constexpr (std::is_same_v<T, MutationOutcome::Updated>) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const Uuid id = Uuid::new_v4();
        const std::string rel = "interactions/" + id.to_string() + ".json";
        ws::EntityDocument stored_doc;
        stored_doc.envelope = envelope(EntityKind::Interaction, id, c.stored_revision);
        stored_doc.fields.emplace("summary", "见面");
        f.workspace.write_file(rel, entity_file(EntityKind::Interaction, stored_doc));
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
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, *c.code);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_FALSE(result.error().retryable);
        EXPECT_EQ(ws::content_hash(f.workspace.read_file(rel)), current->version.content_hash);
    }

    Fixture f;
    const Uuid id = Uuid::new_v4();
    auto schema = mutation(EntityKind::Tag, id, 1, {});
    schema.envelope.schema_version = 2;
    auto result = f.storage.write_entity(EntityKind::Tag, schema, WritePrecondition::absent());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "仅允许写入 schema_version 1 的 Workspace 实体。");
    EXPECT_EQ(result.error().code, ErrorCode::Validation);

    result = f.storage.write_entity(EntityKind::Person, mutation(EntityKind::Tag, id, 1, {}),
                                    WritePrecondition::absent());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "实体类型与目标 Workspace 目录不匹配。");
    EXPECT_FALSE(f.workspace.exists("people"));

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
    const Case cases[] = {
        {"0 to -0", "0", "-0", false},       {"1.0 to 1.00", "1.0", "1.00", false},
        {"1.0 to 1e0", "1.0", "1e0", false}, {"-0 to 0", "-0", "0", false},
        {"10 to 10.0", "10", "10.0", true},  {"1 to -1", "1", "-1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const Uuid id = Uuid::new_v4();
        const std::string rel = "reminders/" + id.to_string() + ".json";
        auto first = f.storage.write_entity(
            EntityKind::Reminder, mutation(EntityKind::Reminder, id, 1, {{"n", number(c.stored)}}),
            WritePrecondition::absent());
        auto stored = outcome_as<MutationOutcome::Created>(first)->version;
        auto m = mutation(EntityKind::Reminder, id, 2, {{"n", number(c.next)}});
        m.envelope.updated_at = kithward_core::time::Timestamp{1800000000, 5};
        m.envelope.updated_by = Uuid::new_v4();
        auto result =
            f.storage.write_entity(EntityKind::Reminder, m, WritePrecondition::matches(stored));
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->value.index(), c.rewritten ? 1u : 2u) << outcome_name(*result);
        if (!c.rewritten) {
            EXPECT_EQ(ws::content_hash(f.workspace.read_file(rel)), stored.content_hash);
        }
    }
}

// Field timestamps: some modules set a field "updated_at", which the file never holds (the
// envelope's time takes its place). A repeat of a write the file already holds, under a
// precondition that no longer matches, is unchanged rather than a conflict; a write whose
// precondition matches still rewrites when only that field moved, and a stale write that
// differs in more than bookkeeping is still a conflict.
TEST(WorkspaceStorageWrite, FieldTimestampsAloneNeitherConflictNorHideChanges) {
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
    const Case cases[] = {
        {"repeat of the applied update", true, "second", 2000, 2},
        {"repeat of the applied update stamped later", true, "second", 3000, 2},
        {"stale update of other content", true, "third", 3000, 3},
        {"matching update of the stamp alone", false, "second", 3000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
        auto v2 = outcome_as<MutationOutcome::Updated>(second)->version;

        auto m = mutation(EntityKind::Reminder, id, c.stale ? 2 : 3,
                          {{"title", c.title}, {"updated_at", at(c.stamp)}});
        auto result = f.storage.write_entity(EntityKind::Reminder, m,
                                             WritePrecondition::matches(c.stale ? v1 : v2));
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->value.index(), c.outcome) << outcome_name(*result);
    }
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
    auto again = f.storage.write_entity(EntityKind::Interaction, m, WritePrecondition::absent());
    EXPECT_NE(outcome_as<MutationOutcome::Unchanged>(again), nullptr) << outcome_name(*again);
}

TEST(WorkspaceStorageWrite, MarkdownBodyRules) {
    Fixture f;
    const Uuid id = Uuid::new_v4();
    auto first = f.storage.write_entity(
        EntityKind::Project, mutation(EntityKind::Project, id, 1, {{"name", "搬家"}}, ""),
        WritePrecondition::absent());
    auto stored = outcome_as<MutationOutcome::Created>(first)->version;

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
    auto preserved = mutation(EntityKind::Project, id, 3, {});
    auto same = f.storage.write_entity(EntityKind::Project, preserved,
                                       WritePrecondition::matches(u->version));
    EXPECT_NE(outcome_as<MutationOutcome::Unchanged>(same), nullptr);
    auto read = f.storage.read_entity_with_version("projects/" + id.to_string() + ".md");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->document.body, "# 计划\n");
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

    ws::EntityDocument merged = ws::apply_entity_mutation(m, &current);
    EXPECT_EQ(merged.envelope, m.envelope);
    json::Object expected{{"a", 1}, {"c", 3}, {"d", nullptr}};
    EXPECT_EQ(merged.fields, expected);
    EXPECT_EQ(merged.body, "旧");

    m.body = ws::BodyMutation::remove();
    EXPECT_EQ(ws::apply_entity_mutation(m, &current).body, std::nullopt);
    m.body = ws::BodyMutation::set("新");
    EXPECT_EQ(ws::apply_entity_mutation(m, nullptr).body, "新");
    m.body = ws::BodyMutation::preserve();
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
            return parsed ? *parsed : number(text);
        };
        EXPECT_EQ(ws::raw_json_values_equal(value(c.a), value(c.b)), c.equal);
        EXPECT_EQ(ws::raw_json_values_equal(value(c.b), value(c.a)), c.equal);
    }
    // Objects built in code as records compare by key like parsed objects.
    json::Record record;
    record.add("b", json::Value(json::Array{true})).add("a", 1);
    EXPECT_TRUE(
        ws::raw_json_values_equal(json::Value(record), *json::parse(R"({"a": 1, "b": [true]})")));
}

TEST(WorkspaceStorageTombstone, Lifecycle) {
    Fixture f;
    const Uuid id = Uuid::new_v4();
    const kithward_core::time::Timestamp first_time{1714552200, 0};
    const std::string rel = tombstone_path("relationship_type", id);

    auto created = f.storage.write_tombstone(EntityKind::RelationshipType, id, 1, first_time,
                                             kWriter, WritePrecondition::absent());
    auto* c = outcome_as<MutationOutcome::Created>(created);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->path, f.root / rel);
    const std::string bytes = f.workspace.read_file(rel);
    EXPECT_EQ(bytes,
              "{\n"
              "  \"entity_type\": \"relationship_type\",\n"
              "  \"id\": \"" +
                  id.to_string() +
                  "\",\n"
                  "  \"revision\": 1,\n"
                  "  \"schema_version\": 1,\n"
                  "  \"type\": \"tombstone\",\n"
                  "  \"updated_at\": \"2024-05-01T08:30:00Z\",\n"
                  "  \"updated_by\": \"" +
                  kWriter.to_string() +
                  "\"\n"
                  "}\n");
    EXPECT_EQ(c->version, (ws::EntityVersion{1, ws::content_hash(bytes)}));

    auto again = f.storage.write_tombstone(EntityKind::RelationshipType, id, 1, first_time, kWriter,
                                           WritePrecondition::absent());
    auto* u = outcome_as<MutationOutcome::Unchanged>(again);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->version, c->version);

    // An eighth key written by someone else survives an update.
    std::string extended = bytes;
    extended.replace(extended.find("  \"id\""), 0, "  \"note\": \"保留\",\n");
    f.workspace.write_file(rel, extended);
    const ws::EntityVersion stored{1, ws::content_hash(extended)};

    const kithward_core::time::Timestamp later{1714552260, 0};
    auto refused = f.storage.write_tombstone(EntityKind::RelationshipType, id, 2, later, kWriter,
                                             WritePrecondition::absent());
    auto* conflict = outcome_as<MutationOutcome::Conflict>(refused);
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(conflict->current, stored);

    auto stale =
        f.storage.write_tombstone(EntityKind::RelationshipType, id, 2, later, kWriter,
                                  WritePrecondition::matches({1, c->version.content_hash}));
    EXPECT_NE(outcome_as<MutationOutcome::Conflict>(stale), nullptr);

    auto wrong_next = f.storage.write_tombstone(EntityKind::RelationshipType, id, 3, later, kWriter,
                                                WritePrecondition::matches(stored));
    ASSERT_FALSE(wrong_next.has_value());
    EXPECT_EQ(wrong_next.error().message,
              "条件墓碑更新必须使用当前 revision 的 checked next value。");
    EXPECT_EQ(wrong_next.error().code, ErrorCode::Validation);

    auto updated = f.storage.write_tombstone(EntityKind::RelationshipType, id, 2, later, kWriter,
                                             WritePrecondition::matches(stored));
    auto* up = outcome_as<MutationOutcome::Updated>(updated);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->version.revision, 2u);
    auto written = json::parse(f.workspace.read_file(rel));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written->find("note"), json::Value("保留"));
    EXPECT_EQ(*written->find("updated_at"), json::Value("2024-05-01T08:31:00Z"));
    EXPECT_EQ(up->version.content_hash, ws::content_hash(f.workspace.read_file(rel)));

    // A precondition on a tombstone that does not exist is a conflict without version.
    auto missing = f.storage.write_tombstone(EntityKind::Tag, Uuid::new_v4(), 2, later, kWriter,
                                             WritePrecondition::matches(stored));
    auto* none = outcome_as<MutationOutcome::Conflict>(missing);
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->current.has_value());
}

// What the reader refuses (an entity file beyond 4 MiB) is never written: an entity or a
// tombstone whose encoded file would pass the cap is refused before anything is written.
TEST(VersionedWrite, FilesBeyondTheReadCapAreRefusedUnwritten) {
    Fixture f;
    const Uuid person = Uuid::new_v4();
    const std::string person_rel = "people/" + person.to_string() + ".md";
    auto refused_new =
        f.storage.write_entity(EntityKind::Person,
                               mutation(EntityKind::Person, person, 1, {{"name", "Big"}},
                                        std::string(ws::kMaxEntityBytes, 'x')),
                               WritePrecondition::absent());
    ASSERT_FALSE(refused_new.has_value());
    EXPECT_EQ(refused_new.error().code, kithward_core::ErrorCode::Validation);
    EXPECT_TRUE(refused_new.error().message.starts_with("内容过大，无法保存。"));
    EXPECT_FALSE(fs::exists(f.root / person_rel));
    EXPECT_EQ(count_files(f.root / "people"), 0u);
    // The pre-check that spares the outbox a write that can never land.
    EXPECT_FALSE(ws::refuse_oversized_write(
        EntityKind::Person, mutation(EntityKind::Person, person, 1, {{"name", "Big"}},
                                     std::string(ws::kMaxEntityBytes, 'x'))));
    EXPECT_TRUE(ws::refuse_oversized_write(
        EntityKind::Person, mutation(EntityKind::Person, person, 1, {{"name", "Small"}}, "x")));

    // A tombstone whose stored file (written by another program) already holds nearly the
    // cap: the merged file would pass it.
    const Uuid id = Uuid::new_v4();
    const std::string rel = tombstone_path("tag", id);
    ASSERT_TRUE(f.storage
                    .write_tombstone(EntityKind::Tag, id, 1, kithward_core::time::now(), kWriter,
                                     WritePrecondition::absent())
                    .has_value());
    // Written compactly, exactly at the cap: the pretty layout of the next write is longer.
    auto value = json::parse(f.workspace.read_file(rel));
    ASSERT_TRUE(value.has_value());
    json::Object object = *value->if_object();
    object.insert_or_assign("aside", json::Value(""));
    const std::size_t room = ws::kMaxEntityBytes - json::to_string(json::Value(object)).size();
    object.insert_or_assign("aside", json::Value(std::string(room, 'a')));
    const std::string stored = json::to_string(json::Value(std::move(object)));
    ASSERT_EQ(stored.size(), ws::kMaxEntityBytes);
    f.workspace.write_file(rel, stored);
    const ws::EntityVersion version{1, ws::content_hash(stored)};
    auto refused = f.storage.write_tombstone(EntityKind::Tag, id, 2, {1714552200, 0},
                                             Uuid::new_v4(), WritePrecondition::matches(version));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, kithward_core::ErrorCode::Validation);
    EXPECT_TRUE(refused.error().message.ends_with("上限为 4194304 字节。"))
        << refused.error().message;
    EXPECT_EQ(f.workspace.read_file(rel), stored);
    EXPECT_EQ(count_files(f.root / "system/tombstones/tag"), 1u);
}

TEST(WorkspaceStorageTombstone, RevisionCap) {
    struct Case {
        const char* name;
        std::uint64_t given;
        ErrorCode code;
        std::string message;
    };
    const Case cases[] = {
        {"beyond the range", kMaxSafe + 1, ErrorCode::Validation,
         ws::safe_integer_range_message("9007199254740992")},
        {"smaller", 3, ErrorCode::Conflict,
         "墓碑 revision 已达到 Workspace Format 1 安全整数上限。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const Uuid id = Uuid::new_v4();
        const std::string rel = tombstone_path("person", id);
        f.workspace.write_file(rel, tombstone_file("person", id, kMaxSafe));
        const ws::EntityVersion stored{kMaxSafe, ws::content_hash(f.workspace.read_file(rel))};
        auto result =
            f.storage.write_tombstone(EntityKind::Person, id, c.given, kithward_core::time::now(),
                                      kWriter, WritePrecondition::matches(stored));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(ws::content_hash(f.workspace.read_file(rel)), stored.content_hash);
    }
}

// Entity files and tombstones are written by one versioned ladder: each step answers the
// same for both kinds, in the kind's own words.
TEST(VersionedWrite, EntityFilesAndTombstonesTakeTheSameSteps) {
    enum class File { Entity, Tombstone };
    enum class Stored { Nothing, File, Folder };
    enum class Condition { Absent, MatchesCurrent, MatchesStale };
    struct Case {
        const char* name;
        File file;
        Stored stored;
        Condition condition;
        std::uint64_t revision;
        bool changes;
        std::optional<std::size_t> outcome;  // index into MutationOutcome's variant
        std::optional<ErrorCode> code;       // when the write fails
        std::string message;
    };
    constexpr std::size_t kCreated = 0, kUpdated = 1, kUnchanged = 2, kConflict = 3;
    const Case cases[] = {
        {"entity, nothing, absent", File::Entity, Stored::Nothing, Condition::Absent, 1, true,
         kCreated, std::nullopt, ""},
        {"tombstone, nothing, absent", File::Tombstone, Stored::Nothing, Condition::Absent, 1, true,
         kCreated, std::nullopt, ""},
        {"entity, nothing, matches", File::Entity, Stored::Nothing, Condition::MatchesStale, 2,
         true, kConflict, std::nullopt, ""},
        {"tombstone, nothing, matches", File::Tombstone, Stored::Nothing, Condition::MatchesStale,
         2, true, kConflict, std::nullopt, ""},
        {"entity, folder at the name", File::Entity, Stored::Folder, Condition::Absent, 1, true,
         std::nullopt, ErrorCode::CorruptData, "现有实体目标不是可读取的普通文件。"},
        {"tombstone, folder at the name", File::Tombstone, Stored::Folder, Condition::Absent, 1,
         true, std::nullopt, ErrorCode::CorruptData, "现有墓碑目标不是可读取的普通文件。"},
        {"entity, stale, same content", File::Entity, Stored::File, Condition::MatchesStale, 2,
         false, kUnchanged, std::nullopt, ""},
        {"tombstone, stale, same content", File::Tombstone, Stored::File, Condition::MatchesStale,
         1, false, kUnchanged, std::nullopt, ""},
        {"entity, stale, differs", File::Entity, Stored::File, Condition::MatchesStale, 2, true,
         kConflict, std::nullopt, ""},
        {"tombstone, stale, differs", File::Tombstone, Stored::File, Condition::MatchesStale, 2,
         true, kConflict, std::nullopt, ""},
        {"entity, current, skips a revision", File::Entity, Stored::File, Condition::MatchesCurrent,
         3, true, std::nullopt, ErrorCode::Validation,
         "条件更新必须使用当前 revision 的 checked next value。"},
        {"tombstone, current, skips a revision", File::Tombstone, Stored::File,
         Condition::MatchesCurrent, 3, true, std::nullopt, ErrorCode::Validation,
         "条件墓碑更新必须使用当前 revision 的 checked next value。"},
        {"entity, current, next revision", File::Entity, Stored::File, Condition::MatchesCurrent, 2,
         true, kUpdated, std::nullopt, ""},
        {"tombstone, current, next revision", File::Tombstone, Stored::File,
         Condition::MatchesCurrent, 2, true, kUpdated, std::nullopt, ""},
    };
    const kithward_core::time::Timestamp first_time{1714552200, 0};  // tombstone_file's
    const kithward_core::time::Timestamp later{1714552260, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const Uuid id = Uuid::new_v4();
        const bool entity = c.file == File::Entity;
        const std::string rel =
            entity ? "tags/" + id.to_string() + ".json" : tombstone_path("tag", id);
        std::optional<ws::EntityVersion> stored;
        if (c.stored == Stored::File) {
            f.workspace.write_file(
                rel, entity ? entity_file(EntityKind::Tag, id, "朋友") : tombstone_file("tag", id));
            stored = ws::EntityVersion{1, ws::content_hash(f.workspace.read_file(rel))};
        } else if (c.stored == Stored::Folder) {
            fs::create_directories(f.workspace.path(rel));
        }
        const ws::EntityVersion current = stored.value_or(ws::EntityVersion{1, "0"});
        WritePrecondition precondition = WritePrecondition::absent();
        if (c.condition == Condition::MatchesCurrent)
            precondition = WritePrecondition::matches(current);
        else if (c.condition == Condition::MatchesStale)
            precondition = WritePrecondition::matches({current.revision + 5, current.content_hash});

        auto result =
            entity
                ? f.storage.write_entity(EntityKind::Tag,
                                         mutation(EntityKind::Tag, id, c.revision,
                                                  {{"name", c.changes ? "同事" : "朋友"}}),
                                         precondition)
                : f.storage.write_tombstone(EntityKind::Tag, id, c.revision,
                                            c.changes ? later : first_time, kWriter, precondition);
        if (c.code) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().code, *c.code);
            EXPECT_EQ(result.error().message, c.message);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(result->value.index(), *c.outcome) << outcome_name(*result);
        }
        if (stored && (!result || result->value.index() >= kUnchanged)) {
            // Refusals and unchanged writes leave the file as it was.
            EXPECT_EQ(ws::content_hash(f.workspace.read_file(rel)), stored->content_hash);
        }
        if (!result)
            continue;
        if (const auto* unchanged = std::get_if<MutationOutcome::Unchanged>(&result->value)) {
            EXPECT_EQ(unchanged->version, *stored);
        }
        if (const auto* conflict = std::get_if<MutationOutcome::Conflict>(&result->value)) {
            EXPECT_EQ(conflict->current, stored);
        }
        if (result->value.index() <= kUpdated) {
            EXPECT_TRUE(fs::is_regular_file(f.workspace.path(rel)));
        }
    }
}

TEST(WorkspaceStorageTombstone, RefusesEntityWritesForGood) {
    Fixture f;
    const Uuid id = Uuid::new_v4();
    auto m = mutation(EntityKind::Person, id, 1, {{"name", "赵六"}}, "");
    auto created = f.storage.write_entity(EntityKind::Person, m, WritePrecondition::absent());
    auto version = outcome_as<MutationOutcome::Created>(created)->version;
    ASSERT_TRUE(f.storage
                    .write_tombstone(EntityKind::Person, id, 2, kithward_core::time::now(), kWriter,
                                     WritePrecondition::absent())
                    .has_value());
    // The entity's own file stays.
    EXPECT_TRUE(f.workspace.exists("people/" + id.to_string() + ".md"));

    const std::string expected = (f.root / ("people/" + id.to_string() + ".md")).string();
    for (auto precondition : {WritePrecondition::absent(), WritePrecondition::matches(version)}) {
        auto changed = mutation(EntityKind::Person, id, 2, {{"name", "赵七"}}, "");
        auto result = f.storage.write_entity(EntityKind::Person, changed, precondition);
        auto* conflict = outcome_as<MutationOutcome::Conflict>(result);
        ASSERT_NE(conflict, nullptr);
        EXPECT_EQ(conflict->path.string(), expected);
        EXPECT_FALSE(conflict->current.has_value());
    }
    fs::remove(f.workspace.path("people/" + id.to_string() + ".md"));
    auto again = f.storage.write_entity(EntityKind::Person, m, WritePrecondition::absent());
    auto* conflict = outcome_as<MutationOutcome::Conflict>(again);
    ASSERT_NE(conflict, nullptr);
    EXPECT_FALSE(conflict->current.has_value());
}

TEST(WorkspaceStorageTombstone, UndeterminableTombstonesRefuseWrites) {
    const Uuid id = uuid("0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c");
    struct Case {
        const char* name;
        void (*arrange)(TempWorkspace&, const Uuid&);
        std::optional<std::string> message;  // nullopt: a conflict
    };
    const Case cases[] = {
        {"stray file",
         [](TempWorkspace& w, const Uuid&) {
             w.write_file("system/tombstones/person/notes.txt", "x");
         },
         "无法确认 person 墓碑状态：墓碑文件扩展名必须是 JSON。"},
        {"stray file beside the id's tombstone",
         [](TempWorkspace& w, const Uuid& id) {
             w.write_file("system/tombstones/person/notes.txt", "x");
             w.write_file(tombstone_path("person", id), tombstone_file("person", id));
         },
         std::nullopt},
        {"tombstones folder is a link",
         [](TempWorkspace& w, const Uuid&) {
             fs::create_directories(w.path("elsewhere"));
             fs::create_directories(w.path("system"));
             fs::create_symlink(w.path("elsewhere"), w.path("system/tombstones"));
         },
         "墓碑目录状态不可用，未执行实体写入。"},
        {"kind folder is a file",
         [](TempWorkspace& w, const Uuid&) { w.write_file("system/tombstones/person", "x"); },
         "墓碑目录状态不可用，未执行实体写入。"},
        {"tombstone of another kind",
         [](TempWorkspace& w, const Uuid& id) {
             w.write_file(tombstone_path("person", id), tombstone_file("tag", id));
         },
         "无法确认 person 墓碑状态：墓碑实体类型与 Workspace 路径不匹配。"},
        {"tombstone named for another id",
         [](TempWorkspace& w, const Uuid& id) {
             w.write_file(tombstone_path("person", Uuid::nil()), tombstone_file("person", id));
         },
         "无法确认 person 墓碑状态：墓碑 ID 与 Workspace 文件名不匹配。"},
        // Links among the tombstones are followed only where they stay inside the folder.
        {"tombstone linked to one elsewhere inside the workspace",
         [](TempWorkspace& w, const Uuid& id) {
             w.write_file("elsewhere/" + id.to_string() + ".json", tombstone_file("person", id));
             fs::create_directories(w.path("system/tombstones/person"));
             fs::create_symlink(w.path("elsewhere/" + id.to_string() + ".json"),
                                w.path(tombstone_path("person", id)));
         },
         std::nullopt},
        {"tombstone linked outside the workspace",
         [](TempWorkspace& w, const Uuid& id) {
             fs::create_directories(w.path("system/tombstones/person"));
             fs::create_symlink(w.root().parent_path(), w.path(tombstone_path("person", id)));
         },
         "无法确认 person 墓碑状态：墓碑路径越过工作区边界。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.arrange(f.workspace, id);
        auto result = f.storage.write_entity(
            EntityKind::Person, mutation(EntityKind::Person, id, 1, {{"name", "钱八"}}, ""),
            WritePrecondition::absent());
        EXPECT_FALSE(f.workspace.exists("people/" + id.to_string() + ".md"));
        if (!c.message) {
            EXPECT_NE(outcome_as<MutationOutcome::Conflict>(result), nullptr);
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, ErrorCode::WorkspaceUnavailable);
        EXPECT_TRUE(result.error().retryable);
        EXPECT_EQ(result.error().message, *c.message);
    }
}

TEST(WorkspaceStorageTombstone, ReadTombstoneChecks) {
    Fixture f;
    TempWorkspace outside;
    const Uuid id = uuid("0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c");
    const std::string upper = "0E0F8A40-2F36-4A8E-9B2D-3C1F5E6A7B8C";
    auto put = [&](const std::string& rel, const std::string& text) {
        f.workspace.write_file(rel, text);
        return f.root / rel;
    };
    std::string bad_schema = tombstone_file("person", id);
    bad_schema.replace(bad_schema.find("\"tombstone\""), 11, "\"Tombstone\"");
    std::string missing_key = tombstone_file("person", id);
    missing_key.erase(missing_key.find("  \"revision\""),
                      std::string("  \"revision\": 1,\n").size());
    outside.write_file("t.json", tombstone_file("person", id));
    fs::create_directories(f.workspace.path("system/tombstones/tag"));
    fs::create_symlink(outside.path("t.json"), f.workspace.path(tombstone_path("tag", id)));

    struct Case {
        const char* name;
        fs::path path;
        std::string kind;
        ErrorCode code;
        std::string message;  // prefix
    };
    const Case cases[] = {
        {"upper-case name",
         put("system/tombstones/person/" + upper + ".json", tombstone_file("person", id)), "person",
         ErrorCode::CorruptData, "墓碑文件名必须是规范 UUID。"},
        {"not a uuid", put("system/tombstones/person/abc.json", "{}"), "person",
         ErrorCode::CorruptData, "墓碑文件名必须是 UUID。"},
        {"other extension", put("system/tombstones/person/" + id.to_string() + ".txt", "{}"),
         "person", ErrorCode::CorruptData, "墓碑文件扩展名必须是 JSON。"},
        {"kind mismatch",
         put(tombstone_path("relationship_type", id), tombstone_file("person", id)),
         "relationship_type", ErrorCode::CorruptData, "墓碑实体类型与 Workspace 路径不匹配。"},
        {"id mismatch", put(tombstone_path("person", Uuid::nil()), tombstone_file("person", id)),
         "person", ErrorCode::CorruptData, "墓碑 ID 与 Workspace 文件名不匹配。"},
        {"format", put(tombstone_path("reminder", id), bad_schema), "reminder",
         ErrorCode::CorruptData, "墓碑格式无效。"},
        {"missing key", put(tombstone_path("archive", id), missing_key), "archive",
         ErrorCode::CorruptData, "墓碑 JSON 损坏：missing field `revision`"},
        {"not json", put(tombstone_path("project", id), "{"), "project", ErrorCode::CorruptData,
         "墓碑 JSON 损坏："},
        {"unsafe number",
         put(tombstone_path("interaction", id), tombstone_file("interaction", id, kMaxSafe + 1)),
         "interaction", ErrorCode::CorruptData, ws::safe_integer_range_message("9007199254740992")},
        {"missing", f.root / tombstone_path("person", Uuid::new_v4()), "person",
         ErrorCode::WorkspaceUnavailable, "无法解析墓碑路径："},
        {"link outside", f.root / tombstone_path("tag", id), "tag", ErrorCode::Validation,
         "墓碑路径越过工作区边界。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = WorkspaceStorage::read_tombstone(f.root, c.path, c.kind);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().code, c.code);
        EXPECT_EQ(read.error().message.rfind(c.message, 0), 0u) << read.error().message;
    }
    auto good = WorkspaceStorage::read_tombstone(
        f.root, put(tombstone_path("organization", id), tombstone_file("organization", id)),
        "organization");
    ASSERT_TRUE(good.has_value()) << good.error().message;
    EXPECT_EQ(*good, id);
}

TEST(WorkspaceStorageWrite, SymbolicLinksNeverLeadOutside) {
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
        EXPECT_EQ(c->path, f.root / "data/tags" / (id.to_string() + ".json"));
        EXPECT_TRUE(f.workspace.exists("data/tags/" + id.to_string() + ".json"));
    }
    {  // One linked outside is refused, and nothing lands outside; nor is it read.
        Fixture f;
        TempWorkspace elsewhere(TempWorkspace::Manifest::None);
        const Uuid planted = Uuid::new_v4();
        elsewhere.write_file(planted.to_string() + ".json",
                             entity_file(EntityKind::Tag, planted, "外"));
        fs::create_symlink(elsewhere.root(), f.workspace.path("tags"));
        auto result = f.storage.write_entity(EntityKind::Tag,
                                             mutation(EntityKind::Tag, id, 1, {{"name", "家人"}}),
                                             WritePrecondition::absent());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, ErrorCode::Validation);
        EXPECT_EQ(result.error().message, "实体目录越过工作区边界。");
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
        EXPECT_NE(outcome_as<MutationOutcome::Updated>(result), nullptr);
        EXPECT_EQ(f.workspace.read_file("keep/tag.json"), original);
        EXPECT_FALSE(fs::is_symlink(f.workspace.path("tags/" + id.to_string() + ".json")));
    }
    {  // A folder where the entity file should be.
        Fixture f;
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
    const Case cases[] = {
        {"nested, created", f.root / "a/b/c", std::nullopt},
        {"the root itself", f.root, std::nullopt},
        {"parent component", f.root / "a/../b", "实体目录越过工作区边界。"},
        {"another folder", fs::canonical(outside.root()), "实体目录越过工作区边界。"},
        {"a file on the way", f.root / "blocked/x", "实体目录路径不是文件夹。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto destination = ws::confined_destination(f.root, c.directory, "n.json");
        if (!c.message) {
            ASSERT_TRUE(destination.has_value()) << destination.error().message;
            EXPECT_EQ(*destination, c.directory / "n.json");
            EXPECT_TRUE(fs::is_directory(c.directory));
            continue;
        }
        ASSERT_FALSE(destination.has_value());
        EXPECT_EQ(destination.error().code, ErrorCode::Validation);
        EXPECT_EQ(destination.error().message, *c.message);
    }
    EXPECT_FALSE(fs::exists(f.root / "b"));
}

TEST(WorkspaceStorageWrite, DurableReplace) {
    TempWorkspace workspace(TempWorkspace::Manifest::None);
    const ws::detail::UniqueFd root(::open(workspace.root().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(root);
    ASSERT_TRUE(ws::detail::replace_in(root.get(), "x.md", "old").has_value());
    ASSERT_TRUE(ws::detail::replace_in(root.get(), "x.md", "new").has_value());
    EXPECT_EQ(workspace.read_file("x.md"), "new");
    EXPECT_EQ(count_files(workspace.root()), 1u);

    // A rename that cannot replace the target removes the temporary file.
    fs::create_directories(workspace.path("dir.md/inner"));
    auto failed = ws::detail::replace_in(root.get(), "dir.md", "bytes");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, ErrorCode::WorkspaceUnavailable);
    EXPECT_TRUE(failed.error().retryable);
    EXPECT_EQ(failed.error().message.rfind("无法提交实体文件：", 0), 0u) << failed.error().message;
    EXPECT_EQ(count_files(workspace.root()), 1u);

    // A directory that cannot take a new file.
    auto orphan = ws::detail::replace_in(-1, "x.md", "bytes");
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error().message.rfind("无法创建临时文件：", 0), 0u);

    auto sync = ws::sync_directory(workspace.path("missing"), "无法刷新实体目录");
    ASSERT_FALSE(sync.has_value());
    EXPECT_EQ(sync.error().message.rfind("无法刷新实体目录：", 0), 0u);
    EXPECT_TRUE(ws::sync_directory(workspace.root(), "无法刷新实体目录").has_value());
}

TEST(WorkspaceStorageWrite, EncodeJsonValue) {
    auto encoded = ws::encode_json_value(*json::parse(R"({"b": [1, 2.50], "a": "甲"})"));
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, "{\n  \"a\": \"甲\",\n  \"b\": [\n    1,\n    2.50\n  ]\n}\n");
    auto refused = ws::encode_json_value(*json::parse(R"({"n": 9007199254740992})"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, ErrorCode::Validation);
    EXPECT_EQ(refused.error().message, ws::safe_integer_range_message("9007199254740992"));
}

TEST(WorkspaceStorageAttachment, StoresBytesUnderNewNames) {
    Fixture f;
    const std::string_view bytes("名片\0bytes", 12);
    auto first = f.storage.write_attachment(bytes);
    auto second = f.storage.write_attachment(bytes);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->first, second->first);
    EXPECT_EQ(first->second, second->second);
    EXPECT_EQ(first->first.rfind("attachments/", 0), 0u);
    EXPECT_EQ(first->first.size(), std::string("attachments/").size() + 36);
    EXPECT_TRUE(Uuid::parse_canonical(first->first.substr(12)).has_value());
    EXPECT_EQ(second->second, ws::content_hash(bytes));
    EXPECT_EQ(f.workspace.read_file(second->first), bytes);

    auto empty = f.storage.write_attachment("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->second, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(f.workspace.read_file(empty->first), "");
}

TEST(WorkspaceStorageAttachment, FolderFaults) {
    TempWorkspace outside(TempWorkspace::Manifest::None);
    {
        Fixture f;
        f.workspace.write_file("attachments", "a file");
        auto result = f.storage.write_attachment("x");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, ErrorCode::WorkspaceUnavailable);
        EXPECT_EQ(result.error().message.rfind("无法创建附件目录：", 0), 0u);
    }
    {
        Fixture f;
        fs::create_symlink(outside.root(), f.workspace.path("attachments"));
        auto result = f.storage.write_attachment("x");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "实体目录越过工作区边界。");
        EXPECT_EQ(count_files(outside.root()), 0u);
    }
}

}  // namespace
}  // namespace kithward_test
