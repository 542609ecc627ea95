// The contact log: interaction documents (kind "interaction", JSON files in
// "interactions/"), their reply record Interaction, and the commands "list_interactions",
// "create_interaction", "update_interaction" and "delete_interaction". The mapping
// doc_to_interaction serves the today overview and the profiles too. The reference readers
// (domain/references.hpp) and LastContacts (scan/last_contacts.hpp), which answers when a
// person was last in touch, are named here as well for this feature's own code.
// Interactions reference persons, organizations and projects by UUID text only (never by
// number). Writing an interaction changes nothing else: no person, reminder or project.
// Threading: the commands run on the command thread; everything here is stateless and
// reads the workspace only through the workspace service (which locks inside each call).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "app/commands/domain/references.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/scan/last_contacts.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "app/commands/shared/briefs.hpp"
#include "app/commands/shared/common.hpp"
#include "app/dispatch/args.hpp"
#include "app/state/app_state.hpp"
#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::interactions {

namespace json = kithward_core::json;
using common::ScannedWorkspace;

inline constexpr std::string_view kNotFound = "互动记录不存在或已被删除。";

// The short records of linked entities. The reminders module answers the same shapes.
using PersonBrief = briefs::PersonBrief;
using OrganizationBrief = briefs::NamedBrief;
using ProjectBrief = briefs::NamedBrief;
// Each made from the linked entity's own document with common::doc_to.

// What the user writes of an interaction: the same keys in its records and its payload.
struct InteractionText {
    std::string title;
    std::string interaction_type;
    std::string occurred_at;
    std::optional<std::string> summary;
    std::optional<std::string> details;
    std::optional<std::string> next_action;
    std::optional<std::string> next_follow_up_at;
    std::optional<std::string> mood;
};
constexpr auto interaction_text_fields() {
    using I = InteractionText;
    return common::fields(
        field("title", &I::title), field("interaction_type", &I::interaction_type),
        field("occurred_at", &I::occurred_at), field("summary", &I::summary),
        field("details", &I::details), field("next_action", &I::next_action),
        field("next_follow_up_at", &I::next_follow_up_at), field("mood", &I::mood));
}

// An interaction with the persons it names (what a project's profile lists).
struct InteractionWithPersons : InteractionText, common::Stamps {
    std::int64_t id = 0;
    std::vector<PersonBrief> persons;
};
constexpr auto record_fields(std::type_identity<InteractionWithPersons>) {
    using I = InteractionWithPersons;
    return common::fields(field("id", &I::id), interaction_text_fields(), common::stamp_fields(),
                          field("persons", &I::persons).stored_as(common::Stored::Derived));
}

// An interaction with every entity it names.
struct Interaction : InteractionWithPersons {
    std::vector<OrganizationBrief> organizations;
    std::vector<ProjectBrief> projects;
};
constexpr auto record_fields(std::type_identity<Interaction>) {
    using I = Interaction;
    return common::fields(
        record_fields(std::type_identity<InteractionWithPersons>{}),
        field("organizations", &I::organizations).stored_as(common::Stored::Derived),
        field("projects", &I::projects).stored_as(common::Stored::Derived));
}

// The argument "payload" of create and update ("struct InteractionPayload", 11 fields).
struct InteractionPayload : InteractionText {
    std::optional<std::vector<std::int64_t>> person_ids;
    std::optional<std::vector<std::int64_t>> organization_ids;
    std::optional<std::vector<std::int64_t>> project_ids;
};
constexpr auto record_fields(std::type_identity<InteractionPayload>) {
    using I = InteractionPayload;
    return common::fields("InteractionPayload", interaction_text_fields(),
                          field("person_ids", &I::person_ids).stored_under("people"),
                          field("organization_ids", &I::organization_ids),
                          field("project_ids", &I::project_ids));
}

// The argument "query" of "list_interactions" ("struct InteractionQuery", 8 fields).
struct InteractionQuery : common::PageQuery {
    std::optional<std::int64_t> person_id;
    std::optional<std::int64_t> project_id;
    std::optional<std::string> interaction_type;
    std::optional<std::string> date_from;
    std::optional<std::string> date_to;
};
constexpr auto record_fields(std::type_identity<InteractionQuery>) {
    using I = InteractionQuery;
    return common::page_query_fields(
        "InteractionQuery", field("person_id", &I::person_id), field("project_id", &I::project_id),
        field("interaction_type", &I::interaction_type), field("date_from", &I::date_from),
        field("date_to", &I::date_to));
}

// ---------------------------------------------------------------------------------------
// Reading an interaction document's references, in stored order, duplicates kept
// (domain/references.hpp).
using domain::id_list_references;
using domain::person_references;

// The briefs of the references that resolve in the scan; the others are left out.
std::vector<PersonBrief> resolve_persons(const core_ws::EntityDocument& interaction,
                                         const ScannedWorkspace& workspace);
std::vector<OrganizationBrief> resolve_organizations(const core_ws::EntityDocument& interaction,
                                                     const ScannedWorkspace& workspace);
std::vector<ProjectBrief> resolve_projects(const core_ws::EntityDocument& interaction,
                                           const ScannedWorkspace& workspace);

// The record of one interaction document, its links resolved against the same scan.
// Never fails.
Interaction doc_to_interaction(const core_ws::EntityDocument& interaction,
                               const ScannedWorkspace& workspace);

// The instant an "occurred_at" text stands for: RFC 3339 as written (any offset), or a
// bare "%Y-%m-%d" date from its first instant in UTC; none for any other text.
std::optional<kithward_core::time::Timestamp> occurred_instant(std::string_view text);

// When each person was last in touch (scan/last_contacts.hpp).
using scan_facts::LastContacts;

// ---------------------------------------------------------------------------------------
// Commands.

// Filters in this order: q (title, case-insensitive), person_id (a "people" UUID with that
// number; no person need exist), project_id (the project must exist and be named in the
// "project_ids" array), interaction_type (exact), date_from / date_to (both inclusive: a
// bound written as an RFC 3339 instant is compared as an instant with a readable
// "occurred_at", by its written date with a bare date; otherwise byte order of the texts).
// Newest first by "occurred_at" read as an instant (a bare date from the day's start), the
// unreadable last, by id among equal times, so that pages follow on from one another; only
// the page is mapped.
CommandResult<common::PaginatedResponse<Interaction>> list_interactions(InteractionQuery query,
                                                                        const AppState& state);
CommandResult<common::MutationResult<Interaction>> create_interaction(InteractionPayload payload,
                                                                      const AppState& state);
// Replaces every field the payload describes: an optional field or list it leaves out is
// removed. Fields of other programs survive.
CommandResult<common::MutationResult<Interaction>> update_interaction(std::int64_t id,
                                                                      InteractionPayload payload,
                                                                      const AppState& state);
CommandResult<common::MutationResult<>> delete_interaction(std::int64_t id, const AppState& state);

}  // namespace kithward_lib::commands::interactions
