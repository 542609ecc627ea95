// The today overview, "get_today_overview": counts of the user's entities, the five most
// recent interactions, the pending reminders due today, the overdue reminders and the
// persons not contacted for 60 days, in one read-only reply. The sections for projects,
// important dates and charts keep their shape and are never filled.
// Threading: runs on the command thread; stateless, it takes the workspace service's lock
// only inside its one scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/commands/activity/interactions.hpp"
#include "app/commands/activity/reminders.hpp"
#include "app/commands/domain/staleness.hpp"
#include "app/commands/people/people.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/briefs.hpp"
#include "app/commands/shared/common.hpp"
#include "app/state/app_state.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::today {

namespace json = kithward_core::json;

// A person is stale after this long without contact (domain/staleness.hpp).
using domain::kStaleAfterSeconds;
// How many interactions "recent_interactions" holds at most.
inline constexpr std::size_t kRecentInteractions = 5;

struct ImportantDateItem {
    std::int64_t person_id = 0;
    std::string person_name;
    std::string date_type;
    std::string date;
    std::int64_t days_left = 0;
};

// The project lists and the people to follow name projects and persons by the shared briefs.
using ProjectListItem = briefs::ProjectBrief;
using PersonOrganizationBrief = briefs::OrganizationBrief;
using RelatedPersonBrief = briefs::PersonTitleBrief;

struct ProjectRelatedPerson {
    ProjectListItem project;
    RelatedPersonBrief person;
    std::string role;
    std::int64_t influence_level = 0;
    std::optional<std::string> last_contact_at;
};

struct ChartDatum {
    std::string label;
    std::int64_t value = 0;
};

struct TrendDatum {
    std::string date;
    std::int64_t count = 0;
};

struct TodayCharts {
    std::vector<ChartDatum> relationship_type_distribution;
    std::vector<TrendDatum> interaction_trend_30d;
    std::vector<ChartDatum> reminder_status_distribution;
    std::vector<ChartDatum> project_status_distribution;
};

struct TodayOverview {
    std::int64_t person_count = 0;
    std::int64_t organization_count = 0;
    std::int64_t tag_count = 0;
    std::int64_t relationship_count = 0;
    std::int64_t interaction_count = 0;
    // Stored pending reminders, overdue ones included.
    std::int64_t pending_reminder_count = 0;
    // The lengths of today_reminders and overdue_reminders.
    std::int64_t today_reminder_count = 0;
    std::int64_t overdue_reminder_count = 0;
    std::vector<interactions::Interaction> recent_interactions;
    std::vector<reminders::Reminder> today_reminders;
    std::vector<reminders::Reminder> overdue_reminders;
    std::vector<persons::PersonListItem> stale_persons;
    std::vector<ImportantDateItem> important_dates;
    std::int64_t project_count = 0;
    std::int64_t active_project_count = 0;
    std::int64_t paused_project_count = 0;
    std::vector<ProjectListItem> recent_projects;
    std::vector<ProjectListItem> active_projects;
    std::vector<reminders::Reminder> project_reminders;
    std::vector<ProjectRelatedPerson> project_related_people_to_follow;
    TodayCharts charts;
};

// The argument "query" of "get_today_overview": the first and last moment of the user's
// calendar day as instants on the user's own clock ("…+08:00"), as the interactions
// filter sends a day. Without them the day is the one this machine's clock shows.
struct TodayQuery {
    std::optional<std::string> date_from;
    std::optional<std::string> date_to;
};

// The user's calendar day whose pending reminders are today's: its date on the user's
// clock and its first and last instant.
struct LocalDay {
    std::string date;
    kithward_core::time::Timestamp first;
    kithward_core::time::Timestamp last;

    bool operator==(const LocalDay&) const = default;
};

// The day `query` names, when both bounds are instants, the first not after the last and
// at most two days apart; else the day of this machine's clock at `now`.
LocalDay local_day(const TodayQuery& query, kithward_core::time::Timestamp now);
// The day of this machine's clock (its time zone) at `now`.
LocalDay local_day(kithward_core::time::Timestamp now);
// Whether a due text falls on `day`: an instant when it lies between the day's first and
// last moment, any other text (a bare date) when it begins with the day's date.
bool due_on(std::string_view due, const LocalDay& day);

