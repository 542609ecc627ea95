// What the today overview keeps between calls: its reply text with the items of its long
// lists found again by their documents' marks (OverviewText), the persons' entries the stale
// list is ordered by, and the source that takes an item over from the last text or writes it
// afresh. Only the files of the kept overview include it: today_memo.cpp assembles a text,
// today_stale_entries.cpp and today_stale_list.cpp keep the stale list's entries and items.
// Threading: as the overview, on the command thread; what is kept lives in the scan memo.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/commands/activity/today.hpp"
#include "app/commands/activity/today_detail.hpp"
#include "app/commands/activity/today_pieces.hpp"
#include "app/commands/scan/entity_steps.hpp"

namespace kithward_lib::commands::today::detail {

using common::reply_json;
using core_ws::EntityDocument;
using core_ws::EntityKind;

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
struct StaleEntry;
struct PersonsMoved {
    std::vector<std::uint64_t> gone;        // sorted
    std::vector<kithward_core::Uuid> came;  // sorted
    std::vector<std::size_t> came_places;   // of those that came, among this scan's persons
    // The change of the persons' entries it was found from, and the entries of the persons
    // that went, by mark: once the entries are brought up to this scan in place, these are
    // all that is left of the last text's.
    KindChange change;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const StaleEntry>>> gone_entries;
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
// An item of the overdue list in the list's order: what its basis was is kept by mark
// (OverviewText::reminders).
struct OrderItem {
    std::uint64_t mark = 0;
    Place place;
};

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

// The keys a person is sorted by in the stale list besides its last contact, and what its
// own last contact is read from. They depend on the person's document alone, so they are
// kept with its mark.
struct StaleEntry : detail::StaleKey {
    std::uint64_t mark = 0;
    // The name the key was made from: a person written again under it keeps the key.
    std::string name;
    std::optional<time::Timestamp> stored_contact;  // interactions::LastContacts::stored_of
};

// The entries of one scan's persons, in scan order and by document mark for the next
// scan, and every person's place in scan order, in the order of their keys without the
// last contact (document_before): the stale list is that order with each star and
// importance ordered again by last contact.
struct StaleEntries {
    // The persons' kind mark of the scan they are of (0: not kept).
    std::uint64_t person_mark = 0;
    std::vector<std::shared_ptr<const StaleEntry>> in_order;
    // The entries' marks in the same order, side by side: the change of the persons since
    // is found from these after each write, without reaching every entry.
    std::vector<std::uint64_t> marks;
    // Each document mark with its place in `in_order`, sorted by mark.
    std::vector<std::pair<std::uint64_t, std::size_t>> by_mark;
    std::vector<std::size_t> sorted;
    // Whether scan order is strictly by id, so that the next scan may merge its new
    // entries into `sorted`.
    bool by_id = false;
};

// The documents of a kind a person's item shows briefs of (the organizations, the tags) as
// one text was written from them: the kind's mark, and each document's mark and number by
// place. A later text finds the documents that changed since, and with them the persons
// whose items show one.
struct ShownDocuments {
    std::uint64_t kind_mark = 0;
    std::vector<std::uint64_t> marks;
    std::vector<std::int64_t> numbers;
};

// The recent interactions as written in a text (ASCII JSON, the whole list), and what they
// were written from besides the interactions' documents: each person, organization and
// project they name, with the mark of the document found for it (0: none). They hold while
// the interactions and each of these marks stay as they were, so that a write of another
// person leaves them as they are.
struct RecentText {
    // The kinds the recent interactions name.
    static constexpr std::array<EntityKind, 3> kNamedKinds = {
        EntityKind::Person, EntityKind::Organization, EntityKind::Project};

    std::uint64_t interaction_mark = 0;
    std::string text;
    std::vector<std::tuple<EntityKind, kithward_core::Uuid, std::uint64_t>> named;
    // The marks of the named kinds when the text was written: the links of a kind whose
    // mark holds hold too, and are not looked up (after a write of another kind, the first
    // look-up in a kind cost more than the rest of the check).
    std::array<std::uint64_t, kNamedKinds.size()> kind_marks{};

