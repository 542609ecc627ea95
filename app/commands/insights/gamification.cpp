#include "app/commands/insights/gamification.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "app/commands/shared/common.hpp"
#include "core/error/error.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::gamification {

namespace {

namespace service = kithward_core::services::gamification_service;
using common::string_field;
using service::GamificationService;

// An interaction counts as recent contact while its age, in whole seconds, is at most
// this: anything less than 91 days old, and anything dated in the future.
constexpr std::int64_t kRecentContactSeconds = 7'862'399;
constexpr std::int64_t kDefaultHeatmapDays = 365;

// (now - then) truncated towards zero to whole seconds, without overflow for any two
// instants the calendar holds.
std::int64_t whole_seconds_between(time::Timestamp then, time::Timestamp now) {
    std::int64_t seconds = now.seconds - then.seconds;
    const std::int64_t nanos = std::int64_t(now.nanos) - std::int64_t(then.nanos);
    if (seconds > 0 && nanos < 0)
        --seconds;
    else if (seconds < 0 && nanos > 0)
        ++seconds;
    return seconds;
}

// Whether a contact at `newest` is recent at `now`. The age only grows as the contact
// gets older, so a person's newest contact decides.
bool recent(time::Timestamp newest, time::Timestamp now) {
    return whole_seconds_between(newest, now) <= kRecentContactSeconds;
}

StreakData streak_data(const service::Streak& streak) {
    return StreakData{streak.current, streak.longest, streak.last_active_date};
}

// The persons' newest contacts of one scan, kept under the persons' and interactions' marks:
// whether a person is stale then takes one search per clock instead of a look-up per person.
struct NewestContacts {
    // What `counted` holds for a person no interaction names exactly: no instant has
    // these nanoseconds.
    static constexpr time::Timestamp kNever{std::numeric_limits<std::int64_t>::min(), 0xFFFF'FFFFu};
    std::uint64_t never = 0;             // persons no interaction names exactly
    std::vector<time::Timestamp> known;  // the others' newest contacts, ascending
    // What they were counted from: the marks, the persons' document marks, and each
    // person's newest contact as counted (kNever for none), by place; the persons' run of
    // the scan is in id order, each id once, so that after a write only the persons it
    // touched are counted again, each found by its id among the scan's persons.
    std::uint64_t person_mark = 0;
    std::uint64_t interaction_mark = 0;
    scan_facts::KindMarks person_marks;
    std::vector<time::Timestamp> counted;
    bool by_id = true;

    void count(time::Timestamp newest, bool in) {
        if (newest == kNever) {
            never = in ? never + 1 : never - 1;
        } else if (in) {
            known.insert(std::upper_bound(known.begin(), known.end(), newest), newest);
        } else {
            known.erase(std::lower_bound(known.begin(), known.end(), newest));
        }
    }
};

time::Timestamp newest_of(const scan_facts::InteractionFacts& facts,
                          const kithward_core::Uuid& person) {
    const auto newest = facts.newest_named_exactly.find(person);
    return newest == facts.newest_named_exactly.end() ? NewestContacts::kNever : newest->second;
}

// Whether the persons around `at` (a place of the scan's persons) stand in strict id order.
bool in_id_order_around(const common::Documents& persons, std::size_t at) {
    const auto before = [&](std::size_t a, std::size_t b) {
        return persons[a]->envelope.id.bytes < persons[b]->envelope.id.bytes;
    };
    return (at == 0 || before(at - 1, at)) && (at + 1 >= persons.size() || before(at, at + 1));
}

// The persons that changed since `kept` was counted taken out and the ones that came
// counted, from the interactions' facts as they are now; false when too many changed.
bool take_in_persons(NewestContacts& kept, const common::ScannedWorkspace& workspace,
                     const scan_facts::InteractionFacts& facts) {
    const auto change = kept.person_marks.follow(workspace, core_ws::EntityKind::Person);
    if (!change)
        return false;
    const auto persons = workspace.of_kind(core_ws::EntityKind::Person);
    change->for_each_gone([&](std::uint32_t place) { kept.count(kept.counted[place], false); });
    std::vector<time::Timestamp> came;
    came.reserve(change->came_count());
    change->for_each_came([&](std::uint32_t place) {
        const time::Timestamp newest = newest_of(facts, persons[place]->envelope.id);
        kept.count(newest, true);
        came.push_back(newest);
        // The persons' run stays in id order; the neighbours of each one that came say
        // whether it kept it.
        if (!in_id_order_around(persons, place))
            kept.by_id = false;
    });
    change->splice(kept.counted, std::move(came));
    return true;
}

// Persons whose newest contact is missing or not recent at `now`.
std::uint64_t stale_persons(const common::ScannedWorkspace& workspace,
                            const scan_facts::InteractionFacts& facts, time::Timestamp now) {
    const auto& marks = workspace.marks();
    const std::uint64_t person_mark = marks.of(core_ws::EntityKind::Person);
    const std::uint64_t interaction_mark = marks.of(core_ws::EntityKind::Interaction);
    const auto contacts = workspace.updated<NewestContacts>(
        {person_mark, interaction_mark},
        [&](NewestContacts& kept) {
            // The facts must be those counted or brought up from them by the updates they
            // keep: then only the persons those updates touched can count otherwise,
            // besides the persons that changed.
            if (!kept.by_id || kept.interaction_mark == 0)
                return false;
            const auto updates = scan_facts::updates_since(facts, kept.interaction_mark);
            if (!updates)
                return false;
            if (kept.person_mark != person_mark) {
                if (!take_in_persons(kept, workspace, facts))
                    return false;
                kept.person_mark = person_mark;
            }
            const auto persons = workspace.of_kind(core_ws::EntityKind::Person);
            for (const scan_facts::InteractionFacts::Update& update : *updates) {
                for (const kithward_core::Uuid& id : update.touched) {
                    const auto at = std::lower_bound(
                        persons.begin(), persons.end(), id.bytes,
                        [](const core_ws::EntityDocument* person, const auto& bytes) {
                            return person->envelope.id.bytes < bytes;
                        });
                    if (at == persons.end() || (*at)->envelope.id.bytes != id.bytes)
                        continue;
                    time::Timestamp& counted =
                        kept.counted[static_cast<std::size_t>(at - persons.begin())];
                    const time::Timestamp newest = newest_of(facts, id);
                    if (counted == newest)
                        continue;
                    kept.count(counted, false);
                    kept.count(newest, true);
                    counted = newest;
                }
            }
            kept.interaction_mark = interaction_mark;
            return true;
        },
        [&] {
            // Person links are compared as written: an upper-case UUID names nobody.
            NewestContacts kept;
            kept.person_mark = person_mark;
            kept.interaction_mark = interaction_mark;
            const auto persons = workspace.of_kind(core_ws::EntityKind::Person);
            kept.person_marks = scan_facts::KindMarks(workspace, core_ws::EntityKind::Person);
            reserve_room(kept.counted, persons.size());
            for (std::size_t place = 0; place < persons.size(); ++place) {
                const time::Timestamp newest = newest_of(facts, persons[place]->envelope.id);
                if (newest == NewestContacts::kNever)
                    ++kept.never;
                else
                    kept.known.push_back(newest);
                if (place > 0 &&
                    !(persons[place - 1]->envelope.id.bytes < persons[place]->envelope.id.bytes))
                    kept.by_id = false;
                kept.counted.push_back(newest);
            }
            std::ranges::sort(kept.known);
            return kept;
        });
    // An older contact is never more recent: those not recent come first.
    const auto recent_from = std::ranges::partition_point(
        contacts->known, [&](time::Timestamp newest) { return !recent(newest, now); });
    return contacts->never + static_cast<std::uint64_t>(recent_from - contacts->known.begin());
}

// The days the open reminders of one scan are due (not completed, a due text with a day),
// ascending, kept under the reminders' mark; with each reminder's day by place and the
// document marks, so that a write of a few reminders takes out and puts in their days alone.
struct DueDays {
    std::vector<std::chrono::sys_days> days;
    std::vector<std::optional<std::chrono::sys_days>> by_place;
    std::vector<std::uint64_t> marks;
};

std::optional<std::chrono::sys_days> due_day(const core_ws::EntityDocument& reminder) {
    const auto* status = string_field(reminder, "status");
    if (status != nullptr && *status == "completed")
        return std::nullopt;
    const auto* due_at = string_field(reminder, "due_at");
    return due_at ? service::written_day(*due_at) : std::nullopt;
}

std::shared_ptr<const DueDays> due_days(const common::ScannedWorkspace& workspace) {
    const auto& reminders = workspace.of_kind(core_ws::EntityKind::Reminder);
    return workspace.updated<DueDays>(
        {workspace.marks().of(core_ws::EntityKind::Reminder)},
        [&](DueDays& kept) {
            const auto change =
                scan_facts::change_since(kept.marks, workspace, core_ws::EntityKind::Reminder);
            if (!change)
                return false;
            change->for_each_gone([&](std::uint32_t place) {
                if (const auto day = kept.by_place[place])
                    kept.days.erase(std::ranges::lower_bound(kept.days, *day));
            });
            std::vector<std::optional<std::chrono::sys_days>> came;
            came.reserve(change->came_count());
            change->for_each_came([&](std::uint32_t place) {
                const auto day = due_day(*reminders[place]);
                if (day)
                    kept.days.insert(std::ranges::upper_bound(kept.days, *day), *day);
                came.push_back(day);
            });
            change->splice(kept.by_place, std::move(came));
            change->splice_marks(kept.marks, workspace.kind_marks(core_ws::EntityKind::Reminder));
            return true;
        },
        [&] {
            DueDays kept;
            assign_with_room(kept.marks, workspace.kind_marks(core_ws::EntityKind::Reminder));
            kept.by_place.reserve(reminders.size());
            for (const core_ws::EntityDocument* reminder : reminders) {
                kept.by_place.push_back(due_day(*reminder));
                if (kept.by_place.back())
                    kept.days.push_back(*kept.by_place.back());
            }
            std::ranges::sort(kept.days);
            return kept;
        });
}

}  // namespace

Clock system_clock() {
    return [] { return time::now(); };
}

CommandResult<StreakData> get_streak(const AppState& state, const Clock& clock) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const auto facts = scan_facts::interactions(workspace);
    return streak_data(GamificationService::streak_of_days(facts->days, clock()));
}

