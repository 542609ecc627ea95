// The list commands' answers built from the scan as structured values: the reference the tests
// compare the kept reply texts with ("list_reminders" answers reminders_page's text,
// "list_overdue_reminders" overdue_reminders_page's, "list_relationships" and
// "get_today_overview" the values below), and what the benchmarks time as the structured
// build. The program itself answers from the records it keeps per scan (the `_reply`
// functions of app/commands).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/activity/reminders.hpp"
#include "app/commands/activity/today.hpp"
#include "app/commands/people/relationships.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "app/state/app_state.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands {

namespace today::reference {

// "get_today_overview": one scan, then the overview against the clock read once.
inline CommandResult<TodayOverview> get_today_overview(const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    return compute_today_overview(workspace, kithward_core::time::now());
}

}  // namespace today::reference

namespace reminders::reference {

// A link field's number, from a stored text naming a UUID.
inline std::optional<std::int64_t> link_number(const core_ws::EntityDocument& reminder,
                                               std::string_view key) {
    auto id = common::uuid_field(reminder, key);
    return id ? std::optional<std::int64_t>(common::local_id(*id)) : std::nullopt;
}

// Every kept reminder in due order, mapped against one now text: total the count, limit 50,
// offset 0.
inline common::PaginatedResponse<Reminder> page_of(std::vector<const core_ws::EntityDocument*> kept,
                                                   const ScannedWorkspace& workspace,
                                                   bool empty_last, std::string_view now_text) {
    sort_by_due(kept, empty_last);
    common::PaginatedResponse<Reminder> page;
    page.items.reserve(kept.size());
    for (const core_ws::EntityDocument* reminder : kept)
        page.items.push_back(doc_to_reminder(*reminder, workspace, now_text));
    page.total = static_cast<std::int64_t>(page.items.size());
    page.limit = 50;
    page.offset = 0;
    return page;
}

// "list_reminders" against one scan and `now_text`: the query's filters read from the
// stored values, the undated last.
inline common::PaginatedResponse<Reminder> reminders_page(const ScannedWorkspace& workspace,
                                                          const ReminderQuery& query,
                                                          std::string_view now_text) {
    std::vector<const core_ws::EntityDocument*> kept;
    for (const core_ws::EntityDocument* reminder :
         workspace.of_kind(core_ws::EntityKind::Reminder)) {
        if ((!query.status || stored_status(*reminder) == *query.status) &&
            (!query.person_id || link_number(*reminder, "person_id") == query.person_id) &&
            (!query.project_id || link_number(*reminder, "project_id") == query.project_id)) {
            kept.push_back(reminder);
        }
    }
    return page_of(std::move(kept), workspace, /*empty_last=*/true, now_text);
}

// "list_overdue_reminders" against one scan and `now_text`: stored pending with a non-empty
// due text lower than `now_text` (a stored text "overdue" is not overdue here).
inline common::PaginatedResponse<Reminder> overdue_reminders_page(const ScannedWorkspace& workspace,
                                                                  std::string_view now_text) {
    std::vector<const core_ws::EntityDocument*> kept;
    for (const core_ws::EntityDocument* reminder :
         workspace.of_kind(core_ws::EntityKind::Reminder)) {
        const std::string due = stored_due_at(*reminder);
        if (stored_status(*reminder) == "pending" && !due.empty() && due < now_text)
            kept.push_back(reminder);
    }
    return page_of(std::move(kept), workspace, /*empty_last=*/false, now_text);
}

inline CommandResult<common::PaginatedResponse<Reminder>> list_reminders(ReminderQuery query,
                                                                         const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    return reminders_page(workspace, query,
                          kithward_core::time::format_offset(kithward_core::time::now()));
}

inline CommandResult<common::PaginatedResponse<Reminder>> list_overdue_reminders(
    const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    return overdue_reminders_page(workspace,
                                  kithward_core::time::format_offset(kithward_core::time::now()));
}

}  // namespace reminders::reference

namespace relationships::reference {

namespace ws = kithward_core::workspace;

// "list_relationships": every match in scan order, not paged ("total" and "limit" the number
// of items, "offset" 0). An end that does not parse reads as 0, so person 0 lists those
// relationships.
inline CommandResult<common::PaginatedResponse<Relationship>> list_relationships(
    std::optional<std::int64_t> person_id, const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    auto end_number = [](const ws::EntityDocument& relationship, std::string_view key) {
        auto end = common::uuid_field(relationship, key);
        return end ? common::local_id(*end) : std::int64_t{0};
    };
    common::PaginatedResponse<Relationship> page;
    for (const ws::EntityDocument* relationship : scanned.of_kind(ws::EntityKind::Relationship)) {
        if (person_id && end_number(*relationship, "source_person_id") != *person_id &&
            end_number(*relationship, "target_person_id") != *person_id) {
            continue;
        }
        page.items.push_back(doc_to_relationship(*relationship, scanned));
    }
    page.total = static_cast<std::int64_t>(page.items.size());
    page.limit = page.total;
    page.offset = 0;
    return page;
}

}  // namespace relationships::reference

}  // namespace kithward_lib::commands
