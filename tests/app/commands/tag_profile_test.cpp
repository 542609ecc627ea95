/*
 * Checks the tag profile against a workspace built with the fixture's put. A tag is written first,
 * then records of several kinds that refer to it by its number, by its id text, twice, or not at
 * all. The profile is then read by the tag's number. The test checks which records are listed, how
 * linked persons resolve, and the stats in the reply JSON. It also checks that later writes and
 * direct file removals show up in the next read.
 */
#include "app/commands/profiles/tag_profile.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json/json.hpp"
#include "tests/app/commands/command_fixture.hpp"

namespace kithward_lib::commands::tags {
namespace {

using namespace kithward_test::short_names;
using common::local_id;

class TagProfileTest : public kithward_test::CommandFixture {};

TEST_F(TagProfileTest, ListsWhatCarriesTheTagByUuidTextOrNumberOnce) {
    const auto tag = put(ws::EntityKind::Tag, {{"name", json::Value("vip")}});
    // The tag's local number. The records below refer to the tag either by this number or by the
    // id text in by_text, and both forms must count.
    const std::int64_t n = local_id(tag.envelope.id);
    const json::Value by_text(tag.envelope.id.to_string());
    const auto org =
        put(ws::EntityKind::Organization, {{"name", json::Value("Acme")},
                                           {"organization_type", json::Value("company")},
                                           {"tag_ids", json::Value(json::Array{json::Value(n)})}});
    // Alice lists the same id text twice, yet she must appear only once among the profile's
    // people.
    const auto alice =
        put(ws::EntityKind::Person, {{"name", json::Value("Alice")},
                                     {"organization_id", json::Value(org.envelope.id.to_string())},
                                     {"tag_ids", json::Value(json::Array{by_text, by_text})}});
    // A bare text instead of an array is not read as a tag list, so Single is left out. Other, on
    // the next line, carries no tags at all.
    put(ws::EntityKind::Person, {{"name", json::Value("Single")}, {"tag_ids", by_text}});
    put(ws::EntityKind::Person, {{"name", json::Value("Other")}});
    // The project's one member entry is an empty object, and the stats below still count it as one
    // person.
    put(ws::EntityKind::Project, {{"name", json::Value("P")},
                                  {"people", json::Value(json::Array{json::Value(json::Object{})})},
                                  {"tag_ids", json::Value(json::Array{json::Value(n)})}});
    // The target is the organization's id, and it resolves to a row named Acme with no title.
    put(ws::EntityKind::Relationship,
        {{"source_person_id", json::Value(alice.envelope.id.to_string())},
         {"target_person_id", json::Value(org.envelope.id.to_string())},
         {"tag_ids", json::Value(json::Array{json::Value(n)})}});
    // A numeric source and an unknown target: this relationship is still listed, with
    // source_person left empty.
    put(ws::EntityKind::Relationship,
        {{"source_person_id", json::Value(7)},
         {"target_person_id", json::Value(kithward_core::Uuid::new_v4().to_string())},
         {"tag_ids", json::Value(json::Array{by_text})}});

    auto profile = get_tag_profile(n, state());
    ASSERT_TRUE(profile.has_value()) << profile.error().message;
    ASSERT_EQ(profile->people.size(), 1u) << "listed once; a single text is no list";
    EXPECT_EQ(profile->people[0].name, "Alice");
    EXPECT_EQ(profile->people[0].organization_id, local_id(org.envelope.id));
    // No created_at field was written for Alice, so her row shows an empty text.
    EXPECT_EQ(profile->people[0].created_at, "");
    ASSERT_EQ(profile->projects.size(), 1u);
    ASSERT_EQ(profile->organizations.size(), 1u);
    EXPECT_EQ(profile->organizations[0].type, "company");
    ASSERT_EQ(profile->relationships.size(), 2u);
    // The test does not fix the order of the two relationships, so it only asks that one of them
    // resolved its target.
    ASSERT_TRUE(profile->relationships[0].target_person || profile->relationships[1].target_person);
    for (const auto& r : profile->relationships) {
        if (r.target_person) {
            EXPECT_EQ(r.target_person->name, "Acme");
            EXPECT_EQ(r.target_person->title, std::nullopt);
            EXPECT_EQ(r.source_person->name, "Alice");
        } else {
            EXPECT_EQ(r.source_person, std::nullopt) << "a number is not resolved";
        }
    }
    const std::string text = json::to_string(kithward_lib::commands::common::reply_json(*profile));
    EXPECT_NE(
        text.find(
            R"("stats":{"people_count":1,"project_count":1,"organization_count":1,"relationship_count":2})"),
        std::string::npos);
    // The project's row counts its member entries; the organization's its members.
    EXPECT_NE(text.find(R"("people_count":1,"organization_count":0)"), std::string::npos);
    EXPECT_NE(text.find(R"("people_count":1,"project_count":0)"), std::string::npos);
    // Alice's number names a person, not a tag, so the lookup gives an error rather than an empty
    // profile.
    EXPECT_EQ(get_tag_profile(local_id(alice.envelope.id), state()).error().message,
              "标签不存在。");

    // The profile follows the files: a person that takes the tag on comes in, one whose file
    // goes leaves, and a project that comes without it changes nothing.
    const auto later =
        put(ws::EntityKind::Person,
            {{"name", json::Value("Later")}, {"tag_ids", json::Value(json::Array{by_text})}});
    // The read comes straight after the write with no other call: the profile reflects the files
    // as they now stand.
    auto grown = get_tag_profile(n, state());
    ASSERT_TRUE(grown.has_value());
    ASSERT_EQ(grown->people.size(), 2u);
    // The test does not fix the order of people, so whichever row is not Alice must be Later.
    EXPECT_EQ(grown->people[0].name == "Alice" ? grown->people[1].name : grown->people[0].name,
              "Later");
    // Deleting the file directly, outside the commands, drops Alice from the next profile.
    std::filesystem::remove(file_of(ws::EntityKind::Person, alice.envelope.id));
    // Q carries no tag, so the project list stays at P alone.
    put(ws::EntityKind::Project, {{"name", json::Value("Q")}});
    auto shrunk = get_tag_profile(n, state());
    ASSERT_TRUE(shrunk.has_value());
    ASSERT_EQ(shrunk->people.size(), 1u);
    EXPECT_EQ(shrunk->people[0].id, local_id(later.envelope.id));
    EXPECT_EQ(shrunk->projects.size(), 1u);
}

}  // namespace
}  // namespace kithward_lib::commands::tags
