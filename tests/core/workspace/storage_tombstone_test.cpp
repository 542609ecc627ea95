// Tombstones: their lifecycle and revision cap, the entity writes they refuse, and the steps
// entity files and tombstones share in a versioned write.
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

// Exercises write_tombstone and read_tombstone on fresh workspaces, and checks how entity writes
// react to tombstones. A tombstone at system/tombstones/<kind>/<id>.json goes through the same
// versioned steps as an entity file. An absent precondition creates it, an identical repeat is
// Unchanged, and a stale or missing target is a Conflict. A matching precondition must carry
// exactly the current revision plus one. Once an id has a tombstone, entity writes for it conflict
// whatever the precondition. When the tombstone folder cannot be read reliably, entity writes
// instead fail with a retryable WorkspaceUnavailable error.
TEST(WorkspaceStorageTombstone, Lifecycle) {
    Fixture f;
    const Uuid id = Uuid::new_v4();
    const kithward_core::time::Timestamp first_time{1714552200, 0};
    // The path is built from the kind's text, here relationship_type, not from the entity folder.
    const std::string rel = tombstone_path("relationship_type", id);

    auto created = f.storage.write_tombstone(EntityKind::RelationshipType, id, 1, first_time,
                                             kWriter, WritePrecondition::absent());
    auto* c = outcome_as<MutationOutcome::Created>(created);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->path, f.root / rel);
    const std::string bytes = f.workspace.read_file(rel);
    // Keys come in sorted order with two-space indentation, revision and schema_version are plain
    // integers, and the file ends with a newline.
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
    // The reported version pairs the given revision with the hash of the bytes actually on disk.
    EXPECT_EQ(c->version, (ws::EntityVersion{1, ws::content_hash(bytes)}));

    // The same revision, time and writer under an absent precondition would produce identical
    // bytes, so the result is Unchanged with the first version, not a Conflict.
    auto again = f.storage.write_tombstone(EntityKind::RelationshipType, id, 1, first_time, kWriter,
                                           WritePrecondition::absent());
    auto* u = outcome_as<MutationOutcome::Unchanged>(again);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->version, c->version);

    // An eighth key written by someone else survives an update.
    std::string extended = bytes;
    // Replacing zero characters inserts the note line just before the id key; the hash changes
    // while the revision stays 1.
    extended.replace(extended.find("  \"id\""), 0, "  \"note\": \"保留\",\n");
    f.workspace.write_file(rel, extended);
    const ws::EntityVersion stored{1, ws::content_hash(extended)};

    const kithward_core::time::Timestamp later{1714552260, 0};
    // An absent precondition meets a stored tombstone whose content differs, so the write
    // conflicts and reports the edited file's version.
    auto refused = f.storage.write_tombstone(EntityKind::RelationshipType, id, 2, later, kWriter,
                                             WritePrecondition::absent());
    auto* conflict = outcome_as<MutationOutcome::Conflict>(refused);
    ASSERT_NE(conflict, nullptr);
    EXPECT_EQ(conflict->current, stored);

    // The revision matches but the hash is from before the edit, so this is a Conflict as well.
    auto stale =
        f.storage.write_tombstone(EntityKind::RelationshipType, id, 2, later, kWriter,
                                  WritePrecondition::matches({1, c->version.content_hash}));
    EXPECT_NE(outcome_as<MutationOutcome::Conflict>(stale), nullptr);

    // Under a matching precondition the new revision must be exactly 1 + 1 = 2. Revision 3 skips
    // one, so it is a Validation error rather than a conflict.
    auto wrong_next = f.storage.write_tombstone(EntityKind::RelationshipType, id, 3, later, kWriter,
                                                WritePrecondition::matches(stored));
    ASSERT_FALSE(wrong_next.has_value());
    EXPECT_EQ(wrong_next.error().message,
              "条件墓碑更新必须使用当前 revision 的 checked next value。");
    EXPECT_EQ(wrong_next.error().code, ErrorCode::Validation);

    // Revision 2 under the current version updates the file by merging into the stored object,
    // which is why the extra note key survives.
    auto updated = f.storage.write_tombstone(EntityKind::RelationshipType, id, 2, later, kWriter,
                                             WritePrecondition::matches(stored));
    auto* up = outcome_as<MutationOutcome::Updated>(updated);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->version.revision, 2u);
    auto written = json::parse(f.workspace.read_file(rel));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written->find("note"), json::Value("保留"));
    // The new updated_at comes from later, one minute after first_time.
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
    // The body alone is kMaxEntityBytes long, so the encoded Markdown file, with its fields added,
    // is larger than the cap.
    auto refused_new =
        f.storage.write_entity(EntityKind::Person,
                               mutation(EntityKind::Person, person, 1, {{"name", "Big"}},
                                        std::string(ws::kMaxEntityBytes, 'x')),
                               WritePrecondition::absent());
    ASSERT_FALSE(refused_new.has_value());
    EXPECT_EQ(refused_new.error().code, kithward_core::ErrorCode::Validation);
    EXPECT_TRUE(refused_new.error().message.starts_with("内容过大，无法保存。"));
    // Neither the target file nor any temporary file remains in people.
    EXPECT_FALSE(fs::exists(f.root / person_rel));
    EXPECT_EQ(count_files(f.root / "people"), 0u);
    // The pre-check that spares the outbox a write that can never land.
    EXPECT_FALSE(ws::refuse_oversized_write(
        EntityKind::Person, mutation(EntityKind::Person, person, 1, {{"name", "Big"}},
                                     std::string(ws::kMaxEntityBytes, 'x'))));
    // refuse_oversized_write yields false for the oversized mutation above and true for one with a
    // one-byte body.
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
    // The tombstone the storage wrote is read back as an object so it can be rewritten compactly
    // with an extra aside key.
    json::Object object = *value->if_object();
    object.insert_or_assign("aside", json::Value(""));
    // room is the cap minus the compact size with an empty aside. For example, a 300-byte compact
    // object leaves kMaxEntityBytes - 300 characters, which fill the aside to reach the cap
    // exactly.
    const std::size_t room = ws::kMaxEntityBytes - json::to_string(json::Value(object)).size();
    object.insert_or_assign("aside", json::Value(std::string(room, 'a')));
    const std::string stored = json::to_string(json::Value(std::move(object)));
    ASSERT_EQ(stored.size(), ws::kMaxEntityBytes);
    f.workspace.write_file(rel, stored);
    const ws::EntityVersion version{1, ws::content_hash(stored)};
    // The merged tombstone keeps aside and is pretty-printed with indentation and newlines, so it
    // is larger than the cap even though the stored file is not.
    auto refused = f.storage.write_tombstone(EntityKind::Tag, id, 2, {1714552200, 0},
                                             Uuid::new_v4(), WritePrecondition::matches(version));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, kithward_core::ErrorCode::Validation);
    EXPECT_TRUE(refused.error().message.ends_with("上限为 4194304 字节。"))
        << refused.error().message;
    // The refused write leaves the stored bytes as they were and adds no temporary file.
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
    // The stored tombstone sits at kMaxSafe, which has no checked next value. A revision past the
    // safe range fails as Validation, with the range message naming that number. An in-range
    // revision such as 3 fails as a Conflict about the cap, not as a skipped revision.
    const Case cases[] = {
        {"beyond the range", kMaxSafe + 1, ErrorCode::Validation,
         ws::safe_integer_range_message("9007199254740992")},
        {"smaller", 3, ErrorCode::Conflict,
         "墓碑 revision 已达到 Workspace Format 1 安全整数上限。"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        Fixture f;
        const Uuid id = Uuid::new_v4();
        const std::string rel = tombstone_path("person", id);
        // Written as raw bytes so the stored revision can start at kMaxSafe.
        f.workspace.write_file(rel, tombstone_file("person", id, kMaxSafe));
        const ws::EntityVersion stored{kMaxSafe, ws::content_hash(f.workspace.read_file(rel))};
        auto result =
            f.storage.write_tombstone(EntityKind::Person, id, c.given, kithward_core::time::now(),
                                      kWriter, WritePrecondition::matches(stored));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
        // Both refusals leave the stored file unchanged, as its hash shows.
        EXPECT_EQ(ws::content_hash(f.workspace.read_file(rel)), stored.content_hash);
    });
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
    // These follow the order of MutationOutcome's alternatives, the same order outcome_name uses.
    constexpr std::size_t kCreated = 0, kUpdated = 1, kUnchanged = 2, kConflict = 3;
    // Each entity row has a tombstone twin that expects the same outcome or error code; only the
    // messages differ by kind. In the same-content rows, the entity at revision 2 stays Unchanged
    // because only its revision differs. A tombstone's bytes hold its revision and time, so its
    // twin repeats revision 1 and first_time.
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
        // Tag entities live in tags/ as JSON; tombstones of the same kind live under
        // system/tombstones/tag.
        const std::string rel =
            entity ? "tags/" + id.to_string() + ".json" : tombstone_path("tag", id);
        std::optional<ws::EntityVersion> stored;
        if (c.stored == Stored::File) {
            // Both stored forms carry revision 1. The entity is named 朋友, so changes picks 同事 for
            // a write that differs and 朋友 for a repeat.
            f.workspace.write_file(
                rel, entity ? entity_file(EntityKind::Tag, id, "朋友") : tombstone_file("tag", id));
            stored = ws::EntityVersion{1, ws::content_hash(f.workspace.read_file(rel))};
        } else if (c.stored == Stored::Folder) {
            // A folder at the file's own name cannot be read as a regular file, and both kinds
            // report that as CorruptData.
            fs::create_directories(f.workspace.path(rel));
        }
        // With nothing stored, the matching preconditions are built from version {1, "0"}, so
        // there is no file for them to match.
        const ws::EntityVersion current = stored.value_or(ws::EntityVersion{1, "0"});
        WritePrecondition precondition = WritePrecondition::absent();
        // Stale means the stored hash with a revision 5 higher, which can never equal the stored
        // version.
        if (c.condition == Condition::MatchesCurrent)
            precondition = WritePrecondition::matches(current);
        else if (c.condition == Condition::MatchesStale)
            precondition = WritePrecondition::matches({current.revision + 5, current.content_hash});

        // A tombstone that changes uses later; one that repeats uses first_time, the time
        // tombstone_file's bytes already hold.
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
        // An index of kUnchanged or higher means Unchanged or Conflict; a failed result is checked
        // here too.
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
            // A conflict reports the stored version, or nothing when no file was there.
            EXPECT_EQ(conflict->current, stored);
        }
        // Created and Updated leave a regular file at the path.
        if (result->value.index() <= kUpdated) {
            EXPECT_TRUE(fs::is_regular_file(f.workspace.path(rel)));
        }
    }
}

