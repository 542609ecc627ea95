// The overview's reply text kept between calls: built once from the overview's parts and
// answered again while neither the scan nor the clock can change it; its long lists are
// taken item by item from the last text where their documents are unchanged. A text is held
// as pieces (pieced_text.hpp): a list, or a run of its items, that the next text takes
// over stays where it lies, and only what changed is written afresh.
#include "app/commands/today.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/commands/list_facts.hpp"
#include "app/commands/scan_facts.hpp"
#include "app/commands/today_detail.hpp"
#include "app/dispatch/ascii_json.hpp"
#include "app/dispatch/pieced_text.hpp"
#include "app/dispatch/reply_writer.hpp"

namespace kithward_lib::commands::today {

namespace {

using common::reply_json;
using core_ws::EntityDocument;
using core_ws::EntityKind;
namespace time = kithward_core::time;
using detail::choose_reminders;
using detail::ChosenReminders;
using detail::overview_head;
using detail::stale_before;

// Where written bytes lie: in the storage of a text (one of its owners), or, while a text is
// being written, in its own new storage (`storage` null until it is done).
struct Place {
    const std::string* storage = nullptr;
    std::size_t offset = 0;
    std::size_t length = 0;

    std::string_view text() const { return std::string_view(*storage).substr(offset, length); }
};

// A written item as the text being written receives it: bytes of the last text, taken over
// where they lie, or new bytes (`place.storage` then holds them while the text is written),
// copied into the text's own storage.
struct Written {
    Place place;
    bool kept = false;
};

// What a reminder's record reads besides its own document: the documents its links name.
constexpr std::size_t kPersonLink = 0;  // the place of the person link below
constexpr std::array<std::pair<EntityKind, std::string_view>, 3> kReminderLinks = {{
    {EntityKind::Person, "person_id"},
    {EntityKind::Organization, "organization_id"},
    {EntityKind::Project, "project_id"},
}};

// The persons of a scan against those of the last text's scan, after a write of a few: the
// marks of the documents that went and the ids of those that came (a document that stayed
// may be among both). A link to a person holds unless it names one of these.
struct PersonsMoved {
    std::vector<std::uint64_t> gone;        // sorted
    std::vector<kithward_core::Uuid> came;  // sorted
    std::vector<std::size_t> came_places;   // of those that came, among this scan's persons
};

// What a listed reminder's record was written from besides its document: whether it was
// overdue, and the marks of the documents its links named (0: none found). It holds while
// these stay as they were.
struct ReminderBasis {
    bool overdue = false;
    std::array<std::optional<kithward_core::Uuid>, kReminderLinks.size()> links;
    std::array<std::uint64_t, kReminderLinks.size()> link_marks{};

    static ReminderBasis of(const common::ScannedWorkspace& workspace,
                            const EntityDocument& reminder, bool overdue) {
        ReminderBasis basis;
        basis.overdue = overdue;
        for (std::size_t i = 0; i < kReminderLinks.size(); ++i) {
            basis.links[i] = common::uuid_field(reminder, kReminderLinks[i].second);
            basis.link_marks[i] = basis.linked_mark(workspace, i);
        }
        return basis;
    }
    // `kinds_held[i]`: the documents of the kind of link i are as they were, so the link's
    // mark is too.
    // `persons`, when given, tells how the persons moved since: a person link is judged by
    // it instead of being looked up.
    bool holds(const common::ScannedWorkspace& workspace, bool now_overdue,
               const std::array<bool, kReminderLinks.size()>& kinds_held,
               const PersonsMoved* persons) const {
        if (overdue != now_overdue)
            return false;
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (kinds_held[i])
                continue;
            if (i == kPersonLink && persons != nullptr) {
                if (link_marks[i] != 0
                        ? std::binary_search(persons->gone.begin(), persons->gone.end(),
                                             link_marks[i])
                        : links[i] && std::binary_search(persons->came.begin(), persons->came.end(),
                                                         *links[i]))
                    return false;
                continue;
            }
            if (linked_mark(workspace, i) != link_marks[i])
                return false;
        }
        return true;
    }

  private:
    std::uint64_t linked_mark(const common::ScannedWorkspace& workspace, std::size_t i) const {
        return links[i] ? workspace.mark_of(kReminderLinks[i].first, *links[i]) : 0;
    }
};

// An item of the kept text's long lists: the mark of the document it was written from, its
// place in the text, and what else it was written from (a reminder) or placed by (a
// person).
template <typename Basis>
struct KeptItem {
    std::uint64_t mark = 0;
    Place place;
    Basis basis;
};
// A stale person's last contact, which places it in the list with its entry (StaleEntry):
// an interaction write that changes it has the person leave and join again.
struct StaleBasis {
    std::optional<time::Timestamp> last;
};
using PersonItem = KeptItem<StaleBasis>;
using ReminderItem = KeptItem<ReminderBasis>;

// `items` sorted by mark, each mark once (a reminder due today and overdue is written in
// both lists, alike). Of a mark listed twice the first is kept, so that every such item is
// taken over from the same list: items taken from either list at random left no two
// neighbours together, and the next text went out in two pieces per item.
template <typename Item>
std::vector<Item> by_mark(std::vector<Item> items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.mark < b.mark; });
    items.erase(std::unique(items.begin(), items.end(),
                            [](const Item& a, const Item& b) { return a.mark == b.mark; }),
                items.end());
    return items;
}

// The item kept for `mark` among items sorted by mark, if any.
template <typename Item>
const Item* kept_item(const std::vector<Item>& items, std::uint64_t mark) {
    auto it = std::lower_bound(items.begin(), items.end(), mark,
                               [](const Item& item, std::uint64_t m) { return item.mark < m; });
    return it != items.end() && it->mark == mark ? &*it : nullptr;
}

struct StaleEntries;

