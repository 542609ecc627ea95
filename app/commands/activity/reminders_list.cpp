// The kept list of reminders behind list_reminders and list_overdue_reminders: every
// reminder's record written once per scan, brought up to date from the changed reminders
// and those whose linked records changed, and sent in pieces where the records lie.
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

#include "app/commands/activity/reminders.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "app/dispatch/piece_joiner.hpp"

namespace kithward_lib::commands::reminders {

namespace {

using common::get_str_def;
using core_ws::EntityDocument;
using core_ws::EntityKind;
using kithward_core::Uuid;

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
    // The record, in one of WrittenReminders::records, and where its status (a JSON string,
    // the effective one at the clock it was written for) begins there.
    const std::string* in = nullptr;
    Written text;
    std::uint32_t status_at = 0;
    Written status_json;  // the stored status as an ASCII JSON string
    // The reminder's place among the scan's reminders (the order of equal due texts), and
    // what it links whose brief its record shows, with whether each was found.
    std::uint32_t place = 0;
    std::optional<Uuid> links[3];
    bool linked[3] = {false, false, false};
};

// The kinds whose briefs a reminder's record shows, in the order of WrittenReminder::links.
constexpr EntityKind kLinkedKinds[] = {EntityKind::Person, EntityKind::Organization,
                                       EntityKind::Project};
constexpr const char* kLinkKeys[] = {"person_id", "organization_id", "project_id"};

// A reminder the clock can make overdue is stored "pending"; its effective status is then
// "pending" or "overdue", as long a JSON string either way, so the clock never moves a
// record in the whole list's text.
constexpr std::string_view kOverdue = R"("overdue")";
constexpr std::string_view kPending = R"("pending")";
static_assert(kOverdue.size() == kPending.size());

// The reply to the query with no filter at one clock, by how many of the clock-bound due
// texts lay below it: the whole list, every record in it, sent as pieces of the storages the
// records lie in, the statuses the clock changed put in between them.
struct WholeList {
    std::mutex mutex;
    std::size_t passed = 0;
    std::shared_ptr<const dispatch::PiecedText> text;
    // The clock the text was last written for (empty: before every due text): the list
    // brought up to date after a write is written for the same clock, so that the next
    // call, whose clock has most likely passed no other due text, sends it as it is.
    std::string now_text;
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
    // The storages the records were written into: those of the list and those of the
    // records a write wrote again, until they are all copied into one again.
    std::vector<std::shared_ptr<const std::string>> records;
    // Those reminders' places in `items`, in the same order (the items are in due order).
    std::vector<std::size_t> pending_items;
    std::shared_ptr<WholeList> whole = std::make_shared<WholeList>();
    std::shared_ptr<LastReply> last = std::make_shared<LastReply>();
    // The last overdue list, kept by how many due texts the clock had passed.
    std::shared_ptr<LastReply> last_overdue = std::make_shared<LastReply>();

    // The document marks of the reminders and the linked kinds when written, in the order
    // of kKinds: what an update after a write compares to find what changed.
    static constexpr EntityKind kKinds[] = {EntityKind::Reminder, EntityKind::Person,
                                            EntityKind::Organization, EntityKind::Project};
    std::uint64_t kind_marks[std::size(kKinds)] = {};
    std::vector<std::uint64_t> document_marks[std::size(kKinds)];

