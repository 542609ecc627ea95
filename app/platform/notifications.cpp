/*
 * Holds the notification parts that need no desktop service: reporting a poster's failure on
 * standard error, and the recording notifier that stores each notification under its mutex.
 */
#include "app/platform/notifications.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

namespace kithward_lib::platform::notifications {

void send_notification(std::string_view title, std::string_view body, const Poster& poster) {
    if (auto posted = poster(title, body); !posted) {
        const std::string line = fmt::format("发送系统通知失败：{}\n", posted.error().message);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

void RecordingNotifier::show(std::string_view title, std::string_view body) {
    std::lock_guard lock(mutex_);
    shown_.push_back({std::string(title), std::string(body)});
}

std::vector<RecordingNotifier::Shown> RecordingNotifier::shown() const {
    // Returns a copy made under the lock, so readers never race with show on other threads.
    std::lock_guard lock(mutex_);
    return shown_;
}

}  // namespace kithward_lib::platform::notifications
