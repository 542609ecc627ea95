// The today overview's stale list as written items: chosen whole from the persons' entries,
// or the last text's list edited where a write of a few persons or interactions moved
// persons into or out of it, so that the items that stay are taken over where they lie.
// Threading: as the overview, on the command thread.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/commands/activity/today_kept.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/scan/scan_facts.hpp"

namespace kithward_lib::commands::today::detail {

namespace {

// Two entries and the last contacts they are listed with, in the stale list's order.
bool listed_before(const StaleEntry& a, const std::optional<time::Timestamp>& a_last,
                   const StaleEntry& b, const std::optional<time::Timestamp>& b_last) {
    return stale_before(a, a_last, b, b_last);
}

}  // namespace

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

}  // namespace kithward_lib::commands::today::detail