// The overview's reply text and what bounds the time during which it holds. The overview
// reads the clock only through three tests: a reminder's due text against the clock's
// text in byte order, a due text's prefix against today's date, and a person's last
// contact against the stale cutoff. Between `computed_at` and the least due text or last
// contact that a later clock reading could pass, none of them can change its verdict.
// Each item of its long lists is found again by its document's mark: a person's item
// depends on its document alone, a reminder's also on its basis. The next computation
// takes over the items that still hold where they lie in this text's storage instead of
// writing them again, so they are kept once, in the texts.
struct OverviewText {
    std::shared_ptr<const dispatch::PiecedText> text;
    time::Timestamp computed_at;
    std::string today;
    std::string now_text;
    // The least stored due text of a pending reminder at or after now_text.
    std::optional<std::string> next_due;
    // The least last contact of any person at or after the stale cutoff.
    std::optional<time::Timestamp> next_contact;
    // The stale list's items in order are handed on from text to text, by the text that
    // goes: thousands of them, and a list grown item by item into memory mapped afresh cost
    // more in page faults than the rest of a text after a person's write.
    struct Spare {
        std::mutex mutex;
        std::vector<PersonItem> stale_in_order;
        std::vector<PersonItem> by_mark;
    };
    std::shared_ptr<Spare> spare;
    // The marks of the persons and interactions the stale list was chosen from, and the
    // pieces of the list (between its brackets): while these marks hold and no last contact
    // passed the cutoff, the next text takes the list over whole.
    std::uint64_t person_mark = 0;
    std::uint64_t interaction_mark = 0;
    // A person's item also shows its organization and tags: while their kinds' marks hold
    // (with the interactions'), a listed person's item holds while the person does.
    std::uint64_t organization_mark = 0;
    std::uint64_t tag_mark = 0;
    // The marks of the kinds a reminder's links name: while one holds, so does every listed
    // reminder's link of that kind.
    std::array<std::uint64_t, kReminderLinks.size()> link_kind_marks{};
    // The reminders' mark and the pieces of the two reminder lists (between their brackets):
    // while the reminders, the clock's verdicts on them and every item's basis hold, the
    // next text takes both lists over whole.
    std::uint64_t reminder_mark = 0;
    std::vector<Place> due_today_items;
    std::vector<Place> overdue_items;
    std::vector<Place> stale_items;
    // The items of the reminder lists, sorted by mark.
    std::vector<ReminderItem> reminders;
    // The persons' entries the stale list was chosen from, and its items in the list's
    // order: after a write of a few persons the list is edited where they lie in it.
    std::shared_ptr<const StaleEntries> entries;
    std::vector<PersonItem> stale_in_order;
    // The items of the stale list sorted by mark, made when a later text first looks one up
    // by its mark: after a write of a few persons the next text edits the list in its order
    // and looks up none, and sorting thousands of items for every text cost as much as
    // writing it. A text whose list is the last text's takes them over, and one whose list
    // is the last one edited edits them alike, once the last text made them.
    struct ByMark {
        std::once_flag made;
        std::vector<PersonItem> items;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<ByMark> persons_by_mark = std::make_shared<ByMark>();

    const std::vector<PersonItem>& persons() const {
        std::call_once(persons_by_mark->made, [this] {
            persons_by_mark->items = by_mark(stale_in_order);
            persons_by_mark->done = true;
        });
        return persons_by_mark->items;
    }

    OverviewText() = default;
    OverviewText(OverviewText&&) = default;
    OverviewText& operator=(OverviewText&&) = default;
    ~OverviewText() {
        if (!spare)
            return;
        std::lock_guard lock(spare->mutex);
        if (spare->stale_in_order.capacity() < stale_in_order.capacity())
            spare->stale_in_order = std::move(stale_in_order);
        // The items by mark of the last text that holds them: the next edit of the list
        // fills their storage again instead of memory mapped afresh.
        if (persons_by_mark && persons_by_mark.use_count() == 1 && persons_by_mark->done &&
            spare->by_mark.capacity() < persons_by_mark->items.capacity())
            spare->by_mark = std::move(persons_by_mark->items);
    }

    bool holds_at(time::Timestamp now) const {
        if (now < computed_at || time::format_date(now) != today)
            return false;
        const std::string text = time::format_offset(now);
        if (text < now_text || (next_due && *next_due < text))
            return false;
        const time::Timestamp cutoff{now.seconds - kStaleAfterSeconds, now.nanos};
        return !next_contact || !(*next_contact < cutoff);
    }
    // Whether the reminders it lists, and every record it wrote of them, are still those of
    // `kept` (ReminderBasis::holds, with `kinds_held` and `moved` as there). The lists are
    // chosen by their due texts against today's date and now's text: they choose the same
    // while the date is the same and no pending due text lies between the two nows, and an
    // item's verdict is then the one it was written with.
    bool reminders_hold(const common::ScannedWorkspace& workspace, const OverviewText& kept,
                        const std::array<bool, kReminderLinks.size()>& kinds_held,
                        const PersonsMoved* moved) const {
        if (reminder_mark == 0 || reminder_mark != kept.reminder_mark || today != kept.today ||
            kept.now_text < now_text || (next_due && *next_due < kept.now_text))
            return false;
        if (std::all_of(kinds_held.begin(), kinds_held.end(), [](bool held) { return held; }))
            return true;
        return std::all_of(reminders.begin(), reminders.end(), [&](const ReminderItem& item) {
            return item.basis.holds(workspace, item.basis.overdue, kinds_held, moved);
        });
    }
};

// The most pieces a text is sent in before the next one is written whole: a person's
// creation or deletion splits the stale list once more.
constexpr std::size_t kMostPieces = 48;

// Writes a text as pieces. New bytes go into the text's own storage; bytes of the last text
// are referred to where they lie, neighbouring items of a list as one piece, unless the
// writer copies everything (`copy_all`: the last text's pieces grew too many, and each
// piece costs the carrier a write).
class PiecesWriter {
  public:
    PiecesWriter(std::shared_ptr<const dispatch::PiecedText> earlier, bool copy_all,
                 std::size_t new_bytes)
        : earlier_(std::move(earlier)),
          copy_all_(copy_all),
          own_(dispatch::reply_buffer(new_bytes)) {}

