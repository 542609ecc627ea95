// Network statistics and bridge people against a real workspace: counts over the small
// graph (ends in every stored form, a deleted person, a loop), ties broken the same way on
// every call, the cut to ten, the persons met most in the last 90 days, the tags, and the
// empty workspace.
#include "app/commands/people/social.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"

#include "core/json/json.hpp"
#include "tests/app/commands/people_graph.hpp"

namespace kithward_lib::commands::social {
namespace {

namespace json = kithward_core::json;
namespace ws = kithward_core::workspace;

// Starts from an empty workspace, as the first test's all-zero reply shows.
class NetworkStatsTest : public kithward_test::CommandFixture {};
// Starts from a shared people graph whose persons alice, bob, carol, zed and nameless are used by
// the tests below.
class NetworkGraphTest : public kithward_test::PeopleGraphFixture {};

// The reply keeps every list as an empty array instead of omitting it.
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

TEST_F(NetworkStatsTest, UnconnectedPersonsAreRankedByNameAsTheListOrdersThemAndCutToTen) {
    // Twelve persons, put in an order unrelated to their names. Names are ordered as the
    // persons list orders them: Chinese names by pinyin among the letters, an accent beside
    // its letter; in byte order 包明, 王芳 and 张伟 would all come after the letters.
    const char* names[] = {"k", "b", "王芳", "a", "张伟", "c", "包明", "d", "h", "e", "Émile", "f"};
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
    // With no relationships every count is 0, so order is by name alone. 王芳 (wang) and 张伟 (zhang)
    // sort after the letters and fall past the cut to ten.
    EXPECT_EQ(ranked,
              (std::vector<std::string>{"a", "包明", "b", "c", "d", "e", "Émile", "f", "h", "k"}));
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
    // Adjacent ids differ, so the cut keeps ten distinct persons even though all names are equal.
    for (std::size_t i = 1; i < first->most_connected.size(); ++i) {
        EXPECT_NE(first->most_connected[i - 1].id, first->most_connected[i].id);
    }
    for (int call = 0; call < 3; ++call) {
        auto again = get_network_stats(state());
        ASSERT_TRUE(again.has_value());
        // Whole lists are compared, so both which ten persons are kept and their order must repeat
        // on each call.
        EXPECT_EQ(again->most_connected, first->most_connected);
    }
}

TEST_F(NetworkStatsTest, MostRecentCountsTheInteractionsOfTheLast90Days) {
    namespace time = kithward_core::time;
    using kithward_core::Uuid;
    // A fixed now keeps the 90-day window independent of the clock. Its nanos are 0.
    const time::Timestamp now = *time::parse_rfc3339("2025-03-07T10:00:00Z");
    // With nanos_back, the time steps back one more second and sets nanos to 1e9 − nanos_back. So
    // ago(90 days, 1) lands one nanosecond before the 90-day mark.
    auto ago = [&](std::int64_t seconds, std::uint32_t nanos_back = 0) {
        time::Timestamp t{now.seconds - seconds, now.nanos};
        if (nanos_back != 0) {
            t.seconds -= 1;
            t.nanos = 1'000'000'000 - nanos_back;
        }
        return time::format_z(t);
    };
    constexpr std::int64_t kDay = 86'400;
    auto person = [&](const char* name) {
        return put(ws::EntityKind::Person, {{"name", json::Value(name)}}).envelope.id;
    };
    // `people`: the texts its "people" members name.
    auto met = [&](std::string occurred, std::vector<std::string> people) {
        json::Array members;
        for (std::string& id : people)
            members.emplace_back(json::Object{{"person_id", json::Value(std::move(id))}});
        put(ws::EntityKind::Interaction, {{"title", json::Value("met")},
                                          {"occurred_at", json::Value(std::move(occurred))},
                                          {"people", json::Value(std::move(members))}});
    };
    const Uuid chen = person("陈静");
    const Uuid bao = person("包明");
    const Uuid anna = person("Anna");
    const Uuid upper = person("Upper");
    const Uuid edge = person("Edge");
    const Uuid later = person("Later");
    const Uuid old = person("Old");
    std::vector<Uuid> ones;
    for (const char* name : {"p01", "p02", "p03", "p04", "p05", "p06", "p07"})
        ones.push_back(person(name));
    // This id is named in an interaction but matches no person, so it shows up in no list.
    const Uuid gone = Uuid::new_v4();  // named, but no such person
    // The upper-cased id text of Upper is still counted for Upper.
    std::string shouted = upper.to_string();
    std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });

