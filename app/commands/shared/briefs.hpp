// The short records by which one entity's reply names another: a person, an organization,
// a tag, or anything else by its number and name. Each is declared here once and every
// command module answers the same shape with it. Plain values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "app/commands/shared/common.hpp"

namespace kithward_lib::commands::briefs {

// An entity named by its number and name (an interaction's organizations and projects);
// every brief below begins with these two keys.
struct NamedBrief {
    std::int64_t id = 0;
    std::string name;

    bool operator==(const NamedBrief&) const = default;
};
constexpr auto named_brief_fields() {
    return common::fields(common::field("id", &NamedBrief::id),
                          common::field("name", &NamedBrief::name));
}
constexpr auto record_fields(std::type_identity<NamedBrief>) {
    return named_brief_fields();
}

// A person with the picture the page draws beside the name.
struct PersonBrief : NamedBrief {
    std::optional<std::string> avatar;

    bool operator==(const PersonBrief&) const = default;
};
constexpr auto record_fields(std::type_identity<PersonBrief>) {
    return common::fields(named_brief_fields(), common::field("avatar", &PersonBrief::avatar));
}

// The document key under which an organization keeps its type.
inline constexpr std::string_view kOrganizationTypeField = "organization_type";

// What kind of body an organization is: the same keys in its records and its payload.
struct OrganizationKind {
    std::optional<std::string> type;
    std::optional<std::string> industry;
    std::optional<std::string> region;

    bool operator==(const OrganizationKind&) const = default;
};
constexpr auto organization_kind_fields() {
    using O = OrganizationKind;
    return common::fields(field("type", &O::type).stored_under(kOrganizationTypeField),
                          field("industry", &O::industry), field("region", &O::region));
}

struct OrganizationBrief : NamedBrief, OrganizationKind {
    bool operator==(const OrganizationBrief&) const = default;
};
constexpr auto record_fields(std::type_identity<OrganizationBrief>) {
    return common::fields(named_brief_fields(), organization_kind_fields());
}

// A person with the title and organization a relationship's end shows.
struct PersonTitleBrief : NamedBrief {
    std::optional<std::string> title;
    std::optional<OrganizationBrief> organization;  // persons::title_brief fills it

    bool operator==(const PersonTitleBrief&) const = default;
};
constexpr auto record_fields(std::type_identity<PersonTitleBrief>) {
    using P = PersonTitleBrief;
    return common::fields(named_brief_fields(), field("title", &P::title),
                          field("organization", &P::organization));
}

// A project with its status (the today overview's project lists, an organization's
// projects).
struct ProjectBrief : NamedBrief {
    std::string status;

    bool operator==(const ProjectBrief&) const = default;
};
constexpr auto record_fields(std::type_identity<ProjectBrief>) {
    return common::fields(named_brief_fields(), common::field("status", &ProjectBrief::status));
}

// A tag as the records that carry it list it; a colour that is no text is null.
struct TagItem : NamedBrief {
    std::optional<std::string> color;

    bool operator==(const TagItem&) const = default;
};
constexpr auto record_fields(std::type_identity<TagItem>) {
    return common::fields(named_brief_fields(), common::field("color", &TagItem::color));
}

}  // namespace kithward_lib::commands::briefs