    void write(std::string_view bytes) {
        const std::size_t at = own_.size();
        own_.append(bytes);
        add({nullptr, at, bytes.size()});
    }
    // `json` in the ASCII form.
    void write_ascii(std::string_view json) {
        const std::size_t at = own_.size();
        dispatch::append_ascii(own_, json);
        add({nullptr, at, own_.size() - at});
    }
    // A list's item, after a comma unless it is the list's first; answers where it lies.
    Place item(const Written& item, bool first) {
        if (!item.kept || copy_all_) {
            if (!first)
                write(",");
            const std::size_t at = own_.size();
            write(item.place.text());
            return {nullptr, at, item.place.length};
        }
        if (!first) {
            // The item after its neighbour in the last text, with the comma between them: in
            // a text's storage, the one byte between two items is always the comma of the
            // list they were written in one after the other.
            Place* last = boundary_ || pieces_.empty() ? nullptr : &pieces_.back();
            if (last != nullptr && last->storage == item.place.storage &&
                last->offset + last->length + 1 == item.place.offset) {
                last->length += 1 + item.place.length;
                return item.place;
            }
            write(",");
        }
        add(item.place);
        return item.place;
    }
    // Bytes of the last text taken over as they are (a list taken over whole).
    void take_over(const Place& bytes) {
        if (copy_all_)
            write(bytes.text());
        else
            add(bytes);
    }
    // A list's items are written between these two, in pieces of their own; end_list answers
    // the range of those pieces.
    void begin_list() {
        boundary_ = true;
        list_start_ = pieces_.size();
    }
    std::pair<std::size_t, std::size_t> end_list() {
        boundary_ = true;
        return {list_start_, pieces_.size()};
    }

    // The text written. Afterwards resolve() makes a place in the text's own storage one
    // of the text's places, and pieces() answers a range of its pieces.
    std::shared_ptr<const dispatch::PiecedText> finish() {
        own_text_ = dispatch::share_reply_text(std::move(own_));
        auto text = std::make_shared<dispatch::PiecedText>();
        text->pieces.reserve(pieces_.size());
        text->owners.push_back(own_text_);
        for (Place& piece : pieces_) {
            resolve(piece);
            text->pieces.push_back(piece.text());
        }
        // Of the last text's storage, what a piece lies in.
        if (earlier_) {
            for (const auto& owner : earlier_->owners) {
                if (std::any_of(pieces_.begin(), pieces_.end(),
                                [&](const Place& piece) { return piece.storage == owner.get(); }))
                    text->owners.push_back(owner);
            }
        }
        return text;
    }
    void resolve(Place& place) const {
        if (place.storage == nullptr)
            place.storage = own_text_.get();
    }
    std::vector<Place> pieces(std::pair<std::size_t, std::size_t> range) const {
        return {pieces_.begin() + static_cast<std::ptrdiff_t>(range.first),
                pieces_.begin() + static_cast<std::ptrdiff_t>(range.second)};
    }

  private:
    void add(const Place& piece) {
        if (piece.length == 0)
            return;
        if (!boundary_ && !pieces_.empty()) {
            Place& last = pieces_.back();
            if (last.storage == piece.storage && last.offset + last.length == piece.offset) {
                last.length += piece.length;
                return;
            }
        }
        boundary_ = false;
        pieces_.push_back(piece);
    }

    std::shared_ptr<const dispatch::PiecedText> earlier_;
    bool copy_all_ = false;
    std::string own_;
    std::shared_ptr<const std::string> own_text_;
    std::vector<Place> pieces_;
    bool boundary_ = true;
    std::size_t list_start_ = 0;
};

// A list of written items (ASCII JSON) to be written as one JSON array, each with the
// item it is kept as, or a list of the last text taken over whole.
template <typename Item>
struct WrittenList {
    using Items = std::vector<std::pair<Written, Item>>;
    Items items;
    const std::vector<Place>* whole = nullptr;
    // The bytes of the items written afresh.
    std::size_t new_bytes = 2;

    WrittenList() = default;
    WrittenList(WrittenList&&) = default;
    WrittenList& operator=(WrittenList&&) = default;
    // The items' storage is kept for the next list of their kind: ten thousand of them
    // grown into memory mapped afresh cost 2 ms in page faults on L, after every write of
    // a person, more than the rest of the text.
    ~WrittenList() {
        Items& spare = spare_items();
        if (items.capacity() > spare.capacity()) {
            items.clear();
            spare = std::move(items);
        }
    }
    // Room for `size` items with some to spare (the list grows by one with each person
    // created), in the storage the last list gave back when there is one.
    void reserve(std::size_t size) {
        Items& spare = spare_items();
        if (items.empty() && spare.capacity() > items.capacity())
            std::swap(items, spare);
        reserve_room(items, size);
    }

    void add(Written text, Item item) {
        if (!text.kept)
            new_bytes += text.place.length + 1;
        items.emplace_back(text, std::move(item));
    }
    // The range of the writer's pieces the list's items lie in, between the brackets.
    std::pair<std::size_t, std::size_t> written;

    // Also sets each item's place.
    void write_to(PiecesWriter& out) {
        out.write("[");
        out.begin_list();
        if (whole != nullptr) {
            for (const Place& piece : *whole)
                out.take_over(piece);
        }
        for (std::size_t i = 0; i < items.size(); ++i)
            items[i].second.place = out.item(items[i].first, i == 0);
        written = out.end_list();
        out.write("]");
    }
    // The items with a mark, appended to `kept`, their places made the text's.
    void keep(std::vector<Item>& kept, const PiecesWriter& out) const {
        for (const auto& [text, item] : items) {
            if (item.mark != 0) {
                kept.push_back(item);
                out.resolve(kept.back().place);
            }
        }
    }

