// The desktop notification service (libnotify), built into the desktop module only: browser
// mode shows no notification and maps neither libnotify nor GLib.
#include "app/platform/notifications.hpp"

#include <libnotify/notify.h>

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

namespace kithward_lib::platform::notifications {

namespace {

std::string valid_utf8(std::string_view text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

bool service_reads_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* cap = caps; cap != nullptr; cap = cap->next) {
        if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0)
            markup = true;
    }
    g_list_free_full(caps, g_free);
    return markup;
}

// libnotify keeps process-wide state that notify_init sets up; one notification at a time
// also keeps two commands' notifications from racing over it.
std::mutex libnotify_mutex;

kithward_core::Result<void> post_with_libnotify(std::string_view title, std::string_view body) {
    std::lock_guard lock(libnotify_mutex);
    if (!notify_is_initted() && !notify_init("Kithward")) {
        return std::unexpected(
            kithward_core::AppError::unsupported("the notification service cannot be reached"));
    }
    const std::string summary = valid_utf8(title);
    const std::string text = body_for_service(body, service_reads_markup());
    NotifyNotification* notification =
        notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    // Lets the service show the icon of the installed desktop entry.
    notify_notification_set_hint_string(notification, "desktop-entry", "kithward");
    GError* error = nullptr;
    const bool shown = notify_notification_show(notification, &error);
    g_object_unref(notification);
    if (!shown) {
        std::string reason = error != nullptr ? error->message : "the service refused it";
        g_clear_error(&error);
        return std::unexpected(kithward_core::AppError::internal(reason));
    }
    return {};
}

}  // namespace

void send_notification(std::string_view title, std::string_view body) {
    send_notification(title, body, post_with_libnotify);
}

std::string body_for_service(std::string_view body, bool service_reads_markup) {
    std::string text = valid_utf8(body);
    if (!service_reads_markup)
        return text;
    gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

void DesktopNotifier::show(std::string_view title, std::string_view body) {
    send_notification(title, body);
}

}  // namespace kithward_lib::platform::notifications
