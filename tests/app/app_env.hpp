// Shared pieces of the application tests: a recording event sink and a per-test "user"
// with its own configuration and cache folders, so that every AppState a test makes reads
// and writes only beneath a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/state/app_state.hpp"
#include "app/state/events.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"
#include "tests/support/temp_workspace.hpp"

namespace kithward_test {

struct RecordedEvent {
    std::string name;
    kithward_core::json::Value payload;
};

// Keeps every event; safe to emit from the bridge thread while a test waits.
class RecordingSink : public kithward_lib::EventSink {
  public:
    void emit(std::string_view name, const kithward_core::json::Value& payload) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(name), payload});
        }
        arrived_.notify_all();
    }

    // Waits until at least `count` events arrived or `timeout` passed; answers a copy.
    std::vector<RecordedEvent> wait_for(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
        return events_;
    }

    std::vector<RecordedEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<RecordedEvent> events_;
};

// The per-user folders of one simulated user.
class UserFolders {
  public:
    std::filesystem::path config_dir() const { return home_.path("config"); }
    std::filesystem::path cache_dir() const { return home_.path("cache"); }
    std::filesystem::path selection_file() const {
        return config_dir() / "workspace-selection.json";
    }
    std::filesystem::path legacy_database() const { return config_dir() / "kithward.db"; }
    std::filesystem::path cache_database() const { return cache_dir() / "workspace-cache.sqlite3"; }
    // A folder beneath the user's temporary home for workspaces.
    std::filesystem::path place(std::string_view relative) const { return home_.path(relative); }
    const TempWorkspace& home() const { return home_; }

    // A state as start-up leaves it before the reopen: cache path set, selection file
    // configured (which must succeed), the sink as its application handle. Watchers poll
    // fast so that tests need not wait seconds.
    std::unique_ptr<kithward_lib::AppState> make_state(
        std::shared_ptr<RecordingSink> sink = nullptr) const {
        auto state = std::make_unique<kithward_lib::AppState>(std::chrono::milliseconds(50));
        if (sink)
            state->set_app_handle(sink);
        state->set_cache_db_path(cache_database());
        auto configured = state->configure_workspace_selection_file(selection_file());
        EXPECT_TRUE(configured.has_value()) << configured.error().message;
        return state;
    }

  private:
    TempWorkspace home_{TempWorkspace::Manifest::None};
};

// The short names the application tests give what they use most, written once: a test's
// helpers take them in with `using namespace kithward_test::short_names;`.
namespace short_names {
namespace fs = std::filesystem;
namespace json = kithward_core::json;
namespace time = kithward_core::time;
namespace ws = kithward_core::workspace;
using kithward_core::ErrorCode;
using kithward_core::Uuid;
using kithward_core::workspace::EntityKind;
using kithward_test::RecordingSink;
using kithward_test::TempWorkspace;
using kithward_test::UserFolders;
}  // namespace short_names

}  // namespace kithward_test