    std::string_view text(Written written) const {
        return std::string_view(storage).substr(written.offset, written.length);
    }
    // Brings the list up to `workspace` from the reminders that changed and those whose
    // linked documents did; false when too many changed (the list is then written afresh).
    bool update(const ScannedWorkspace& workspace);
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

// Whether item `a` comes before item `b` in the list: by due text, none last, then by place.
bool listed_before(const WrittenReminders& written, const WrittenReminder& a,
                   const WrittenReminder& b) {
    const std::string_view due_a = written.text(a.due_at);
    const std::string_view due_b = written.text(b.due_at);
    if (due_a.empty() != due_b.empty())
        return due_b.empty();
    if (due_a != due_b)
        return due_a < due_b;
    return a.place < b.place;
}

std::string_view record_of(const WrittenReminder& item) {
    return std::string_view(*item.in).substr(item.text.offset, item.text.length);
}

// The reminder's effective status at `now_text` (empty: before every due text) as a JSON
// string.
std::string_view status_at_clock(const WrittenReminders& written, const WrittenReminder& item,
                                 std::string_view now_text) {
    if (now_text.empty() || item.status != "pending" || item.due_at.length == 0)
        return written.text(item.status_json);
    return effective_status(item.status, written.text(item.due_at), now_text) == "overdue"
               ? kOverdue
               : kPending;
}

// Appends the record with its effective status at `status` to `out`.
void append_record(std::string& out, const WrittenReminder& item, std::string_view status) {
    const std::string_view record = record_of(item);
    const std::size_t at = item.status_at - item.text.offset;
    out += record.substr(0, at);
    out += status;
    out += record.substr(at + status.size());
}

// The most pieces the whole list is sent in: beyond, it is written out in one piece.
constexpr std::size_t kMostListPieces = 64;
// The most storages the records lie in before an update copies them into one again.
constexpr std::size_t kMostRecordStorages = 16;

// The whole list at `now_text`: each record where it lies, with the status the clock gives
// put in where its storage holds another.
// None, when `many_pieces_too` is false, where it would take more than kMostListPieces.
std::shared_ptr<const dispatch::PiecedText> whole_text_at(const WrittenReminders& written,
                                                          std::string_view now_text,
                                                          bool many_pieces_too = true) {
    static const auto page_start = std::make_shared<const std::string>(kPageStart);
    auto end = std::make_shared<const std::string>(
        page_end(static_cast<std::int64_t>(written.items.size())));
    dispatch::PieceJoiner joiner;
    joiner.add(*page_start, nullptr, false);
    bool first = true;
    // A status put in is one of the two the clock gives, which lie in no storage that
    // changes; any other would be, and the list is then written out in one piece.
    bool joined = true;
    for (const WrittenReminder& item : written.items) {
        const std::string_view status = status_at_clock(written, item, now_text);
        const std::string_view record = record_of(item);
        const std::size_t at = item.status_at - item.text.offset;
        if (record.substr(at, status.size()) == status) {
            joiner.add(record, item.in, !first);
        } else if (status == kOverdue || status == kPending) {
            const std::string_view fixed = status == kOverdue ? kOverdue : kPending;
            joiner.add(record.substr(0, at), item.in, !first);
            joiner.add(fixed, nullptr, false);
            joiner.add(record.substr(at + fixed.size()), item.in, false);
        } else {
            joined = false;
        }
        first = false;
    }
    joiner.add(*end, nullptr, false);
    auto text = std::make_shared<dispatch::PiecedText>();
    text->pieces = std::move(joiner).finish();
    if (!joined || text->pieces.size() > kMostListPieces) {
        if (!many_pieces_too)
            return nullptr;
        std::string flat = dispatch::reply_buffer(text->size() + 64);
        flat += kPageStart;
        for (std::size_t i = 0; i < written.items.size(); ++i) {
            if (i > 0)
                flat += ',';
            append_record(flat, written.items[i],
                          status_at_clock(written, written.items[i], now_text));
        }
        flat += *end;
        auto storage = dispatch::share_held_text(std::move(flat));
        text->pieces.assign(1, *storage);
        text->owners.assign(1, std::move(storage));
        return text;
    }
    text->owners = written.records;
    text->owners.push_back(page_start);
    text->owners.push_back(std::move(end));
    text->owners.push_back(dispatch::PieceJoiner::comma());
    return text;
}

// Writes the reminder's record at the end of `out` (its effective status the stored one, as
// a clock before every due text gives it) and answers its item, its text placed in `out`.
WrittenReminder write_item(const EntityDocument& reminder, std::uint32_t place,
                           const ScannedWorkspace& workspace, WrittenReminders& written,
                           std::string& out, std::string& text) {
    // Within a written text every quote of a string's content is escaped, so the key with
    // its empty value appears nowhere but at the key.
    constexpr std::string_view kEmptyStatus = R"("effective_status":"")";
    Reminder record = doc_to_reminder(reminder, workspace, std::string_view());
    record.effective_status.clear();
    WrittenReminder item;
    text.clear();
    json::write_compact_ascii(text, json::Value(record.status));
    item.status_json = written.add(text);
    text.clear();
    json::write_compact_ascii(text, common::reply_json(record));
    const std::size_t status_at = text.find(kEmptyStatus) + kEmptyStatus.size() - 2;
    const std::size_t begin = out.size();
    out.append(text, 0, status_at);
    item.status_at = static_cast<std::uint32_t>(out.size());
    out += written.text(item.status_json);
    out.append(text, status_at + 2);
    item.text = {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(out.size() - begin)};
    item.due_at = written.add(record.due_at);
    item.status = std::move(record.status);
    item.person_id = record.person_id;
    item.project_id = record.project_id;
    item.place = place;
    item.linked[0] = record.person.has_value();
    item.linked[1] = record.organization.has_value();
    item.linked[2] = record.project.has_value();
    for (std::size_t k = 0; k < std::size(kLinkKeys); ++k)
        item.links[k] = common::uuid_field(reminder, kLinkKeys[k]);
    return item;
}

// The clock-bound reminders among the items, which are in the list's order.
void note_pending(WrittenReminders& written) {
    written.pending_dues.clear();
    written.pending_items.clear();
    for (std::size_t i = 0; i < written.items.size(); ++i) {
        const WrittenReminder& item = written.items[i];
        if (item.status == "pending" && item.due_at.length != 0) {
            written.pending_dues.push_back(item.due_at);
            written.pending_items.push_back(i);
        }
    }
}

void note_marks(WrittenReminders& written, const ScannedWorkspace& workspace) {
    for (std::size_t k = 0; k < std::size(WrittenReminders::kKinds); ++k) {
        written.kind_marks[k] = workspace.marks().of(WrittenReminders::kKinds[k]);
        assign_with_room(written.document_marks[k],
                         workspace.document_marks(WrittenReminders::kKinds[k]));
    }
}

WrittenReminders write_reminders(const ScannedWorkspace& workspace) {
    const auto& stored = workspace.of_kind(EntityKind::Reminder);
    std::vector<std::uint32_t> order(stored.size());
    std::vector<std::string> dues(stored.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        dues[i] = stored_due_at(*stored[i]);
    }
    // The list's order: by due text, none last, then by place.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (dues[a].empty() != dues[b].empty())
            return dues[b].empty();
        return dues[a] < dues[b];
    });
    WrittenReminders written;
    written.items.reserve(stored.size());
    // The records as a clock before every due text gives them: each with its stored status
    // as its effective status.
    std::string records;
    std::string text;
    for (const std::uint32_t place : order) {
        if (!written.items.empty())
            records += ',';
        written.items.push_back(
            write_item(*stored[place], place, workspace, written, records, text));
    }
    records.shrink_to_fit();
    const auto& storage =
        written.records.emplace_back(std::make_shared<const std::string>(std::move(records)));
    for (WrittenReminder& item : written.items)
        item.in = storage.get();
    note_pending(written);
    note_marks(written, workspace);
    written.whole->text = whole_text_at(written, std::string_view());
    written.storage.shrink_to_fit();
    return written;
}

