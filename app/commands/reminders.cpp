#include "app/commands/reminders.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kithward_lib::commands::reminders {

namespace {

using common::get_str_def;
using core_ws::EntityDocument;
using core_ws::EntityKind;
using kithward_core::Uuid;

// The link fields in the order they are resolved and written.
// The payload written into the mutation, unsent members as `unsent` says unless a rule
// says otherwise, its links resolved against the scan: a number that finds nothing keeps
// the stored link.
template <typename... Rules>
void write_payload(core_ws::EntityMutation& mutation, const ReminderPayload& payload,
                   const ScannedWorkspace& workspace, common::Unsent unsent,
                   const Rules&... rules) {
    using L = ReminderLinks;
    auto link = [&](EntityKind kind, auto member) {
        return common::written_by(common::ReferenceIn{&workspace, kind}, member);
    };
    common::set_fields(mutation, payload, unsent, rules..., link(EntityKind::Person, &L::person_id),
                       link(EntityKind::Organization, &L::organization_id),
                       link(EntityKind::Interaction, &L::interaction_id),
                       link(EntityKind::Project, &L::project_id));
}

// A change of the status alone, written through the record's status field.
void set_status(core_ws::EntityMutation& mutation, std::string status) {
    ProfileReminder state;
    state.status = std::move(status);
    common::set_fields(mutation, state,
                       common::fields_of<ProfileReminder, &ProfileReminder::status>(),
                       common::Unsent::Kept);
}

template <typename Brief, typename Make>
std::optional<Brief> link_brief(const EntityDocument& reminder, std::string_view key,
                                EntityKind kind, const ScannedWorkspace& workspace, Make make) {
    auto id = common::uuid_field(reminder, key);
    const EntityDocument* linked = id ? workspace.find(kind, *id) : nullptr;
    return linked != nullptr ? std::optional<Brief>(make(*linked)) : std::nullopt;
}

common::PaginatedResponse<Reminder> unpaged(std::vector<Reminder> items) {
    common::PaginatedResponse<Reminder> page;
    page.total = static_cast<std::int64_t>(items.size());
    page.items = std::move(items);
    page.limit = 50;
    page.offset = 0;
    return page;
}

// Sorts the kept documents by due text and maps them, all against one now text.
common::PaginatedResponse<Reminder> answer(std::vector<const EntityDocument*> kept,
                                           const ScannedWorkspace& workspace, bool empty_last,
                                           std::string_view now_text) {
    sort_by_due(kept, empty_last);
    std::vector<Reminder> items;
    items.reserve(kept.size());
    for (const EntityDocument* reminder : kept) {
        items.push_back(doc_to_reminder(*reminder, workspace, now_text));
    }
    return unpaged(std::move(items));
}

// Find the reminder, start its update, let `change` set the fields, write against the
// stored version, and answer the record mapped against the same scan. `written` runs only
// when the write was taken or queued.
template <typename Change, typename Written>
CommandResult<common::MutationResult<Reminder>> update_with(std::int64_t id, const AppState& state,
                                                            Change change, Written written) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const EntityDocument& stored =
        *KW_TRY(common::find_entity(workspace, EntityKind::Reminder, id, kNotFound));
    const time::Timestamp now = time::now();
    core_ws::EntityMutation mutation = common::update_mutation(stored, common::actor(state), now);
    change(mutation, stored, workspace);
    common::stamp_updated(mutation, now);
    auto result = common::write_update(
        state, EntityKind::Reminder, stored, std::move(mutation),
        [&](const EntityDocument& document) { return doc_to_reminder(document, workspace); });
    if (result) {
        written(stored);
    }
    return result;
}

constexpr auto kNothingMore = [](const EntityDocument&) {};

// The change of an update that sets only the "status".
auto status_change(std::string_view status) {
    return [status](core_ws::EntityMutation& mutation, const EntityDocument&,
                    const ScannedWorkspace&) { set_status(mutation, std::string(status)); };
}

}  // namespace

std::string stored_status(const EntityDocument& reminder) {
    return get_str_def(reminder, "status");
}

