// The overview's reply text kept between calls: built once from the overview's parts and
// answered again while neither the scan nor the clock can change it; its long lists are
// taken item by item from the last text where their documents are unchanged. This file
// assembles a text from the head and the three lists and decides which lists the last text
// lends whole; the pieces writer is today_pieces.hpp, what a text keeps today_kept.hpp, the
// stale list's entries and items today_stale_entries.cpp and today_stale_list.cpp.
#include "app/commands/activity/today.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/activity/today_kept.hpp"
#include "app/commands/scan/scan_facts.hpp"

namespace kithward_lib::commands::today {

namespace {

// today_kept.hpp's detail names reply_json, EntityDocument and EntityKind.
using namespace detail;

// Where each list's key with its empty list lies in `head`, in HeadText's order; none when
// a key is not found. Within a written text a quote is escaped, so a key with its empty
// list appears nowhere else.
std::optional<std::array<std::size_t, HeadText::kLists>> list_slots(std::string_view head) {
    constexpr std::array<std::string_view, HeadText::kLists> kKeys = {
        "\"recent_interactions\":[]", "\"today_reminders\":[]", "\"overdue_reminders\":[]",
        "\"stale_persons\":[]"};
    std::array<std::size_t, HeadText::kLists> slots{};
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const std::size_t at = head.find(kKeys[i]);
        if (at == std::string_view::npos)
            return std::nullopt;
        slots[i] = at + kKeys[i].size() - 2;
    }
    return slots;
}

// The head of a text with `head`'s counts: the last text's (`earlier`) when they are the same.
std::shared_ptr<const HeadText> head_text(const TodayOverview& head,
                                          const std::shared_ptr<const HeadText>& earlier) {
    const auto counts = HeadText::counts_of(head);
    if (earlier && earlier->counts == counts)
        return earlier;
    auto made = std::make_shared<HeadText>();
    made->counts = counts;
    made->text = dispatch::ascii_json(reply_json(head));
    made->slots = list_slots(made->text);
    return made;
}

// The head with each list put in place of its key's empty list (the recent interactions as
// `recent` wrote them); false, with nothing written, when the head's slots are unknown.
bool put_lists(const HeadText& head, const RecentText& recent, WrittenList<ReminderItem>& due_today,
               WrittenList<OrderItem>& overdue, WrittenList<PersonItem>& stale, PiecesWriter& out) {
    if (!head.slots)
        return false;
    struct Slot {
        std::size_t at = 0;
        std::function<void()> write;
    };
    const auto& at = *head.slots;
    std::array<Slot, HeadText::kLists> slots = {{
        {at[0], [&out, &recent] { out.write(recent.text); }},
        {at[1], [&out, &due_today] { due_today.write_to(out); }},
        {at[2], [&out, &overdue] { overdue.write_to(out); }},
        {at[3], [&out, &stale] { stale.write_to(out); }},
    }};
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.at < b.at; });
    const std::string_view text = head.text;
    std::size_t from = 0;
    for (const Slot& s : slots) {
        out.write(text.substr(from, s.at - from));
        s.write();
        from = s.at + 2;
    }
    out.write(text.substr(from));
    return true;
}

// The recent interactions as written in the last text (`earlier`) while they hold, else
// written afresh. `persons`, when given, tells how the persons moved since the last text.
std::shared_ptr<const RecentText> recent_text(const common::ScannedWorkspace& workspace,
                                              const std::shared_ptr<const RecentText>& earlier,
                                              const PersonsMoved* persons) {
    if (earlier && earlier->holds(workspace, persons)) {
        // Under the kinds' marks of now, so that the next check looks up none of the kinds
        // that stay as they are now.
        if (earlier->kind_marks == RecentText::kinds_marked(workspace))
            return earlier;
        auto held = std::make_shared<RecentText>(*earlier);
        held->mark_kinds(workspace);
        return held;
    }
    auto made = std::make_shared<RecentText>();
    made->interaction_mark = workspace.marks().of(EntityKind::Interaction);
    made->mark_kinds(workspace);
    const auto recent = recent_interactions(workspace, kRecentInteractions);
    made->text = dispatch::ascii_json(reply_json(recent));
    const auto& interactions = workspace.of_kind(EntityKind::Interaction);
    for (const std::uint32_t place :
         scan_facts::newest_interactions(workspace, kRecentInteractions)) {
        const EntityDocument& interaction = *interactions[place];
        auto name = [&](EntityKind kind, const std::vector<kithward_core::Uuid>& ids) {
            for (const kithward_core::Uuid& id : ids)
                made->named.emplace_back(kind, id, workspace.mark_of(kind, id));
        };
        name(EntityKind::Person, interactions::person_references(interaction));
        name(EntityKind::Organization,
             interactions::id_list_references(interaction, "organization_ids"));
        name(EntityKind::Project, interactions::id_list_references(interaction, "project_ids"));
    }
    return made;
}

