/*
 * Assembles the organization detail view from one workspace scan, reaching every related entity
 * through the facts indexed beside it rather than by walking a kind. Members come from the persons
 * facts keyed by the organization's local number, and their tags are tallied as each member is
 * mapped. Project candidates from the facts are kept only when project_entry finds the canonical
 * id text, the same test project_count applies, while member_count takes the facts as they stand.
 * Linked interactions are ranked newest first and cut to kOrganizationInteractions, but the stats
 * count every one found.
 */
#include "app/commands/profiles/organization_profile.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/commands/people/people.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::organizations {

namespace {

// A project lists the organization when one of its "organizations" entries is an object
// whose "organization_id" is exactly the canonical id text: the first such entry.
const json::Object* project_entry(const core_ws::EntityDocument& project,
                                  std::string_view canonical_id) {
    // A project with no "organizations" array cannot list the organization.
    const json::Array* list = common::array_field(project, "organizations");
    if (list == nullptr) {
        return nullptr;
    }
    for (const json::Value& entry : *list) {
        const json::Value* reference = entry.find("organization_id");
        // Entries lacking a string "organization_id" are skipped; the comparison is exact text, so
        // another spelling of the same id does not match.
        const auto* text = reference != nullptr ? reference->if_string() : nullptr;
        if (text != nullptr && *text == canonical_id) {
            return entry.if_object();
        }
    }
    return nullptr;
}

}  // namespace

std::int64_t member_count(const common::ScannedWorkspace& workspace,
                          const core_ws::EntityDocument& organization) {
    // Counts the persons facts under the organization's local number as they are, with no re-check
    // of each person.
    return static_cast<std::int64_t>(
        scan_facts::InteractionFacts::places(scan_facts::persons(workspace)->by_organization_number,
                                             common::local_id(organization.envelope.id))
            .size());
}

std::int64_t project_count(const common::ScannedWorkspace& workspace,
                           const core_ws::EntityDocument& organization) {
    const std::string canonical_id = organization.envelope.id.to_string();
    const auto& projects = workspace.of_kind(core_ws::EntityKind::Project);
    std::int64_t count = 0;
    for (std::uint32_t place : scan_facts::InteractionFacts::places(
             scan_facts::projects(workspace)->by_organization, organization.envelope.id)) {
        // Facts may name projects that list the id in another form; only those with a
        // canonical-text entry count. Example: three candidates, one listing the id by another
        // spelling, give 2.
        if (project_entry(*projects[place], canonical_id) != nullptr)
            ++count;
    }
    return count;
}