std::size_t passed_dues(const WrittenReminders& written, std::string_view now_text);

bool WrittenReminders::update(const ScannedWorkspace& workspace) {
    std::optional<KindChange> changes[std::size(kKinds)];
    bool any = false;
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
        if (workspace.marks().of(kKinds[k]) == kind_marks[k])
            continue;
        changes[k] = scan_facts::change_since(document_marks[k], workspace, kKinds[k]);
        if (!changes[k])
            return false;
        any = true;
    }
    if (!any)
        return true;
    const auto& stored = workspace.of_kind(EntityKind::Reminder);

    // The linked documents that came (or changed): the records naming them are written
    // again, as are those whose linked document went.
    std::unordered_set<Uuid, kithward_core::UuidHash> came[std::size(kLinkedKinds)];
    bool went[std::size(kLinkedKinds)] = {false, false, false};
    for (std::size_t k = 0; k < std::size(kLinkedKinds); ++k) {
        const auto& change = changes[k + 1];
        if (!change)
            continue;
        const auto& documents = workspace.of_kind(kLinkedKinds[k]);
        change->for_each_came(
            [&](std::uint32_t place) { came[k].insert(documents[place]->envelope.id); });
        went[k] =
            std::any_of(change->spans.begin(), change->spans.end(),
                        [](const KindChange::Span& span) { return span.old_end > span.old_begin; });
    }
    auto stale = [&](const WrittenReminder& item) {
        for (std::size_t k = 0; k < std::size(kLinkedKinds); ++k) {
            if (!changes[k + 1] || !item.links[k])
                continue;
            if (came[k].contains(*item.links[k]))
                return true;
            if (went[k] && item.linked[k] &&
                workspace.find(kLinkedKinds[k], *item.links[k]) == nullptr)
                return true;
        }
        return false;
    };

    // The items kept, their places moved; the reminders that came, and the kept items whose
    // briefs changed, written afresh into `fresh`.
    std::string clock;
    {
        std::lock_guard lock(whole->mutex);
        clock = whole->now_text;
    }
    std::string fresh;
    std::string scratch;
    std::vector<WrittenReminder> kept;
    kept.reserve(items.size() + 8);
    const auto& reminders = changes[0];
    for (WrittenReminder& item : items) {
        if (reminders) {
            if (reminders->gone(item.place))
                continue;
            item.place = reminders->moved(item.place);
        }
        if (stale(item))
            kept.push_back(
                write_item(*stored[item.place], item.place, workspace, *this, fresh, scratch));
        else
            kept.push_back(std::move(item));
    }
    std::vector<WrittenReminder> added;
    if (reminders) {
        reminders->for_each_came([&](std::uint32_t place) {
            added.push_back(write_item(*stored[place], place, workspace, *this, fresh, scratch));
        });
        std::stable_sort(added.begin(), added.end(),
                         [&](const WrittenReminder& a, const WrittenReminder& b) {
                             return listed_before(*this, a, b);
                         });
    }

    // The list again: the kept items in their order with the new ones merged in; the records
    // stay where they lie, those written afresh in a storage of their own.
    std::vector<WrittenReminder> listed;
    listed.reserve(kept.size() + added.size());
    std::size_t next_added = 0;
    for (WrittenReminder& item : kept) {
        while (next_added < added.size() && listed_before(*this, added[next_added], item))
            listed.push_back(std::move(added[next_added++]));
        listed.push_back(std::move(item));
    }
    while (next_added < added.size())
        listed.push_back(std::move(added[next_added++]));
    items = std::move(listed);
    if (!fresh.empty()) {
        const auto& storage =
            records.emplace_back(std::make_shared<const std::string>(std::move(fresh)));
        for (WrittenReminder& item : items) {
            if (item.in == nullptr)
                item.in = storage.get();
        }
    }
    // Records spread over many storages (and those of records gone), or a list that would
    // go out in too many pieces, are copied into one storage again, with the statuses of the
    // clock the list was last asked at.
    std::shared_ptr<const dispatch::PiecedText> list;
    if (records.size() <= kMostRecordStorages)
        list = whole_text_at(*this, clock, false);
    if (!list) {
        std::string again;
        for (std::size_t i = 0; i < items.size(); ++i) {
            WrittenReminder& item = items[i];
            if (i > 0)
                again += ',';
            const auto begin = static_cast<std::uint32_t>(again.size());
            append_record(again, item, status_at_clock(*this, item, clock));
            item.status_at = begin + (item.status_at - item.text.offset);
            item.text.offset = begin;
        }
        const auto storage = std::make_shared<const std::string>(std::move(again));
        for (WrittenReminder& item : items)
            item.in = storage.get();
        records.assign(1, storage);
        list = whole_text_at(*this, clock);
    }

    // The due and status texts of the items gone are let go once they outgrow the rest.
    if (storage.size() > 4096 + 4 * items.size() * 32) {
        std::string again;
        for (WrittenReminder& item : items) {
            const std::string_view due = text(item.due_at);
            const std::string_view status = text(item.status_json);
            item.due_at = {static_cast<std::uint32_t>(again.size()),
                           static_cast<std::uint32_t>(due.size())};
            again += due;
            item.status_json = {static_cast<std::uint32_t>(again.size()),
                                static_cast<std::uint32_t>(status.size())};
            again += status;
        }
        storage = std::move(again);
    }
    note_pending(*this);
    note_marks(*this, workspace);
    whole = std::make_shared<WholeList>();
    whole->text = std::move(list);
    if (!clock.empty()) {
        whole->passed = passed_dues(*this, clock);
        whole->now_text = std::move(clock);
    }
    last = std::make_shared<LastReply>();
    last_overdue = std::make_shared<LastReply>();
    return true;
}