    struct Case {
        const char* name;
        std::string occurred;
        std::vector<std::string> people;
    };
    // Expected counts: 陈静 has 3, because the instant, the +08:00 time (01:00Z on March 1) and the
    // bare date count, but 91 days does not. 包明 has 3, because tomorrow is not counted, which is
    // also why Later is absent. Anna has 2, since naming her twice counts once. Upper has 2. Edge
    // has 1, because exactly 90 days is inside the window. Old has 0, since one nanosecond over,
    // 91 days and unreadable text all miss.
    const Case cases[] = {
        {"an instant", ago(kDay), {chen.to_string(), bao.to_string()}},
        {"in another offset", "2025-03-01T09:00:00+08:00", {chen.to_string(), bao.to_string()}},
        {"a bare date", "2025-02-01", {chen.to_string(), bao.to_string(), gone.to_string()}},
        {"named twice counts once", ago(2 * kDay), {anna.to_string(), anna.to_string()}},
        {"another", ago(3 * kDay), {anna.to_string()}},
        {"an upper-case id", ago(4 * kDay), {shouted}},
        {"and again", ago(5 * kDay), {shouted}},
        {"exactly 90 days ago", ago(90 * kDay), {edge.to_string()}},
        {"a nanosecond more", ago(90 * kDay, 1), {old.to_string()}},
        {"91 days ago", ago(91 * kDay), {old.to_string(), chen.to_string()}},
        {"tomorrow", ago(-kDay), {later.to_string(), bao.to_string()}},
        {"unreadable", "last week", {old.to_string()}},
    };
    for (const Case& c : cases)
        met(c.occurred, c.people);
    // The seven single-interaction persons tie at 1 with Edge, so name order keeps Edge and
    // p01–p05 and cuts p06 and p07.
    for (const Uuid& one : ones)
        met(ago(6 * kDay), {one.to_string()});

    auto scanned = common::scan_workspace(state());
    ASSERT_TRUE(scanned.has_value());
    std::vector<std::string> got;
    for (const RecentPerson& entry : most_recent(*scanned, now))
        got.push_back(entry.name + " " + std::to_string(entry.interactions_90d));
    // Equal counts by name as the persons list reads: 包明 (b) before 陈静 (c); cut to ten.
    EXPECT_EQ(got, (std::vector<std::string>{"包明 3", "陈静 3", "Anna 2", "Upper 2", "Edge 1",
                                             "p01 1", "p02 1", "p03 1", "p04 1", "p05 1"}));
    // Two hundred days later, every interaction is older than 90 days.
    EXPECT_TRUE(most_recent(*scanned, {now.seconds + 200 * kDay, 0}).empty());

    // The command counts against the clock: the interactions above are long past by now.
    // What it keeps follows a write, and an interaction the clock reaches.
    met(time::format_z(time::now()), {old.to_string()});
    // Written now but two seconds ahead of the clock, so at first it falls outside the count.
    const time::Timestamp soon{time::now().seconds + 2, 0};
    met(time::format_z(soon), {old.to_string()});
    auto counted = [&] {
        auto stats = get_network_stats(state());
        EXPECT_TRUE(stats.has_value());
        return stats ? stats->most_recent : std::vector<RecentPerson>{};
    };
    using Recent = std::vector<RecentPerson>;
    // Only the interaction written at the current time counts; the one at soon is still in the
    // future.
    EXPECT_EQ(counted(), (Recent{{common::local_id(old), "Old", 1}}));
    // A new write naming Old and Edge is reflected by the next call.
    met(time::format_z(time::now()), {old.to_string(), edge.to_string()});
    EXPECT_EQ(counted(),
              (Recent{{common::local_id(old), "Old", 2}, {common::local_id(edge), "Edge", 1}}));
    // Polls until the clock passes soon. With no further write, the next call then counts the
    // interaction at soon, giving Old 3.
    while (time::now() < soon)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(counted(),
              (Recent{{common::local_id(old), "Old", 3}, {common::local_id(edge), "Edge", 1}}));
}

