#include "app/commands/scan/scan_facts.hpp"

#include <algorithm>
#include <numeric>
#include <span>
#include <string_view>

#include "app/commands/scan/places.hpp"
#include "core/worker_pool/worker_pool.hpp"

namespace kithward_lib::commands::scan_facts {

namespace {

namespace json = common::json;
namespace worker_pool = kithward_core::worker_pool;
namespace service = kithward_core::services::gamification_service;
using core_ws::EntityDocument;
using core_ws::EntityKind;
using detail::add;
using detail::move_places;
using kithward_core::Uuid;
using Places = InteractionFacts::Places;

// The newest interactions kept in order, and how few may be left of a longer list before
// they are ordered afresh.
constexpr std::size_t kRecentKept = 64;
constexpr std::size_t kRecentLeast = 16;
// Deriving reads the interactions on the worker pool in blocks of this many, and splits
// the persons among threads when there are at least this many interactions to each.
constexpr std::size_t kReadBlock = 2048;
constexpr std::size_t kLeastPerShare = 8192;

// Puts `slot` among the slots of `slots` (in place order) unless it is there already.
void add_slot(const InteractionFacts& facts, InteractionFacts::Slots& slots, std::uint32_t slot) {
    const auto at = place_order_at(slots, facts.place_of[slot], facts.place_of);
    if (at == slots.end() || *at != slot)
        slots.insert(at, slot);
}

// Takes `slot` out of the list of `key`, dropping the list when it empties.
template <typename Map, typename Key>
void drop_slot(Map& map, const Key& key, std::uint32_t slot) {
    auto it = map.find(key);
    if (it == map.end())
        return;
    std::erase(it->second, slot);
    if (it->second.empty())
        map.erase(it);
}

void raise(InteractionFacts::Newest& newest, const Uuid& person, time::Timestamp instant) {
    auto [it, inserted] = newest.try_emplace(person, instant);
    if (!inserted && it->second < instant)
        it->second = instant;
}

// What an interaction's "occurred_at" says: the RFC 3339 instant with the day as written,
// and the instant a contact counts from (a bare date also gives one, from the day's start).
struct Occurred {
    std::optional<time::Timestamp> instant;
    std::optional<std::int64_t> day;
    std::optional<time::Timestamp> contact;
};

// The same from the "occurred_at" text, none when the document has none.
Occurred occurred_from(const json::String* text) {
    Occurred read;
    if (text == nullptr) {
        // A missing text reads as the empty one, which no parser accepts.
        return read;
    }
    if (auto parsed = time::parse_rfc3339(*text)) {
        read.instant = *parsed;
        read.contact = *parsed;
        read.day = service::accepted_written_day(*text).time_since_epoch().count();
    } else if (text->size() == 10) {
        if (auto day_start = time::parse_rfc3339(*text + "T00:00:00Z"))
            read.contact = *day_start;
    }
    return read;
}

Occurred occurred(const EntityDocument& interaction) {
    return occurred_from(common::string_field(interaction, "occurred_at"));
}

// Calls `visit(text, id, object)` for each "people" member whose "person_id" is a string:
// its text, the UUID it parses as (none when it does not) and whether the member is an
// object. A kept scan's documents are read from files, whose members are all objects.
template <typename Visit>
void visit_people(const EntityDocument& interaction, Visit visit) {
    const json::Array* people = common::array_field(interaction, "people");
    if (people == nullptr)
        return;
    for (const json::Value& member : *people) {
        const json::Value* reference = member.find("person_id");
        const auto* text = reference != nullptr ? reference->if_string() : nullptr;
        if (text == nullptr)
            continue;
        const std::optional<Uuid> id = common::parse_uuid(*text);
        visit(*text, id ? &*id : nullptr, member.is_object());
    }
}

std::string_view occurred_text(const EntityDocument& interaction) {
    const auto* text = common::string_field(interaction, "occurred_at");
    return text != nullptr ? std::string_view(*text) : std::string_view();
}

// The order of `recent`: greater "occurred_at" text first, then scan order.
struct RecentOrder {
    common::Documents interactions;
    bool operator()(std::uint32_t a, std::uint32_t b) const {
        const std::string_view ta = occurred_text(*interactions[a]);
        const std::string_view tb = occurred_text(*interactions[b]);
        if (ta != tb)
            return ta > tb;
        return a < b;
    }
};

// `keyed`: each interaction's "occurred_at" text (a view into its document: no text is
// copied to choose) and its place.
Places order_recent(std::vector<std::pair<std::string_view, std::uint32_t>> keyed,
                    std::size_t kept = kRecentKept) {
    const std::size_t count = std::min(kept, keyed.size());
    // Ties fall back to the place, so the partial sort is as stable as a full one.
    std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(count),
                      keyed.end(), [](const auto& a, const auto& b) {
                          if (a.first != b.first)
                              return a.first > b.first;
                          return a.second < b.second;
                      });
    Places recent;
    recent.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        recent.push_back(keyed[i].second);
    return recent;
}

Places order_recent(common::Documents interactions, std::size_t kept = kRecentKept) {
    std::vector<std::pair<std::string_view, std::uint32_t>> keyed;
    keyed.reserve(interactions.size());
    for (std::uint32_t place = 0; place < interactions.size(); ++place)
        keyed.emplace_back(occurred_text(*interactions[place]), place);
    return order_recent(std::move(keyed), kept);
}

// What an interaction gives the facts, read from its document: any thread may read
// interactions, while adding what they give to the facts is one thread's, or for deriving
// one thread's for each share of the persons (PersonShare). Its persons and projects lie in
// the lists of the interactions it was read with (ReadBlock): reading a hundred thousand
// interactions then allocates per block, not twice for each.
struct ReadPerson {
    Uuid id;
    std::int64_t number = 0;  // common::local_id(id)
    bool object = false;
    bool canonical = false;  // named by the id's canonical text
};
struct InteractionRead {
    const json::String* text = nullptr;  // "occurred_at"
    Occurred occurred;
    const json::String* mood = nullptr;
    // Where its persons (the "people" members whose "person_id" parses) and its projects
    // (the "project_ids" strings that parse) end in its block's lists; they begin where the
    // interaction before it in the block ends.
    std::uint32_t people_end = 0;
    std::uint32_t projects_end = 0;
};

// Interactions read one after another, the first of them at place `first`.
struct ReadBlock {
    std::uint32_t first = 0;
    std::vector<InteractionRead> reads;
    std::vector<ReadPerson> people;
    std::vector<Uuid> projects;
    // What the block adds to InteractionFacts::named (its object persons and its projects),
    // and how many of its interactions are dated.
    std::uint32_t named = 0;
    std::uint32_t dated = 0;

