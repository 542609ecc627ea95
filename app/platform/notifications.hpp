// Desktop notifications through the desktop's notification service (libnotify over D-Bus).
// A service for the commands: send_notification waits until the service has taken the
// notification, on the calling thread, and never fails its caller. The commands reach it
// through the Notifier that start-up stores in the application state: the desktop one in
// the native window, a recording one in browser mode (no desktop of the user's to show
// it on) and in tests. Thread-safe. The service's side (send_notification without a
// poster, body_for_service, DesktopNotifier: notification_service.cpp) is built into the
// desktop module (app/shell/desktop_module.hpp) with the window, so browser mode maps
// neither libnotify nor GLib.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace kithward_lib::platform::notifications {

// Hands one notification to the notification service: nothing, or why it cannot be shown.
using Poster =
    std::function<kithward_core::Result<void>(std::string_view title, std::string_view body)>;

// Shows `title` and `body` whole (quotes, backslashes, angle brackets and line ends as
// they are). When the notification cannot be shown, prints "发送系统通知失败：{}" with
// the reason as one line on standard error; the caller learns nothing.
void send_notification(std::string_view title, std::string_view body);

// The same through another poster (tests).
void send_notification(std::string_view title, std::string_view body, const Poster& poster);

// The body as a notification service must receive it to show `body` literally: services
// that read markup in bodies (capability "body-markup") get `&`, `<`, `>`, `'` and `"`
// escaped; others get the text unchanged. Invalid UTF-8 becomes U+FFFD either way, since
// D-Bus carries only valid UTF-8.
std::string body_for_service(std::string_view body, bool service_reads_markup);

// Where the commands' notifications go. show() never fails its caller.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual void show(std::string_view title, std::string_view body) = 0;
};

// Through send_notification above.
class DesktopNotifier final : public Notifier {
  public:
    void show(std::string_view title, std::string_view body) override;
};

// Keeps each notification it is asked to show, whole, in order; shows nothing.
class RecordingNotifier final : public Notifier {
  public:
    struct Shown {
        std::string title;
        std::string body;
        bool operator==(const Shown&) const = default;
    };

    void show(std::string_view title, std::string_view body) override;
    std::vector<Shown> shown() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
};

}  // namespace kithward_lib::platform::notifications
