// The detail view of one person ("get_person_profile"): the person record with the
// person's first relationships and interactions in scan order and their counts. Part of
// the persons module; read-only; runs on the command thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/common.hpp"
#include "app/commands/persons.hpp"

namespace kithward_lib::commands::persons {

struct PersonBrief {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> title;
    std::optional<OrganizationBrief> organization;  // never filled
};
json::Value to_json(const PersonBrief& person);

struct PersonRelationshipItem {
    std::int64_t id = 0;
    std::string relation_type;
    std::int64_t strength = 3;
    std::string direction;
    std::optional<std::string> notes;
    PersonBrief other_person;
};
json::Value to_json(const PersonRelationshipItem& item);

struct ProfileInteraction {
    std::int64_t id = 0;
    std::string title;
    std::string interaction_type;
    std::optional<std::string> occurred_at;
    std::optional<std::string> summary;
    std::optional<std::string> mood;
};
json::Value to_json(const ProfileInteraction& interaction);

struct PersonProfileStats {
    std::int64_t relationship_count = 0;
    std::int64_t interaction_count = 0;
    std::int64_t pending_reminder_count = 0;
    std::int64_t archive_count = 0;
    std::int64_t project_count = 0;
    std::int64_t active_project_count = 0;
};
json::Value to_json(const PersonProfileStats& stats);

// The declared lists that this view never fills (pending reminders, related projects,
// archives) are written as [].
struct PersonProfile {
    PersonRead person;
    std::vector<PersonRelationshipItem> relationships;
    std::vector<ProfileInteraction> recent_interactions;
    PersonProfileStats stats;
};
json::Value to_json(const PersonProfile& profile);

inline constexpr std::size_t kProfileRelationships = 8;
inline constexpr std::size_t kProfileInteractions = 5;

CommandResult<PersonProfile> get_person_profile(std::int64_t id, const AppState& state);

}  // namespace kithward_lib::commands::persons
