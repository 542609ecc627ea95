/*
 * Builds three read-only project views, each from its own workspace scan: the profile, the
 * node-and-edge graph and the reminder list. Each command finds the project by its number and then
 * reads the member lists stored on the project document ("people", "organizations", "tag_ids"). It
 * also reads the kept scan facts that index interactions and reminders by project. A fact can list
 * a document whose stored id text only parses to the project's id, so each use compares that text
 * with the project's canonical UUID text before keeping the document. The helpers share no state,
 * and every call builds its results from scratch.
 */
#include "app/commands/profiles/project_profile.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "app/commands/activity/activity.hpp"
#include "app/commands/people/people.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::projects {
namespace {

using common::array_field;
using common::get_opt_str;
using common::get_str_def;
using core_ws::EntityKind;

// Current time as offset text, the form that reminder status is judged against when compared with
// "due_at".
std::string now_text() {
    return kithward_core::time::format_offset(kithward_core::time::now());
}

ProfileReminder doc_to_profile_reminder(const core_ws::EntityDocument& reminder,
                                        std::string_view now) {
    // The stored fields come through doc_to unchanged; only effective_status is computed here.
    ProfileReminder r = common::doc_to<ProfileReminder>(reminder);
    // The stored status is kept as read, and effective_status is derived from it, the due time and
    // `now`; both go back to the caller.
    r.effective_status = reminders::effective_status(r.status, r.due_at, now);
    return r;
}

// The places among the scan's reminders of those linked to the project. The facts name every
// reminder whose project id parses to this one; only the canonical text counts.
std::vector<std::uint32_t> project_reminder_places(const core_ws::EntityDocument& project,
                                                   const common::ScannedWorkspace& workspace) {
    // The canonical text of the project id: a reminder is kept only when its "project_id" equals
    // this text exactly.
    const std::string p = project.envelope.id.to_string();
    const auto& stored = workspace.of_kind(EntityKind::Reminder);
    std::vector<std::uint32_t> places;
    const auto facts = scan_facts::reminders(workspace);
    // Each place indexes `stored`, the reminder list of the same scan the facts were built from.
    for (std::uint32_t place : facts->places_of(facts->by_project, project.envelope.id)) {
        if (get_str_def(*stored[place], "project_id") == p)
            places.push_back(place);
    }
    return places;
}

std::vector<ProfileReminder> project_reminders(const core_ws::EntityDocument& project,
                                               const common::ScannedWorkspace& workspace) {
    // One clock reading for the whole list, so every reminder in it is measured against the same
    // instant.
    const std::string now = now_text();
    const auto& stored = workspace.of_kind(EntityKind::Reminder);
    std::vector<ProfileReminder> list;
    // Order follows the places the facts give, not due time.
    for (std::uint32_t place : project_reminder_places(project, workspace))
        list.push_back(doc_to_profile_reminder(*stored[place], now));
    return list;
}

// Calls `visit` with each member of the document's list `list` whose `link` names a stored
// document of `kind`, and the member's object; a member naming nothing is passed over.
template <typename Visit>
void for_each_member(const core_ws::EntityDocument& document, std::string_view list,
                     std::string_view link, EntityKind kind,
                     const common::ScannedWorkspace& workspace, Visit visit) {
    // A project without this list produces no calls.
    const json::Array* members = array_field(document, list);
    if (members == nullptr)
        return;
    for (const json::Value& member : *members) {
        // Members whose reference does not parse, or names no stored document of `kind`, are
        // skipped; the others are visited in list order. A member listed twice is visited twice.
        auto reference = member_reference(member, link);
        const auto* found = reference ? workspace.find(kind, *reference) : nullptr;
        if (found == nullptr)
            continue;
        // member_reference found a text in an object.
        visit(*found, *member.if_object());
    }
}

}  // namespace

