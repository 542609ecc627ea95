/*
 * Exposes the updater as dispatcher commands whose work runs off the calling thread. add_to()
 * registers handlers that parse arguments and pass the call to run(). Under mutex_, run() reaps
 * finished threads, refuses the call when kMaxWorkers still run, and otherwise starts a thread
 * that performs the work and settles the call. Downloads report progress through ProgressEvents,
 * which batches byte counts into throttled events. Failures reach the page through refuse() as
 * error objects. The destructor cancels the updater, then joins every recorded thread.
 */
#include "app/updater/plugin.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/dispatch/args.hpp"
#include "app/dispatch/binding.hpp"
#include "app/dispatch/error.hpp"

namespace kithward_lib::updater {

namespace {

namespace json = kithward_core::json;
namespace args = dispatch::args;
namespace binding = dispatch::binding;
using Clock = std::chrono::steady_clock;

constexpr auto kProgressPeriod = std::chrono::milliseconds(100);

// Only 1 to UINT32_MAX is accepted. Zero, negatives and larger numbers are refused with
// kUnknownHandle, while non-integers keep read_i64's own error.
args::ArgResult<std::uint32_t> read_handle(const json::Value& value) {
    auto number = args::read_i64(value);
    if (!number)
        return std::unexpected(number.error());
    if (*number <= 0 || *number > UINT32_MAX)
        return args::refuse(kUnknownHandle);
    return static_cast<std::uint32_t>(*number);
}

// Sends a download's progress to the page, a "Progress" at most every kProgressPeriod.
class ProgressEvents {
  public:
    ProgressEvents(std::shared_ptr<EventSink> events, std::string channel)
        : events_(std::move(events)), channel_(std::move(channel)) {}

    // The callbacks capture this, so the object must outlive every call to them. The worker keeps
    // it on its stack across the whole download.
    transfer::Progress progress() {
        transfer::Progress progress;
        // An unknown length is sent as null. last_ is reset here, so the first Progress waits a
        // full period after Started.
        progress.started = [this](std::optional<std::uint64_t> length) {
            json::Record data;
            data.add("contentLength",
                     length ? json::Value(static_cast<std::int64_t>(*length)) : json::Value());
            send("Started", json::Value(std::move(data)));
            last_ = Clock::now();
        };
        // Bytes build up in pending_ until a chunk arrives 100 ms after the last event. Example:
        // 16 chunks of 8 KiB arrive within the period, then a 17th after it; that 17th chunk sends
        // one Progress of 139264 bytes.
        progress.received = [this](std::uint64_t bytes) {
            pending_ += bytes;
            if (Clock::now() - last_ >= kProgressPeriod)
                flush();
        };
        return progress;
    }

    // The remainder is flushed first, so the chunkLength values sum to all received bytes before
    // Finished.
    void finished() {
        flush();
        send("Finished", json::Value(json::Record()));
    }

  private:
    void flush() {
        // An empty batch sends nothing, so no zero-length Progress appears.
        if (pending_ == 0)
            return;
        json::Record data;
        data.add("chunkLength", json::Value(static_cast<std::int64_t>(pending_)));
        send("Progress", json::Value(std::move(data)));
        pending_ = 0;
        last_ = Clock::now();
    }
    void send(std::string_view event, json::Value data) {
        // Without a sink, events are dropped and the download still proceeds.
        if (!events_)
            return;
        json::Record payload;
        payload.add("channel", json::Value(channel_));
        payload.add("event", json::Value(std::string(event)));
        payload.add("data", std::move(data));
        events_->emit(kDownloadEvent, json::Value(std::move(payload)));
    }

