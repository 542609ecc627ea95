// The queue of pending writes, through the commands over a real workspace whose manifest is
// broken and mended as a user (or another program) would: a write is acknowledged as
// queued only when a replay can write it; two edits of one record made while it waits
// replay as the user made them; a row that cannot be written for good holds nothing back,
// is told by name and can be discarded.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/commands/people/persons.hpp"
#include "app/commands/workspace/workspace.hpp"
#include "core/json/json.hpp"
#include "core/os/os.hpp"
#include "core/workspace/storage.hpp"
#include "tests/app/commands/command_fixture.hpp"

namespace kithward_lib::commands {
namespace {

using namespace kithward_test::short_names;

using kithward_test::person_payload;

std::string text_of(const json::Value* value) {
    const auto* text = value ? value->if_string() : nullptr;
    return text ? text->str() : std::string("<none>");
}

class PendingWritesTest : public kithward_test::CommandFixture {
  protected:
    void SetUp() override {
        CommandFixture::SetUp();
        manifest_ = root() / ws::kManifestFileName;
        intact_ = read(manifest_);
    }

    void break_manifest() { ASSERT_TRUE(kithward_core::os::replace_file(manifest_, "{broken")); }
    void mend_manifest() { ASSERT_TRUE(kithward_core::os::replace_file(manifest_, intact_)); }

    persons::PersonRead create(std::string_view payload, common::PersistenceStatus expected =
                                                             common::PersistenceStatus::Committed) {
        auto created = persons::create_person(person_payload(payload), state());
        EXPECT_TRUE(created.has_value()) << created.error().message;
        if (!created)
            return {};
        EXPECT_EQ(created->persistence, expected) << payload;
        return created->data;
    }

    CommandResult<common::MutationResult<persons::PersonRead>> update(
        const persons::PersonRead& person, std::string_view payload) {
        return persons::update_person(person.id, person_payload(payload), state());
    }

    fs::path file_of_person(const persons::PersonRead& person) const {
        return root() / "people" / (person.entity_id + ".md");
    }

    // The pending-operation objects the page lists.
    json::Array listed() {
        auto listing = workspace::get_pending_operations(state());
        EXPECT_TRUE(listing.has_value());
        return listing ? *common::reply_json(*listing).if_array() : json::Array{};
    }