  private:
    // The texts are written on the thread of the commands, one at a time.
    static Items& spare_items() {
        thread_local Items spare;
        return spare;
    }
};

// The keys a person is sorted by in the stale list besides its last contact, and what its
// own last contact is read from. They depend on the person's document alone, so they are
// kept with its mark.
struct StaleEntry : detail::StaleKey {
    std::uint64_t mark = 0;
    std::optional<time::Timestamp> stored_contact;  // interactions::LastContacts::stored_of
};

// The entries of one scan's persons, in scan order and by document mark for the next
// scan, and every person's place in scan order, in the order of their keys without the
// last contact (document_before): the stale list is that order with each star and
// importance ordered again by last contact.
struct StaleEntries {
    std::vector<std::shared_ptr<const StaleEntry>> in_order;
    // Each document mark with its place in `in_order`, sorted by mark.
    std::vector<std::pair<std::uint64_t, std::size_t>> by_mark;
    std::vector<std::size_t> sorted;
    // Whether scan order is strictly by id, so that the next scan may merge its new
    // entries into `sorted`.
    bool by_id = false;
};

// Two entries and the last contacts they are listed with, in the stale list's order.
bool listed_before(const StaleEntry& a, const std::optional<time::Timestamp>& a_last,
                   const StaleEntry& b, const std::optional<time::Timestamp>& b_last) {
    return stale_before(a, a_last, b, b_last);
}

// `name_key`: the name's key that the persons list keeps (list_facts::PersonListFacts).
std::shared_ptr<const StaleEntry> make_entry(const EntityDocument& person, std::uint64_t mark,
                                             const std::string& name_key) {
    auto made = std::make_shared<StaleEntry>();
    made->mark = mark;
    const persons::PersonListItem item = persons::doc_to_list_item(person);
    made->is_starred = item.is_starred;
    made->importance = item.importance;
    made->name_key = name_key;
    made->id = person.envelope.id;
    made->stored_contact = interactions::LastContacts::stored_of(person);
    return made;
}

// The entries of this scan's persons, taking over those of `earlier` (the entries of an
// earlier scan, when there are some) whose documents are unchanged.
StaleEntries stale_entries(const common::ScannedWorkspace& workspace, const StaleEntries* earlier) {
    StaleEntries entries;
    const auto& persons = workspace.of_kind(EntityKind::Person);
    const auto person_marks = workspace.kind_marks(EntityKind::Person);
    const auto names = list_facts::persons(workspace);
    entries.in_order.reserve(persons.size());
    entries.by_mark.reserve(persons.size());
    std::vector<std::size_t> made_here;  // the places of the entries made for this scan
    // The place in this scan of each entry of the last one taken over.
    constexpr std::size_t kNotTaken = static_cast<std::size_t>(-1);
    std::vector<std::size_t> taken(earlier ? earlier->in_order.size() : 0, kNotTaken);
    entries.by_id = true;
    for (std::size_t i = 0; i < persons.size(); ++i) {
        const EntityDocument* person = persons[i];
        const std::uint64_t mark = person_marks[i];
        std::shared_ptr<const StaleEntry> entry;
        if (mark != 0 && earlier) {
            auto found = std::lower_bound(earlier->by_mark.begin(), earlier->by_mark.end(),
                                          std::pair<std::uint64_t, std::size_t>(mark, 0));
            if (found != earlier->by_mark.end() && found->first == mark) {
                entry = earlier->in_order[found->second];
                taken[found->second] = i;
            }
        }
        if (!entry) {
            entry = make_entry(*person, mark, names->name_keys[i]);
            made_here.push_back(i);
        }
        if (mark == 0)
            entries.by_id = false;
        else
            entries.by_mark.emplace_back(mark, i);
        if (i > 0 && !(entries.in_order.back()->id.bytes < entry->id.bytes))
            entries.by_id = false;
        entries.in_order.push_back(std::move(entry));
    }

    std::sort(entries.by_mark.begin(), entries.by_mark.end());

    const auto& in_order = entries.in_order;
    auto place_less = [&](std::size_t a, std::size_t b) {
        return detail::document_before(*in_order[a], *in_order[b]);
    };
    if (entries.by_id && earlier && earlier->by_id) {
        // The order of the entries taken over from the last scan still holds among them:
        // merge the new ones into it.
        std::vector<std::size_t> kept;
        kept.reserve(earlier->sorted.size());
        for (std::size_t place : earlier->sorted) {
            if (taken[place] != kNotTaken)
                kept.push_back(taken[place]);
        }
        std::sort(made_here.begin(), made_here.end(), place_less);
        entries.sorted.reserve(in_order.size());
        std::merge(kept.begin(), kept.end(), made_here.begin(), made_here.end(),
                   std::back_inserter(entries.sorted), place_less);
    } else {
        entries.sorted.resize(in_order.size());
        for (std::size_t i = 0; i < in_order.size(); ++i)
            entries.sorted[i] = i;
        std::stable_sort(entries.sorted.begin(), entries.sorted.end(),
                         [&](std::size_t a, std::size_t b) { return place_less(a, b); });
    }
    return entries;
}

// The change of the persons from the ones `entries` were made of to this scan's, when it is
// one of a few persons.
std::optional<KindChange> change_since(const StaleEntries& entries,
                                       const common::ScannedWorkspace& workspace) {
    std::vector<std::uint64_t> marks;
    marks.reserve(entries.in_order.size());
    for (const auto& entry : entries.in_order)
        marks.push_back(entry->mark);
    return kind_change(marks, workspace.document_marks(EntityKind::Person), 64);
}

// `entries` brought up to this scan's persons after a change of a few of them: the entries
// of those that went leave, those that came are made and put in their places, and the
// others only move. False, with `entries` as they were, when the change is not one of a
// few persons or the scan order is not strictly by id.
bool update_stale_entries(StaleEntries& entries, const common::ScannedWorkspace& workspace) {
    if (!entries.by_id)
        return false;
    const auto change = change_since(entries, workspace);
    if (!change)
        return false;
    const auto& persons = workspace.of_kind(EntityKind::Person);
    const auto person_marks = workspace.kind_marks(EntityKind::Person);
    std::vector<std::size_t> came_places;
    change->for_each_came([&](std::uint32_t place) { came_places.push_back(place); });
    for (std::size_t place : came_places) {
        const auto& id = persons[place]->envelope.id.bytes;
        if (person_marks[place] == 0 ||
            (place > 0 && !(persons[place - 1]->envelope.id.bytes < id)) ||
            (place + 1 < persons.size() && !(id < persons[place + 1]->envelope.id.bytes)))
            return false;
    }
    const auto names = list_facts::persons(workspace);
    std::vector<std::shared_ptr<const StaleEntry>> came;
    for (std::size_t place : came_places)
        came.push_back(make_entry(*persons[place], person_marks[place], names->name_keys[place]));
    std::vector<std::uint64_t> gone;
    change->for_each_gone(
        [&](std::uint32_t place) { gone.push_back(entries.in_order[place]->mark); });
    std::sort(gone.begin(), gone.end());
    // A creation outgrows the lists, copied as they were from the last scan's; each grown
    // once, with room to spare, rather than each doubled into memory mapped afresh.
    const std::size_t size = persons.size();
    reserve_room(entries.in_order, size);
    reserve_room(entries.by_mark, size);
    reserve_room(entries.sorted, size);
    change->splice(entries.in_order, std::move(came));
    const auto& in_order = entries.in_order;

    std::erase_if(entries.by_mark, [&](const auto& entry) {
        return std::binary_search(gone.begin(), gone.end(), entry.first);
    });
    for (auto& entry : entries.by_mark)
        entry.second = change->moved(static_cast<std::uint32_t>(entry.second));
    for (std::size_t place : came_places) {
        const std::pair<std::uint64_t, std::size_t> entry(in_order[place]->mark, place);
        entries.by_mark.insert(
            std::lower_bound(entries.by_mark.begin(), entries.by_mark.end(), entry), entry);
    }

    std::erase_if(entries.sorted, [&](std::size_t place) {
        return change->gone(static_cast<std::uint32_t>(place));
    });
    for (std::size_t& place : entries.sorted)
        place = change->moved(static_cast<std::uint32_t>(place));
    for (std::size_t place : came_places) {
        entries.sorted.insert(std::partition_point(entries.sorted.begin(), entries.sorted.end(),
                                                   [&](std::size_t listed) {
                                                       return detail::document_before(
                                                           *in_order[listed], *in_order[place]);
                                                   }),
                              place);
    }
    return true;
}

// How the persons moved since the last text's scan, when by a few.
std::optional<PersonsMoved> persons_moved(const common::ScannedWorkspace& workspace,
                                          const std::shared_ptr<const OverviewText>& earlier) {
    if (!earlier || !earlier->entries || earlier->person_mark == 0)
        return std::nullopt;
    const StaleEntries& before = *earlier->entries;
    const auto change = change_since(before, workspace);
    if (!change)
        return std::nullopt;
    PersonsMoved moved;
    change->for_each_gone(
        [&](std::uint32_t place) { moved.gone.push_back(before.in_order[place]->mark); });
    const auto& persons = workspace.of_kind(EntityKind::Person);
    change->for_each_came([&](std::uint32_t place) {
        moved.came.push_back(persons[place]->envelope.id);
        moved.came_places.push_back(place);
    });
    std::sort(moved.gone.begin(), moved.gone.end());
    std::sort(moved.came.begin(), moved.came.end());
    return moved;
}

// The items of the kept text (`earlier`, when there is one) that still hold, and new
// texts for the others, which `fresh` holds while the text is written.
class ItemSource {
  public:
    ItemSource(const common::ScannedWorkspace& workspace,
               std::shared_ptr<const OverviewText> earlier, std::string_view now_text,
               std::array<bool, kReminderLinks.size()> kinds_held,
               const PersonsMoved* persons_moved, bool person_items_held)
        : workspace_(workspace),
          earlier_(std::move(earlier)),
          now_text_(now_text),
          kinds_held_(kinds_held),
          persons_moved_(persons_moved),
          person_items_held_(person_items_held),
          mapper_(workspace) {}