    std::shared_ptr<EventSink> events_;
    std::string channel_;
    std::uint64_t pending_ = 0;
    Clock::time_point last_ = Clock::now();
};

}  // namespace

std::chrono::milliseconds bounded_timeout(std::optional<std::int64_t> given,
                                          std::chrono::milliseconds fallback,
                                          std::chrono::milliseconds ceiling) {
    // Example with the check limits: none, 0 or -5 give 15000 ms; 90000 gives the 60000 ceiling;
    // 5000 stays 5000.
    if (!given || *given <= 0)
        return fallback;
    return std::min(std::chrono::milliseconds(*given), ceiling);
}

namespace {

// An empty date or empty notes are sent as null, and the handle becomes the page's rid.
json::Value update_json(const Update& update) {
    json::Record record;
    record.add("rid", json::Value(static_cast<std::int64_t>(update.handle)));
    record.add("currentVersion", json::Value(update.current_version));
    record.add("version", json::Value(update.version));
    record.add("date", update.date.empty() ? json::Value() : json::Value(update.date));
    record.add("body", update.notes.empty() ? json::Value() : json::Value(update.notes));
    return json::Value(std::move(record));
}

// The updater's refusals reach the page as error objects (code, message, context), so that
// the page can name a failure's cause ("offline", "signature"…) in plain words.
void refuse(const dispatch::Call& call, kithward_core::AppError error) {
    call.reject(dispatch::CommandError::from(std::move(error)).to_json());
}

void answer(const dispatch::Call& call, kithward_core::Result<void> result) {
    if (result) {
        call.resolve(json::Value());
    } else {
        refuse(call, std::move(result.error()));
    }
}

}  // namespace

UpdaterPlugin::UpdaterPlugin(Settings settings, std::shared_ptr<EventSink> events)
    : updater_(std::move(settings)), events_(std::move(events)) {}

// Cancelling first lets running transfers stop early, so the joins do not wait out a whole
// download. The lock stops run from adding threads meanwhile.
UpdaterPlugin::~UpdaterPlugin() {
    updater_.cancel();
    std::lock_guard lock(mutex_);
    for (Worker& worker : workers_) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
}

void UpdaterPlugin::run(dispatch::Call call, std::function<void(const dispatch::Call&)> work) {
    std::lock_guard lock(mutex_);
    // Finished threads are joined and removed before counting, so only running ones hold a slot. A
    // finished thread stays recorded until the next run or the destructor.
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.done->load())
            return false;
        worker.thread.join();
        return true;
    });
    // The call is rejected at once rather than queued when four threads are still unfinished.
    if (workers_.size() >= kMaxWorkers) {
        refuse(call,
               kithward_core::AppError::unavailable("更新任务过多，请等当前任务结束后再试。"));
        return;
    }
    // done is shared with the thread and set only after work returns, so joining a thread that set
    // it waits only for its exit.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([work = std::move(work), call = std::move(call), done] {
                                  work(call);
                                  done->store(true);
                              }),
                              done});
}

void UpdaterPlugin::add_to(dispatch::Dispatcher& table) {
    table.add("plugin:updater|check",
              binding::answer_later(
                  [this](std::optional<std::int64_t> timeout, dispatch::Call call) {
                      run(std::move(call), [this, timeout](const dispatch::Call& call) {
                          // found is an error, an empty value when nothing newer exists, or the
                          // update. These become a rejection, null or the update record.
                          auto found = updater_.check(
                              bounded_timeout(timeout, kCheckTimeout, kMaxCheckTimeout));
                          if (!found) {
                              refuse(call, std::move(found.error()));
                          } else if (!*found) {
                              call.resolve(json::Value());
                          } else {
                              call.resolve(update_json(**found));
                          }
                      });
                  },
                  args::optional("timeout", args::read_i64)));

    auto download = [this](bool then_install) {
        return binding::answer_later(
            [this, then_install](std::uint32_t handle, std::optional<std::string> channel,
                                 std::optional<std::int64_t> timeout, dispatch::Call call) {
                // A missing onEvent becomes an empty channel; events are still sent under it.
                run(std::move(call), [this, then_install, handle, channel = channel.value_or(""),
                                      timeout](const dispatch::Call& call) {
                    // Started and Progress are sent from inside download; Finished is sent only if
                    // it succeeded.
                    ProgressEvents events(events_, channel);
                    auto done = updater_.download(
                        handle, bounded_timeout(timeout, kDownloadTimeout, kMaxDownloadTimeout),
                        events.progress());
                    if (done)
                        events.finished();
                    // Install runs only after a successful download, and its result replaces the
                    // download's, so one answer settles the call.
                    if (done && then_install)
                        done = updater_.install(handle);
                    answer(call, done);
                });
            },
            args::required("rid", read_handle), args::optional("onEvent", args::read_string),
            args::optional("timeout", args::read_i64));
    };
    table.add("plugin:updater|download", download(false));
    table.add("plugin:updater|download_and_install", download(true));

    table.add("plugin:updater|install", binding::answer_later(
                                            [this](std::uint32_t handle, dispatch::Call call) {
                                                run(std::move(call),
                                                    [this, handle](const dispatch::Call& call) {
                                                        answer(call, updater_.install(handle));
                                                    });
                                            },
                                            args::required("rid", read_handle)));

    table.add("plugin:resources|close", binding::answer_later(
                                            [this](std::uint32_t handle, dispatch::Call call) {
                                                // Removing the files may take a moment; not on the
                                                // caller's thread.
                                                run(std::move(call),
                                                    [this, handle](const dispatch::Call& call) {
                                                        // The call resolves with null whatever close did.
                                                        updater_.close(handle);
                                                        call.resolve(json::Value());
                                                    });
                                            },
                                            args::required("rid", read_handle)));
}

}  // namespace kithward_lib::updater
