// Writes to stored documents through the durable write, as the commands make them, for
// tests that compare what is kept after each kind of write with what a fresh scan gives.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "app/state/app_state.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/workspace/types.hpp"

namespace kithward_test {

// Writes `fields` over the stored document `document` names, through the durable update.
inline void change(const kithward_lib::AppState& state, kithward_core::workspace::EntityKind kind,
                   const kithward_core::workspace::EntityDocument& document,
                   kithward_core::json::Object fields) {
    namespace common = kithward_lib::commands::common;
    auto workspace = common::scan_workspace(state);
    ASSERT_TRUE(workspace.has_value());
    const auto* scanned = workspace->find(kind, document.envelope.id);
    ASSERT_NE(scanned, nullptr);
    auto mutation =
        common::update_mutation(*scanned, common::actor(state), kithward_core::time::now());
    for (auto& [key, value] : fields)
        mutation.set_field(key, std::move(value));
    auto written = common::write_update(
        state, kind, *scanned, std::move(mutation),
        [](const kithward_core::workspace::EntityDocument&) { return common::Empty{}; });
    ASSERT_TRUE(written.has_value()) << written.error().message;
}

inline void remove(const kithward_lib::AppState& state, kithward_core::workspace::EntityKind kind,
                   const kithward_core::workspace::EntityDocument& document) {
    namespace common = kithward_lib::commands::common;
    auto workspace = common::scan_workspace(state);
    ASSERT_TRUE(workspace.has_value());
    const auto* scanned = workspace->find(kind, document.envelope.id);
    ASSERT_NE(scanned, nullptr);
    auto deleted = common::delete_entity(state, kind, *scanned);
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
}

}  // namespace kithward_test
