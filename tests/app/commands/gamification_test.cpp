// The gamification commands against a real workspace, with the clock fixed so that day
// boundaries do not depend on when the tests run; and their registered rows as the page
// calls them.
#include "app/commands/insights/gamification.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/registry.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/threads.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/app/shell/shell_env.hpp"
#include "tests/support/cases.hpp"

namespace kithward_lib::commands::gamification {
namespace {

using namespace kithward_test::short_names;

// Parses RFC 3339 text into a moment. When the text does not parse, it records a non-fatal failure
// and hands back a default `Timestamp`, so the test goes on and fails at its own checks.
time::Timestamp at(std::string_view text) {
    auto parsed = time::parse_rfc3339(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(time::Timestamp{});
}

// The lambda captures the parsed moment by value, so every call of the clock gives the same
// instant. Day boundaries in these tests then depend only on the text given here.
Clock fixed(std::string_view text) {
    return [now = at(text)] { return now; };
}

// Noon, 11 March 2024, UTC.
const Clock kNoon = fixed("2024-03-11T12:00:00Z");

// Each test gets the fixture's workspace. `put` writes an entity with exactly the fields given and
// returns the stored document, whose `envelope.id` the tests use to link interactions to persons.
class GamificationCommandsTest : public kithward_test::CommandFixture {
  protected:
    // A person with nothing but a name. Such a person has no interactions at all, which the
    // insight and achievement tests count on.
    ws::EntityDocument person(std::string name) {
        return put(ws::EntityKind::Person, {{"name", json::Value(std::move(name))}});
    }

    // An interaction at `occurred_at` with an optional mood, naming `people` as written.
    void interaction(std::string occurred_at, std::optional<std::string> mood = std::nullopt,
                     std::vector<std::string> people = {}) {
        // Only `occurred_at` is always set. `mood` is added only when given, and `people` is
        // always written, as an empty array when no ids are passed.
        json::Object fields{{"occurred_at", json::Value(std::move(occurred_at))}};
        if (mood)
            fields.emplace("mood", json::Value(*mood));
        json::Array links;
        // Each id becomes a `{"person_id": …}` object holding the text exactly as passed. This
        // lets a test write an id in another letter case.
        for (std::string& id : people)
            links.push_back(json::Object{{"person_id", json::Value(std::move(id))}});
        fields.emplace("people", std::move(links));
        put(ws::EntityKind::Interaction, std::move(fields));
    }

    // Every reminder has the title "r". `status` and `due_at` are left out entirely when absent,
    // so the commands see a missing field rather than a null one.
    void reminder(std::optional<std::string> status, std::optional<std::string> due_at) {
        json::Object fields{{"title", json::Value("r")}};
        if (status)
            fields.emplace("status", json::Value(*status));
        if (due_at)
            fields.emplace("due_at", json::Value(*due_at));
        put(ws::EntityKind::Reminder, std::move(fields));
    }

    // Collects the achievement slugs in the order the reply gives them. When the command fails, it
    // records a failure and returns an empty list.
    std::vector<std::string> achievement_slugs(const Clock& clock = kNoon) {
        auto reply = get_achievements(state(), clock);
        EXPECT_TRUE(reply.has_value());
        std::vector<std::string> slugs;
        // The conditional yields a copy of the items or an empty vector. The range-for keeps that
        // temporary alive for the whole loop.
        for (const AchievementItem& item : reply ? reply->items : std::vector<AchievementItem>{})
            slugs.push_back(item.slug);
        return slugs;
    }

    std::vector<std::string> insight_titles(const Clock& clock = kNoon) {
        auto reply = get_insights(state(), clock);
        EXPECT_TRUE(reply.has_value());
        std::vector<std::string> titles;
        for (const InsightItem& item : reply ? reply->items : std::vector<InsightItem>{})
            titles.push_back(item.title);
        return titles;
    }
};

// A default-constructed `AppState` has no workspace open. Each command's result is gathered first
// and checked afterwards, so `SCOPED_TRACE` names the command that differs.
TEST(GamificationCommandsClosed, EveryCommandFailsAsTheScanDoesWithoutAWorkspace) {
    AppState closed;
    std::vector<std::pair<std::string, std::optional<CommandError>>> results;
    // Gives an empty optional on success. The later `ASSERT_TRUE(error.has_value())` therefore
    // fails for any command that unexpectedly succeeds without a workspace.
    auto error_of = [](const auto& result) {
        return result ? std::nullopt : std::optional<CommandError>(result.error());
    };
    results.emplace_back("streak", error_of(get_streak(closed, kNoon)));
    // The days argument is absent and the person id is 12. Neither stops the scan failure from
    // being reported.
    results.emplace_back("heatmap", error_of(get_heatmap(std::nullopt, 12, closed, kNoon)));
    results.emplace_back("insights", error_of(get_insights(closed, kNoon)));
    results.emplace_back("moods", error_of(get_mood_stats(closed)));
    results.emplace_back("achievements", error_of(get_achievements(closed, kNoon)));
    for (const auto& [name, error] : results) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, kithward_core::ErrorCode::WorkspaceUnavailable);
        EXPECT_EQ(error->message, "Workspace 未连接。");
        EXPECT_TRUE(error->retryable);
    }
}

// The interactions fall on the 9th, 10th and 11th by the date written in each text. Only the bare
// date is left out.
TEST_F(GamificationCommandsTest, StreakCountsBackFromTheClocksDay) {
    interaction("2024-03-09T10:00:00Z");
    interaction("2024-03-10T23:30:00-05:00");  // the 10th as written, the 11th in UTC
    interaction("2024-03-11T01:00:00+08:00");  // the 11th as written, the 10th in UTC
    interaction("2024-03-11");                 // a bare date counts nowhere
    // Each case is a clock text with the expected current streak, longest streak and last active
    // date. At 2024-03-12T00:00Z the current streak drops to 0 even though the 11th was active:
    // nothing was recorded on the clock's own day.
    const kithward_test::NamedCase<std::string, StreakData> cases[] = {
        {"today included", "2024-03-11T12:00:00Z", {3, 3, "2024-03-11"}},
        {"the day before: the 11th is in the future", "2024-03-10T23:59:59Z", {2, 3, "2024-03-11"}},
        {"a day later nothing today", "2024-03-12T00:00:00Z", {0, 3, "2024-03-11"}},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto streak = get_streak(state(), fixed(c.input));
        ASSERT_TRUE(streak.has_value()) << streak.error().message;
        // Comparing the JSON text checks every field of `StreakData` at once, including how a
        // missing date is written.
        EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(*streak)),
                  json::to_string(kithward_lib::commands::common::reply_json(c.expected)));
    });
    // A default `StreakData` serializes its missing last active date as JSON null.
    auto empty_streak = StreakData{};
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(empty_streak)),
              R"({"current_streak":0,"longest_streak":0,"last_active_date":null})");
}

