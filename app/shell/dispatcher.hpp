// The command handler of the shell: matches the name of a page's call against the
// registered command names, byte for byte, and hands the call to that command's glue,
// which binds the arguments, runs the handler and answers the call (binding.hpp builds
// the glues). The command table fills the dispatcher once at start-up; afterwards it is
// read-only and may be used from any thread. Synchronous glues run on the thread that
// calls dispatch (the command thread); a blocking glue moves its call to a TaskPool thread.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/call.hpp"
#include "app/shell/threads.hpp"
#include "app/state.hpp"

namespace kithward_lib::shell {

// What a glue may use besides its call.
struct CommandContext {
    const AppState& state;
    TaskPool& tasks;
};

// Binds, runs and answers one call. It may move the call away (to answer it later from
// another thread), but it must see that the call is answered exactly once.
using Glue = std::function<void(Call& call, const CommandContext& context)>;

class Dispatcher {
  public:
    // Command names are 9 to 25 bytes long; nothing outside that range can match.
    static constexpr std::size_t kMinNameLength = 9;
    static constexpr std::size_t kMaxNameLength = 25;

    // Registers a command; false when the name's length is outside the range above or
    // the name is already registered.
    bool add(std::string_view name, Glue glue);

    // Runs the glue of the command whose name equals call.name exactly and answers true.
    // When no name matches, the call is left as it was, unanswered, and the answer is
    // false: the caller then refuses it in its own words.
    bool dispatch(Call& call, const CommandContext& context) const;

    // The registered names, in registration order.
    std::vector<std::string_view> names() const;

  private:
    struct Row {
        std::string name;
        Glue glue;
    };
    // Rows by name length, so a name is compared only with names of its own length.
    std::array<std::vector<Row>, kMaxNameLength + 1> by_length_;
    std::vector<std::string> order_;
};

// The shell's refusal of a name that matches no command.
std::string command_not_found_message(std::string_view name);

}  // namespace kithward_lib::shell
