#include "app/commands/organization_profile.hpp"

#include <string_view>

#include "app/commands/scan_facts.hpp"

namespace kithward_lib::commands::organizations {

namespace {

namespace ws = kithward_core::workspace;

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

CommandResult<OrganizationProfile> get_organization_profile(std::int64_t id,
                                                            const AppState& state) {
    auto scanned = KW_TRY(common::scan_workspace(state));
    const ws::EntityDocument& organization = *KW_TRY(
        common::find_entity(scanned, ws::EntityKind::Organization, id, kOrganizationNotFound));
    const std::int64_t number = common::local_id(organization.envelope.id);
    const std::string canonical_id = organization.envelope.id.to_string();

    OrganizationProfile profile;
    profile.organization = doc_to_read(organization);
    // A member may name the organization by its id text or by its number; the facts name
    // exactly the members, in scan order.
    const auto& persons = scanned.of_kind(ws::EntityKind::Person);
    for (std::uint32_t place : scan_facts::InteractionFacts::places(
             scan_facts::persons(scanned)->by_organization_number, number)) {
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
        if (project_lists(project, canonical_id)) {
            profile.projects.push_back(OrganizationProfileProject{
                common::local_id(project.envelope.id), common::get_str_def(project, "name"),
                common::get_str_def(project, "status")});
        }
    }
    profile.stats.people_count = static_cast<std::int64_t>(profile.people.size());
    profile.stats.project_count = static_cast<std::int64_t>(profile.projects.size());
    return profile;
}

}  // namespace kithward_lib::commands::organizations