// The window ends on the clock's day and counts back. For 365 days that is 2024-03-11 minus 364
// days, i.e. 2023-03-13, because February 2024 has 29 days. The interaction of 2023-03-12
// therefore enters only at 366 days.
TEST_F(GamificationCommandsTest, HeatMapWindowsAndTheirBounds) {
    interaction("2024-03-11T08:00:00Z");
    interaction("2024-03-11T09:00:00Z");
    interaction("2024-03-05T09:00:00Z");
    interaction("2023-03-12T09:00:00Z");  // 365 days before the 11th: outside 365 days
    struct Case {
        std::string name;
        std::optional<std::int64_t> days;
        std::optional<std::int64_t> person_id;
        std::optional<std::size_t> size;  // none: refused
        std::string first;
        std::int64_t total = 0;
    };
    // `size` is the number of days listed, `first` the oldest date, and `total` the sum of counts.
    // 36,600 days is the largest window accepted, reaching back to 1923-12-28.
    const Case cases[] = {
        {"absent gives a year", std::nullopt, std::nullopt, 365, "2023-03-13", 3},
        {"a week", 7, std::nullopt, 7, "2024-03-05", 3},
        {"a person id changes nothing", 7, 12, 7, "2024-03-05", 3},
        {"one day", 1, std::nullopt, 1, "2024-03-11", 2},
        {"zero days: an empty list", 0, std::nullopt, 0, "", 0},
        {"366 days reach the oldest", 366, std::nullopt, 366, "2023-03-12", 4},
        {"the largest window", 36'600, std::nullopt, 36'600, "1923-12-28", 4},
        {"negative refused", -1, std::nullopt, std::nullopt, "", 0},
        {"far negative refused", std::numeric_limits<std::int64_t>::min(), std::nullopt,
         std::nullopt, "", 0},
        {"beyond the largest refused", 36'601, std::nullopt, std::nullopt, "", 0},
        {"huge refused", std::numeric_limits<std::int64_t>::max(), std::nullopt, std::nullopt, "",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto heatmap = get_heatmap(c.days, c.person_id, state(), kNoon);
        // A refused window must be a non-retryable validation error with the fixed message. This
        // is checked for values one past each bound and for the extremes of `int64_t`.
        if (!c.size) {
            ASSERT_FALSE(heatmap.has_value());
            EXPECT_EQ(heatmap.error().code, kithward_core::ErrorCode::Validation);
            EXPECT_EQ(heatmap.error().message, "热力图天数必须在 0 到 36600 之间。");
            EXPECT_FALSE(heatmap.error().retryable);
            continue;
        }
        ASSERT_TRUE(heatmap.has_value()) << heatmap.error().message;
        ASSERT_EQ(heatmap->items.size(), *c.size);
        std::int64_t total = 0;
        for (const HeatmapDatum& datum : heatmap->items)
            total += datum.count;
        EXPECT_EQ(total, c.total);
        // Whatever the length, the last entry is the clock's day, 2024-03-11, holding the two
        // interactions of that morning.
        if (!heatmap->items.empty()) {
            EXPECT_EQ(heatmap->items.front().date, c.first);
            EXPECT_EQ(heatmap->items.back().date, "2024-03-11");
            EXPECT_EQ(heatmap->items.back().count, 2);
        }
    }
    // Days without interactions are still listed with a count of 0, oldest first.
    auto week = get_heatmap(2, std::nullopt, state(), kNoon);
    ASSERT_TRUE(week.has_value());
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(*week)),
              R"({"items":[{"date":"2024-03-10","count":0},{"date":"2024-03-11","count":2}]})");
    // Refused before the scan: no workspace needed to learn that the window is wrong.
    AppState closed;
    // The closed state shows that the days are checked before the workspace is scanned.
    auto refused = get_heatmap(-5, std::nullopt, closed, kNoon);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, kithward_core::ErrorCode::Validation);
}

