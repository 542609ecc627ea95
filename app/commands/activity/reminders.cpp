/*
 * Implements the reminder commands: it maps stored reminder documents to Reminder records, sorts
 * them by their due text, lists today's and still-open reminders, and creates, updates and deletes
 * reminders. A record's effective status and its person, organization and project briefs are
 * worked out against one scan and one "now" text, so every item in a reply is judged at the same
 * moment. Every update goes through update_with: scan, find the stored document, start a mutation,
 * let a change set the fields, stamp it, write it against the stored version, then run a follow-up
 * only if the write succeeded. Today's list reads a sorted due order that is kept with the scan
 * and brought up to date from the reminders that changed, so it is not rebuilt from scratch each
 * call.
 */
#include "app/commands/activity/reminders.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/commands/scan/scan_facts.hpp"
#include "app/dispatch/piece_joiner.hpp"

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
    // Each link rule turns the payload's number into a reference through a ReferenceIn bound to
    // this scan and the given kind.
    auto link = [&](EntityKind kind, auto member) {
        return common::written_by(common::ReferenceIn{&workspace, kind}, member);
    };
    // The caller's extra rules are passed ahead of the four link rules.
    common::set_fields(mutation, payload, unsent, rules..., link(EntityKind::Person, &L::person_id),
                       link(EntityKind::Organization, &L::organization_id),
                       link(EntityKind::Interaction, &L::interaction_id),
                       link(EntityKind::Project, &L::project_id));
}

// A change of the status alone, written through the record's status field.
void set_status(core_ws::EntityMutation& mutation, std::string status) {
    // A throwaway record carries only the new status, and fields_of names that one member, so
    // set_fields is given nothing else to write.
    ProfileReminder state;
    state.status = std::move(status);
    common::set_fields(mutation, state,
                       common::fields_of<ProfileReminder, &ProfileReminder::status>(),
                       common::Unsent::Kept);
}

// The link's UUID is read from the reminder. A missing or unreadable UUID skips the lookup, and a
// UUID that finds no document of that kind gives no brief rather than an error.
template <typename Brief, typename Make>
std::optional<Brief> link_brief(const EntityDocument& reminder, std::string_view key,
                                EntityKind kind, const ScannedWorkspace& workspace, Make make) {
    auto id = common::uuid_field(reminder, key);
    const EntityDocument* linked = id ? workspace.find(kind, *id) : nullptr;
    return linked != nullptr ? std::optional<Brief>(make(*linked)) : std::nullopt;
}

// One page holds every item: total is the item count, but limit 50 and offset 0 are reported
// whatever that count is. A list of 80 reminders reports limit 50 and still carries all 80.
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
    // The list is sorted before it is mapped, and the single now_text is passed to every record.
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
    // The change receives the stored document and the same scan, and it runs before stamp_updated.
    change(mutation, stored, workspace);
    common::stamp_updated(mutation, now);
    auto result = common::write_update(
        state, EntityKind::Reminder, stored, std::move(mutation),
        [&](const EntityDocument& document) { return doc_to_reminder(document, workspace); });
    // The follow-up gets the stored document as it was before this write, so the completion notice
    // reads the title as it was stored.
    if (result) {
        written(stored);
    }
    return result;
}

// The follow-up for updates that need nothing after a successful write.
constexpr auto kNothingMore = [](const EntityDocument&) {};

// The change of an update that sets only the "status".
auto status_change(std::string_view status) {
    // The lambda captures the view, not a copy; the shown callers pass string literals, which
    // outlive it.
    return [status](core_ws::EntityMutation& mutation, const EntityDocument&,
                    const ScannedWorkspace&) { set_status(mutation, std::string(status)); };
}

}  // namespace

