/*
 * Turns stored activity into dashboard figures: calendar days and their dates, streaks, heatmap
 * windows, insight cards and achievements. Days are counted from the Unix epoch as sys_days.
 * utc_day floors seconds, so instants before the epoch still land on the right day, and
 * day_at_offset shifts by a UTC offset before flooring. streak_of_days and both heatmaps expect
 * input sorted ascending and search it with lower_bound. Both heatmaps build their list through
 * window_of, which caps the length at kMaxHeatmapDays and ends the window on today.
 * generate_insights and check_achievements only compare counts against fixed thresholds.
 */
#include "core/services/gamification_service.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace kithward_core::services::gamification_service {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr std::int64_t kSecondsPerDay = 86'400;

// Nothing checks that the bytes are digits; callers pass slices of text parse_rfc3339 has
// accepted, so "07" gives 7.
int digits_value(std::string_view text) {
    int value = 0;
    for (char c : text)
        value = value * 10 + (c - '0');
    return value;
}

}  // namespace

std::optional<sys_days> written_day(std::string_view text) {
    // The parser checks the whole text, the date included; once it accepts, the first ten
    // bytes are the date as written, "YYYY-MM-DD".
    if (!time::parse_rfc3339(text))
        return std::nullopt;
    return accepted_written_day(text);
}

// Precondition: parse_rfc3339 accepted text. Only bytes 0–3, 5–6 and 8–9 are read, so the day is
// the one written, with no conversion to UTC by the offset.
sys_days accepted_written_day(std::string_view text) {
    const std::chrono::year_month_day date{
        std::chrono::year{digits_value(text.substr(0, 4))},
        std::chrono::month{static_cast<unsigned>(digits_value(text.substr(5, 2)))},
        std::chrono::day{static_cast<unsigned>(digits_value(text.substr(8, 2)))}};
    return sys_days{date};
}

sys_days utc_day(time::Timestamp instant) {
    std::int64_t day = instant.seconds / kSecondsPerDay;
    // Division truncates toward zero, so this floors it: at -1 second, -1 / 86400 is 0 and the
    // remainder is -1, giving day -1.
    if (instant.seconds % kSecondsPerDay < 0)
        --day;
    return sys_days{days{day}};
}

sys_days day_at_offset(time::Timestamp instant, std::int32_t utc_offset_minutes) {
    // The offset in minutes becomes seconds before flooring, e.g. +480 adds 28800; the nanosecond
    // part is dropped.
    return utc_day(time::Timestamp{instant.seconds + std::int64_t(utc_offset_minutes) * 60, 0});
}

std::string date_text(sys_days day) {
    const std::chrono::year_month_day date{day};
    return fmt::format("{:04}-{:02}-{:02}", int(date.year()), unsigned(date.month()),
                       unsigned(date.day()));
}

Streak GamificationService::streak_of_days(std::span<const std::int64_t> sorted,
                                           time::Timestamp now) {
    if (sorted.empty())
        return Streak{};
    Streak streak;
    // Consecutive days back from today: a walk down the sorted days from today's place.
    const std::int64_t today = utc_day(now).time_since_epoch().count();
    // The streak counts only if today itself is present. With days {10, 11, 12} and today 12 the
    // walk counts 12, 11 and 10 and stops at the first entry; with today 13, lower_bound finds
    // nothing equal and current stays 0.
    auto at = std::lower_bound(sorted.begin(), sorted.end(), today);
    for (std::int64_t day = today; at != sorted.end() && *at == day; --day) {
        ++streak.current;
        if (at == sorted.begin())
            break;
        --at;
    }

    // The longest run over the whole list, restarting at each gap: {3, 4, 6, 7, 8} gives 3.
    std::int64_t run = 1;
    streak.longest = 1;
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        run = sorted[i] == sorted[i - 1] + 1 ? run + 1 : 1;
        streak.longest = std::max(streak.longest, run);
    }
    // The last entry is the latest day because the input is sorted.
    streak.last_active_date = date_text(sys_days{days{sorted.back()}});
    return streak;
}

namespace {

// The window's data from the count of each of its days.
template <typename CountOf>
std::vector<HeatmapDatum> window_of(std::uint32_t days_in_window, sys_days today,
                                    CountOf count_of) {
    const std::uint32_t window = std::min(days_in_window, kMaxHeatmapDays);
    if (window == 0)
        return {};
    // A window of 7 covers today minus 6 through today; window is at least 1 here, so window - 1
    // cannot wrap.
    const sys_days start = today - days{window - 1};
    std::vector<HeatmapDatum> heatmap;
    heatmap.reserve(window);
    for (std::uint32_t i = 0; i < window; ++i)
        heatmap.push_back(HeatmapDatum{date_text(start + days{i}), count_of(start + days{i})});
    return heatmap;
}

}  // namespace

