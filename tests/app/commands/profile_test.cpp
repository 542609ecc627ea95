/*
 * Tests the owner-profile commands: building the default profile mutation, mapping a stored entity
 * document to the reply record, reading and updating the profile file, and the errors for an
 * undecodable file, a closed workspace and a payload holding a non-text value. Two helpers handle
 * the JSON round trips. text renders a profile through the common reply writer, and payload parses
 * JSON text into an update payload. The fixture tests read the stored entity back through
 * workspace storage after each command, so every check covers both the reply and what was written
 * to disk.
 */
#include "app/commands/workspace/profile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/workspace/storage.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::profile {
namespace {

using namespace kithward_test::short_names;

// Renders the profile exactly as a command reply would, so a test can compare the whole JSON text,
// key order included.
std::string text(const OwnerProfile& profile) {
    return json::to_string(kithward_lib::commands::common::reply_json(profile));
}

// Builds an update payload from JSON text with the same record reader the commands use. A parse or
// read failure is recorded as a non-fatal test failure, and an empty payload is returned so the
// test can go on.
OwnerProfilePayload payload(std::string_view text) {
    auto value = json::parse_ordered(text);
    EXPECT_TRUE(value.has_value()) << text;
    // On a parse failure an empty value is read instead, which keeps this call defined; the
    // expectation above has already flagged the failure.
    auto read = common::read_record<OwnerProfilePayload>(value.value_or(json::Value()));
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message);
    return read.value_or(OwnerProfilePayload{});
}

// Two calls with the same writer must differ only in id. Each starts at schema version 1 and
// revision 1, with the writer as updated_by and a timestamp no earlier than the moment taken just
// before the calls.
TEST(DefaultProfileMutation, CreatesTheOwnerNamedMeWithANewId) {
    const Uuid writer = Uuid::new_v4();
    const auto before = kithward_core::time::now();
    ws::EntityMutation first = default_profile_mutation(writer);
    ws::EntityMutation second = default_profile_mutation(writer);

    EXPECT_EQ(first.envelope.schema_version, 1u);
    EXPECT_EQ(first.envelope.type, "profile");
    EXPECT_EQ(first.envelope.revision, 1u);
    EXPECT_EQ(first.envelope.updated_by, writer);
    EXPECT_GE(first.envelope.updated_at, before);
    // In a UUID, the high nibble of byte 6 holds the version number.
    EXPECT_EQ(first.envelope.id.bytes[6] >> 4, 4);  // version 4
    EXPECT_NE(first.envelope.id, second.envelope.id);
    // The body is marked preserve, so materializing gives no body at all rather than an empty one.
    EXPECT_TRUE(first.body.is_preserve());

    ws::EntityDocument document = first.materialize();
    EXPECT_EQ(document.fields, (kithward_core::json::Object{{"name", "我"}}));
    EXPECT_FALSE(document.body);
}

// The reply's bio comes from the bio field when it is present and non-empty, and from the Markdown
// body otherwise. The fixed fields show how raw values map: an empty city becomes null, and a
// numeric name becomes an empty string.
TEST(OwnerProfileRecord, BioFallsBackToTheBody) {
    ws::EntityDocument document;
    document.envelope.id = *Uuid::parse("0123abcd-ef01-4234-8000-000000000000");
    document.fields = {{"city", ""}, {"email", "me@example.com"}, {"name", 7}};
    struct Case {
        const char* name;
        std::optional<std::string> bio_field;
        std::optional<std::string> body;
        const char* expected_bio;
    };
    const Case cases[] = {
        {"bio wins over the body", "short", "long", R"("short")"},
        {"empty bio shows the body", "", "long", R"("long")"},
        {"an empty body is still a body", std::nullopt, "", R"("")"},
        {"neither", std::nullopt, std::nullopt, "null"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // The same document is reused across cases, so the previous case's bio is erased first;
        // emplace would not overwrite a key that is already there.
        document.fields.erase("bio");
        if (c.bio_field) {
            document.fields.emplace("bio", *c.bio_field);
        }
        document.body = c.body;
        EXPECT_EQ(
            text(doc_to_profile(document)),
            std::string(R"({"id":1033325896614452,"name":"","avatar":null,"title":null,"bio":)") +
                c.expected_bio + R"(,"city":null,"phone":null,"email":"me@example.com"})");
    });
}

// Fixture helpers for the profile: the file's path under the workspace root, and a versioned read
// of the stored entity through workspace storage.
class OwnerProfileTest : public kithward_test::CommandFixture {
  protected:
    fs::path profile_file() const { return root() / "profile/profile.md"; }
    ws::VersionedEntity stored() {
        auto read = state().workspace.with_storage([](const ws::WorkspaceStorage& storage) {
            return storage.read_entity_with_version(ws::kProfileRelativePath);
        });
        EXPECT_TRUE(read.has_value()) << read.error().message;
        // A failed read yields an empty entity once the failure is recorded, so later expectations
        // fail instead of crashing.
        return read.value_or(ws::VersionedEntity{});
    }
};

// Opening a workspace already writes the default profile, so the reply's id is the local id
// derived from the stored envelope id.
TEST_F(OwnerProfileTest, ANewWorkspaceHasTheDefaultProfileFile) {
    auto profile = get_owner_profile(state());
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    const auto file = stored();
    EXPECT_EQ(profile->id, kithward_lib::commands::common::local_id(file.document.envelope.id));
    EXPECT_EQ(profile->name, "我");
    EXPECT_EQ(file.document.fields, (json::Object{{"name", "我"}}));
}