// The page's calendar: at 21:30 UTC on 11 March it is already 12 March in Shanghai, and a
// contact recorded there at 07:00 or 08:00 (stored in UTC, dated the 11th or the 12th)
// belongs to the 12th; in New York all of them fall on the 11th.
TEST_F(GamificationCommandsTest, HeatMapCountsTheDaysOfTheGivenClock) {
    // At 21:30Z it is 05:30 on the 12th in Shanghai (+480) and 17:30 on the 11th in New York
    // (−240). The four timed entries land on the 11th, 12th, 11th and 12th in UTC.
    interaction("2024-03-11T23:00:00.000Z");   // 07:00 on the 12th in Shanghai
    interaction("2024-03-12T00:00:00Z");       // 08:00 on the 12th in Shanghai
    interaction("2024-03-11T15:59:59+00:00");  // 23:59:59 on the 11th in Shanghai
    interaction("2024-03-12T09:00:00+08:00");  // the 12th, written in Shanghai's offset
    interaction("2024-03-11");                 // a bare date has no moment: left out
    interaction("not a time");
    const Clock evening = fixed("2024-03-11T21:30:00Z");

    struct Case {
        const char* name;
        // Minutes east of UTC, as the page passes them. An absent offset means each text's own
        // written date, with today taken in UTC.
        std::optional<std::int64_t> offset;
        std::string last_date;
        std::vector<std::int64_t> last_counts;  // the last days of the window, oldest first
    };
    const Case cases[] = {
        {"Shanghai: today is the 12th", 480, "2024-03-12", {1, 3}},
        {"New York: still the 11th, when all four took place", -240, "2024-03-11", {0, 4}},
        {"UTC given as an offset of zero", 0, "2024-03-11", {0, 2}},
        {"no offset: the date written in each text, UTC today", std::nullopt, "2024-03-11", {0, 2}},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        auto heatmap = get_heatmap(7, std::nullopt, c.offset, state(), evening);
        ASSERT_TRUE(heatmap.has_value()) << heatmap.error().message;
        ASSERT_EQ(heatmap->items.size(), 7u);
        EXPECT_EQ(heatmap->items.back().date, c.last_date);
        // Only the trailing days named in `last_counts` are compared. The earlier days of the
        // seven-day window are not checked here.
        const std::size_t tail = c.last_counts.size();
        for (std::size_t i = 0; i < tail; ++i)
            EXPECT_EQ(heatmap->items[7 - tail + i].count, c.last_counts[i]) << i;
    });

    // The accepted offsets run from −1080 to 1080 minutes (±18 hours). One minute beyond either
    // end is refused, and so is the minimum `int64_t`. The closed state shows this check, too,
    // comes before the scan.
    for (const std::int64_t offset :
         {std::int64_t{-1081}, std::int64_t{1081}, std::numeric_limits<std::int64_t>::min()}) {
        AppState closed;
        auto refused = get_heatmap(7, std::nullopt, offset, closed, evening);
        ASSERT_FALSE(refused.has_value()) << offset;
        EXPECT_EQ(refused.error().code, kithward_core::ErrorCode::Validation);
        EXPECT_EQ(refused.error().message, "时区偏移必须在 -1080 到 1080 分钟之间。");
    }
}

