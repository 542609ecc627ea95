#include "app/commands/registry.hpp"

#include <string>
#include <string_view>

#include "app/commands/args.hpp"
#include "app/commands/sharing.hpp"
#include "app/commands/workspace.hpp"
#include "app/platform/contacts.hpp"
#include "app/platform/open.hpp"
#include "app/shell/binding.hpp"

namespace kithward_lib::commands::registry {

namespace {

using shell::binding::blocking_command;
using shell::binding::command;
using shell::binding::optional;
using shell::binding::required;

// "open_workspace" runs off the command thread; when that work cannot complete, the call
// fails with this text followed by the reason.
constexpr std::string_view kOpenTaskFailed = "工作区连接任务异常：";

}  // namespace

bool register_commands(shell::Dispatcher& dispatcher) {
    namespace ws = commands::workspace;
    const auto text = args::read_string;
    bool ok = true;
    auto add = [&](std::string_view name, shell::Glue glue) {
        ok = dispatcher.add(name, std::move(glue)) && ok;
    };

    // Workspace.
    add("create_workspace",
        command(&ws::create_workspace, required("parentPath", text), required("name", text)));
    add("initialize_workspace", command(&ws::initialize_workspace, required("path", text)));
    add("open_workspace",
        blocking_command(kOpenTaskFailed, &ws::open_workspace_blocking, required("path", text)));
    add("preview_workspace", command(&ws::preview_workspace, required("path", text)));
    add("get_workspace_status", command(&ws::workspace_status_response));
    add("rescan_workspace", command(&ws::workspace_status_response));
    add("get_pending_operations", command(&ws::get_pending_operations));
    add("retry_pending_operations", command(&ws::retry_pending_operations));
    add("get_workspace_diagnostics", command(&ws::get_workspace_diagnostics));

    // Sharing.
    add("generate_public_card_qr",
        command(&sharing::generate_public_card_qr, required("card", &sharing::read_card)));

    // Platform. Their failures reach the page as bare texts, not command errors.
    add("read_macos_contacts", command(&platform::contacts::read_macos_contacts));
    add("open_workspace_in_finder",
        command(
            [](const std::string& path) { return platform::open::open_workspace_in_finder(path); },
            required("path", text)));

    return ok;
}

}  // namespace kithward_lib::commands::registry
