// A real workspace for command handler tests: a simulated user's folders, a state with the
// workspace "vault" created and open, and small helpers to put entities into it the way a
// command would (through the durable write) or the way another program would (straight
// into the folder). One per test; not shared between threads.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands/people/persons.hpp"
#include "app/commands/shared/common.hpp"
#include "app/commands/workspace/workspace.hpp"
#include "core/json/json.hpp"
#include "core/os/os.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/storage.hpp"
#include "tests/app/app_env.hpp"

namespace kithward_test {

class CommandFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        state_ = user_.make_state();
        auto created = kithward_lib::commands::workspace::create_workspace(user_.place("").string(),
                                                                           "vault", *state_);
        ASSERT_TRUE(created.has_value()) << created.error().message;
    }

    kithward_lib::AppState& state() { return *state_; }
    std::filesystem::path root() const { return user_.place("vault"); }

    // Writes a new entity of `kind` with `fields` through the durable write; `id` when
    // given, else a random one. Answers the document as written.
    kithward_core::workspace::EntityDocument put(
        kithward_core::workspace::EntityKind kind, kithward_core::json::Object fields,
        std::optional<kithward_core::Uuid> id = std::nullopt) {
        return put_into(*state_, kind, std::move(fields), id);
    }
    // The same into the workspace `state` has open.
    static kithward_core::workspace::EntityDocument put_into(
        const kithward_lib::AppState& state, kithward_core::workspace::EntityKind kind,
        kithward_core::json::Object fields, std::optional<kithward_core::Uuid> id = std::nullopt) {
        namespace common = kithward_lib::commands::common;
        auto mutation =
            common::new_entity_mutation(kind, common::actor(state), kithward_core::time::now());
        if (id) {
            mutation.envelope.id = *id;
        }
        for (auto& [key, value] : fields) {
            mutation.set_field(key, std::move(value));
        }
        auto document = mutation.materialize();
        auto written = common::write_entity_durably(
            state, kind, std::move(mutation), kithward_core::workspace::WritePrecondition::absent(),
            common::Empty{});
        EXPECT_TRUE(written.has_value()) << written.error().message;
        return document;
    }

    std::filesystem::path file_of(kithward_core::workspace::EntityKind kind,
                                  const kithward_core::Uuid& id) const {
        return root() / kithward_core::workspace::entity_relative_path(kind, id);
    }

    std::string read(const std::filesystem::path& path) const {
        auto bytes = kithward_core::os::read_file(path);
        EXPECT_TRUE(bytes.has_value());
        return bytes ? *bytes : std::string();
    }

    // A stored file's text with what differs from run to run named instead: each UUID as
    // <uuid-N> in the order it first appears, each time as <time>. What a write stores can
    // then be compared byte for byte with the text it must be.
    static std::string masked(const std::string& text) {
        static const std::regex kUuid(
            "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
        static const std::regex kTime(
            "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+(Z|[+-][0-9]{2}:[0-9]{2})");
        std::map<std::string, std::size_t> labels;
        std::string out;
        std::size_t from = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), kUuid);
             it != std::sregex_iterator(); ++it) {
            out.append(text, from, static_cast<std::size_t>(it->position()) - from);
            auto [label, added] = labels.emplace(it->str(), labels.size() + 1);
            out += "<uuid-" + std::to_string(label->second) + ">";
            from = static_cast<std::size_t>(it->position() + it->length());
        }
        out.append(text, from);
        return std::regex_replace(out, kTime, "<time>");
    }

    UserFolders user_;
    std::unique_ptr<kithward_lib::AppState> state_;
};

// A person payload read from JSON text as the command's argument reader reads it.
inline kithward_lib::commands::persons::PersonPayload person_payload(std::string_view text) {
    namespace common = kithward_lib::commands::common;
    auto value = kithward_core::json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    auto read = common::read_record<kithward_lib::commands::persons::PersonPayload>(
        value.value_or(kithward_core::json::Value()));
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message);
    return read.value_or(kithward_lib::commands::persons::PersonPayload{});
}

}  // namespace kithward_test