// `held`, of a text no one else holds, taken out of it to be changed in place (made as a T,
// never as a const T: OverviewText).
template <typename T>
std::shared_ptr<T> take_over(std::shared_ptr<const T>& held) {
    return std::const_pointer_cast<T>(std::move(held));
}

// The items of the reminder lists written into `kept` as it keeps them: by mark, with their
// person links, and the overdue ones in order. `edited`: the last text, when the lists are
// its own edited (then only the items written afresh are new to it, and those of the marks
// `gone` left); else every item is. `edited_owned`: `edited` is held by nothing else, and
// its lists are edited in place instead of copied: with tens of thousands of overdue
// reminders the copy after every write of one was most of the next overview's time.
void keep_reminders(OverviewText& kept, OverviewText* edited_owned, const OverviewText* edited,
                    const std::vector<std::uint64_t>& gone,
                    const WrittenList<ReminderItem>& due_today,
                    const WrittenList<OrderItem>& overdue,
                    std::vector<std::pair<std::size_t, ReminderBasis>>& overdue_bases,
                    const PiecesWriter& out) {
    auto in_order = std::make_shared<std::vector<OrderItem>>();
    in_order->reserve(overdue.items.size());
    bool marked = true;
    for (const auto& [text, item] : overdue.items) {
        marked = marked && item.mark != 0;
        in_order->push_back(item);
        out.resolve(in_order->back().place);
    }
    if (marked)
        kept.overdue_in_order = std::move(in_order);

    // Today's list first: of a reminder in both lists, its item there is kept (by_mark).
    std::vector<ReminderItem> written;
    for (const auto& [text, item] : due_today.items) {
        if (item.mark != 0 && (edited == nullptr || !text.kept)) {
            written.push_back(item);
            out.resolve(written.back().place);
        }
    }
    for (auto& [at, basis] : overdue_bases) {
        const OrderItem& item = overdue.items[at].second;
        if (item.mark != 0) {
            written.push_back(ReminderItem{item.mark, item.place, std::move(basis)});
            out.resolve(written.back().place);
        }
    }
    written = by_mark(std::move(written));
    if (edited == nullptr) {
        kept.person_links =
            std::make_shared<OverviewText::PersonLinks>(OverviewText::PersonLinks::of(written));
        kept.reminders = std::make_shared<std::vector<ReminderItem>>(std::move(written));
        return;
    }
    if (edited_owned != nullptr && edited_owned->reminders.use_count() == 1 &&
        edited_owned->person_links.use_count() == 1) {
        auto links = take_over(edited_owned->person_links);
        auto reminders = take_over(edited_owned->reminders);
        std::vector<ReminderItem>& items = *reminders;
        const auto by_mark_order = [](const ReminderItem& a, const ReminderItem& b) {
            return a.mark < b.mark;
        };
        if (!gone.empty()) {
            for (const std::uint64_t mark : gone) {
                if (const ReminderItem* item = kept_item(items, mark))
                    links->remove(item->basis);
            }
            // Only the items from the first that went on move.
            const auto first = std::lower_bound(items.begin(), items.end(),
                                                ReminderItem{gone.front(), {}, {}}, by_mark_order);
            items.erase(std::remove_if(first, items.end(),
                                       [&](const ReminderItem& item) {
                                           return std::binary_search(gone.begin(), gone.end(),
                                                                     item.mark);
                                       }),
                        items.end());
        }
        for (const ReminderItem& item : written)
            links->add(item.basis);
        // The items written afresh (by mark) after those kept, merged into their order: of
        // equal marks the kept item first, as the copy below puts them. A mark handed out since
        // is above every kept one, and the merge then moves nothing.
        const auto kept_count = static_cast<std::ptrdiff_t>(items.size());
        items.insert(items.end(), std::make_move_iterator(written.begin()),
                     std::make_move_iterator(written.end()));
        const auto middle = items.begin() + kept_count;
        if (middle != items.begin() && middle != items.end() && middle->mark < (middle - 1)->mark)
            std::inplace_merge(items.begin(), middle, items.end(), by_mark_order);
        kept.person_links = std::move(links);
        kept.reminders = std::move(reminders);
        return;
    }
    const std::vector<ReminderItem>& before = *edited->reminders;
    auto links = std::make_shared<OverviewText::PersonLinks>(*edited->person_links);
    for (const std::uint64_t mark : gone) {
        if (const ReminderItem* item = kept_item(before, mark))
            links->remove(item->basis);
    }
    for (const ReminderItem& item : written)
        links->add(item.basis);
    kept.person_links = std::move(links);
    auto reminders = std::make_shared<std::vector<ReminderItem>>();
    reminders->reserve(before.size() + written.size());
    auto came = written.begin();
    for (const ReminderItem& item : before) {
        if (std::binary_search(gone.begin(), gone.end(), item.mark))
            continue;
        for (; came != written.end() && came->mark < item.mark; ++came)
            reminders->push_back(std::move(*came));
        reminders->push_back(item);
    }
    std::move(came, written.end(), std::back_inserter(*reminders));
    kept.reminders = std::move(reminders);
}

