/*
 * Reads a reminder's stored status and due time as plain strings, falling back to empty through
 * the shared getter.
 */
#include "app/commands/domain/reminder_state.hpp"

#include "app/commands/shared/common.hpp"

namespace kithward_lib::commands::domain {

std::string stored_status(const core_ws::EntityDocument& reminder) {
    return common::get_str_def(reminder, "status");
}

std::string stored_due_at(const core_ws::EntityDocument& reminder) {
    return common::get_str_def(reminder, "due_at");
}

}  // namespace kithward_lib::commands::domain