constexpr auto record_fields(std::type_identity<TodayQuery>) {
    using T = TodayQuery;
    return common::fields("TodayQuery", field("date_from", &T::date_from),
                          field("date_to", &T::date_to));
}
constexpr auto record_fields(std::type_identity<ImportantDateItem>) {
    using I = ImportantDateItem;
    return common::fields(field("person_id", &I::person_id), field("person_name", &I::person_name),
                          field("date_type", &I::date_type), field("date", &I::date),
                          field("days_left", &I::days_left));
}
constexpr auto record_fields(std::type_identity<ProjectRelatedPerson>) {
    using P = ProjectRelatedPerson;
    return common::fields(field("project", &P::project), field("person", &P::person),
                          field("role", &P::role), field("influence_level", &P::influence_level),
                          field("last_contact_at", &P::last_contact_at));
}
constexpr auto record_fields(std::type_identity<ChartDatum>) {
    using C = ChartDatum;
    return common::fields(field("label", &C::label), field("value", &C::value));
}
constexpr auto record_fields(std::type_identity<TrendDatum>) {
    using T = TrendDatum;
    return common::fields(field("date", &T::date), field("count", &T::count));
}
constexpr auto record_fields(std::type_identity<TodayCharts>) {
    using T = TodayCharts;
    return common::fields(
        field("relationship_type_distribution", &T::relationship_type_distribution),
        field("interaction_trend_30d", &T::interaction_trend_30d),
        field("reminder_status_distribution", &T::reminder_status_distribution),
        field("project_status_distribution", &T::project_status_distribution));
}
constexpr auto record_fields(std::type_identity<TodayOverview>) {
    using T = TodayOverview;
    return common::fields(
        field("person_count", &T::person_count),
        field("organization_count", &T::organization_count), field("tag_count", &T::tag_count),
        field("relationship_count", &T::relationship_count),
        field("interaction_count", &T::interaction_count),
        field("pending_reminder_count", &T::pending_reminder_count),
        field("today_reminder_count", &T::today_reminder_count),
        field("overdue_reminder_count", &T::overdue_reminder_count),
        field("recent_interactions", &T::recent_interactions),
        field("today_reminders", &T::today_reminders),
        field("overdue_reminders", &T::overdue_reminders),
        field("stale_persons", &T::stale_persons), field("important_dates", &T::important_dates),
        field("project_count", &T::project_count),
        field("active_project_count", &T::active_project_count),
        field("paused_project_count", &T::paused_project_count),
        field("recent_projects", &T::recent_projects),
        field("active_projects", &T::active_projects),
        field("project_reminders", &T::project_reminders),
        field("project_related_people_to_follow", &T::project_related_people_to_follow),
        field("charts", &T::charts));
}

// The persons whose last contact (interactions::LastContacts) is missing or more than
// kStaleAfterSeconds before `now`, as list items (persons::Mapper): starred first, then
// higher importance, then that last contact (none first, then the earliest, as the items
// show it), then by name as the persons list orders names, then by id.
std::vector<persons::PersonListItem> collect_stale_persons(
    const common::ScannedWorkspace& workspace, kithward_core::time::Timestamp now);

// The overview against `now` and the user's day (tests pass a clock reading of their own);
// without a day, that of this machine's clock at `now`.
TodayOverview compute_today_overview(const common::ScannedWorkspace& workspace,
                                     kithward_core::time::Timestamp now, const LocalDay& day);
TodayOverview compute_today_overview(const common::ScannedWorkspace& workspace,
                                     kithward_core::time::Timestamp now);

// The reply of "get_today_overview" as JSON text: the written TodayOverview of
// compute_today_overview against the clock read once and the day `query` names. The text is
// kept between calls while the scan and the day are unchanged and the clock has not reached
// the next instant at which the overview could change (a pending reminder falling due, a
// person's last contact turning 60 days old); then it is answered again without computing
// anything. The text is written in ASCII (every other character as a \uXXXX escape: the
// same value), so that it is sent as it is kept.
CommandResult<common::ReplyText> get_today_overview_reply(const std::optional<TodayQuery>& query,
                                                          const AppState& state);
// The same against `now` and `day` (tests pass a clock reading of their own); without a
// day, that of this machine's clock at `now`.
common::ReplyText today_overview_reply(const common::ScannedWorkspace& workspace,
                                       kithward_core::time::Timestamp now, const LocalDay& day);
common::ReplyText today_overview_reply(const common::ScannedWorkspace& workspace,
                                       kithward_core::time::Timestamp now);

}  // namespace kithward_lib::commands::today