OverviewText overview_text(const common::ScannedWorkspace& workspace, time::Timestamp now,
                           const LocalDay& day) {
    OverviewText kept;
    kept.computed_at = now;
    kept.today = day;
    kept.now_text = time::format_offset(now);
    // The last text, taken out of the memo when nothing else holds it (the replies hold its
    // text alone): this one replaces it, and may then edit its lists in place.
    // A text of an unmarked scan is not kept, and the last one then stays in the memo.
    const std::shared_ptr<OverviewText> owned =
        workspace.marks().whole() != 0 ? workspace.take_remembered<OverviewText>() : nullptr;
    const std::shared_ptr<const OverviewText> earlier =
        owned ? owned : workspace.last_remembered<OverviewText>();
    // The last text's pieces grew too many: this one is written whole, in one piece.
    const bool copy_all = earlier && earlier->text->pieces.size() > kMostPieces;
    std::array<bool, kReminderLinks.size()> kinds_held{};
    for (std::size_t i = 0; i < kReminderLinks.size(); ++i) {
        kept.link_kind_marks[i] = workspace.marks().of(kReminderLinks[i].first);
        kinds_held[i] = earlier && kept.link_kind_marks[i] != 0 &&
                        earlier->link_kind_marks[i] == kept.link_kind_marks[i];
    }
    // How the persons moved, found once for the reminders' person links and the stale list,
    // from the entries the memo keeps while they are still the last text's.
    std::optional<PersonsMoved> moved;
    if (!kinds_held[kPersonLink]) {
        const auto before = workspace.last_remembered<StaleEntries>();
        moved = persons_moved(workspace, earlier, before.get());
    }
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

    // The reminders and their links as they were: both lists are the last text's, each
    // taken as one item.
    const PersonsMoved* persons = moved ? &*moved : nullptr;
    const bool reminders_held =
        earlier && !copy_all && earlier->reminders_hold(workspace, kept, kinds_held, persons);
    // Else, when only a few reminders were written since, the overdue list (thousands of
    // them) is the last text's edited where those lie, and is not chosen again.
    const bool may_edit = earlier && !copy_all && !reminders_held;

    // The counts are written whole; the recent interactions and the three long lists are
    // written from their items (or taken over) and put in their places.
    ChosenReminders chosen =
        choose_reminders(workspace, kept.today, kept.now_text, !reminders_held && !may_edit);
    bool reminders_edited =
        may_edit && reminders_editable(*earlier, kept, *chosen.pending, kinds_held, persons);
    kept.recent = recent_text(workspace, earlier ? earlier->recent : nullptr, persons);

    const auto reminder_marks = workspace.kind_marks(EntityKind::Reminder);
    const auto& reminder_documents = workspace.of_kind(EntityKind::Reminder);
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
    WrittenList<ReminderItem> due_today;
    WrittenList<OrderItem> overdue;
    // The bases of the overdue list's items, by their places in it: of every item when the
    // list is written from its items, of those written afresh when it is edited.
    std::vector<std::pair<std::size_t, ReminderBasis>> overdue_bases;
    auto overdue_item = [&](std::uint32_t place, bool edited) {
        const std::uint64_t mark = reminder_marks[place];
        const EntityDocument& reminder = *reminder_documents[place];
        auto [text, basis] =
            source.reminder(reminder, mark, reminders::stored_due_at(reminder) < kept.now_text);
        if (!edited || !text.kept)
            overdue_bases.emplace_back(overdue.items.size(), std::move(basis));
        overdue.add(text, OrderItem{mark, {}});
    };
    // The last text's overdue list without the reminders that went, with those that came
    // put where the list's order puts them; false when that does not come out at the list's
    // length.
    auto edit_overdue = [&] {
        const auto& last = chosen.pending->last;
        const auto came = overdue_places(workspace, *chosen.pending, kept.now_text, last.came);
        overdue.reserve(chosen.overdue_count);
        std::size_t next = 0;
        auto put_came = [&] {
            for (; next < came.size() && came[next].first == overdue.items.size(); ++next)
                overdue_item(came[next].second, true);
        };
        for (const OrderItem& item : *earlier->overdue_in_order) {
            put_came();
            if (!std::binary_search(last.gone.begin(), last.gone.end(), item.mark))
                overdue.add({item.place, true}, item);
        }
        put_came();
        return next == came.size() && overdue.items.size() == chosen.overdue_count;
    };
    if (reminders_held) {
        due_today.whole = &earlier->due_today_items;
        overdue.whole = &earlier->overdue_items;
    } else {
        due_today = reminder_list(chosen.due_today);
        if (reminders_edited && !edit_overdue()) {
            reminders_edited = false;
            overdue = WrittenList<OrderItem>();
            overdue_bases.clear();
        }
        if (!reminders_edited) {
            if (may_edit)
                chosen = choose_reminders(workspace, kept.today, kept.now_text, true);
            overdue.reserve(chosen.overdue.size());
            for (const auto& chosen_reminder : chosen.overdue)
                overdue_item(static_cast<std::uint32_t>(chosen_reminder.place), false);
        }
    }
    const TodayOverview head = overview_head(workspace, chosen, false);
    kept.person_mark = workspace.marks().of(EntityKind::Person);
    kept.organizations = shown_documents(workspace, EntityKind::Organization,
                                         earlier ? earlier->organizations : nullptr);
    kept.tags = shown_documents(workspace, EntityKind::Tag, earlier ? earlier->tags : nullptr);
    const time::Timestamp cutoff{now.seconds - kStaleAfterSeconds, now.nanos};
    // The last text is of this clock's past, and no last contact passed from after the
    // cutoff to before it since: its list holds but for what the documents that changed
    // since moved or changed in it.
    const bool clock_held = earlier && kept.person_mark != 0 && kept.interaction_mark != 0 &&
                            !(now < earlier->computed_at) &&
                            (!earlier->next_contact || !(*earlier->next_contact < cutoff));
    const bool same_persons = clock_held && earlier->person_mark == kept.person_mark;
    const bool same_contacts = clock_held && earlier->interaction_mark == kept.interaction_mark;
    // The memo's entries, brought up to this scan in place when no one else holds them
    // (the texts do not): copying tens of thousands of them after every write of a person
    // cost more than the rest of the text.
    const std::shared_ptr<const StaleEntries> entries = workspace.updated<StaleEntries>(
        {kept.person_mark},
        [&](StaleEntries& entries) {
            const bool change_known = moved && earlier && entries.person_mark != 0 &&
                                      entries.person_mark == earlier->person_mark;
            if (!update_stale_entries(entries, workspace, change_known ? &moved->change : nullptr))
                entries = stale_entries(workspace, &entries);
            entries.person_mark = kept.person_mark;
            return true;
        },
        [&] {
            StaleEntries made = stale_entries(workspace, nullptr);
            made.person_mark = kept.person_mark;
            return made;
        });
    kept.entries_by_id = entries->by_id;
    std::optional<time::Timestamp> held_next = earlier ? earlier->next_contact : std::nullopt;
    // What edits the last text's list, each part when it can be told: the persons that
    // moved, those whose last contacts the interactions written since may have changed,
    // and those whose items show an organization or a tag written since.
    std::optional<ListEdit> edit;
    if (same_persons && same_contacts && briefs_held) {
        edit.emplace();
    } else if (clock_held) {
        const bool persons_told = same_persons || moved;
        std::shared_ptr<const scan_facts::InteractionFacts> facts;
        if (!same_contacts) {
            facts = scan_facts::interactions(workspace);
            if (earlier->interaction_mark == 0 ||
                facts->earlier_kind_mark != earlier->interaction_mark)
                facts.reset();
        }
        std::optional<std::vector<std::uint32_t>> shown;
        if (briefs_held)
            shown.emplace();
        else if (persons_told && (same_contacts || facts))
            shown = persons_shown_changed(workspace, *earlier, kept);
        if (persons_told && (same_contacts || facts) && shown)
            edit = list_edit(workspace, *earlier, *entries, same_persons ? nullptr : &*moved,
                             facts ? &facts->touched : nullptr, *shown, cutoff, held_next);
    }
    WrittenList<PersonItem> stale;
    // The marks of the persons an edit of the last text's list took out (sorted).
    std::optional<std::vector<std::uint64_t>> edited_out;
    if (edit && edit->left.empty() && edit->joined.empty()) {
        // Nothing moved in the list: it is the last text's, taken as one item.
        if (copy_all)  // the same items, one by one, to be written whole
            stale = edited_stale_list(workspace, *earlier, *entries,
                                      same_persons ? nullptr : &*moved, {}, {}, source);
        else
            stale.whole = &earlier->stale_items;
        kept.next_contact = held_next;
    } else if (edit) {
        edited_out = edit->left;
        stale = edited_stale_list(workspace, *earlier, *entries, same_persons ? nullptr : &*moved,
                                  edit->left, std::move(edit->joined), source);
        kept.next_contact = held_next;
    } else {
        stale = stale_list(workspace, *entries, cutoff, source, kept.next_contact);
    }

    kept.head = head_text(head, earlier ? earlier->head : nullptr);
    PiecesWriter out(earlier ? earlier->text : nullptr, copy_all,
                     kept.head->text.size() + kept.recent->text.size() + due_today.new_bytes +
                         overdue.new_bytes + stale.new_bytes +
                         (copy_all ? earlier->text->size() : 0));
    kept.spare = earlier ? earlier->spare : std::make_shared<OverviewText::Spare>();
    if (put_lists(*kept.head, *kept.recent, due_today, overdue, stale, out)) {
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
            kept.person_links = earlier->person_links;
            kept.overdue_in_order = earlier->overdue_in_order;
        } else {
            keep_reminders(kept, reminders_edited ? owned.get() : nullptr,
                           reminders_edited ? earlier.get() : nullptr, chosen.pending->last.gone,
                           due_today, overdue, overdue_bases, out);
        }
    } else {
        kept.person_mark = 0;  // no list to take over
        kept.reminder_mark = 0;
        out.write(dispatch::ascii_json(reply_json(compute_today_overview(workspace, now, day))));
        kept.text = out.finish();
    }

    // Only a pending reminder's due text is ever compared with the clock: the least one at
    // or after now is the first there in their order (an empty text lies before now's).
    const auto& pending = chosen.pending->due;
    const auto next = std::partition_point(pending.begin(), pending.end(), [&](const auto& entry) {
        return entry.second < kept.now_text;
    });
    if (next != pending.end())
        kept.next_due = next->second;
    return kept;
}

}  // namespace