    static std::array<std::uint64_t, kNamedKinds.size()> kinds_marked(
        const common::ScannedWorkspace& workspace) {
        std::array<std::uint64_t, kNamedKinds.size()> marks{};
        for (std::size_t k = 0; k < kNamedKinds.size(); ++k)
            marks[k] = workspace.marks().of(kNamedKinds[k]);
        return marks;
    }
    void mark_kinds(const common::ScannedWorkspace& workspace) {
        kind_marks = kinds_marked(workspace);
    }

    // `persons`, when given, tells how the persons moved since the last text, which took
    // these links over or wrote them: a person link is judged by it instead of being looked
    // up (a look-up by id in a kind just written reads a document at each step).
    bool holds(const common::ScannedWorkspace& workspace, const PersonsMoved* persons) const {
        const std::uint64_t mark = workspace.marks().of(EntityKind::Interaction);
        if (mark == 0 || mark != interaction_mark)
            return false;
        const auto now_marked = kinds_marked(workspace);
        std::array<bool, kNamedKinds.size()> kind_held{};
        for (std::size_t k = 0; k < kNamedKinds.size(); ++k)
            kind_held[k] = kind_marks[k] != 0 && now_marked[k] == kind_marks[k];
        return std::all_of(named.begin(), named.end(), [&](const auto& link) {
            const auto& [kind, id, was] = link;
            const auto k = static_cast<std::size_t>(
                std::find(kNamedKinds.begin(), kNamedKinds.end(), kind) - kNamedKinds.begin());
            if (k < kNamedKinds.size() && kind_held[k])
                return true;
            if (kind == EntityKind::Person && persons != nullptr)
                return was != 0
                           ? !std::binary_search(persons->gone.begin(), persons->gone.end(), was)
                           : !std::binary_search(persons->came.begin(), persons->came.end(), id);
            return workspace.mark_of(kind, id) == was;
        });
    }
};

// The head of the overview's text: everything but its four lists, which depends on its
// counts alone (the other sections are never filled). Written as ASCII JSON, with where each
// list's empty brackets lie in it; a text whose counts are the last one's takes it over.
struct HeadText {
    static constexpr std::size_t kLists = 4;
    std::array<std::int64_t, 8> counts{};
    std::string text;
    // The offsets of the lists' "[]" in `text`, in the order recent interactions, today's
    // reminders, overdue reminders, stale persons; none when a key was not found.
    std::optional<std::array<std::size_t, kLists>> slots;

    static std::array<std::int64_t, 8> counts_of(const TodayOverview& head) {
        return {head.person_count,         head.organization_count,    head.tag_count,
                head.relationship_count,   head.interaction_count,     head.pending_reminder_count,
                head.today_reminder_count, head.overdue_reminder_count};
    }
};

// The overview's reply text and what bounds the time during which it holds. The overview
// reads the clock only through two tests: a reminder's due text against the clock's text
// in byte order, and a person's last contact against the stale cutoff; today's reminders
// depend on the user's day alone, which the text holds for while it is the one asked for. Between
// `computed_at` and the least due text or last contact that a later clock reading could pass, none
// of them can change its verdict. Each item of its long lists is found again by its document's
// mark: a person's item depends on its document alone, a reminder's also on its basis. The next
// computation takes over the items that still hold where they lie in this text's storage instead of
// writing them again, so they are kept once, in the texts.
struct OverviewText {
    std::shared_ptr<const dispatch::PiecedText> text;
    time::Timestamp computed_at;
    LocalDay today;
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
    // The same documents one by one: when their marks moved, the persons whose items show
    // one that changed are written again, the others kept.
    std::shared_ptr<const ShownDocuments> organizations;
    std::shared_ptr<const ShownDocuments> tags;
    // The recent interactions as this text wrote them.
    std::shared_ptr<const RecentText> recent;
    // Its head, shared with the next text while the counts hold.
    std::shared_ptr<const HeadText> head;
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
    // The items of the reminder lists, sorted by mark. Of a reminder listed in both lists,
    // the item of today's list. Shared by the texts that take both lists over: thousands of
    // them copied after every write of a person cost more in page faults than the copy.
    // Made (as the person links are) as values the next text may change: when it takes the
    // last text over alone after a write of a few reminders, it edits them in place.
    std::shared_ptr<const std::vector<ReminderItem>> reminders =
        std::make_shared<std::vector<ReminderItem>>();
    // The items of the overdue list in its order: after a write of a few reminders the list
    // is edited where they lie in it, and the others are neither chosen nor looked up
    // again. None when the list's items are not all marked.
    std::shared_ptr<const std::vector<OrderItem>> overdue_in_order;
    // The person links of those items (ReminderBasis): the marks found (sorted), and the
    // ids that named no person (sorted). A write of a few persons is judged against these,
    // not against every listed reminder.
    struct PersonLinks {
        std::vector<std::uint64_t> marks;
        std::vector<kithward_core::Uuid> missing;

