// The today overview's stale list as written items: chosen whole from the persons' entries,
// or the last text's list edited where a write of a few persons, interactions,
// organizations or tags moved persons into or out of it or changed what their items show,
// so that the items that stay are taken over where they lie.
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
                                          const PersonsMoved* moved,
                                          const std::vector<std::uint64_t>& gone, Joining came,
                                          ItemSource& source) {
    std::sort(came.begin(), came.end(), [&](const auto& a, const auto& b) {
        return listed_before(*entries.in_order[a.first], a.second, *entries.in_order[b.first],
                             b.second);
    });
    // Where each one that came goes: before the first listed item it sorts before.
    const auto& listed = earlier.stale_in_order;
    // A listed person's entry: this scan's, by the same mark, or, for one that went, the
    // one it had.
    auto entry_before = [&](const PersonItem& item) -> const StaleEntry& {
        const auto found = std::lower_bound(entries.by_mark.begin(), entries.by_mark.end(),
                                            std::pair<std::uint64_t, std::size_t>(item.mark, 0));
        if (found != entries.by_mark.end() && found->first == item.mark)
            return *entries.in_order[found->second];
        const auto went = std::lower_bound(
            moved->gone_entries.begin(), moved->gone_entries.end(), item.mark,
            [](const auto& entry, std::uint64_t mark) { return entry.first < mark; });
        return *went->second;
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

std::optional<ListEdit> list_edit(const common::ScannedWorkspace& workspace,
                                  const OverviewText& earlier, const StaleEntries& entries,
                                  const PersonsMoved* moved,
                                  const std::vector<kithward_core::Uuid>* contacts,
                                  const std::vector<std::uint32_t>& shown, time::Timestamp cutoff,
                                  std::optional<time::Timestamp>& next_contact) {
    // The edit places persons by their entries' order, which holds from scan to scan only
    // when the persons lie in id order.
    if (!earlier.entries_by_id || !entries.by_id)
        return std::nullopt;
    const interactions::LastContacts last_contacts(workspace);
    ListEdit edit;
    // A person listed leaves the list; a stale one joins it, with the last contact it has
    // now, so that a listed person that stays is put back where it belongs.
    auto look_at = [&](std::size_t place) {
        const StaleEntry& entry = *entries.in_order[place];
        if (kept_item(earlier.persons(), entry.mark) != nullptr)
            edit.left.push_back(entry.mark);
        const auto last = last_contacts.of(entry.id, entry.stored_contact);
        if (!last || *last < cutoff)
            edit.joined.emplace_back(place, last);
        else if (!next_contact || *last < *next_contact)
            next_contact = *last;
    };
    if (moved != nullptr) {
        edit.left = moved->gone;
        for (const std::size_t place : moved->came_places)
            look_at(place);
    }
    if (contacts != nullptr) {
        for (const kithward_core::Uuid& id : *contacts) {
            const EntityDocument* person = workspace.find(EntityKind::Person, id);
            if (person == nullptr)
                continue;
            const std::uint64_t mark = workspace.mark_of(person);
            const auto found = std::lower_bound(entries.by_mark.begin(), entries.by_mark.end(),
                                                std::pair<std::uint64_t, std::size_t>(mark, 0));
            if (mark == 0 || found == entries.by_mark.end() || found->first != mark)
                return std::nullopt;
            look_at(found->second);
        }
    }
    for (const std::uint32_t place : shown)
        look_at(place);
    std::sort(edit.left.begin(), edit.left.end());
    edit.left.erase(std::unique(edit.left.begin(), edit.left.end()), edit.left.end());
    auto by_place = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::sort(edit.joined.begin(), edit.joined.end(), by_place);
    edit.joined.erase(std::unique(edit.joined.begin(), edit.joined.end(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; }),
                      edit.joined.end());
    return edit;
}

std::shared_ptr<const ShownDocuments> shown_documents(
    const common::ScannedWorkspace& workspace, EntityKind kind,
    const std::shared_ptr<const ShownDocuments>& earlier) {
    const std::uint64_t mark = workspace.marks().of(kind);
    if (earlier && mark != 0 && earlier->kind_mark == mark)
        return earlier;
    auto made = std::make_shared<ShownDocuments>();
    made->kind_mark = mark;
    const auto marks = workspace.kind_marks(kind);
    made->marks.assign(marks.begin(), marks.end());
    const auto& documents = workspace.of_kind(kind);
    // After a write of a few, the numbers of those that stayed are the earlier ones: only
    // the documents that came are read (reading every one, each in a cache line of its own,
    // cost more than the rest of the overview after an organization's write).
    if (earlier && earlier->kind_mark != 0) {
        if (const auto change = kind_change(earlier->marks, marks, 64)) {
            made->numbers = earlier->numbers;
            std::vector<std::int64_t> came;
            change->for_each_came([&](std::uint32_t place) {
                came.push_back(common::local_id(documents[place]->envelope.id));
            });
            change->splice(made->numbers, std::move(came));
            return made;
        }
    }
    made->numbers.reserve(documents.size());
    for (const EntityDocument* document : documents)
        made->numbers.push_back(common::local_id(document->envelope.id));
    return made;
}

std::optional<std::vector<std::uint32_t>> persons_shown_changed(
    const common::ScannedWorkspace& workspace, const OverviewText& earlier,
    const OverviewText& now) {
    std::vector<std::uint32_t> places;
    // The numbers of the documents that went or came, and the persons filed under them.
    auto add_changed = [&](const ShownDocuments* before, const ShownDocuments* after,
                           const auto& persons_by_number) {
        if (before == nullptr || after == nullptr || before->kind_mark == 0 ||
            after->kind_mark == 0)
            return false;
        if (before == after)
            return true;
        const auto change = kind_change(before->marks, after->marks, 64);
        if (!change)
            return false;
        std::vector<std::int64_t> numbers;
        change->for_each_gone(
            [&](std::uint32_t place) { numbers.push_back(before->numbers[place]); });
        change->for_each_came(
            [&](std::uint32_t place) { numbers.push_back(after->numbers[place]); });
        const auto& by_number = persons_by_number();
        for (const std::int64_t number : numbers) {
            const auto found = by_number.find(number);
            if (found != by_number.end())
                places.insert(places.end(), found->second.begin(), found->second.end());
        }
        return true;
    };
    std::shared_ptr<const scan_facts::PersonFacts> by_organization;
    std::shared_ptr<const scan_facts::TaggedFacts<EntityKind::Person>> by_tag;
    const bool told = add_changed(
                          earlier.organizations.get(), now.organizations.get(),
                          [&]() -> const auto& {
                              by_organization = scan_facts::persons(workspace);
                              return by_organization->by_organization_number;
                          }) &&
                      add_changed(
                          earlier.tags.get(), now.tags.get(), [&]() -> const auto& {
                              by_tag = scan_facts::tagged<EntityKind::Person>(workspace);
                              return by_tag->by_tag_number;
                          });
    if (!told)
        return std::nullopt;
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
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
