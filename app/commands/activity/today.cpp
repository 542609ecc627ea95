#include "app/commands/activity/today.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/commands/activity/today_detail.hpp"
#include "app/commands/scan/list_facts.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "core/services/gamification_service.hpp"

namespace kithward_lib::commands::today {

namespace gamification_service = kithward_core::services::gamification_service;

namespace {

using core_ws::EntityDocument;
using core_ws::EntityKind;
using detail::ChosenReminders;
using detail::PendingReminders;

// The list of `pending` the reminder belongs in by its stored status; none for the others.
std::vector<std::pair<std::size_t, std::string>>* list_of(PendingReminders& pending,
                                                          const EntityDocument& reminder) {
    const std::string status = reminders::stored_status(reminder);
    return status == "pending"   ? &pending.due
           : status == "overdue" ? &pending.stored_overdue
                                 : nullptr;
}

// Lists the reminder at `place` where it belongs (pending_before).
void list_pending(PendingReminders& pending, const EntityDocument& reminder, std::size_t place) {
    auto* list = list_of(pending, reminder);
    if (list == nullptr)
        return;
    std::pair<std::size_t, std::string> entry(place, reminders::stored_due_at(reminder));
    list->insert(std::lower_bound(list->begin(), list->end(), entry, detail::pending_before),
                 std::move(entry));
}

// Notes in `pending` (still of the earlier marks, `pending.marks`) the documents `change`
// took out and put in on the way to `marks`, those of the kind mark `kind_mark`.
void note_moved(PendingReminders& pending, const KindChange& change,
                const std::vector<std::uint64_t>& marks, std::uint64_t kind_mark) {
    auto& moved = pending.last;
    moved.from = pending.kind_mark;
    moved.gone.clear();
    moved.came.clear();
    std::vector<std::uint64_t> came_marks;
    change.for_each_gone([&](std::uint32_t place) { moved.gone.push_back(pending.marks[place]); });
    change.for_each_came([&](std::uint32_t place) { came_marks.push_back(marks[place]); });
    std::sort(moved.gone.begin(), moved.gone.end());
    std::vector<std::uint64_t> came_sorted = came_marks;
    std::sort(came_sorted.begin(), came_sorted.end());
    std::size_t i = 0;
    change.for_each_came([&](std::uint32_t place) {
        if (!std::binary_search(moved.gone.begin(), moved.gone.end(), came_marks[i++]))
            moved.came.push_back(place);
    });
    std::erase_if(moved.gone, [&](std::uint64_t mark) {
        return std::binary_search(came_sorted.begin(), came_sorted.end(), mark);
    });
    pending.kind_mark = kind_mark;
}

const PendingReminders& pending_reminders(const common::ScannedWorkspace& workspace,
                                          std::shared_ptr<const PendingReminders>& holder) {
    const auto& documents = workspace.of_kind(EntityKind::Reminder);
    const std::uint64_t kind_mark = workspace.marks().of(EntityKind::Reminder);
    holder = workspace.updated<PendingReminders>(
        {kind_mark},
        [&](PendingReminders& pending) {
            const auto change =
                scan_facts::change_since(pending.marks, workspace, EntityKind::Reminder);
            if (!change)
                return false;
            const auto& marks = workspace.document_marks(EntityKind::Reminder);
            note_moved(pending, *change, marks, kind_mark);
            // The places that stay keep their order, and with it the lists theirs.
            for (auto* list : {&pending.due, &pending.stored_overdue}) {
                std::erase_if(*list, [&](const auto& entry) {
                    return change->gone(static_cast<std::uint32_t>(entry.first));
                });
                for (auto& entry : *list)
                    entry.first = change->moved(static_cast<std::uint32_t>(entry.first));
            }
            change->for_each_came(
                [&](std::uint32_t place) { list_pending(pending, *documents[place], place); });
            assign_with_room(pending.marks, marks);
            return true;
        },
        [&] {
            PendingReminders pending;
            for (std::size_t i = 0; i < documents.size(); ++i) {
                if (auto* list = list_of(pending, *documents[i]))
                    list->emplace_back(i, reminders::stored_due_at(*documents[i]));
            }
            for (auto* list : {&pending.due, &pending.stored_overdue})
                std::sort(list->begin(), list->end(), detail::pending_before);
            pending.marks = workspace.document_marks(EntityKind::Reminder);
            pending.kind_mark = kind_mark;
            return pending;
        });
    return *holder;
}

}  // namespace

namespace detail {

constexpr std::int64_t kSecondsPerDay = 86'400;

std::vector<interactions::Interaction> recent_interactions(
    const common::ScannedWorkspace& workspace, std::size_t limit) {
    const auto& documents = workspace.of_kind(EntityKind::Interaction);
    const auto places = scan_facts::newest_interactions(workspace, limit);
    std::vector<interactions::Interaction> recent;
    recent.reserve(places.size());
    for (std::uint32_t place : places) {
        recent.push_back(interactions::doc_to_interaction(*documents[place], workspace));
    }
    return recent;
}

ChosenReminders choose_reminders(const common::ScannedWorkspace& workspace, const LocalDay& day,
                                 std::string_view now_text, bool list_overdue) {
    const auto& documents = workspace.of_kind(EntityKind::Reminder);
    ChosenReminders chosen;
    const PendingReminders& listable = pending_reminders(workspace, chosen.pending);
    // Both lists are in the order the overview lists them in: today's reminders are those
    // of the run of due texts that may fall on the user's day, the overdue ones the run of
    // due texts before now (past those left empty) merged with every stored "overdue". A
    // text's written date lies at most a day either side of the UTC dates of the day's
    // moments (an offset is less than a day), so the run starts a day before the first
    // moment's UTC date and ends two days after the last one's.
    const auto& due = listable.due;
    const std::string lowest = time::format_date({day.first.seconds - kSecondsPerDay, 0});
    const std::string beyond = time::format_date({day.last.seconds + 2 * kSecondsPerDay, 0});
    for (auto it = std::partition_point(due.begin(), due.end(),
                                        [&](const auto& entry) { return entry.second < lowest; });
         it != due.end() && it->second < beyond; ++it) {
        if (due_on(it->second, day))
            chosen.due_today.push_back({it->second, documents[it->first], it->first});
    }
    const auto past = std::partition_point(due.begin(), due.end(),
                                           [](const auto& entry) { return entry.second.empty(); });
    const auto before_now = std::partition_point(
        past, due.end(), [&](const auto& entry) { return entry.second < now_text; });
    const auto& stored = listable.stored_overdue;
    chosen.overdue_count = static_cast<std::size_t>(before_now - past) + stored.size();
    if (!list_overdue)
        return chosen;
    chosen.overdue.reserve(static_cast<std::size_t>(before_now - past) + stored.size());
    auto a = past;
    auto b = stored.begin();
    while (a != before_now || b != stored.end()) {
        const bool from_due = b == stored.end() || (a != before_now && pending_before(*a, *b));
        const auto& entry = from_due ? *a++ : *b++;
        chosen.overdue.push_back({entry.second, documents[entry.first], entry.first});
    }
    return chosen;
}

std::vector<std::pair<std::size_t, std::uint32_t>> overdue_places(
    const common::ScannedWorkspace& workspace, const PendingReminders& pending,
    std::string_view now_text, const std::vector<std::uint32_t>& places) {
    const auto& documents = workspace.of_kind(EntityKind::Reminder);
    const auto& due = pending.due;
    const auto& stored = pending.stored_overdue;
    const auto past = std::partition_point(due.begin(), due.end(),
                                           [](const auto& entry) { return entry.second.empty(); });
    const auto before_now = std::partition_point(
        past, due.end(), [&](const auto& entry) { return entry.second < now_text; });
    std::vector<std::pair<std::size_t, std::uint32_t>> listed;
    for (const std::uint32_t place : places) {
        const EntityDocument& reminder = *documents[place];
        const std::string status = reminders::stored_status(reminder);
        std::pair<std::size_t, std::string> entry(place, reminders::stored_due_at(reminder));
        if (status == "pending" ? entry.second.empty() || !(entry.second < now_text)
                                : status != "overdue")
            continue;
        // The list merges the two runs by the one order they share: an entry's place in it
        // is the number of entries of either run before it.
        const auto in_due = std::lower_bound(past, before_now, entry, pending_before) - past;
        const auto in_stored =
            std::lower_bound(stored.begin(), stored.end(), entry, pending_before) - stored.begin();
        listed.emplace_back(static_cast<std::size_t>(in_due + in_stored), place);
    }
    std::sort(listed.begin(), listed.end());
    return listed;
}

TodayOverview overview_head(const common::ScannedWorkspace& workspace,
                            const ChosenReminders& chosen, bool with_recent) {
    auto count = [&](EntityKind kind) {
        return static_cast<std::int64_t>(workspace.of_kind(kind).size());
    };
    TodayOverview overview;
    overview.person_count = count(EntityKind::Person);
    overview.organization_count = count(EntityKind::Organization);
    overview.tag_count = count(EntityKind::Tag);
    overview.interaction_count = count(EntityKind::Interaction);
    // Every stored "pending" is listed, with a due text or without.
    overview.pending_reminder_count = static_cast<std::int64_t>(chosen.pending->due.size());
    overview.relationship_count = count(EntityKind::Relationship);
    overview.today_reminder_count = static_cast<std::int64_t>(chosen.due_today.size());
    overview.overdue_reminder_count = static_cast<std::int64_t>(chosen.overdue_count);
    if (with_recent)
        overview.recent_interactions = recent_interactions(workspace, kRecentInteractions);
    return overview;
}

}  // namespace detail

std::vector<persons::PersonListItem> collect_stale_persons(
    const common::ScannedWorkspace& workspace, time::Timestamp now) {
    const time::Timestamp cutoff{now.seconds - kStaleAfterSeconds, now.nanos};
    const persons::Mapper mapper(workspace);
    const auto& documents = workspace.of_kind(EntityKind::Person);
    // The names' keys are those the persons list orders by, kept beside the scan.
    const auto names = list_facts::persons(workspace);
    struct Keyed {
        detail::StaleKey key;
        std::optional<time::Timestamp> last;
        const EntityDocument* person = nullptr;
    };
    std::vector<Keyed> keyed;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const EntityDocument* person = documents[i];
        auto last = mapper.last_contacts().of(*person);
        if (last && !(*last < cutoff))
            continue;
        const persons::PersonListItem own = persons::doc_to_list_item(*person);
        keyed.push_back({{own.is_starred, own.importance, names->name_keys[i], person->envelope.id},
                         last,
                         person});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return detail::stale_before(a.key, a.last, b.key, b.last);
    });
    std::vector<persons::PersonListItem> stale;
    stale.reserve(keyed.size());
    for (const Keyed& entry : keyed) {
        stale.push_back(mapper.list_item(*entry.person));
    }
    return stale;
}

