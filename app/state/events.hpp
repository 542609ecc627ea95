// The road of the back end's events to the page. The shell implements EventSink and hands
// it to the application state at start-up; the workspace commands and the watcher bridge
// emit through it. Implementations must accept emit() from any thread (the bridge calls it
// from its own thread) and must not block on the page.
#pragma once

#include <memory>
#include <string_view>

#include "core/json/json.hpp"

namespace kithward_lib {

class EventSink {
  public:
    virtual ~EventSink() = default;
    // Delivers one named event with its JSON payload to every listener of the page.
    // Failures to deliver are the sink's own business: callers never learn of them.
    virtual void emit(std::string_view name, const kithward_core::json::Value& payload) = 0;
};

// The shell's application handle as far as the back end needs it: where events go.
using AppHandle = std::shared_ptr<EventSink>;

}  // namespace kithward_lib