    void read(const EntityDocument& interaction) {
        InteractionRead& read = reads.emplace_back();
        read.text = common::string_field(interaction, "occurred_at");
        read.occurred = occurred_from(read.text);
        if (read.occurred.instant && read.occurred.day)
            ++dated;
        visit_people(interaction, [&](std::string_view text, const Uuid* id, bool object) {
            if (id == nullptr)
                return;
            people.push_back(
                {*id, common::local_id(*id), object, object && Uuid::is_canonical_text(text)});
            named += object ? 1 : 0;
        });
        if (const json::Array* listed = common::array_field(interaction, "project_ids")) {
            for (const json::Value& element : *listed) {
                const auto* text = element.if_string();
                if (text == nullptr)
                    continue;
                if (auto id = common::parse_uuid(*text)) {
                    projects.push_back(*id);
                    ++named;
                }
            }
        }
        if (const auto* mood = common::string_field(interaction, "mood");
            mood != nullptr && !mood->empty())
            read.mood = mood;
        read.people_end = static_cast<std::uint32_t>(people.size());
        read.projects_end = static_cast<std::uint32_t>(projects.size());
    }
    std::span<const ReadPerson> people_of(std::size_t i) const {
        const std::uint32_t begin = i == 0 ? 0 : reads[i - 1].people_end;
        return {people.data() + begin, reads[i].people_end - begin};
    }
    std::span<const Uuid> projects_of(std::size_t i) const {
        const std::uint32_t begin = i == 0 ? 0 : reads[i - 1].projects_end;
        return {projects.data() + begin, reads[i].projects_end - begin};
    }
};

// Adds what the interaction `i` of `block` gives to the facts, in `slot` (its place already
// set), putting its instant and day in their places.
void add_interaction(InteractionFacts& facts, const ReadBlock& block, std::size_t i,
                     std::uint32_t slot) {
    const InteractionRead& interaction = block.reads[i];
    InteractionFacts::Given& given = facts.given[slot];
    given = InteractionFacts::Given{};
    given.first = static_cast<std::uint32_t>(facts.named.size());
    const Occurred& read = interaction.occurred;
    if (read.instant && read.day) {
        given.dated = true;
        given.second = read.instant->seconds;
        given.day = *read.day;
        facts.instants.insert(
            std::upper_bound(facts.instants.begin(), facts.instants.end(), given.second),
            given.second);
        auto at =
            std::lower_bound(facts.day_counts.begin(), facts.day_counts.end(), given.day,
                             [](const auto& entry, std::int64_t day) { return entry.first < day; });
        if (at != facts.day_counts.end() && at->first == given.day) {
            ++at->second;
        } else {
            facts.day_counts.insert(at, {given.day, 1});
            facts.days.insert(std::lower_bound(facts.days.begin(), facts.days.end(), given.day),
                              given.day);
        }
    }
    for (const ReadPerson& person : block.people_of(i)) {
        const Uuid& id = person.id;
        if (read.contact) {
            raise(facts.last_contact, id, *read.contact);
            facts.touched.push_back(id);
        }
        if (!person.object)
            continue;
        add_slot(facts, facts.by_person[id], slot);
        add_slot(facts, facts.by_person_number[person.number], slot);
        facts.named.push_back(id);
        ++given.persons;
        if (read.instant && person.canonical)
            raise(facts.newest_named_exactly, id, *read.instant);
    }
    for (const Uuid& id : block.projects_of(i)) {
        add_slot(facts, facts.by_project[id], slot);
        facts.named.push_back(id);
        ++given.projects;
    }
    if (const json::String* mood = interaction.mood) {
        auto [it, inserted] = facts.mood_ids.try_emplace(
            mood->str(), static_cast<std::uint32_t>(facts.mood_names.size() + 1));
        if (inserted) {
            facts.mood_names.push_back(mood->str());
            facts.mood_counts.push_back(0);
        }
        given.mood = it->second;
        ++facts.mood_counts[given.mood - 1];
    }
}

// The moods' order: more interactions first, then the mood's bytes.
void sort_moods(InteractionFacts& facts) {
    facts.moods.clear();
    for (std::size_t i = 0; i < facts.mood_names.size(); ++i) {
        if (facts.mood_counts[i] > 0)
            facts.moods.push_back(service::MoodStat{facts.mood_names[i], facts.mood_counts[i]});
    }
    std::sort(facts.moods.begin(), facts.moods.end(),
              [](const service::MoodStat& a, const service::MoodStat& b) {
                  return a.count != b.count ? a.count > b.count : a.mood < b.mood;
              });
}

// Takes out what an interaction gave the day and instant lists and the mood counts.
void take_out(InteractionFacts& facts, const InteractionFacts::Given& given) {
    if (given.dated) {
        auto instant = std::lower_bound(facts.instants.begin(), facts.instants.end(), given.second);
        if (instant != facts.instants.end() && *instant == given.second)
            facts.instants.erase(instant);
        auto at =
            std::lower_bound(facts.day_counts.begin(), facts.day_counts.end(), given.day,
                             [](const auto& entry, std::int64_t day) { return entry.first < day; });
        if (at != facts.day_counts.end() && at->first == given.day && --at->second == 0) {
            facts.day_counts.erase(at);
            auto day = std::lower_bound(facts.days.begin(), facts.days.end(), given.day);
            if (day != facts.days.end() && *day == given.day)
                facts.days.erase(day);
        }
    }
    if (given.mood != 0)
        --facts.mood_counts[given.mood - 1];
}

// The newest instants for `person` read again from the interactions that name it.
void renew_newest(InteractionFacts& facts, const Uuid& person, common::Documents interactions) {
    facts.newest_named_exactly.erase(person);
    facts.last_contact.erase(person);
    auto named = facts.by_person.find(person);
    if (named == facts.by_person.end())
        return;
    for (std::uint32_t slot : named->second) {
        const std::uint32_t place = facts.place_of[slot];
        const Occurred read = occurred(*interactions[place]);
        visit_people(*interactions[place], [&](std::string_view text, const Uuid* id, bool object) {
            if (id == nullptr || *id != person)
                return;
            if (read.contact)
                raise(facts.last_contact, person, *read.contact);
            if (object && read.instant && Uuid::is_canonical_text(text))
                raise(facts.newest_named_exactly, person, *read.instant);
        });
    }
}

// The persons and projects the live interactions named, gathered again in place order
// without the entries of those that went.
void gather_named(InteractionFacts& facts) {
    std::vector<Uuid> live;
    live.reserve(facts.named.size() - facts.named_spent + 64);
    for (std::uint32_t slot : facts.slot_at) {
        InteractionFacts::Given& given = facts.given[slot];
        const auto from = facts.named.begin() + given.first;
        given.first = static_cast<std::uint32_t>(live.size());
        live.insert(live.end(), from, from + given.persons + given.projects);
    }
    facts.named = std::move(live);
    facts.named_spent = 0;
}

}  // namespace

