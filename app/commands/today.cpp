#include "app/commands/today.hpp"

#include <algorithm>
#include <utility>

#include "core/services/today_service.hpp"

namespace kithward_lib::commands::today {

namespace {

using common::reply_json;
using core_ws::EntityDocument;
using core_ws::EntityKind;
namespace time = kithward_core::time;
using kithward_core::services::today_service::TodayService;

// The `limit` newest interactions by "occurred_at" text (greater first; of two texts where
// one is the other's prefix the longer first), scan order among equal texts. Only these
// are mapped.
std::vector<interactions::Interaction> recent_interactions(
    const common::ScannedWorkspace& workspace, std::size_t limit) {
    const auto& documents = workspace.of_kind(EntityKind::Interaction);
    // Views into the documents: no text is copied to choose five.
    std::vector<std::pair<std::string_view, std::size_t>> keyed;
    keyed.reserve(documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string* text = common::string_field(*documents[i], "occurred_at");
        keyed.emplace_back(text != nullptr ? std::string_view(*text) : std::string_view(), i);
    }
    const std::size_t count = std::min(limit, keyed.size());
    // Ties fall back to the scan position, so the partial sort is as stable as a full one.
    std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(count),
                      keyed.end(), [](const auto& a, const auto& b) {
                          if (a.first != b.first) {
                              return a.first > b.first;
                          }
                          return a.second < b.second;
                      });
    std::vector<interactions::Interaction> recent;
    recent.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        recent.push_back(interactions::doc_to_interaction(*documents[keyed[i].second], workspace));
    }
    return recent;
}

}  // namespace

json::Value to_json(const ImportantDateItem& item) {
    json::Record record;
    record.add("person_id", item.person_id);
    record.add("person_name", item.person_name);
    record.add("date_type", item.date_type);
    record.add("date", item.date);
    record.add("days_left", item.days_left);
    return record;
}

json::Value to_json(const ProjectListItem& item) {
    json::Record record;
    record.add("id", item.id);
    record.add("name", item.name);
    record.add("status", item.status);
    return record;
}

json::Value to_json(const PersonOrganizationBrief& brief) {
    json::Record record;
    record.add("id", brief.id);
    record.add("name", brief.name);
    record.add("type", reply_json(brief.type));
    record.add("industry", reply_json(brief.industry));
    record.add("region", reply_json(brief.region));
    return record;
}

json::Value to_json(const RelatedPersonBrief& brief) {
    json::Record record;
    record.add("id", brief.id);
    record.add("name", brief.name);
    record.add("title", reply_json(brief.title));
    record.add("organization", reply_json(brief.organization));
    return record;
}

json::Value to_json(const ProjectRelatedPerson& item) {
    json::Record record;
    record.add("project", to_json(item.project));
    record.add("person", to_json(item.person));
    record.add("role", item.role);
    record.add("influence_level", item.influence_level);
    record.add("last_contact_at", reply_json(item.last_contact_at));
    return record;
}

json::Value to_json(const ChartDatum& datum) {
    json::Record record;
    record.add("label", datum.label);
    record.add("value", datum.value);
    return record;
}

json::Value to_json(const TrendDatum& datum) {
    json::Record record;
    record.add("date", datum.date);
    record.add("count", datum.count);
    return record;
}

json::Value to_json(const TodayCharts& charts) {
    json::Record record;
    record.add("relationship_type_distribution", reply_json(charts.relationship_type_distribution));
    record.add("interaction_trend_30d", reply_json(charts.interaction_trend_30d));
    record.add("reminder_status_distribution", reply_json(charts.reminder_status_distribution));
    record.add("project_status_distribution", reply_json(charts.project_status_distribution));
    return record;
}

json::Value to_json(const TodayOverview& overview) {
    json::Record record;
    record.add("person_count", overview.person_count);
    record.add("organization_count", overview.organization_count);
    record.add("tag_count", overview.tag_count);
    record.add("relationship_count", overview.relationship_count);
    record.add("interaction_count", overview.interaction_count);
    record.add("pending_reminder_count", overview.pending_reminder_count);
    record.add("today_reminder_count", overview.today_reminder_count);
    record.add("overdue_reminder_count", overview.overdue_reminder_count);
    record.add("recent_interactions", reply_json(overview.recent_interactions));
    record.add("today_reminders", reply_json(overview.today_reminders));
    record.add("overdue_reminders", reply_json(overview.overdue_reminders));
    record.add("stale_persons", reply_json(overview.stale_persons));
    record.add("important_dates", reply_json(overview.important_dates));
    record.add("project_count", overview.project_count);
    record.add("active_project_count", overview.active_project_count);
    record.add("paused_project_count", overview.paused_project_count);
    record.add("recent_projects", reply_json(overview.recent_projects));
    record.add("active_projects", reply_json(overview.active_projects));
    record.add("project_reminders", reply_json(overview.project_reminders));
    record.add("project_related_people_to_follow",
               reply_json(overview.project_related_people_to_follow));
    record.add("charts", to_json(overview.charts));
    return record;
}

std::vector<persons::PersonListItem> collect_stale_persons(
    const common::ScannedWorkspace& workspace, time::Timestamp now) {
    const time::Timestamp cutoff{now.seconds - kStaleAfterSeconds, now.nanos};
    const interactions::LastContacts last_contacts(workspace);
    std::vector<persons::PersonListItem> stale;
    for (const EntityDocument* person : workspace.of_kind(EntityKind::Person)) {
        if (last_contacts.is_stale(*person, cutoff)) {
            stale.push_back(persons::doc_to_list_item(*person));
        }
    }
    std::stable_sort(stale.begin(), stale.end(), [](const auto& a, const auto& b) {
        if (a.is_starred != b.is_starred) {
            return a.is_starred;
        }
        if (a.importance != b.importance) {
            return a.importance > b.importance;
        }
        if (a.last_contact_at != b.last_contact_at) {
            return a.last_contact_at < b.last_contact_at;  // none first, then by bytes
        }
        return a.name < b.name;
    });
    return stale;
}

