// Network statistics and bridge people against a real workspace: counts over the small
// graph (ends in every stored form, a deleted person, a loop), ties broken the same way on
// every call, the cut to ten, and the empty workspace.
#include "app/commands/social.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "tests/app/commands/people_graph.hpp"

namespace kithward_lib::commands::social {
namespace {

namespace json = kithward_core::json;
namespace ws = kithward_core::workspace;

class NetworkStatsTest : public kithward_test::CommandFixture {};
class NetworkGraphTest : public kithward_test::PeopleGraphFixture {};

TEST_F(NetworkStatsTest, AnEmptyWorkspaceHasZeroTotalsAndEmptyLists) {
    auto stats = get_network_stats(state());
    ASSERT_TRUE(stats.has_value()) << stats.error().message;
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(*stats)),
              R"({"total_people":0,"total_relationships":0,"total_interactions":0,)"
              R"("relationship_types":[],"most_connected":[],"most_recent":[],"tags":[]})");
    auto bridges = get_bridge_people(state());
    ASSERT_TRUE(bridges.has_value());
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(*bridges)),
              R"({"items":[]})");
}

TEST_F(NetworkStatsTest, UnconnectedPersonsAreRankedByNameAndCutToTen) {
    // Twelve persons, put in an order unrelated to their names.
    const char* names[] = {"k", "b", "l", "a", "j", "c", "i", "d", "h", "e", "g", "f"};
    for (const char* name : names) {
        put(ws::EntityKind::Person, {{"name", json::Value(name)}});
    }
    auto stats = get_network_stats(state());
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->total_people, 12);
    std::vector<std::string> ranked;
    for (const ConnectedPerson& person : stats->most_connected) {
        ranked.push_back(person.name);
        EXPECT_EQ(person.connections, 0);
    }
    EXPECT_EQ(ranked, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
    auto bridges = get_bridge_people(state());
    ASSERT_TRUE(bridges.has_value());
    EXPECT_TRUE(bridges->items.empty());
}

TEST_F(NetworkStatsTest, SameNamesTieOnIdsSoRepeatedCallsAgree) {
    for (int i = 0; i < 15; ++i) {
        put(ws::EntityKind::Person, {{"name", json::Value("same")}});
    }
    auto first = get_network_stats(state());
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->most_connected.size(), 10u);
    for (std::size_t i = 1; i < first->most_connected.size(); ++i) {
        EXPECT_NE(first->most_connected[i - 1].id, first->most_connected[i].id);
    }
    for (int call = 0; call < 3; ++call) {
        auto again = get_network_stats(state());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->most_connected, first->most_connected);
    }
}

TEST_F(NetworkGraphTest, CountsEveryParsedEndButShowsOnlyLivePersons) {
    put(ws::EntityKind::Interaction, {{"title", json::Value("lunch")}});
    put(ws::EntityKind::Interaction, {{"title", json::Value("call")}});

    auto stats = get_network_stats(state());
    ASSERT_TRUE(stats.has_value()) << stats.error().message;
    EXPECT_EQ(stats->total_people, 5) << "the deleted person is not counted";
    EXPECT_EQ(stats->total_relationships, 7);
    EXPECT_EQ(stats->total_interactions, 2);

    // Alice: two links and a loop (2). Bob: r1, r4, the integer-sourced r6's target, r7's
    // upper-case source. Carol: r2, the junk-sourced r5's target, r7's braced target.
    const std::vector<ConnectedPerson> connected = {
        {alice.number, "Alice", 4}, {bob.number, "Bob", 4}, {carol.number, "Carol", 3},
        {nameless.number, "", 0},   {zed.number, "Zed", 0},
    };
    EXPECT_EQ(stats->most_connected, connected);

    // Equal counts in byte order: "同事" (E5…) before "朋友" (E6…); "" before letters;
    // letter case counts apart.
    const std::vector<CountByName> types = {
        {"同事", 2}, {"朋友", 2}, {"", 1}, {"Friend", 1}, {"friend", 1},
    };
    EXPECT_EQ(stats->relationship_types, types);
    EXPECT_TRUE(stats->most_recent.empty());
    EXPECT_TRUE(stats->tags.empty());

    auto bridges = get_bridge_people(state());
    ASSERT_TRUE(bridges.has_value());
    const std::vector<BridgePerson> expected = {
        {alice.number, "Alice", {}}, {bob.number, "Bob", {}}, {carol.number, "Carol", {}}};
    EXPECT_EQ(bridges->items, expected);
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(bridges->items[0])),
              "{\"id\":" + std::to_string(alice.number) + ",\"name\":\"Alice\",\"tags\":[]}");
    const std::string written = json::to_string(kithward_lib::commands::common::reply_json(*stats));
    EXPECT_NE(written.find(",\"most_connected\":[{\"id\":" + std::to_string(alice.number) +
                           ",\"name\":\"Alice\",\"connections\":4},"),
              std::string::npos)
        << written;
}

TEST_F(NetworkGraphTest, ALoopAloneMakesABridge) {
    put(ws::EntityKind::Relationship,
        {{"source_person_id", text(zed)}, {"target_person_id", text(zed)}});
    auto bridges = get_bridge_people(state());
    ASSERT_TRUE(bridges.has_value());
    ASSERT_EQ(bridges->items.size(), 4u);
    EXPECT_EQ(bridges->items[3].name, "Zed");
}

TEST(NetworkStatsClosed, NoWorkspaceIsTheScansError) {
    AppState closed;
    for (bool bridges : {false, true}) {
        SCOPED_TRACE(bridges);
        auto error =
            bridges ? get_bridge_people(closed).error() : get_network_stats(closed).error();
        EXPECT_EQ(error.message, "Workspace 未连接。");
        EXPECT_EQ(error.code, kithward_core::ErrorCode::WorkspaceUnavailable);
        EXPECT_TRUE(error.retryable);
    }
}

}  // namespace
}  // namespace kithward_lib::commands::social