std::string stored_due_at(const EntityDocument& reminder) {
    return get_str_def(reminder, "due_at");
}

std::string effective_status(std::string_view status, std::string_view due_at,
                             std::string_view now_text) {
    if (status == "pending" && !due_at.empty()) {
        return due_at < now_text ? "overdue" : "pending";
    }
    return std::string(status);
}

bool is_due_on(const EntityDocument& reminder, std::string_view today) {
    const std::string due = stored_due_at(reminder);
    return !due.empty() && due.starts_with(today);
}

Reminder doc_to_reminder(const EntityDocument& reminder, const ScannedWorkspace& workspace,
                         std::string_view now_text) {
    Reminder record = common::doc_to<Reminder>(reminder);
    record.effective_status = effective_status(record.status, record.due_at, now_text);
    record.person = link_brief<PersonBrief>(reminder, "person_id", EntityKind::Person, workspace,
                                            common::doc_to<PersonBrief>);
    record.organization =
        link_brief<OrganizationBrief>(reminder, "organization_id", EntityKind::Organization,
                                      workspace, common::doc_to<OrganizationBrief>);
    record.project = link_brief<ProjectBrief>(reminder, "project_id", EntityKind::Project,
                                              workspace, common::doc_to<ProjectBrief>);
    return record;
}

Reminder doc_to_reminder(const EntityDocument& reminder, const ScannedWorkspace& workspace) {
    return doc_to_reminder(reminder, workspace, time::format_offset(time::now()));
}