CommandResult<HeatmapResponse> get_heatmap(std::optional<std::int64_t> days,
                                           std::optional<std::int64_t> person_id,
                                           const AppState& state, const Clock& clock) {
    return get_heatmap(days, person_id, std::nullopt, state, clock);
}

CommandResult<HeatmapResponse> get_heatmap(std::optional<std::int64_t> days,
                                           std::optional<std::int64_t> /*person_id*/,
                                           std::optional<std::int64_t> utc_offset_minutes,
                                           const AppState& state, const Clock& clock) {
    const std::int64_t window = days.value_or(kDefaultHeatmapDays);
    if (window < 0 || window > kMaxHeatmapDays) {
        return std::unexpected(
            CommandError::from(kithward_core::AppError::validation(kHeatmapDaysInvalid)));
    }
    if (utc_offset_minutes && (*utc_offset_minutes < -kMaxUtcOffsetMinutes ||
                               *utc_offset_minutes > kMaxUtcOffsetMinutes)) {
        return std::unexpected(
            CommandError::from(kithward_core::AppError::validation(kUtcOffsetInvalid)));
    }
    auto workspace = KW_TRY(common::scan_workspace(state));
    const auto facts = scan_facts::interactions(workspace);
    const auto window_days = static_cast<std::uint32_t>(window);
    auto counted = utc_offset_minutes ? GamificationService::heatmap_of_instants(
                                            facts->instants, window_days, clock(),
                                            static_cast<std::int32_t>(*utc_offset_minutes))
                                      : GamificationService::heatmap_of_days(facts->day_counts,
                                                                             window_days, clock());
    HeatmapResponse response;
    response.items.reserve(counted.size());
    for (service::HeatmapDatum& datum : counted) {
        response.items.push_back(
            HeatmapDatum{std::move(datum.date), static_cast<std::int64_t>(datum.count)});
    }
    return response;
}