std::vector<HeatmapDatum> GamificationService::heatmap_of_days(
    std::span<const std::pair<std::int64_t, std::uint64_t>> day_counts,
    std::uint32_t days_in_window, time::Timestamp now) {
    return window_of(days_in_window, utc_day(now), [&](sys_days day) -> std::uint64_t {
        const std::int64_t n = day.time_since_epoch().count();
        // day_counts must be sorted by day; pairing n with 0 finds the first entry for day n or
        // later, and a missing day counts 0.
        auto it = std::lower_bound(day_counts.begin(), day_counts.end(),
                                   std::pair<std::int64_t, std::uint64_t>(n, 0));
        return it != day_counts.end() && it->first == n ? it->second : 0;
    });
}

std::vector<HeatmapDatum> GamificationService::heatmap_of_instants(
    std::span<const std::int64_t> seconds, std::uint32_t days_in_window, time::Timestamp now,
    std::int32_t utc_offset_minutes) {
    // A day of that clock holds the instants from its first second, shifted back by the
    // offset, to the next day's (day_at_offset reads whole seconds).
    const std::int64_t offset = std::int64_t(utc_offset_minutes) * 60;
    return window_of(
        days_in_window, day_at_offset(now, utc_offset_minutes), [&](sys_days day) -> std::uint64_t {
            // The first second of local day `day` in UTC seconds: with offset +28800, local day d
            // starts at d * 86400 - 28800.
            const std::int64_t from = day.time_since_epoch().count() * kSecondsPerDay - offset;
            // The distance between the two bounds counts the sorted instants in [from, from +
            // 86400).
            return static_cast<std::uint64_t>(
                std::lower_bound(seconds.begin(), seconds.end(), from + kSecondsPerDay) -
                std::lower_bound(seconds.begin(), seconds.end(), from));
        });
}

std::vector<InsightItem> GamificationService::generate_insights(const Streak& streak,
                                                                std::uint64_t stale_count,
                                                                std::uint64_t overdue_count,
                                                                std::uint64_t due_today_count) {
    // Cards come in a fixed order: stale friends, overdue, due today, then at most one streak
    // card.
    std::vector<InsightItem> cards;
    if (stale_count > 0) {
        cards.push_back({"alert", fmt::format("{} 位好友需要联系", stale_count),
                         "有些朋友已经很久没有联系了，去打个招呼吧。", "users"});
    }
    if (overdue_count > 0) {
        cards.push_back({"alert", fmt::format("{} 条提醒已过期", overdue_count),
                         "有些待办事项已经错过了，检查一下是否需要更新。", "bell"});
    }
    if (due_today_count > 0) {
        cards.push_back({"observation", fmt::format("今日 {} 条待办", due_today_count),
                         "今天有需要处理的提醒事项。", "check-circle"});
    }
    if (streak.current >= 3) {
        cards.push_back({"observation", fmt::format("连续 {} 天！", streak.current),
                         "保持这个节奏，你的社交网络正在健康增长。", "award"});
    } else if (streak.current >= 1) {
        cards.push_back({"suggestion", fmt::format("连续 {} 天，继续加油", streak.current),
                         "坚持每天记录互动，形成习惯。", "trending-up"});
    } else if (streak.last_active_date) {
        cards.push_back({"suggestion", "开始新的连续记录",
                         "今天记录一次互动，重新开始连续的社交记录。", "flame"});
    }
    return cards;
}

std::vector<AchievementItem> GamificationService::check_achievements(
    const Streak& streak, std::uint64_t interaction_count, std::uint64_t person_count,
    std::uint64_t mood_count, const Clock& clock) {
    struct Rule {
        std::string_view slug;
        std::string_view name;
        std::string_view category;
        bool earned;
    };
    // Each condition is evaluated when the table is built; earned items come out in table order.
    const Rule rules[] = {
        {"first_interaction", "初次联系", "milestone", interaction_count >= 1},
        {"ten_interactions", "社交达人", "milestone", interaction_count >= 10},
        {"streak_3", "持续三天", "streak", streak.current >= 3},
        {"streak_7", "一周连击", "streak", streak.current >= 7},
        {"streak_30", "月度坚持", "streak", streak.current >= 30},
        {"deep_conversations", "深度交流", "mood", mood_count >= 3},
        {"fifty_connections", "五十人脉", "network", person_count >= 50},
        {"century_connections", "世纪人脉", "network", person_count >= 100},
    };
    std::vector<AchievementItem> earned;
    for (const Rule& rule : rules) {
        if (rule.earned) {
            // clock() is called once per earned item, so their timestamps may differ slightly.
            earned.push_back({std::string(rule.slug), std::string(rule.name),
                              std::string(rule.category), time::format_offset(clock())});
        }
    }
    return earned;
}

}  // namespace kithward_core::services::gamification_service
