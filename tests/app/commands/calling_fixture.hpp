// A command fixture with the program's commands registered and called as the page calls
// them: through the dispatcher, answered on the test's thread. One per test.
#pragma once

#include <string>

#include "app/commands/registry.hpp"
#include "app/dispatch/threads.hpp"
#include "core/json/json.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/app/shell/shell_env.hpp"

namespace kithward_test {

class CallingFixture : public CommandFixture {
  protected:
    void SetUp() override {
        CommandFixture::SetUp();
        ASSERT_TRUE(kithward_lib::commands::registry::register_commands(dispatcher_));
    }

    // The whole reply of a command that must succeed on `state`, read as JSON (null when
    // it fails to); `text`, when given, receives the reply's text.
    kithward_core::json::Value call(kithward_lib::AppState& state, const std::string& name,
                                    const std::string& arguments, std::string* text = nullptr) {
        auto dispatched =
            dispatch_here(dispatcher_, kithward_lib::dispatch::CommandContext{state, tasks_}, name,
                          call_args(arguments));
        EXPECT_TRUE(dispatched.handled && dispatched.reply) << name;
        if (!dispatched.reply)
            return kithward_core::json::Value();
        EXPECT_TRUE(dispatched.reply->ok)
            << name << " " << arguments << ": " << dispatched.reply->text();
        if (text != nullptr)
            *text = std::string(dispatched.reply->text());
        auto parsed = kithward_core::json::parse(dispatched.reply->text());
        return parsed ? std::move(*parsed) : kithward_core::json::Value();
    }

    kithward_lib::dispatch::Dispatcher dispatcher_;
    kithward_lib::dispatch::TaskPool tasks_;
};

}  // namespace kithward_test
