// The kept list of reminders behind list_reminders and list_overdue_reminders: every
// reminder's record written once per scan into blocks of the list, brought up to date from
// the changed reminders and those whose linked records changed, and sent as the blocks'
// texts.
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
#include "app/dispatch/pieced_text.hpp"

namespace kithward_lib::commands::reminders {

namespace {

using core_ws::EntityDocument;
using core_ws::EntityKind;
using kithward_core::Uuid;
using Ids = std::unordered_set<Uuid, kithward_core::UuidHash>;

// Whether the reminder passes the query's filters, read from its stored values.
bool passes(const ReminderQuery& query, std::string_view status,
            std::optional<std::int64_t> person_id, std::optional<std::int64_t> project_id) {
    return (!query.status || status == *query.status) &&
           (!query.person_id || person_id == query.person_id) &&
           (!query.project_id || project_id == query.project_id);
}

// The kinds whose briefs a reminder's record shows, in the order of Slot::links.
constexpr EntityKind kLinkedKinds[] = {EntityKind::Person, EntityKind::Organization,
                                       EntityKind::Project};
constexpr const char* kLinkKeys[] = {"person_id", "organization_id", "project_id"};

// A reminder the clock can make overdue is stored "pending"; its effective status is then
// "pending" or "overdue", as long a JSON string either way, so the clock never changes a
// record's length.
constexpr std::string_view kOverdue = R"("overdue")";
constexpr std::string_view kPending = R"("pending")";
static_assert(kOverdue.size() == kPending.size());

constexpr std::uint32_t kNone = 0xFFFF'FFFF;

// One reminder, in a slot it keeps while it stays: what the filters and the order read, and
// where its record lies. A creation or a deletion takes or frees one slot and moves no other.
struct Slot {
    std::string status;       // the stored status
    std::string status_json;  // the same as an ASCII JSON string
    std::string due;          // the stored due text
    std::optional<std::int64_t> person_id;
    std::optional<std::int64_t> project_id;
    // What it links whose brief its record shows.
    std::optional<Uuid> links[3];
    // Its block, and where its record lies: at rest in the block's text, with the status
    // the block's clock gives; a record written since, in `fresh`, until the block is
    // written again.
    std::uint32_t block = kNone;
    const std::string* in = nullptr;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t status_at = 0;  // within the record
    std::string fresh;
    bool live = false;

    std::string_view record() const {
        return std::string_view(fresh.empty() ? *in : fresh).substr(offset, length);
    }
    bool clock_bound() const { return status == "pending" && !due.empty(); }
};

// A run of the list, one text of its records joined by commas, written for one clock: the
// list is the blocks' texts in turn, so that a write copies only the records of the blocks
// it touched.
struct Block {
    std::vector<std::uint32_t> slots;  // in the list's order
    std::shared_ptr<const std::string> text;
    std::string clock;  // empty: before every due text
    bool dirty = false;
};

// A block is split once it holds twice this many records.
constexpr std::size_t kBlockRecords = 512;

// The reply to the query with no filter at one clock, by how many of the clock-bound due
// texts lay below it.
struct WholeList {
    std::mutex mutex;
    std::size_t passed = 0;
    std::shared_ptr<const dispatch::PiecedText> text;
    // The clock the text was last written for (empty: before every due text): the blocks a
    // write touches are written for the same clock, so that the next call, whose clock has
    // most likely passed no other due text, sends the list as it is.
    std::string now_text;
};

// The last reply written from one scan's records for a query with a filter: its query, how
// many of the clock-bound due texts lay below its clock, and its text.
struct LastReply {
    std::mutex mutex;
    ReminderQuery query;
    std::size_t passed = 0;
    std::shared_ptr<const std::string> text;
};

// A freed place of `all` (listed in `free`), or a new one at its end.
template <typename T>
std::uint32_t take(std::vector<T>& all, std::vector<std::uint32_t>& free) {
    if (!free.empty()) {
        const std::uint32_t at = free.back();
        free.pop_back();
        return at;
    }
    all.emplace_back();
    return static_cast<std::uint32_t>(all.size() - 1);
}

// Every reminder of a scan written, in the list's order (due text ascending, none last, then
// by place among the scan's reminders).
struct WrittenReminders {
    std::vector<Slot> slots;
    std::vector<std::uint32_t> free_slots;
    // The slot of each reminder by its place among the scan's reminders.
    std::vector<std::uint32_t> slot_of_place;
    std::vector<Block> blocks;
    std::vector<std::uint32_t> free_blocks;
    std::vector<std::uint32_t> block_order;  // the blocks in the list's order
    std::size_t count = 0;
    // The clock-bound reminders' slots (stored "pending", a due text) in the list's order,
    // which is their due texts' order: a clock passes the first ones.
    std::vector<std::uint32_t> pending;
    // The ids of the linked kinds' documents by place, as they were at kind_marks: what a
    // deletion of one of them took away.
    std::vector<Uuid> linked_ids[std::size(kLinkedKinds)];
    // The live slots of the reminders that link each document of the linked kinds, by the
    // document's id: a write of a few of those documents writes again the records of their
    // slots alone, instead of looking at every reminder's links.
    std::unordered_map<Uuid, std::vector<std::uint32_t>, kithward_core::UuidHash>
        linking[std::size(kLinkedKinds)];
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

