// The self-updater as the shell's plug-in commands, the same in the window and in browser
// mode:
//   "plugin:updater|check" {timeout?: ms}: null when the running version is the newest,
//       else {rid, currentVersion, version, date, body}
//   "plugin:updater|download" {rid, onEvent: channel, timeout?: ms}: null once the package
//       is downloaded and its signature checked; meanwhile the event "updater-download"
//       carries {channel, event: "Started", data: {contentLength}}, then
//       {channel, event: "Progress", data: {chunkLength}} (at most ten a second), then
//       {channel, event: "Finished", data: {}}
//   "plugin:updater|install" {rid}: null once the new program and module are in place
//   "plugin:updater|download_and_install" {rid, onEvent, timeout?}: both in turn
//   "plugin:resources|close" {rid}: null; the update's files are removed
// Failures reject with a sentence for the user. The network and the disk work run on
// threads of the plug-in's own, so the calling thread (the window's main loop) never waits:
// at most kMaxWorkers at once (a call beyond them is refused, never left to pile up
// threads), each transfer within a time-out the page may shorten but never lengthen past
// its ceiling; the destructor cancels what still runs and waits for it. The shell hands the plug-in
// its settings (shell/context.hpp: updater_settings) and a table to add its rows to; the updater
// knows nothing else of the shell.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/dispatch/dispatcher.hpp"
#include "app/state/events.hpp"
#include "app/updater/updater.hpp"

namespace kithward_lib::updater {

// The name of the download's progress event.
inline constexpr std::string_view kDownloadEvent = "updater-download";

// The plug-in's threads at most: a check, a download, an install and a close fit at once.
inline constexpr std::size_t kMaxWorkers = 4;
// The time-outs of a check and a download: the page's own (in ms), none or a non-positive
// one giving the default, a longer one the ceiling.
inline constexpr auto kCheckTimeout = std::chrono::milliseconds(15'000);
inline constexpr auto kMaxCheckTimeout = std::chrono::milliseconds(60'000);
inline constexpr auto kDownloadTimeout = std::chrono::milliseconds(600'000);
inline constexpr auto kMaxDownloadTimeout = std::chrono::milliseconds(1'800'000);
std::chrono::milliseconds bounded_timeout(std::optional<std::int64_t> given,
                                          std::chrono::milliseconds fallback,
                                          std::chrono::milliseconds ceiling);

class UpdaterPlugin {
  public:
    UpdaterPlugin(Settings settings, std::shared_ptr<EventSink> events);
    ~UpdaterPlugin();
    UpdaterPlugin(const UpdaterPlugin&) = delete;
    UpdaterPlugin& operator=(const UpdaterPlugin&) = delete;

    // Adds the rows above; the plug-in must outlive the table.
    void add_to(dispatch::Dispatcher& table);

  private:
    // Runs `work` on a thread of its own with the call, or refuses the call when
    // kMaxWorkers are busy.
    void run(dispatch::Call call, std::function<void(const dispatch::Call&)> work);

    Updater updater_;
    std::shared_ptr<EventSink> events_;
    std::mutex mutex_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> workers_;
};

}  // namespace kithward_lib::updater
