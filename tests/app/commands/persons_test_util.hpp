// What the person command tests share: readers of UUIDs, JSON and payloads written as text,
// and the fixture over a real workspace that writes and reads persons.
#pragma once

#include "app/commands/people/persons.hpp"
#include "tests/app/commands/command_fixture.hpp"
#include "tests/support/json_text.hpp"

namespace kithward_lib::commands::persons::persons_test {

using namespace kithward_test::short_names;
using kithward_test::parse_json;

// Parses a UUID written in the test. Text that does not parse fails the test but still returns a
// default Uuid, so the test runs on to its next expectation instead of stopping here.
inline Uuid uuid(std::string_view text) {
    auto parsed = Uuid::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Uuid{});
}

// Fields written as JSON text, as an entity file would hold them.
inline json::Object fields(std::string_view text) {
    // Any text that is not a JSON object fails the test, with the text attached, and yields an
    // empty object.
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value() && value->is_object()) << text;
    return value && value->is_object() ? *value->if_object() : json::Object{};
}

// Reads the text as a PersonPayload through read_record, so the payload goes through the same
// reading step the commands use. A read error fails the test with its message and yields a default
// payload.
inline PersonPayload payload(std::string_view text) {
    auto read = common::read_record<PersonPayload>(parse_json(text));
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message);
    return read.value_or(PersonPayload{});
}

template <typename T>
inline std::string text(const T& value) {
    // Renders a reply through reply_json, so whole replies and records can be compared as single
    // strings.
    return json::to_string(common::reply_json(value));
}

inline std::string text_of(const json::Object& object) {
    return json::to_string(json::Value(object));
}

// ---------------------------------------------------------------------------------------

class PersonsTest : public kithward_test::CommandFixture {
  protected:
    // Writes a person whose fields are given as JSON text. The id is optional, so a case can fix
    // the UUID when it matters.
    ws::EntityDocument person(std::string_view fields_json, std::optional<Uuid> id = std::nullopt) {
        return put(ws::EntityKind::Person, fields(fields_json), id);
    }

    // The number the person commands take for this document, derived from its UUID by local_id.
    static std::int64_t number(const ws::EntityDocument& document) {
        return common::local_id(document.envelope.id);
    }

    // Reads the stored file again together with its version. Tests can then check what was really
    // written and its revision, not only what a reply reported.
    ws::VersionedEntity stored(const Uuid& id) {
        auto read = state().workspace.with_storage([&](const ws::WorkspaceStorage& storage) {
            return storage.read_entity_with_version(
                ws::entity_relative_path(ws::EntityKind::Person, id));
        });
        EXPECT_TRUE(read.has_value()) << read.error().message;
        return read.value_or(ws::VersionedEntity{});
    }

    // Collects the item names in page order, so a listing can be compared as one vector.
    template <typename Item>
    std::vector<std::string> names(const PaginatedResponse<Item>& page) {
        std::vector<std::string> out;
        for (const auto& item : page.items) {
            out.push_back(item.name);
        }
        return out;
    }
};

}  // namespace kithward_lib::commands::persons::persons_test
