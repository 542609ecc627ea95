// Shared pieces of the shell and command tests: the grant built into the program, call
// arguments from JSON text, and the two ways a test waits for a call's reply: dispatched on
// its own thread, or handed to a future for answers that come from another thread.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/dispatch/call.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/shell/context.hpp"
#include "app/shell/grant.hpp"

namespace kithward_test {

// The grant of the program's built-in configuration.
inline kithward_lib::shell::grant::Grant builtin_grant() {
    auto context = kithward_lib::shell::build_context(
        kithward_lib::shell::builtin_config_json(), kithward_lib::shell::builtin_grant_json(), {});
    EXPECT_TRUE(context) << context.error().message;
    return context ? context->grant : kithward_lib::shell::grant::Grant();
}

// Arguments from JSON text that the test means to be well-formed.
inline kithward_lib::dispatch::CallArgs call_args(std::string_view json_text) {
    auto parsed = kithward_lib::dispatch::CallArgs::from_text(std::string(json_text));
    EXPECT_TRUE(parsed) << json_text << ": " << parsed.error().message;
    return parsed ? std::move(*parsed) : kithward_lib::dispatch::CallArgs();
}

// A responder whose one reply the future receives.
inline std::pair<kithward_lib::dispatch::Responder, std::future<kithward_lib::dispatch::Reply>>
reply_future() {
    auto promise = std::make_shared<std::promise<kithward_lib::dispatch::Reply>>();
    auto future = promise->get_future();
    return {[promise](kithward_lib::dispatch::Reply r) { promise->set_value(std::move(r)); },
            std::move(future)};
}

// What dispatching one call on the test's thread came to: whether a command took it, how
// often it was answered there and then, and the last answer. Only for commands that answer
// before dispatch returns; a blocking command answers later, through reply_future().
struct Dispatched {
    bool handled = false;
    int answers = 0;
    std::optional<kithward_lib::dispatch::Reply> reply;
};

inline Dispatched dispatch_here(const kithward_lib::dispatch::Dispatcher& dispatcher,
                                const kithward_lib::dispatch::CommandContext& context,
                                std::string name, kithward_lib::dispatch::CallArgs arguments) {
    Dispatched out;
    kithward_lib::dispatch::Call call{std::move(name), std::move(arguments),
                                      [&out](kithward_lib::dispatch::Reply r) {
                                          ++out.answers;
                                          // Taken in one piece, as the window takes it.
                                          r.flatten();
                                          out.reply = std::move(r);
                                      }};
    out.handled = dispatcher.dispatch(call, context);
    return out;
}

}  // namespace kithward_test