void sort_by_due(std::vector<const EntityDocument*>& reminders, bool empty_last) {
    // The due texts are read once; the sort then moves indices.
    std::vector<std::pair<std::string, const EntityDocument*>> keyed;
    keyed.reserve(reminders.size());
    for (const EntityDocument* reminder : reminders) {
        keyed.emplace_back(stored_due_at(*reminder), reminder);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [empty_last](const auto& a, const auto& b) {
        if (empty_last && a.first.empty() != b.first.empty()) {
            return b.first.empty();
        }
        return a.first < b.first;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        reminders[i] = keyed[i].second;
    }
}

std::vector<Reminder> still_to_do(const ScannedWorkspace& workspace,
                                  const std::vector<std::uint32_t>& places) {
    const auto& stored = workspace.of_kind(EntityKind::Reminder);
    std::vector<const EntityDocument*> pending;
    for (std::uint32_t place : places) {
        const std::string status = stored_status(*stored[place]);
        if (status == "pending" || status == "overdue")
            pending.push_back(stored[place]);
    }
    sort_by_due(pending, true);
    const std::string now_text = time::format_offset(time::now());
    std::vector<Reminder> records;
    records.reserve(pending.size());
    for (const EntityDocument* reminder : pending)
        records.push_back(doc_to_reminder(*reminder, workspace, now_text));
    return records;
}

namespace {

// Whether the reminder passes the query's filters, read from its stored values.
bool passes(const ReminderQuery& query, std::string_view status,
            std::optional<std::int64_t> person_id, std::optional<std::int64_t> project_id) {
    return (!query.status || status == *query.status) &&
           (!query.person_id || person_id == query.person_id) &&
           (!query.project_id || project_id == query.project_id);
}

// Where a written text lies: in WrittenReminders::storage, or for a record in the whole
// list's text.
struct Written {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// One reminder's record in the whole list's text, what the filters read, and where its
// effective status lies in that text: the only part of the record that depends on the
// clock.
struct WrittenReminder {
    std::string status;
    Written due_at;
    std::optional<std::int64_t> person_id;
    std::optional<std::int64_t> project_id;
    Written text;
    std::uint32_t status_at = 0;  // where the effective status (a JSON string) begins in the text
    Written status_json;          // the stored status as an ASCII JSON string
};

// A reminder the clock can make overdue is stored "pending"; its effective status is then
// "pending" or "overdue", as long a JSON string either way, so the clock never moves a
// record in the whole list's text.
constexpr std::string_view kOverdue = R"("overdue")";
constexpr std::string_view kPending = R"("pending")";
static_assert(kOverdue.size() == kPending.size());

// The reply to the query with no filter at one clock, by how many of the clock-bound due
// texts lay below it: the whole list, every record in it. The records are read from it for
// the other replies, so the list's text is kept once, not once more beside its reply.
struct WholeList {
    std::mutex mutex;
    std::size_t passed = 0;
    std::shared_ptr<const std::string> text;
};

// The last reply written from one scan's records for a query with a filter: its query, how
// many of the clock-bound due texts lay below its clock, and its text. Another call with
// the same query and as many due texts passed answers the same bytes, so it is sent again
// as it is.
struct LastReply {
    std::mutex mutex;
    ReminderQuery query;
    std::size_t passed = 0;
    std::shared_ptr<const std::string> text;
};

// Every reminder of a scan written, in the list's order (due text ascending, none last).
struct WrittenReminders {
    // The due texts and the stored statuses, one after the other: a string of their own
    // each, with the room their writers left, took twice their size on a large workspace.
    std::string storage;
    std::vector<WrittenReminder> items;
    // The due texts of the reminders that the clock can make overdue (stored status
    // "pending", a due text), ascending: a clock passes the first ones below it.
    std::vector<Written> pending_dues;
    // Those reminders' places in `items`, in the same order (the items are in due order).
    std::vector<std::size_t> pending_items;
    std::shared_ptr<WholeList> whole = std::make_shared<WholeList>();
    std::shared_ptr<LastReply> last = std::make_shared<LastReply>();
    // The last overdue list, kept by how many due texts the clock had passed.
    std::shared_ptr<LastReply> last_overdue = std::make_shared<LastReply>();

    std::string_view text(Written written) const {
        return std::string_view(storage).substr(written.offset, written.length);
    }
    // Appends `bytes` to the storage and answers where they lie.
    Written add(std::string_view bytes) {
        const auto at = static_cast<std::uint32_t>(storage.size());
        storage += bytes;
        return {at, static_cast<std::uint32_t>(bytes.size())};
    }
};

bool same_query(const ReminderQuery& a, const ReminderQuery& b) {
    return a.status == b.status && a.person_id == b.person_id && a.project_id == b.project_id;
}

std::string page_end(std::int64_t total) {
    return fmt::format(R"(],"total":{},"limit":50,"offset":0}})", total);
}

constexpr std::string_view kPageStart = R"({"items":[)";

WrittenReminders write_reminders(const ScannedWorkspace& workspace) {
    std::vector<const EntityDocument*> all = workspace.of_kind(EntityKind::Reminder);
    sort_by_due(all, /*empty_last=*/true);
    WrittenReminders written;
    written.items.reserve(all.size());
    // Within a written text every quote of a string's content is escaped, so the key with
    // its empty value appears nowhere but at the key.
    constexpr std::string_view kEmptyStatus = R"("effective_status":"")";
    // The whole list as a clock before every due text gives it: each record with its stored
    // status as its effective status.
    std::string whole(kPageStart);
    std::string text;
    for (const EntityDocument* reminder : all) {
        Reminder record = doc_to_reminder(*reminder, workspace, std::string_view());
        record.effective_status.clear();
        WrittenReminder item;
        text.clear();
        json::write_compact_ascii(text, json::Value(record.status));
        item.status_json = written.add(text);
        text.clear();
        json::write_compact_ascii(text, common::reply_json(record));
        const std::size_t status_at = text.find(kEmptyStatus) + kEmptyStatus.size() - 2;
        if (!written.items.empty())
            whole += ',';
        const std::size_t begin = whole.size();
        whole.append(text, 0, status_at);
        item.status_at = static_cast<std::uint32_t>(whole.size());
        whole += written.text(item.status_json);
        whole.append(text, status_at + 2);
        item.text = {static_cast<std::uint32_t>(begin),
                     static_cast<std::uint32_t>(whole.size() - begin)};
        item.due_at = written.add(record.due_at);
        item.status = std::move(record.status);
        item.person_id = record.person_id;
        item.project_id = record.project_id;
        if (item.status == "pending" && item.due_at.length != 0) {
            written.pending_dues.push_back(item.due_at);
            written.pending_items.push_back(written.items.size());
        }
        written.items.push_back(std::move(item));
    }
    whole += page_end(static_cast<std::int64_t>(written.items.size()));
    whole.shrink_to_fit();
    written.whole->text = std::make_shared<const std::string>(std::move(whole));
    written.storage.shrink_to_fit();
    return written;
}

std::shared_ptr<const WrittenReminders> written_reminders(const ScannedWorkspace& workspace) {
    const auto& marks = workspace.marks();
    return workspace.remembered<WrittenReminders>(
        {marks.of(EntityKind::Reminder), marks.of(EntityKind::Person),
         marks.of(EntityKind::Organization), marks.of(EntityKind::Project)},
        [&] { return write_reminders(workspace); });
}

// How many of the clock-bound due texts lie below `now_text`.
std::size_t passed_dues(const WrittenReminders& written, std::string_view now_text) {
    const auto& dues = written.pending_dues;
    return static_cast<std::size_t>(std::lower_bound(dues.begin(), dues.end(), now_text,
                                                     [&](Written due, std::string_view now) {
                                                         return written.text(due) < now;
                                                     }) -
                                    dues.begin());
}

// The whole list at `now_text`, which passed `passed` due texts: the text kept for as many
// passed, or one written from it with the clock-bound statuses put in anew (the text
// handed out before stays as it is for whoever still sends it).
std::shared_ptr<const std::string> whole_list(const WrittenReminders& written, std::size_t passed,
                                              std::string_view now_text) {
    WholeList& whole = *written.whole;
    std::lock_guard lock(whole.mutex);
    if (whole.passed == passed)
        return whole.text;
    std::string text = *whole.text;
    for (std::size_t place : written.pending_items) {
        const WrittenReminder& item = written.items[place];
        const std::string_view status =
            effective_status(item.status, written.text(item.due_at), now_text) == "overdue"
                ? kOverdue
                : kPending;
        text.replace(item.status_at, status.size(), status);
    }
    whole.passed = passed;
    whole.text = std::make_shared<const std::string>(std::move(text));
    return whole.text;
}

std::string_view record_in(std::string_view whole, const WrittenReminder& item) {
    return whole.substr(item.text.offset, item.text.length);
}

}  // namespace

common::ReplyText reminders_reply(const ScannedWorkspace& workspace, const ReminderQuery& query,
                                  std::string_view now_text) {
    const auto written = written_reminders(workspace);
    const std::size_t passed = passed_dues(*written, now_text);
    // Every part is written in the ASCII form, so the carriers send the text unread.
    auto whole = whole_list(*written, passed, now_text);
    if (!query.status && !query.person_id && !query.project_id)
        return common::ReplyText{std::move(whole), true};

    LastReply& last = *written->last;
    std::lock_guard lock(last.mutex);
    if (last.text && last.passed == passed && same_query(last.query, query))
        return common::ReplyText{last.text, true};

    std::string out(kPageStart);
    std::int64_t total = 0;
    for (const WrittenReminder& item : written->items) {
        if (!passes(query, item.status, item.person_id, item.project_id))
            continue;
        if (total++ > 0)
            out += ',';
        out += record_in(*whole, item);
    }
    out += page_end(total);
    last.query = query;
    last.passed = passed;
    last.text = std::make_shared<const std::string>(std::move(out));
    return common::ReplyText{last.text, true};
}

common::ReplyText overdue_reminders_reply(const ScannedWorkspace& workspace,
                                          std::string_view now_text) {
    const auto written = written_reminders(workspace);
    // The overdue ones are the clock-bound ones whose due texts it passed: the first ones
    // of their list, already in the answer's order.
    const std::size_t passed = passed_dues(*written, now_text);
    LastReply& last = *written->last_overdue;
    std::lock_guard lock(last.mutex);
    if (last.text && last.passed == passed)
        return common::ReplyText{last.text, true};

    const auto whole = whole_list(*written, passed, now_text);
    std::string out;
    std::size_t bytes = 64;
    for (std::size_t i = 0; i < passed; ++i)
        bytes += written->items[written->pending_items[i]].text.length + 1;
    out.reserve(bytes);
    out += kPageStart;
    for (std::size_t i = 0; i < passed; ++i) {
        if (i > 0)
            out += ',';
        const WrittenReminder& item = written->items[written->pending_items[i]];
        const std::string_view record = record_in(*whole, item);
        const std::size_t status_at = item.status_at - item.text.offset;
        out += record.substr(0, status_at);
        out += kOverdue;
        out += record.substr(status_at + kOverdue.size());
    }
    out += page_end(static_cast<std::int64_t>(passed));
    last.passed = passed;
    last.text = std::make_shared<const std::string>(std::move(out));
    return common::ReplyText{last.text, true};
}

CommandResult<common::ReplyText> list_reminders_reply(ReminderQuery query, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    return reminders_reply(workspace, query, time::format_offset(time::now()));
}

CommandResult<common::PaginatedResponse<Reminder>> list_today_reminders(const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const time::Timestamp now = time::now();
    const std::string today = time::format_date(now);
    std::vector<const EntityDocument*> kept;
    for (const EntityDocument* reminder : workspace.of_kind(EntityKind::Reminder)) {
        if (is_due_on(*reminder, today)) {
            kept.push_back(reminder);
        }
    }
    return answer(std::move(kept), workspace, /*empty_last=*/false, time::format_offset(now));
}

CommandResult<common::ReplyText> list_overdue_reminders_reply(const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    return overdue_reminders_reply(workspace, time::format_offset(time::now()));
}

CommandResult<common::MutationResult<Reminder>> create_reminder(ReminderPayload payload,
                                                                const AppState& state) {
    const Uuid writer = common::actor(state);
    const time::Timestamp now = time::now();
    // One scan answers every link and the record's briefs.
    auto workspace = KW_TRY(common::scan_workspace(state));
    core_ws::EntityMutation mutation =
        common::new_entity_mutation(EntityKind::Reminder, writer, now);
    if (!payload.status)
        payload.status = "pending";
    write_payload(mutation, payload, workspace, common::Unsent::Kept);
    common::stamp_created(mutation, now);
    return common::write_create(
        state, EntityKind::Reminder, std::move(mutation),
        [&](const EntityDocument& written) { return doc_to_reminder(written, workspace); });
}

CommandResult<common::MutationResult<Reminder>> update_reminder(std::int64_t id,
                                                                ReminderPayload payload,
                                                                const AppState& state) {
    return update_with(
        id, state,
        [&](core_ws::EntityMutation& mutation, const EntityDocument&,
            const ScannedWorkspace& workspace) {
            // What the payload leaves out is removed, but for the status, which stays.
            write_payload(mutation, payload, workspace, common::Unsent::Removed,
                          common::unsent_leaves(common::Unsent::Kept, &ReminderPayload::status));
        },
        kNothingMore);
}

CommandResult<common::MutationResult<Reminder>> ignore_reminder(std::int64_t id,
                                                                const AppState& state) {
    return update_with(id, state, status_change("ignored"), kNothingMore);
}

CommandResult<common::MutationResult<Reminder>> snooze_reminder(std::int64_t id,
                                                                SnoozePayload payload,
                                                                const AppState& state) {
    return update_with(
        id, state,
        [&](core_ws::EntityMutation& mutation, const EntityDocument&, const ScannedWorkspace&) {
            common::set_fields(mutation, payload, common::Unsent::Kept);
            set_status(mutation, "pending");
        },
        kNothingMore);
}

CommandResult<common::MutationResult<Reminder>> complete_reminder(std::int64_t id,
                                                                  const AppState& state) {
    return update_with(id, state, status_change("completed"),
                       // Told only once the completion is stored or safely queued: a refused write
                       // must not leave the user believing it was done.
                       [&](const EntityDocument& stored) {
                           state.notify(kCompletedTitle, fmt::format("「{}」已标记为完成",
                                                                     get_str_def(stored, "title")));
                       });
}

CommandResult<common::MutationResult<>> delete_reminder(std::int64_t id, const AppState& state) {
    return common::delete_entity_by_number(state, EntityKind::Reminder, id, kNotFound);
}

}  // namespace kithward_lib::commands::reminders
