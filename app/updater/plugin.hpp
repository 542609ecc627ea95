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
// threads of the plug-in's own, so the calling thread (the window's main loop) never waits;
// the destructor cancels what still runs and waits for it. The shell hands the plug-in its
// settings (shell/context.hpp: updater_settings) and a table to add its rows to; the
// updater knows nothing else of the shell.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/dispatch/dispatcher.hpp"
#include "app/state/events.hpp"
#include "app/updater/updater.hpp"

namespace kithward_lib::updater {

// The name of the download's progress event.
inline constexpr std::string_view kDownloadEvent = "updater-download";

class UpdaterPlugin {
  public:
    UpdaterPlugin(Settings settings, std::shared_ptr<EventSink> events);
    ~UpdaterPlugin();
    UpdaterPlugin(const UpdaterPlugin&) = delete;
    UpdaterPlugin& operator=(const UpdaterPlugin&) = delete;

    // Adds the rows above; the plug-in must outlive the table.
    void add_to(dispatch::Dispatcher& table);

  private:
    void run(std::function<void()> work);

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