std::optional<InteractionFacts::Places> InteractionFacts::newest(std::size_t limit,
                                                                 std::size_t interactions) const {
    if (recent.size() >= limit)
        return Places(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(limit));
    if (recent.size() == interactions)
        return recent;
    return std::nullopt;
}

Places newest_interactions(const common::ScannedWorkspace& workspace, std::size_t limit) {
    const auto& documents = workspace.of_kind(EntityKind::Interaction);
    if (auto places = interactions(workspace)->newest(limit, documents.size()))
        return std::move(*places);
    return order_recent(documents, limit);
}

std::optional<KindChange> change_since(const std::vector<std::uint64_t>& earlier,
                                       const common::ScannedWorkspace& workspace, EntityKind kind) {
    const auto later = workspace.kind_marks(kind);
    // Past this many documents in the span, one pass over every document is as quick.
    return kind_change(earlier, later, 256 + later.size() / 16);
}

namespace {

// What deriving gathers of one share of the persons and projects: the share of the map
// keys (a person's number, so that one number's ids share a share; a project's id) that
// part_of gives it. The shares' keys never meet, and their maps are joined whole.
struct PersonShare {
    ByUuid<InteractionFacts::Slots> by_person;
    std::unordered_map<std::int64_t, InteractionFacts::Slots> by_person_number;
    ByUuid<InteractionFacts::Slots> by_project;
    InteractionFacts::Newest newest_named_exactly;
    InteractionFacts::Newest last_contact;
};

std::size_t part_of(std::uint64_t key, std::size_t shares) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) % shares;
}