TEST(WorkspaceStorageTombstone, RefusesEntityWritesForGood) {
    Fixture f;
    const Uuid id = Uuid::new_v4();
    // Person is a Markdown kind, so the mutation carries an empty body.
    auto m = mutation(EntityKind::Person, id, 1, {{"name", "赵六"}}, "");
    auto created = f.storage.write_entity(EntityKind::Person, m, WritePrecondition::absent());
    auto version = outcome_as<MutationOutcome::Created>(created)->version;
    // The tombstone takes revision 2 next to the entity's revision 1, with an absent precondition
    // because no tombstone exists yet.
    ASSERT_TRUE(f.storage
                    .write_tombstone(EntityKind::Person, id, 2, kithward_core::time::now(), kWriter,
                                     WritePrecondition::absent())
                    .has_value());
    // The entity's own file stays.
    EXPECT_TRUE(f.workspace.exists("people/" + id.to_string() + ".md"));

    const std::string expected = (f.root / ("people/" + id.to_string() + ".md")).string();
    // An absent precondition and one matching the entity's real version both conflict. The
    // conflict names the entity path but reports no current version, because the tombstone
    // decides, not the file.
    for (auto precondition : {WritePrecondition::absent(), WritePrecondition::matches(version)}) {
        auto changed = mutation(EntityKind::Person, id, 2, {{"name", "赵七"}}, "");
        auto result = f.storage.write_entity(EntityKind::Person, changed, precondition);
        auto* conflict = outcome_as<MutationOutcome::Conflict>(result);
        ASSERT_NE(conflict, nullptr);
        EXPECT_EQ(conflict->path.string(), expected);
        EXPECT_FALSE(conflict->current.has_value());
    }
    // Even with the entity file deleted, repeating the original creation still conflicts, so the
    // tombstone alone blocks the id.
    fs::remove(f.workspace.path("people/" + id.to_string() + ".md"));
    auto again = f.storage.write_entity(EntityKind::Person, m, WritePrecondition::absent());
    auto* conflict = outcome_as<MutationOutcome::Conflict>(again);
    ASSERT_NE(conflict, nullptr);
    EXPECT_FALSE(conflict->current.has_value());
}

