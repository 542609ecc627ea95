/*
 * Implements window mode on GTK and WebKitGTK: WindowMode forwards each call to Impl, which builds
 * the window and its web view, serves the shell's desktop commands, the tray and the test probe,
 * and hands the page's script messages to the Application. Impl::run creates the Application, the
 * tray and the event pump, builds the window, runs the start-up work, runs the main loop and then
 * winds down, answering 0, exit()'s status or 101. The PageLink is shared by the event pump, the
 * page's scheme and the bridge, and is told when the view goes away or a new page commits.
 * setup_tray and run_before_calls use objects that run creates, so they belong inside the start-up
 * work.
 */
#include "app/shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/platform/paths.hpp"
#include "app/platform/tray.hpp"
#include "app/shell/application.hpp"
#include "app/shell/desktop_plugins.hpp"
#include "app/shell/downloads.hpp"
#include "app/shell/engine_settings.hpp"
#include "app/shell/identity.hpp"
#include "app/shell/navigation.hpp"
#include "app/shell/plugins.hpp"
#include "app/shell/window_page.hpp"
#include "app/shell/window_scheme.hpp"
#include "app/updater/plugin.hpp"

namespace kithward_lib::shell::window {

namespace {

namespace fs = std::filesystem;

// The exit status run answers when the start-up work fails or no command thread starts; the header
// promises 101.
constexpr int kSetupFailed = 101;

// Marks the page's root element data-painting="software" before the page's own scripts run,
// so that the page leaves out the effects the engine would composite anew on every frame
// without a graphics processor (the blur behind its dialogs).
constexpr std::string_view kSoftwarePaintingScript = R"js((() => {
  const mark = () => document.documentElement.setAttribute('data-painting', 'software');
  if (document.documentElement) mark();
  else document.addEventListener('readystatechange', mark, { once: true });
})();)js";

