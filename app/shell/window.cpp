#include "app/shell/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/platform/icon.hpp"
#include "app/platform/paths.hpp"
#include "app/platform/tray.hpp"
#include "app/shell/application.hpp"
#include "app/shell/call.hpp"
#include "app/shell/desktop_plugins.hpp"
#include "app/shell/identity.hpp"
#include "app/shell/navigation.hpp"
#include "app/shell/setup.hpp"

namespace kithward_lib::shell::window {

namespace {

namespace fs = std::filesystem;

constexpr int kSetupFailed = 101;
// The name under which the page reaches the back end: window.webkit.messageHandlers.kithward.
constexpr const char* kMessageHandler = "kithward";

// Injected into the page before its own scripts run (top frame, the page's origin only).
// It installs the bridge object the page's shell client looks for, posts each call as
// one JSON text {"id", "cmd", "args"} and receives answers and events from the back end
// through window.__KITHWARD_NATIVE__.
constexpr std::string_view kBridgeScript = R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.kithward;
  if (!channel || window.__KITHWARD_SHELL__) return;
  const pending = new Map();
  const listeners = new Map();
  let lastId = 0;
  const native = Object.freeze({
    reply(id, ok, value) {
      const call = pending.get(id);
      if (call === undefined) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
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
        pending.set(id, { resolve, reject });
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
  });
  Object.defineProperty(window, '__KITHWARD_NATIVE__', { value: native });
  Object.defineProperty(window, '__KITHWARD_SHELL__', { value: bridge });
})();)js";

// Test-only: the desktop smoke test counts launches in the page's storage, which shows
// that the page's origin and storage survive a restart.
constexpr std::string_view kSmokeStorageScript = R"js((() => {
  const key = 'kithward:smoke-launches';
  const launches = Number(window.localStorage.getItem(key) || '0') + 1;
  window.localStorage.setItem(key, String(launches));
  return String(launches);
})())js";

void print_line(std::FILE* stream, const std::string& line) {
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Runs `work` on the main thread, from any thread, at the main loop's next turn.
void post_to_main(std::function<void()> work) {
    auto* box = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// JSON text made safe to stand as a JavaScript expression: U+2028 and U+2029 may appear
// raw inside JSON strings, and older script engines end a line at them.
std::string json_for_script(std::string_view json_text) {
    std::string out;
    out.reserve(json_text.size());
    for (std::size_t i = 0; i < json_text.size(); ++i) {
        if (json_text[i] == '\xE2' && i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
            (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
            out += json_text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += json_text[i];
        }
    }
    return out;
}

// The id of a page's message {"id": N, "cmd": NAME, "args": VALUE}: what its answer is
// addressed to. None when it carries no whole number there; such a message cannot be
// answered.
std::optional<std::uint64_t> page_call_id(const CallEnvelope& envelope) {
    const std::optional<std::string_view> text = envelope.member("id");
    if (!text)
        return std::nullopt;
    auto value = json::parse(*text);
    if (!value || value->if_number() == nullptr)
        return std::nullopt;
    return value->if_number()->as_u64();
}

// What answers and events need of the web view, shared with the threads that answer
// later. Its fields are touched on the main thread only.
struct PageLink {
    WebKitWebView* view = nullptr;  // none once the window is gone
    // Counts the pages the web view has shown; an answer meant for an earlier page (one
    // since reloaded) is dropped, as its promise no longer exists.
    std::uint64_t generation = 0;
    bool smoke = false;
    bool smoke_reply_seen = false;

    void run_script(const std::string& script, GAsyncReadyCallback done = nullptr,
                    gpointer data = nullptr) const {
        if (view == nullptr)
            return;
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, done, data);
    }

    void deliver(std::uint64_t page, std::uint64_t id, const Reply& reply);
    void emit(const std::vector<EventHub::Event>& batch) const {
        for (const EventHub::Event& event : batch) {
            std::string name;
            json::write_string(name, event.name);
            run_script(
                fmt::format("window.__KITHWARD_NATIVE__&&window.__KITHWARD_NATIVE__.emit({},{});",
                            name, json_for_script(event.data)));
        }
    }
};

// Test-only: what a script that the smoke test ran came to; null, once the failure of
// `what` is told, when it failed.
JSCValue* smoke_script_value(GObject* source, GAsyncResult* result, std::string_view what) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
        print_line(stdout, fmt::format("kithward-smoke: {} failed: {}", what, error->message));
        g_clear_error(&error);
    }
    return value;
}

