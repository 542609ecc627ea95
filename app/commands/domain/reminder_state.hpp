// What a reminder's file says of its state: its stored "status" and "due_at" as written.
// The reminder commands, the today overview and the person list's pending counts all read
// them, so the readers live here, below every feature. Pure; thread-safe.
#pragma once

#include <string>

#include "core/workspace/types.hpp"

namespace kithward_lib::commands::domain {

namespace core_ws = kithward_core::workspace;

// The stored "status" (empty when absent or not a string) and "due_at" (empty when
// absent, empty or not a string).
std::string stored_status(const core_ws::EntityDocument& reminder);
std::string stored_due_at(const core_ws::EntityDocument& reminder);

}  // namespace kithward_lib::commands::domain
