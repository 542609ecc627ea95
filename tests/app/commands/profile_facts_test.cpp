// The facts the organization and project profiles read (persons by organization, projects
// by organization, reminders by project) against a walk over the same documents: for every
// key a document can be filed under, the facts name exactly the places the walk finds, in
// scan order, and they follow the workspace when a document of their kind is added.
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/scan/scan_facts.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/uuid/uuid.hpp"
#include "tests/app/commands/command_fixture.hpp"

namespace kithward_lib::commands::scan_facts {
namespace {

using namespace kithward_test::short_names;
using Places = InteractionFacts::Places;

// Upper-cases ASCII letters. The cast to unsigned char keeps std::toupper defined for bytes above
// 127.
std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Builds a one-member object, the shape of one entry in a project's organizations list.
json::Value member(std::string_view key, json::Value reference) {
    return json::Value(json::Object{{std::string(key), std::move(reference)}});
}

class ProfileFactsTest : public kithward_test::CommandFixture {
  protected:
    // Each test starts with two organizations and one project, whose ids and numbers the cases
    // refer to.
    void SetUp() override {
        CommandFixture::SetUp();
        acme_ = put(ws::EntityKind::Organization, {{"name", json::Value("Acme")}});
        other_ = put(ws::EntityKind::Organization, {{"name", json::Value("Other")}});
        launch_ = put(ws::EntityKind::Project, {{"name", json::Value("Launch")}});
    }

    // Scans the workspace the way a command does, so the facts under test are built from the same
    // documents.
    common::ScannedWorkspace scan() {
        auto workspace = common::scan_workspace(state());
        EXPECT_TRUE(workspace.has_value());
        return std::move(*workspace);
    }

    // The places of `kind` that `names` accepts, in scan order.
    static Places walk(const common::ScannedWorkspace& workspace, ws::EntityKind kind,
                       const std::function<bool(const ws::EntityDocument&)>& names) {
        // The reference answer: a place is a document's index within its kind, in scan order, so
        // the facts must list the same indexes in the same order.
        Places places;
        const auto& documents = workspace.of_kind(kind);
        for (std::uint32_t place = 0; place < documents.size(); ++place) {
            if (names(*documents[place]))
                places.push_back(place);
        }
        return places;
    }

