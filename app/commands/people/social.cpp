#include "app/commands/people/social.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/commands/people/persons.hpp"
#include "app/commands/scan/list_facts.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "core/text/collation.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::social {

namespace {

using kithward_core::Uuid;

constexpr std::size_t kMostConnected = 10;

struct Named {
    std::string_view name;
    const std::string* key = nullptr;  // the name's address-book key
    std::int64_t connections = 0;
};

}  // namespace

NetworkStats network_stats(const common::ScannedWorkspace& workspace) {
    const auto& persons = workspace.of_kind(core_ws::EntityKind::Person);
    const auto& relationships = workspace.of_kind(core_ws::EntityKind::Relationship);

    // Persons by id; the last document of an id gives its name, as a map insert would. The
    // names' keys are those the persons list orders by, kept beside the scan.
    const auto names = list_facts::persons(workspace);
    std::unordered_map<Uuid, Named, kithward_core::UuidHash> people;
    people.reserve(persons.size());
    for (std::size_t i = 0; i < persons.size(); ++i) {
        const auto* name = common::string_field(*persons[i], "name");
        people.insert_or_assign(
            persons[i]->envelope.id,
            Named{name != nullptr ? std::string_view(*name) : "", &names->name_keys[i], 0});
    }

    // Every end that parses counts, whether or not it names a person; only the persons'
    // counts are shown, so the others are dropped here rather than counted.
    std::unordered_map<std::string_view, std::int64_t> type_counts;
    for (const core_ws::EntityDocument* relationship : relationships) {
        const auto* type = common::string_field(*relationship, "relation_type");
        ++type_counts[type != nullptr ? std::string_view(*type) : std::string_view()];
        for (std::string_view key : {"source_person_id", "target_person_id"}) {
            if (auto end = common::uuid_field(*relationship, key)) {
                if (auto person = people.find(*end); person != people.end()) {
                    ++person->second.connections;
                }
            }
        }
    }

    NetworkStats stats;
    stats.total_people = static_cast<std::int64_t>(people.size());
    stats.total_relationships = static_cast<std::int64_t>(relationships.size());
    stats.total_interactions =
        static_cast<std::int64_t>(workspace.of_kind(core_ws::EntityKind::Interaction).size());

    stats.relationship_types.reserve(type_counts.size());
    for (const auto& [type, count] : type_counts) {
        stats.relationship_types.push_back(CountByName{std::string(type), count});
    }
    std::sort(stats.relationship_types.begin(), stats.relationship_types.end(),
              [](const CountByName& a, const CountByName& b) {
                  return a.count != b.count ? a.count > b.count : a.type < b.type;
              });

    // More connections first, then names as the persons list orders them, then ids: a total
    // order, so only the ten that are kept need sorting.
    struct Ranked {
        const Uuid* id;
        const Named* person;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(people.size());
    for (const auto& [id, person] : people) {
        ranked.push_back(Ranked{&id, &person});
    }
    const std::size_t kept = std::min(kMostConnected, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept),
                      ranked.end(), [](const Ranked& a, const Ranked& b) {
                          if (a.person->connections != b.person->connections) {
                              return a.person->connections > b.person->connections;
                          }
                          if (*a.person->key != *b.person->key) {
                              return *a.person->key < *b.person->key;
                          }
                          return *a.id < *b.id;
                      });
    stats.most_connected.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        stats.most_connected.push_back(ConnectedPerson{common::local_id(*ranked[i].id),
                                                       std::string(ranked[i].person->name),
                                                       ranked[i].person->connections});
    }

    const auto carried = scan_facts::tagged<core_ws::EntityKind::Person>(workspace);
    std::vector<std::pair<TagCount, std::string>> tags;  // with the name's key
    for (const core_ws::EntityDocument* tag : workspace.of_kind(core_ws::EntityKind::Tag)) {
        const auto places = carried->by_tag_number.find(common::local_id(tag->envelope.id));
        std::string name = common::get_str_def(*tag, "name");
        std::string key = kithward_core::text::name_sort_key(name);
        tags.emplace_back(
            TagCount{std::move(name), places != carried->by_tag_number.end()
                                          ? static_cast<std::int64_t>(places->second.size())
                                          : 0},
            std::move(key));
    }
    std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) {
        return a.first.count != b.first.count ? a.first.count > b.first.count : a.second < b.second;
    });
    stats.tags.reserve(tags.size());
    for (auto& [tag, key] : tags)
        stats.tags.push_back(std::move(tag));
    return stats;
}

namespace {

// The persons met most in the window ending at `computed_at`, with the instants at which the
// window's verdict on an interaction next changes: the earliest one after computed_at comes
// into it, the oldest one in it leaves. Between them the same interactions are counted.
struct RecentWindow {
    std::vector<RecentPerson> persons;
    time::Timestamp computed_at;
    std::optional<time::Timestamp> next_future;
    std::optional<time::Timestamp> oldest_counted;