TEST(WorkspaceStorageTombstone, UndeterminableTombstonesRefuseWrites) {
    // A fixed id lets every arrange function and the write address the same tombstone path.
    const Uuid id = uuid("0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c");
    struct Case {
        const char* name;
        // This is a plain function pointer, so each arrange lambda must be captureless and
        // receives the id as an argument.
        void (*arrange)(TempWorkspace&, const Uuid&);
        std::optional<std::string> message;  // nullopt: a conflict
    };
    // A stray file alone makes the person folder unreadable and the write fails. Next to the id's
    // own valid tombstone, the same stray file does not prevent a conflict. A link that stays
    // inside the workspace counts as a tombstone. Linked tombstone folders, a file in place of the
    // kind folder, mismatched kind or id, and links leading out all fail.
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
             // The tombstones folder itself is a link, even though it points to a folder inside
             // the workspace.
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
             // The tombstone's name links to the parent of the workspace root, which is outside
             // the workspace.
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
        // In no case does the entity file appear, whether the write conflicts or fails.
        EXPECT_FALSE(f.workspace.exists("people/" + id.to_string() + ".md"));
        if (!c.message) {
            EXPECT_NE(outcome_as<MutationOutcome::Conflict>(result), nullptr);
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, ErrorCode::WorkspaceUnavailable);
        // These failures are retryable WorkspaceUnavailable errors, unlike the non-retryable
        // Validation refusals in the write tests.
        EXPECT_TRUE(result.error().retryable);
        EXPECT_EQ(result.error().message, *c.message);
    }
}

