// When a person counts as stale: the today overview lists such persons and the person list
// filters them (stale_only). The graph keeps a longer cut-off of its own. Pure constants.
#pragma once

#include <cstdint>

namespace kithward_lib::commands::domain {

// A person is stale after this long without contact (60 days of 86,400 seconds).
inline constexpr std::int64_t kStaleAfterSeconds = 5'184'000;

}  // namespace kithward_lib::commands::domain
