// The two list helpers every kept fact of the scan uses: a place filed once in its
// ascending list, and a kind's change applied to every list of a map. Internal to the
// scan's facts (interaction_facts.cpp, place_facts.cpp).
#pragma once

#include <algorithm>
#include <cstdint>

#include "app/commands/scan/scan_facts.hpp"

namespace kithward_lib::commands::scan_facts::detail {

// Puts `place` among `places` (ascending) unless it is there already (one interaction
// naming the same entity twice is listed once).
inline void add(InteractionFacts::Places& places, std::uint32_t place) {
    if (places.empty() || places.back() < place) {
        places.push_back(place);
        return;
    }
    const auto at = std::lower_bound(places.begin(), places.end(), place);
    if (*at != place)
        places.insert(at, place);
}

// Applies `change` to every list of `map`, dropping the lists it empties; `lost(key)` for
// each key that lost a place.
template <typename Map, typename Lost>
void move_places(Map& map, const KindChange& change, Lost lost) {
    for (auto it = map.begin(); it != map.end();) {
        const std::size_t before = it->second.size();
        change.apply(it->second);
        if (it->second.size() != before)
            lost(it->first);
        if (it->second.empty())
            it = map.erase(it);
        else
            ++it;
    }
}

}  // namespace kithward_lib::commands::scan_facts::detail
