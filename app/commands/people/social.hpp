// Network statistics of the user's record: how many persons, relationships and
// interactions it holds, how often each relation type occurs, the ten most connected
// persons, the ten persons met most often in the last 90 days, the tags by how many persons
// carry them, and the "bridge people" among the most connected (two or more
// relationships). Read-only; computed from one scan with hash maps and one sort per list,
// and kept in the scan memo while the persons, relationships and tags stay as they were;
// the persons met recently are counted on each call from the interactions' facts kept
// beside the scan, as they move with the clock. Where counts tie, names (then ids) decide,
// so two calls on the same workspace answer the same.
// Handlers run on the command thread.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "app/dispatch/error.hpp"
#include "app/state/app_state.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::social {

namespace json = kithward_core::json;

struct CountByName {
    std::string type;  // the relation type as stored; "" for none
    std::int64_t count = 0;

    bool operator==(const CountByName&) const = default;
};
constexpr auto record_fields(std::type_identity<CountByName>) {
    using C = CountByName;
    return common::fields(field("type", &C::type), field("count", &C::count));
}

struct ConnectedPerson {
    std::int64_t id = 0;
    std::string name;
    std::int64_t connections = 0;

    bool operator==(const ConnectedPerson&) const = default;
};
constexpr auto record_fields(std::type_identity<ConnectedPerson>) {
    using C = ConnectedPerson;
    return common::fields(field("id", &C::id), field("name", &C::name),
                          field("connections", &C::connections));
}

struct RecentPerson {
    std::int64_t id = 0;
    std::string name;
    std::int64_t interactions_90d = 0;

    bool operator==(const RecentPerson&) const = default;
};
constexpr auto record_fields(std::type_identity<RecentPerson>) {
    using R = RecentPerson;
    return common::fields(field("id", &R::id), field("name", &R::name),
                          field("interactions_90d", &R::interactions_90d));
}

struct TagCount {
    std::string name;
    std::int64_t count = 0;
};
constexpr auto record_fields(std::type_identity<TagCount>) {
    using T = TagCount;
    return common::fields(field("name", &T::name), field("count", &T::count));
}

struct NetworkStats {
    std::int64_t total_people = 0;
    std::int64_t total_relationships = 0;
    std::int64_t total_interactions = 0;
    std::vector<CountByName> relationship_types;  // most frequent first
    std::vector<ConnectedPerson> most_connected;  // at most 10
    std::vector<RecentPerson> most_recent;        // at most 10 (most_recent below)
    // Every tag, with how many persons carry it: more first, then name bytes.
    std::vector<TagCount> tags;
};
constexpr auto record_fields(std::type_identity<NetworkStats>) {
    using N = NetworkStats;
    return common::fields(field("total_people", &N::total_people),
                          field("total_relationships", &N::total_relationships),
                          field("total_interactions", &N::total_interactions),
                          field("relationship_types", &N::relationship_types),
                          field("most_connected", &N::most_connected),
                          field("most_recent", &N::most_recent), field("tags", &N::tags));
}

struct BridgePerson {
    std::int64_t id = 0;
    std::string name;
    std::vector<std::string> tags;  // the names of the person's tags, in the stored order

    bool operator==(const BridgePerson&) const = default;
};
constexpr auto record_fields(std::type_identity<BridgePerson>) {
    using B = BridgePerson;
    return common::fields(field("id", &B::id), field("name", &B::name), field("tags", &B::tags));
}

struct BridgePeople {
    std::vector<BridgePerson> items;  // at most 10
};
constexpr auto record_fields(std::type_identity<BridgePeople>) {
    using B = BridgePeople;
    return common::fields(field("items", &B::items));
}

// How far back "most_recent" counts: 90 days of 86,400 seconds.
inline constexpr std::int64_t kRecentSeconds = 7'776'000;

// The statistics of the scanned workspace, "most_recent" left empty; never fails.
NetworkStats network_stats(const common::ScannedWorkspace& workspace);

// The persons named by the most interactions that took place from kRecentSeconds before
// `now` up to `now` ("occurred_at" read as an instant, a bare date from the day's start in
// UTC; an interaction naming a person twice counts once): more first, then by name as the
// persons list orders names, then by id; the first 10, none without such an interaction.
std::vector<RecentPerson> most_recent(const common::ScannedWorkspace& workspace,
                                      kithward_core::time::Timestamp now);

CommandResult<NetworkStats> get_network_stats(const AppState& state);
CommandResult<BridgePeople> get_bridge_people(const AppState& state);

}  // namespace kithward_lib::commands::social
