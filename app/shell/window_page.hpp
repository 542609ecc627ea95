// The page inside the window and its road to the back end: the script injected into the
// page (window.__KITHWARD_SHELL__, carrying each call as one JSON text {"id", "cmd", "args"}
// through the script-message handler "kithward"), the reading of those messages into calls
// for the Application, and the way answers and events go back into the page
// (window.__KITHWARD_NATIVE__). Private to the window (window.cpp).
// Threading: a PageLink is touched on the main thread only; answers and events come to it
// through the main loop (main_loop.hpp) from whichever thread produced them.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/dispatch/call.hpp"
#include "app/shell/application.hpp"
#include "app/shell/event_hub.hpp"

namespace kithward_lib::shell::window {

class WindowProbe;

// The name under which the page reaches the back end: window.webkit.messageHandlers.kithward.
inline constexpr const char* kMessageHandler = "kithward";

// Adds `source` to what runs at the start of each of the page's documents (top frame, the
// page's origin only).
void add_page_start_script(WebKitUserContentManager* content, std::string_view source);

// Installs the page's bridge script (top frame, the page's origin only) and the message
// handler into `content`; each message goes to `on_message` as its text.
void install_page_bridge(WebKitUserContentManager* content,
                         void (*on_message)(WebKitUserContentManager*, WebKitJavascriptResult*,
                                            gpointer),
                         gpointer data);

// What answers and events need of the web view, shared with the threads that answer
// later. Its fields are touched on the main thread only.
struct PageLink {
    WebKitWebView* view = nullptr;  // none once the window is gone
    // Counts the pages the web view has shown; an answer meant for an earlier page (one
    // since reloaded) is dropped, as its promise no longer exists.
    std::uint64_t generation = 0;
    // Told of each answer the page's script has taken in; none in the program.
    WindowProbe* probe = nullptr;

    void run_script(const std::string& script, GAsyncReadyCallback done = nullptr,
                    gpointer data = nullptr) const;
    // Large answers in their envelope ({"ok":true,"value":V} or {"ok":false,"error":E}),
    // waiting for the page to fetch them, by the secret last part of their address.
    // Emptied when the web view shows another page.
    std::unordered_map<std::string, std::string> parked;

    // Hands the answer to the call `id` of the page `page` to the page's script: a large
    // one as the address where it waits.
    void deliver(std::uint64_t page, std::uint64_t id, dispatch::Reply reply);
    // Keeps `reply` for the page to fetch, taking its text over; its address, or none when
    // no secret could be made (the reply is then left as it was).
    std::optional<std::string> park(dispatch::Reply& reply);
    // The waiting answer at `path` of the page's scheme, handed out once and only to this
    // link's own web view (`asking`, the one that sent the request); none otherwise.
    std::optional<std::string> take_parked(WebKitWebView* asking, std::string_view path);
    // Whether `path` is where waiting answers are fetched from.
    static bool is_parked_address(std::string_view path);
    // Hands the events to the page's listeners, in order.
    void emit(const std::vector<EventHub::Event>& batch) const;
};

// Reads one message of the page and hands the call it carries to `application`; its
// answer comes back to `link` through the main loop. A message that is no call, or that
// carries no id to answer, is dropped. Main thread only.
void take_page_message(const std::shared_ptr<PageLink>& link, Application& application,
                       std::string message);

// Carries the EventHub's events to the page: a thread of its own listens to the hub and
// posts each batch to the main loop for `link`.
class EventPump {
  public:
    EventPump(std::shared_ptr<EventHub> events, std::shared_ptr<PageLink> link);
    ~EventPump();
    EventPump(const EventPump&) = delete;
    EventPump& operator=(const EventPump&) = delete;

  private:
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace kithward_lib::shell::window
