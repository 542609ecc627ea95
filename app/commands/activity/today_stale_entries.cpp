// The persons' entries the today overview's stale list is ordered by, kept with their
// documents' marks from scan to scan and brought up to a write of a few persons by those
// alone: the list is edited where the persons lie in it instead of being sorted afresh.
// Threading: as the overview, on the command thread.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/activity/today_kept.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/scan/list_facts.hpp"

namespace kithward_lib::commands::today::detail {

namespace {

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

// The change of the persons from the ones `entries` were made of to this scan's, when it is
// one of a few persons.
std::optional<KindChange> change_since(const StaleEntries& entries,
                                       const common::ScannedWorkspace& workspace) {
    return kind_change(entries.marks, workspace.kind_marks(EntityKind::Person), 64);
}

}  // namespace

StaleEntries stale_entries(const common::ScannedWorkspace& workspace, const StaleEntries* earlier) {
    StaleEntries entries;
    const auto& persons = workspace.of_kind(EntityKind::Person);
    const auto person_marks = workspace.kind_marks(EntityKind::Person);
    const auto names = list_facts::persons(workspace);
    entries.in_order.reserve(persons.size());
    entries.marks.reserve(persons.size());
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
        entries.marks.push_back(mark);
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
    // The few persons' name keys are made here: the persons list's facts, which hold every
    // person's, copy their search texts whole when brought up to a write.
    std::vector<std::shared_ptr<const StaleEntry>> came;
    for (std::size_t place : came_places)
        came.push_back(make_entry(*persons[place], person_marks[place],
                                  list_facts::person_name_key(*persons[place])));
    std::vector<std::uint64_t> gone;
    change->for_each_gone(
        [&](std::uint32_t place) { gone.push_back(entries.in_order[place]->mark); });
    std::sort(gone.begin(), gone.end());
    // A creation outgrows the lists, copied as they were from the last scan's; each grown
    // once, with room to spare, rather than each doubled into memory mapped afresh.
    const std::size_t size = persons.size();
    reserve_room(entries.in_order, size);
    reserve_room(entries.marks, size);
    reserve_room(entries.by_mark, size);
    reserve_room(entries.sorted, size);
    std::vector<std::uint64_t> came_marks;
    for (const auto& entry : came)
        came_marks.push_back(entry->mark);
    change->splice(entries.marks, std::move(came_marks));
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

}  // namespace kithward_lib::commands::today::detail
