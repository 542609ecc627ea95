// Network statistics of the user's record: how many persons, relationships and
// interactions it holds, how often each relation type occurs, the ten most connected
// persons, and the "bridge people" among them (two or more relationships). Read-only;
// computed from one scan with hash maps and one sort per list. Where counts tie, names
// (then ids) decide, so two calls on the same workspace answer the same.
// Handlers run on the command thread and keep no state between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/common.hpp"
#include "app/dispatch/error.hpp"
#include "app/state/app_state.hpp"
#include "core/json.hpp"

namespace kithward_lib::commands::social {

namespace json = kithward_core::json;

struct CountByName {
    std::string type;  // the relation type as stored; "" for none
    std::int64_t count = 0;

    bool operator==(const CountByName&) const = default;
};
json::Value to_json(const CountByName& count);

struct ConnectedPerson {
    std::int64_t id = 0;
    std::string name;
    std::int64_t connections = 0;

    bool operator==(const ConnectedPerson&) const = default;
};
json::Value to_json(const ConnectedPerson& person);

// Declared shapes of the reply that nothing fills yet.
struct RecentPerson {
    std::int64_t id = 0;
    std::string name;
    std::int64_t interactions_90d = 0;
};
json::Value to_json(const RecentPerson& person);

struct TagCount {
    std::string name;
    std::int64_t count = 0;
};
json::Value to_json(const TagCount& tag);

struct NetworkStats {
    std::int64_t total_people = 0;
    std::int64_t total_relationships = 0;
    std::int64_t total_interactions = 0;
    std::vector<CountByName> relationship_types;  // most frequent first
    std::vector<ConnectedPerson> most_connected;  // at most 10
    std::vector<RecentPerson> most_recent;        // always empty
    std::vector<TagCount> tags;                   // always empty
};
json::Value to_json(const NetworkStats& stats);

struct BridgePerson {
    std::int64_t id = 0;
    std::string name;
    std::vector<std::string> tags;  // always empty

    bool operator==(const BridgePerson&) const = default;
};
json::Value to_json(const BridgePerson& person);

struct BridgePeople {
    std::vector<BridgePerson> items;  // at most 10
};
json::Value to_json(const BridgePeople& people);

// The statistics of the scanned workspace; never fails.
NetworkStats network_stats(const common::ScannedWorkspace& workspace);

CommandResult<NetworkStats> get_network_stats(const AppState& state);
CommandResult<BridgePeople> get_bridge_people(const AppState& state);

}  // namespace kithward_lib::commands::social
