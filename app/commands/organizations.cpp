/*
 * Carries out the organization commands: reading the create and query payloads, listing with a
 * name text and an exact type filter, reading one, the profile with members and listing projects,
 * and create, update and delete. Each read scans the workspace once and takes the organization
 * documents by kind. doc_to_read and doc_to_list_item turn a stored document into a reply shape,
 * and the write helpers call doc_to_read to answer the stored result. Update and the reads must
 * find the organization by number first and fail with the not-found text otherwise, while create
 * needs no scan.
 */
#include "app/commands/organizations.hpp"

#include <utility>
#include <vector>

#include "app/commands/scan_facts.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::organizations {

namespace {

namespace ws = kithward_core::workspace;
namespace time = kithward_core::time;

// Every lookup, list and write below passes this kind, so these commands touch organization
// documents alone.
constexpr ws::EntityKind kKind = ws::EntityKind::Organization;
constexpr std::string_view kNotFound = "组织不存在。";

// The optional texts that create sets, and update keeps, only when the payload sends them.
struct OptionalText {
    std::string_view key;
    // A pointer to member lets the one loop in set_sent_texts serve all five keys of the table.
    std::optional<std::string> OrganizationCreate::*member;
};
constexpr OptionalText kOptionalTexts[] = {
    {"industry", &OrganizationCreate::industry}, {"region", &OrganizationCreate::region},
    {"address", &OrganizationCreate::address},   {"website", &OrganizationCreate::website},
    {"notes", &OrganizationCreate::notes},
};

// An unsent key gets no set_field call, so on update its stored value stays. Each sent value is
// moved out, leaving the payload's optional engaged but moved-from, so the payload should not be
// read for these keys afterwards.
void set_sent_texts(ws::EntityMutation& mutation, OrganizationCreate& payload) {
    for (const OptionalText& text : kOptionalTexts) {
        // The reference binds to the payload's optional, and the test is true only when it holds a
        // value.
        if (auto& value = payload.*text.member) {
            mutation.set_field(text.key, std::move(*value));
        }
    }
}

// A project lists the organization when one of its "organizations" entries is an object
// whose "organization_id" is exactly the canonical id text.
bool project_lists(const ws::EntityDocument& project, std::string_view canonical_id) {
    const json::Array* list = common::array_field(project, "organizations");
    if (list == nullptr) {
        return false;
    }
    for (const json::Value& entry : *list) {
        const json::Value* reference = entry.find("organization_id");
        const std::string* text = reference != nullptr ? reference->if_string() : nullptr;
        if (text != nullptr && *text == canonical_id) {
            return true;
        }
    }
    return false;
}

}  // namespace

args::ArgResult<OrganizationCreate> read_organization_create(const json::Value& value) {
    return common::read_record<OrganizationCreate>(value);
}

args::ArgResult<OrganizationQuery> read_organization_query(const json::Value& value) {
    return common::read_record<OrganizationQuery>(value);
}

// Name and created_at go through get_str_def and so always carry a text, while the other fields
// come through as absent when the document lacks them; the order follows OrganizationRead's
// members.
OrganizationRead doc_to_read(const ws::EntityDocument& document) {
    return OrganizationRead{
        common::local_id(document.envelope.id),      common::get_str_def(document, "name"),
        common::get_opt_str(document, kTypeField),   common::get_opt_str(document, "industry"),
        common::get_opt_str(document, "region"),     common::get_opt_str(document, "address"),
        common::get_opt_str(document, "website"),    common::get_opt_str(document, "notes"),
        common::get_str_def(document, "created_at"), common::record_updated_at(document),
    };
}

// The list item is the narrower shape: number, name, type, industry and region only.
OrganizationListItem doc_to_list_item(const ws::EntityDocument& document) {
    return OrganizationListItem{
        common::local_id(document.envelope.id),    common::get_str_def(document, "name"),
        common::get_opt_str(document, kTypeField), common::get_opt_str(document, "industry"),
        common::get_opt_str(document, "region"),
    };
}

CommandResult<common::PaginatedResponse<OrganizationListItem>> list_organizations(
    std::optional<OrganizationQuery> query, const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    // An absent query behaves like a query with every filter unset and the default paging.
    const OrganizationQuery filters = std::move(query).value_or(OrganizationQuery{});
    // The name filter is built once here and applied to each organization's name inside the loop.
    const common::TextQuery name_filter(filters.q);
    std::vector<const ws::EntityDocument*> matches;
    for (const ws::EntityDocument* organization : scanned.of_kind(kKind)) {
        if (!name_filter.matches(common::get_str_def(*organization, "name"))) {
            continue;
        }
        // A missing or empty type never matches, so a filter of "" keeps nothing.
        if (filters.type && common::get_opt_str(*organization, kTypeField) != *filters.type) {
            continue;
        }
        matches.push_back(organization);
    }
    // Matches keep scan order; paginate applies limit and offset to them and converts only the
    // returned page through doc_to_list_item.
    return common::paginate<OrganizationListItem>(matches, filters.limit, filters.offset,
                                                  doc_to_list_item);
}