// Fills the profile in a fixed order: the list row and tags, then members, interactions and
// reminders, and the stats last, because the stats are the lengths of the four lists filled before
// them.
CommandResult<ProjectProfile> get_project_profile(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const core_ws::EntityDocument& project =
        *KW_TRY(common::find_entity(workspace, EntityKind::Project, id, kNotFound));
    const std::string p = project.envelope.id.to_string();

    ProjectProfile profile;
    profile.project = doc_to_list_item(project, workspace);
    // Copied from the list row, which resolved the project's "tag_ids" numbers to existing tags.
    profile.tags = profile.project.tags;
    // Built once over the scan and shared by every member, for organization and last-contact
    // lookups.
    const persons::Mapper mapper(workspace);
    for_each_member(
        project, "people", "person_id", EntityKind::Person, workspace,
        [&](const core_ws::EntityDocument& person, const json::Object& object) {
            ProfilePersonEntry entry;
            // Number, name and avatar come from the person document; the organization and last
            // contact come from the mapper.
            entry.person = {{common::local_id(person.envelope.id), get_str_def(person, "name"),
                             get_opt_str(person, "avatar")},
                            get_opt_str(person, "title"),
                            mapper.organization(person),
                            mapper.last_contacts().text_of(person)};
            const auto* role = member_text(object, "role");
            // A missing or non-text "role" reads as "member".
            entry.role = role != nullptr ? *role : "member";
            auto level = object.find("influence_level");
            // The member's integer "influence_level" when there is one; otherwise the value_or
            // falls back to 3, so an absent key also gives 3.
            entry.influence_level =
                member_integer(level != object.end() ? &level->second : nullptr).value_or(3);
            const auto* notes = member_text(object, "notes");
            // Notes are kept only when the member holds them as text.
            entry.notes = notes != nullptr ? std::optional(*notes) : std::nullopt;
            profile.people.push_back(std::move(entry));
        });
    for_each_member(project, "organizations", "organization_id", EntityKind::Organization,
                    workspace,
                    [&](const core_ws::EntityDocument& organization, const json::Object& object) {
                        ProfileOrganizationEntry entry;
                        // The organization's brief is mapped straight from its document.
                        entry.organization = common::doc_to<OrganizationBrief>(organization);
                        const auto* role = member_text(object, "role");
                        // A missing or non-text "role" reads as "partner" for organizations.
                        entry.role = role != nullptr ? *role : "partner";
                        const auto* notes = member_text(object, "notes");
                        entry.notes = notes != nullptr ? std::optional(*notes) : std::nullopt;
                        profile.organizations.push_back(std::move(entry));
                    });
    // The facts name every interaction that lists the id in any form; only the canonical
    // text counts.
    const auto& interactions = workspace.of_kind(EntityKind::Interaction);
    const auto facts = scan_facts::interactions(workspace);
    // Places index `interactions`, the interaction list of this scan.
    for (std::uint32_t place : facts->places_of(facts->by_project, project.envelope.id)) {
        const core_ws::EntityDocument* interaction = interactions[place];
        const json::Array* projects = array_field(*interaction, "project_ids");
        // The interaction must hold `p` as a string element of "project_ids"; a missing array, a
        // number, or a differently written text is skipped.
        if (projects == nullptr || std::ranges::none_of(*projects, [&](const json::Value& v) {
                const auto* s = v.if_string();
                return s != nullptr && *s == p;
            }))
            continue;
        profile.recent_interactions.push_back(
            interactions::doc_to_interaction(*interaction, workspace));
    }
    // The drawer's pending list says who each reminder concerns and counts only what is still
    // to do: a completed or ignored reminder listed there, counted as pending and shown
    // without its person, told the user what was not so.
    profile.pending_reminders =
        reminders::still_to_do(workspace, project_reminder_places(project, workspace));
    // Order is people, organizations, interactions, pending reminders, matching
    // ProjectProfileStats.
    profile.stats = {static_cast<std::int64_t>(profile.people.size()),
                     static_cast<std::int64_t>(profile.organizations.size()),
                     static_cast<std::int64_t>(profile.recent_interactions.size()),
                     static_cast<std::int64_t>(profile.pending_reminders.size())};
    return profile;
}