    fs::path manifest_;
    std::string intact_;
};

// A user's probe: a person X, the manifest overwritten with garbage, X edited twice (X1,
// X2), another person created and a third edited meanwhile, the manifest restored, the
// queue retried. Every write lands, X's as the user made them.
TEST_F(PendingWritesTest, TwoEditsOfOneRecordMadeWhileTheManifestIsBrokenReplayAsMade) {
    const auto x = create(R"({"name":"X","city":"Rome"})");
    const auto y = create(R"({"name":"Y"})");
    break_manifest();
    for (std::string_view payload :
         {R"({"name":"X1","city":"Rome"})", R"({"name":"X2","city":"Oslo"})"}) {
        auto edited = update(x, payload);
        ASSERT_TRUE(edited.has_value()) << edited.error().message;
        EXPECT_EQ(edited->persistence, common::PersistenceStatus::PendingWorkspace);
    }
    const auto z = create(R"({"name":"Z"})", common::PersistenceStatus::PendingWorkspace);
    auto y_edit = update(y, R"({"name":"Y1"})");
    ASSERT_TRUE(y_edit.has_value()) << y_edit.error().message;
    EXPECT_EQ(listed().size(), 3u) << "X's two edits wait as one row";
    EXPECT_EQ(persons::get_person(x.id, state())->name, "X2");

    mend_manifest();
    auto retry = workspace::retry_pending_operations(state());
    ASSERT_TRUE(retry.has_value()) << retry.error().message;
    const json::Value retried = common::reply_json(*retry);
    EXPECT_EQ(retried.find("committed")->if_array()->size(), 3u) << json::to_string(retried);
    EXPECT_EQ(retried.find("failed"), nullptr) << json::to_string(retried);
    EXPECT_TRUE(listed().empty());

    const std::string x_file = read(file_of_person(x));
    EXPECT_NE(x_file.find("name: X2"), std::string::npos) << x_file;
    EXPECT_NE(x_file.find("city: Oslo"), std::string::npos) << x_file;
    EXPECT_NE(x_file.find("revision: 2"), std::string::npos) << x_file;
    EXPECT_NE(read(file_of_person(y)).find("name: Y1"), std::string::npos);
    EXPECT_TRUE(fs::exists(file_of_person(z)));
    // X goes on being edited as before.
    auto later = update(x, R"({"name":"X3","city":"Oslo"})");
    ASSERT_TRUE(later.has_value()) << later.error().message;
    EXPECT_EQ(later->persistence, common::PersistenceStatus::Committed);
    EXPECT_NE(read(file_of_person(x)).find("name: X3"), std::string::npos);
}

// A second edit made while the folder takes writes again but before the retry is one
// write with the waiting one, and takes its row with it.
TEST_F(PendingWritesTest, AnEditMadeAfterTheMendBeforeTheRetryWritesBothChanges) {
    const auto x = create(R"({"name":"X","city":"Rome"})");
    break_manifest();
    ASSERT_TRUE(update(x, R"({"name":"X","city":"Oslo"})").has_value());
    mend_manifest();
    auto edited = update(x, R"({"name":"X2","city":"Oslo"})");
    ASSERT_TRUE(edited.has_value()) << edited.error().message;
    EXPECT_EQ(edited->persistence, common::PersistenceStatus::Committed);
    const std::string file = read(file_of_person(x));
    EXPECT_NE(file.find("name: X2"), std::string::npos) << file;
    EXPECT_NE(file.find("city: Oslo"), std::string::npos) << file;
    EXPECT_TRUE(listed().empty());
}

// What another program does to a record whose edit waits: the replay cannot write that
// edit, and says so by name, but writes what was queued after it; the user discards it and
// the page shows the folder again.
TEST_F(PendingWritesTest, AQueuedEditThatCanNoLongerBeWrittenHoldsNothingBack) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> outside;
    };
    const std::vector<Case> cases = {
        {"edited by another program",
         [](const fs::path& file) {
             std::string bytes = *kithward_core::os::read_file(file);
             bytes.replace(bytes.find("revision: 1"), 11, "revision: 2");
             bytes.replace(bytes.find("city: Rome"), 10, "city: Kyiv");
             ASSERT_TRUE(kithward_core::os::replace_file(file, bytes));
         }},
        {"removed by another program", [](const fs::path& file) { fs::remove(file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto x = create(R"({"name":"Queued","city":"Rome"})");
        break_manifest();
        ASSERT_TRUE(update(x, R"({"name":"Queued edit","city":"Rome"})").has_value());
        const auto after =
            create(R"({"name":"After"})", common::PersistenceStatus::PendingWorkspace);
        c.outside(file_of_person(x));
        mend_manifest();

        auto retry = workspace::retry_pending_operations(state());
        ASSERT_TRUE(retry.has_value()) << retry.error().message;
        const json::Value retried = common::reply_json(*retry);
        EXPECT_EQ(retried.find("committed")->if_array()->size(), 1u) << json::to_string(retried);
        EXPECT_TRUE(fs::exists(file_of_person(after)));
        const json::Value* failed = retried.find("failed");
        ASSERT_NE(failed, nullptr) << json::to_string(retried);
        ASSERT_EQ(failed->if_array()->size(), 1u);
        const json::Value& told = (*failed->if_array())[0];
        EXPECT_EQ(text_of(told.find("name")), "Queued edit");
        EXPECT_EQ(text_of(told.find("action")), "update");
        EXPECT_EQ(text_of(told.find("failure")->find("code")), "conflict");
        EXPECT_EQ(text_of(told.find("failure")->find("message")),
                  "待提交操作与当前 Workspace 版本冲突。");

        // Listed with its failure until the user gives it up.
        json::Array rows = listed();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(text_of(rows[0].find("failure")->find("code")), "conflict");
        const std::string id = text_of(rows[0].find("operation_id"));
        auto discarded = workspace::discard_pending_operation(id, state());
        ASSERT_TRUE(discarded.has_value()) << discarded.error().message;
        EXPECT_TRUE(listed().empty());
        EXPECT_FALSE(workspace::discard_pending_operation(id, state()).has_value());
        auto shown = persons::get_person(x.id, state());
        if (fs::exists(file_of_person(x))) {
            ASSERT_TRUE(shown.has_value());
            EXPECT_EQ(shown->name, "Queued");
            EXPECT_EQ(shown->city, "Kyiv");
        }
        auto again = workspace::retry_pending_operations(state());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(json::to_string(common::reply_json(*again)),
                  R"({"committed":[],"still_pending":[]})");
    }
}

// Writes that a replay could never make are refused when they are made, with storage's own
// error, rather than acknowledged as queued.
TEST_F(PendingWritesTest, AWriteNoReplayCouldMakeIsRefusedUpFront) {
    constexpr std::size_t kNearCap = (std::size_t{39} << 20) / 10;  // 3.9 MiB
    const auto big = create(R"({"name":"Big","notes":")" + std::string(kNearCap, 'n') + R"("})");
    const auto x = create(R"({"name":"X","city":"Rome"})");
    break_manifest();
    // X's edit waits; then another program changes X's file.
    ASSERT_TRUE(update(x, R"({"name":"X1","city":"Rome"})").has_value());
    std::string bytes = read(file_of_person(x));
    bytes.replace(bytes.find("city: Rome"), 10, "city: Kyiv");
    ASSERT_TRUE(kithward_core::os::replace_file(file_of_person(x), bytes));
    struct Case {
        std::string name;
        std::function<CommandResult<common::MutationResult<persons::PersonRead>>()> write;
        kithward_core::ErrorCode code;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {"a small change that takes a 3.9 MiB record over the cap",
         [&] {
             return update(big, R"({"name":"Big","city":")" + std::string(200 << 10, 'c') +
                                    R"(","notes":")" + std::string(kNearCap, 'n') + R"("})");
         },
         kithward_core::ErrorCode::Validation, "内容过大，无法保存。"},
        {"an edit of a record another program changed since the queued edit",
         [&] { return update(x, R"({"name":"X2","city":"Rome"})"); },
         kithward_core::ErrorCode::Conflict, "待提交操作与当前 Workspace 版本冲突。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = listed().size();
        auto refused = c.write();
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, c.code);
        EXPECT_TRUE(refused.error().message.starts_with(c.message_start))
            << refused.error().message;
        EXPECT_EQ(listed().size(), before);
    }
}

}  // namespace
}  // namespace kithward_lib::commands
