// A small graph of persons and relationships for the relationship and network-statistics
// tests, written through the durable write like any command would. Its ends take every
// form a stored reference may have: canonical, upper-case and braced UUID text, text that
// is not a UUID, a JSON integer, and a person deleted after the relationship was made.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "core/json/json.hpp"
#include "core/uuid/uuid.hpp"
#include "tests/app/commands/command_fixture.hpp"

namespace kithward_test {

class PeopleGraphFixture : public CommandFixture {
  protected:
    struct Entity {
        kithward_core::Uuid id;
        std::int64_t number = 0;
    };

    void SetUp() override {
        CommandFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        namespace ws = kithward_core::workspace;
        namespace json = kithward_core::json;
        alice = person({{"name", json::Value("Alice")}, {"title", json::Value("CTO")}});
        bob = person({{"name", json::Value("Bob")}, {"title", json::Value("")}});
        carol = person({{"name", json::Value("Carol")}});
        dave = person({{"name", json::Value("Dave")}});
        nameless = person({{"nickname", json::Value("no name field")}});
        zed = person({{"name", json::Value("Zed")}});

        std::string upper_bob = bob.id.to_string();
        for (char& c : upper_bob) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // Ids fix the scan order: r1 first, r7 last.
        r1 = link(1, text(alice), text(bob), "朋友");
        r2 = link(2, text(alice), text(carol), "朋友");
        r3 = link(3, text(alice), text(alice), "同事");
        r4 = link(4, text(bob), text(dave), "同事");
        r5 = link(5, json::Value("not-a-uuid"), text(carol), std::nullopt);
        r6 = link(6, json::Value(alice.number), text(bob), "Friend");
        r7 = link(7, json::Value(upper_bob), json::Value("{" + carol.id.to_string() + "}"),
                  "friend");

        auto deleted = kithward_lib::commands::common::delete_entity_by_number(
            state(), ws::EntityKind::Person, dave.number, "人物不存在。");
        ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
    }

    static kithward_core::json::Value text(const Entity& p) {
        return kithward_core::json::Value(p.id.to_string());
    }

    Entity person(kithward_core::json::Object fields) {
        auto document = put(kithward_core::workspace::EntityKind::Person, std::move(fields));
        return Entity{document.envelope.id,
                      kithward_lib::commands::common::local_id(document.envelope.id)};
    }

    Entity link(int order, kithward_core::json::Value source, kithward_core::json::Value target,
                std::optional<std::string> relation_type) {
        namespace json = kithward_core::json;
        json::Object fields;
        fields.emplace("source_person_id", std::move(source));
        fields.emplace("target_person_id", std::move(target));
        if (relation_type) {
            fields.emplace("relation_type", *relation_type);
        }
        auto id =
            kithward_core::Uuid::parse(fmt::format("{:08x}-0000-4000-8000-000000000000", order));
        auto document =
            put(kithward_core::workspace::EntityKind::Relationship, std::move(fields), *id);
        return Entity{document.envelope.id,
                      kithward_lib::commands::common::local_id(document.envelope.id)};
    }

    Entity alice, bob, carol, dave, nameless, zed;
    Entity r1, r2, r3, r4, r5, r6, r7;
};

}  // namespace kithward_test