    // Brings the list up to `workspace` from the reminders that changed and those whose
    // linked documents did; false when too many changed (the list is then written afresh).
    bool update(const ScannedWorkspace& workspace, std::string_view now_text);

    // Whether slot `a` comes before slot `b` in the list: by due text, none last, then by
    // place (looked up only for equal due texts, which are few).
    bool before(std::uint32_t a, std::uint32_t b) const {
        const std::string& due_a = slots[a].due;
        const std::string& due_b = slots[b].due;
        if (due_a.empty() != due_b.empty())
            return due_b.empty();
        if (due_a != due_b)
            return due_a < due_b;
        return place_of(a) < place_of(b);
    }
    std::size_t place_of(std::uint32_t slot) const {
        return static_cast<std::size_t>(
            std::find(slot_of_place.begin(), slot_of_place.end(), slot) - slot_of_place.begin());
    }
    // Files a live slot under the documents it links, and takes it out again.
    void link(std::uint32_t slot) {
        for (std::size_t k = 0; k < std::size(kLinkedKinds); ++k) {
            if (const auto& id = slots[slot].links[k])
                linking[k][*id].push_back(slot);
        }
    }
    void unlink(std::uint32_t slot) {
        for (std::size_t k = 0; k < std::size(kLinkedKinds); ++k) {
            const auto& id = slots[slot].links[k];
            if (!id)
                continue;
            const auto found = linking[k].find(*id);
            std::erase(found->second, slot);
            if (found->second.empty())
                linking[k].erase(found);
        }
    }
    std::uint32_t new_slot() { return take(slots, free_slots); }
    std::uint32_t new_block() { return take(blocks, free_blocks); }
    void insert(std::uint32_t slot);
    void erase(std::uint32_t slot);
    // Writes a dirty block again for `clock`, from where its records lie; the text it leaves
    // goes to `retired`, for the records that still point into it.
    void write_block(Block& block, std::string_view clock,
                     std::vector<std::shared_ptr<const std::string>>& retired);
};

bool same_query(const ReminderQuery& a, const ReminderQuery& b) {
    return a.status == b.status && a.person_id == b.person_id && a.project_id == b.project_id;
}

std::string page_end(std::int64_t total) {
    return fmt::format(R"(],"total":{},"limit":50,"offset":0}})", total);
}

constexpr std::string_view kPageStart = R"({"items":[)";

// The reminder's effective status at `now_text` (empty: before every due text) as a JSON
// string.
std::string_view status_at_clock(const Slot& slot, std::string_view now_text) {
    if (now_text.empty() || !slot.clock_bound())
        return slot.status_json;
    return slot.due < now_text ? kOverdue : kPending;
}

// Appends `record` (whose status begins at `status_at`) with its status replaced by
// `status`, as long as the one it holds, to `out`.
void append_record(std::string& out, std::string_view record, std::size_t status_at,
                   std::string_view status) {
    out += record.substr(0, status_at);
    out += status;
    out += record.substr(status_at + status.size());
}

// Writes the reminder's record into `out` (its effective status the stored one, as a clock
// before every due text gives it) and the slot's values.
void write_slot(const EntityDocument& reminder, const ScannedWorkspace& workspace, Slot& slot,
                std::string& out) {
    // Within a written text every quote of a string's content is escaped, so the key with
    // its empty value appears nowhere but at the key.
    constexpr std::string_view kEmptyStatus = R"("effective_status":"")";
    Reminder record = doc_to_reminder(reminder, workspace, std::string_view());
    record.effective_status.clear();
    slot.status_json.clear();
    json::write_compact_ascii(slot.status_json, json::Value(record.status));
    const std::size_t begin = out.size();
    json::write_compact_ascii(out, common::reply_json(record));
    const std::size_t status_at = out.find(kEmptyStatus, begin) + kEmptyStatus.size() - 2;
    out.replace(status_at, 2, slot.status_json);
    slot.offset = static_cast<std::uint32_t>(begin);
    slot.length = static_cast<std::uint32_t>(out.size() - begin);
    slot.status_at = static_cast<std::uint32_t>(status_at - begin);
    slot.due = std::move(record.due_at);
    slot.status = std::move(record.status);
    slot.person_id = record.person_id;
    slot.project_id = record.project_id;
    for (std::size_t k = 0; k < std::size(kLinkKeys); ++k)
        slot.links[k] = common::uuid_field(reminder, kLinkKeys[k]);
    slot.live = true;
}

// The same into the slot's own `fresh`, until its block is written again.
void write_fresh(const EntityDocument& reminder, const ScannedWorkspace& workspace, Slot& slot) {
    slot.fresh.clear();
    write_slot(reminder, workspace, slot, slot.fresh);
}

void WrittenReminders::write_block(Block& block, std::string_view clock,
                                   std::vector<std::shared_ptr<const std::string>>& retired) {
    std::size_t bytes = block.slots.size();
    for (const std::uint32_t s : block.slots)
        bytes += slots[s].length;
    std::string text;
    text.reserve(bytes);
    for (const std::uint32_t s : block.slots) {
        Slot& slot = slots[s];
        if (!text.empty())
            text += ',';
        const auto begin = static_cast<std::uint32_t>(text.size());
        append_record(text, slot.record(), slot.status_at, status_at_clock(slot, clock));
        slot.offset = begin;
    }
    if (block.text)
        retired.push_back(std::move(block.text));
    block.text = std::make_shared<const std::string>(std::move(text));
    for (const std::uint32_t s : block.slots) {
        Slot& slot = slots[s];
        slot.in = block.text.get();
        slot.fresh.clear();
        slot.fresh.shrink_to_fit();
    }
    block.clock = clock;
    block.dirty = false;
}

// Puts a live slot at its place in the list (a block and, when clock-bound, the pending).
void WrittenReminders::insert(std::uint32_t slot) {
    ++count;
    link(slot);
    if (slots[slot].clock_bound()) {
        auto at = std::partition_point(pending.begin(), pending.end(),
                                       [&](std::uint32_t other) { return before(other, slot); });
        pending.insert(at, slot);
    }
    if (block_order.empty()) {
        const std::uint32_t b = new_block();
        blocks[b] = Block{};
        block_order.push_back(b);
    }
    // The first block whose last record comes after it, else the last block.
    auto order =
        std::partition_point(block_order.begin(), block_order.end() - 1, [&](std::uint32_t b) {
            return blocks[b].slots.empty() || before(blocks[b].slots.back(), slot);
        });
    const std::uint32_t b = *order;
    Block& block = blocks[b];
    auto at = std::partition_point(block.slots.begin(), block.slots.end(),
                                   [&](std::uint32_t other) { return before(other, slot); });
    block.slots.insert(at, slot);
    block.dirty = true;
    slots[slot].block = b;
    if (block.slots.size() >= 2 * kBlockRecords) {
        const std::uint32_t second = new_block();
        Block& first = blocks[b];  // new_block may have moved the blocks
        Block& half = blocks[second];
        half = Block{};
        half.slots.assign(first.slots.begin() + kBlockRecords, first.slots.end());
        first.slots.resize(kBlockRecords);
        half.dirty = true;
        for (const std::uint32_t s : half.slots)
            slots[s].block = second;
        block_order.insert(order + 1, second);
    }
}

// Takes a slot out of the list and frees it.
void WrittenReminders::erase(std::uint32_t slot) {
    --count;
    unlink(slot);
    Slot& gone = slots[slot];
    if (gone.clock_bound())
        pending.erase(std::find(pending.begin(), pending.end(), slot));
    Block& block = blocks[gone.block];
    block.slots.erase(std::find(block.slots.begin(), block.slots.end(), slot));
    block.dirty = true;
    if (block.slots.empty()) {
        block_order.erase(std::find(block_order.begin(), block_order.end(), gone.block));
        block.text.reset();
        free_blocks.push_back(gone.block);
    }
    gone.live = false;
    gone.fresh = std::string();
    gone.block = kNone;
    free_slots.push_back(slot);
}

// The most pieces the whole list is sent in: a block or a comma each.
std::shared_ptr<const dispatch::PiecedText> whole_text(const WrittenReminders& written) {
    static const auto page_start = std::make_shared<const std::string>(kPageStart);
    auto text = std::make_shared<dispatch::PiecedText>();
    auto end =
        std::make_shared<const std::string>(page_end(static_cast<std::int64_t>(written.count)));
    text->pieces.reserve(2 * written.block_order.size() + 2);
    text->owners.reserve(written.block_order.size() + 3);
    text->pieces.push_back(*page_start);
    bool first = true;
    for (const std::uint32_t b : written.block_order) {
        const Block& block = written.blocks[b];
        if (block.slots.empty())
            continue;
        if (!first)
            text->pieces.push_back(*dispatch::PieceJoiner::comma());
        first = false;
        text->pieces.push_back(*block.text);
        text->owners.push_back(block.text);
    }
    text->pieces.push_back(*end);
    text->owners.push_back(page_start);
    text->owners.push_back(std::move(end));
    text->owners.push_back(dispatch::PieceJoiner::comma());
    return text;
}

// Whether a block written for `written_for` holds a record whose status `clock` gives
// otherwise: a clock-bound one due between the two.
bool turns_between(const WrittenReminders& written, const Block& block,
                   std::string_view written_for, std::string_view clock) {
    if (written_for == clock || block.slots.empty())
        return false;
    // An empty clock lies before every due text, as the comparison below treats it.
    const std::string_view low = std::min(written_for, clock);
    const std::string_view high = std::max(written_for, clock);
    // The block's records are in due order, the undated last: from the first due at `low`
    // or after, found by halving, to the first at `high` or after.
    auto at = std::partition_point(block.slots.begin(), block.slots.end(), [&](std::uint32_t s) {
        const std::string& due = written.slots[s].due;
        return !due.empty() && due < low;
    });
    for (; at != block.slots.end(); ++at) {
        const Slot& slot = written.slots[*at];
        if (slot.due.empty() || slot.due >= high)
            break;
        if (slot.clock_bound())
            return true;
    }
    return false;
}

// Writes again the blocks that are dirty or whose statuses `clock` turns, for `clock`.
void bring_to_clock(WrittenReminders& written, std::string_view clock,
                    std::vector<std::shared_ptr<const std::string>>& retired) {
    for (const std::uint32_t b : written.block_order) {
        Block& block = written.blocks[b];
        if (block.dirty || turns_between(written, block, block.clock, clock))
            written.write_block(block, clock, retired);
        else
            block.clock = clock;
    }
}

// How many of the clock-bound due texts lie below `now_text`.
std::size_t passed_dues(const WrittenReminders& written, std::string_view now_text) {
    return static_cast<std::size_t>(
        std::partition_point(
            written.pending.begin(), written.pending.end(),
            [&](std::uint32_t slot) { return written.slots[slot].due < now_text; }) -
        written.pending.begin());
}

// `all` false: only the kinds whose marks moved (the others' documents are as noted).
void note_marks(WrittenReminders& written, const ScannedWorkspace& workspace, bool all) {
    for (std::size_t k = 0; k < std::size(WrittenReminders::kKinds); ++k) {
        const std::uint64_t mark = workspace.marks().of(WrittenReminders::kKinds[k]);
        if (!all && mark == written.kind_marks[k])
            continue;
        written.kind_marks[k] = mark;
        assign_with_room(written.document_marks[k],
                         workspace.document_marks(WrittenReminders::kKinds[k]));
    }
}

WrittenReminders write_reminders(const ScannedWorkspace& workspace, std::string_view now_text) {
    const auto& stored = workspace.of_kind(EntityKind::Reminder);
    WrittenReminders written;
    written.slots.resize(stored.size());
    written.slot_of_place.resize(stored.size());
    std::vector<std::uint32_t> order(stored.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
        written.slot_of_place[i] = i;
        written.slots[i].due = stored_due_at(*stored[i]);
    }
    // The list's order: by due text, none last, then by place (the slot is the place).
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::string& due_a = written.slots[a].due;
        const std::string& due_b = written.slots[b].due;
        if (due_a.empty() != due_b.empty())
            return due_b.empty();
        return due_a < due_b;
    });
    written.count = order.size();
    for (std::size_t from = 0; from < order.size(); from += kBlockRecords) {
        const std::uint32_t b = written.new_block();
        Block& block = written.blocks[b];
        written.block_order.push_back(b);
        block.slots.assign(order.begin() + static_cast<std::ptrdiff_t>(from),
                           order.begin() + static_cast<std::ptrdiff_t>(
                                               std::min(order.size(), from + kBlockRecords)));
        std::string text;
        for (const std::uint32_t s : block.slots) {
            if (!text.empty())
                text += ',';
            Slot& slot = written.slots[s];
            write_slot(*stored[s], workspace, slot, text);
            slot.block = b;
            // Written for the clock: its status put in where the clock turned it.
            const std::string_view status = status_at_clock(slot, now_text);
            if (status != slot.status_json)
                text.replace(slot.offset + slot.status_at, status.size(), status);
        }
        block.clock = now_text;
        block.text = std::make_shared<const std::string>(std::move(text));
        for (const std::uint32_t s : block.slots)
            written.slots[s].in = block.text.get();
    }
    for (const std::uint32_t s : order) {
        if (written.slots[s].clock_bound())
            written.pending.push_back(s);
        written.link(s);
    }
    for (std::size_t k = 0; k < std::size(kLinkedKinds); ++k) {
        for (const EntityDocument* document : workspace.of_kind(kLinkedKinds[k]))
            written.linked_ids[k].push_back(document->envelope.id);
    }
    note_marks(written, workspace, true);
    written.whole->text = whole_text(written);
    written.whole->passed = passed_dues(written, now_text);
    written.whole->now_text = now_text;
    return written;
}

