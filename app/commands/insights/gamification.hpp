// The gamification commands of the page: "get_streak" and "tick_streak", "get_heatmap",
// "get_insights", "get_mood_stats", "get_achievements" and "check_achievements". Each one
// scans the workspace once, picks the documents it needs, works out the counts the
// gamification service takes and answers a reply record. All of them only read: "tick"
// and "check" record nothing.
// Every handler reads the current time from a Clock; the registry passes the system
// clock, tests a fixed one, so that a day boundary never depends on when a test runs.
// Threading: the handlers run on the command thread; the workspace service's lock is held
// only during the scan, the figures are computed afterwards on the call's own copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/commands/shared/common.hpp"
#include "app/state/app_state.hpp"
#include "core/json/json.hpp"
#include "core/services/gamification_service.hpp"

namespace kithward_lib::commands::gamification {

namespace json = kithward_core::json;
using Clock = kithward_core::services::gamification_service::Clock;

// The clock of the program: kithward_core::time::now.
Clock system_clock();

// Every record below writes all of its keys, in declaration order, absent values as null.

struct StreakData {
    std::int64_t current_streak = 0;
    std::int64_t longest_streak = 0;
    std::optional<std::string> last_active_date;
};
constexpr auto record_fields(std::type_identity<StreakData>) {
    using S = StreakData;
    return common::fields(field("current_streak", &S::current_streak),
                          field("longest_streak", &S::longest_streak),
                          field("last_active_date", &S::last_active_date));
}

struct HeatmapDatum {
    std::string date;
    std::int64_t count = 0;
};
constexpr auto record_fields(std::type_identity<HeatmapDatum>) {
    using H = HeatmapDatum;
    return common::fields(field("date", &H::date), field("count", &H::count));
}

using HeatmapResponse = common::ItemList<HeatmapDatum>;

struct InsightItem {
    std::string type;
    std::string title;
    std::string description;
    std::optional<std::string> icon;
    std::optional<std::string> action_label;
    std::optional<std::string> action_route;
};
constexpr auto record_fields(std::type_identity<InsightItem>) {
    using I = InsightItem;
    return common::fields(field("type", &I::type), field("title", &I::title),
                          field("description", &I::description), field("icon", &I::icon),
                          field("action_label", &I::action_label),
                          field("action_route", &I::action_route));
}

using InsightListResponse = common::ItemList<InsightItem>;

struct MoodStat {
    std::string mood;
    std::int64_t count = 0;
};
constexpr auto record_fields(std::type_identity<MoodStat>) {
    using M = MoodStat;
    return common::fields(field("mood", &M::mood), field("count", &M::count));
}

using MoodStatsResponse = common::ItemList<MoodStat>;

struct AchievementItem {
    std::string slug;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::string category;
    bool secret = false;
    std::optional<std::string> earned_at;
    std::optional<bool> seen;
};
constexpr auto record_fields(std::type_identity<AchievementItem>) {
    using A = AchievementItem;
    return common::fields(field("slug", &A::slug), field("name", &A::name),
                          field("description", &A::description), field("icon", &A::icon),
                          field("category", &A::category), field("secret", &A::secret),
                          field("earned_at", &A::earned_at), field("seen", &A::seen));
}

using AchievementListResponse = common::ItemList<AchievementItem>;

// The largest "days" the heat map serves; beyond it, or below 0, the call is refused.
inline constexpr std::int64_t kMaxHeatmapDays =
    kithward_core::services::gamification_service::kMaxHeatmapDays;
inline constexpr std::string_view kHeatmapDaysInvalid = "热力图天数必须在 0 到 36600 之间。";

// "get_streak" and "tick_streak".
CommandResult<StreakData> get_streak(const AppState& state, const Clock& clock);

// The widest clock offset the heat map accepts, in minutes either side of UTC (every
// offset in use lies within ±14 hours).
inline constexpr std::int64_t kMaxUtcOffsetMinutes = 18 * 60;
inline constexpr std::string_view kUtcOffsetInvalid = "时区偏移必须在 -1080 到 1080 分钟之间。";

// "get_heatmap": `days` 365 when absent; `person_id` is accepted and changes nothing. A
// `days` below 0 or above kMaxHeatmapDays fails with a validation error before the scan.
// With `utc_offset_minutes` the days are those of a clock that far east of UTC (the
// page's own calendar); without it, the date written in each "occurred_at" and UTC today.
CommandResult<HeatmapResponse> get_heatmap(std::optional<std::int64_t> days,
                                           std::optional<std::int64_t> person_id,
                                           const AppState& state, const Clock& clock);
CommandResult<HeatmapResponse> get_heatmap(std::optional<std::int64_t> days,
                                           std::optional<std::int64_t> person_id,
                                           std::optional<std::int64_t> utc_offset_minutes,
                                           const AppState& state, const Clock& clock);

// "get_insights": persons without an interaction in the last 91 days, non-completed
// reminders due before today and today (by the date written in "due_at"), the streak.
CommandResult<InsightListResponse> get_insights(const AppState& state, const Clock& clock);

// "get_mood_stats": highest count first, ties by the mood's bytes.
CommandResult<MoodStatsResponse> get_mood_stats(const AppState& state);

// "get_achievements"; "check_achievements" answers its items alone. One scan gives both
// the interactions and the number of persons.
CommandResult<AchievementListResponse> get_achievements(const AppState& state, const Clock& clock);

}  // namespace kithward_lib::commands::gamification