std::shared_ptr<const WrittenReminders> written_reminders(const ScannedWorkspace& workspace) {
    const auto& marks = workspace.marks();
    return workspace.updated<WrittenReminders>(
        {marks.of(EntityKind::Reminder), marks.of(EntityKind::Person),
         marks.of(EntityKind::Organization), marks.of(EntityKind::Project)},
        [&](WrittenReminders& written) { return written.update(workspace); },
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
// passed, or one put together anew with the clock-bound statuses it gives (the text handed
// out before stays as it is for whoever still sends it).
std::shared_ptr<const dispatch::PiecedText> whole_list(const WrittenReminders& written,
                                                       std::size_t passed,
                                                       std::string_view now_text) {
    WholeList& whole = *written.whole;
    std::lock_guard lock(whole.mutex);
    if (whole.passed == passed)
        return whole.text;
    whole.passed = passed;
    whole.now_text = now_text;
    whole.text = whole_text_at(written, now_text);
    return whole.text;
}

}  // namespace

common::ReplyText reminders_reply(const ScannedWorkspace& workspace, const ReminderQuery& query,
                                  std::string_view now_text) {
    const auto written = written_reminders(workspace);
    const std::size_t passed = passed_dues(*written, now_text);
    // Every part is written in the ASCII form, so the carriers send the text unread.
    if (!query.status && !query.person_id && !query.project_id)
        return common::ReplyText{nullptr, true, whole_list(*written, passed, now_text)};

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
        append_record(out, item, status_at_clock(*written, item, now_text));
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

    std::string out;
    std::size_t bytes = 64;
    for (std::size_t i = 0; i < passed; ++i)
        bytes += written->items[written->pending_items[i]].text.length + 1;
    out.reserve(bytes);
    out += kPageStart;
    for (std::size_t i = 0; i < passed; ++i) {
        if (i > 0)
            out += ',';
        append_record(out, written->items[written->pending_items[i]], kOverdue);
    }
    out += page_end(static_cast<std::int64_t>(passed));
    last.passed = passed;
    last.text = std::make_shared<const std::string>(std::move(out));
    return common::ReplyText{last.text, true};
}

}  // namespace kithward_lib::commands::reminders