bool WrittenReminders::update(const ScannedWorkspace& workspace, std::string_view now_text) {
    std::optional<KindChange> changes[std::size(kKinds)];
    bool any = false;
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
        if (workspace.marks().of(kKinds[k]) == kind_marks[k])
            continue;
        changes[k] = scan_facts::change_since(document_marks[k], workspace, kKinds[k]);
        if (!changes[k])
            return false;
        if (changes[k]->none()) {
            // Every document as it was (the scan assembled again after the watcher reported
            // a write already taken in): the list, and the replies kept, stay as they are.
            kind_marks[k] = workspace.marks().of(kKinds[k]);
            changes[k].reset();
            continue;
        }
        any = true;
    }
    if (!any)
        return true;
    const auto& stored = workspace.of_kind(EntityKind::Reminder);

    // The reminders that went leave their slots; those that came take slots, their places
    // among the scan's reminders first, so that equal due texts are ordered by them.
    if (const auto& reminders = changes[0]) {
        reminders->for_each_gone([&](std::uint32_t place) { erase(slot_of_place[place]); });
        std::vector<std::uint32_t> came;
        came.reserve(reminders->came_count());
        reminders->for_each_came([&](std::uint32_t place) {
            const std::uint32_t slot = new_slot();
            write_fresh(*stored[place], workspace, slots[slot]);
            came.push_back(slot);
        });
        reminders->splice(slot_of_place, came);
        for (const std::uint32_t slot : came)
            insert(slot);
    }

    // The linked documents that came (or changed) and those that went: the records naming
    // them are written again.
    Ids touched[std::size(kLinkedKinds)];
    bool linked_changed = false;
    for (std::size_t k = 0; k < std::size(kLinkedKinds); ++k) {
        const auto& change = changes[k + 1];
        if (!change)
            continue;
        linked_changed = true;
        const auto& documents = workspace.of_kind(kLinkedKinds[k]);
        change->for_each_gone(
            [&](std::uint32_t place) { touched[k].insert(linked_ids[k][place]); });
        std::vector<Uuid> came;
        change->for_each_came([&](std::uint32_t place) {
            touched[k].insert(documents[place]->envelope.id);
            came.push_back(documents[place]->envelope.id);
        });
        change->splice(linked_ids[k], std::move(came));
    }
    if (linked_changed) {
        // The slots linking them, but those written afresh above (their reminders came);
        // a slot linking two of them once.
        std::vector<std::uint32_t> rewrite;
        for (std::size_t k = 0; k < std::size(kLinkedKinds); ++k) {
            for (const Uuid& id : touched[k]) {
                const auto found = linking[k].find(id);
                if (found == linking[k].end())
                    continue;
                for (const std::uint32_t slot : found->second) {
                    if (slots[slot].fresh.empty())
                        rewrite.push_back(slot);
                }
            }
        }
        std::sort(rewrite.begin(), rewrite.end());
        rewrite.erase(std::unique(rewrite.begin(), rewrite.end()), rewrite.end());
        // Each slot's reminder by its place: looked for when they are few, else every
        // slot's place noted once.
        std::vector<std::uint32_t> place_by_slot;
        if (rewrite.size() > 8) {
            place_by_slot.assign(slots.size(), kNone);
            for (std::uint32_t place = 0; place < slot_of_place.size(); ++place)
                place_by_slot[slot_of_place[place]] = place;
        }
        for (const std::uint32_t s : rewrite) {
            const std::size_t place =
                place_by_slot.empty() ? place_of(s) : std::size_t{place_by_slot[s]};
            write_fresh(*stored[place], workspace, slots[s]);
            blocks[slots[s].block].dirty = true;
        }
    }

    // The blocks touched, and those whose statuses the clock turned since they were
    // written, are written again for the clock of the call; the others stay as they are,
    // texts handed out before included.
    std::vector<std::shared_ptr<const std::string>> retired;
    bring_to_clock(*this, now_text, retired);
    note_marks(*this, workspace, false);
    whole = std::make_shared<WholeList>();
    whole->text = whole_text(*this);
    whole->passed = passed_dues(*this, now_text);
    whole->now_text = now_text;
    last = std::make_shared<LastReply>();
    last_overdue = std::make_shared<LastReply>();
    return true;
}