TodayOverview compute_today_overview(const common::ScannedWorkspace& workspace,
                                     time::Timestamp now) {
    const auto counts = TodayService::compute_overview(workspace.documents());
    TodayOverview overview;
    overview.person_count = counts.person_count;
    overview.organization_count = counts.organization_count;
    overview.tag_count = counts.tag_count;
    overview.interaction_count = counts.interaction_count;
    overview.pending_reminder_count = counts.pending_reminder_count;
    overview.relationship_count =
        static_cast<std::int64_t>(workspace.of_kind(EntityKind::Relationship).size());

    overview.recent_interactions = recent_interactions(workspace, kRecentInteractions);
    overview.stale_persons = collect_stale_persons(workspace, now);

    // Reminders are chosen from their documents, and only the chosen ones are mapped.
    const std::string today = time::format_date(now);
    const std::string now_text = time::format_offset(now);
    std::vector<const EntityDocument*> due_today;
    std::vector<const EntityDocument*> overdue;
    for (const EntityDocument* reminder : workspace.of_kind(EntityKind::Reminder)) {
        if (reminders::stored_status(*reminder) == "pending" &&
            reminders::is_due_on(*reminder, today)) {
            due_today.push_back(reminder);
        }
        if (reminders::is_overdue(*reminder, now_text)) {
            overdue.push_back(reminder);
        }
    }
    auto map_sorted = [&](std::vector<const EntityDocument*>& chosen) {
        reminders::sort_by_due(chosen, /*empty_last=*/false);
        std::vector<reminders::Reminder> records;
        records.reserve(chosen.size());
        for (const EntityDocument* reminder : chosen) {
            records.push_back(reminders::doc_to_reminder(*reminder, workspace, now_text));
        }
        return records;
    };
    overview.today_reminders = map_sorted(due_today);
    overview.overdue_reminders = map_sorted(overdue);
    // Each count says how many entries its list holds.
    overview.today_reminder_count = static_cast<std::int64_t>(overview.today_reminders.size());
    overview.overdue_reminder_count = static_cast<std::int64_t>(overview.overdue_reminders.size());
    return overview;
}

namespace {

// The overview's reply text and what bounds the time during which it holds. The overview
// reads the clock only through three tests: a reminder's due text against the clock's
// text in byte order, a due text's prefix against today's date, and a person's last
// contact against the stale cutoff. Between `computed_at` and the least due text or last
// contact that a later clock reading could pass, none of them can change its verdict.
struct OverviewText {
    std::string json;
    time::Timestamp computed_at;
    std::string today;
    std::string now_text;
    // The least stored due text of a pending reminder at or after now_text.
    std::optional<std::string> next_due;
    // The least last contact of any person at or after the stale cutoff.
    std::optional<time::Timestamp> next_contact;

    bool holds_at(time::Timestamp now) const {
        if (now < computed_at || time::format_date(now) != today)
            return false;
        const std::string text = time::format_offset(now);
        if (text < now_text || (next_due && *next_due < text))
            return false;
        const time::Timestamp cutoff{now.seconds - kStaleAfterSeconds, now.nanos};
        return !next_contact || !(*next_contact < cutoff);
    }
};

OverviewText overview_text(const common::ScannedWorkspace& workspace, time::Timestamp now) {
    OverviewText kept;
    kept.json = json::to_string(reply_json(compute_today_overview(workspace, now)));
    kept.computed_at = now;
    kept.today = time::format_date(now);
    kept.now_text = time::format_offset(now);
    // Only a pending reminder's due text is ever compared with the clock.
    for (const EntityDocument* reminder : workspace.of_kind(EntityKind::Reminder)) {
        if (reminders::stored_status(*reminder) != "pending")
            continue;
        std::string due = reminders::stored_due_at(*reminder);
        if (!due.empty() && due >= kept.now_text && (!kept.next_due || due < *kept.next_due))
            kept.next_due = std::move(due);
    }
    const time::Timestamp cutoff{now.seconds - kStaleAfterSeconds, now.nanos};
    const interactions::LastContacts last_contacts(workspace);
    for (const EntityDocument* person : workspace.of_kind(EntityKind::Person)) {
        const auto last = last_contacts.of(*person);
        if (last && !(*last < cutoff) && (!kept.next_contact || *last < *kept.next_contact))
            kept.next_contact = *last;
    }
    return kept;
}

}  // namespace

common::ReplyText today_overview_reply(const common::ScannedWorkspace& workspace,
                                       time::Timestamp now) {
    auto kept = workspace.remembered<OverviewText>(
        {workspace.marks().whole()}, [now](const OverviewText& text) { return text.holds_at(now); },
        [&] { return overview_text(workspace, now); });
    // The text is shared with the memo, which keeps it alive as long as the reply needs it.
    return common::ReplyText{std::shared_ptr<const std::string>(kept, &kept->json)};
}

CommandResult<common::ReplyText> get_today_overview_reply(const AppState& state) {
    auto workspace = common::scan_workspace(state);
    if (!workspace) {
        return std::unexpected(std::move(workspace.error()));
    }
    return today_overview_reply(*workspace, time::now());
}

CommandResult<TodayOverview> get_today_overview(const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    return compute_today_overview(workspace, time::now());
}

}  // namespace kithward_lib::commands::today