common::ReplyText today_overview_reply(const common::ScannedWorkspace& workspace,
                                       time::Timestamp now, const LocalDay& day) {
    // Kept while the documents of the kinds it reads stay the same: a write of another kind
    // (an archive, the owner's profile) leaves it as it was.
    const auto& marks = workspace.marks();
    auto kept = workspace.remembered<OverviewText>(
        {marks.of(EntityKind::Person), marks.of(EntityKind::Organization),
         marks.of(EntityKind::Tag), marks.of(EntityKind::Relationship),
         marks.of(EntityKind::Interaction), marks.of(EntityKind::Reminder),
         marks.of(EntityKind::Project)},
        [now, &day](const OverviewText& text) { return text.holds_at(now, day); },
        [&] { return overview_text(workspace, now, day); });
    // The text is shared with the memo, which keeps it alive as long as the reply needs it.
    // Every piece of it is written in the ASCII form, so the carriers send it unread.
    return common::ReplyText{nullptr, true, kept->text};
}

common::ReplyText today_overview_reply(const common::ScannedWorkspace& workspace,
                                       time::Timestamp now) {
    return today_overview_reply(workspace, now, local_day(now));
}

CommandResult<common::ReplyText> get_today_overview_reply(const std::optional<TodayQuery>& query,
                                                          const AppState& state) {
    auto workspace = common::scan_workspace(state);
    if (!workspace) {
        return std::unexpected(std::move(workspace.error()));
    }
    const time::Timestamp now = time::now();
    return today_overview_reply(*workspace, now, local_day(query.value_or(TodayQuery{}), now));
}

}  // namespace kithward_lib::commands::today
