// The tag detail view ("get_tag_profile"): the tag and every person, project,
// organization and relationship whose "tag_ids" names it (as a UUID text or as the tag's
// number), with the four counts. Part of the tags module; read-only; command thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/common.hpp"
#include "app/commands/tags.hpp"

namespace kithward_lib::commands::tags {

struct TagProfilePerson {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> avatar, nickname, phone, wechat, telegram, whatsapp, email, city;
    std::optional<std::int64_t> organization_id;
    std::optional<std::string> title, relationship_type;
    bool is_starred = false;
    std::int64_t importance = 3;
    std::optional<std::string> last_contact_at, next_follow_up_at;
    std::string created_at;
    std::string updated_at;
};
kithward_core::json::Value to_json(const TagProfilePerson& person);

struct TagProfileProject {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> category;
    std::string status;
    std::int64_t priority = 3;
    std::optional<std::string> description, notes, start_at, expected_close_at, closed_at;
    std::string created_at;
    std::string updated_at;
};
kithward_core::json::Value to_json(const TagProfileProject& project);

struct TagProfileOrganization {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> type, industry, region;
};
kithward_core::json::Value to_json(const TagProfileOrganization& organization);

struct TagPersonBrief {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> title;
};
kithward_core::json::Value to_json(const TagPersonBrief& person);

struct TagProfileRelationship {
    std::int64_t id = 0;
    std::optional<TagPersonBrief> source_person;
    std::optional<TagPersonBrief> target_person;
    std::string relation_type;
    std::int64_t strength = 3;
    std::optional<std::string> notes;
};
kithward_core::json::Value to_json(const TagProfileRelationship& relationship);

struct TagProfile {
    Tag tag;
    std::vector<TagProfilePerson> people;
    std::vector<TagProfileProject> projects;
    std::vector<TagProfileOrganization> organizations;
    std::vector<TagProfileRelationship> relationships;
};
kithward_core::json::Value to_json(const TagProfile& profile);

CommandResult<TagProfile> get_tag_profile(std::int64_t id, const AppState& state);

}  // namespace kithward_lib::commands::tags
