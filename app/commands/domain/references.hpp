// How an interaction's file names the persons, organizations and projects it links: by
// UUID text only, never by number, in stored order, duplicates kept. The interaction
// commands resolve them, and the interactions' facts kept beside the scan index them, so
// the readers live here, below every feature. Pure functions of one document; thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "app/commands/shared/common.hpp"
#include "core/json/json.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::domain {

// Calls `visit(uuid)` for each readable "people" reference in stored order until it
// answers false.
template <typename Visit>
void visit_person_references(const core_ws::EntityDocument& interaction, Visit visit) {
    const kithward_core::json::Array* array = common::array_field(interaction, "people");
    if (array == nullptr) {
        return;
    }
    for (const kithward_core::json::Value& element : *array) {
        const kithward_core::json::Value* person_id = element.find("person_id");
        const auto* text = person_id != nullptr ? person_id->if_string() : nullptr;
        if (text == nullptr) {
            continue;
        }
        if (auto id = common::parse_uuid(*text); id && !visit(*id)) {
            return;
        }
    }
}

// "people": the elements that are objects whose "person_id" string parses as a UUID.
std::vector<kithward_core::Uuid> person_references(const core_ws::EntityDocument& interaction);
// "organization_ids" / "project_ids": an array's string elements that parse as UUIDs, or
// one string split at commas with each piece trimmed. Never a number.
std::vector<kithward_core::Uuid> id_list_references(const core_ws::EntityDocument& interaction,
                                                    std::string_view key);

}  // namespace kithward_lib::commands::domain