// Flushes after every line, so each report shows at once even when the stream is buffered.
void print_line(std::FILE* stream, const std::string& line) {
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Runs once as an idle source on the main loop; the level check makes it do nothing when no
// gtk_main is running when it fires.
gboolean quit_main_loop(gpointer) {
    if (gtk_main_level() > 0)
        gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

// The quit is queued as an idle source rather than done here, so the loop's own thread ends it; a
// request made before the loop starts fires as soon as the loop runs.
void request_quit() {
    g_idle_add(quit_main_loop, nullptr);
}

// Null arguments keep the toolkit from reading or changing the program's argv.
bool open_display() {
    if (gtk_init_check(nullptr, nullptr) == FALSE)
        return false;
    // The toolkit takes on the user's locale for its own texts; numbers that the program
    // reads and writes keep their C form whatever the locale writes them as.
    std::setlocale(LC_NUMERIC, "C");
    return true;
}

// One object serves as the shell's desktop services, the tray's host and the probe's control, so
// the plugins, the tray and the probe are all given *this.
struct WindowMode::Impl final : DesktopServices, platform::tray::TrayHost, WindowControl {
    const AppState& state;
    const dispatch::Dispatcher& commands;
    const ShellContext& context;
    std::shared_ptr<EventHub> events;
    // Null in the program itself; every use checks it first.
    WindowProbe* probe;

    // Set only by restart(); restart_requested reads it after run has returned.
    std::atomic<bool> restart_wanted{false};
    // exit() records the status here; run copies it once the loop ends and before wind_down, whose
    // window destruction calls exit(0) again.
    int exit_status = 0;
    // Set by exit(); lets run skip gtk_main when exit came during start-up or from the probe's
    // started(), since gtk_main_quit does nothing while no loop runs.
    bool quitting = false;

    // Shared with the event pump, the page's scheme and the bridge; its view pointer is cleared
    // when the window is destroyed.
    std::shared_ptr<PageLink> link = std::make_shared<PageLink>();
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;

    // The self-updater's commands; outlives the table and the application that use it.
    std::unique_ptr<updater::UpdaterPlugin> updater_plugin;
    // The shell's commands, answered by this window.
    dispatch::Dispatcher plugins = shell_command_table();
    std::unique_ptr<Application> application;
    std::unique_ptr<platform::tray::Tray> tray;
    std::unique_ptr<EventPump> event_pump;

    // The desktop and updater commands are added to the table here, before run builds the
    // Application over it.
    Impl(const AppState& s, const dispatch::Dispatcher& c, const ShellContext& x,
         std::shared_ptr<EventHub> e, WindowProbe* p)
        : state(s), commands(c), context(x), events(std::move(e)), probe(p) {
        link->probe = probe;
        add_desktop_plugins(plugins, *this);
        updater_plugin =
            std::make_unique<updater::UpdaterPlugin>(updater_settings(context), events);
        updater_plugin->add_to(plugins);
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

    // Quits the loop only while it runs; before that, quitting keeps run from entering it.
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

    // Answers asynchronously: `done` gets the chosen paths from the dialog's response on the main
    // loop, or an empty list when it is cancelled.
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
        // The callback lives on the heap for the signal's lifetime; the destroy notifier below
        // frees it when the handler goes with the dialog, not the response handler.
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
                // Drops the reference gtk_file_chooser_native_new gave, ending the dialog and with
                // it the handler and its callback.
                g_object_unref(dialog);
            }),
            callback,
            [](gpointer data, GClosure*) {
                delete static_cast<std::function<void(std::vector<std::string>)>*>(data);
            },
            GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    // Hands the address to the desktop's default application for its scheme; a failure comes back
    // as an unsupported error naming the address and the toolkit's reason.
    kithward_core::Result<void> open_url(const std::string& url) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            std::string reason = error != nullptr ? error->message : "no application can open it";
            g_clear_error(&error);
            return std::unexpected(kithward_core::AppError::unsupported(
                fmt::format("cannot open {}: {}", url, reason)));
        }
        return {};
    }

    // Ends the loop with status 0; the caller sees the flag once run returns and starts the
    // program again.
    void restart() override {
        restart_wanted = true;
        exit(0);
    }

    // --- WindowControl ------------------------------------------------------------------

    void run_script(std::string script,
                    std::function<void(kithward_core::Result<std::string>)> done) override {
        using Done = std::function<void(kithward_core::Result<std::string>)>;
        link->run_script(
            script,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Done> finish(static_cast<Done*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value == nullptr) {
                    std::string reason = error != nullptr ? error->message : "no value";
                    g_clear_error(&error);
                    (*finish)(std::unexpected(kithward_core::AppError::internal(reason)));
                    return;
                }
                // The page's value is turned to text the script engine's way, whatever its type.
                char* text = jsc_value_to_string(value);
                std::string out(text);
                g_free(text);
                g_object_unref(value);
                (*finish)(std::move(out));
            },
            new Done(std::move(done)));
    }

    // False before run has made the tray.
    bool choose_tray_quit() override {
        return tray != nullptr && tray->activate(platform::tray::kQuitId);
    }

    // --- the page -----------------------------------------------------------------------

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value))
            return;
        char* text = jsc_value_to_string(value);
        std::string message(text);
        g_free(text);
        auto* self = static_cast<Impl*>(data);
        take_page_message(self->link, *self->application, std::move(message));
    }

    // Decides only navigations and new-window requests (returning TRUE); every other decision,
    // such as responses, returns FALSE and gets the engine's default.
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
            // Navigations the policy allows load in place; new-window requests it allows go on to
            // the view's "create" signal.
            case navigation::Decision::open_in_window:  // the view's "create" makes the window
                webkit_policy_decision_use(decision);
                break;
            // The page does not load it; the desktop's opener gets it instead, and a failure is
            // only reported on standard error.
            case navigation::Decision::open_externally:
                webkit_policy_decision_ignore(decision);
                if (auto opened = self->open_url(uri); !opened)
                    print_line(stderr, opened.error().message);
                break;
            case navigation::Decision::save:
                webkit_policy_decision_download(decision);
                break;
            case navigation::Decision::refuse:
                webkit_policy_decision_ignore(decision);
                break;
        }
        return TRUE;
    }

    // A file the page offers for keeping goes to the user's download folder under a name
    // of its own; a browser would do the same with its default settings.
    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
        // Without a configured download folder, "Downloads" in the home folder is used; a failure
        // to create the folder is ignored, and setting the destination then fails.
        const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        const fs::path folder =
            special != nullptr ? fs::path(special) : fs::path(g_get_home_dir()) / "Downloads";
        std::error_code error;
        fs::create_directories(folder, error);
        const fs::path target = downloads::download_target(
            folder, suggested != nullptr ? suggested : "", [](const fs::path& path) {
                std::error_code ignored;
                return fs::exists(fs::symlink_status(path, ignored));
            });
        gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
        // A target that cannot be written as a file URI cancels the download rather than leaving
        // it without a destination.
        if (uri == nullptr) {
            webkit_download_cancel(download);
            return TRUE;
        }
        // Refusing to overwrite guards the name download_target chose against a file that appears
        // in the meantime.
        webkit_download_set_allow_overwrite(download, FALSE);
        webkit_download_set_destination(download, uri);
        g_free(uri);
        return TRUE;
    }

    static void on_download_failed(WebKitDownload*, GError* error, gpointer) {
        print_line(stderr, fmt::format("download failed: {}",
                                       error != nullptr ? error->message : "unknown error"));
    }

    // Every new download gets its own destination and failure handlers; they need no window state,
    // so no data is passed.
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(&Impl::on_decide_destination),
                         nullptr);
        g_signal_connect(download, "failed", G_CALLBACK(&Impl::on_download_failed), nullptr);
    }

    // When a new page commits, the link's generation goes up by one and every parked answer is
    // dropped.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) {
            auto& link = *static_cast<Impl*>(data)->link;
            link.generation += 1;
            link.parked.clear();
        }
    }

    // The pointers are cleared before exit so nothing touches the destroyed widgets later;
    // wind_down relies on this to skip its own destruction.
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
        // When a folder is unavailable, null is passed and the engine uses its own default.
        const auto data_dir = platform::paths::app_data_dir();
        const fs::path cache_dir = platform::paths::app_cache_dir().value_or(fs::path()) / "webkit";
        WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
            "base-data-directory", data_dir ? data_dir->c_str() : nullptr, "base-cache-directory",
            cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
        web_context = webkit_web_context_new_with_website_data_manager(data_manager);
        // The web context holds its own reference to the data manager, so this one is dropped at
        // once.
        g_object_unref(data_manager);
        // The page's scheme and the bridge are attached to the context and content manager before
        // the view is created from them.
        register_page_scheme(web_context, context, *application, link);
        g_signal_connect(web_context, "download-started", G_CALLBACK(&Impl::on_download_started),
                         nullptr);

        content = webkit_user_content_manager_new();
        install_page_bridge(content, &Impl::on_script_message, this);
        if (engine_settings::composites_in_software())
            add_page_start_script(content, kSoftwarePaintingScript);

        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
        // Without a graphics processor the engine's accelerated canvas draws through Mesa's
        // software OpenGL, which compiles a program with LLVM on the page's thread for each new
        // kind of drawing it meets: the graph's first nodes held the page for over a second
        // while their discs, rings and labels were first drawn. Skia draws the canvas on the
        // processor instead, as it paints the page's tiles there.
        if (engine_settings::composites_in_software())
            webkit_settings_set_enable_2d_canvas_acceleration(webkit_web_view_get_settings(view),
                                                              FALSE);
        if (probe != nullptr) {
            webkit_settings_set_enable_write_console_messages_to_stdout(
                webkit_web_view_get_settings(view), TRUE);
        }
        // The view's policy and load handlers get this Impl, which outlives the view because
        // wind_down destroys the window first.
        g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
        open_file_windows(view);
        g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
        link->view = view;
    }

    // The page starts loading before the window is shown, and is shown only when the configuration
    // asks.
    void build_window() {
        const WindowConfig& config = context.window;
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), static_cast<gint>(config.width),
                                    static_cast<gint>(config.height));
        GdkGeometry geometry{};
        geometry.min_width = static_cast<gint>(config.min_width);
        geometry.min_height = static_cast<gint>(config.min_height);
        // Only the minimum size is hinted; the default size is the window's starting size, not a
        // limit.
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

    std::filesystem::path tray_icon_folder() const {
        // The runtime folder the tray's icon files go to, named after the program's identifier.
        return fs::path(g_get_user_runtime_dir()) / identity::kIdentifier;
    }

    // The Application must exist before build_window, since the scheme and the bridge are given a
    // reference to it.
    int run(const StartUp& start_up) {
        application =
            std::make_unique<Application>(state, commands, context.grant, plugins, events);
        tray = std::make_unique<platform::tray::Tray>();
        event_pump = std::make_unique<EventPump>(events, link);

        // The window exists before start_up runs, so the start-up work can build the tray and hand
        // jobs to the command thread.
        build_window();

        int status = 0;
        if (auto setup = start_up(); !setup) {
            print_line(stderr, fmt::format("Failed to setup app: {}", setup.error().message));
            status = kSetupFailed;
        } else if (!application->start_command_thread()) {
            print_line(stderr, "error while building Kithward: no command thread could be started");
            status = kSetupFailed;
        } else {
            if (probe != nullptr)
                probe->started(*this);
            if (!quitting)
                gtk_main();
            if (probe != nullptr)
                probe->stopping();
            status = exit_status;
        }
        // Reached on every path, failed start-up included, so everything run created is released
        // before it returns.
        wind_down();
        return status;
    }

    // The event pump goes first so that no event reaches the link while the window and Application
    // are being torn down.
    void wind_down() {
        event_pump.reset();
        if (window != nullptr)
            gtk_widget_destroy(window);  // clears view and link
        // The command running and the tasks still running ("open_workspace") finish before
        // the program goes on; their answers have no page to go to any more, and calls
        // still queued are refused.
        application.reset();
        tray.reset();
        // The content manager and context references taken in build_web_view are dropped last,
        // after the view that used them.
        if (content != nullptr)
            g_object_unref(content);
        content = nullptr;
        if (web_context != nullptr)
            g_object_unref(web_context);
        web_context = nullptr;
    }
};

// Builds the Impl only; nothing is shown and no thread starts until run.
WindowMode::WindowMode(const AppState& state, const dispatch::Dispatcher& commands,
                       const ShellContext& context, std::shared_ptr<EventHub> events,
                       WindowProbe* probe)
    : impl_(std::make_unique<Impl>(state, commands, context, std::move(events), probe)) {}

WindowMode::~WindowMode() = default;

int WindowMode::run(const StartUp& start_up) {
    return impl_->run(start_up);
}

// Dereferences the tray that run creates, so it is valid only during the start-up work or the main
// loop.
kithward_core::Result<void> WindowMode::setup_tray() {
    return platform::tray::setup_tray(*impl_->tray, *impl_, impl_->tray_icon_folder());
}

// The job joins the Application's call queue ahead of the page's calls, so it too needs run to
// have created the Application.
void WindowMode::run_before_calls(std::function<void()> job) {
    impl_->application->run_in_turn(std::move(job));
}

bool WindowMode::restart_requested() const {
    return impl_->restart_wanted.load();
}

}  // namespace kithward_lib::shell::window
