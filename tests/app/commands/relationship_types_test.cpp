// The relationship-type commands against a real workspace: defaults, what an update keeps,
// scan order (not sort order) in the list, and readers of stored values.
#include "app/commands/people/relationship_types.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/uuid/uuid.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::relationship_types {
namespace {

using namespace kithward_test::short_names;

// All setup comes from CommandFixture; the tests use its state() and put.
class RelationshipTypesTest : public kithward_test::CommandFixture {};

// A new type gets sort_order 0 and equal created and updated times. Its reply JSON keys come in
// the order id, name, sort_order, created_at, updated_at.
TEST_F(RelationshipTypesTest, CreateDefaultsAndUpdateKeepsWhatIsNotSent) {
    auto created = create_relationship_type({"朋友", std::nullopt}, state());
    ASSERT_TRUE(created.has_value()) << created.error().message;
    const RelationshipTypeOption first = created->data;
    EXPECT_EQ(first.sort_order, 0);
    EXPECT_EQ(first.created_at, first.updated_at);
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(first)),
              "{\"id\":" + std::to_string(first.id) + ",\"name\":\"朋友\",\"sort_order\":0," +
                  "\"created_at\":\"" + first.created_at + "\",\"updated_at\":\"" +
                  first.updated_at + "\"}");
    // Names may repeat: creation does not look at the workspace.
    ASSERT_TRUE(create_relationship_type({"朋友", 4}, state()).has_value());

    struct Case {
        const char* name;
        RelationshipTypePayload payload;
        std::string expected_name;
        std::int64_t expected_sort_order;
    };
    // The cases run in order on the same record, so each starts from the one before. An empty name
    // keeps the old name, while the blank "  " replaces it, and the third case keeps the 7 set by
    // the second.
    const Case cases[] = {
        {"empty name and no sort order change nothing but the time", {"", std::nullopt}, "朋友", 0},
        {"sort order with an empty name keeps the name", {"", 7}, "朋友", 7},
        {"blank name is a name", {"  ", std::nullopt}, "  ", 7},
        {"both", {"同事", -1}, "同事", -1},
    };
    // The revision is 1 after creation and goes up by one per update, reaching 2, 3, 4 and 5 over
    // the four cases.
    std::uint64_t revision = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto updated = update_relationship_type(first.id, c.payload, state());
        ASSERT_TRUE(updated.has_value()) << updated.error().message;
        ++revision;
        EXPECT_EQ(updated->data.name, c.expected_name);
        EXPECT_EQ(updated->data.sort_order, c.expected_sort_order);
        EXPECT_EQ(updated->data.created_at, first.created_at);
        // A fresh scan after each update shows that the stored revision and sort order match the
        // reply.
        auto workspace = common::scan_workspace(state());
        ASSERT_TRUE(workspace.has_value());
        const auto* stored = workspace->find(ws::EntityKind::RelationshipType, first.id);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->envelope.revision, revision);
        EXPECT_EQ(common::doc_to<RelationshipTypeOption>(*stored).sort_order,
                  c.expected_sort_order);
    }
}

// The ids start with the bytes 1 to 4, while the stored sort orders are 2, 1, 1.5 and the text
// "3".
TEST_F(RelationshipTypesTest, ListsInScanOrderWithTheNameFilter) {
    // Ids chosen so that scan order (id bytes) is the reverse of sort order.
    put(ws::EntityKind::RelationshipType,
        {{"name", json::Value("Mentor")}, {"sort_order", json::Value(2)}},
        Uuid::parse("10000000-0000-4000-8000-000000000000").value());
    put(ws::EntityKind::RelationshipType,
        {{"name", json::Value("mentee")}, {"sort_order", json::Value(1)}},
        Uuid::parse("20000000-0000-4000-8000-000000000000").value());
    put(ws::EntityKind::RelationshipType,
        {{"name", json::Value("Ωmega")}, {"sort_order", json::Value::from_double(1.5)}},
        Uuid::parse("30000000-0000-4000-8000-000000000000").value());
    put(ws::EntityKind::RelationshipType,
        {{"name", json::Value("text order")}, {"sort_order", json::Value("3")}},
        Uuid::parse("40000000-0000-4000-8000-000000000000").value());

    struct Case {
        const char* name;
        RelationshipTypeQuery query;
        std::vector<std::string> names;
        std::vector<std::int64_t> sort_orders;
    };
    // The list keeps id order; the fractional and text sort orders both read back as 0. The name
    // filter ignores case, including Ω against ω. The paged case skips one entry and returns one,
    // which gives mentee.
    const Case cases[] = {
        {"all, by id not by sort order",
         {},
         {"Mentor", "mentee", "Ωmega", "text order"},
         {2, 1, 0, 0}},
        {"upper case finds lower case",
         {"MENT", std::nullopt, std::nullopt},
         {"Mentor", "mentee"},
         {2, 1}},
        {"beyond ASCII", {"ωME", std::nullopt, std::nullopt}, {"Ωmega"}, {0}},
        {"paged", {std::nullopt, 1, 1}, {"mentee"}, {1}},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto page = list_relationship_types(c.query, state());
        ASSERT_TRUE(page.has_value());
        std::vector<std::string> names;
        std::vector<std::int64_t> orders;
        for (const auto& option : page->items) {
            names.push_back(option.name);
            orders.push_back(option.sort_order);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(orders, c.sort_orders);
    });
}

}  // namespace
}  // namespace kithward_lib::commands::relationship_types
