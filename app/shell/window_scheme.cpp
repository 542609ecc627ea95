/*
 * Answers every request of the web view's own URI scheme through on_scheme_request, which picks
 * one of three routes by address: program files go to the Application's file route and are
 * answered later on the main loop, parked answers are taken once from the PageLink, and other page
 * addresses come from the embedded assets. Every route ends in finish_scheme_request or
 * fail_scheme_request. register_page_scheme hands WebKit a heap PageScheme that lives as long as
 * the registration. on_create and its two handlers give a file opened in a new window a plain
 * window of its own.
 */
#include "app/shell/window_scheme.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatch/file_route.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/file_route_headers.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/navigation.hpp"
#include "app/shell/window.hpp"

namespace kithward_lib::shell::window {

namespace {

// Answers one request of the page's scheme with `bytes` and the given headers.
void finish_scheme_request(WebKitURISchemeRequest* request, std::string bytes,
                           std::string_view type,
                           const std::vector<std::pair<const char*, std::string>>& extra) {
    const gsize size = bytes.size();
    // The body's bytes live in a heap string that the GBytes free function deletes on its last
    // unref, so the response can outlive this call without copying the text.
    auto* owned = new std::string(std::move(bytes));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    // The stream holds its own reference to the bytes and the response holds one to the stream, so
    // both local references can be dropped at once.
    g_bytes_unref(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    // The response's content type drops any parameters, so "application/json; charset=utf-8"
    // becomes "application/json". Without a ';' the whole text is kept, and the full text still
    // goes out as the header below.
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

void fail_scheme_request(WebKitURISchemeRequest* request, const std::string& reason) {
    // Every failure is reported as not-found. The reason goes in through "%s", so a '%' in it is
    // never read as a format.
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", reason.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Answers a request for one of the program's files: never cached, sniffed or scripted.
void finish_file_request(WebKitURISchemeRequest* request,
                         std::expected<dispatch::ServedFile, dispatch::FileRefusal> served) {
    if (!served) {
        fail_scheme_request(request, served.error().message);
        return;
    }
    // The type is copied out before the bytes are moved into the call.
    const std::string type = served->content_type;
    finish_scheme_request(request, std::move(served->bytes), type, served_file_headers(*served));
}

// What the scheme's requests are answered from.
struct PageScheme {
    // The two references are not owned. The shared link keeps the PageLink alive while the scheme
    // stays registered.
    const ShellContext& context;
    Application& application;
    std::shared_ptr<PageLink> link;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const PageScheme& scheme = *static_cast<const PageScheme*>(data);
    const ShellContext& context = scheme.context;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Only addresses of the page, not file addresses, are reported to the probe.
    if (scheme.link->probe != nullptr && uri != nullptr && navigation::is_page_address(uri))
        scheme.link->probe->page_requested(webkit_uri_scheme_request_get_path(request));
    if (uri != nullptr && navigation::is_file_address(uri)) {
        // The route reads a file from disk: it runs on the command thread, as every command
        // does, and the answer comes back to the main loop, which never waits on it.
        g_object_ref(request);
        // The request was referenced above, so it outlives this handler until the posted closure
        // finishes it and drops that reference.
        scheme.application.serve_file(
            context.files, webkit_uri_scheme_request_get_path(request),
            [request](std::expected<dispatch::ServedFile, dispatch::FileRefusal> served) {
                main_loop::post([request, served = std::move(served)]() mutable {
                    finish_file_request(request, std::move(served));
                    g_object_unref(request);
                });
            });
        return;
    }
    // This is checked before the assets, so a parked address is never looked up as an embedded
    // file.
    if (uri != nullptr && navigation::is_page_address(uri) &&
        PageLink::is_parked_address(webkit_uri_scheme_request_get_path(request))) {
        // take_parked gets the requesting web view, so another view's request finds nothing. The
        // answer is removed as it is taken, so a second fetch of the same address fails with "no
        // such answer".
        auto answer = scheme.link->take_parked(webkit_uri_scheme_request_get_web_view(request),
                                               webkit_uri_scheme_request_get_path(request));
        if (!answer) {
            fail_scheme_request(request, "no such answer");
            return;
        }
        // no-store keeps the one-time answer out of any cache.
        finish_scheme_request(request, std::move(*answer), "application/json; charset=utf-8",
                              {{"Cache-Control", "no-store"}});
        return;
    }
    // Addresses that are not the page's get no file and fall through to not-found, as does a
    // missing URI, which gives "not found: ".
    const assets::EmbeddedFile* file =
        uri != nullptr && navigation::is_page_address(uri)
            ? context.assets.resolve(webkit_uri_scheme_request_get_path(request))
            : nullptr;
    // A damaged file is as good as none here.
    auto bytes = file != nullptr ? assets::decompress(*file)
                                 : std::unexpected(kithward_core::AppError::with_code(
                                       kithward_core::ErrorCode::NotFound, "not found"));
    if (!bytes) {
        fail_scheme_request(request, std::string("not found: ") + (uri != nullptr ? uri : ""));
        return;
    }
    // The page's content security policy is sent only with the embedded assets.
    finish_scheme_request(
        request, std::move(*bytes), assets::content_type(file->path),
        {{"Content-Security-Policy", std::string(assets::kContentSecurityPolicy)}});
}

void on_file_window_ready(WebKitWebView* view, gpointer) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // A new file window opens at 900 by 700 and gets the related view as its only child.
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
}

gboolean on_file_window_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer) {
    // Other decisions, such as responses, return FALSE and get WebKit's default handling.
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
        // Only navigation to a file address is allowed. Any request for a further new window from
        // inside a file window is ignored. Returning TRUE marks the decision as made here.
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// A file of the program that the page opens in a new window ("打开文件") gets a plain
// window of its own, showing only that address.
GtkWidget* on_create(WebKitWebView* parent, WebKitNavigationAction*, gpointer) {
    // The related view shares its parent's web context, so this scheme's handler also serves the
    // file window's requests.
    GtkWidget* related = webkit_web_view_new_with_related_view(parent);
    g_signal_connect(related, "ready-to-show", G_CALLBACK(on_file_window_ready), nullptr);
    g_signal_connect(related, "decide-policy", G_CALLBACK(on_file_window_policy), nullptr);
    return related;
}

}  // namespace

void register_page_scheme(WebKitWebContext* web_context, const ShellContext& context,
                          Application& application, std::shared_ptr<PageLink> link) {
    const std::string scheme(navigation::kPageScheme);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // The scheme is registered as secure and CORS-enabled before its handler is installed.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // The destroy notify deletes the PageScheme when WebKit drops the registration.
    webkit_web_context_register_uri_scheme(
        web_context, scheme.c_str(), on_scheme_request,
        new PageScheme{context, application, std::move(link)},
        [](gpointer data) { delete static_cast<PageScheme*>(data); });
}

void open_file_windows(WebKitWebView* view) {
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace kithward_lib::shell::window