        static PersonLinks of(const std::vector<ReminderItem>& items) {
            PersonLinks links;
            for (const ReminderItem& item : items) {
                if (item.basis.link_marks[kPersonLink] != 0)
                    links.marks.push_back(item.basis.link_marks[kPersonLink]);
                else if (item.basis.links[kPersonLink])
                    links.missing.push_back(*item.basis.links[kPersonLink]);
            }
            std::sort(links.marks.begin(), links.marks.end());
            std::sort(links.missing.begin(), links.missing.end());
            return links;
        }
        // The person link of an item that came into the lists, or of one that left them.
        void add(const ReminderBasis& basis) {
            if (basis.link_marks[kPersonLink] != 0)
                insert_sorted(marks, basis.link_marks[kPersonLink]);
            else if (basis.links[kPersonLink])
                insert_sorted(missing, *basis.links[kPersonLink]);
        }
        void remove(const ReminderBasis& basis) {
            if (basis.link_marks[kPersonLink] != 0)
                erase_one(marks, basis.link_marks[kPersonLink]);
            else if (basis.links[kPersonLink])
                erase_one(missing, *basis.links[kPersonLink]);
        }
        // Whether no link changes its verdict after `moved`.
        bool hold(const PersonsMoved& moved) const {
            return std::none_of(moved.gone.begin(), moved.gone.end(),
                                [&](std::uint64_t mark) {
                                    return std::binary_search(marks.begin(), marks.end(), mark);
                                }) &&
                   std::none_of(moved.came.begin(), moved.came.end(),
                                [&](const kithward_core::Uuid& id) {
                                    return std::binary_search(missing.begin(), missing.end(), id);
                                });
        }

      private:
        template <typename T>
        static void insert_sorted(std::vector<T>& list, const T& value) {
            list.insert(std::upper_bound(list.begin(), list.end(), value), value);
        }
        template <typename T>
        static void erase_one(std::vector<T>& list, const T& value) {
            if (auto at = std::lower_bound(list.begin(), list.end(), value);
                at != list.end() && *at == value)
                list.erase(at);
        }
    };
    std::shared_ptr<const PersonLinks> person_links;
    // The persons' entries the stale list was chosen from are kept in the scan memo alone,
    // under person_mark, and not held here: after a write of a few persons the memo's are
    // brought up to the next scan in place instead of being copied whole, and the next text
    // finds this one's there while they are of its person_mark (or in PersonsMoved, for
    // the persons that went). Whether they lay in id order:
    bool entries_by_id = false;
    // The stale list's items in the list's order: after a write of a few persons the list
    // is edited where they lie in it.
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