CommandResult<InsightListResponse> get_insights(const AppState& state, const Clock& clock) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const auto facts = scan_facts::interactions(workspace);
    const time::Timestamp now = clock();
    const auto today = service::utc_day(now);
    const service::Streak streak = GamificationService::streak_of_days(facts->days, now);

    const std::uint64_t stale = stale_persons(workspace, *facts, now);
    const auto due = due_days(workspace);
    const auto today_from = std::ranges::lower_bound(due->days, today);
    const auto today_to = std::upper_bound(today_from, due->days.end(), today);
    const auto overdue = static_cast<std::uint64_t>(today_from - due->days.begin());
    const auto due_today = static_cast<std::uint64_t>(today_to - today_from);

    InsightListResponse response;
    for (service::InsightItem& card :
         GamificationService::generate_insights(streak, stale, overdue, due_today)) {
        response.items.push_back(InsightItem{std::move(card.kind), std::move(card.title),
                                             std::move(card.description), std::move(card.icon),
                                             std::nullopt, std::nullopt});
    }
    return response;
}

CommandResult<MoodStatsResponse> get_mood_stats(const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    MoodStatsResponse response;
    for (const service::MoodStat& stat : scan_facts::interactions(workspace)->moods)
        response.items.push_back(MoodStat{stat.mood, static_cast<std::int64_t>(stat.count)});
    return response;
}

CommandResult<AchievementListResponse> get_achievements(const AppState& state, const Clock& clock) {
    // One scan answers both the interactions and the persons, so the two counts describe
    // the same moment of the workspace.
    auto workspace = KW_TRY(common::scan_workspace(state));
    const auto& interactions = workspace.of_kind(core_ws::EntityKind::Interaction);
    const auto facts = scan_facts::interactions(workspace);
    const service::Streak streak = GamificationService::streak_of_days(facts->days, clock());
    const std::uint64_t persons = workspace.of_kind(core_ws::EntityKind::Person).size();

    AchievementListResponse response;
    for (service::AchievementItem& item : GamificationService::check_achievements(
             streak, interactions.size(), persons, facts->moods.size(), clock)) {
        response.items.push_back(AchievementItem{
            std::move(item.slug), std::move(item.name), std::nullopt, std::nullopt,
            std::move(item.category), false, std::move(item.earned_at), std::nullopt});
    }
    return response;
}

}  // namespace kithward_lib::commands::gamification