// Deriving visits the interactions in place order, and each interaction's slot is its
// place: a list then names a slot again only right after it named it.
void add_last(InteractionFacts::Slots& slots, std::uint32_t slot) {
    if (slots.empty() || slots.back() != slot)
        slots.push_back(slot);
}

// The maps of share `share`: every interaction walked, what falls in the share added.
void gather_share(PersonShare& into, std::size_t share, std::size_t shares,
                  const std::vector<ReadBlock>& blocks, std::size_t persons, std::size_t projects) {
    // Room for the share's part of the workspace's persons and projects up front, so that
    // the maps are not hashed again as they fill.
    into.by_person.reserve(persons / shares + 16);
    into.by_person_number.reserve(persons / shares + 16);
    into.last_contact.reserve(persons / shares + 16);
    into.newest_named_exactly.reserve(persons / shares + 16);
    into.by_project.reserve(projects / shares + 16);
    for (const ReadBlock& block : blocks) {
        std::size_t person = 0;
        std::size_t project = 0;
        for (std::size_t i = 0; i < block.reads.size(); ++i) {
            const InteractionRead& read = block.reads[i];
            const std::uint32_t slot = block.first + static_cast<std::uint32_t>(i);
            for (; person < read.people_end; ++person) {
                const ReadPerson& named = block.people[person];
                if (part_of(static_cast<std::uint64_t>(named.number), shares) != share)
                    continue;
                if (read.occurred.contact)
                    raise(into.last_contact, named.id, *read.occurred.contact);
                if (!named.object)
                    continue;
                add_last(into.by_person[named.id], slot);
                add_last(into.by_person_number[named.number], slot);
                if (read.occurred.instant && named.canonical)
                    raise(into.newest_named_exactly, named.id, *read.occurred.instant);
            }
            for (; project < read.projects_end; ++project) {
                const Uuid& id = block.projects[project];
                if (part_of(kithward_core::UuidHash{}(id), shares) == share)
                    add_last(into.by_project[id], slot);
            }
        }
    }
}

