#include "app/shell/window_page.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/dispatch/ascii_json.hpp"
#include "app/dispatch/reply_envelope.hpp"
#include "app/shell/http_bridge.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/navigation.hpp"
#include "app/shell/window.hpp"
#include "core/json/json.hpp"

namespace kithward_lib::shell::window {

namespace {

namespace json = kithward_core::json;

// Injected into the page before its own scripts run (top frame, the page's origin only).
// It installs the bridge object the page's shell client looks for, posts each call as
// one JSON text {"id", "cmd", "args"} and receives answers and events from the back end
// through window.__KITHWARD_NATIVE__: a small answer as an argument of the script that
// hands it over, a large one as the address where it waits (see PageLink::deliver).
constexpr std::string_view kBridgeScript = R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.kithward;
  if (!channel || window.__KITHWARD_SHELL__) return;
  const pending = new Map();
  const listeners = new Map();
  let lastId = 0;
  // Reads a large answer waiting at `address` into {ok, value} or {ok: false, error}; the
  // page may hand in a reader that parses it off its own thread (readAnswersWith).
  let readAnswer = (address) => fetch(address).then((response) => response.json());
  const native = Object.freeze({
    reply(id, ok, value) {
      const call = pending.get(id);
      if (call === undefined) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    },
    parked(id, address) {
      const call = pending.get(id);
      if (call === undefined) return;
      pending.delete(id);
      Promise.resolve()
        .then(() => readAnswer(address, call.command, call.args))
        .then((answer) => {
          if (answer && answer.ok === true) call.resolve(answer.value === undefined ? null : answer.value);
          else call.reject(answer && 'error' in answer ? answer.error : 'unexpected answer from the shell');
        }, (error) => call.reject(String(error)));
    },
    emit(event, payload) {
      const subscribed = listeners.get(event);
      if (subscribed === undefined) return;
      for (const deliver of Array.from(subscribed)) {
        try { deliver(payload); } catch (error) { console.error(error); }
      }
    },
  });
  const bridge = Object.freeze({
    kind: 'native',
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        let message;
        lastId += 1;
        const id = lastId;
        try {
          message = JSON.stringify({ id, cmd: command, args: args === undefined ? {} : args });
        } catch (error) {
          reject(String(error));
          return;
        }
        pending.set(id, { resolve, reject, command, args });
        try {
          channel.postMessage(message);
        } catch (error) {
          pending.delete(id);
          reject(String(error));
        }
      });
    },
    listen(event, handler) {
      let subscribed = listeners.get(event);
      if (subscribed === undefined) {
        subscribed = new Set();
        listeners.set(event, subscribed);
      }
      const deliver = (payload) => handler(payload);
      subscribed.add(deliver);
      return Promise.resolve(() => { subscribed.delete(deliver); });
    },
    readAnswersWith(reader) {
      if (typeof reader === 'function') readAnswer = reader;
    },
  });
  Object.defineProperty(window, '__KITHWARD_NATIVE__', { value: native });
  Object.defineProperty(window, '__KITHWARD_SHELL__', { value: bridge });
})();)js";

// A script that calls `function` with `arguments` and then the JSON text `json_text` written
// in ASCII (ascii_json.hpp): the engine then holds a large answer as one-byte text, and
// U+2028 and U+2029, which may appear raw inside JSON strings and end a line for older
// script engines, are escaped with the rest. A text in the ASCII form already (`ascii`) is
// copied as it is.
std::string call_with_json(std::string_view function, std::string_view arguments,
                           std::string_view json_text, bool ascii = false) {
    std::string script;
    script.reserve(function.size() + arguments.size() +
                   (ascii ? json_text.size() : dispatch::ascii_size(json_text)) + 3);
    script += function;
    script += '(';
    script += arguments;
    if (ascii)
        script += json_text;
    else
        dispatch::append_ascii(script, json_text);
    script += ");";
    return script;
}

// The id of a page's message {"id": N, "cmd": NAME, "args": VALUE}: what its answer is
// addressed to. None when it carries no whole number there; such a message cannot be
// answered.
std::optional<std::uint64_t> page_call_id(const dispatch::CallEnvelope& envelope) {
    const std::optional<std::string_view> text = envelope.member("id");
    if (!text)
        return std::nullopt;
    auto value = json::parse(*text);
    if (!value || value->if_number() == nullptr)
        return std::nullopt;
    return value->if_number()->as_u64();
}

// Tells the probe that the page's script has taken an answer in, or why it failed.
void on_reply_taken(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::optional<std::string> failure;
    if (value == nullptr) {
        failure = error != nullptr ? error->message : "no value";
        g_clear_error(&error);
    } else {
        g_object_unref(value);
    }
    static_cast<WindowProbe*>(data)->reply_taken(failure);
}

// Answers from this length on are not handed over as script source, which the page's
// thread would compile in one piece (a large graph's for seconds): they wait at an address
// of the page's scheme, which the page fetches and parses off its thread.
constexpr std::size_t kParkedAnswerBytes = 64 * 1024;