TEST(WorkspaceStorageTombstone, ReadTombstoneChecks) {
    Fixture f;
    // A second workspace provides a location outside f's root for the linked case.
    TempWorkspace outside;
    const Uuid id = uuid("0e0f8a40-2f36-4a8e-9b2d-3c1f5e6a7b8c");
    // The same UUID in upper case is still a UUID but not the canonical lower-case form, so the
    // two checks give different messages.
    const std::string upper = "0E0F8A40-2F36-4A8E-9B2D-3C1F5E6A7B8C";
    // Writes the file and returns its absolute path under the canonical root, which is the form
    // read_tombstone takes.
    auto put = [&](const std::string& rel, const std::string& text) {
        f.workspace.write_file(rel, text);
        return f.root / rel;
    };
    std::string bad_schema = tombstone_file("person", id);
    // The 11 characters are the quoted word tombstone; capitalising it keeps the JSON valid but
    // makes the type wrong.
    bad_schema.replace(bad_schema.find("\"tombstone\""), 11, "\"Tombstone\"");
    std::string missing_key = tombstone_file("person", id);
    // Removing the revision line yields valid JSON that lacks a required key.
    missing_key.erase(missing_key.find("  \"revision\""),
                      std::string("  \"revision\": 1,\n").size());
    outside.write_file("t.json", tombstone_file("person", id));
    fs::create_directories(f.workspace.path("system/tombstones/tag"));
    // The tag tombstone for id is a link to a file in the other workspace.
    fs::create_symlink(outside.path("t.json"), f.workspace.path(tombstone_path("tag", id)));

    struct Case {
        const char* name;
        fs::path path;
        std::string kind;
        ErrorCode code;
        std::string message;  // prefix
    };
    // The put calls run while the array is being built, so every file exists before the first case
    // is read.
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
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // read_tombstone is static; it takes the root, a file path and the kind text, and returns
        // the id on success.
        auto read = WorkspaceStorage::read_tombstone(f.root, c.path, c.kind);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().code, c.code);
        // Only the prefix is compared, because some messages, such as the JSON error, add details
        // after it.
        EXPECT_EQ(read.error().message.rfind(c.message, 0), 0u) << read.error().message;
    });
    // A valid tombstone in the folder of its own kind yields the id.
    auto good = WorkspaceStorage::read_tombstone(
        f.root, put(tombstone_path("organization", id), tombstone_file("organization", id)),
        "organization");
    ASSERT_TRUE(good.has_value()) << good.error().message;
    EXPECT_EQ(*good, id);
}

}  // namespace
}  // namespace kithward_test
