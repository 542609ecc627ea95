// What the commands that walk every document of a kind read from them, derived in one
// pass per kind and kept while that kind's documents stay as they were (the kind's scan
// mark), so that a command reads its answer from the facts instead of looking up keys and
// parsing texts in every document on every call. One way for every such command: a struct
// of facts per kind, derived by one function, kept in the scan memo under the kind's mark.
// Places are places among the scan's documents of the kind (ScannedWorkspace::of_kind),
// in scan order; a command still judges each document it takes from the facts whole, so
// the facts only have to name every document that can match.
// Threading: runs on the calling command's thread; the kept facts are immutable and
// shared through the scan memo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/commands/common.hpp"
#include "core/services/gamification_service.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace kithward_lib::commands::scan_facts {

struct InteractionFacts {
    // Places among the scan's interactions, ascending, each at most once.
    using Places = std::vector<std::uint32_t>;

    // "people" members that are objects whose "person_id" text parses as a UUID (any
    // standard form), by that UUID and by its number.
    std::unordered_map<kithward_core::Uuid, Places, kithward_core::UuidHash> by_person;
    std::unordered_map<std::int64_t, Places> by_person_number;
    // String elements of a "project_ids" array that parse as UUIDs (the comma-separated
    // text form is not searched).
    std::unordered_map<kithward_core::Uuid, Places, kithward_core::UuidHash> by_project;
    // The days written in "occurred_at" (gamification_service::written_day, days since the
    // epoch), ascending, each once; and the same days with how many interactions each has.
    std::vector<std::int64_t> days;
    std::vector<std::pair<std::int64_t, std::uint64_t>> day_counts;
    // The whole seconds of every RFC 3339 "occurred_at" instant, ascending.
    std::vector<std::int64_t> instants;
    // For each "people" member's "person_id" string as written, the newest RFC 3339
    // "occurred_at" of the interactions naming it.
    std::unordered_map<std::string, kithward_core::time::Timestamp> newest_by_person_text;
    // compute_mood_stats of the interactions.
    std::vector<kithward_core::services::gamification_service::MoodStat> moods;

    // The places named for `key` in one of the maps (of these facts or others); empty when
    // none.
    template <typename Map, typename Key>
    static const Places& places(const Map& map, const Key& key) {
        static const Places kNone;
        auto it = map.find(key);
        return it == map.end() ? kNone : it->second;
    }
};

// Relationships by the persons at their ends.
struct RelationshipFacts {
    using Places = InteractionFacts::Places;
    // Relationships whose "source_person_id" or "target_person_id" is a string parsing as
    // a UUID, by that UUID's number (a relationship with both ends at one number once).
    std::unordered_map<std::int64_t, Places> by_end_number;
};

// The facts of the workspace's interactions and relationships, kept in the scan memo under
// their kind's mark.
std::shared_ptr<const InteractionFacts> interactions(const common::ScannedWorkspace& workspace);
std::shared_ptr<const RelationshipFacts> relationships(const common::ScannedWorkspace& workspace);

}  // namespace kithward_lib::commands::scan_facts
