// The road back to the GLib main loop that the window runs on: the page's answers are
// produced on the command thread (or a task's thread) and must reach the web view on the
// main thread, in the order they were given. Needs no display, only GLib's default main
// context. Both functions may be called from any thread.
#pragma once

#include <functional>

#include "app/dispatch/call.hpp"

namespace kithward_lib::shell::main_loop {

// Runs `work` on the thread that runs the default main context, at the loop's next turn;
// works posted one after another run in that order.
void post(std::function<void()> work);

// A responder for a call whose answer `deliver` hands to the page on the main loop's
// thread, whichever thread answers the call.
dispatch::Responder answer_on_main_loop(std::function<void(dispatch::Reply)> deliver);

}  // namespace kithward_lib::shell::main_loop