// The shares' maps of one kind joined into `into`, their entries moved, not copied.
template <typename Map>
void join_shares(Map& into, std::vector<PersonShare>& shares, Map PersonShare::*map) {
    if (shares.size() == 1) {
        into = std::move(shares.front().*map);
        return;
    }
    std::size_t total = 0;
    for (const PersonShare& share : shares)
        total += (share.*map).size();
    into.reserve(total);
    for (PersonShare& share : shares)
        into.merge(share.*map);
}

// What the interactions of `block` give the facts by slot: their entries of `named` from
// `named_at`, their instants and written days from `dated_at` (unsorted), and their
// "occurred_at" texts.
void fill_block(InteractionFacts& facts, const ReadBlock& block, std::uint32_t named_at,
                std::uint32_t dated_at, std::vector<std::int64_t>& days,
                std::vector<std::pair<std::string_view, std::uint32_t>>& texts) {
    std::size_t person = 0;
    std::size_t project = 0;
    for (std::size_t i = 0; i < block.reads.size(); ++i) {
        const InteractionRead& read = block.reads[i];
        const std::uint32_t slot = block.first + static_cast<std::uint32_t>(i);
        InteractionFacts::Given& given = facts.given[slot];
        given.first = named_at;
        texts[slot] = {read.text != nullptr ? std::string_view(*read.text) : std::string_view(),
                       slot};
        if (read.occurred.instant && read.occurred.day) {
            given.dated = true;
            given.second = read.occurred.instant->seconds;
            given.day = *read.occurred.day;
            facts.instants[dated_at] = given.second;
            days[dated_at] = given.day;
            ++dated_at;
        }
        for (; person < read.people_end; ++person) {
            if (!block.people[person].object)
                continue;
            facts.named[named_at++] = block.people[person].id;
            ++given.persons;
        }
        for (; project < read.projects_end; ++project) {
            facts.named[named_at++] = block.projects[project];
            ++given.projects;
        }
    }
}

// The moods in the order they first come, and each interaction's.
void count_moods(InteractionFacts& facts, const std::vector<ReadBlock>& blocks) {
    for (const ReadBlock& block : blocks) {
        for (std::size_t i = 0; i < block.reads.size(); ++i) {
            const json::String* mood = block.reads[i].mood;
            if (mood == nullptr)
                continue;
            auto [it, inserted] = facts.mood_ids.try_emplace(
                mood->str(), static_cast<std::uint32_t>(facts.mood_names.size() + 1));
            if (inserted) {
                facts.mood_names.push_back(mood->str());
                facts.mood_counts.push_back(0);
            }
            facts.given[block.first + i].mood = it->second;
            ++facts.mood_counts[it->second - 1];
        }
    }
    sort_moods(facts);
}

}  // namespace

