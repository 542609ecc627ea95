// The tag detail view ("get_tag_profile"): the tag and every person, project,
// organization and relationship whose "tag_ids" names it (as a UUID text or as the tag's
// number), with the four counts. Part of the tags module; read-only; command thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/commands/briefs.hpp"
#include "app/commands/common.hpp"
#include "app/commands/tags.hpp"

namespace kithward_lib::commands::tags {

// One person row of the profile, filled positionally in get_tag_profile, so its member order is
// part of that call.
struct TagProfilePerson {
    std::int64_t id = 0;
    std::string name;
    // Each stays nullopt when the person's document lacks the field.
    std::optional<std::string> avatar, nickname, phone, wechat, telegram, whatsapp, email, city;
    std::optional<std::int64_t> organization_id;
    std::optional<briefs::OrganizationBrief> organization;
    std::optional<std::string> title, relationship_type;
    bool is_starred = false;
    // 3 matches the fallback get_tag_profile passes to get_i64_def.
    std::int64_t importance = 3;
    // last_contact_at comes from the mapper's last contacts, not from a stored field of the
    // person.
    std::optional<std::string> last_contact_at, next_follow_up_at;
    std::string created_at;
    std::string updated_at;
};
// Reply keys equal member names here. The stored_as marks tag organization_id as a Reference,
// last_contact_at as Derived, and updated_at as UpdateTime for whatever common::fields does with
// them.
constexpr auto record_fields(std::type_identity<TagProfilePerson>) {
    using P = TagProfilePerson;
    using common::field;
    return common::fields(
        field("id", &P::id), field("name", &P::name), field("avatar", &P::avatar),
        field("nickname", &P::nickname), field("phone", &P::phone), field("wechat", &P::wechat),
        field("telegram", &P::telegram), field("whatsapp", &P::whatsapp), field("email", &P::email),
        field("city", &P::city),
        field("organization_id", &P::organization_id).stored_as(common::Stored::Reference),
        field("organization", &P::organization), field("title", &P::title),
        field("relationship_type", &P::relationship_type), field("is_starred", &P::is_starred),
        field("importance", &P::importance),
        field("last_contact_at", &P::last_contact_at).stored_as(common::Stored::Derived),
        field("next_follow_up_at", &P::next_follow_up_at), field("created_at", &P::created_at),
        field("updated_at", &P::updated_at).stored_as(common::Stored::UpdateTime));
}

// One project row, filled positionally like the person row.
struct TagProfileProject {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> category;
    std::string status;
    std::int64_t priority = 3;
    std::optional<std::string> description, notes, start_at, expected_close_at, closed_at;
    std::string created_at;
    std::string updated_at;
    std::int64_t people_count = 0;        // entries of its "people"
    std::int64_t organization_count = 0;  // entries of its "organizations"
};
// The two counts are marked Count under "people" and "organizations", the same arrays entry_count
// measures in get_tag_profile.
constexpr auto record_fields(std::type_identity<TagProfileProject>) {
    using P = TagProfileProject;
    using common::field;
    return common::fields(field("id", &P::id), field("name", &P::name),
                          field("category", &P::category), field("status", &P::status),
                          field("priority", &P::priority), field("description", &P::description),
                          field("notes", &P::notes), field("start_at", &P::start_at),
                          field("expected_close_at", &P::expected_close_at),
                          field("closed_at", &P::closed_at), field("created_at", &P::created_at),
                          field("updated_at", &P::updated_at).stored_as(common::Stored::UpdateTime),
                          field("people_count", &P::people_count)
                              .stored_as(common::Stored::Count)
                              .stored_under("people"),
                          field("organization_count", &P::organization_count)
                              .stored_as(common::Stored::Count)
                              .stored_under("organizations"));
}

// One organization row. Its two counts are computed from other documents rather than read from the
// organization.
struct TagProfileOrganization {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> type, industry, region;
    std::int64_t people_count = 0;   // organizations::member_count
    std::int64_t project_count = 0;  // organizations::project_count
};
// The reply key "type" is stored under briefs::kOrganizationTypeField, and both counts are marked
// Derived.
constexpr auto record_fields(std::type_identity<TagProfileOrganization>) {
    using O = TagProfileOrganization;
    using common::field;
    return common::fields(
        field("id", &O::id), field("name", &O::name),
        field("type", &O::type).stored_under(briefs::kOrganizationTypeField),
        field("industry", &O::industry), field("region", &O::region),
        field("people_count", &O::people_count).stored_as(common::Stored::Derived),
        field("project_count", &O::project_count).stored_as(common::Stored::Derived));
}

// A relationship endpoint. The id is the local id of the UUID the relationship names.
struct TagPersonBrief {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> title;
};
// Three keys, each under its member's name.
constexpr auto record_fields(std::type_identity<TagPersonBrief>) {
    return common::fields(common::field("id", &TagPersonBrief::id),
                          common::field("name", &TagPersonBrief::name),
                          common::field("title", &TagPersonBrief::title));
}

// One relationship row. Either endpoint is null when its reference does not resolve.
struct TagProfileRelationship {
    std::int64_t id = 0;
    std::optional<TagPersonBrief> source_person;
    std::optional<TagPersonBrief> target_person;
    std::string relation_type;
    // 3 matches the fallback used when the relationship stores no strength.
    std::int64_t strength = 3;
    std::optional<std::string> notes;
};
// The person briefs nest as records under source_person and target_person.
constexpr auto record_fields(std::type_identity<TagProfileRelationship>) {
    using R = TagProfileRelationship;
    using common::field;
    return common::fields(field("id", &R::id), field("source_person", &R::source_person),
                          field("target_person", &R::target_person),
                          field("relation_type", &R::relation_type),
                          field("strength", &R::strength), field("notes", &R::notes));
}

// The four counts, in the same order as the lists of TagProfile.
struct TagProfileStats {
    std::int64_t people_count = 0;
    std::int64_t project_count = 0;
    std::int64_t organization_count = 0;
    std::int64_t relationship_count = 0;
};
// Plain keys with no storage marks: these values exist only in the reply.
constexpr auto record_fields(std::type_identity<TagProfileStats>) {
    using S = TagProfileStats;
    using common::field;
    return common::fields(field("people_count", &S::people_count),
                          field("project_count", &S::project_count),
                          field("organization_count", &S::organization_count),
                          field("relationship_count", &S::relationship_count));
}

// The whole reply. The tag comes from doc_to_tag, and each list keeps the order carrying()
// answers.
struct TagProfile {
    Tag tag;
    std::vector<TagProfilePerson> people;
    std::vector<TagProfileProject> projects;
    std::vector<TagProfileOrganization> organizations;
    std::vector<TagProfileRelationship> relationships;
    TagProfileStats stats;  // the four lists' lengths
};
// The keys appear in member order, with stats last.
constexpr auto record_fields(std::type_identity<TagProfile>) {
    using P = TagProfile;
    using common::field;
    return common::fields(field("tag", &P::tag), field("people", &P::people),
                          field("projects", &P::projects),
                          field("organizations", &P::organizations),
                          field("relationships", &P::relationships), field("stats", &P::stats));
}

// Fails with the scan's error or the tag's not-found message. Otherwise it answers the profile,
// whose lists may all be empty.
CommandResult<TagProfile> get_tag_profile(std::int64_t id, const AppState& state);

}  // namespace kithward_lib::commands::tags
