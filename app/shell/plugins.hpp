// The shell's own commands ("plugin:group|command") as a given shell provides them: the
// application's identity for every shell, native dialogs and the opener only where a
// desktop exists. The application checks the grant before a call gets here. Implementations
// are called from the bridge's threads and must be thread-safe.
#pragma once

#include "app/shell/call.hpp"

namespace kithward_lib::shell {

class ShellPlugins {
  public:
    virtual ~ShellPlugins() = default;
    // Answers a granted shell command, now or later; false, with the call untouched and
    // unanswered, when this shell does not provide the command.
    virtual bool handle(Call& call) = 0;
};

// Browser mode: the page runs in a browser tab served over the loopback bridge. The
// application's identity is answered; the window title is the page's own business; there
// is no native dialog (the page asks for a folder path itself), no opener and no process
// control, so those are not provided.
class BrowserPlugins final : public ShellPlugins {
  public:
    bool handle(Call& call) override;
};

// The refusal of a granted shell command that this shell does not provide.
std::string not_provided_message(std::string_view command);

}  // namespace kithward_lib::shell