InteractionFacts derive_interactions(const common::ScannedWorkspace& workspace,
                                     std::size_t shares_asked) {
    InteractionFacts facts;
    const auto& interactions = workspace.of_kind(EntityKind::Interaction);
    const std::size_t count = interactions.size();
    facts.marks = KindMarks(workspace, EntityKind::Interaction);

    // The documents are read on the worker pool, a block at a time. Beside them the lists
    // by slot are made, each by a thread of its own: on a large workspace they are tens of
    // megabytes, each page of which costs a fault the first time it is written.
    std::vector<ReadBlock> blocks((count + kReadBlock - 1) / kReadBlock);
    constexpr std::size_t kBySlot = 3;
    worker_pool::for_each_index(
        kBySlot + blocks.size(),
        [&](std::size_t task) {
            switch (task) {
                // Each with room for the creations that follow: grown by one entry, a list
                // sized exactly is copied whole by the first write after an open.
                case 0:
                    reserve_room(facts.given, count);
                    facts.given.resize(count);
                    return;
                // Each interaction's slot is its place.
                case 1:
                    reserve_room(facts.place_of, count);
                    facts.place_of.resize(count);
                    std::iota(facts.place_of.begin(), facts.place_of.end(), 0u);
                    return;
                case 2:
                    reserve_room(facts.slot_at, count);
                    facts.slot_at.resize(count);
                    std::iota(facts.slot_at.begin(), facts.slot_at.end(), 0u);
                    return;
                default:
                    break;
            }
            const std::size_t b = task - kBySlot;
            ReadBlock& block = blocks[b];
            block.first = static_cast<std::uint32_t>(b * kReadBlock);
            const std::size_t end = std::min(count, block.first + kReadBlock);
            block.reads.reserve(end - block.first);
            for (std::size_t place = block.first; place < end; ++place)
                block.read(*interactions[place]);
        },
        1, 2);

    // Where each block's entries of `named` and of the instants begin.
    std::vector<std::uint32_t> named_at(blocks.size() + 1, 0);
    std::vector<std::uint32_t> dated_at(blocks.size() + 1, 0);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        named_at[b + 1] = named_at[b] + blocks[b].named;
        dated_at[b + 1] = dated_at[b] + blocks[b].dated;
    }
    std::vector<std::int64_t> days;
    std::vector<std::pair<std::string_view, std::uint32_t>> texts;
    worker_pool::for_each_index(
        4,
        [&](std::size_t task) {
            if (task == 0) {
                reserve_room(facts.named, named_at.back());
                facts.named.resize(named_at.back());
            } else if (task == 1) {
                reserve_room(facts.instants, dated_at.back());
                facts.instants.resize(dated_at.back());
            } else if (task == 2)
                days.resize(dated_at.back());
            else
                texts.resize(count);
        },
        1, 1);

    // The maps by person and project, a share of the keys to each thread, beside the lists
    // by slot, a block to each.
    const std::size_t share_count =
        shares_asked != 0
            ? shares_asked
            : std::clamp<std::size_t>(count / kLeastPerShare, 1, worker_pool::available_cpus());
    std::vector<PersonShare> shares(share_count);
    const std::size_t persons = workspace.of_kind(EntityKind::Person).size();
    const std::size_t projects = workspace.of_kind(EntityKind::Project).size();
    worker_pool::for_each_index(
        share_count + blocks.size(),
        [&](std::size_t task) {
            if (task < share_count) {
                gather_share(shares[task], task, share_count, blocks, persons, projects);
                return;
            }
            const std::size_t b = task - share_count;
            fill_block(facts, blocks[b], named_at[b], dated_at[b], days, texts);
        },
        1, 1);

    // The shares joined, and what is ordered once for every interaction, each a task.
    enum class Finish : std::uint8_t {
        ByPerson,
        ByPersonNumber,
        ByProject,
        Newest,
        LastContact,
        Instants,
        Days,
        Recent,
        Moods,
        Count
    };
    worker_pool::for_each_index(
        static_cast<std::size_t>(Finish::Count),
        [&](std::size_t task) {
            switch (static_cast<Finish>(task)) {
                case Finish::ByPerson:
                    join_shares(facts.by_person, shares, &PersonShare::by_person);
                    break;
                case Finish::ByPersonNumber:
                    join_shares(facts.by_person_number, shares, &PersonShare::by_person_number);
                    break;
                case Finish::ByProject:
                    join_shares(facts.by_project, shares, &PersonShare::by_project);
                    break;
                case Finish::Newest:
                    join_shares(facts.newest_named_exactly, shares,
                                &PersonShare::newest_named_exactly);
                    break;
                case Finish::LastContact:
                    join_shares(facts.last_contact, shares, &PersonShare::last_contact);
                    break;
                case Finish::Instants:
                    std::sort(facts.instants.begin(), facts.instants.end());
                    break;
                case Finish::Days:
                    std::sort(days.begin(), days.end());
                    for (std::int64_t day : days) {
                        if (facts.day_counts.empty() || facts.day_counts.back().first != day)
                            facts.day_counts.emplace_back(day, 0);
                        ++facts.day_counts.back().second;
                    }
                    facts.days.reserve(facts.day_counts.size());
                    for (const auto& [day, _] : facts.day_counts)
                        facts.days.push_back(day);
                    break;
                case Finish::Recent:
                    facts.recent = order_recent(std::move(texts));
                    break;
                case Finish::Moods:
                    count_moods(facts, blocks);
                    break;
                case Finish::Count:
                    break;
            }
        },
        1, 1);
    return facts;
}

