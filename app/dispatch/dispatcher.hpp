// A table of named commands: matches the name of a page's call against the registered
// names, byte for byte, and hands the call to that name's glue, which binds the arguments,
// runs the handler and answers the call (commands/binding.hpp builds the glues). Two tables
// exist: the program's commands (commands/registry.cpp fills it) and the shell's own
// plug-in commands "plugin:group|command" (the shell fills it); the shell's Application
// routes every call of either transport to one of them. A table is filled once at
// start-up; afterwards it is read-only and may be used from any thread. A glue runs on the
// thread that calls dispatch (the command thread for the program's commands); a blocking
// glue moves its call to a TaskPool thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.hpp"
#include "app/dispatch/shape.hpp"
#include "app/dispatch/threads.hpp"

namespace kithward_lib {
// The application state. The command interface only passes it on, to the handlers that take
// it (the binding's last argument); it never looks inside, so it knows no more than the name.
class AppState;
}  // namespace kithward_lib

namespace kithward_lib::dispatch {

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
    // The program's command names are 9 to 25 bytes long; nothing outside that range can
    // match them.
    static constexpr std::size_t kMinNameLength = 9;
    static constexpr std::size_t kMaxNameLength = 25;

    // A table of the program's commands.
    Dispatcher() : Dispatcher(kMinNameLength, kMaxNameLength) {}
    // A table whose names are `min_length` to `max_length` bytes long.
    Dispatcher(std::size_t min_length, std::size_t max_length);

    // Registers a command, with what it takes and answers when told; false when the
    // name's length is outside the table's range or the name is already registered.
    bool add(std::string_view name, Glue glue, Signature signature = {});

    // Runs the glue of the command whose name equals call.name exactly and answers true.
    // When no name matches, the call is left as it was, unanswered, and the answer is
    // false: the caller then refuses it in its own words.
    bool dispatch(Call& call, const CommandContext& context) const;

    // The registered names, in registration order.
    std::vector<std::string_view> names() const;

    // A registered command: its name and what it takes and answers.
    struct Listing {
        std::string_view name;
        const Signature* signature;
    };
    // The registered commands, in registration order.
    std::vector<Listing> listings() const;

    // Runs after the glue of every call this table matched, once the glue has returned
    // (its answer is on its way). The program's table takes in there what a command
    // wrote, before the read that usually follows a write asks for it; none by default.
    void set_after_each(std::function<void(const CommandContext& context)> hook);

  private:
    struct Row {
        std::string name;
        Glue glue;
    };
    std::size_t min_length_;
    // Rows by name length, so a name is compared only with names of its own length.
    std::vector<std::vector<Row>> by_length_;
    struct Listed {
        std::string name;
        Signature signature;
    };
    std::vector<Listed> order_;
    std::function<void(const CommandContext& context)> after_each_;
};

// The refusal of a name that matches no command.
std::string command_not_found_message(std::string_view name);

}  // namespace kithward_lib::dispatch