// With the file removed, reading answers with the in-memory default, whose id is 0. The first
// update then writes the file at revision 1 and keeps the default name, because an empty name in
// the payload is ignored.
TEST_F(OwnerProfileTest, WithoutAFileTheDefaultAnswersAndTheFirstUpdateCreatesIt) {
    fs::remove(profile_file());
    auto profile = get_owner_profile(state());
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    EXPECT_EQ(
        text(*profile),
        R"({"id":0,"name":"我","avatar":null,"title":null,"bio":null,"city":null,"phone":null,"email":null})");

    auto created = update_owner_profile(payload(R"({"city":"Oslo","name":""})"), state());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    const auto file = stored();
    EXPECT_EQ(file.version.revision, 1u);
    EXPECT_EQ(file.document.fields, (json::Object{{"city", "Oslo"}, {"name", "我"}}));
    EXPECT_EQ(created->data.id,
              kithward_lib::commands::common::local_id(file.document.envelope.id));
    // The reply shows the mutation as built: no body, so no bio; read back, a Markdown
    // file always has a body.
    EXPECT_EQ(
        json::to_string(kithward_lib::commands::common::reply_json(*created)),
        R"({"data":{"id":)" + std::to_string(created->data.id) +
            R"(,"name":"我","avatar":null,"title":null,"bio":null,"city":"Oslo","phone":null,)"
            R"("email":null},"persistence":"committed","warnings":[]})");
}

// Overwrites the profile with hand-written front matter at revision 3, holding a title field and a
// Markdown body but no name. The cases then apply payloads in order, each one on top of the last.
TEST_F(OwnerProfileTest, UpdateSetsTextsAsSentAndKeepsTheBody) {
    const std::string id = stored().document.envelope.id.to_string();
    std::ofstream(profile_file(), std::ios::binary | std::ios::trunc)
        << "---\nschema_version: 1\ntype: profile\nid: " << id
        << "\nrevision: 3\nupdated_at: 2025-01-01T00:00:00Z\nupdated_by: "
        << Uuid::new_v4().to_string() << "\ntitle: Dr\n---\nAbout me\n";
    auto read = get_owner_profile(state());
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->name, "") << "the default name is only for a missing file";
    EXPECT_EQ(read->bio, "About me\n");

    struct Case {
        const char* name;
        const char* payload;
        const char* fields;  // stored afterwards
        const char* bio;     // in the reply
        const char* city;
    };
    const Case cases[] = {
        {"empty payload changes nothing", "{}", R"({"title":"Dr"})", "About me\n", nullptr},
        {"texts as sent, empty name ignored", R"({"name":"","city":"","title":" Prof "})",
         R"({"city":"","title":" Prof "})", "About me\n", nullptr},
        {"a bio hides the body", R"({"bio":"Hi","name":"Ann","city":"Rome"})",
         R"({"bio":"Hi","city":"Rome","name":"Ann","title":" Prof "})", "Hi", "Rome"},
        {"an empty bio shows the body again", R"({"bio":""})",
         R"({"bio":"","city":"Rome","name":"Ann","title":" Prof "})", "About me\n", "Rome"},
    };
    // Revision starts at the hand-written 3 and grows by exactly one only when an update changes
    // the stored fields. For example, the empty payload leaves it at 3, and the next case moves it
    // to 4.
    std::uint64_t revision = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stored state before each update decides whether a new revision is expected.
        const auto before = stored();
        auto updated = update_owner_profile(payload(c.payload), state());
        ASSERT_TRUE(updated.has_value()) << updated.error().message;
        const auto after = stored();
        EXPECT_EQ(json::to_string(json::Value(after.document.fields)), c.fields);
        // An update never touches the Markdown body, even when it sets a bio field.
        EXPECT_EQ(after.document.body, "About me\n");
        EXPECT_EQ(updated->data.bio, c.bio);
        EXPECT_EQ(updated->data.city, c.city ? std::optional<std::string>(c.city) : std::nullopt);
        if (after.document.fields != before.document.fields) {
            ++revision;
        }
        EXPECT_EQ(after.version.revision, revision);
    }
}

// A file without front matter fails both commands with the same message and a corrupt-data code,
// and the failed update leaves the file's bytes as they were.
TEST_F(OwnerProfileTest, AFileThatCannotBeDecodedIsTheError) {
    std::ofstream(profile_file(), std::ios::binary | std::ios::trunc) << "not front matter";
    auto got = get_owner_profile(state());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, ErrorCode::CorruptData);
    auto update = update_owner_profile(payload("{}"), state());
    ASSERT_FALSE(update.has_value());
    EXPECT_EQ(update.error().message, got.error().message);
    EXPECT_EQ(read(profile_file()), "not front matter");
}

// A default-constructed app state has no workspace open. Both commands return the same retryable
// workspace-unavailable error.
TEST(OwnerProfileClosed, NoWorkspaceOpen) {
    kithward_lib::AppState closed;
    for (const auto& error : {get_owner_profile(closed).error(),
                              update_owner_profile(OwnerProfilePayload{}, closed).error()}) {
        EXPECT_EQ(error.message, "Workspace 未连接。");
        EXPECT_EQ(error.code, ErrorCode::WorkspaceUnavailable);
        EXPECT_TRUE(error.retryable);
    }
}

// Payload fields accept only strings or null; an integer phone makes the whole read fail with the
// reader's type message.
TEST(OwnerProfilePayloadReader, TextsOrNullOnly) {
    auto value = json::parse_ordered(R"({"name":"a","phone":5})");
    auto read = common::read_record<OwnerProfilePayload>(*value);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace kithward_lib::commands::profile