TEST_F(GamificationCommandsTest, InsightsCountStalePersonsAndReminderDays) {
    const auto recent = person("Recent");
    const auto old = person("Old");
    const auto upper = person("Upper");
    const auto future = person("Future");
    person("Never");
    // The person's id written in capital letters. It checks how a link's `person_id` text is
    // matched against the stored id.
    const std::string upper_text = [&] {
        std::string text = upper.envelope.id.to_string();
        for (char& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }();
    // 90 days and 23:59:59 before noon: still recent. 91 days: stale.
    interaction("2023-12-11T12:00:01Z", std::nullopt, {recent.envelope.id.to_string()});
    // From 2023-12-11T12:00Z to 2024-03-11T12:00Z is exactly 91 days: 20 + 31 + 29 + 11.
    interaction("2023-12-11T12:00:00Z", std::nullopt, {old.envelope.id.to_string()});
    // Dated today by a link in capitals, while the next interaction lies a week after the clock.
    // The expected count of three stale persons depends on how these two are treated.
    interaction("2024-03-11T10:00:00Z", std::nullopt, {upper_text});
    interaction("2024-03-18T10:00:00+08:00", std::nullopt, {future.envelope.id.to_string()});

    // Any status other than "completed" leaves a past-due reminder overdue here, including
    // "ignored" and a missing status.
    reminder("ignored", "2024-03-10T09:00:00Z");       // overdue
    reminder(std::nullopt, "2024-03-01T09:00:00Z");    // no status: overdue
    reminder("completed", "2024-03-01T09:00:00Z");     // done: neither
    reminder("pending", std::nullopt);                 // no due date: neither
    // Reminder days follow the written date. This one is 04:00 on the 12th in UTC but counts as
    // today, while the +08:00 one below is 00:30 on the 11th in UTC and still does not count.
    reminder("pending", "2024-03-11T23:00:00-05:00");  // today as written
    reminder("pending", "2024-03-12T08:30:00+08:00");  // tomorrow as written: neither
    reminder("pending", "2024-03-11");                 // a bare date: neither

    auto insights = get_insights(state(), kNoon);
    ASSERT_TRUE(insights.has_value()) << insights.error().message;
    // The insights come as stale persons, overdue reminders, today's reminders, then the streak
    // suggestion. The action fields are null for every one of them.
    EXPECT_EQ(
        json::to_string(kithward_lib::commands::common::reply_json(*insights)),
        R"({"items":[)"
        R"({"type":"alert","title":"3 位好友需要联系","description":"有些朋友已经很久没有联系了，去打个招呼吧。","icon":"users","action_label":null,"action_route":null},)"
        R"({"type":"alert","title":"2 条提醒已过期","description":"有些待办事项已经错过了，检查一下是否需要更新。","icon":"bell","action_label":null,"action_route":null},)"
        R"({"type":"observation","title":"今日 1 条待办","description":"今天有需要处理的提醒事项。","icon":"check-circle","action_label":null,"action_route":null},)"
        R"({"type":"suggestion","title":"连续 1 天，继续加油","description":"坚持每天记录互动，形成习惯。","icon":"trending-up","action_label":null,"action_route":null}]})");

    // One second later the interaction of 11 December is 91 days old as well.
    EXPECT_EQ(insight_titles(fixed("2024-03-11T12:00:01Z")).front(), "4 位好友需要联系");
}

// With no interactions and no reminders, only the fifty-person milestone is earned. The only
// insight is that all fifty are stale, since there is no streak to suggest.
TEST_F(GamificationCommandsTest, FiftyPersonsAndNothingElse) {
    for (int i = 0; i < 50; ++i)
        person("P" + std::to_string(i));
    EXPECT_EQ(achievement_slugs(), std::vector<std::string>{"fifty_connections"});
    EXPECT_EQ(insight_titles(), std::vector<std::string>{"50 位好友需要联系"});
}

TEST_F(GamificationCommandsTest, TenPastInteractionsWithThreeMoods) {
    const char* moods[] = {"开心", "正式", "深聊"};
    for (int day = 1; day <= 10; ++day)
        interaction(fmt::format("2024-03-{:02}T10:00:00Z", day), moods[day % 3]);
    // At noon on the 11th nothing was recorded that day, so neither streak achievement appears
    // yet.
    EXPECT_EQ(
        achievement_slugs(),
        (std::vector<std::string>{"first_interaction", "ten_interactions", "deep_conversations"}));
    // The next morning the run of ten days is still going.
    EXPECT_EQ(achievement_slugs(fixed("2024-03-10T23:00:00Z")),
              (std::vector<std::string>{"first_interaction", "ten_interactions", "streak_3",
                                        "streak_7", "deep_conversations"}));

    // The half second shows that `earned_at` is the clock's moment, formatted with milliseconds
    // and +00:00, rather than the time of the interaction.
    auto reply = get_achievements(state(), fixed("2024-03-11T12:00:00.5Z"));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(
        json::to_string(kithward_lib::commands::common::reply_json(reply->items.front())),
        R"({"slug":"first_interaction","name":"初次联系","description":null,"icon":null,)"
        R"("category":"milestone","secret":false,"earned_at":"2024-03-11T12:00:00.500+00:00","seen":null})");
}

TEST_F(GamificationCommandsTest, MoodStatsOrderTiesByBytes) {
    // The empty mood and the interaction without a mood are not counted. Ties fall in UTF-8 byte
    // order, so 电 comes before 饭 and 一 before 聚.
    for (const char* mood : {"饭局", "电话", "一般", "电话", "饭局", "", "聚会"})
        interaction("2024-03-11T10:00:00Z", std::string(mood));
    interaction("2024-03-11T10:00:00Z");
    auto stats = get_mood_stats(state());
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(json::to_string(kithward_lib::commands::common::reply_json(*stats)),
              R"({"items":[{"mood":"电话","count":2},{"mood":"饭局","count":2},)"
              R"({"mood":"一般","count":1},{"mood":"聚会","count":1}]})");
}

// The mood statistics read the stored moods as they are: one entry per distinct non-empty
// text (exact bytes), highest count first, ties by the mood's bytes. Each case in a
// workspace of its own.
TEST_F(GamificationCommandsTest, MoodStatsCountExactTextsAndBreakTiesByBytes) {
    // `distinct` repeats the length of `expected`. It checks the reply's size separately from its
    // contents.
    struct Case {
        std::string name;
        std::vector<json::Value> moods;
        std::vector<std::pair<std::string, std::int64_t>> expected;
        std::size_t distinct;
    };
    const Case cases[] = {
        {"none", {}, {}, 0},
        {"two and one, empty ignored", {"开心", "开心", "正式", ""}, {{"开心", 2}, {"正式", 1}}, 2},
        {"non-strings ignored",
         {json::Value(3), json::Value(true), json::Array{"开心"}, "深聊"},
         {{"深聊", 1}},
         1},
        {"exact bytes: no trimming or folding",
         {"Happy", "happy", " happy", "happy"},
         {{"happy", 2}, {" happy", 1}, {"Happy", 1}},
         3},
        {"ties come in byte order whatever the input order",
         {"饭局", "电话", "一般", "邮件", "聚会", "电话", "饭局"},
         {{"电话", 2}, {"饭局", 2}, {"一般", 1}, {"聚会", 1}, {"邮件", 1}},
         5},
    };
    // Workspaces are named moods-1, moods-2 and so on. Each case scans only its own interactions,
    // never those of the cases before it.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto created = workspace::create_workspace(user_.place("").string(),
                                                   fmt::format("moods-{}", ++n), state());
        ASSERT_TRUE(created.has_value()) << created.error().message;
        for (const json::Value& mood : c.moods) {
            put(ws::EntityKind::Interaction,
                {{"occurred_at", json::Value("2024-03-11T10:00:00Z")}, {"mood", mood}});
        }
        auto stats = get_mood_stats(state());
        ASSERT_TRUE(stats.has_value());
        std::vector<std::pair<std::string, std::int64_t>> items;
        for (const MoodStat& item : stats->items)
            items.emplace_back(item.mood, item.count);
        EXPECT_EQ(items, c.expected);
        EXPECT_EQ(stats->items.size(), c.distinct);
    }
}

