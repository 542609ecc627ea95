// Reminders: dated to-dos about a person, organization, interaction or project (kind
// "reminder", JSON files in "reminders/"), their reply record Reminder with the derived
// effective status, and the commands "list_reminders", "list_today_reminders",
// "list_overdue_reminders", "create_reminder", "update_reminder", "ignore_reminder",
// "snooze_reminder", "complete_reminder" (which shows a desktop notification once the
// completion is written or queued) and "delete_reminder". doc_to_reminder and the due-time
// tests serve the today overview and the project profile too.
// Texts are compared by their UTF-8 bytes; a due time is never parsed. Links are UUID texts:
// a JSON integer in a link field is no link. The lists are never paged.
// Threading: the commands run on the command thread; everything here is stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/commands/activity/interactions.hpp"
#include "app/commands/domain/reminder_state.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "app/dispatch/args.hpp"
#include "app/state/app_state.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::reminders {

namespace json = kithward_core::json;
using common::ScannedWorkspace;

inline constexpr std::string_view kNotFound = "提醒不存在或已被删除。";
inline constexpr std::string_view kCompletedTitle = "提醒已完成";

// The reminders answer the same brief shapes as the interactions.
using interactions::OrganizationBrief;
using interactions::PersonBrief;
using interactions::ProjectBrief;

// What the user writes of a reminder first: the same keys in its records and its payload.
struct ReminderText {
    std::string title;
    std::string reminder_type;
    std::string due_at;
};
constexpr auto reminder_text_fields() {
    using R = ReminderText;
    return common::fields(field("title", &R::title), field("reminder_type", &R::reminder_type),
                          field("due_at", &R::due_at));
}

// What a reminder is about: links stored as UUID texts, answered as numbers.
struct ReminderLinks {
    std::optional<std::int64_t> person_id;
    std::optional<std::int64_t> organization_id;
    std::optional<std::int64_t> interaction_id;
    std::optional<std::int64_t> project_id;
};
constexpr auto reminder_link_fields() {
    using common::Stored;
    using R = ReminderLinks;
    return common::fields(field("person_id", &R::person_id).stored_as(Stored::Link),
                          field("organization_id", &R::organization_id).stored_as(Stored::Link),
                          field("interaction_id", &R::interaction_id).stored_as(Stored::Link),
                          field("project_id", &R::project_id).stored_as(Stored::Link));
}

// A reminder without its links (what a project's profile lists).
struct ProfileReminder : ReminderText, common::Stamps {
    std::int64_t id = 0;
    std::string status;
    std::string effective_status;
    std::optional<std::string> notes;
};
// Its state, between the text (and the links) and the stamps.
constexpr auto reminder_state_fields() {
    using R = ProfileReminder;
    return common::fields(
        field("status", &R::status),
        field("effective_status", &R::effective_status).stored_as(common::Stored::Derived),
        field("notes", &R::notes));
}
constexpr auto record_fields(std::type_identity<ProfileReminder>) {
    return common::fields(common::field("id", &ProfileReminder::id), reminder_text_fields(),
                          reminder_state_fields(), common::stamp_fields());
}

struct Reminder : ProfileReminder, ReminderLinks {
    std::optional<PersonBrief> person;
    std::optional<OrganizationBrief> organization;
    std::optional<ProjectBrief> project;
};
constexpr auto record_fields(std::type_identity<Reminder>) {
    using R = Reminder;
    return common::fields(field("id", &R::id), reminder_text_fields(), reminder_link_fields(),
                          reminder_state_fields(), common::stamp_fields(),
                          field("person", &R::person), field("organization", &R::organization),
                          field("project", &R::project));
}

// The argument "query" of "list_reminders" ("struct ReminderQuery", 3 fields).
struct ReminderQuery {
    std::optional<std::string> status;
    std::optional<std::int64_t> person_id;
    std::optional<std::int64_t> project_id;
};
constexpr auto record_fields(std::type_identity<ReminderQuery>) {
    using R = ReminderQuery;
    return common::fields("ReminderQuery", field("status", &R::status),
                          field("person_id", &R::person_id), field("project_id", &R::project_id));
}

// The argument "payload" of create and update ("struct ReminderPayload", 9 fields).
struct ReminderPayload : ReminderText, ReminderLinks {
    std::optional<std::string> status;
    std::optional<std::string> notes;
};
constexpr auto record_fields(std::type_identity<ReminderPayload>) {
    using R = ReminderPayload;
    return common::fields("ReminderPayload", reminder_text_fields(), reminder_link_fields(),
                          field("status", &R::status), field("notes", &R::notes));
}