    // `look_up` false for a person the last text is not known to list: its item is written
    // without looking for it there (the same bytes either way). An item is taken from the
    // last text only while what it shows besides the person (`person_items_held`) holds.
    Written person(const EntityDocument& document, std::uint64_t mark, bool look_up = true) {
        if (look_up && person_items_held_ && mark != 0 && earlier_) {
            if (const PersonItem* kept = kept_item(earlier_->persons(), mark))
                return {kept->place, true};
        }
        return fresh(dispatch::ascii_json(reply_json(mapper_.list_item(document))));
    }
    std::pair<Written, ReminderBasis> reminder(const EntityDocument& document, std::uint64_t mark,
                                               bool overdue) {
        if (mark != 0 && earlier_) {
            const ReminderItem* kept = kept_item(earlier_->reminders, mark);
            if (kept != nullptr &&
                kept->basis.holds(workspace_, overdue, kinds_held_, persons_moved_))
                return {{kept->place, true}, kept->basis};
        }
        return {fresh(dispatch::ascii_json(common::reply_json(
                    reminders::doc_to_reminder(document, workspace_, now_text_)))),
                ReminderBasis::of(workspace_, document, overdue)};
    }

  private:
    const common::ScannedWorkspace& workspace_;
    std::shared_ptr<const OverviewText> earlier_;
    std::string_view now_text_;
    std::array<bool, kReminderLinks.size()> kinds_held_{};
    const PersonsMoved* persons_moved_ = nullptr;
    bool person_items_held_ = false;
    persons::Mapper mapper_;
    std::deque<std::string> fresh_;  // never moves what it holds