// Test-only: the result of the page's storage count.
void on_smoke_storage(GObject* source, GAsyncResult* result, gpointer) {
    JSCValue* value = smoke_script_value(source, result, "storage");
    if (value == nullptr)
        return;
    char* text = jsc_value_to_string(value);
    print_line(stdout, fmt::format("kithward-smoke: launches={}", text));
    g_free(text);
    g_object_unref(value);
}

// Test-only: the first answer has reached the page's script.
void on_smoke_reply(GObject* source, GAsyncResult* result, gpointer) {
    JSCValue* value = smoke_script_value(source, result, "reply");
    if (value == nullptr)
        return;
    g_object_unref(value);
    print_line(stdout, "kithward-smoke: reply delivered");
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(source), kSmokeStorageScript.data(),
                                        static_cast<gssize>(kSmokeStorageScript.size()), nullptr,
                                        nullptr, nullptr, on_smoke_storage, nullptr);
}

void PageLink::deliver(std::uint64_t page, std::uint64_t id, const Reply& reply) {
    if (page != generation)
        return;
    const std::string script =
        fmt::format("window.__KITHWARD_NATIVE__.reply({},{},{});", id, reply.ok ? "true" : "false",
                    json_for_script(reply.json));
    if (smoke && !smoke_reply_seen) {
        smoke_reply_seen = true;
        run_script(script, on_smoke_reply);
    } else {
        run_script(script);
    }
}

gboolean quit_main_loop(gpointer) {
    if (gtk_main_level() > 0)
        gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

bool display_available() {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0')
            return true;
    }
    return false;
}

bool open_display() {
    if (gtk_init_check(nullptr, nullptr) == FALSE)
        return false;
    // The toolkit takes on the user's locale for its own texts; numbers that the program
    // reads and writes keep their C form whatever the locale writes them as.
    std::setlocale(LC_NUMERIC, "C");
    return true;
}

struct WindowMode::Impl final : DesktopServices, platform::tray::TrayHost {
    const AppState& state;
    const Dispatcher& dispatcher;
    const ShellContext& context;
    std::shared_ptr<EventHub> events;

    std::atomic<bool> restart_wanted{false};
    int exit_status = 0;
    bool quitting = false;
    bool smoke = false;
    bool smoke_call_seen = false;

    std::shared_ptr<PageLink> link = std::make_shared<PageLink>();
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;

    std::unique_ptr<DesktopPlugins> plugins;
    std::unique_ptr<Application> application;
    // Where the page's blocking commands ("open_workspace") run.
    std::unique_ptr<TaskPool> tasks;
    std::unique_ptr<platform::tray::Tray> tray;

    std::thread event_thread;
    std::atomic<bool> stopping{false};

    Impl(const AppState& s, const Dispatcher& d, const ShellContext& c, std::shared_ptr<EventHub> e)
        : state(s), dispatcher(d), context(c), events(std::move(e)) {
        const char* flag = std::getenv("KITHWARD_SMOKE");
        smoke = flag != nullptr && std::string_view(flag) == "1";
        link->smoke = smoke;
    }

    // --- TrayHost -----------------------------------------------------------------------

    bool show_and_focus(std::string_view label) override {
        if (label != context.window.label || window == nullptr)
            return false;
        gtk_widget_show(window);
        // The click's own time lets window managers that refuse to have the focus taken
        // without one raise the window.
        gtk_window_present_with_time(GTK_WINDOW(window), gtk_get_current_event_time());
        return true;
    }

    void exit(int status) override {
        exit_status = status;
        quitting = true;
        if (gtk_main_level() > 0)
            gtk_main_quit();
    }

    // --- DesktopServices ----------------------------------------------------------------

    bool set_window_title(std::string_view label, const std::string& title) override {
        if (label != context.window.label || window == nullptr)
            return false;
        gtk_window_set_title(GTK_WINDOW(window), title.c_str());
        return true;
    }