namespace {

// Everything of the overview but its stale persons.
TodayOverview overview_without_stale(const common::ScannedWorkspace& workspace, time::Timestamp now,
                                     const LocalDay& day) {
    // Only the chosen reminders are mapped.
    const std::string now_text = time::format_offset(now);
    const ChosenReminders chosen = detail::choose_reminders(workspace, day, now_text);
    TodayOverview overview = detail::overview_head(workspace, chosen);
    auto map = [&](const ChosenReminders::Chosen& list) {
        std::vector<reminders::Reminder> records;
        records.reserve(list.size());
        for (const auto& chosen_reminder : list) {
            records.push_back(
                reminders::doc_to_reminder(*chosen_reminder.document, workspace, now_text));
        }
        return records;
    };
    overview.today_reminders = map(chosen.due_today);
    overview.overdue_reminders = map(chosen.overdue);
    return overview;
}

}  // namespace

TodayOverview compute_today_overview(const common::ScannedWorkspace& workspace, time::Timestamp now,
                                     const LocalDay& day) {
    TodayOverview overview = overview_without_stale(workspace, now, day);
    overview.stale_persons = collect_stale_persons(workspace, now);
    return overview;
}

TodayOverview compute_today_overview(const common::ScannedWorkspace& workspace,
                                     time::Timestamp now) {
    return compute_today_overview(workspace, now, local_day(now));
}