bool update_interactions(InteractionFacts& facts, const common::ScannedWorkspace& workspace) {
    const std::size_t earlier_count = facts.marks.size();
    const auto change = facts.marks.follow(workspace, EntityKind::Interaction);
    if (!change)
        return false;
    const auto& interactions = workspace.of_kind(EntityKind::Interaction);

    facts.touched.clear();
    // What the documents that went gave is taken out of the lists that name them, and
    // their slots are freed; the persons they named have their newest instants read again.
    std::vector<Uuid> lost;
    change->for_each_gone([&](std::uint32_t place) {
        const std::uint32_t slot = facts.slot_at[place];
        const InteractionFacts::Given& given = facts.given[slot];
        take_out(facts, given);
        const Uuid* named = facts.named.data() + given.first;
        for (std::uint32_t i = 0; i < given.persons; ++i) {
            drop_slot(facts.by_person, named[i], slot);
            drop_slot(facts.by_person_number, common::local_id(named[i]), slot);
            lost.push_back(named[i]);
            facts.touched.push_back(named[i]);
        }
        for (std::uint32_t i = given.persons; i < given.persons + given.projects; ++i)
            drop_slot(facts.by_project, named[i], slot);
        facts.named_spent += given.persons + given.projects;
        facts.place_of[slot] = InteractionFacts::kNoPlace;
        facts.free_slots.push_back(slot);
    });

    const bool recent_whole = facts.recent.size() == earlier_count;
    std::erase_if(facts.recent, [&](std::uint32_t place) { return change->gone(place); });
    for (std::uint32_t& place : facts.recent)
        place = change->moved(place);

    // The documents that came take free slots, or new ones; the places from the first span
    // on are their slots' places now (only the spans' when no place moved).
    std::vector<std::uint32_t> came(change->came_count());
    for (std::uint32_t& slot : came) {
        if (!facts.free_slots.empty()) {
            slot = facts.free_slots.back();
            facts.free_slots.pop_back();
        } else {
            slot = static_cast<std::uint32_t>(facts.place_of.size());
            facts.place_of.push_back(InteractionFacts::kNoPlace);
            facts.given.emplace_back();
        }
    }
    change->splice(facts.slot_at, std::move(came));
    if (change->keeps_places()) {
        change->for_each_came(
            [&](std::uint32_t place) { facts.place_of[facts.slot_at[place]] = place; });
    } else {
        for (std::size_t place = change->spans.front().new_begin; place < facts.slot_at.size();
             ++place)
            facts.place_of[facts.slot_at[place]] = static_cast<std::uint32_t>(place);
    }
    change->for_each_came([&](std::uint32_t place) {
        ReadBlock read;
        read.read(*interactions[place]);
        add_interaction(facts, read, 0, facts.slot_at[place]);
    });
    if (facts.named_spent * 2 > facts.named.size())
        gather_named(facts);
    for (const Uuid& person : lost)
        renew_newest(facts, person, interactions);
    sort_moods(facts);

    // What came joins the newest where it ranks before the last kept one (or every one is
    // kept); one ranking after it is beyond what is kept, as every one not kept is.
    const RecentOrder before{interactions};
    change->for_each_came([&](std::uint32_t place) {
        if (recent_whole || (!facts.recent.empty() && before(place, facts.recent.back())))
            facts.recent.insert(
                std::upper_bound(facts.recent.begin(), facts.recent.end(), place, before), place);
    });
    if (facts.recent.size() > kRecentKept)
        facts.recent.resize(kRecentKept);
    if (facts.recent.size() < std::min(kRecentLeast, interactions.size()))
        facts.recent = order_recent(interactions);
    return true;
}

