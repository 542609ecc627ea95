// The names the shell's tests share, taken in with one using-directive
// (`using namespace kithward_test::shell_names;`).
#pragma once

#include "app/dispatch/call.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/shell/application.hpp"
#include "app/shell/event_hub.hpp"
#include "core/json/json.hpp"

namespace kithward_test::shell_names {

namespace json = kithward_core::json;
using kithward_lib::dispatch::Call;
using kithward_lib::dispatch::Dispatcher;
using kithward_lib::dispatch::Reply;
using kithward_lib::shell::Application;
using kithward_lib::shell::EventHub;

}  // namespace kithward_test::shell_names