CommandResult<OrganizationProfile> get_organization_profile(std::int64_t id,
                                                            const AppState& state) {
    // A failed scan or a missing organization returns its error at once through KW_TRY.
    auto scanned = KW_TRY(common::scan_workspace(state));
    const core_ws::EntityDocument& organization = *KW_TRY(
        common::find_entity(scanned, core_ws::EntityKind::Organization, id, kOrganizationNotFound));
    // The number keys the persons facts; the canonical text is matched against project entries.
    const std::int64_t number = common::local_id(organization.envelope.id);
    const std::string canonical_id = organization.envelope.id.to_string();

    OrganizationProfile profile;
    profile.organization = common::doc_to<OrganizationRead>(organization);
    // A member may name the organization by its id text or by its number; the facts name
    // exactly the members, in scan order.
    const persons::Mapper mapper(scanned);
    const auto& persons = scanned.of_kind(core_ws::EntityKind::Person);
    for (std::uint32_t place : scan_facts::InteractionFacts::places(
             scan_facts::persons(scanned)->by_organization_number, number)) {
        const core_ws::EntityDocument& person = *persons[place];
        // Importance defaults to 3 when the person has none.
        OrganizationMember member{
            {common::local_id(person.envelope.id), common::get_str_def(person, "name"),
             common::get_opt_str(person, "avatar")},
            common::get_opt_str(person, "title"),
            common::get_i64_def(person, "importance", 3),
            mapper.last_contacts().text_of(person),
            mapper.tags(person)};
        for (const briefs::TagItem& tag : member.tags) {
            // Linear search keeps the tags in first-met order. Example: member A carries x and y,
            // member B carries y, giving x:1 then y:2.
            auto counted = std::ranges::find_if(
                profile.tags, [&](const OrganizationTagCount& t) { return t.id == tag.id; });
            if (counted == profile.tags.end())
                profile.tags.push_back({tag, 1});
            else
                ++counted->count;
        }
        profile.people.push_back(std::move(member));
    }
    // Stable, so equal counts keep first-met order: x:1, y:2 becomes y:2, x:1, and a third tag z:1
    // met after x would stay behind it.
    std::stable_sort(profile.tags.begin(), profile.tags.end(),
                     [](const OrganizationTagCount& a, const OrganizationTagCount& b) {
                         return a.count > b.count;
                     });
    // The facts name every project that lists the id in any form; only the canonical text
    // counts.
    const auto& projects = scanned.of_kind(core_ws::EntityKind::Project);
    for (std::uint32_t place : scan_facts::InteractionFacts::places(
             scan_facts::projects(scanned)->by_organization, organization.envelope.id)) {
        const core_ws::EntityDocument& project = *projects[place];
        if (const json::Object* entry = project_entry(project, canonical_id)) {
            const auto role = entry->find("role");
            // A missing or non-string "role" reads as "partner".
            const json::String* role_text =
                role != entry->end() ? role->second.if_string() : nullptr;
            profile.projects.push_back(OrganizationProfileProject{
                common::local_id(project.envelope.id), common::get_str_def(project, "name"),
                common::get_str_def(project, "status"), common::get_i64_def(project, "priority", 3),
                role_text != nullptr ? role_text->str() : std::string("partner"),
                common::get_opt_str(project, "expected_close_at")});
        }
    }

    // The interactions linking the organization, newest first (an "occurred_at" that
    // reads as no instant after every dated one, scan order among equals).
    const auto& interactions = scanned.of_kind(core_ws::EntityKind::Interaction);
    std::vector<std::pair<std::optional<kithward_core::time::Timestamp>, std::uint32_t>> linked;
    for (std::uint32_t place : scan_facts::InteractionFacts::places(
             scan_facts::interaction_links(scanned)->by_organization, organization.envelope.id)) {
        // A missing "occurred_at" and one that occurred_instant cannot read both become no
        // instant.
        const auto* occurred = common::string_field(*interactions[place], "occurred_at");
        linked.emplace_back(
            occurred != nullptr ? interactions::occurred_instant(*occurred) : std::nullopt, place);
    }
    // Only the first shown slots are ordered; with 14 linked, 10 are ranked and the other 4 stay
    // in unspecified order.
    const std::size_t shown = std::min(linked.size(), kOrganizationInteractions);
    std::partial_sort(linked.begin(), linked.begin() + static_cast<std::ptrdiff_t>(shown),
                      linked.end(), [](const auto& a, const auto& b) {
                          // Dated before undated, later instant first, then lower scan place; e.g.
                          // instants 5 and 9 and one undated rank as 9, 5, undated.
                          if (a.first.has_value() != b.first.has_value())
                              return a.first.has_value();
                          if (a.first && *a.first != *b.first)
                              return *b.first < *a.first;
                          return a.second < b.second;
                      });
    for (std::size_t i = 0; i < shown; ++i)
        profile.recent_interactions.push_back(
            interactions::doc_to_interaction(*interactions[linked[i].second], scanned));

    const auto reminder_facts = scan_facts::reminders(scanned);
    // Reminder candidates come from the facts keyed by the organization's UUID; still_to_do keeps
    // those still to do.
    profile.pending_reminders = reminders::still_to_do(
        scanned,
        reminder_facts->places_of(reminder_facts->by_organization, organization.envelope.id));

    // The people and project lists are never capped, so their lengths are the whole counts.
    profile.stats.people_count = static_cast<std::int64_t>(profile.people.size());
    profile.stats.project_count = static_cast<std::int64_t>(profile.projects.size());
    // Counts every linked interaction, not just those shown: 14 linked gives 14 beside 10 listed.
    profile.stats.interaction_count = static_cast<std::int64_t>(linked.size());
    profile.stats.pending_reminder_count =
        static_cast<std::int64_t>(profile.pending_reminders.size());
    return profile;
}

}  // namespace kithward_lib::commands::organizations