std::shared_ptr<const WrittenReminders> written_reminders(const ScannedWorkspace& workspace,
                                                          std::string_view now_text) {
    const auto& marks = workspace.marks();
    return workspace.updated<WrittenReminders>(
        {marks.of(EntityKind::Reminder), marks.of(EntityKind::Person),
         marks.of(EntityKind::Organization), marks.of(EntityKind::Project)},
        [&](WrittenReminders& written) { return written.update(workspace, now_text); },
        [&] { return write_reminders(workspace, now_text); });
}

// The whole list at `now_text`, which passed `passed` due texts: the text kept for as many
// passed, or one put together anew from the blocks, those whose statuses the clock turned
// copied with the statuses it gives (the text handed out before stays as it is for whoever
// still sends it).
std::shared_ptr<const dispatch::PiecedText> whole_list(const WrittenReminders& written,
                                                       std::size_t passed,
                                                       std::string_view now_text) {
    WholeList& whole = *written.whole;
    std::lock_guard lock(whole.mutex);
    if (whole.passed == passed)
        return whole.text;
    auto text = std::make_shared<dispatch::PiecedText>(*whole_text(written));
    std::size_t piece = 1;
    for (const std::uint32_t b : written.block_order) {
        const Block& block = written.blocks[b];
        if (block.slots.empty())
            continue;
        if (turns_between(written, block, block.clock, now_text)) {
            std::string copy;
            copy.reserve(block.text->size());
            for (const std::uint32_t s : block.slots) {
                const Slot& slot = written.slots[s];
                if (!copy.empty())
                    copy += ',';
                append_record(copy, slot.record(), slot.status_at, status_at_clock(slot, now_text));
            }
            auto owned = std::make_shared<const std::string>(std::move(copy));
            text->pieces[piece] = *owned;
            text->owners.push_back(std::move(owned));
        }
        piece += 2;
    }
    whole.passed = passed;
    whole.now_text = now_text;
    whole.text = std::move(text);
    return whole.text;
}

}  // namespace

