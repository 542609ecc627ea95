// The command table: every named command of the page with the keys of its arguments, the
// readers that bind them, and its handler. Each command module registers its rows here as
// its handlers come into being, for example
//     add("update_person", command(&persons::update_person, required("id", args::read_i64),
//                                  required("payload", record<persons::PersonPayload>)));
// with the arguments in the handler's order and the state, when the handler takes it, last
// (binding.hpp). Called once at start-up, before any call is served.
#pragma once

#include "app/dispatch/dispatcher.hpp"

namespace kithward_lib::commands::registry {

// Registers every command whose handler exists into `dispatcher`; false when a name was
// refused (a programming error that the tests catch).
bool register_commands(dispatch::Dispatcher& dispatcher);

}  // namespace kithward_lib::commands::registry
