#include "app/commands/today.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/dispatch/ascii_json.hpp"
#include "core/services/today_service.hpp"

namespace kithward_lib::commands::today {

namespace {

using common::reply_json;
using core_ws::EntityDocument;
using core_ws::EntityKind;
namespace time = kithward_core::time;
using kithward_core::services::today_service::TodayService;

// Which interactions are the `limit` newest: their places among the scan's interactions.
// It depends on the interactions alone, so it is kept while they stay as they were.
struct RecentChoice {
    std::size_t limit = 0;
    std::vector<std::size_t> positions;
};

// The `limit` newest interactions by "occurred_at" text (greater first; of two texts where
// one is the other's prefix the longer first), scan order among equal texts. Only these
// are mapped.
std::vector<interactions::Interaction> recent_interactions(
    const common::ScannedWorkspace& workspace, std::size_t limit) {
    const auto& documents = workspace.of_kind(EntityKind::Interaction);
    const auto choice = workspace.remembered<RecentChoice>(
        {workspace.marks().of(EntityKind::Interaction)},
        [limit](const RecentChoice& kept) { return kept.limit == limit; },
        [&] {
            // Views into the documents: no text is copied to choose five.
            std::vector<std::pair<std::string_view, std::size_t>> keyed;
            keyed.reserve(documents.size());
            for (std::size_t i = 0; i < documents.size(); ++i) {
                const std::string* text = common::string_field(*documents[i], "occurred_at");
                keyed.emplace_back(text != nullptr ? std::string_view(*text) : std::string_view(),
                                   i);
            }
            const std::size_t count = std::min(limit, keyed.size());
            // Ties fall back to the scan position, so the partial sort is as stable as a
            // full one.
            std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(count),
                              keyed.end(), [](const auto& a, const auto& b) {
                                  if (a.first != b.first) {
                                      return a.first > b.first;
                                  }
                                  return a.second < b.second;
                              });
            RecentChoice chosen{limit, {}};
            for (std::size_t i = 0; i < count; ++i) {
                chosen.positions.push_back(keyed[i].second);
            }
            return chosen;
        });
    std::vector<interactions::Interaction> recent;
    recent.reserve(choice->positions.size());
    for (std::size_t position : choice->positions) {
        recent.push_back(interactions::doc_to_interaction(*documents[position], workspace));
    }
    return recent;
}

// The reminders whose stored status is "pending", in scan order, each with its place among
// the scan's reminders and its stored due text: the only ones the clock can put into the
// overview's lists. Kept while the reminders stay as they were.
struct PendingReminders {
    std::vector<std::pair<std::size_t, std::string>> due;
};

const PendingReminders& pending_reminders(const common::ScannedWorkspace& workspace,
                                          std::shared_ptr<const PendingReminders>& holder) {
    holder =
        workspace.remembered<PendingReminders>({workspace.marks().of(EntityKind::Reminder)}, [&] {
            PendingReminders pending;
            const auto& documents = workspace.of_kind(EntityKind::Reminder);
            for (std::size_t i = 0; i < documents.size(); ++i) {
                if (reminders::stored_status(*documents[i]) == "pending") {
                    pending.due.emplace_back(i, reminders::stored_due_at(*documents[i]));
                }
            }
            return pending;
        });
    return *holder;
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

namespace {

// The order of the stale list, for list items and for the kept entries alike: starred
// first, higher importance, last contact text (none first, then bytes), name bytes.
template <typename Item>
bool stale_before(const Item& a, const Item& b) {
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
}

}  // namespace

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
    std::stable_sort(stale.begin(), stale.end(), stale_before<persons::PersonListItem>);
    return stale;
}

namespace {

// Everything of the overview but its stale persons.
TodayOverview overview_without_stale(const common::ScannedWorkspace& workspace,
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

    // Reminders are chosen from the pending ones (reminders::is_due_on and is_overdue on
    // their due texts), and only the chosen ones are mapped.
    const std::string today = time::format_date(now);
    const std::string now_text = time::format_offset(now);
    const auto& documents = workspace.of_kind(EntityKind::Reminder);
    std::shared_ptr<const PendingReminders> holder;
    using Chosen = std::vector<std::pair<std::string_view, const EntityDocument*>>;
    Chosen due_today;
    Chosen overdue;
    for (const auto& [position, due] : pending_reminders(workspace, holder).due) {
        if (due.empty()) {
            continue;
        }
        if (due.starts_with(today)) {
            due_today.emplace_back(due, documents[position]);
        }
        if (due < now_text) {
            overdue.emplace_back(due, documents[position]);
        }
    }
    // As reminders::sort_by_due with empty texts first: stable, by due text.
    auto map_sorted = [&](Chosen& chosen) {
        std::stable_sort(chosen.begin(), chosen.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<reminders::Reminder> records;
        records.reserve(chosen.size());
        for (const auto& [due, reminder] : chosen) {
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

}  // namespace

TodayOverview compute_today_overview(const common::ScannedWorkspace& workspace,
                                     time::Timestamp now) {
    TodayOverview overview = overview_without_stale(workspace, now);
    overview.stale_persons = collect_stale_persons(workspace, now);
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

// A person as the stale list writes it, with the keys the list is sorted by. It depends
// on the person's document alone, so it is kept with the document's mark.
struct StaleEntry {
    std::string json;
    bool is_starred = false;
    std::int64_t importance = 0;
    std::optional<std::string> last_contact_at;
    std::string name;
};

// The entries of one scan's persons, in scan order, and by document mark for the next scan.
struct StaleEntries {
    std::vector<std::shared_ptr<const StaleEntry>> in_order;
    std::unordered_map<std::uint64_t, std::shared_ptr<const StaleEntry>> by_mark;
};

StaleEntries stale_entries(const common::ScannedWorkspace& workspace) {
    const auto earlier = workspace.last_remembered<StaleEntries>();
    const core_ws::EntityDocument* first = workspace.documents().data();
    StaleEntries entries;
    const auto& persons = workspace.of_kind(EntityKind::Person);
    entries.in_order.reserve(persons.size());
    for (const EntityDocument* person : persons) {
        const std::uint64_t mark =
            workspace.marks().of_document(static_cast<std::size_t>(person - first));
        std::shared_ptr<const StaleEntry> entry;
        if (mark != 0 && earlier) {
            if (auto found = earlier->by_mark.find(mark); found != earlier->by_mark.end())
                entry = found->second;
        }
        if (!entry) {
            persons::PersonListItem item = persons::doc_to_list_item(*person);
            auto made = std::make_shared<StaleEntry>();
            const std::string written = json::to_string(reply_json(item));
            made->json.reserve(dispatch::ascii_size(written));
            dispatch::append_ascii(made->json, written);
            made->is_starred = item.is_starred;
            made->importance = item.importance;
            made->last_contact_at = std::move(item.last_contact_at);
            made->name = std::move(item.name);
            entry = std::move(made);
        }
        if (mark != 0)
            entries.by_mark.emplace(mark, entry);
        entries.in_order.push_back(std::move(entry));
    }
    return entries;
}

// collect_stale_persons as kept entries, in the list's order, with the size of their
// written list.
struct StaleList {
    std::shared_ptr<const StaleEntries> entries;
    std::vector<const StaleEntry*> in_order;
    std::size_t bytes = 2;

    void append_to(std::string& out) const {
        out += '[';
        for (std::size_t i = 0; i < in_order.size(); ++i) {
            if (i > 0)
                out += ',';
            out += in_order[i]->json;
        }
        out += ']';
    }
};

StaleList stale_list(const common::ScannedWorkspace& workspace, time::Timestamp now) {
    StaleList list;
    list.entries = workspace.remembered<StaleEntries>({workspace.marks().of(EntityKind::Person)},
                                                      [&] { return stale_entries(workspace); });
    const time::Timestamp cutoff{now.seconds - kStaleAfterSeconds, now.nanos};
    const interactions::LastContacts last_contacts(workspace);
    const auto& persons = workspace.of_kind(EntityKind::Person);
    for (std::size_t i = 0; i < persons.size(); ++i) {
        if (last_contacts.is_stale(*persons[i], cutoff)) {
            list.in_order.push_back(list.entries->in_order[i].get());
            list.bytes += list.entries->in_order[i]->json.size() + 1;
        }
    }
    std::stable_sort(list.in_order.begin(), list.in_order.end(),
                     [](const StaleEntry* a, const StaleEntry* b) { return stale_before(*a, *b); });
    return list;
}

// The overview written as the reply, in ASCII (ascii_json.hpp) so that the transports send
// the kept text as it is: the rest written whole, the stale list from the kept entries
// (ASCII already) put in its place, both in the one copy made here.
std::string overview_json(const common::ScannedWorkspace& workspace, time::Timestamp now) {
    const std::string rest = json::to_string(reply_json(overview_without_stale(workspace, now)));
    // Within a written text a quote is escaped, so this key and its empty list appear
    // nowhere else.
    constexpr std::string_view kEmpty = R"("stale_persons":[])";
    const std::size_t at = rest.find(kEmpty);
    std::string json;
    if (at == std::string::npos) {
        const std::string whole =
            json::to_string(reply_json(compute_today_overview(workspace, now)));
        json.reserve(dispatch::ascii_size(whole));
        dispatch::append_ascii(json, whole);
        return json;
    }
    const std::size_t list = at + kEmpty.size() - 2;
    const std::string_view before = std::string_view(rest).substr(0, list);
    const std::string_view after = std::string_view(rest).substr(list + 2);
    const StaleList stale = stale_list(workspace, now);
    json.reserve(dispatch::ascii_size(before) + stale.bytes + dispatch::ascii_size(after));
    dispatch::append_ascii(json, before);
    stale.append_to(json);
    dispatch::append_ascii(json, after);
    return json;
}

OverviewText overview_text(const common::ScannedWorkspace& workspace, time::Timestamp now) {
    OverviewText kept;
    kept.json = overview_json(workspace, now);
    kept.computed_at = now;
    kept.today = time::format_date(now);
    kept.now_text = time::format_offset(now);
    // Only a pending reminder's due text is ever compared with the clock.
    std::shared_ptr<const PendingReminders> holder;
    for (const auto& [position, due] : pending_reminders(workspace, holder).due) {
        if (!due.empty() && due >= kept.now_text && (!kept.next_due || due < *kept.next_due))
            kept.next_due = due;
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