    bool holds_at(time::Timestamp now) const {
        if (now < computed_at || (next_future && !(now < *next_future)))
            return false;
        return !oldest_counted ||
               !(*oldest_counted < time::Timestamp{now.seconds - kRecentSeconds, now.nanos});
    }
};

RecentWindow recent_window(const common::ScannedWorkspace& workspace, time::Timestamp now) {
    RecentWindow window;
    window.computed_at = now;
    const auto order = list_facts::interactions(workspace);
    const auto facts = scan_facts::interactions(workspace);
    const time::Timestamp from{now.seconds - kRecentSeconds, now.nanos};
    const auto& occurred = order->occurred;
    auto known = [&](std::uint32_t place) {
        return occurred[place].form != list_facts::Occurred::Form::kUnreadable;
    };
    // Newest first: those after now lead, and the window ends at the first before `from`.
    const auto& places = order->newest_first.places;
    auto at = std::partition_point(places.begin(), places.end(), [&](std::uint32_t place) {
        return known(place) && now < occurred[place].instant;
    });
    if (at != places.begin())
        window.next_future = occurred[*std::prev(at)].instant;
    std::unordered_map<Uuid, std::int64_t, kithward_core::UuidHash> counts;
    for (; at != places.end() && known(*at) && !(occurred[*at].instant < from); ++at) {
        window.oldest_counted = occurred[*at].instant;
        const auto& given = facts->given[facts->slot_at[*at]];
        const auto first = facts->named.begin() + given.first;
        for (auto named = first; named != first + given.persons; ++named) {
            if (std::find(first, named, *named) == named)  // once per interaction
                ++counts[*named];
        }
    }

    struct Met {
        const core_ws::EntityDocument* person;
        std::int64_t count;
        std::string key;
    };
    std::vector<Met> met;
    for (const auto& [id, count] : counts) {
        if (const core_ws::EntityDocument* person = workspace.find(core_ws::EntityKind::Person, id))
            met.push_back(Met{person, count, {}});
    }
    // By count first; names are keyed only for those that can still be listed.
    std::sort(met.begin(), met.end(), [](const Met& a, const Met& b) { return a.count > b.count; });
    if (met.size() > kMostConnected) {
        const std::int64_t least = met[kMostConnected - 1].count;
        met.erase(std::partition_point(met.begin(), met.end(),
                                       [&](const Met& entry) { return entry.count >= least; }),
                  met.end());
    }
    for (Met& entry : met)
        entry.key = kithward_core::text::name_sort_key(common::get_str_def(*entry.person, "name"));
    std::sort(met.begin(), met.end(), [](const Met& a, const Met& b) {
        if (a.count != b.count)
            return a.count > b.count;
        if (a.key != b.key)
            return a.key < b.key;
        return a.person->envelope.id < b.person->envelope.id;
    });
    for (std::size_t i = 0; i < met.size() && i < kMostConnected; ++i) {
        window.persons.push_back(RecentPerson{common::local_id(met[i].person->envelope.id),
                                              common::get_str_def(*met[i].person, "name"),
                                              met[i].count});
    }
    return window;
}

// The window kept while the interactions and persons stay as they were and the clock has
// not moved an interaction into it or out of it.
std::vector<RecentPerson> kept_most_recent(const common::ScannedWorkspace& workspace,
                                           time::Timestamp now) {
    const auto& marks = workspace.marks();
    const auto kept = workspace.remembered<RecentWindow>(
        {marks.of(core_ws::EntityKind::Interaction), marks.of(core_ws::EntityKind::Person)},
        [now](const RecentWindow& window) { return window.holds_at(now); },
        [&] { return recent_window(workspace, now); });
    return kept->persons;
}

}  // namespace

std::vector<RecentPerson> most_recent(const common::ScannedWorkspace& workspace,
                                      time::Timestamp now) {
    return recent_window(workspace, now).persons;
}

namespace {

// The statistics of one scan's persons and relationships, kept under their marks; the
// interactions are only counted, so a write of them leaves what is kept as it is.
struct KeptStats {
    NetworkStats stats;
};

NetworkStats kept_network_stats(const common::ScannedWorkspace& workspace) {
    const auto& marks = workspace.marks();
    const auto kept = workspace.remembered<KeptStats>(
        {marks.of(core_ws::EntityKind::Person), marks.of(core_ws::EntityKind::Relationship),
         marks.of(core_ws::EntityKind::Tag)},
        [&] { return KeptStats{network_stats(workspace)}; });
    NetworkStats stats = kept->stats;
    stats.total_interactions =
        static_cast<std::int64_t>(workspace.of_kind(core_ws::EntityKind::Interaction).size());
    return stats;
}

}  // namespace

CommandResult<NetworkStats> get_network_stats(const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    NetworkStats stats = kept_network_stats(scanned);
    stats.most_recent = kept_most_recent(scanned, kithward_core::time::now());
    return stats;
}

CommandResult<BridgePeople> get_bridge_people(const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    NetworkStats stats = kept_network_stats(scanned);
    // Taken from the ten most connected: someone further down is never a bridge here.
    const persons::Mapper mapper(scanned);
    BridgePeople bridges;
    for (ConnectedPerson& person : stats.most_connected) {
        if (person.connections > 1) {
            std::vector<std::string> tags;
            if (const core_ws::EntityDocument* found =
                    scanned.find(core_ws::EntityKind::Person, person.id)) {
                for (briefs::TagItem& tag : mapper.tags(*found))
                    tags.push_back(std::move(tag.name));
            }
            bridges.items.push_back(
                BridgePerson{person.id, std::move(person.name), std::move(tags)});
        }
    }
    return bridges;
}

}  // namespace kithward_lib::commands::social
