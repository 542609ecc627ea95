/*
 * Formats the refusal text sent when one page argument of a command cannot be read.
 */
#include "app/shell/binding.hpp"

namespace kithward_lib::shell::binding {

std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace kithward_lib::shell::binding
