// A fixture for the entity command tests: a user with an open workspace, ways to put
// entities into it as any program might have written them (fields set as given, written
// through the durable write), to read its files back, and to take the folder away so that
// writes wait in the outbox. One per test; not shared between threads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands/common.hpp"
#include "app/commands/workspace.hpp"
#include "app/state.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "core/workspace/types.hpp"
#include "tests/app/app_env.hpp"

namespace kithward_test {

class EntityWorkspace {
  public:
    EntityWorkspace() : state_(user_.make_state()) {
        auto created = kithward_lib::commands::workspace::create_workspace(
            user_.place("").string(), "vault", *state_);
        EXPECT_TRUE(created.has_value()) << created.error().message;
    }

    kithward_lib::AppState& state() { return *state_; }
    std::filesystem::path root() const { return user_.place("vault"); }

    // Writes a new entity of `kind` with exactly `fields` (and `revision` 1) and answers its
    // id. Fails the test when the write is refused.
    kithward_core::Uuid put(kithward_core::workspace::EntityKind kind,
                            kithward_core::json::Object fields) {
        namespace common = kithward_lib::commands::common;
        auto mutation = common::new_entity_mutation(kind, *kithward_core::Uuid::parse(state_->device_id),
                                                    kithward_core::time::now());
        for (auto& [key, value] : fields) {
            mutation.set_field(key, std::move(value));
        }
        const kithward_core::Uuid id = mutation.envelope.id;
        auto written = common::write_entity_durably(*state_, kind, std::move(mutation),
                                                    kithward_core::workspace::WritePrecondition::absent(),
                                                    common::Empty{});
        EXPECT_TRUE(written.has_value()) << written.error().message;
        return id;
    }

    // The page's number of an entity.
    static std::int64_t number(const kithward_core::Uuid& id) {
        return kithward_lib::commands::common::local_id(id);
    }

    // The relative path of an entity's file, "reminders/<uuid>.json" and the like.
    static std::string file_of(std::string_view directory, const kithward_core::Uuid& id,
                               std::string_view extension) {
        return std::string(directory) + "/" + id.to_string() + std::string(extension);
    }

    std::string read(std::string_view relative) const {
        return user_.home().read_file("vault/" + std::string(relative));
    }
    bool exists(std::string_view relative) const {
        return user_.home().exists("vault/" + std::string(relative));
    }
    // A JSON entity file parsed (keys sorted).
    kithward_core::json::Object read_json(std::string_view relative) const {
        auto parsed = kithward_core::json::parse(read(relative));
        EXPECT_TRUE(parsed.has_value()) << relative;
        const auto* object = parsed ? parsed->if_object() : nullptr;
        return object != nullptr ? *object : kithward_core::json::Object{};
    }
    void write(std::string_view relative, std::string_view bytes) const {
        user_.home().write_file("vault/" + std::string(relative), bytes);
    }

    // Moves the folder away (writes are queued) and back.
    void take_folder_away() { std::filesystem::rename(root(), user_.place("vault-away")); }
    void bring_folder_back() { std::filesystem::rename(user_.place("vault-away"), root()); }

  private:
    UserFolders user_;
    std::unique_ptr<kithward_lib::AppState> state_;
};

}  // namespace kithward_test