CommandResult<OrganizationRead> get_organization(std::int64_t id, const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    auto found = KW_TRY(common::find_entity(scanned, kKind, id, kNotFound));
    return doc_to_read(*found);
}

CommandResult<OrganizationProfile> get_organization_profile(std::int64_t id,
                                                            const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    const ws::EntityDocument& organization =
        *KW_TRY(common::find_entity(scanned, kKind, id, kNotFound));
    // Persons are looked up by this number and projects by the envelope id, so both forms are
    // taken before the loops.
    const std::int64_t number = common::local_id(organization.envelope.id);
    const std::string canonical_id = organization.envelope.id.to_string();

    OrganizationProfile profile;
    profile.organization = doc_to_read(organization);
    // A member may name the organization by its id text or by its number; the facts name
    // exactly the members, in scan order.
    const auto& persons = scanned.of_kind(ws::EntityKind::Person);
    for (std::uint32_t place : scan_facts::InteractionFacts::places(
             scan_facts::persons(scanned)->by_organization_number, number)) {
        // The places index the scan's person list, which is why the person is taken from that list
        // rather than from the facts.
        const ws::EntityDocument& person = *persons[place];
        profile.people.push_back(PersonBrief{common::local_id(person.envelope.id),
                                             common::get_str_def(person, "name"),
                                             common::get_opt_str(person, "avatar")});
    }
    // The facts name every project that lists the id in any form; only the canonical text
    // counts.
    const auto& projects = scanned.of_kind(ws::EntityKind::Project);
    for (std::uint32_t place : scan_facts::InteractionFacts::places(
             scan_facts::projects(scanned)->by_organization, organization.envelope.id)) {
        const ws::EntityDocument& project = *projects[place];
        // A project reached through the facts but naming the id in another form is dropped here
        // and so is not counted either.
        if (project_lists(project, canonical_id)) {
            profile.projects.push_back(OrganizationProfileProject{
                common::local_id(project.envelope.id), common::get_str_def(project, "name"),
                common::get_str_def(project, "status")});
        }
    }
    // The counts are the sizes of the lists just built, so they always agree with what the profile
    // shows.
    profile.stats.people_count = static_cast<std::int64_t>(profile.people.size());
    profile.stats.project_count = static_cast<std::int64_t>(profile.projects.size());
    return profile;
}

CommandResult<common::MutationResult<OrganizationRead>> create_organization(
    OrganizationCreate payload, const AppState& state) {
    // The new mutation is stamped with the acting user and the current time; no workspace scan
    // comes before it.
    auto mutation = common::new_entity_mutation(kKind, common::actor(state), time::now());
    // The name is stored as sent: neither trimmed nor checked.
    mutation.set_field("name", std::move(payload.name));
    if (payload.type) {
        mutation.set_field(kTypeField, std::move(*payload.type));
    }
    // Runs after name and type, filling only the optional texts the payload sent.
    set_sent_texts(mutation, payload);
    return common::write_create(state, kKind, std::move(mutation), doc_to_read);
}

CommandResult<common::MutationResult<OrganizationRead>> update_organization(
    std::int64_t id, OrganizationCreate payload, const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    const ws::EntityDocument& stored = *KW_TRY(common::find_entity(scanned, kKind, id, kNotFound));
    // The mutation starts from the stored document, so fields this update does not set keep their
    // stored values.
    auto mutation = common::update_mutation(stored, common::actor(state), time::now());
    // Unlike the optional texts, the name is always overwritten with whatever the payload holds.
    mutation.set_field("name", std::move(payload.name));
    // The type is always rewritten: a payload without one clears it.
    mutation.set_field(kTypeField,
                       payload.type ? json::Value(std::move(*payload.type)) : json::Value());
    set_sent_texts(mutation, payload);
    return common::write_update(state, kKind, stored, std::move(mutation), doc_to_read);
}

CommandResult<common::MutationResult<>> delete_organization(std::int64_t id,
                                                            const AppState& state) {
    // Deletion goes by number alone and fails with the same not-found text when no organization
    // has it.
    return common::delete_entity_by_number(state, kKind, id, kNotFound);
}

}  // namespace kithward_lib::commands::organizations