namespace {

// The updates kept, and the persons they name at most: past either the oldest go, and a
// value kept over a scan that far back is counted afresh, which is as quick by then.
constexpr std::size_t kKeptUpdates = 32;
constexpr std::size_t kKeptUpdatePersons = 4096;

// The update just made, kept with those before it.
void note_update(InteractionFacts& facts) {
    facts.updates.push_back(
        InteractionFacts::Update{facts.earlier_kind_mark, facts.kind_mark, facts.touched});
    std::size_t persons = 0;
    std::size_t keep = 0;
    while (keep < facts.updates.size() && keep < kKeptUpdates) {
        const auto& update = facts.updates[facts.updates.size() - 1 - keep];
        if (persons + update.touched.size() > kKeptUpdatePersons)
            break;
        persons += update.touched.size();
        ++keep;
    }
    facts.updates.erase(facts.updates.begin(),
                        facts.updates.end() - static_cast<std::ptrdiff_t>(keep));
}

}  // namespace

std::optional<std::span<const InteractionFacts::Update>> updates_since(
    const InteractionFacts& facts, std::uint64_t earlier) {
    if (earlier == facts.kind_mark)
        return std::span<const InteractionFacts::Update>();
    const auto& updates = facts.updates;
    if (updates.empty() || updates.back().to != facts.kind_mark)
        return std::nullopt;
    for (std::size_t i = updates.size(); i-- > 0;) {
        if (i + 1 < updates.size() && updates[i].to != updates[i + 1].from)
            return std::nullopt;
        if (updates[i].from == earlier)
            return std::span<const InteractionFacts::Update>(updates).subspan(i);
    }
    return std::nullopt;
}

std::shared_ptr<const InteractionFacts> interactions(const common::ScannedWorkspace& workspace) {
    const std::uint64_t mark = workspace.marks().of(EntityKind::Interaction);
    return workspace.updated<InteractionFacts>(
        {mark},
        [&](InteractionFacts& facts) {
            if (!update_interactions(facts, workspace))
                return false;
            facts.earlier_kind_mark = std::exchange(facts.kind_mark, mark);
            note_update(facts);
            return true;
        },
        [&] {
            InteractionFacts facts = derive_interactions(workspace);
            facts.kind_mark = mark;
            return facts;
        });
}

void settle_writes(const AppState& state) {
    auto settled = state.workspace.settle_writes();
    if (!settled || !state.scan_memo.last<InteractionFacts>())
        return;
    // The facts follow the scan the settle made, without asking the outbox again. With
    // writes waiting there a command reads a copy with them laid over, which is unmarked
    // and takes nothing from the memo, so facts kept for this scan are never its answer.
    interactions(common::ScannedWorkspace(std::move(settled), &state.scan_memo));
}

}  // namespace kithward_lib::commands::scan_facts
