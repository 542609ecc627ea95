/*
 * Collects the UUIDs an interaction document links to. Persons come from the "people" object list
 * through the header's visitor. Organization and project ids come from a field that is either an
 * array of strings or one comma-separated string. Entries that do not parse are skipped, not
 * treated as errors.
 */
#include "app/commands/domain/references.hpp"

#include "core/text/text.hpp"

namespace kithward_lib::commands::domain {

namespace json = kithward_core::json;
using common::field;
using common::parse_uuid;
using core_ws::EntityDocument;
using kithward_core::Uuid;

std::vector<Uuid> person_references(const EntityDocument& interaction) {
    std::vector<Uuid> ids;
    // Answering true never stops the visitor, so every readable reference is gathered.
    visit_person_references(interaction, [&](const Uuid& id) {
        ids.push_back(id);
        return true;
    });
    return ids;
}

std::vector<Uuid> id_list_references(const EntityDocument& interaction, std::string_view key) {
    std::vector<Uuid> ids;
    const json::Value* value = field(interaction, key);
    if (value == nullptr) {
        return ids;
    }
    if (const json::Array* array = value->if_array()) {
        for (const json::Value& element : *array) {
            const auto* text = element.if_string();
            if (text == nullptr) {
                continue;
            }
            if (auto id = parse_uuid(*text)) {
                ids.push_back(*id);
            }
        }
    } else if (const auto* text = value->if_string()) {
        // Each piece up to the next comma is trimmed and parsed. "u1, ,u2" gives the pieces u1,
        // blank and u2, and the blank piece fails to parse and is dropped.
        std::string_view rest = *text;
        for (;;) {
            const std::size_t comma = rest.find(',');
            if (auto id =
                    parse_uuid(kithward_core::text::trim_white_space(rest.substr(0, comma)))) {
                ids.push_back(*id);
            }
            // With no comma left, substr took the whole rest as the last piece.
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    return ids;
}

}  // namespace kithward_lib::commands::domain
