// The tag detail view ("get_tag_profile"): the tag and every person, project,
// organization and relationship whose "tag_ids" names it (as a UUID text or as the tag's
// number), with the four counts. Part of the tags module; read-only; command thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/commands/people/people.hpp"
#include "app/commands/projects/projects.hpp"
#include "app/commands/shared/briefs.hpp"
#include "app/commands/shared/common.hpp"

namespace kithward_lib::commands::tags {

// A person who carries the tag: the person's row with "created_at" as a text.
struct TagProfilePerson : persons::PersonCard {
    // Creation time as plain text, added to the PersonCard fields.
    std::string created_at;
};
// Fields are listed one by one rather than taken from PersonCard's own description, so a member
// added to the base struct is in this record only once it is listed here too.
constexpr auto record_fields(std::type_identity<TagProfilePerson>) {
    using P = TagProfilePerson;
    // Only three entries carry a storage mark: "organization_id" as Reference, "last_contact_at"
    // as Derived and "updated_at" as UpdateTime. The rest are plain fields.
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

using TagProfileProject = projects::ProjectSummary;

// An organization whose members or self carry the tag, with its counts.
struct TagProfileOrganization : briefs::OrganizationBrief {
    std::int64_t people_count = 0;   // organizations::member_count
    std::int64_t project_count = 0;  // organizations::project_count
};
// The base brief's fields come first, followed by the two counts marked Derived.
constexpr auto record_fields(std::type_identity<TagProfileOrganization>) {
    using O = TagProfileOrganization;
    return common::fields(
        record_fields(std::type_identity<briefs::OrganizationBrief>{}),
        field("people_count", &O::people_count).stored_as(common::Stored::Derived),
        field("project_count", &O::project_count).stored_as(common::Stored::Derived));
}

// One end of a tagged relationship: the person's number, name and optional title.
struct TagPersonBrief {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> title;
};
// Uses common::field with its namespace spelled out; the other descriptions here call field
// unqualified.
constexpr auto record_fields(std::type_identity<TagPersonBrief>) {
    return common::fields(common::field("id", &TagPersonBrief::id),
                          common::field("name", &TagPersonBrief::name),
                          common::field("title", &TagPersonBrief::title));
}

// A tagged relationship with both ends resolved to person briefs.
struct TagProfileRelationship {
    std::int64_t id = 0;
    // Left empty when the stored reference names no document.
    std::optional<TagPersonBrief> source_person;
    std::optional<TagPersonBrief> target_person;
    std::string relation_type;
    // Set to 3 by its member initializer.
    std::int64_t strength = 3;
    std::optional<std::string> notes;
};
constexpr auto record_fields(std::type_identity<TagProfileRelationship>) {
    using R = TagProfileRelationship;
    return common::fields(field("id", &R::id), field("source_person", &R::source_person),
                          field("target_person", &R::target_person),
                          field("relation_type", &R::relation_type),
                          field("strength", &R::strength), field("notes", &R::notes));
}

// The four counts in the order get_tag_profile fills them.
struct TagProfileStats {
    std::int64_t people_count = 0;
    std::int64_t project_count = 0;
    std::int64_t organization_count = 0;
    std::int64_t relationship_count = 0;
};
constexpr auto record_fields(std::type_identity<TagProfileStats>) {
    using S = TagProfileStats;
    return common::fields(field("people_count", &S::people_count),
                          field("project_count", &S::project_count),
                          field("organization_count", &S::organization_count),
                          field("relationship_count", &S::relationship_count));
}

// The full tag view; each list holds only documents whose tags name this tag.
struct TagProfile {
    Tag tag;
    std::vector<TagProfilePerson> people;
    std::vector<TagProfileProject> projects;
    std::vector<TagProfileOrganization> organizations;
    std::vector<TagProfileRelationship> relationships;
    TagProfileStats stats;  // the four lists' lengths
};
constexpr auto record_fields(std::type_identity<TagProfile>) {
    using P = TagProfile;
    return common::fields(field("tag", &P::tag), field("people", &P::people),
                          field("projects", &P::projects),
                          field("organizations", &P::organizations),
                          field("relationships", &P::relationships), field("stats", &P::stats));
}

// `id` is the tag's number, not its UUID.
CommandResult<TagProfile> get_tag_profile(std::int64_t id, const AppState& state);

}  // namespace kithward_lib::commands::tags