// Returns the project as a node, plus one node and one edge for each resolvable person member,
// organization member and tag. Every edge runs from the project node.
CommandResult<GraphResponse> get_project_graph(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const core_ws::EntityDocument& project =
        *KW_TRY(common::find_entity(workspace, EntityKind::Project, id, kNotFound));
    const std::string p = project.envelope.id.to_string();
    // The project node id, which is also the source of every edge.
    const std::string project_node = "project-" + p;

    // The page's graph library refuses a repeated node or edge id: a member listed twice
    // gives its node and edge once, the first time.
    std::unordered_set<std::string> node_ids;
    std::unordered_set<std::string> edge_ids;
    GraphResponse graph;
    std::vector<GraphEdge> person_edges, organization_edges, tag_edges;
    // The first node with a given id wins; a later one with the same id is dropped.
    auto add_node = [&](GraphNode node) {
        if (node_ids.insert(node.id).second)
            graph.nodes.push_back(std::move(node));
    };
    // One id set covers all three edge lists; the "-people-", "-orgs-" and "-tags-" infixes keep
    // edges of different kinds from sharing an id.
    auto add_edge = [&](std::vector<GraphEdge>& edges, GraphEdge edge) {
        if (edge_ids.insert(edge.id).second)
            edges.push_back(std::move(edge));
    };
    add_node({project_node, "project", get_str_def(project, "name"),
              common::local_id(project.envelope.id)});

    // One member list: the array name, the link key, the node type text, the role used when a
    // member has none, the edge id infix, the kind looked up, and the edge list it feeds.
    struct Members {
        std::string_view list, key, kind_text, default_role, edge_infix;
        EntityKind kind;
        std::vector<GraphEdge>* edges;
    };
    const Members member_kinds[] = {
        {"people", "person_id", "person", "member", "-people-", EntityKind::Person, &person_edges},
        {"organizations", "organization_id", "organization", "partner", "-orgs-",
         EntityKind::Organization, &organization_edges},
    };
    for (const Members& m : member_kinds) {
        const json::Array* members = array_field(project, m.list);
        if (members == nullptr)
            continue;
        for (const json::Value& member : *members) {
            const json::Object* object = member.if_object();
            // The link text is read as stored, because node and edge ids are built from that text
            // rather than from the parsed UUID.
            const auto* stored = object != nullptr ? member_text(*object, m.key) : nullptr;
            if (stored == nullptr)
                continue;
            const auto* role = member_text(*object, "role");
            auto reference = kithward_core::Uuid::parse(*stored);
            const auto* entity = reference ? workspace.find(m.kind, *reference) : nullptr;
            if (entity == nullptr)
                continue;
            // The node id uses the stored text as written.
            const std::string node_id = std::string(m.kind_text) + "-" + *stored;
            add_node({node_id, std::string(m.kind_text), get_str_def(*entity, "name"),
                      common::local_id(entity->envelope.id)});
            // For example, person member {"person_id": s, "role": "lead"} gives node "person-s"
            // and edge id p + "-people-" + s with type "project_lead"; without a role the type is
            // "project_member".
            add_edge(*m.edges,
                     {p + std::string(m.edge_infix) + *stored, project_node, node_id,
                      "project_" + (role != nullptr ? role->str() : std::string(m.default_role))});
        }
    }
    // Tags are stored as numbers; an element that is not an integer, or names no tag, adds
    // nothing.
    if (const json::Array* tag_ids = array_field(project, "tag_ids")) {
        for (const json::Value& element : *tag_ids) {
            auto number = member_integer(&element);
            const auto* tag = number ? workspace.find(EntityKind::Tag, *number) : nullptr;
            if (tag == nullptr)
                continue;
            // Tag ids use the tag's canonical UUID text, so the same number listed twice gives one
            // node and one edge.
            const std::string t = tag->envelope.id.to_string();
            add_node(
                {"tag-" + t, "tag", get_str_def(*tag, "name"), common::local_id(tag->envelope.id)});
            add_edge(tag_edges, {p + "-tags-" + t, project_node, "tag-" + t, "project_tag"});
        }
    }
    // The final edge order is all person edges, then organization edges, then tag edges.
    for (auto* edges : {&person_edges, &organization_edges, &tag_edges}) {
        std::ranges::move(*edges, std::back_inserter(graph.edges));
    }
    return graph;
}

// Every reminder linked to the project, whatever its status; this goes through project_reminders,
// not still_to_do.
CommandResult<std::vector<ProfileReminder>> list_project_reminders(std::int64_t id,
                                                                   const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    auto found = KW_TRY(common::find_entity(workspace, EntityKind::Project, id, kNotFound));
    return project_reminders(*found, workspace);
}

}  // namespace kithward_lib::commands::projects