TEST_F(NetworkStatsTest, TagsAreCountedAndBridgesShowTheirTags) {
    auto tag = [&](const char* name) {
        return put(ws::EntityKind::Tag, {{"name", json::Value(name)}}).envelope.id;
    };
    const auto close = tag("密友");
    const auto work = tag("同事");
    tag("unused");
    auto person = [&](const char* name, std::vector<kithward_core::Uuid> tags) {
        json::Array ids;
        for (const auto& id : tags)
            ids.emplace_back(id.to_string());
        return put(ws::EntityKind::Person,
                   {{"name", json::Value(name)}, {"tag_ids", json::Value(std::move(ids))}})
            .envelope.id;
    };
    const auto hub = person("Hub", {work, close});
    const auto a = person("A", {close});
    const auto b = person("B", {});
    for (const auto& other : {a, b}) {
        put(ws::EntityKind::Relationship, {{"source_person_id", json::Value(hub.to_string())},
                                           {"target_person_id", json::Value(other.to_string())}});
    }
    auto stats = get_network_stats(state());
    ASSERT_TRUE(stats.has_value());
    // Tags are ordered by count, highest first. 密友 is held by Hub and A, 同事 by Hub alone, and the
    // unused tag is still listed with 0.
    ASSERT_EQ(stats->tags.size(), 3u);
    EXPECT_EQ(stats->tags[0].name, "密友");
    EXPECT_EQ(stats->tags[0].count, 2);
    EXPECT_EQ(stats->tags[1].name, "同事");
    EXPECT_EQ(stats->tags[1].count, 1);
    EXPECT_EQ(stats->tags[2].count, 0);
    auto bridges = get_bridge_people(state());
    ASSERT_TRUE(bridges.has_value());
    // Hub has two relationships and A and B one each, and only Hub is listed.
    const std::vector<BridgePerson> expected = {{common::local_id(hub), "Hub", {"同事", "密友"}}};
    EXPECT_EQ(bridges->items, expected);
}

TEST_F(NetworkGraphTest, CountsEveryParsedEndButShowsOnlyLivePersons) {
    put(ws::EntityKind::Interaction, {{"title", json::Value("lunch")}});
    put(ws::EntityKind::Interaction, {{"title", json::Value("call")}});

    auto stats = get_network_stats(state());
    ASSERT_TRUE(stats.has_value()) << stats.error().message;
    EXPECT_EQ(stats->total_people, 5) << "the deleted person is not counted";
    // All seven relationships count, including those whose ends are stored in odd forms.
    EXPECT_EQ(stats->total_relationships, 7);
    EXPECT_EQ(stats->total_interactions, 2);

    // Alice: two links and a loop (2). Bob: r1, r4, the integer-sourced r6's target, r7's
    // upper-case source. Carol: r2, the junk-sourced r5's target, r7's braced target.
    const std::vector<ConnectedPerson> connected = {
        {alice.number, "Alice", 4}, {bob.number, "Bob", 4},   {carol.number, "Carol", 3},
        {zed.number, "Zed", 0},     {nameless.number, "", 0},
    };
    EXPECT_EQ(stats->most_connected, connected);

    // Equal counts in byte order: "同事" (E5…) before "朋友" (E6…); "" before letters;
    // letter case counts apart.
    const std::vector<CountByName> types = {
        {"同事", 2}, {"朋友", 2}, {"", 1}, {"Friend", 1}, {"friend", 1},
    };
    EXPECT_EQ(stats->relationship_types, types);
    // The two added interactions have only a title, so they count in the total but not in
    // most_recent.
    EXPECT_TRUE(stats->most_recent.empty());
    EXPECT_TRUE(stats->tags.empty());

    auto bridges = get_bridge_people(state());
    ASSERT_TRUE(bridges.has_value());
    // The three persons with connections are listed in most_connected's order. Zed and the
    // nameless person, with 0, are left out, and tags show as empty arrays.
    const std::vector<BridgePerson> expected = {
        {alice.number, "Alice", {}}, {bob.number, "Bob", {}}, {carol.number, "Carol", {}}};
    EXPECT_EQ(bridges->items, expected);
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(bridges->items[0])),
              "{\"id\":" + std::to_string(alice.number) + ",\"name\":\"Alice\",\"tags\":[]}");
    const std::string written = json::to_string(kithward_lib::commands::common::reply_json(*stats));
    // The trailing comma checks that Alice is the first entry and that more entries follow.
    EXPECT_NE(written.find(",\"most_connected\":[{\"id\":" + std::to_string(alice.number) +
                           ",\"name\":\"Alice\",\"connections\":4},"),
              std::string::npos)
        << written;
}

// A loop counts 2 for Zed, which ranks him after Carol's 3 as the fourth and last bridge.
TEST_F(NetworkGraphTest, ALoopAloneMakesABridge) {
    put(ws::EntityKind::Relationship,
        {{"source_person_id", text(zed)}, {"target_person_id", text(zed)}});
    auto bridges = get_bridge_people(state());
    ASSERT_TRUE(bridges.has_value());
    ASSERT_EQ(bridges->items.size(), 4u);
    EXPECT_EQ(bridges->items[3].name, "Zed");
}

// A default AppState has no workspace, so both commands return the scan's error, marked retryable.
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