// The argument "payload" of "snooze_reminder" ("struct SnoozePayload", 1 field).
struct SnoozePayload {
    std::string due_at;
};
constexpr auto record_fields(std::type_identity<SnoozePayload>) {
    using S = SnoozePayload;
    return common::fields("SnoozePayload", field("due_at", &S::due_at));
}

// ---------------------------------------------------------------------------------------
// Reading reminder documents.

// The stored "status" and "due_at" (domain/reminder_state.hpp).
using domain::stored_due_at;
using domain::stored_status;

// The now text that due times are compared with is time::format_offset(now): RFC 3339 in
// UTC ending in "+00:00", with a fraction only when it is not zero.

// "overdue" when the status is exactly "pending" and a non-empty due text is lower than
// `now_text`; "pending" for the other pending ones; otherwise the status as it is.
std::string effective_status(std::string_view status, std::string_view due_at,
                             std::string_view now_text);

// A non-empty due text that begins with `today` ("%Y-%m-%d"), whatever the status.
bool is_due_on(const core_ws::EntityDocument& reminder, std::string_view today);

// A link field's UUID: a non-empty string that parses as a UUID; nothing else.
std::optional<kithward_core::Uuid> link_reference(const core_ws::EntityDocument& reminder,
                                                  std::string_view key);

// The record, judged against `now_text`, links resolved in the same scan. Never fails.
Reminder doc_to_reminder(const core_ws::EntityDocument& reminder, const ScannedWorkspace& workspace,
                         std::string_view now_text);
// The same against the clock, read once.
Reminder doc_to_reminder(const core_ws::EntityDocument& reminder,
                         const ScannedWorkspace& workspace);

// Stable sort by due text, ascending bytes; an empty due text after every other when
// `empty_last`, otherwise simply the lowest.
void sort_by_due(std::vector<const core_ws::EntityDocument*>& reminders, bool empty_last);

// The records of the reminders at `places` (places among the scan's reminders, as
// scan_facts::ReminderFacts keeps them) that are still to do, stored "pending" or
// "overdue": soonest due first, the undated last, judged against the clock read once.
std::vector<Reminder> still_to_do(const ScannedWorkspace& workspace,
                                  const std::vector<std::uint32_t>& places);

// ---------------------------------------------------------------------------------------
// Commands. The three lists answer every match: total the count, limit 50, offset 0.

// "list_reminders" as the page receives it, in ASCII JSON (ascii_json.hpp). Every reminder's record
// is written once per content of the reminders and the persons, organizations and projects they
// name, into the reply to the query without a filter, which is kept in the scan memo and is the
// only copy of the records: a clock that passed another due time has it written again with the
// effective statuses put in, and a query with a filter takes the matching records from it. The
// last filtered reply is kept too and sent again while the query is the same and the clock has
// passed no further due time.
CommandResult<common::ReplyText> list_reminders_reply(ReminderQuery query, const AppState& state);
// The same against one scan and `now_text` (the clock as time::format_offset writes it).
common::ReplyText reminders_reply(const ScannedWorkspace& workspace, const ReminderQuery& query,
                                  std::string_view now_text);
CommandResult<common::PaginatedResponse<Reminder>> list_today_reminders(const AppState& state);
// "list_overdue_reminders" as the page receives it, put together from the records kept for
// "list_reminders" (the overdue ones are the first of the clock-bound ones in due order); the
// last reply is kept while the clock has passed no further due time.
CommandResult<common::ReplyText> list_overdue_reminders_reply(const AppState& state);
// The same against one scan and `now_text`.
common::ReplyText overdue_reminders_reply(const ScannedWorkspace& workspace,
                                          std::string_view now_text);

CommandResult<common::MutationResult<Reminder>> create_reminder(ReminderPayload payload,
                                                                const AppState& state);
CommandResult<common::MutationResult<Reminder>> update_reminder(std::int64_t id,
                                                                ReminderPayload payload,
                                                                const AppState& state);
CommandResult<common::MutationResult<Reminder>> ignore_reminder(std::int64_t id,
                                                                const AppState& state);
CommandResult<common::MutationResult<Reminder>> snooze_reminder(std::int64_t id,
                                                                SnoozePayload payload,
                                                                const AppState& state);
// Shows "提醒已完成" with "「{title}」已标记为完成" (the stored title) only once the write
// was taken or queued, and only when the shell's handle is stored.
CommandResult<common::MutationResult<Reminder>> complete_reminder(std::int64_t id,
                                                                  const AppState& state);
CommandResult<common::MutationResult<>> delete_reminder(std::int64_t id, const AppState& state);

}  // namespace kithward_lib::commands::reminders
