#include "app/shell/plugins.hpp"

#include <fmt/format.h>

#include "app/dispatch/binding.hpp"
#include "app/shell/identity.hpp"
#include "core/json/json.hpp"

namespace kithward_lib::shell {

namespace {

namespace json = kithward_core::json;

// Shell command names are "plugin:" and a group and a command, each a few words long.
constexpr std::size_t kMaxShellNameLength = 64;

// A row that answers one fixed value.
dispatch::Glue answer_with(json::Value value) {
    return dispatch::binding::command([value = std::move(value)] { return value; });
}

}  // namespace

dispatch::Dispatcher shell_command_table() {
    return dispatch::Dispatcher(1, kMaxShellNameLength);
}

void add_identity_plugins(dispatch::Dispatcher& table) {
    table.add("plugin:app|version", answer_with(json::Value(identity::kVersion)));
    table.add("plugin:app|shell_version", answer_with(json::Value(identity::kVersion)));
    table.add("plugin:app|name", answer_with(json::Value(identity::kProductName)));
    table.add("plugin:app|identifier", answer_with(json::Value(identity::kIdentifier)));
    table.add("plugin:app|supports_multiple_windows", answer_with(json::Value(false)));
}

void add_browser_plugins(dispatch::Dispatcher& table, std::function<void()> restart) {
    add_identity_plugins(table);
    // The tab's title is set by the page; the shell has no window of its own.
    table.add("plugin:window|set_title", answer_with(json::Value()));
    if (restart) {
        table.add("plugin:process|restart",
                  dispatch::binding::answer_later([restart](dispatch::Call call) {
                      call.resolve(json::Value());
                      restart();
                  }));
    }
}

std::string not_provided_message(std::string_view command) {
    return fmt::format("{} is not available in this shell", command);
}

}  // namespace kithward_lib::shell
