#include "app/commands/scan/list_facts.hpp"

#include <string.h>  // memmem

#include <algorithm>
#include <functional>
#include <iterator>
#include <numeric>

#include "app/commands/domain/social_accounts.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "core/text/collation.hpp"
#include "core/text/text.hpp"

namespace kithward_lib::commands::list_facts {

namespace {

using core_ws::EntityDocument;
using core_ws::EntityKind;

std::string_view text_of(const EntityDocument& document, std::string_view key) {
    const auto* text = common::string_field(document, key);
    return text != nullptr ? std::string_view(*text) : std::string_view();
}

// Appends the lower-cased `text` and a separator.
void add_lowered(std::string& entry, std::string_view text) {
    kithward_core::text::append_lower(entry, text);
    entry.push_back(SearchTexts::kSeparator);
}

std::string person_entry(const EntityDocument& person) {
    std::string entry;
    for (std::string_view key : {"name", "nickname", "wechat", "email", "notes"})
        add_lowered(entry, text_of(person, key));
    for (const domain::SocialAccount& account : domain::read_social_accounts(person)) {
        add_lowered(entry, account.account);
        add_lowered(entry, account.platform);
        if (account.label)
            add_lowered(entry, *account.label);
    }
    return entry;
}

std::string title_entry(const EntityDocument& interaction) {
    std::string entry;
    kithward_core::text::append_lower(entry, text_of(interaction, "title"));
    return entry;
}

// Orders the places of `count` documents by `less` afresh.
template <typename Less>
void order_afresh(Order& order, std::size_t count, Less less) {
    order.places.resize(count);
    std::iota(order.places.begin(), order.places.end(), 0u);
    std::sort(order.places.begin(), order.places.end(), less);
    order.rank.resize(count);
    for (std::uint32_t at = 0; at < count; ++at)
        order.rank[order.places[at]] = at;
}

// The order brought up to a change of one span with few documents gone and come, as a
// single write makes: the entries gone are taken out at their ranks and those that came put
// in where they sort, each a move of the entries after it; the places after the span move
// by the span's growth and the ranks after the last entry touched by the count's, each one
// plain pass. Judging every entry against the span and writing every rank again at a
// scattered place cost milliseconds on a large kind after each creation or deletion.
constexpr std::size_t kFewSpliced = 16;

template <typename Less>
void reorder_few(Order& order, const KindChange& change, std::size_t count, Less less) {
    const KindChange::Span span = change.spans.front();
    std::vector<std::uint32_t>& places = order.places;
    std::vector<std::uint32_t>& rank = order.rank;
    std::vector<std::uint32_t> gone;
    change.for_each_gone([&](std::uint32_t place) { gone.push_back(rank[place]); });
    std::vector<std::uint32_t> came;
    change.for_each_came([&](std::uint32_t place) { came.push_back(place); });
    std::sort(came.begin(), came.end(), less);
    std::sort(gone.begin(), gone.end());
    // Outside [low, high] of the final order each entry is where it was (before low) or
    // moved by the count's growth (after high).
    std::size_t low = count;
    std::size_t high = 0;
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
        places.erase(places.begin() + static_cast<std::ptrdiff_t>(*it));
        low = std::min<std::size_t>(low, *it);
    }
    if (!gone.empty())
        high = gone.back() + 1 - gone.size();
    const std::uint32_t growth = span.new_end - span.old_end;  // modulo 2^32
    if (growth != 0) {
        for (std::uint32_t& place : places)
            place += place >= span.old_end ? growth : 0;
    }
    reserve_room(places, count);
    for (const std::uint32_t place : came) {
        const auto at = std::upper_bound(places.begin(), places.end(), place, less);
        const auto position = static_cast<std::size_t>(at - places.begin());
        low = std::min(low, position);
        high = std::max(high, position);
        places.insert(at, place);
    }
    high = std::min(count, high + came.size());
    // The ranks by later place: those of the span leave, room is made for those that came,
    // and the ranks after the entries touched move with them.
    change.splice(rank, std::vector<std::uint32_t>(came.size(), 0));
    const auto shift = static_cast<std::uint32_t>(came.size() - gone.size());  // modulo 2^32
    if (shift != 0) {
        const auto from = static_cast<std::uint32_t>(low);
        for (std::uint32_t& at : rank)
            at += at >= from ? shift : 0;
    }
    for (std::size_t at = low; at < std::min(high + 1, count); ++at)
        rank[places[at]] = static_cast<std::uint32_t>(at);
}

// Brings an order of `earlier_count` places up to `change`: the places that stayed keep
// their order (their documents, and so their keys, are as they were) under their later
// places, and the places that came are sorted and put in where they sort. Only the ranks
// that moved are written again.
template <typename Less>
void reorder(Order& order, const KindChange& change, std::size_t earlier_count, std::size_t count,
             Less less) {
    if (change.spans.empty())
        return;
    if (change.spans.size() == 1 && change.gone_count() <= kFewSpliced &&
        change.came_count() <= kFewSpliced && order.places.size() == earlier_count) {
        reorder_few(order, change, count, less);
        return;
    }
    std::vector<std::uint32_t>& places = order.places;
    std::vector<std::uint32_t> came;
    change.for_each_came([&](std::uint32_t place) { came.push_back(place); });
    std::sort(came.begin(), came.end(), less);
    // Where every span kept its length no place moved: the ranks outside the first and the
    // last rank touched stay as they were.
    const bool kept_places = change.keeps_places();
    std::size_t low = count;
    std::size_t high = 0;
    if (kept_places) {
        change.for_each_gone([&](std::uint32_t place) {
            low = std::min<std::size_t>(low, order.rank[place]);
            high = std::max<std::size_t>(high, order.rank[place]);
        });
        std::erase_if(places, [&](std::uint32_t place) { return change.gone(place); });
    } else if (change.spans.size() == 1) {
        // One span, as after a single write: each place is judged against it, with no map
        // of every place (a large kind's map was fresh memory zeroed and faulted in after
        // each write, most of the next list's time).
        std::size_t kept = 0;
        for (const std::uint32_t place : places) {
            if (!change.gone(place))
                places[kept++] = change.moved(place);
        }
        places.resize(kept);
    } else {
        // Kept from one update to the next, so that it is not memory taken afresh.
        static thread_local std::vector<std::uint32_t> later;
        change.place_map(later, earlier_count);
        std::size_t kept = 0;
        for (const std::uint32_t place : places) {
            if (later[place] != KindChange::kGone)
                places[kept++] = later[place];
        }
        places.resize(kept);
    }
    reserve_room(places, count);
    // A few that came are put in by halving; many are merged in one pass. Either way an
    // equal one comes after those that stayed, as std::merge puts it.
    if (came.size() <= 16) {
        for (const std::uint32_t place : came) {
            const auto at = std::upper_bound(places.begin(), places.end(), place, less);
            low = std::min<std::size_t>(low, static_cast<std::size_t>(at - places.begin()));
            high = std::max<std::size_t>(high, static_cast<std::size_t>(at - places.begin()));
            places.insert(at, place);
        }
        // A later insertion before one put in earlier moves it up by one.
        high = std::min(count, high + came.size());
    } else {
        std::vector<std::uint32_t> stayed = std::move(places);
        places.clear();
        reserve_room(places, count);
        std::merge(stayed.begin(), stayed.end(), came.begin(), came.end(),
                   std::back_inserter(places), less);
        low = 0;
        high = count;
    }
    order.rank.resize(count);
    if (!kept_places) {
        low = 0;
        high = count;
    }
    for (std::size_t at = low; at < std::min(high + 1, count); ++at)
        order.rank[places[at]] = static_cast<std::uint32_t>(at);
}

// Persons by name key, then by id: the order of the list.
auto by_name(const std::vector<std::string>& keys, common::Documents documents) {
    return [&keys, documents](std::uint32_t a, std::uint32_t b) {
        if (const int compared = keys[a].compare(keys[b]); compared != 0)
            return compared < 0;
        return documents[a]->envelope.id < documents[b]->envelope.id;
    };
}

// Interactions newest first, the unreadable last, then by id.
auto newest_first(const std::vector<Occurred>& occurred, common::Documents documents) {
    return [&occurred, documents](std::uint32_t a, std::uint32_t b) {
        const bool a_known = occurred[a].form != Occurred::Form::kUnreadable;
        const bool b_known = occurred[b].form != Occurred::Form::kUnreadable;
        if (a_known != b_known)
            return a_known;
        if (a_known && occurred[a].instant != occurred[b].instant)
            return occurred[b].instant < occurred[a].instant;
        return documents[a]->envelope.id < documents[b]->envelope.id;
    };
}

std::uint32_t intern_type(InteractionListFacts& facts, std::string_view type) {
    auto [it, added] = facts.type_ids.try_emplace(
        std::string(type), static_cast<std::uint32_t>(facts.type_names.size()));
    if (added)
        facts.type_names.emplace_back(type);
    return it->second;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// SearchTexts.

void SearchTexts::characters(std::string_view entry, std::vector<std::uint32_t>& out) {
    out.clear();
    for (std::size_t i = 0; i < entry.size();) {
        const kithward_core::text::Utf8Sequence sequence =
            kithward_core::text::utf8_sequence(entry, i);
        // An ill-formed byte is passed alone: a needle that is UTF-8 is found only where a
        // well-formed sequence begins, and the next one begins after at most this byte.
        if (sequence.length == 0) {
            ++i;
            continue;
        }
        std::uint32_t key = 0;
        for (std::size_t k = 0; k < sequence.length; ++k)
            key = (key << 8) | static_cast<unsigned char>(entry[i + k]);
        out.push_back(key);
        i += sequence.length;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::uint32_t SearchTexts::take_slot(std::string_view entry, std::uint32_t place) {
    thread_local std::vector<std::uint32_t> keys;
    const auto slot = static_cast<std::uint32_t>(place_of_slot_.size());
    place_of_slot_.push_back(place);
    text_.append(entry);
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    text_.push_back(kSeparator);
    characters(entry, keys);
    for (const std::uint32_t key : keys)
        slots_[key].push_back(slot);
    return slot;
}

void SearchTexts::push_back(std::string_view entry) {
    slot_of_place_.push_back(take_slot(entry, static_cast<std::uint32_t>(slot_of_place_.size())));
}

void SearchTexts::compact() {
    const std::string text = std::move(text_);
    const std::vector<std::uint32_t> ends = std::move(ends_);
    text_.clear();
    ends_.clear();
    reserve_room(text_, text.size());
    reserve_room(ends_, slot_of_place_.size());
    slots_.clear();
    place_of_slot_.clear();
    for (std::uint32_t place = 0; place < slot_of_place_.size(); ++place) {
        const std::uint32_t slot = slot_of_place_[place];
        const std::uint32_t begin = slot == 0 ? 0 : ends[slot - 1] + 1;
        slot_of_place_[place] =
            take_slot(std::string_view(text).substr(begin, ends[slot] - begin), place);
    }
}

std::size_t SearchTexts::mark_matches(std::string_view needle, std::vector<char>& hits) const {
    thread_local std::vector<std::uint32_t> keys;
    if (!kithward_core::text::is_valid_utf8(needle))
        return scan_matches(needle, hits);
    characters(needle, keys);
    // The needle's rarest character: only its entries can hold the needle.
    const std::vector<std::uint32_t>* fewest = nullptr;
    for (const std::uint32_t key : keys) {
        const auto it = slots_.find(key);
        if (it == slots_.end())
            return 0;
        if (fewest == nullptr || it->second.size() < fewest->size())
            fewest = &it->second;
    }
    // A needle of one character is held by every entry filed under it.
    const bool whole = keys.size() == 1 && [&] {
        const auto sequence = kithward_core::text::utf8_sequence(needle, 0);
        return sequence.length == needle.size();
    }();
    std::size_t count = 0;
    for (const std::uint32_t slot : *fewest) {
        const std::uint32_t place = place_of_slot_[slot];
        if (place == kNoPlace || hits[place] != 0)
            continue;
        if (!whole && slot_text(slot).find(needle) == std::string_view::npos)
            continue;
        hits[place] = 1;
        ++count;
    }
    return count;
}

std::size_t SearchTexts::scan_matches(std::string_view needle, std::vector<char>& hits) const {
    // memmem, not a Boyer-Moore-Horspool search: a needle of one or two characters (what a
    // user has typed so far) lets that one skip at most as many bytes at a step, while the C
    // library's search takes the text many bytes at a time.
    const char* const all = text_.data();
    const std::size_t size = text_.size();
    std::size_t from = 0;
    std::uint32_t slot = 0;
    std::size_t count = 0;
    while (from < size) {
        const void* found = ::memmem(all + from, size - from, needle.data(), needle.size());
        if (found == nullptr)
            return count;
        const auto at = static_cast<std::uint32_t>(static_cast<const char*>(found) - all);
        // The entries ahead of the last hit are passed one by one: a short needle finds one in
        // most entries, where a halving search of the ends would begin afresh at every hit,
        // and all of them passed cost no more than one walk over the ends. The buffer holds
        // the entries gone too until it is made again: a hit in one of them counts for none.
        while (ends_[slot] <= at)
            ++slot;
        const std::uint32_t place = place_of_slot_[slot];
        if (place != kNoPlace && hits[place] == 0) {
            hits[place] = 1;
            ++count;
        }
        // The rest of this entry need not be searched.
        from = std::size_t{ends_[slot]} + 1;
        ++slot;
        if (slot == ends_.size())
            return count;
    }
    return count;
}

void SearchTexts::splice(const KindChange& change, const std::vector<std::string>& came) {
    // A scan assembled again with every document as it was (the watcher's report of a write
    // already taken in) changes nothing here.
    if (change.spans.empty())
        return;
    // The entries gone give up their slots, and those that came take new ones at the
    // buffer's end (their places noted below); every place's slot moves with its entry.
    change.for_each_gone(
        [&](std::uint32_t place) { place_of_slot_[slot_of_place_[place]] = kNoPlace; });
    std::vector<std::uint32_t> taken;
    taken.reserve(came.size());
    for (const std::string& entry : came)
        taken.push_back(take_slot(entry, kNoPlace));
    change.splice(slot_of_place_, std::move(taken));
    // Once the slots of entries gone outnumber the live ones, the buffer is made again.
    if (place_of_slot_.size() > 2 * slot_of_place_.size() + 1024) {
        compact();
        return;
    }
    // Only the places from the first span on can have moved, and none outside the spans
    // when every span kept its length (an update).
    if (change.keeps_places()) {
        change.for_each_came(
            [&](std::uint32_t place) { place_of_slot_[slot_of_place_[place]] = place; });
        return;
    }
    for (std::uint32_t place = change.spans.front().new_begin; place < slot_of_place_.size();
         ++place)
        place_of_slot_[slot_of_place_[place]] = place;
}

// ---------------------------------------------------------------------------------------
// Persons.

std::string person_name_key(const EntityDocument& person) {
    return kithward_core::text::name_sort_key(text_of(person, "name"));
}

PersonListFacts derive_persons(const common::ScannedWorkspace& workspace) {
    PersonListFacts facts;
    const auto& persons = workspace.of_kind(EntityKind::Person);
    facts.marks = scan_facts::KindMarks(workspace, EntityKind::Person);
    reserve_room(facts.name_keys, persons.size());
    for (const EntityDocument* person : persons) {
        facts.lowered.push_back(person_entry(*person));
        facts.phones.push_back(text_of(*person, "phone"));
        facts.name_keys.push_back(person_name_key(*person));
    }
    order_afresh(facts.by_name, persons.size(), by_name(facts.name_keys, persons));
    return facts;
}

bool update_persons(PersonListFacts& facts, const common::ScannedWorkspace& workspace) {
    const std::size_t earlier_count = facts.marks.size();
    const auto change = facts.marks.follow(workspace, EntityKind::Person);
    if (!change)
        return false;
    if (change->none())
        return true;
    const auto& persons = workspace.of_kind(EntityKind::Person);
    std::vector<std::string> lowered;
    std::vector<std::string> phones;
    std::vector<std::string> keys;
    change->for_each_came([&](std::uint32_t place) {
        const EntityDocument& person = *persons[place];
        lowered.push_back(person_entry(person));
        phones.emplace_back(text_of(person, "phone"));
        keys.push_back(person_name_key(person));
    });
    facts.lowered.splice(*change, lowered);
    facts.phones.splice(*change, phones);
    change->splice(facts.name_keys, std::move(keys));
    reorder(facts.by_name, *change, earlier_count, persons.size(),
            by_name(facts.name_keys, persons));
    return true;
}

std::shared_ptr<const PersonListFacts> persons(const common::ScannedWorkspace& workspace) {
    return workspace.updated<PersonListFacts>(
        {workspace.marks().of(EntityKind::Person)},
        [&](PersonListFacts& facts) { return update_persons(facts, workspace); },
        [&] { return derive_persons(workspace); });
}

// ---------------------------------------------------------------------------------------
// Interactions.

Occurred read_occurred(std::string_view text) {
    Occurred read;
    if (auto parsed = time::parse_rfc3339(text)) {
        read.instant = *parsed;
        read.form = Occurred::Form::kInstant;
    } else if (text.size() == 10) {
        std::string day_start(text);
        day_start += "T00:00:00Z";
        if (auto start = time::parse_rfc3339(day_start)) {
            read.instant = *start;
            read.day = start->seconds / 86'400;
            read.form = Occurred::Form::kDay;
        }
    }
    return read;
}

std::optional<std::uint32_t> InteractionListFacts::type_id(std::string_view type) const {
    auto it = type_ids.find(std::string(type));
    return it == type_ids.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
}

InteractionListFacts derive_interactions(const common::ScannedWorkspace& workspace) {
    InteractionListFacts facts;
    const auto& interactions = workspace.of_kind(EntityKind::Interaction);
    facts.marks = scan_facts::KindMarks(workspace, EntityKind::Interaction);
    // Room for the creations that follow: a list sized exactly is copied whole by the first
    // write after an open.
    reserve_room(facts.type_of, interactions.size());
    reserve_room(facts.occurred, interactions.size());
    for (const EntityDocument* interaction : interactions) {
        facts.titles.push_back(title_entry(*interaction));
        facts.type_of.push_back(intern_type(facts, text_of(*interaction, "interaction_type")));
        facts.occurred.push_back(read_occurred(text_of(*interaction, "occurred_at")));
    }
    order_afresh(facts.newest_first, interactions.size(),
                 newest_first(facts.occurred, interactions));
    return facts;
}

bool update_interactions(InteractionListFacts& facts, const common::ScannedWorkspace& workspace) {
    const std::size_t earlier_count = facts.marks.size();
    const auto change = facts.marks.follow(workspace, EntityKind::Interaction);
    if (!change)
        return false;
    if (change->none())
        return true;
    const auto& interactions = workspace.of_kind(EntityKind::Interaction);
    std::vector<std::string> titles;
    std::vector<std::uint32_t> types;
    std::vector<Occurred> occurred;
    change->for_each_came([&](std::uint32_t place) {
        const EntityDocument& interaction = *interactions[place];
        titles.push_back(title_entry(interaction));
        types.push_back(intern_type(facts, text_of(interaction, "interaction_type")));
        occurred.push_back(read_occurred(text_of(interaction, "occurred_at")));
    });
    facts.titles.splice(*change, titles);
    change->splice(facts.type_of, std::move(types));
    change->splice(facts.occurred, std::move(occurred));
    reorder(facts.newest_first, *change, earlier_count, interactions.size(),
            newest_first(facts.occurred, interactions));
    return true;
}

std::shared_ptr<const InteractionListFacts> interactions(
    const common::ScannedWorkspace& workspace) {
    return workspace.updated<InteractionListFacts>(
        {workspace.marks().of(EntityKind::Interaction)},
        [&](InteractionListFacts& facts) { return update_interactions(facts, workspace); },
        [&] { return derive_interactions(workspace); });
}

}  // namespace kithward_lib::commands::list_facts