    void choose_paths(const DialogRequest& request,
                      std::function<void(std::vector<std::string>)> done) override {
        const GtkFileChooserAction action = request.directory
                                                ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            request.title.empty() ? nullptr : request.title.c_str(),
            window != nullptr ? GTK_WINDOW(window) : nullptr, action, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple);
        if (request.default_path) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser),
                                                request.default_path->c_str());
        }
        auto* callback = new std::function<void(std::vector<std::string>)>(std::move(done));
        g_signal_connect_data(
            chooser, "response",
            G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                auto& finish = *static_cast<std::function<void(std::vector<std::string>)>*>(data);
                std::vector<std::string> paths;
                if (response == GTK_RESPONSE_ACCEPT) {
                    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                    for (GSList* name = names; name != nullptr; name = name->next) {
                        paths.push_back(platform::paths::path_text(
                            fs::path(static_cast<const char*>(name->data))));
                    }
                    g_slist_free_full(names, g_free);
                }
                finish(std::move(paths));
                // Answered once; a second response must not answer again.
                finish = [](std::vector<std::string>) {};
                g_object_unref(dialog);
            }),
            callback,
            [](gpointer data, GClosure*) {
                delete static_cast<std::function<void(std::vector<std::string>)>*>(data);
            },
            GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    std::expected<void, std::string> open_url(const std::string& url) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            std::string reason = error != nullptr ? error->message : "no application can open it";
            g_clear_error(&error);
            return std::unexpected(fmt::format("cannot open {}: {}", url, reason));
        }
        return {};
    }

    void restart() override {
        restart_wanted = true;
        exit(0);
    }

    // --- the page -----------------------------------------------------------------------

    void on_page_message(std::string message) {
        // The grant belongs to the embedded page in the window "main"; nothing else may
        // call, even if it somehow got into the web view.
        const char* uri = webkit_web_view_get_uri(view);
        if (uri == nullptr || !navigation::is_page_address(uri))
            return;

        auto envelope = CallEnvelope::read(std::move(message));
        if (!envelope)
            return;
        const std::optional<std::uint64_t> id = page_call_id(*envelope);
        if (!id)
            return;
        auto command = std::move(*envelope).take_command();
        if (!command) {
            link->deliver(link->generation, *id, Reply::reject_message(command.error()));
            return;
        }
        if (smoke && !smoke_call_seen) {
            smoke_call_seen = true;
            print_line(stdout, fmt::format("kithward-smoke: first call {}", command->name));
        }
        Call call{std::move(command->name), std::move(command->args),
                  [link = link, page = link->generation, id = *id](Reply reply) {
                      post_to_main([link, page, id, reply = std::move(reply)] {
                          link->deliver(page, id, reply);
                      });
                  }};
        if (grant::is_shell_command(call.name)) {
            // The grant and the opener's scope are checked there; the plug-ins answer here.
            application->invoke(std::move(call));
            return;
        }
        // The program's own commands run right here, on the main thread, one at a time;
        // a blocking command moves to a task thread and answers through the main loop.
        const CommandContext command_context{state, *tasks};
        if (!dispatcher.dispatch(call, command_context)) {
            call.reject_message(command_not_found_message(call.name));
        }
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value))
            return;
        char* text = jsc_value_to_string(value);
        std::string message(text);
        g_free(text);
        static_cast<Impl*>(data)->on_page_message(std::move(message));
    }

    // Answers one request of the page's scheme with `bytes` and the given headers.
    static void finish_scheme_request(
        WebKitURISchemeRequest* request, std::string bytes, std::string_view type,
        std::initializer_list<std::pair<const char*, std::string>> extra) {
        const gsize size = bytes.size();
        auto* owned = new std::string(std::move(bytes));
        GBytes* body = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
            owned);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
        g_bytes_unref(body);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        g_object_unref(stream);
        const std::string mime(type.substr(0, type.find(';')));
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
        for (const auto& [name, value] : extra)
            soup_message_headers_append(headers, name, value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
    }

    static void fail_scheme_request(WebKitURISchemeRequest* request, const std::string& reason) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", reason.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        const ShellContext& context = static_cast<Impl*>(data)->context;
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        if (uri != nullptr && navigation::is_file_address(uri)) {
            // The program's own files: the route decides; never cached, sniffed or scripted.
            auto served = context.files ? context.files(webkit_uri_scheme_request_get_path(request))
                                        : std::expected<ServedFile, FileRefusal>(
                                              std::unexpect, FileRefusal{404, "not found"});
            if (!served) {
                fail_scheme_request(request, served.error().message);
                return;
            }
            const std::string type = served->content_type;
            finish_scheme_request(
                request, std::move(served->bytes), type,
                {{"Content-Security-Policy", std::string(kServedFilePolicy)},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Cache-Control", "no-store"},
                 {"Content-Disposition", content_disposition(served->file_name)}});
            return;
        }
        const assets::EmbeddedFile* file =
            uri != nullptr && navigation::is_page_address(uri)
                ? context.assets.resolve(webkit_uri_scheme_request_get_path(request))
                : nullptr;
        std::optional<std::string> bytes;
        if (file != nullptr)
            bytes = assets::decompress(*file);
        if (!bytes) {
            fail_scheme_request(request, std::string("not found: ") + (uri != nullptr ? uri : ""));
            return;
        }
        finish_scheme_request(
            request, std::move(*bytes), assets::content_type(file->path),
            {{"Content-Security-Policy", std::string(assets::kContentSecurityPolicy)}});
    }

    // A file of the program that the page opens in a new window ("打开文件") gets a plain
    // window of its own, showing only that address.
    static GtkWidget* on_create(WebKitWebView* parent, WebKitNavigationAction*, gpointer) {
        GtkWidget* related = webkit_web_view_new_with_related_view(parent);
        g_signal_connect(related, "ready-to-show", G_CALLBACK(&Impl::on_file_window_ready),
                         nullptr);
        g_signal_connect(related, "decide-policy", G_CALLBACK(&Impl::on_file_window_policy),
                         nullptr);
        return related;
    }

    static void on_file_window_ready(WebKitWebView* view, gpointer) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
    }

    static gboolean on_file_window_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The file's window shows the file and nothing else.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
            navigation::is_file_address(uri)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        auto* self = static_cast<Impl*>(data);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const navigation::Request request = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                                                ? navigation::Request::new_window
                                                : navigation::Request::navigation;
        switch (navigation::decide(uri != nullptr ? uri : "", request,
                                   webkit_navigation_action_is_user_gesture(action) != FALSE,
                                   self->context.grant)) {
            case navigation::Decision::load:
            case navigation::Decision::open_in_window:  // the view's "create" makes the window
                webkit_policy_decision_use(decision);
                break;
            case navigation::Decision::open_externally:
                webkit_policy_decision_ignore(decision);
                if (auto opened = self->open_url(uri); !opened)
                    print_line(stderr, opened.error());
                break;
            case navigation::Decision::refuse:
                webkit_policy_decision_ignore(decision);
                break;
        }
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED)
            static_cast<Impl*>(data)->link->generation += 1;
    }

    static void on_window_destroyed(GtkWidget*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->window = nullptr;
        self->view = nullptr;
        self->link->view = nullptr;
        // Closing the one window ends the program, as the tray's "退出" does.
        self->exit(0);
    }

    // --- building and winding down ------------------------------------------------------

    void build_web_view() {
        const auto data_dir = platform::paths::app_data_dir();
        const fs::path cache_dir = platform::paths::app_cache_dir().value_or(fs::path()) / "webkit";
        WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
            "base-data-directory", data_dir ? data_dir->c_str() : nullptr, "base-cache-directory",
            cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
        web_context = webkit_web_context_new_with_website_data_manager(data_manager);
        g_object_unref(data_manager);

        const std::string scheme(navigation::kPageScheme);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        webkit_web_context_register_uri_scheme(web_context, scheme.c_str(),
                                               &Impl::on_scheme_request, this, nullptr);

        content = webkit_user_content_manager_new();
        const std::string allowed = std::string(navigation::kPageOrigin) + "/*";
        const char* allow_list[] = {allowed.c_str(), nullptr};
        WebKitUserScript* script = webkit_user_script_new(
            std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        const std::string signal = std::string("script-message-received::") + kMessageHandler;
        g_signal_connect(content, signal.c_str(), G_CALLBACK(&Impl::on_script_message), this);
        webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        // The page's console goes to standard output in the smoke test, so a failing page
        // shows why.
        if (smoke)
            webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
        g_signal_connect(view, "create", G_CALLBACK(&Impl::on_create), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
        link->view = view;
    }

    void build_window() {
        const WindowConfig& config = context.window;
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), static_cast<gint>(config.width),
                                    static_cast<gint>(config.height));
        GdkGeometry geometry{};
        geometry.min_width = static_cast<gint>(config.min_width);
        geometry.min_height = static_cast<gint>(config.min_height);
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
        gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
        gtk_window_set_deletable(GTK_WINDOW(window), config.closable);
        g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_window_destroyed), this);

        build_web_view();
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        webkit_web_view_load_uri(view, navigation::page_address(config.page).c_str());
        if (config.visible) {
            gtk_widget_show_all(window);
            if (config.focused)
                gtk_window_present(GTK_WINDOW(window));
        }
    }

    void start_event_pump() {
        event_thread = std::thread([this] {
            while (!stopping.load()) {
                auto subscription = events->subscribe();
                while (!stopping.load()) {
                    auto batch = subscription->next(std::chrono::milliseconds(200));
                    if (!batch)
                        break;  // closed, or cut off for falling behind
                    if (batch->empty())
                        continue;
                    post_to_main([link = link, batch = std::move(*batch)] { link->emit(batch); });
                }
                // A listener cut off for falling behind subscribes again after a pause.
                if (!stopping.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }

    std::filesystem::path tray_icon_folder() const {
        return fs::path(g_get_user_runtime_dir()) / identity::kIdentifier;
    }

    int run() {
        tasks = std::make_unique<TaskPool>();
        plugins = std::make_unique<DesktopPlugins>(*this);
        application =
            std::make_unique<Application>(state, dispatcher, context.grant, *plugins, events);
        tray = std::make_unique<platform::tray::Tray>();
        start_event_pump();

        build_window();

        SetupHooks hooks;
        hooks.set_application_icon = [] { return platform::set_application_icon(); };
        hooks.setup_tray = [this] {
            return platform::tray::setup_tray(*tray, *this, tray_icon_folder());
        };
        int status = 0;
        if (auto setup = setup_hook(state, events, std::move(hooks)); !setup) {
            print_line(stderr, fmt::format("Failed to setup app: {}", setup.error()));
            status = kSetupFailed;
        } else {
            guint smoke_signal = 0;
            if (smoke) {
                // Test-only: SIGUSR1 chooses the tray's "退出", the way a user quits.
                smoke_signal = g_unix_signal_add(
                    SIGUSR1,
                    +[](gpointer data) -> gboolean {
                        auto* self = static_cast<Impl*>(data);
                        if (!self->tray->activate(platform::tray::kQuitId)) {
                            print_line(stdout, "kithward-smoke: the tray has no quit item");
                            self->exit(1);
                        }
                        return G_SOURCE_CONTINUE;
                    },
                    this);
            }
            if (!quitting)
                gtk_main();
            if (smoke_signal != 0)
                g_source_remove(smoke_signal);
            status = exit_status;
        }
        wind_down();
        return status;
    }

    void wind_down() {
        stopping = true;
        if (event_thread.joinable())
            event_thread.join();
        if (window != nullptr)
            gtk_widget_destroy(window);  // clears view and link
        // Commands still running finish before the program goes on; their answers have no
        // page to go to any more.
        tasks.reset();
        application.reset();
        plugins.reset();
        tray.reset();
        if (content != nullptr)
            g_object_unref(content);
        content = nullptr;
        if (web_context != nullptr)
            g_object_unref(web_context);
        web_context = nullptr;
    }
};

WindowMode::WindowMode(const AppState& state, const Dispatcher& dispatcher,
                       const ShellContext& context, std::shared_ptr<EventHub> events)
    : impl_(std::make_unique<Impl>(state, dispatcher, context, std::move(events))) {}

WindowMode::~WindowMode() = default;

int WindowMode::run() {
    return impl_->run();
}

void WindowMode::request_quit() {
    g_idle_add(quit_main_loop, nullptr);
}

bool WindowMode::restart_requested() const {
    return impl_->restart_wanted.load();
}

}  // namespace kithward_lib::shell::window