// Only a "pending" reminder with a due text is judged again: it reads "overdue" when its due text
// sorts below now_text by byte order. An empty due text leaves it "pending", and any other status
// is returned unchanged.
std::string effective_status(std::string_view status, std::string_view due_at,
                             std::string_view now_text) {
    if (status == "pending" && !due_at.empty()) {
        return due_at < now_text ? "overdue" : "pending";
    }
    return std::string(status);
}

// A prefix match of the day text against the stored due text; a reminder with no due text is never
// due.
bool is_due_on(const EntityDocument& reminder, std::string_view today) {
    const std::string due = stored_due_at(reminder);
    return !due.empty() && due.starts_with(today);
}

Reminder doc_to_reminder(const EntityDocument& reminder, const ScannedWorkspace& workspace,
                         std::string_view now_text) {
    Reminder record = common::doc_to<Reminder>(reminder);
    // The effective status is worked out from the status and due_at as they were mapped into the
    // record.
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
    // This overload reads the clock on each call; the list paths use the three-argument form so
    // one now text serves the whole reply.
    return doc_to_reminder(reminder, workspace, time::format_offset(time::now()));
}

// Ascending byte order of due texts; the stable sort keeps input order among equal texts. Without
// empty_last, an empty due text sorts first, because "" is below every other text.
void sort_by_due(std::vector<const EntityDocument*>& reminders, bool empty_last) {
    // The due texts are read once; the sort then moves indices.
    std::vector<std::pair<std::string, const EntityDocument*>> keyed;
    keyed.reserve(reminders.size());
    for (const EntityDocument* reminder : reminders) {
        keyed.emplace_back(stored_due_at(*reminder), reminder);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [empty_last](const auto& a, const auto& b) {
        // When exactly one of the two is empty, a goes first only if b is the empty one. For
        // example, "" and "x" order as "x", "" with empty_last.
        if (empty_last && a.first.empty() != b.first.empty()) {
            return b.first.empty();
        }
        return a.first < b.first;
    });
    // The sorted pointers are written back into the caller's vector, in place.
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        reminders[i] = keyed[i].second;
    }
}

