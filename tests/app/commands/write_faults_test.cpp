// What the program acknowledges it can read back, through the commands over a real
// workspace: a write whose file would pass the read cap is refused before anything is
// written or queued; an update built from a scan that another program has since moved on
// answers a conflict; while the manifest is broken writes wait in the outbox as they do
// while the folder is away; an update carries only the fields it changes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/commands/people/persons.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/workspace/profile.hpp"
#include "app/commands/workspace/workspace.hpp"
#include "core/json/json.hpp"
#include "core/os/os.hpp"
#include "core/time/time.hpp"
#include "core/workspace/storage.hpp"
#include "tests/app/commands/command_fixture.hpp"

namespace kithward_lib::commands {
namespace {

using namespace kithward_test::short_names;

using kithward_test::person_payload;

// Every entry beneath `folder`, temporary files included: what a refused write must not
// have changed.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
        names.push_back(entry.path().lexically_relative(folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class WriteFaultsTest : public kithward_test::CommandFixture {
  protected:
    std::int64_t create(std::string_view payload) {
        auto created = persons::create_person(person_payload(payload), state());
        EXPECT_TRUE(created.has_value()) << created.error().message;
        return created ? created->data.id : 0;
    }

    std::string person_file(std::int64_t number) {
        auto read = persons::get_person(number, state());
        EXPECT_TRUE(read.has_value());
        return read ? this->read(root() / "people" / (read->entity_id + ".md")) : std::string();
    }
};

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST_F(WriteFaultsTest, AWriteWhoseFileWouldPassTheReadCapIsRefusedBeforeAnythingIsWritten) {
    const std::int64_t alice = create(R"({"name":"Alice"})");
    const std::string alice_file = person_file(alice);
    auto notes = [](std::size_t bytes) {
        return json::to_string(json::Value(std::string(bytes, 'n')));
    };
    struct Case {
        std::string name;
        std::function<CommandResult<void>()> write;
    };
    auto failure = [](auto result) -> CommandResult<void> {
        if (result)
            return {};
        return std::unexpected(std::move(result.error()));
    };
    const std::vector<Case> cases = {
        {"a person created with 4 MiB of notes",
         [&] {
             return failure(persons::create_person(
                 person_payload(R"({"name":"Big","notes":)" + notes(4 * kMiB) + "}"), state()));
         }},
        {"a person created with 5 MiB of notes",
         [&] {
             return failure(persons::create_person(
                 person_payload(R"({"name":"Big","notes":)" + notes(5 * kMiB) + "}"), state()));
         }},
        {"a person updated with 5 MiB of notes",
         [&] {
             return failure(persons::update_person(
                 alice, person_payload(R"({"name":"Alice","notes":)" + notes(5 * kMiB) + "}"),
                 state()));
         }},
        {"the owner profile with a 5 MiB bio",
         [&] {
             profile::OwnerProfilePayload payload;
             payload.bio = std::string(5 * kMiB, 'b');
             return failure(profile::update_owner_profile(std::move(payload), state()));
         }},
    };
    const std::string profile_before = read(root() / ws::kProfileRelativePath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = entries(root());
        auto refused = c.write();
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, ErrorCode::Validation);
        EXPECT_FALSE(refused.error().retryable);
        EXPECT_TRUE(refused.error().message.starts_with("内容过大，无法保存。"))
            << refused.error().message;
        EXPECT_TRUE(refused.error().message.ends_with("上限为 4194304 字节。"))
            << refused.error().message;
        EXPECT_EQ(entries(root()), before);
    }
    EXPECT_EQ(person_file(alice), alice_file);
    EXPECT_EQ(read(root() / ws::kProfileRelativePath), profile_before);
    // Every record is still readable, and the owner can go on editing the profile.
    auto listed = persons::list_persons(std::nullopt, state());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->total, 1);
    profile::OwnerProfilePayload small;
    small.bio = std::string(kMiB, 'b');
    auto edited = profile::update_owner_profile(std::move(small), state());
    ASSERT_TRUE(edited.has_value()) << edited.error().message;
    auto profile = profile::get_owner_profile(state());
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    EXPECT_EQ(profile->bio->size(), kMiB);

    // While the folder is away the write is refused as well, never queued to fail later.
    const fs::path away = user_.place("vault-away");
    fs::rename(root(), away);
    auto queued = persons::create_person(
        person_payload(R"({"name":"Big","notes":)" + notes(5 * kMiB) + "}"), state());
    ASSERT_FALSE(queued.has_value());
    EXPECT_EQ(queued.error().code, ErrorCode::Validation);
    auto pending = state().workspace.pending_operations();
    ASSERT_TRUE(pending.has_value());
    EXPECT_TRUE(pending->empty());
    fs::rename(away, root());
}

// Another program changes the file between the scan an update is built on and its write:
// it moves the file on, or it puts an older copy back over it (an edit of its own, built
// on a read older than the program's last writes, renamed into place after them). Either
// way the version the update was built from is gone: a conflict the caller may retry,
// never the input error of a wrong next revision, and the other program's file stays.
TEST_F(WriteFaultsTest, AnUpdateWhoseFileChangedSinceTheScanIsAConflictNotAnInputError) {
    struct Case {
        std::string name;
        int own_updates;  // updates through the program before the scan
        std::vector<std::pair<std::string, std::string>> edit;  // what the other program changes
    };
    const std::vector<Case> cases = {
        {"moved on by one revision", 0, {{"revision: 1", "revision: 2"}, {"Rome", "Oslo"}}},
        {"an older copy put back",
         2,
         {{"revision: 3", "revision: 2"}, {"notes: two", "notes: one"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t number = create(R"({"name":"Alice","city":"Rome"})");
        for (int update = 1; update <= c.own_updates; ++update) {
            auto written = persons::update_person(
                number,
                person_payload(update == 1 ? R"({"name":"Alice","notes":"one"})"
                                           : R"({"name":"Alice","notes":"two"})"),
                state());
            ASSERT_TRUE(written.has_value()) << written.error().message;
        }
        auto workspace = common::scan_workspace(state());
        ASSERT_TRUE(workspace.has_value());
        const ws::EntityDocument* scanned = workspace->find(ws::EntityKind::Person, number);
        ASSERT_NE(scanned, nullptr);
        auto mutation = persons::person_update_mutation(
            *scanned, person_payload(R"({"name":"Alice","notes":"hi"})"), *workspace,
            common::actor(state()), kithward_core::time::now());

        // The other program writes a temporary file and renames it over the original.
        const fs::path path = file_of(ws::EntityKind::Person, scanned->envelope.id);
        std::string edited = read(path);
        for (const auto& [from, to] : c.edit) {
            const auto at = edited.find(from);
            ASSERT_NE(at, std::string::npos) << from << " in\n" << edited;
            edited.replace(at, from.size(), to);
        }
        ASSERT_TRUE(kithward_core::os::replace_file(path, edited));

        auto refused = common::write_update(state(), ws::EntityKind::Person, *scanned, mutation,
                                            persons::doc_to_read);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, ErrorCode::Conflict);
        EXPECT_EQ(refused.error().message, "待提交操作与当前 Workspace 版本冲突。");
        EXPECT_EQ(read(path), edited);
    }
}

TEST_F(WriteFaultsTest, WhileTheManifestIsBrokenWritesWaitInTheOutbox) {
    const fs::path manifest = root() / ws::kManifestFileName;
    const std::string intact = read(manifest);
    struct Case {
        std::string name;
        std::function<void()> break_it;
    };
    auto write = [&](const std::string& bytes) {
        return [&manifest, bytes] {
            fs::remove(manifest);
            std::ofstream(manifest, std::ios::binary) << bytes;
        };
    };
    std::string other_format = intact;
    other_format.replace(other_format.find("\"format_version\": 1"),
                         std::string_view("\"format_version\": 1").size(), "\"format_version\": 2");
    const std::vector<Case> cases = {
        {"garbage", write("not json at all")},
        {"empty", write("")},
        {"the wrong schema", write(R"({"format":"kithward-workspace"})")},
        {"another format version", write(other_format)},
        {"a FIFO",
         [&] {
             fs::remove(manifest);
             ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.break_it();
        const auto status = workspace::workspace_status_response(state());
        EXPECT_FALSE(status.available);

        const std::string name = "Broken " + std::to_string(++n);
        auto created =
            persons::create_person(person_payload(R"({"name":")" + name + R"("})"), state());
        ASSERT_TRUE(created.has_value()) << created.error().message;
        EXPECT_EQ(created->persistence, common::PersistenceStatus::PendingWorkspace);
        EXPECT_TRUE(created->operation_id.has_value());
        EXPECT_FALSE(fs::exists(root() / "people" / (created->data.entity_id + ".md")));

        // Mended, the queued write goes in.
        fs::remove(manifest);
        ASSERT_TRUE(kithward_core::os::replace_file(manifest, intact));
        auto replayed = state().workspace.retry_workspace_operations();
        ASSERT_TRUE(replayed.has_value()) << replayed.error().message;
        EXPECT_EQ(replayed->committed.size(), 1u);
        EXPECT_TRUE(fs::exists(root() / "people" / (created->data.entity_id + ".md")));
    }
}

TEST_F(WriteFaultsTest, AnUpdateCarriesOnlyTheFieldsItChanges) {
    const std::int64_t number =
        create(R"({"name":"Alice","city":"Rome","phone":"1","notes":"old"})");
    // A broken manifest keeps the update in the outbox, where its operation can be read.
    const fs::path manifest = root() / ws::kManifestFileName;
    const std::string intact = read(manifest);
    std::ofstream(manifest, std::ios::binary | std::ios::trunc) << "{";
    auto updated = persons::update_person(
        number, person_payload(R"({"name":"Alice","city":"Rome","phone":"1","notes":"new"})"),
        state());
    ASSERT_TRUE(updated.has_value()) << updated.error().message;
    EXPECT_EQ(updated->persistence, common::PersistenceStatus::PendingWorkspace);
    EXPECT_EQ(updated->data.city, "Rome");  // the record is whole
    auto pending = state().workspace.pending_operations();
    ASSERT_TRUE(pending.has_value());
    ASSERT_EQ(pending->size(), 1u);
    auto operation = json::parse((*pending)[0].operation_json);
    ASSERT_TRUE(operation.has_value());
    const json::Value* fields = operation->find("mutation")->find("fields");
    ASSERT_NE(fields, nullptr);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *fields->if_object())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"notes"}));
    // Laid over the scan, the queued update shows the whole person.
    auto read_back = persons::get_person(number, state());
    ASSERT_TRUE(read_back.has_value());
    EXPECT_EQ(read_back->city, "Rome");
    EXPECT_EQ(read_back->notes, "new");
    ASSERT_TRUE(kithward_core::os::replace_file(manifest, intact));
    auto replayed = state().workspace.retry_workspace_operations();
    ASSERT_TRUE(replayed.has_value()) << replayed.error().message;
    EXPECT_NE(person_file(number).find("notes: new"), std::string::npos) << person_file(number);
}

}  // namespace
}  // namespace kithward_lib::commands