    Written fresh(std::string text) {
        const std::string& held = fresh_.emplace_back(std::move(text));
        return {{&held, 0, held.size()}, false};
    }
};

// collect_stale_persons as written items, in the list's order. Also sets `next_contact` to
// the least last contact at or after the stale cutoff.
WrittenList<PersonItem> stale_list(const common::ScannedWorkspace& workspace,
                                   const StaleEntries& entries, time::Timestamp cutoff,
                                   ItemSource& source,
                                   std::optional<time::Timestamp>& next_contact) {
    const interactions::LastContacts last_contacts(workspace);
    const auto& persons = workspace.of_kind(EntityKind::Person);
    // The stale ones in the entries' order, then each star and importance ordered again by
    // last contact: the stable sort keeps the names' order among equal contacts.
    std::vector<std::pair<std::size_t, std::optional<time::Timestamp>>> stale;
    stale.reserve(persons.size());
    for (std::size_t i : entries.sorted) {
        const StaleEntry& entry = *entries.in_order[i];
        auto last = last_contacts.of(entry.id, entry.stored_contact);
        if (!last || *last < cutoff) {
            stale.emplace_back(i, last);
        } else if (!next_contact || *last < *next_contact) {
            next_contact = *last;
        }
    }
    std::stable_sort(stale.begin(), stale.end(), [&](const auto& a, const auto& b) {
        const StaleEntry& a_entry = *entries.in_order[a.first];
        const StaleEntry& b_entry = *entries.in_order[b.first];
        if (detail::group_before(a_entry, b_entry))
            return true;
        if (detail::group_before(b_entry, a_entry))
            return false;
        return a.second != b.second && (!a.second || (b.second && *a.second < *b.second));
    });
    WrittenList<PersonItem> list;
    list.reserve(persons.size());
    for (auto& [i, last] : stale) {
        const StaleEntry& entry = *entries.in_order[i];
        list.add(source.person(*persons[i], entry.mark), PersonItem{entry.mark, {}, {last}});
    }
    return list;
}

// Persons joining the stale list: each one's place among `entries` (this scan's persons'
// entries) and the last contact it joins with.
using Joining = std::vector<std::pair<std::size_t, std::optional<time::Timestamp>>>;

// The stale list of `earlier` with the items of the persons whose marks are in `gone` (sorted)
// taken out, and those of the persons `came` put where the list's order puts them. The
// listed items are judged by their entries in the earlier text's scan and the last contacts
// they were listed with: those of the persons that stay are unchanged.
WrittenList<PersonItem> edited_stale_list(const common::ScannedWorkspace& workspace,
                                          const OverviewText& earlier, const StaleEntries& entries,
                                          const std::vector<std::uint64_t>& gone, Joining came,
                                          ItemSource& source) {
    const StaleEntries& before = *earlier.entries;
    std::sort(came.begin(), came.end(), [&](const auto& a, const auto& b) {
        return listed_before(*entries.in_order[a.first], a.second, *entries.in_order[b.first],
                             b.second);
    });
    // Where each one that came goes: before the first listed item it sorts before.
    const auto& listed = earlier.stale_in_order;
    auto entry_before = [&](const PersonItem& item) -> const StaleEntry& {
        const auto found = std::lower_bound(before.by_mark.begin(), before.by_mark.end(),
                                            std::pair<std::uint64_t, std::size_t>(item.mark, 0));
        return *before.in_order[found->second];
    };
    std::vector<std::size_t> at;
    at.reserve(came.size());
    for (const auto& [place, last] : came) {
        const StaleEntry& entry = *entries.in_order[place];
        at.push_back(static_cast<std::size_t>(
            std::partition_point(listed.begin(), listed.end(),
                                 [&](const PersonItem& item) {
                                     return listed_before(entry_before(item), item.basis.last,
                                                          entry, last);
                                 }) -
            listed.begin()));
    }

    const auto& persons = workspace.of_kind(EntityKind::Person);
    WrittenList<PersonItem> list;
    list.reserve(listed.size() + came.size());
    std::size_t next = 0;
    auto add_came_before = [&](std::size_t index) {
        for (; next < came.size() && at[next] == index; ++next) {
            const auto& [place, last] = came[next];
            const StaleEntry& entry = *entries.in_order[place];
            list.add(source.person(*persons[place], entry.mark, false),
                     PersonItem{entry.mark, {}, {last}});
        }
    };
    for (std::size_t i = 0; i < listed.size(); ++i) {
        add_came_before(i);
        if (!std::binary_search(gone.begin(), gone.end(), listed[i].mark))
            list.add({listed[i].place, true}, PersonItem{listed[i].mark, {}, listed[i].basis});
    }
    add_came_before(listed.size());
    return list;
}

// The stale list of `earlier` edited after a write of a few persons, the interactions as
// they were and no last contact past the cutoff: the items of the persons that went leave
// it, and those of the persons that came join it, when stale (otherwise `next_contact`
// takes their contact when less). None when the change is not one of a few persons.
// `entries` are this scan's persons' entries.
std::optional<WrittenList<PersonItem>> persons_edited_stale_list(
    const common::ScannedWorkspace& workspace, const OverviewText& earlier,
    const StaleEntries& entries, const PersonsMoved* moved, time::Timestamp cutoff,
    ItemSource& source, std::optional<time::Timestamp>& next_contact) {
    if (moved == nullptr || !earlier.entries->by_id || !entries.by_id)
        return std::nullopt;
    const interactions::LastContacts last_contacts(workspace);
    Joining came;
    for (const std::size_t place : moved->came_places) {
        const StaleEntry& entry = *entries.in_order[place];
        const auto last = last_contacts.of(entry.id, entry.stored_contact);
        if (!last || *last < cutoff)
            came.emplace_back(place, last);
        else if (!next_contact || *last < *next_contact)
            next_contact = *last;
    }
    return edited_stale_list(workspace, earlier, entries, moved->gone, std::move(came), source);
}

// The persons an interaction write moved in or out of the stale list, the persons as they
// were: those listed in the last text (by mark) leave, and those stale now join (by place
// among the persons, with their last contact). A listed person whose last contact the write
// changed is among both: its contact places it in the list.
struct CrossedCutoff {
    std::vector<std::uint64_t> left;
    Joining joined;
};

// Which persons crossed the cutoff since the stale list of `earlier` was chosen, when the
// interactions' facts were brought up from those it was chosen from: only the persons
// whose last contact that update may have changed are looked at. `next_contact` then
// takes the least of their contacts at or after the cutoff, when it is less (one that
// grew leaves it less than it could be: the text is then computed again a little early).
// None when the facts came from other interactions, or a crossing cannot be placed.
std::optional<CrossedCutoff> crossed_cutoff(const common::ScannedWorkspace& workspace,
                                            const OverviewText& earlier, time::Timestamp cutoff,
                                            std::optional<time::Timestamp>& next_contact) {
    const auto facts = scan_facts::interactions(workspace);
    if (earlier.interaction_mark == 0 || facts->earlier_kind_mark != earlier.interaction_mark)
        return std::nullopt;
    if (!earlier.entries)
        return std::nullopt;  // nothing to edit the list by
    const interactions::LastContacts last_contacts(workspace);
    CrossedCutoff crossed;
    for (const kithward_core::Uuid& id : facts->touched) {
        const EntityDocument* person = workspace.find(EntityKind::Person, id);
        if (person == nullptr)
            continue;
        const auto last = last_contacts.of(*person);
        const bool stale = !last || *last < cutoff;
        const std::uint64_t mark = workspace.mark_of(person);
        const bool listed = kept_item(earlier.persons(), mark) != nullptr;
        // A stale person joins the list; one listed already leaves it and joins again, so
        // that its item shows the last contact the write gave.
        if (stale) {
            const StaleEntries* entries = earlier.entries.get();
            if (mark == 0 || !entries->by_id)
                return std::nullopt;
            const auto found = std::lower_bound(entries->by_mark.begin(), entries->by_mark.end(),
                                                std::pair<std::uint64_t, std::size_t>(mark, 0));
            if (found == entries->by_mark.end() || found->first != mark)
                return std::nullopt;
            crossed.joined.emplace_back(found->second, last);
        }
        if (listed)
            crossed.left.push_back(mark);
        if (!stale && (!next_contact || *last < *next_contact))
            next_contact = *last;
    }
    std::sort(crossed.left.begin(), crossed.left.end());
    crossed.left.erase(std::unique(crossed.left.begin(), crossed.left.end()), crossed.left.end());
    auto by_place = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::sort(crossed.joined.begin(), crossed.joined.end(), by_place);
    crossed.joined.erase(
        std::unique(crossed.joined.begin(), crossed.joined.end(),
                    [](const auto& a, const auto& b) { return a.first == b.first; }),
        crossed.joined.end());
    return crossed;
}

// `rest` in ASCII with each list put in place of its key's empty list; false, with nothing
// written, when a key and its empty list are not found. Within a written text a quote is
// escaped, so a key with its empty list appears nowhere else.
bool put_lists(std::string_view rest, WrittenList<ReminderItem>& due_today,
               WrittenList<ReminderItem>& overdue, WrittenList<PersonItem>& stale,
               PiecesWriter& out) {
    struct Slot {
        std::size_t at = 0;
        std::function<void()> write;
    };
    std::vector<Slot> slots;
    auto slot = [&](std::string_view key, auto& list) {
        const std::string empty = fmt::format("\"{}\":[]", key);
        const std::size_t at = rest.find(empty);
        if (at == std::string_view::npos)
            return false;
        slots.push_back({at + empty.size() - 2, [&out, &list] { list.write_to(out); }});
        return true;
    };
    if (!slot("today_reminders", due_today) || !slot("overdue_reminders", overdue) ||
        !slot("stale_persons", stale))
        return false;
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.at < b.at; });
    std::size_t from = 0;
    for (const Slot& s : slots) {
        out.write_ascii(rest.substr(from, s.at - from));
        s.write();
        from = s.at + 2;
    }
    out.write_ascii(rest.substr(from));
    return true;
}

