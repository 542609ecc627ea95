#include "app/shell/plugins.hpp"

#include <fmt/format.h>

#include "app/shell/identity.hpp"

namespace kithward_lib::shell {

bool BrowserPlugins::handle(Call& call) {
    const std::string_view name = call.name;
    if (name == "plugin:app|version" || name == "plugin:app|shell_version") {
        call.resolve(json::Value(identity::kVersion));
    } else if (name == "plugin:app|name") {
        call.resolve(json::Value(identity::kProductName));
    } else if (name == "plugin:app|identifier") {
        call.resolve(json::Value(identity::kIdentifier));
    } else if (name == "plugin:app|supports_multiple_windows") {
        call.resolve(json::Value(false));
    } else if (name == "plugin:window|set_title") {
        // The tab's title is set by the page; the shell has no window of its own.
        call.resolve(json::Value());
    } else {
        return false;
    }
    return true;
}

std::string not_provided_message(std::string_view command) {
    return fmt::format("{} is not available in this shell", command);
}

}  // namespace kithward_lib::shell
