// The short records by which one entity's reply names another: a person, an organization,
// a tag, or anything else by its number and name. Each is declared here once and every
// command module answers the same shape with it. Plain values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "app/commands/common.hpp"

namespace kithward_lib::commands::briefs {

// An entity named by its number and name (an interaction's organizations and projects).
struct NamedBrief {
    std::int64_t id = 0;
    std::string name;

    bool operator==(const NamedBrief&) const = default;
};
constexpr auto record_fields(std::type_identity<NamedBrief>) {
    return common::fields(common::field("id", &NamedBrief::id),
                          common::field("name", &NamedBrief::name));
}

// A person with the picture the page draws beside the name.
struct PersonBrief {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> avatar;

    bool operator==(const PersonBrief&) const = default;
};
constexpr auto record_fields(std::type_identity<PersonBrief>) {
    return common::fields(common::field("id", &PersonBrief::id),
                          common::field("name", &PersonBrief::name),
                          common::field("avatar", &PersonBrief::avatar));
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
    using common::field;
    using O = OrganizationKind;
    return common::fields(field("type", &O::type).stored_under(kOrganizationTypeField),
                          field("industry", &O::industry), field("region", &O::region));
}

struct OrganizationBrief : OrganizationKind {
    std::int64_t id = 0;
    std::string name;

    bool operator==(const OrganizationBrief&) const = default;
};
constexpr auto record_fields(std::type_identity<OrganizationBrief>) {
    using common::field;
    using O = OrganizationBrief;
    return common::fields(field("id", &O::id), field("name", &O::name), organization_kind_fields());
}

// A person with the title and organization a relationship's end shows.
struct PersonTitleBrief {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> title;
    std::optional<OrganizationBrief> organization;  // persons::title_brief fills it

    bool operator==(const PersonTitleBrief&) const = default;
};
constexpr auto record_fields(std::type_identity<PersonTitleBrief>) {
    using common::field;
    using P = PersonTitleBrief;
    return common::fields(field("id", &P::id), field("name", &P::name), field("title", &P::title),
                          field("organization", &P::organization));
}

// A project with its status (the today overview's project lists, an organization's
// projects).
struct ProjectBrief {
    std::int64_t id = 0;
    std::string name;
    std::string status;

    bool operator==(const ProjectBrief&) const = default;
};
constexpr auto record_fields(std::type_identity<ProjectBrief>) {
    return common::fields(common::field("id", &ProjectBrief::id),
                          common::field("name", &ProjectBrief::name),
                          common::field("status", &ProjectBrief::status));
}

// A tag as the records that carry it list it; a colour that is no text is null.
struct TagItem {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> color;

    bool operator==(const TagItem&) const = default;
};
constexpr auto record_fields(std::type_identity<TagItem>) {
    return common::fields(common::field("id", &TagItem::id), common::field("name", &TagItem::name),
                          common::field("color", &TagItem::color));
}

}  // namespace kithward_lib::commands::briefs
