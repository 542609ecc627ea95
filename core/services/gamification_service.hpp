// The figures that encourage the user to keep in touch, computed from logged interactions:
// the contact streak, a per-day heat map, up to four insight cards, the achievements
// earned so far and mood statistics. Stateless: every function works only on its
// arguments, and the current time is one of them (the commands pass the system clock,
// tests a fixed one), so the same inputs always give the same figures.
// Threading: pure functions over caller-owned data; any thread, no locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time/time.hpp"
#include "core/workspace/types.hpp"

namespace kithward_core::services::gamification_service {

// Where achievement times come from: read once per achievement.
using Clock = std::function<time::Timestamp()>;

// The longest heat-map window served: a hundred years and a bit. Longer windows would
// cost memory without bound and could leave the calendar's range.
inline constexpr std::uint32_t kMaxHeatmapDays = 36'600;

struct Streak {
    std::int64_t current = 0;
    std::int64_t longest = 0;
    std::optional<std::string> last_active_date;  // "%Y-%m-%d"

    bool operator==(const Streak&) const = default;
};

struct HeatmapDatum {
    std::string date;  // "%Y-%m-%d"
    std::uint64_t count = 0;

    bool operator==(const HeatmapDatum&) const = default;
};

struct InsightItem {
    std::string kind;  // "alert", "observation" or "suggestion"
    std::string title;
    std::string description;
    std::string icon;

    bool operator==(const InsightItem&) const = default;
};

struct AchievementItem {
    std::string slug;
    std::string name;
    std::string category;   // "milestone", "streak", "mood" or "network"
    std::string earned_at;  // RFC 3339 in UTC ending in "+00:00"

    bool operator==(const AchievementItem&) const = default;
};

struct MoodStat {
    std::string mood;
    std::uint64_t count = 0;

    bool operator==(const MoodStat&) const = default;
};

// The calendar date written in an RFC 3339 date-time, in the text's own offset: both
// "2024-03-10T23:30:00+08:00" and "2024-03-10T23:30:00-05:00" fall on 10 March. None when
// the text is not a complete, valid date-time (a bare date included).
std::optional<std::chrono::sys_days> written_day(std::string_view text);
// The same for a text time::parse_rfc3339 has accepted already, without parsing it again.
std::chrono::sys_days accepted_written_day(std::string_view text);
// The UTC calendar date of an instant.
std::chrono::sys_days utc_day(time::Timestamp instant);
// The calendar date an instant shows on a clock `utc_offset_minutes` east of UTC.
std::chrono::sys_days day_at_offset(time::Timestamp instant, std::int32_t utc_offset_minutes);
// "%Y-%m-%d".
std::string date_text(std::chrono::sys_days day);

class GamificationService {
  public:
    // From the active days (days since the epoch), ascending, each once. Current streak:
    // consecutive active days ending today (0 when today has none). Longest streak: the
    // longest run among all active days, later days included. Last active date: the latest
    // active day, even one after today.
    static Streak streak_of_days(std::span<const std::int64_t> days, time::Timestamp now);

    // Exactly `days` entries (at most kMaxHeatmapDays; more are cut to it), oldest first,
    // ending with today's UTC date, from each written day (days since the epoch) with its
    // count, ascending; days without interactions count 0.
    static std::vector<HeatmapDatum> heatmap_of_days(
        std::span<const std::pair<std::int64_t, std::uint64_t>> day_counts, std::uint32_t days,
        time::Timestamp now);
    // The same window counted on the calendar of a clock `utc_offset_minutes` east of UTC,
    // from the whole seconds of every parsed "occurred_at" instant, ascending: an
    // interaction falls on the date its instant shows on that clock, whatever offset its
    // text carries, and the window ends with that clock's today. This is how the page
    // counts the user's own days.
    static std::vector<HeatmapDatum> heatmap_of_instants(std::span<const std::int64_t> seconds,
                                                         std::uint32_t days, time::Timestamp now,
                                                         std::int32_t utc_offset_minutes);

    // The cards in slot order: stale persons, overdue reminders, reminders due today, then
    // one card about the current streak (none when nothing was ever logged).
    static std::vector<InsightItem> generate_insights(const Streak& streak,
                                                      std::uint64_t stale_count,
                                                      std::uint64_t overdue_count,
                                                      std::uint64_t due_today_count);

    // The achievements whose condition holds now, in table order, each stamped with a
    // fresh reading of `clock`. Nothing is remembered: a broken streak loses its badges.
    static std::vector<AchievementItem> check_achievements(const Streak& streak,
                                                           std::uint64_t interaction_count,
                                                           std::uint64_t person_count,
                                                           std::uint64_t mood_count,
                                                           const Clock& clock);
};

}  // namespace kithward_core::services::gamification_service
