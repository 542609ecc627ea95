/*
 * Tests the gamification service's streak, heat-map, insight and achievement figures by comparing
 * them with figures recounted straight from interaction documents. Interactions builds the
 * documents and a pointer view over them; day_of, streak_of and the two heatmap_of overloads
 * recount from that view using written_day, utc_day, day_at_offset and date_text. The tests pin
 * edge cases of offsets, day edges, leap days, window sizes and thresholds, and check that heat
 * maps built from precomputed day counts or from sorted instants equal the ones counted from the
 * documents on the same calendar.
 */
#include "core/services/gamification_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace kithward_core::services::gamification_service {
namespace {

using workspace::EntityDocument;
using Documents = std::span<const EntityDocument* const>;

// Parses the fixed test clock; a text that does not parse fails the test and falls back to a
// default Timestamp, so the test still runs on and reports.
time::Timestamp at(std::string_view text) {
    auto parsed = time::parse_rfc3339(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(time::Timestamp{});
}

// Interaction documents holding the given "occurred_at" and "mood" values; a null value
// leaves the field out.
struct Interactions {
    // Owns the documents; pointers is filled from it only once it has stopped growing.
    std::vector<EntityDocument> documents;
    // Points into documents in the same order, one pointer per document, and is what view() hands
    // to the service.
    std::vector<const EntityDocument*> pointers;

    explicit Interactions(const std::vector<std::pair<json::Value, json::Value>>& rows) {
        // Reserving up front keeps push_back from moving documents while the loop runs.
        documents.reserve(rows.size());
        for (const auto& [occurred_at, mood] : rows) {
            EntityDocument document;
            document.envelope.type = "interaction";
            // Each document gets a fresh id; none of the counts depend on it.
            document.envelope.id = Uuid::new_v4();
            // A JSON null leaves the field out entirely, which is how a document with no time or
            // no mood is built.
            if (!occurred_at.is_null())
                document.fields.emplace("occurred_at", occurred_at);
            if (!mood.is_null())
                document.fields.emplace("mood", mood);
            documents.push_back(std::move(document));
        }
        // Addresses are taken only after every push_back, since a vector that grows moves its
        // elements and would leave earlier pointers dangling.
        for (const EntityDocument& document : documents)
            pointers.push_back(&document);
    }
    // Interactions at the given times, without moods.
    static Interactions on(const std::vector<std::string>& times) {
        // Every row pairs a time with nullptr, which becomes a null mood and so writes no mood
        // field.
        std::vector<std::pair<json::Value, json::Value>> rows;
        for (const std::string& time : times)
            rows.emplace_back(time, nullptr);
        return Interactions(rows);
    }
    Documents view() const { return pointers; }
};

// The figures counted straight from the documents, as a reader of the rules would count
// them: what the service computes from the days and instants the commands derive must be
// the same.
std::optional<std::chrono::sys_days> day_of(const EntityDocument& document) {
    // A missing or non-string occurred_at gives no day; otherwise written_day decides, which also
    // gives none for a bare date, a text without an offset or an impossible date, as the first
    // test shows.
    const auto it = document.fields.find("occurred_at");
    const auto* text = it == document.fields.end() ? nullptr : it->second.if_string();
    return text ? written_day(*text) : std::nullopt;
}

// Hands the service what it expects: epoch-day numbers, sorted, each once, so three interactions
// on one day count as one day.
Streak streak_of(Documents documents, time::Timestamp now) {
    std::vector<std::int64_t> days;
    for (const EntityDocument* document : documents) {
        if (auto day = day_of(*document))
            days.push_back(day->time_since_epoch().count());
    }
    // std::unique drops only adjacent repeats, so the sort must come first.
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    return GamificationService::streak_of_days(days, now);
}

// The window of `days` days ending with `today` (at most kMaxHeatmapDays), each document
// counted on the day `day` gives it.
template <typename DayOf>
std::vector<HeatmapDatum> window_of(Documents documents, std::uint32_t days,
                                    std::chrono::sys_days today, DayOf day) {
    // A window longer than kMaxHeatmapDays is cut down to it, never refused; a window of 0 gives
    // an empty list and the subtraction below never runs.
    const std::uint32_t window = std::min(days, kMaxHeatmapDays);
    std::vector<HeatmapDatum> heatmap;
    for (std::uint32_t i = 0; i < window; ++i) {
        // Slot i lies window - 1 - i days before today, so the list runs oldest first and ends on
        // today: a window of 7 on 2024-03-11 runs from 2024-03-05 to 2024-03-11.
        const std::chrono::sys_days slot = today - std::chrono::days{window - 1 - i};
        std::uint64_t count = 0;
        for (const EntityDocument* document : documents) {
            // A day after today or before the window matches no slot, so such documents are
            // counted nowhere; an empty day never equals a slot.
            if (day(*document) == slot)
                ++count;
        }
        // Days with nothing stay in the list with a count of 0, so the result always has exactly
        // window entries.
        heatmap.push_back(HeatmapDatum{date_text(slot), count});
    }
    return heatmap;
}

// On the UTC calendar, each interaction on the day its text writes.
std::vector<HeatmapDatum> heatmap_of(Documents documents, std::uint32_t days, time::Timestamp now) {
    // UTC calendar: today is the UTC date of now, while each document falls on the date written in
    // its own offset, so 2024-03-10T23:30:00-05:00 counts on the 10th.
    return window_of(documents, days, utc_day(now), day_of);
}

// On the calendar of a clock `offset` minutes east of UTC, each interaction on the day its
// instant shows on that clock.
std::vector<HeatmapDatum> heatmap_of(Documents documents, std::uint32_t days, time::Timestamp now,
                                     std::int32_t offset) {
    // Both today and each document's day come from an instant shifted by offset, so the offset
    // written in a text no longer decides its day, only its instant does.
    return window_of(
        documents, days, day_at_offset(now, offset),
        [offset](const EntityDocument& document) -> std::optional<std::chrono::sys_days> {
            const auto it = document.fields.find("occurred_at");
            const auto* text = it == document.fields.end() ? nullptr : it->second.if_string();
            if (text == nullptr)
                return std::nullopt;
            // A string that does not parse as an instant is counted on no day, like a missing one.
            const auto instant = time::parse_rfc3339(*text);
            if (!instant)
                return std::nullopt;
            return day_at_offset(*instant, offset);
        });
}

TEST(GamificationServiceTest, WrittenDayIsTheDateInTheTextsOwnOffset) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> day;
    };
    // The day is the date as written, not the UTC date: 2024-03-10T23:30:00-05:00 is 04:30 on the
    // 11th in UTC yet counts as the 10th. A bare date, a time without an offset, a date that does
    // not exist and the empty string all give no day.
    const Case cases[] = {
        {"utc", "2024-03-10T15:30:00Z", "2024-03-10"},
        {"east of utc, next day in utc terms", "2024-03-10T23:30:00+08:00", "2024-03-10"},
        {"west of utc, next day in utc", "2024-03-10T23:30:00-05:00", "2024-03-10"},
        {"fraction and lower-case t", "2024-02-29t00:00:00.5z", "2024-02-29"},
        {"bare date", "2024-03-10", std::nullopt},
        {"no offset", "2024-03-10T10:00:00", std::nullopt},
        {"impossible date", "2023-02-29T10:00:00Z", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto day = written_day(c.text);
        // Presence must match first, so *c.day is read only when a day was expected.
        ASSERT_EQ(day.has_value(), c.day.has_value());
        if (day) {
            EXPECT_EQ(date_text(*day), *c.day);
        }
    }
}

TEST(GamificationServiceTest, StreaksCountBackFromTodayAndFindTheLongestRun) {
    struct Case {
        std::string name;
        std::string now;
        std::vector<std::string> times;
        Streak expected;
    };
    // A Streak reads {current run, longest run, latest logged day}. As these cases expect, the
    // current run counts back from today and is 0 unless today itself is logged, so yesterday
    // alone gives 0; a day after today lengthens the longest run and becomes the latest day but
    // never adds to the current run. In the gap case, days 1 to 3 and 10 to 11 give a current run
    // of 2 and a longest of 3.
    const Case cases[] = {
        {"nothing logged", "2024-03-11T12:00:00Z", {}, {0, 0, std::nullopt}},
        {"only yesterday", "2024-03-11T12:00:00Z", {"2024-03-10T09:00:00Z"}, {0, 1, "2024-03-10"}},
        {"three days up to today",
         "2024-03-11T12:00:00Z",
         {"2024-03-09T09:00:00Z", "2024-03-10T09:00:00Z", "2024-03-11T09:00:00Z"},
         {3, 3, "2024-03-11"}},
        {"three on one day count once",
         "2024-03-11T12:00:00Z",
         {"2024-03-11T01:00:00Z", "2024-03-11T02:00:00Z", "2024-03-11T03:00:00Z"},
         {1, 1, "2024-03-11"}},
        {"a gap: 1-3 and 10-11",
         "2024-03-11T12:00:00Z",
         {"2024-03-11T08:00:00Z", "2024-03-01T08:00:00Z", "2024-03-10T08:00:00Z",
          "2024-03-03T08:00:00Z", "2024-03-02T08:00:00Z"},
         {2, 3, "2024-03-11"}},
        {"late evening west of utc is yesterday",
         "2024-03-11T05:00:00Z",
         {"2024-03-10T23:30:00-05:00"},
         {0, 1, "2024-03-10"}},
        {"a future day lengthens the longest run but not the current one",
         "2024-03-11T23:00:00Z",
         {"2024-03-11T10:00:00Z", "2024-03-12T07:00:00+08:00"},
         {1, 2, "2024-03-12"}},
        {"only a future day",
         "2024-03-11T12:00:00Z",
         {"2024-04-01T10:00:00Z"},
         {0, 1, "2024-04-01"}},
        {"across new year",
         "2024-01-01T00:30:00Z",
         {"2023-12-30T10:00:00Z", "2023-12-31T10:00:00Z", "2024-01-01T00:10:00Z"},
         {3, 3, "2024-01-01"}},
        {"across a leap day",
         "2024-03-01T10:00:00Z",
         {"2024-02-28T10:00:00Z", "2024-02-29T10:00:00Z", "2024-03-01T10:00:00Z"},
         {3, 3, "2024-03-01"}},
        {"the first instant of a day is that day",
         "2024-03-11T00:00:00Z",
         {"2024-03-10T23:59:59Z", "2024-03-11T00:00:00Z"},
         {2, 2, "2024-03-11"}},
        {"the last instant of a day is still that day",
         "2024-03-10T23:59:59.999Z",
         {"2024-03-10T12:00:00Z", "2024-03-11T00:00:00Z"},
         {1, 2, "2024-03-11"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The times are given out of order in some cases; streak_of sorts them before the service
        // sees them.
        const Interactions interactions = Interactions::on(c.times);
        EXPECT_EQ(streak_of(interactions.view(), at(c.now)), c.expected);
    }
}

TEST(GamificationServiceTest, UnusableTimesAreLeftOutOfStreakAndHeatMap) {
    // Of the five documents only the last has a full time with an offset; the bare date, the
    // number, the document with a mood but no time and the word "yesterday" each give no day.
    const Interactions interactions({
        {"2024-03-11", nullptr},             // bare date
        {json::Value(1710150000), nullptr},  // a number
        {nullptr, "开心"},                   // missing
        {"yesterday", nullptr},
        {"2024-03-11T10:00:00Z", nullptr},
    });
    const auto now = at("2024-03-11T12:00:00Z");
    // Only the 11th is logged, so the streak is one day long and the two-day map counts one
    // interaction on the 11th and none on the 10th.
    EXPECT_EQ(streak_of(interactions.view(), now), (Streak{1, 1, "2024-03-11"}));
    const auto heatmap = heatmap_of(interactions.view(), 2, now);
    EXPECT_EQ(heatmap, (std::vector<HeatmapDatum>{{"2024-03-10", 0}, {"2024-03-11", 1}}));
}

TEST(GamificationServiceTest, HeatMapWindowsEndTodayAndHoldEveryDay) {
    const Interactions interactions = Interactions::on({
        "2024-03-11T01:00:00Z", "2024-03-11T02:00:00Z",
        "2024-03-11T03:00:00Z",       // three today
        "2024-03-10T23:30:00-05:00",  // yesterday by its written date
        "2024-03-05T08:00:00Z",       // six days ago
        "2024-03-12T07:00:00+08:00",  // tomorrow: counted nowhere
        "2023-03-12T08:00:00Z",       // 365 days ago: first day of a 366-day window
    });
    // At 20:00Z on the 11th; the entry written as the 12th lies after today and so falls in no
    // window of any size.
    const auto now = at("2024-03-11T20:00:00Z");
    struct Case {
        std::string name;
        std::uint32_t days;
        std::size_t size;
        std::string first_date;
        std::uint64_t total;
    };
    // Totals follow from which entries fall in the window: a week starts 2024-03-05 and holds 3 +
    // 1 + 1 = 5; a 365-day window starts 2023-03-13 and misses the 2023-03-12 entry, which a
    // 366-day window takes in for 6; a window asked beyond kMaxHeatmapDays is cut to that size
    // with the same first day.
    const Case cases[] = {
        {"empty window", 0, 0, "", 0},
        {"today only", 1, 1, "2024-03-11", 3},
        {"a week", 7, 7, "2024-03-05", 5},
        {"a year", 365, 365, "2023-03-13", 5},
        {"a leap year and a day", 366, 366, "2023-03-12", 6},
        {"the largest window", kMaxHeatmapDays, kMaxHeatmapDays, "1923-12-28", 6},
        {"beyond the largest window is cut", kMaxHeatmapDays + 1, kMaxHeatmapDays, "1923-12-28", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto heatmap = heatmap_of(interactions.view(), c.days, now);
        ASSERT_EQ(heatmap.size(), c.size);
        // An empty window has no front or back to check.
        if (heatmap.empty())
            continue;
        EXPECT_EQ(heatmap.front().date, c.first_date);
        // Every non-empty window ends on today with its three entries.
        EXPECT_EQ(heatmap.back(), (HeatmapDatum{"2024-03-11", 3}));
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < heatmap.size(); ++i) {
            total += heatmap[i].count;
            if (i > 0) {
                // Each date is reparsed as midnight UTC and compared as a day number with the one
                // before, which catches a skipped or repeated day across months, years and leap
                // days.
                ASSERT_EQ(*written_day(heatmap[i].date + "T00:00:00Z"),
                          *written_day(heatmap[i - 1].date + "T00:00:00Z") + std::chrono::days{1})
                    << "consecutive ascending days at " << i;
            }
        }
        EXPECT_EQ(total, c.total);
    }
    const auto week = heatmap_of(interactions.view(), 7, now);
    // Inside the week the days with nothing stay in place with a count of 0, so the 2024-03-08
    // slot sits at index 3.
    EXPECT_EQ(week[0], (HeatmapDatum{"2024-03-05", 1}));
    EXPECT_EQ(week[5], (HeatmapDatum{"2024-03-10", 1}));
    EXPECT_EQ(week[3], (HeatmapDatum{"2024-03-08", 0}));
}

// The windows counted from derived days and instants are the windows counted from the
// documents, on either calendar, at the edges of days and of the window.
TEST(GamificationServiceTest, HeatMapsFromDerivedDaysMatchTheDocuments) {
    // The times straddle the edges of days in UTC and in +08:00, -05:00 and +14:00, repeat one
    // instant, include a far-future entry and two texts that do not parse, so any slip in deriving
    // days or instants shows as a mismatch.
    const Interactions interactions = Interactions::on({
        "2024-03-11T00:00:00Z",
        "2024-03-10T23:59:59Z",
        "2024-03-11T23:59:59.9+08:00",
        "2024-03-11T08:00:00+08:00",
        "2024-03-12T01:00:00-05:00",
        "2024-03-05T16:00:00Z",
        "2024-03-04T15:59:59Z",
        "2024-03-11",
        "not a time",
        "2024-02-29T12:00:00+14:00",
        "2024-03-11T12:00:00Z",
        "2024-03-11T12:00:00Z",
        "2030-01-01T00:00:00Z",
    });
    // Kept sorted by epoch day with one entry per day, found by binary search and inserted where
    // missing; this is the form heatmap_of_days is given.
    std::vector<std::pair<std::int64_t, std::uint64_t>> day_counts;
    std::vector<std::int64_t> seconds;
    for (const EntityDocument* document : interactions.view()) {
        // Every document here has a string occurred_at, so find never returns end; texts that do
        // not parse as instants are skipped on both sides.
        const auto* text = document->fields.find("occurred_at")->second.if_string();
        if (text == nullptr || !time::parse_rfc3339(*text))
            continue;
        // Only whole seconds are kept, so the fraction of 23:59:59.9 is dropped before the instant
        // is placed on a day.
        seconds.push_back(time::parse_rfc3339(*text)->seconds);
        const std::int64_t day = written_day(*text)->time_since_epoch().count();
        auto it = std::lower_bound(day_counts.begin(), day_counts.end(),
                                   std::pair<std::int64_t, std::uint64_t>(day, 0));
        if (it == day_counts.end() || it->first != day)
            it = day_counts.insert(it, {day, 0});
        ++it->second;
    }
    // heatmap_of_instants is given the seconds in ascending order.
    std::sort(seconds.begin(), seconds.end());
    struct Case {
        const char* now;
        std::uint32_t days;
        std::int32_t offset;
    };
    // Each case is now, window length and clock offset in minutes east of UTC: 480 is +08:00, -300
    // is -05:00, 840 is +14:00 and -720 is -12:00, with windows from 0 days to 400.
    for (const Case& c :
         {Case{"2024-03-11T12:00:00Z", 7, 480}, Case{"2024-03-11T12:00:00Z", 0, 0},
          Case{"2024-03-11T20:00:00Z", 30, 480}, Case{"2024-03-12T03:00:00Z", 9, -300},
          Case{"2024-03-11T00:00:00Z", 1, 0}, Case{"2024-03-11T12:00:00Z", 400, 840},
          Case{"2024-03-11T12:00:00Z", 2, -720}}) {
        SCOPED_TRACE(std::string(c.now) + " " + std::to_string(c.days) + " " +
                     std::to_string(c.offset));
        const auto now = at(c.now);
        // Day counts are checked against the UTC-calendar recount and instants against the offset
        // recount, so each derived form must match the documents on its own calendar.
        EXPECT_EQ(GamificationService::heatmap_of_days(day_counts, c.days, now),
                  heatmap_of(interactions.view(), c.days, now));
        EXPECT_EQ(GamificationService::heatmap_of_instants(seconds, c.days, now, c.offset),
                  heatmap_of(interactions.view(), c.days, now, c.offset));
    }
}

TEST(GamificationServiceTest, InsightSlotsAppearByTheirConditions) {
    struct Case {
        std::string name;
        Streak streak;
        std::uint64_t stale, overdue, due_today;
        std::vector<InsightItem> expected;
    };
    const InsightItem stale3{"alert", "3 位好友需要联系",
                             "有些朋友已经很久没有联系了，去打个招呼吧。", "users"};
    const InsightItem overdue2{"alert", "2 条提醒已过期",
                               "有些待办事项已经错过了，检查一下是否需要更新。", "bell"};
    const InsightItem today1{"observation", "今日 1 条待办", "今天有需要处理的提醒事项。",
                             "check-circle"};
    // Items come in a fixed order, stale persons, overdue reminders, today's reminders, then one
    // streak item; each count item appears only when its count is above zero and carries the count
    // in its title. The streak item is the award form from a current run of 3, the keep-going form
    // at 1 or 2, the restart form for a current run of 0 with a longest run of 40, and absent for
    // a Streak of {0, 0, none}.
    const Case cases[] = {
        {"nothing at all", {0, 0, std::nullopt}, 0, 0, 0, {}},
        {"all four, long streak",
         {5, 9, "2024-03-11"},
         3,
         2,
         1,
         {stale3,
          overdue2,
          today1,
          {"observation", "连续 5 天！", "保持这个节奏，你的社交网络正在健康增长。", "award"}}},
        {"streak of exactly three",
         {3, 3, "2024-03-11"},
         0,
         0,
         0,
         {{"observation", "连续 3 天！", "保持这个节奏，你的社交网络正在健康增长。", "award"}}},
        {"streak of two",
         {2, 2, "2024-03-11"},
         0,
         2,
         0,
         {overdue2,
          {"suggestion", "连续 2 天，继续加油", "坚持每天记录互动，形成习惯。", "trending-up"}}},
        {"streak of one",
         {1, 1, "2024-03-11"},
         0,
         0,
         1,
         {today1,
          {"suggestion", "连续 1 天，继续加油", "坚持每天记录互动，形成习惯。", "trending-up"}}},
        {"broken streak, longest not read",
         {0, 40, "2024-03-01"},
         3,
         0,
         0,
         {stale3,
          {"suggestion", "开始新的连续记录", "今天记录一次互动，重新开始连续的社交记录。",
           "flame"}}},
        {"fifty stale persons and nothing logged",
         {0, 0, std::nullopt},
         50,
         0,
         0,
         {{"alert", "50 位好友需要联系", "有些朋友已经很久没有联系了，去打个招呼吧。", "users"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same counts always give the same list, so equality checks order as well as content.
        EXPECT_EQ(GamificationService::generate_insights(c.streak, c.stale, c.overdue, c.due_today),
                  c.expected);
    }
}

TEST(GamificationServiceTest, AchievementsFollowTheirThresholdsAndReadTheClockPerItem) {
    struct Case {
        std::string name;
        std::int64_t current_streak;
        std::uint64_t interactions, persons, moods;
        std::vector<std::string> slugs;
    };
    // The cases pin each threshold: one and ten interactions, current runs of 3, 7 and 30 (the
    // longest run is fixed at 100 and never earns a streak item), three moods, and 50 and 100
    // persons. Items come in the order of the everything case, and one just below each threshold,
    // such as 9 interactions or 49 persons, earns nothing more.
    const Case cases[] = {
        {"nothing", 0, 0, 0, 0, {}},
        {"first interaction", 0, 1, 0, 0, {"first_interaction"}},
        {"nine interactions, two moods, 49 persons", 0, 9, 49, 2, {"first_interaction"}},
        {"ten interactions, three moods",
         0,
         10,
         0,
         3,
         {"first_interaction", "ten_interactions", "deep_conversations"}},
        {"streak of three", 3, 3, 0, 0, {"first_interaction", "streak_3"}},
        {"streak of seven", 7, 7, 0, 0, {"first_interaction", "streak_3", "streak_7"}},
        {"streak of thirty",
         30,
         30,
         0,
         1,
         {"first_interaction", "ten_interactions", "streak_3", "streak_7", "streak_30"}},
        {"fifty persons only", 0, 0, 50, 0, {"fifty_connections"}},
        {"a hundred persons", 0, 0, 100, 0, {"fifty_connections", "century_connections"}},
        {"everything",
         30,
         10,
         100,
         3,
         {"first_interaction", "ten_interactions", "streak_3", "streak_7", "streak_30",
          "deep_conversations", "fifty_connections", "century_connections"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int readings = 0;
        // The clock counts its readings and steps one second each time, adding 250 ms on even
        // readings, so an item's earned_at shows which reading it took.
        const Clock clock = [&] {
            ++readings;
            return time::Timestamp{1'710'158'400 + readings, readings % 2 ? 0u : 250'000'000u};
        };
        const Streak streak{c.current_streak, 100, "2024-03-11"};
        const auto items = GamificationService::check_achievements(streak, c.interactions,
                                                                   c.persons, c.moods, clock);
        std::vector<std::string> slugs;
        for (const AchievementItem& item : items)
            slugs.push_back(item.slug);
        EXPECT_EQ(slugs, c.slugs);
        // One reading per item, taken as the item is made, so items earned in one call can carry
        // different times.
        EXPECT_EQ(readings, static_cast<int>(items.size())) << "one clock reading per item";
        if (items.size() >= 2) {
            // A whole second is written without a fraction and a fraction as milliseconds, both
            // with +00:00, as the first reading gives 12:00:01 and the second 12:00:02.250.
            EXPECT_EQ(items[0].earned_at, "2024-03-11T12:00:01+00:00");
            EXPECT_EQ(items[1].earned_at, "2024-03-11T12:00:02.250+00:00");
        }
    }
    // With a clock fixed at the epoch, the full list pins each item's title and category as well
    // as its slug.
    const auto all =
        GamificationService::check_achievements({30, 30, "2024-03-11"}, 10, 100, 3, [] {
            return time::Timestamp{0, 0};
        });
    const std::vector<AchievementItem> expected = {
        {"first_interaction", "初次联系", "milestone", "1970-01-01T00:00:00+00:00"},
        {"ten_interactions", "社交达人", "milestone", "1970-01-01T00:00:00+00:00"},
        {"streak_3", "持续三天", "streak", "1970-01-01T00:00:00+00:00"},
        {"streak_7", "一周连击", "streak", "1970-01-01T00:00:00+00:00"},
        {"streak_30", "月度坚持", "streak", "1970-01-01T00:00:00+00:00"},
        {"deep_conversations", "深度交流", "mood", "1970-01-01T00:00:00+00:00"},
        {"fifty_connections", "五十人脉", "network", "1970-01-01T00:00:00+00:00"},
        {"century_connections", "世纪人脉", "network", "1970-01-01T00:00:00+00:00"},
    };
    EXPECT_EQ(all, expected);
}

}  // namespace
}  // namespace kithward_core::services::gamification_service