constexpr std::string_view kParkedPrefix = "/__answer/";

}  // namespace

void add_page_start_script(WebKitUserContentManager* content, std::string_view source) {
    const std::string allowed = std::string(navigation::kPageOrigin) + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void install_page_bridge(WebKitUserContentManager* content,
                         void (*on_message)(WebKitUserContentManager*, WebKitJavascriptResult*,
                                            gpointer),
                         gpointer data) {
    add_page_start_script(content, kBridgeScript);
    const std::string signal = std::string("script-message-received::") + kMessageHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), data);
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
}

void PageLink::run_script(const std::string& script, GAsyncReadyCallback done,
                          gpointer data) const {
    if (view == nullptr)
        return;
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, done, data);
}

void PageLink::deliver(std::uint64_t page, std::uint64_t id, dispatch::Reply reply) {
    if (page != generation)
        return;
    std::string script;
    std::optional<std::string> address;
    if (reply.text().size() >= kParkedAnswerBytes)
        address = park(reply);
    if (address) {
        script = fmt::format("window.__KITHWARD_NATIVE__.parked({},", id);
        json::write_string(script, *address);
        script += ");";
    } else {
        script = call_with_json("window.__KITHWARD_NATIVE__.reply",
                                fmt::format("{},{},", id, reply.ok ? "true" : "false"),
                                reply.text(), reply.ascii);
    }
    if (probe != nullptr) {
        run_script(script, on_reply_taken, probe);
    } else {
        run_script(script);
    }
}

std::optional<std::string> PageLink::park(dispatch::Reply& reply) {
    // The address's last part is a fresh secret: no other page, window or frame can guess
    // it, and it serves once.
    auto token = new_token();
    if (!token)
        return std::nullopt;
    std::string body = dispatch::envelope_reply(std::move(reply)).joined();
    parked.insert_or_assign(*token, std::move(body));
    return std::string(navigation::kPageOrigin) + std::string(kParkedPrefix) + *token;
}

std::optional<std::string> PageLink::take_parked(WebKitWebView* asking, std::string_view path) {
    if (asking == nullptr || asking != view || !path.starts_with(kParkedPrefix))
        return std::nullopt;
    const auto found = parked.find(std::string(path.substr(kParkedPrefix.size())));
    if (found == parked.end())
        return std::nullopt;
    std::string body = std::move(found->second);
    parked.erase(found);
    return body;
}

bool PageLink::is_parked_address(std::string_view path) {
    return path.starts_with(kParkedPrefix);
}

void PageLink::emit(const std::vector<EventHub::Event>& batch) const {
    for (const EventHub::Event& event : batch) {
        std::string name;
        json::write_string(name, event.name);
        run_script(call_with_json("window.__KITHWARD_NATIVE__&&window.__KITHWARD_NATIVE__.emit",
                                  name + ",", event.data));
    }
}

void take_page_message(const std::shared_ptr<PageLink>& link, Application& application,
                       std::string message) {
    // The grant belongs to the embedded page in the window "main"; nothing else may call,
    // even if it somehow got into the web view.
    const char* uri = link->view != nullptr ? webkit_web_view_get_uri(link->view) : nullptr;
    if (uri == nullptr || !navigation::is_page_address(uri))
        return;

    auto envelope = dispatch::CallEnvelope::read(std::move(message));
    if (!envelope)
        return;
    const std::optional<std::uint64_t> id = page_call_id(*envelope);
    if (!id)
        return;
    auto command = std::move(*envelope).take_command();
    if (!command) {
        link->deliver(link->generation, *id,
                      dispatch::Reply::reject_message(command.error().message));
        return;
    }
    if (link->probe != nullptr)
        link->probe->call_received(command->name);
    // Every call takes the Application's road: shell commands are answered here, on the
    // main thread; the program's own commands wait their turn on the command thread, so a
    // long scan never holds up the window. Either way the answer reaches the page through
    // the main loop.
    application.invoke(
        dispatch::Call{std::move(command->name), std::move(command->args),
                       main_loop::answer_on_main_loop(
                           [link, page = link->generation, id = *id](dispatch::Reply reply) {
                               link->deliver(page, id, std::move(reply));
                           })});
}

EventPump::EventPump(std::shared_ptr<EventHub> events, std::shared_ptr<PageLink> link) {
    thread_ = std::thread([this, events = std::move(events), link = std::move(link)] {
        while (!stopping_.load()) {
            auto subscription = events->subscribe();
            while (!stopping_.load()) {
                auto batch = subscription->next(std::chrono::milliseconds(200));
                if (!batch)
                    break;  // closed, or cut off for falling behind
                if (batch->empty())
                    continue;
                main_loop::post([link, batch = std::move(*batch)] { link->emit(batch); });
            }
            // A listener cut off for falling behind subscribes again after a pause.
            if (!stopping_.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
}

EventPump::~EventPump() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

}  // namespace kithward_lib::shell::window