    ws::EntityDocument acme_, other_, launch_;
};

// The "organization_id" forms a person may carry, with the organization each reads as.
TEST_F(ProfileFactsTest, PersonsByOrganizationAreThePersonsAWalkFinds) {
    const std::string acme = acme_.envelope.id.to_string();
    const std::int64_t acme_number = common::local_id(acme_.envelope.id);
    const std::int64_t other_number = common::local_id(other_.envelope.id);
    struct Case {
        const char* name;
        std::optional<json::Value> reference;
    };
    const Case cases[] = {
        {"canonical text", json::Value(acme)},
        {"upper-case text", json::Value(upper(acme))},
        {"braced text", json::Value("{" + acme + "}")},
        {"number", json::Value(acme_number)},
        {"another organization", json::Value(other_.envelope.id.to_string())},
        {"not an id", json::Value("acme")},
        {"empty text", json::Value("")},
        {"null", json::Value()},
        {"no field", std::nullopt},
        {"canonical text again", json::Value(acme)},
    };
    // Writes one person per case, in case order, so the places the walk finds follow the list
    // above.
    for (const Case& c : cases) {
        json::Object fields{{"name", json::Value(c.name)}};
        if (c.reference)
            fields.emplace("organization_id", *c.reference);
        put(ws::EntityKind::Person, std::move(fields));
    }

    const auto workspace = scan();
    const auto facts = persons(workspace);
    // The facts are checked for Acme, for the other organization, and for a number that none of
    // the cases uses.
    for (std::int64_t number : {acme_number, other_number, std::int64_t{12345}}) {
        SCOPED_TRACE(number);
        const Places expected =
            walk(workspace, ws::EntityKind::Person, [&](const ws::EntityDocument& person) {
                // The walk reads each reference through get_reference_local_id, so it accepts
                // whatever forms that function reads as the number.
                return common::get_reference_local_id(person, "organization_id") == number;
            });
        EXPECT_EQ(InteractionFacts::places(facts->by_organization_number, number), expected);
    }
    // A size check as well, so the facts and the walk cannot agree by both being empty.
    EXPECT_EQ(InteractionFacts::places(facts->by_organization_number, acme_number).size(), 5u)
        << "canonical, upper-case, braced, number and the second canonical";
}

// Projects are filed under every organization id they list in any form; a project listing
// one twice is filed once.
TEST_F(ProfileFactsTest, ProjectsByOrganizationNameEveryProjectThatCanList) {
    const std::string acme = acme_.envelope.id.to_string();
    struct Case {
        const char* name;
        json::Array organizations;
    };
    // Each case is one project whose "organizations" array holds the entries shown.
    const Case cases[] = {
        {"canonical entry", {member("organization_id", json::Value(acme))}},
        {"upper-case entry", {member("organization_id", json::Value(upper(acme)))}},
        {"listed twice",
         {member("organization_id", json::Value(acme)),
          member("organization_id", json::Value(acme))}},
        {"bare text", {json::Value(acme)}},
        {"number", {member("organization_id", json::Value(common::local_id(acme_.envelope.id)))}},
        {"another organization",
         {member("organization_id", json::Value(other_.envelope.id.to_string()))}},
        {"empty list", {}},
    };
    for (const Case& c : cases) {
        put(ws::EntityKind::Project,
            {{"name", json::Value(c.name)}, {"organizations", json::Value(c.organizations)}});
    }

    const auto workspace = scan();
    const auto facts = projects(workspace);
    for (const ws::EntityDocument* organization : {&acme_, &other_}) {
        const Uuid& id = organization->envelope.id;
        const Places expected =
            walk(workspace, ws::EntityKind::Project, [&](const ws::EntityDocument& project) {
                // A project without an organizations array is filed under nothing.
                const json::Array* list = common::array_field(project, "organizations");
                if (list == nullptr)
                    return false;
                for (const json::Value& entry : *list) {
                    const json::Value* reference =
                        entry.is_object() ? entry.find("organization_id") : nullptr;
                    // Only object entries whose organization_id is text can match. The bare text
                    // entry and the number entry match nothing in this walk.
                    const auto* text = reference != nullptr ? reference->if_string() : nullptr;
                    // Returning on the first match files a project that lists Acme twice only
                    // once.
                    if (text != nullptr && common::parse_uuid(*text) == id)
                        return true;
                }
                return false;
            });
        EXPECT_EQ(InteractionFacts::places(facts->by_organization, id), expected);
    }
    // The size check keeps empty facts and an empty walk from agreeing.
    EXPECT_EQ(InteractionFacts::places(facts->by_organization, acme_.envelope.id).size(), 3u)
        << "canonical, upper-case and listed twice";
}

TEST_F(ProfileFactsTest, RemindersByProjectAreTheRemindersWhoseIdParses) {
    const std::string launch = launch_.envelope.id.to_string();
    // Six reminders: canonical, upper-case, number, non-id text, no field, canonical again. Per
    // the size check that follows, three of them are filed under Launch.
    const std::optional<json::Value> references[] = {
        json::Value(launch),
        json::Value(upper(launch)),
        json::Value(common::local_id(launch_.envelope.id)),
        json::Value("launch"),
        std::nullopt,
        json::Value(launch),
    };
    for (const auto& reference : references) {
        json::Object fields{{"title", json::Value("call")}};
        if (reference)
            fields.emplace("project_id", *reference);
        put(ws::EntityKind::Reminder, std::move(fields));
    }

    const auto workspace = scan();
    const Places expected =
        walk(workspace, ws::EntityKind::Reminder, [&](const ws::EntityDocument& reminder) {
            // The walk goes through uuid_field, so only the references it parses as Launch's UUID
            // count.
            return common::uuid_field(reminder, "project_id") == launch_.envelope.id;
        });
    EXPECT_EQ(expected.size(), 3u);
    const auto facts = reminders(workspace);
    // The same comparison as above, made through the instance lookup places_of.
    EXPECT_EQ(facts->places_of(facts->by_project, launch_.envelope.id), expected);
}

// The facts are kept between commands and derived again once their kind changes.
TEST_F(ProfileFactsTest, FactsFollowANewDocumentOfTheirKind) {
    // One person and one reminder are written before the first scan.
    const std::int64_t acme_number = common::local_id(acme_.envelope.id);
    const std::string acme = acme_.envelope.id.to_string();
    put(ws::EntityKind::Person,
        {{"name", json::Value("First")}, {"organization_id", json::Value(acme)}});
    put(ws::EntityKind::Reminder, {{"project_id", json::Value(launch_.envelope.id.to_string())}});
    {
        // The first scan runs in its own scope, so the second scan below starts from a workspace
        // that was scanned once before.
        const auto workspace = scan();
        EXPECT_EQ(InteractionFacts::places(persons(workspace)->by_organization_number, acme_number)
                      .size(),
                  1u);
        EXPECT_EQ(reminders(workspace)->by_project.at(launch_.envelope.id).size(), 1u);
    }
    // A second person filed by number. Only the person facts should change: two for Acme, while
    // the reminder facts stay at one.
    put(ws::EntityKind::Person,
        {{"name", json::Value("Second")}, {"organization_id", json::Value(acme_number)}});
    const auto workspace = scan();
    EXPECT_EQ(
        InteractionFacts::places(persons(workspace)->by_organization_number, acme_number).size(),
        2u);
    EXPECT_EQ(reminders(workspace)->by_project.at(launch_.envelope.id).size(), 1u);
}

}  // namespace
}  // namespace kithward_lib::commands::scan_facts