common::ReplyText reminders_reply(const ScannedWorkspace& workspace, const ReminderQuery& query,
                                  std::string_view now_text) {
    const auto written = written_reminders(workspace, now_text);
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
    for (const std::uint32_t b : written->block_order) {
        for (const std::uint32_t s : written->blocks[b].slots) {
            const Slot& slot = written->slots[s];
            if (!passes(query, slot.status, slot.person_id, slot.project_id))
                continue;
            if (total++ > 0)
                out += ',';
            append_record(out, slot.record(), slot.status_at, status_at_clock(slot, now_text));
        }
    }
    out += page_end(total);
    last.query = query;
    last.passed = passed;
    last.text = std::make_shared<const std::string>(std::move(out));
    return common::ReplyText{last.text, true};
}

common::ReplyText overdue_reminders_reply(const ScannedWorkspace& workspace,
                                          std::string_view now_text) {
    const auto written = written_reminders(workspace, now_text);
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
        bytes += written->slots[written->pending[i]].length + 1;
    out.reserve(bytes);
    out += kPageStart;
    for (std::size_t i = 0; i < passed; ++i) {
        if (i > 0)
            out += ',';
        const Slot& slot = written->slots[written->pending[i]];
        append_record(out, slot.record(), slot.status_at, kOverdue);
    }
    out += page_end(static_cast<std::int64_t>(passed));
    last.passed = passed;
    last.text = std::make_shared<const std::string>(std::move(out));
    return common::ReplyText{last.text, true};
}

}  // namespace kithward_lib::commands::reminders