LocalDay local_day(time::Timestamp now) {
    // The machine's zone through the C library (TZ, else /etc/localtime): the page in the
    // window and in a browser on this machine shows the same day.
    const auto seconds = static_cast<std::time_t>(now.seconds);
    std::tm shown{};
    localtime_r(&seconds, &shown);
    LocalDay day;
    day.date =
        fmt::format("{:04}-{:02}-{:02}", shown.tm_year + 1900, shown.tm_mon + 1, shown.tm_mday);
    // Midnight at the day's start and at the next day's, as the zone places them (a
    // daylight-saving change moves them, so they are asked of it, not added up).
    auto midnight = [&](int day_of_month) {
        std::tm start{};
        start.tm_year = shown.tm_year;
        start.tm_mon = shown.tm_mon;
        start.tm_mday = day_of_month;
        start.tm_isdst = -1;
        return static_cast<std::int64_t>(std::mktime(&start));
    };
    day.first = {midnight(shown.tm_mday), 0};
    day.last = {midnight(shown.tm_mday + 1) - 1, 999'999'999};
    return day;
}

LocalDay local_day(const TodayQuery& query, time::Timestamp now) {
    if (query.date_from && query.date_to) {
        const auto first = time::parse_rfc3339(*query.date_from);
        const auto last = time::parse_rfc3339(*query.date_to);
        const auto written = gamification_service::written_day(*query.date_from);
        if (first && last && written && !(*last < *first) &&
            last->seconds - first->seconds <= 2 * detail::kSecondsPerDay)
            return {gamification_service::date_text(*written), *first, *last};
    }
    return local_day(now);
}

bool due_on(std::string_view due, const LocalDay& day) {
    if (const auto instant = time::parse_rfc3339(due))
        return !(*instant < day.first) && !(day.last < *instant);
    return due.starts_with(day.date);
}

}  // namespace kithward_lib::commands::today
