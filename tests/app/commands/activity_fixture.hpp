// The command fixture with what the interaction, reminder and today tests add: entities
// put by kind with a name, an entity's number, its JSON file parsed, and the folder taken
// away (writes then wait in the outbox) and brought back. One per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "core/json/json.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"
#include "tests/app/commands/command_fixture.hpp"

namespace kithward_test {

class ActivityFixture : public CommandFixture {
  protected:
    // The id of a new entity holding only `fields`.
    kithward_core::Uuid put_id(kithward_core::workspace::EntityKind kind,
                               kithward_core::json::Object fields) {
        return put(kind, std::move(fields)).envelope.id;
    }
    // A person, organization or project with just a name.
    kithward_core::Uuid named(kithward_core::workspace::EntityKind kind, std::string name) {
        kithward_core::json::Object fields;
        fields.emplace("name", std::move(name));
        return put_id(kind, std::move(fields));
    }

    static std::int64_t number(const kithward_core::Uuid& id) {
        return kithward_lib::commands::common::local_id(id);
    }

    // A JSON entity file parsed (keys sorted); empty when it cannot be read.
    kithward_core::json::Object read_json(kithward_core::workspace::EntityKind kind,
                                          const kithward_core::Uuid& id) const {
        auto parsed = kithward_core::json::parse(read(file_of(kind, id)));
        EXPECT_TRUE(parsed.has_value()) << file_of(kind, id);
        const auto* object = parsed ? parsed->if_object() : nullptr;
        return object != nullptr ? *object : kithward_core::json::Object{};
    }
    void write_json(kithward_core::workspace::EntityKind kind, const kithward_core::Uuid& id,
                    const kithward_core::json::Object& content) const {
        user_.home().write_file(
            std::filesystem::relative(file_of(kind, id), user_.place("")).string(),
            kithward_core::json::to_pretty_string(content));
    }

    // The ids of the scanned documents of one kind, in scan order.
    std::vector<kithward_core::Uuid> ids_of(kithward_core::workspace::EntityKind kind) {
        std::vector<kithward_core::Uuid> ids;
        auto scanned = kithward_lib::commands::common::scan_workspace(state());
        EXPECT_TRUE(scanned.has_value());
        if (scanned) {
            for (const auto* document : scanned->of_kind(kind)) {
                ids.push_back(document->envelope.id);
            }
        }
        return ids;
    }

    void take_folder_away() { std::filesystem::rename(root(), user_.place("vault-away")); }
    void bring_folder_back() { std::filesystem::rename(user_.place("vault-away"), root()); }
};

}  // namespace kithward_test