// The registered rows, as the page calls them (system clock).
class GamificationRowsTest : public kithward_test::CommandFixture {
  protected:
    // Every command is registered before any row is called. A refusal stops the test, since calls
    // would then find no row.
    void SetUp() override {
        CommandFixture::SetUp();
        ASSERT_TRUE(registry::register_commands(dispatcher_));
    }

    // Arguments arrive as JSON text, as from the page. When no reply comes back, the failure is
    // recorded with the command's name and an empty `Reply` is returned.
    dispatch::Reply call(const std::string& name, std::string_view arguments = "{}") {
        auto dispatched =
            kithward_test::dispatch_here(dispatcher_, dispatch::CommandContext{state(), tasks_},
                                         name, kithward_test::call_args(arguments));
        EXPECT_TRUE(dispatched.reply) << name;
        return dispatched.reply.value_or(dispatch::Reply{});
    }

    dispatch::TaskPool tasks_;
    dispatch::Dispatcher dispatcher_;
};

TEST_F(GamificationRowsTest, RowsAnswerTheirRecords) {
    // These rows run on the system clock, so the expected dates are built from today's UTC date.
    const std::string today = time::format_date(time::now());
    struct Case {
        std::string name;
        std::string command;
        std::string arguments;
        bool ok;
        // Set to false when the row itself refuses the call. In that case `expected` holds the
        // error JSON or the start of the argument parser's message.
        std::string expected;  // the whole answer, or its prefix when it ends in "…"
    };
    const Case cases[] = {
        {"streak", "get_streak", "{}", true,
         R"({"current_streak":0,"longest_streak":0,"last_active_date":null})"},
        {"tick is the streak", "tick_streak", "{}", true,
         R"({"current_streak":0,"longest_streak":0,"last_active_date":null})"},
        {"check answers a bare list", "check_achievements", "{}", true, "[]"},
        {"achievements answer an object", "get_achievements", "{}", true, R"({"items":[]})"},
        {"insights", "get_insights", "{}", true, R"({"items":[]})"},
        {"moods", "get_mood_stats", "{}", true, R"({"items":[]})"},
        {"heat map of one day", "get_heatmap", R"({"days":1,"personId":12})", true,
         R"({"items":[{"date":")" + today + R"(","count":0}]})"},
        {"heat map days null", "get_heatmap", R"({"days":null})", true, "{\"items\":[{\"date\":…"},
        {"heat map of zero days", "get_heatmap", R"({"days":0})", true, R"({"items":[]})"},
        {"heat map days as text", "get_heatmap", R"({"days":"7"})", false,
         R"("invalid args `days` for command `get_heatmap`: …)"},
        {"heat map person as text", "get_heatmap", R"({"personId":"12"})", false,
         R"("invalid args `personId` for command `get_heatmap`: …)"},
        {"heat map on a clock east of UTC", "get_heatmap", R"({"days":0,"utcOffsetMinutes":480})",
         true, R"({"items":[]})"},
        {"heat map offset as text", "get_heatmap", R"({"utcOffsetMinutes":"+08:00"})", false,
         R"("invalid args `utcOffsetMinutes` for command `get_heatmap`: …)"},
        {"heat map negative", "get_heatmap", R"({"days":-1})", false,
         R"({"code":"validation","message":"热力图天数必须在 0 到 36600 之间。","retryable":false})"},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        const dispatch::Reply reply = call(c.command, c.arguments);
        EXPECT_EQ(reply.ok, c.ok) << reply.json;
        // The ellipsis is a multi-byte UTF-8 character. Using its `size()` removes all of its
        // bytes when the prefix is cut.
        const std::string_view ellipsis = "…";
        if (c.expected.ends_with(ellipsis)) {
            EXPECT_TRUE(
                reply.json.starts_with(c.expected.substr(0, c.expected.size() - ellipsis.size())))
                << reply.json;
        } else {
            EXPECT_EQ(reply.json, c.expected);
        }
    });
    // Called without arguments, the heat map covers 365 days ending today.
    const dispatch::Reply year = call("get_heatmap");
    ASSERT_TRUE(year.ok);
    auto parsed = json::parse(year.json);
    ASSERT_TRUE(parsed.has_value());
    const json::Array& items = *parsed->find("items")->if_array();
    ASSERT_EQ(items.size(), 365u);
    EXPECT_EQ(*items.back().find("date")->if_string(), today);
}

// A hundred persons earn two achievements, the second being `century_connections`.
// `check_achievements` must list the same slugs, in the same order, as a bare array.
TEST_F(GamificationRowsTest, CheckAchievementsIsTheListOfGetAchievements) {
    for (int i = 0; i < 100; ++i)
        put(ws::EntityKind::Person, {{"name", json::Value("P")}});
    const dispatch::Reply full = call("get_achievements");
    const dispatch::Reply bare = call("check_achievements");
    ASSERT_TRUE(full.ok && bare.ok);
    auto full_value = json::parse(full.json);
    auto bare_value = json::parse(bare.json);
    ASSERT_TRUE(full_value && bare_value);
    const json::Array& items = *full_value->find("items")->if_array();
    const json::Array& list = *bare_value->if_array();
    ASSERT_EQ(items.size(), 2u);
    ASSERT_EQ(list.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(*items[i].find("slug"), *list[i].find("slug"));
    }
    EXPECT_EQ(*list[1].find("slug")->if_string(), "century_connections");
}

}  // namespace
}  // namespace kithward_lib::commands::gamification