// The stale items by mark of a list that is `earlier`'s edited: its items by mark without
// those whose marks are `out` (sorted), with the items written afresh in `list` (the ones
// the edit put in); the others kept their places.
std::shared_ptr<OverviewText::ByMark> edited_by_mark(const OverviewText& earlier,
                                                     const std::vector<std::uint64_t>& out,
                                                     const WrittenList<PersonItem>& list,
                                                     const PiecesWriter& writer,
                                                     OverviewText::Spare& spare) {
    std::vector<PersonItem> came;
    for (const auto& [text, item] : list.items) {
        if (!text.kept && item.mark != 0) {
            came.push_back(item);
            writer.resolve(came.back().place);
        }
    }
    came = by_mark(std::move(came));
    const std::vector<PersonItem>& before = earlier.persons();
    std::vector<PersonItem> items;
    {
        std::lock_guard lock(spare.mutex);
        items = std::move(spare.by_mark);
    }
    items.clear();
    items.reserve(before.size() + came.size());
    auto next = came.begin();
    for (const PersonItem& item : before) {
        for (; next != came.end() && next->mark < item.mark; ++next)
            items.push_back(*next);
        if (!std::binary_search(out.begin(), out.end(), item.mark))
            items.push_back(item);
    }
    items.insert(items.end(), next, came.end());
    auto made = std::make_shared<OverviewText::ByMark>();
    std::call_once(made->made, [&] {
        made->items = std::move(items);
        made->done = true;
    });
    return made;
}