    bool holds_at(time::Timestamp now, const LocalDay& day) const {
        if (now < computed_at || day != today)
            return false;
        const std::string text = time::format_offset(now);
        if (text < now_text || (next_due && *next_due < text))
            return false;
        const time::Timestamp cutoff{now.seconds - kStaleAfterSeconds, now.nanos};
        return !next_contact || !(*next_contact < cutoff);
    }
    // Whether the reminders it lists, and every record it wrote of them, are still those of
    // `kept` (ReminderBasis::holds, with `kinds_held` and `moved` as there). The lists are
    // chosen by their due texts against the user's day and now's text: they choose the same
    // while the day is the same and no pending due text lies between the two nows, and an
    // item's verdict is then the one it was written with.
    bool reminders_hold(const common::ScannedWorkspace& workspace, const OverviewText& kept,
                        const std::array<bool, kReminderLinks.size()>& kinds_held,
                        const PersonsMoved* moved) const {
        if (reminder_mark == 0 || reminder_mark != kept.reminder_mark || today != kept.today ||
            kept.now_text < now_text || (next_due && *next_due < kept.now_text))
            return false;
        if (std::all_of(kinds_held.begin(), kinds_held.end(), [](bool held) { return held; }))
            return true;
        // Only the persons moved: their few marks and ids are looked up among the links.
        bool others_held = true;
        for (std::size_t i = 0; i < kinds_held.size(); ++i)
            others_held = others_held && (i == kPersonLink || kinds_held[i]);
        if (others_held && moved != nullptr && person_links)
            return person_links->hold(*moved);
        return std::all_of(reminders->begin(), reminders->end(), [&](const ReminderItem& item) {
            return item.basis.holds(workspace, item.basis.overdue, kinds_held, moved);
        });
    }
};

// Whether `kept`'s reminder lists are `earlier`'s edited by the reminders that went and came
// since (`pending.last`, when it starts from `earlier`'s reminders): as reminders_hold, but
// for the documents that changed, which leave the lists and are written again where they
// are listed now. The others keep their verdicts, their bases and their places.
inline bool reminders_editable(const OverviewText& earlier, const OverviewText& kept,
                               const PendingReminders& pending,
                               const std::array<bool, kReminderLinks.size()>& kinds_held,
                               const PersonsMoved* moved) {
    if (earlier.reminder_mark == 0 || pending.last.from != earlier.reminder_mark ||
        pending.kind_mark != kept.reminder_mark || !earlier.overdue_in_order ||
        earlier.today != kept.today || kept.now_text < earlier.now_text ||
        (earlier.next_due && *earlier.next_due < kept.now_text))
        return false;
    bool others_held = true;
    for (std::size_t i = 0; i < kinds_held.size(); ++i)
        others_held = others_held && (i == kPersonLink || kinds_held[i]);
    return others_held && earlier.person_links &&
           (kinds_held[kPersonLink] || (moved != nullptr && earlier.person_links->hold(*moved)));
}

// The stale list's entries (today_stale_entries.cpp).

// The entries of this scan's persons, taking over those of `earlier` (the entries of an
// earlier scan, when there are some) whose documents are unchanged.
StaleEntries stale_entries(const common::ScannedWorkspace& workspace, const StaleEntries* earlier);

// `entries` brought up to this scan's persons after a change of a few of them: the entries
// of those that went leave, those that came are made and put in their places, and the
// others only move. False, with `entries` as they were, when the change is not one of a
// few persons or the scan order is not strictly by id.
// `change`, when given, is the change of the persons from those `entries` are of.
bool update_stale_entries(StaleEntries& entries, const common::ScannedWorkspace& workspace,
                          const KindChange* change = nullptr);

// How the persons moved since the last text's scan, when by a few.
// `before`: the entries kept in the memo, which are the last text's when they are of its
// person_mark.
std::optional<PersonsMoved> persons_moved(const common::ScannedWorkspace& workspace,
                                          const std::shared_ptr<const OverviewText>& earlier,
                                          const StaleEntries* before);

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
            const ReminderItem* kept = kept_item(*earlier_->reminders, mark);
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

// The stale list's items (today_stale_list.cpp).

// collect_stale_persons as written items, in the list's order. Also sets `next_contact` to
// the least last contact at or after the stale cutoff.
WrittenList<PersonItem> stale_list(const common::ScannedWorkspace& workspace,
                                   const StaleEntries& entries, time::Timestamp cutoff,
                                   ItemSource& source,
                                   std::optional<time::Timestamp>& next_contact);

// Persons joining the stale list: each one's place among `entries` (this scan's persons'
// entries) and the last contact it joins with.
using Joining = std::vector<std::pair<std::size_t, std::optional<time::Timestamp>>>;

// The stale list of `earlier` with the items of the persons whose marks are in `gone` (sorted)
// taken out, and those of the persons `came` put where the list's order puts them. The
// listed items are judged by their entries in the earlier text's scan and the last contacts
// they were listed with: those of the persons that stay are unchanged, and found among
// `entries` by their marks; those of the persons that went are `moved`'s (none when the
// persons are the earlier text's).
WrittenList<PersonItem> edited_stale_list(const common::ScannedWorkspace& workspace,
                                          const OverviewText& earlier, const StaleEntries& entries,
                                          const PersonsMoved* moved,
                                          const std::vector<std::uint64_t>& gone, Joining came,
                                          ItemSource& source);

// What moved persons into, out of or within the stale list since the last text: the items
// of the persons whose marks are in `left` (sorted) leave it, and the persons `joined` (by
// place among this scan's persons, with their last contacts) are put where the list's
// order puts them. A listed person that stays but shows something else is among both.
struct ListEdit {
    std::vector<std::uint64_t> left;
    Joining joined;
};

// What changed since `earlier`'s stale list was chosen, each part when it did: `moved`,
// the persons (a few); `contacts`, the persons whose last contact the interactions' facts
// may have changed since (they were brought up from the ones the list was chosen from);
// `shown`, the places among this scan's persons of those whose items show an organization
// or a tag that changed. `entries` are this scan's persons' entries. Only the persons named
// are looked at; `next_contact` takes the least of their contacts at or after the cutoff,
// when it is less (one that grew or went leaves it less than it could be: the text is then
// computed again a little early). None when a person named cannot be placed.
std::optional<ListEdit> list_edit(const common::ScannedWorkspace& workspace,
                                  const OverviewText& earlier, const StaleEntries& entries,
                                  const PersonsMoved* moved,
                                  const std::vector<kithward_core::Uuid>* contacts,
                                  const std::vector<std::uint32_t>& shown, time::Timestamp cutoff,
                                  std::optional<time::Timestamp>& next_contact);

// The documents of `kind` as they are now, `earlier` (those of the last text) when their
// mark holds.
std::shared_ptr<const ShownDocuments> shown_documents(
    const common::ScannedWorkspace& workspace, EntityKind kind,
    const std::shared_ptr<const ShownDocuments>& earlier);

// The places among this scan's persons of those whose items show an organization or a tag
// that changed from `earlier`'s documents to `now`'s (a few of them); none when more
// changed, or either is unknown.
std::optional<std::vector<std::uint32_t>> persons_shown_changed(
    const common::ScannedWorkspace& workspace, const OverviewText& earlier,
    const OverviewText& now);

// The stale items by mark of a list that is `earlier`'s edited: its items by mark without
// those whose marks are `out` (sorted), with the items written afresh in `list` (the ones
// the edit put in); the others kept their places.
std::shared_ptr<OverviewText::ByMark> edited_by_mark(const OverviewText& earlier,
                                                     const std::vector<std::uint64_t>& out,
                                                     const WrittenList<PersonItem>& list,
                                                     const PiecesWriter& writer,
                                                     OverviewText::Spare& spare);

}  // namespace kithward_lib::commands::today::detail
