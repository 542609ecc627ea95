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

// The name a person's key is made from (list_facts::person_name_key).
std::string_view name_of(const EntityDocument& person) {
    const auto* text = common::string_field(person, "name");
    return text != nullptr ? std::string_view(*text) : std::string_view();
}

// `name_key`: the name's key that the persons list keeps (list_facts::PersonListFacts).
std::shared_ptr<const StaleEntry> make_entry(const EntityDocument& person, std::uint64_t mark,
                                             const std::string& name_key) {
    auto made = std::make_shared<StaleEntry>();
    made->mark = mark;
    // The record's own fields, without the accounts a list item reads besides.
    const auto item = common::doc_to<persons::PersonListItem>(person);
    made->is_starred = item.is_starred;
    made->importance = item.importance;
    made->name_key = name_key;
    made->name = name_of(person);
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

bool update_stale_entries(StaleEntries& entries, const common::ScannedWorkspace& workspace,
                          const KindChange* known_change) {
    if (!entries.by_id)
        return false;
    std::optional<KindChange> found_change;
    if (known_change == nullptr) {
        found_change = change_since(entries, workspace);
        if (!found_change)
            return false;
    }
    const KindChange& change = known_change != nullptr ? *known_change : *found_change;
    const auto& persons = workspace.of_kind(EntityKind::Person);
    const auto person_marks = workspace.kind_marks(EntityKind::Person);
    std::vector<std::size_t> came_places;
    change.for_each_came([&](std::uint32_t place) { came_places.push_back(place); });
    for (std::size_t place : came_places) {
        const auto& id = persons[place]->envelope.id.bytes;
        if (person_marks[place] == 0 ||
            (place > 0 && !(persons[place - 1]->envelope.id.bytes < id)) ||
            (place + 1 < persons.size() && !(id < persons[place + 1]->envelope.id.bytes)))
            return false;
    }
    // The few persons' name keys are made here: the persons list's facts, which hold every
    // person's, copy their search texts whole when brought up to a write. A person written
    // under the name it had keeps its key (a collation key costs more than the rest of the
    // entry).
    std::vector<const StaleEntry*> went;
    change.for_each_gone(
        [&](std::uint32_t place) { went.push_back(entries.in_order[place].get()); });
    std::vector<std::shared_ptr<const StaleEntry>> came;
    for (std::size_t place : came_places) {
        const EntityDocument& person = *persons[place];
        const auto same = std::find_if(went.begin(), went.end(), [&](const StaleEntry* entry) {
            return entry->id == person.envelope.id && entry->name == name_of(person);
        });
        came.push_back(make_entry(
            person, person_marks[place],
            same != went.end() ? (*same)->name_key : list_facts::person_name_key(person)));
    }
    std::vector<std::uint64_t> gone;
    change.for_each_gone([&](std::uint32_t place) { gone.push_back(entries.marks[place]); });
    std::sort(gone.begin(), gone.end());
    auto& in_order = entries.in_order;
    // The entries that went are found where they lie, by mark and by their keys, while
    // `in_order` still holds them: no pass over every entry for a few.
    auto mark_at = [&](std::uint64_t mark) {
        return std::lower_bound(entries.by_mark.begin(), entries.by_mark.end(),
                                std::pair<std::uint64_t, std::size_t>(mark, 0));
    };
    for (const std::uint64_t mark : gone) {
        const auto at = mark_at(mark);
        if (at == entries.by_mark.end() || at->first != mark)
            return false;
    }
    std::vector<std::size_t> gone_sorted;  // places in `sorted`
    bool gone_found = true;
    change.for_each_gone([&](std::uint32_t place) {
        const StaleEntry& entry = *in_order[place];
        const auto at =
            std::lower_bound(entries.sorted.begin(), entries.sorted.end(), place,
                             [&](std::size_t listed, std::size_t) {
                                 return detail::document_before(*in_order[listed], entry);
                             });
        if (at == entries.sorted.end() || *at != place)
            gone_found = false;
        else
            gone_sorted.push_back(static_cast<std::size_t>(at - entries.sorted.begin()));
    });
    if (!gone_found)
        return false;
    // From here on `entries` change; nothing fails.
    for (const std::uint64_t mark : gone)
        entries.by_mark.erase(mark_at(mark));
    std::sort(gone_sorted.begin(), gone_sorted.end());
    for (auto it = gone_sorted.rbegin(); it != gone_sorted.rend(); ++it)
        entries.sorted.erase(entries.sorted.begin() + static_cast<std::ptrdiff_t>(*it));
    // A creation outgrows the lists; each grown once, with room to spare, rather than each
    // doubled into memory mapped afresh.
    const std::size_t size = persons.size();
    reserve_room(entries.in_order, size);
    reserve_room(entries.marks, size);
    reserve_room(entries.by_mark, size);
    reserve_room(entries.sorted, size);
    std::vector<std::uint64_t> came_marks;
    for (const auto& entry : came)
        came_marks.push_back(entry->mark);
    change.splice(entries.marks, std::move(came_marks));
    change.splice(entries.in_order, std::move(came));
    // Only a creation or a deletion moves the places of the others.
    if (!change.keeps_places() && change.spans.size() == 1) {
        // The places after the one span move by one difference (a wrapping sum when it is
        // negative), added without the span looked at again for each of every person's two
        // entries: after each creation that look was most of the entries' update on L.
        const std::size_t after = change.spans.front().old_end;
        const std::size_t shift = std::size_t{change.spans.front().new_end} - after;
        for (auto& entry : entries.by_mark)
            entry.second += entry.second >= after ? shift : 0;
        for (std::size_t& place : entries.sorted)
            place += place >= after ? shift : 0;
    } else if (!change.keeps_places()) {
        for (auto& entry : entries.by_mark)
            entry.second = change.moved(static_cast<std::uint32_t>(entry.second));
        for (std::size_t& place : entries.sorted)
            place = change.moved(static_cast<std::uint32_t>(place));
    }
    for (std::size_t place : came_places) {
        const std::pair<std::uint64_t, std::size_t> entry(in_order[place]->mark, place);
        entries.by_mark.insert(
            std::lower_bound(entries.by_mark.begin(), entries.by_mark.end(), entry), entry);
    }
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
                                          const std::shared_ptr<const OverviewText>& earlier,
                                          const StaleEntries* before) {
    if (!earlier || before == nullptr || earlier->person_mark == 0 ||
        before->person_mark != earlier->person_mark)
        return std::nullopt;
    auto change = change_since(*before, workspace);
    if (!change)
        return std::nullopt;
    PersonsMoved moved;
    change->for_each_gone([&](std::uint32_t place) {
        moved.gone.push_back(before->marks[place]);
        moved.gone_entries.emplace_back(before->marks[place], before->in_order[place]);
    });
    const auto& persons = workspace.of_kind(EntityKind::Person);
    change->for_each_came([&](std::uint32_t place) {
        moved.came.push_back(persons[place]->envelope.id);
        moved.came_places.push_back(place);
    });
    std::sort(moved.gone.begin(), moved.gone.end());
    std::sort(moved.gone_entries.begin(), moved.gone_entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::sort(moved.came.begin(), moved.came.end());
    moved.change = std::move(*change);
    return moved;
}

}  // namespace kithward_lib::commands::today::detail