OverviewText overview_text(const common::ScannedWorkspace& workspace, time::Timestamp now) {
    OverviewText kept;
    kept.computed_at = now;
    kept.today = time::format_date(now);
    kept.now_text = time::format_offset(now);
    const auto earlier = workspace.last_remembered<OverviewText>();
    // The last text's pieces grew too many: this one is written whole, in one piece.
    const bool copy_all = earlier && earlier->text->pieces.size() > kMostPieces;
    std::array<bool, kReminderLinks.size()> kinds_held{};
    for (std::size_t i = 0; i < kReminderLinks.size(); ++i) {
        kept.link_kind_marks[i] = workspace.marks().of(kReminderLinks[i].first);
        kinds_held[i] = earlier && kept.link_kind_marks[i] != 0 &&
                        earlier->link_kind_marks[i] == kept.link_kind_marks[i];
    }
    // How the persons moved, found once for the reminders' person links and the stale list.
    const std::optional<PersonsMoved> moved =
        kinds_held[kPersonLink] ? std::nullopt : persons_moved(workspace, earlier);
    kept.interaction_mark = workspace.marks().of(EntityKind::Interaction);
    kept.organization_mark = workspace.marks().of(EntityKind::Organization);
    kept.tag_mark = workspace.marks().of(EntityKind::Tag);
    // The organizations and tags a person's item shows are as they were.
    const bool briefs_held = earlier && kept.organization_mark != 0 && kept.tag_mark != 0 &&
                             earlier->organization_mark == kept.organization_mark &&
                             earlier->tag_mark == kept.tag_mark;
    ItemSource source(workspace, earlier, kept.now_text, kinds_held, moved ? &*moved : nullptr,
                      briefs_held && earlier->interaction_mark == kept.interaction_mark);
    kept.reminder_mark = workspace.marks().of(EntityKind::Reminder);

    // The counts and the recent interactions are written whole; the three long lists are
    // written from their items and put in their places.
    const ChosenReminders chosen = choose_reminders(workspace, kept.today, kept.now_text);
    const TodayOverview head = overview_head(workspace, chosen);

    const auto reminder_marks = workspace.kind_marks(EntityKind::Reminder);
    auto reminder_list = [&](const ChosenReminders::Chosen& list) {
        WrittenList<ReminderItem> written;
        written.reserve(list.size());
        for (const auto& [due, reminder, place] : list) {
            const std::uint64_t mark = reminder_marks[place];
            auto [text, basis] = source.reminder(*reminder, mark, due < kept.now_text);
            written.add(text, ReminderItem{mark, {}, std::move(basis)});
        }
        return written;
    };
    // The reminders and their links as they were: both lists are the last text's, each
    // taken as one item.
    const bool reminders_held =
        earlier && !copy_all &&
        earlier->reminders_hold(workspace, kept, kinds_held, moved ? &*moved : nullptr);
    WrittenList<ReminderItem> due_today;
    WrittenList<ReminderItem> overdue;
    if (reminders_held) {
        due_today.whole = &earlier->due_today_items;
        overdue.whole = &earlier->overdue_items;
    } else {
        due_today = reminder_list(chosen.due_today);
        overdue = reminder_list(chosen.overdue);
    }
    kept.person_mark = workspace.marks().of(EntityKind::Person);
    // The persons and their last contacts are as they were, or those an interaction write
    // changed kept their side of the cutoff, and no last contact passed from after the
    // cutoff to before it: the list is the last text's, taken as one item.
    const time::Timestamp cutoff{now.seconds - kStaleAfterSeconds, now.nanos};
    // The last text is of this clock's past, and no last contact passed the cutoff since.
    const bool clock_held = earlier && briefs_held && kept.person_mark != 0 &&
                            kept.interaction_mark != 0 && !(now < earlier->computed_at) &&
                            (!earlier->next_contact || !(*earlier->next_contact < cutoff));
    const bool same_persons = clock_held && earlier->person_mark == kept.person_mark;
    std::optional<time::Timestamp> held_next = earlier ? earlier->next_contact : std::nullopt;
    // After an interaction write, the persons that crossed the cutoff: none leaves the list
    // as it was, a few edit it.
    std::optional<CrossedCutoff> crossed;
    if (same_persons && earlier->interaction_mark != kept.interaction_mark)
        crossed = crossed_cutoff(workspace, *earlier, cutoff, held_next);
    const bool stale_held =
        same_persons && (earlier->interaction_mark == kept.interaction_mark ||
                         (crossed && crossed->left.empty() && crossed->joined.empty()));
    WrittenList<PersonItem> stale;
    // The marks of the persons an edit of the last text's list took out (sorted).
    std::optional<std::vector<std::uint64_t>> edited_out;
    if (stale_held) {
        if (copy_all)  // the same items, one by one, to be written whole
            stale = edited_stale_list(workspace, *earlier, *earlier->entries, {}, {}, source);
        else
            stale.whole = &earlier->stale_items;
        kept.next_contact = held_next;
        kept.entries = earlier->entries;
    } else if (crossed) {
        kept.entries = earlier->entries;
        edited_out = crossed->left;
        stale = edited_stale_list(workspace, *earlier, *kept.entries, crossed->left,
                                  std::move(crossed->joined), source);
        kept.next_contact = held_next;
    } else {
        kept.entries = workspace.updated<StaleEntries>(
            {kept.person_mark},
            [&](StaleEntries& entries) {
                if (!update_stale_entries(entries, workspace))
                    entries = stale_entries(workspace, &entries);
                return true;
            },
            [&] { return stale_entries(workspace, nullptr); });
        // Only the persons changed, and no last contact passed the cutoff: the list is the
        // last one edited.
        std::optional<WrittenList<PersonItem>> edited;
        if (clock_held && earlier->interaction_mark == kept.interaction_mark) {
            held_next = earlier->next_contact;
            edited =
                persons_edited_stale_list(workspace, *earlier, *kept.entries,
                                          moved ? &*moved : nullptr, cutoff, source, held_next);
        }
        if (edited) {
            stale = std::move(*edited);
            kept.next_contact = held_next;
            edited_out = moved->gone;
        } else {
            stale = stale_list(workspace, *kept.entries, cutoff, source, kept.next_contact);
        }
    }

    const std::string rest = json::to_string(reply_json(head));
    PiecesWriter out(earlier ? earlier->text : nullptr, copy_all,
                     dispatch::ascii_size(rest) + due_today.new_bytes + overdue.new_bytes +
                         stale.new_bytes + (copy_all ? earlier->text->size() : 0));
    kept.spare = earlier ? earlier->spare : std::make_shared<OverviewText::Spare>();
    if (put_lists(rest, due_today, overdue, stale, out)) {
        kept.text = out.finish();
        kept.stale_items = out.pieces(stale.written);
        {
            std::lock_guard lock(kept.spare->mutex);
            kept.stale_in_order = std::move(kept.spare->stale_in_order);
        }
        kept.stale_in_order.clear();
        if (stale.whole != nullptr) {
            // The same items, where they were.
            kept.stale_in_order = earlier->stale_in_order;
            kept.persons_by_mark = earlier->persons_by_mark;
        } else {
            stale.keep(kept.stale_in_order, out);
            if (edited_out && !copy_all && earlier->persons_by_mark->done)
                kept.persons_by_mark =
                    edited_by_mark(*earlier, *edited_out, stale, out, *kept.spare);
        }
        kept.due_today_items = out.pieces(due_today.written);
        kept.overdue_items = out.pieces(overdue.written);
        if (reminders_held) {
            kept.reminders = earlier->reminders;
        } else {
            std::vector<ReminderItem> reminders;
            due_today.keep(reminders, out);
            overdue.keep(reminders, out);
            kept.reminders = by_mark(std::move(reminders));
        }
    } else {
        kept.person_mark = 0;  // no list to take over
        kept.reminder_mark = 0;
        out.write(dispatch::ascii_json(reply_json(compute_today_overview(workspace, now))));
        kept.text = out.finish();
    }

    // Only a pending reminder's due text is ever compared with the clock.
    for (const auto& [position, due] : chosen.pending->due) {
        if (!due.empty() && due >= kept.now_text && (!kept.next_due || due < *kept.next_due))
            kept.next_due = due;
    }
    return kept;
}

}  // namespace

common::ReplyText today_overview_reply(const common::ScannedWorkspace& workspace,
                                       time::Timestamp now) {
    // Kept while the documents of the kinds it reads stay the same: a write of another kind
    // (an archive, the owner's profile) leaves it as it was.
    const auto& marks = workspace.marks();
    auto kept = workspace.remembered<OverviewText>(
        {marks.of(EntityKind::Person), marks.of(EntityKind::Organization),
         marks.of(EntityKind::Tag), marks.of(EntityKind::Relationship),
         marks.of(EntityKind::Interaction), marks.of(EntityKind::Reminder),
         marks.of(EntityKind::Project)},
        [now](const OverviewText& text) { return text.holds_at(now); },
        [&] { return overview_text(workspace, now); });
    // The text is shared with the memo, which keeps it alive as long as the reply needs it.
    // Every piece of it is written in the ASCII form, so the carriers send it unread.
    return common::ReplyText{nullptr, true, kept->text};
}

CommandResult<common::ReplyText> get_today_overview_reply(const AppState& state) {
    auto workspace = common::scan_workspace(state);
    if (!workspace) {
        return std::unexpected(std::move(workspace.error()));
    }
    return today_overview_reply(*workspace, time::now());
}

}  // namespace kithward_lib::commands::today