// Keeps the reminders at the given places whose stored status is "pending" or "overdue", sorts
// them with undated ones last, and maps them against one now text.
std::vector<Reminder> still_to_do(const ScannedWorkspace& workspace,
                                  const std::vector<std::uint32_t>& places) {
    const auto& stored = workspace.of_kind(EntityKind::Reminder);
    std::vector<const EntityDocument*> pending;
    for (std::uint32_t place : places) {
        // The stored status is tested, not the effective one, so a stored "pending" that is past
        // due is kept and reported as "overdue".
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

// The reminders' due texts (those that have one) in order, each with its place among the
// scan's reminders: ascending, equal ones by place. Brought up to date from the reminders
// that changed: those that went leave, the others' places move, and those that came are
// put in where they sort.
struct DueOrder {
    // Pairs of due text and place, sorted by text first and then by place, so equal due texts keep
    // their places in order.
    std::vector<std::pair<std::string, std::uint32_t>> dues;
    std::vector<std::uint64_t> marks;  // the reminders' document marks when written

    // Builds the order from scratch from every reminder in the scan that has a due text.
    static DueOrder of(const ScannedWorkspace& workspace) {
        DueOrder order;
        const auto& stored = workspace.of_kind(EntityKind::Reminder);
        for (std::uint32_t place = 0; place < stored.size(); ++place) {
            std::string due = stored_due_at(*stored[place]);
            if (!due.empty())
                order.dues.emplace_back(std::move(due), place);
        }
        std::sort(order.dues.begin(), order.dues.end());
        assign_with_room(order.marks, workspace.document_marks(EntityKind::Reminder));
        return order;
    }

    // Returns false, leaving the order untouched, when change_since yields no description of the
    // change.
    bool update(const ScannedWorkspace& workspace) {
        const auto change = scan_facts::change_since(marks, workspace, EntityKind::Reminder);
        if (!change)
            return false;
        // Entries that went are erased while their places still use the old numbering; only after
        // that are the remaining places renumbered. Swapping these two steps would test "gone"
        // against the new places.
        std::erase_if(dues, [&](const auto& due) { return change->gone(due.second); });
        for (auto& due : dues)
            due.second = change->moved(due.second);
        const auto& stored = workspace.of_kind(EntityKind::Reminder);
        change->for_each_came([&](std::uint32_t place) {
            std::pair<std::string, std::uint32_t> due(stored_due_at(*stored[place]), place);
            if (!due.first.empty())
                dues.insert(std::upper_bound(dues.begin(), dues.end(), due), std::move(due));
        });
        assign_with_room(marks, workspace.document_marks(EntityKind::Reminder));
        return true;
    }
};

}  // namespace

CommandResult<common::ReplyText> list_reminders_reply(ReminderQuery query, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    return reminders_reply(workspace, query, time::format_offset(time::now()));
}

CommandResult<common::PaginatedResponse<Reminder>> list_today_reminders(const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const time::Timestamp now = time::now();
    // The day text is used as a prefix of the due texts and comes from the same now as the reply's
    // now text.
    const std::string today = time::format_date(now);
    // The due texts in order, kept per scan of the reminders: today's lie together, from the
    // first one not below the day's.
    const auto dues = workspace.updated<DueOrder>(
        {workspace.marks().of(EntityKind::Reminder)},
        [&](DueOrder& order) { return order.update(workspace); },
        [&] { return DueOrder::of(workspace); });
    const auto& stored = workspace.of_kind(EntityKind::Reminder);
    // The first due text not below the day text. Since the dues are sorted, every text starting
    // with the day follows it in one run, and the loop stops at the first text that does not.
    auto it =
        std::lower_bound(dues->dues.begin(), dues->dues.end(), std::string_view(today),
                         [](const auto& due, std::string_view day) { return due.first < day; });
    std::vector<const EntityDocument*> kept;
    for (; it != dues->dues.end() && it->first.starts_with(today); ++it)
        kept.push_back(stored[it->second]);
    // Every kept reminder has a due text, so empty_last makes no difference here. The stable sort
    // keeps the place order among equal texts.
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
    // A create without a status stores "pending".
    if (!payload.status)
        payload.status = "pending";
    // With Unsent::Kept, fields the payload leaves out are not written to the new document.
    write_payload(mutation, payload, workspace, common::Unsent::Kept);
    common::stamp_created(mutation, now);
    return common::write_create(
        state, EntityKind::Reminder, std::move(mutation),
        [&](const EntityDocument& written) { return doc_to_reminder(written, workspace); });
}

CommandResult<common::MutationResult<Reminder>> update_reminder(std::int64_t id,
                                                                ReminderPayload payload,
                                                                const AppState& state) {
    // The update has nothing to do after the write, so its follow-up is kNothingMore.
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
    // Ignoring writes only the status "ignored".
    return update_with(id, state, status_change("ignored"), kNothingMore);
}

CommandResult<common::MutationResult<Reminder>> snooze_reminder(std::int64_t id,
                                                                SnoozePayload payload,
                                                                const AppState& state) {
    return update_with(
        id, state,
        [&](core_ws::EntityMutation& mutation, const EntityDocument&, const ScannedWorkspace&) {
            // The payload's fields are written first, and then the status is set to "pending", so
            // an overdue or ignored reminder that is snoozed reads as pending again.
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
                           // The title is read from the stored document, with get_str_def
                           // supplying its default when it is absent.
                           state.notify(kCompletedTitle, fmt::format("「{}」已标记为完成",
                                                                     get_str_def(stored, "title")));
                       });
}

// The reminder is deleted by its number; when no reminder has that number, the reply carries
// kNotFound.
CommandResult<common::MutationResult<>> delete_reminder(std::int64_t id, const AppState& state) {
    return common::delete_entity_by_number(state, EntityKind::Reminder, id, kNotFound);
}

}  // namespace kithward_lib::commands::reminders
