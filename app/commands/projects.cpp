/*
 * Project commands over the workspace documents: reading the payload and query arguments, mapping
 * a project document to its list row, and the list, get, create, update, delete, profile, graph
 * and reminder handlers. Every handler starts from a fresh scan. Reads map documents through
 * doc_to_list_item. Writes turn a ProjectPayload into field changes through apply_payload and hand
 * them to the common write helpers, which map the written document back to a row. Members are
 * stored on the project as arrays of objects holding a UUID text reference plus role and notes,
 * and tags as an array of numbers; the readers here accept those forms and skip others.
 */
#include "app/commands/projects.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "app/commands/organizations.hpp"
#include "app/commands/reminders.hpp"
#include "app/commands/scan_facts.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::projects {
namespace {

using common::array_field;
using common::field;
using common::get_opt_str;
using common::get_str_def;
using common::MutationResult;
using core_ws::EntityKind;

// Only an integer-valued number counts: 5 gives 5, while 5.5, "5" or a null pointer give no value.
std::optional<std::int64_t> integer(const json::Value* value) {
    const json::Number* number = value != nullptr ? value->if_number() : nullptr;
    return number != nullptr && number->is_integer() ? number->as_i64() : std::nullopt;
}

// Null when the key is missing or its value is not a string; the pointer points into the object
// and lives as long as it does.
const std::string* text(const json::Object& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : it->second.if_string();
}

// A member object's reference to a person or organization: only a UUID text counts.
std::optional<kithward_core::Uuid> member_reference(const json::Value& member,
                                                    std::string_view key) {
    // A member that is not an object, or that lacks the key as text, gives no reference.
    const json::Object* object = member.if_object();
    const std::string* reference = object != nullptr ? text(*object, key) : nullptr;
    if (reference == nullptr)
        return std::nullopt;
    // Text that does not parse as a UUID gives no reference either.
    auto id = kithward_core::Uuid::parse(*reference);
    return id ? std::optional(*id) : std::nullopt;
}

// True when any member's UUID maps to `number` through local_id. With no list, or with only
// unparsable references, it is false.
bool has_member(const core_ws::EntityDocument& project, std::string_view list, std::string_view key,
                std::int64_t number) {
    const json::Array* members = array_field(project, list);
    if (members == nullptr)
        return false;
    return std::ranges::any_of(*members, [&](const json::Value& member) {
        auto id = member_reference(member, key);
        return id && common::local_id(*id) == number;
    });
}

// Number, name and avatar, the three fields a PersonBrief is built from here.
PersonBrief person_brief(const core_ws::EntityDocument& person) {
    return {common::local_id(person.envelope.id), get_str_def(person, "name"),
            get_opt_str(person, "avatar")};
}

// The organization's type is read under organizations::kTypeField, with industry and region beside
// it.
OrganizationBrief organization_brief(const core_ws::EntityDocument& organization) {
    return {common::local_id(organization.envelope.id), get_str_def(organization, "name"),
            get_opt_str(organization, organizations::kTypeField),
            get_opt_str(organization, "industry"), get_opt_str(organization, "region")};
}

std::string now_text() {
    return kithward_core::time::format_offset(kithward_core::time::now());
}

// Fills the reminder row field by field. A missing status or "created_at" becomes empty text, and
// effective_status is derived from the status, due time and `now`.
ProfileReminder doc_to_profile_reminder(const core_ws::EntityDocument& reminder,
                                        std::string_view now) {
    ProfileReminder r;
    r.id = common::local_id(reminder.envelope.id);
    r.title = get_str_def(reminder, "title");
    r.reminder_type = get_str_def(reminder, "reminder_type");
    r.due_at = get_str_def(reminder, "due_at");
    r.status = get_opt_str(reminder, "status").value_or("");
    r.effective_status = reminders::effective_status(r.status, r.due_at, now);
    r.notes = get_opt_str(reminder, "notes");
    r.created_at = get_opt_str(reminder, "created_at").value_or("");
    r.updated_at = common::record_updated_at(reminder);
    return r;
}

std::vector<ProfileReminder> project_reminders(const core_ws::EntityDocument& project,
                                               const common::ScannedWorkspace& workspace) {
    // Reminders are kept only when their "project_id" equals this canonical text.
    const std::string p = project.envelope.id.to_string();
    // One clock reading serves the whole list.
    const std::string now = now_text();
    std::vector<ProfileReminder> list;
    // The facts name every reminder whose project id parses to this one; only the canonical
    // text counts.
    const auto& stored = workspace.of_kind(EntityKind::Reminder);
    // Places from the reminder facts index `stored`, the reminder list of this scan.
    for (std::uint32_t place : scan_facts::InteractionFacts::places(
             scan_facts::reminders(workspace)->by_project, project.envelope.id)) {
        const core_ws::EntityDocument& reminder = *stored[place];
        if (get_str_def(reminder, "project_id") == p) {
            list.push_back(doc_to_profile_reminder(reminder, now));
        }
    }
    return list;
}

// Members as the payload gives them, each stored only when its number names an entity.
json::Array person_members(const std::vector<ProjectPersonPayload>& people,
                           const common::ScannedWorkspace& workspace) {
    // Each payload number becomes a stored reference through reference_to, and a number naming no
    // person is dropped. For example, people 4 and 99 with no person 99 store one member.
    json::Array members;
    for (const ProjectPersonPayload& member : people) {
        auto reference = workspace.reference_to(EntityKind::Person, member.person_id);
        if (!reference)
            continue;
        json::Object object;
        object.emplace("person_id", std::move(*reference));
        object.emplace("role", member.role);
        // The influence level is stored as sent; "notes" is written only when the payload has it.
        object.emplace("influence_level", member.influence_level);
        if (member.notes)
            object.emplace("notes", *member.notes);
        members.emplace_back(std::move(object));
    }
    return members;
}

json::Array organization_members(const std::vector<ProjectOrganizationPayload>& organizations,
                                 const common::ScannedWorkspace& workspace) {
    // The same as person_members, but with no influence level; numbers naming no organization are
    // dropped.
    json::Array members;
    for (const ProjectOrganizationPayload& member : organizations) {
        auto reference = workspace.reference_to(EntityKind::Organization, member.organization_id);
        if (!reference)
            continue;
        json::Object object;
        object.emplace("organization_id", std::move(*reference));
        object.emplace("role", member.role);
        if (member.notes)
            object.emplace("notes", *member.notes);
        members.emplace_back(std::move(object));
    }
    return members;
}

// The payload's fields over the mutation: required ones set; optional ones set when sent
// and, on an update, removed when not (an update replaces the whole project).
void apply_payload(core_ws::EntityMutation& mutation, const ProjectPayload& payload,
                   const common::ScannedWorkspace& workspace, bool remove_missing) {
    // Required fields are always written, on create and on update.
    mutation.set_field("name", payload.name);
    mutation.set_field("status", payload.status);
    mutation.set_field("priority", payload.priority);
    // The optional text fields, each paired with a pointer into the payload, so that one loop
    // handles all six.
    const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
        {"category", &payload.category},
        {"description", &payload.description},
        {"notes", &payload.notes},
        {"start_at", &payload.start_at},
        {"expected_close_at", &payload.expected_close_at},
        {"closed_at", &payload.closed_at}};
    // On create `remove_missing` is false, so an unsent optional leaves the field unset. On update
    // it is true, so an update that omits "notes" clears the stored notes.
    auto set_or_remove = [&](std::string_view key, std::optional<json::Value> value) {
        if (value) {
            mutation.set_field(key, std::move(*value));
        } else if (remove_missing) {
            mutation.remove_field(key);
        }
    };
    for (const auto& [key, value] : texts) {
        // A sent text is copied into a JSON value; an unsent one passes nullopt.
        set_or_remove(key, *value ? std::optional<json::Value>(**value) : std::nullopt);
    }
    std::optional<json::Value> tag_ids;
    if (payload.tag_ids) {
        // Tag numbers are stored as an integer array, the form resolve_tags and the graph read
        // back. They are not looked up here, so readers skip any number that names no tag.
        json::Array numbers;
        for (std::int64_t id : *payload.tag_ids)
            numbers.emplace_back(id);
        tag_ids = json::Value(std::move(numbers));
    }
    set_or_remove("tag_ids", std::move(tag_ids));
    // A sent empty list stores an empty array; an unsent list is left alone on create and removed
    // on update.
    set_or_remove("people", payload.people ? std::optional<json::Value>(
                                                 person_members(*payload.people, workspace))
                                           : std::nullopt);
    set_or_remove("organizations", payload.organizations
                                       ? std::optional<json::Value>(organization_members(
                                             *payload.organizations, workspace))
                                       : std::nullopt);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Records.

// ---------------------------------------------------------------------------------------
// Arguments.

args::ArgResult<ProjectPayload> read_project_payload(const json::Value& value) {
    // The names are the keys the record reader is opened with for this record.
    auto reader = KW_TRY(args::RecordReader::open(
        value, "ProjectPayload",
        {"name", "category", "status", "priority", "description", "notes", "start_at",
         "expected_close_at", "closed_at", "tag_ids", "people", "organizations"}));
    ProjectPayload p;
    // Element readers for the three list fields.
    const auto i64_list = common::read_value<std::vector<std::int64_t>>;
    const auto people = common::read_value<std::vector<ProjectPersonPayload>>;
    const auto organizations = common::read_value<std::vector<ProjectOrganizationPayload>>;
    // Name, status and priority must be present; every other field is optional and stays nullopt
    // when absent.
    p.name = KW_TRY(reader.required("name", args::read_string));
    p.status = KW_TRY(reader.required("status", args::read_string));
    p.priority = KW_TRY(reader.required("priority", args::read_i64));
    p.category = KW_TRY(reader.optional("category", args::read_string));
    p.description = KW_TRY(reader.optional("description", args::read_string));
    p.notes = KW_TRY(reader.optional("notes", args::read_string));
    p.start_at = KW_TRY(reader.optional("start_at", args::read_string));
    p.expected_close_at = KW_TRY(reader.optional("expected_close_at", args::read_string));
    p.closed_at = KW_TRY(reader.optional("closed_at", args::read_string));
    p.tag_ids = KW_TRY(reader.optional("tag_ids", i64_list));
    p.people = KW_TRY(reader.optional("people", people));
    p.organizations = KW_TRY(reader.optional("organizations", organizations));
    return p;
}

args::ArgResult<ProjectQuery> read_project_query(const json::Value& value) {
    // The query is read through ProjectQuery's own field description.
    return common::read_record<ProjectQuery>(value);
}

// ---------------------------------------------------------------------------------------
// Mappings.

std::vector<TagItem> resolve_tags(const json::Value* tag_ids,
                                  const common::ScannedWorkspace& workspace) {
    // Returns an empty list when the value is missing or not an array. Non-integer elements and
    // numbers naming no tag are skipped, so [2, "x", 9] with no tag 9 gives only tag 2.
    std::vector<TagItem> tags;
    const json::Array* numbers = tag_ids != nullptr ? tag_ids->if_array() : nullptr;
    if (numbers == nullptr)
        return tags;
    for (const json::Value& element : *numbers) {
        auto number = integer(&element);
        if (!number)
            continue;
        if (const core_ws::EntityDocument* tag = workspace.find(EntityKind::Tag, *number)) {
            // Each row holds the tag's number, name and color.
            tags.push_back({*number, get_str_def(*tag, "name"), get_str_def(*tag, "color")});
        }
    }
    return tags;
}

ProjectListItem doc_to_list_item(const core_ws::EntityDocument& project,
                                 const common::ScannedWorkspace& workspace) {
    ProjectListItem p;
    p.id = common::local_id(project.envelope.id);
    p.name = get_str_def(project, "name");
    p.category = get_opt_str(project, "category");
    p.status = get_str_def(project, "status");
    // A missing priority reads as 3, the same default the list filter uses.
    p.priority = common::get_i64_def(project, "priority", 3);
    p.description = get_opt_str(project, "description");
    p.notes = get_opt_str(project, "notes");
    p.start_at = get_opt_str(project, "start_at");
    p.expected_close_at = get_opt_str(project, "expected_close_at");
    p.closed_at = get_opt_str(project, "closed_at");
    p.created_at = get_opt_str(project, "created_at").value_or("");
    p.updated_at = common::record_updated_at(project);
    // Tags are resolved against this scan, so tags that no longer exist are left out.
    p.tags = resolve_tags(field(project, "tag_ids"), workspace);
    const json::Array* people = array_field(project, "people");
    const json::Array* organizations = array_field(project, "organizations");
    // These counts are the raw array lengths, so they include members whose reference names
    // nothing; the profile lists only members that resolve.
    p.people_count = people != nullptr ? static_cast<std::int64_t>(people->size()) : 0;
    p.organization_count =
        organizations != nullptr ? static_cast<std::int64_t>(organizations->size()) : 0;
    return p;
}

bool project_has_person(const core_ws::EntityDocument& project, std::int64_t person_id) {
    // Membership is matched on the person's number through local_id of each member's UUID.
    return has_member(project, "people", "person_id", person_id);
}

bool project_has_organization(const core_ws::EntityDocument& project,
                              std::int64_t organization_id) {
    // The same match for organization members.
    return has_member(project, "organizations", "organization_id", organization_id);
}

// ---------------------------------------------------------------------------------------
// Handlers.

CommandResult<common::PaginatedResponse<ProjectListItem>> list_projects(ProjectQuery query,
                                                                        const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    // The search text is lowercased once and matched as a substring of the lowercased name, so
    // "ac" matches "Acme".
    const std::optional<std::string> needle =
        query.q ? std::optional(kithward_core::text::to_lower(*query.q)) : std::nullopt;
    std::vector<const core_ws::EntityDocument*> matches;
    // A project must pass every filter that is set; unset filters are skipped.
    for (const core_ws::EntityDocument* project : workspace.of_kind(EntityKind::Project)) {
        // The filters read the document's fields as the list record reads them.
        if (needle && kithward_core::text::to_lower(get_str_def(*project, "name")).find(*needle) ==
                          std::string::npos)
            continue;
        // A project without a category never matches a category filter.
        if (query.category && get_opt_str(*project, "category") != *query.category)
            continue;
        if (query.status && get_str_def(*project, "status") != *query.status)
            continue;
        // Because a missing priority reads as 3, a filter of 3 also matches projects without one.
        if (query.priority && common::get_i64_def(*project, "priority", 3) != *query.priority)
            continue;
        if (query.tag_id) {
            // Tags go through resolve_tags, so a tag number whose tag is gone never matches.
            const auto tags = resolve_tags(field(*project, "tag_ids"), workspace);
            if (std::ranges::none_of(tags, [&](const TagItem& t) { return t.id == *query.tag_id; }))
                continue;
        }
        if (query.person_id && !project_has_person(*project, *query.person_id))
            continue;
        if (query.organization_id && !project_has_organization(*project, *query.organization_id))
            continue;
        matches.push_back(project);
    }
    // Matches keep scan order; limit and offset go to paginate along with the row mapper.
    return common::paginate<ProjectListItem>(matches, query.limit, query.offset,
                                             [&](const core_ws::EntityDocument& project) {
                                                 return doc_to_list_item(project, workspace);
                                             });
}

CommandResult<ProjectListItem> get_project(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    auto project = KW_TRY(common::find_entity(workspace, EntityKind::Project, id, kNotFound));
    return doc_to_list_item(*project, workspace);
}

CommandResult<MutationResult<ProjectListItem>> create_project(ProjectPayload payload,
                                                              const AppState& state) {
    // The actor is read from the state before the scan.
    const auto writer = common::actor(state);
    auto workspace = KW_TRY(common::scan_workspace(state));
    // One clock reading stamps the mutation and both time fields, so the three agree.
    const auto now = kithward_core::time::now();
    auto mutation = common::new_entity_mutation(EntityKind::Project, writer, now);
    // False: a create leaves unsent optional fields unset.
    apply_payload(mutation, payload, workspace, false);
    mutation.set_field("created_at", kithward_core::time::format_offset(now));
    mutation.set_field("updated_at", kithward_core::time::format_offset(now));
    // The written document is mapped with the scan taken before the write, so tag names come from
    // that scan.
    return common::write_create(state, EntityKind::Project, std::move(mutation),
                                [&](const core_ws::EntityDocument& project) {
                                    return doc_to_list_item(project, workspace);
                                });
}

CommandResult<MutationResult<ProjectListItem>> update_project(std::int64_t id,
                                                              ProjectPayload payload,
                                                              const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const core_ws::EntityDocument& project =
        *KW_TRY(common::find_entity(workspace, EntityKind::Project, id, kGone));
    const auto now = kithward_core::time::now();
    auto mutation = common::update_mutation(project, common::actor(state), now);
    // Only "updated_at" is stamped; "created_at" keeps its stored value.
    mutation.set_field("updated_at", kithward_core::time::format_offset(now));
    // True: the payload replaces the whole project, and unsent optionals are removed.
    apply_payload(mutation, payload, workspace, true);
    return common::write_update(state, EntityKind::Project, project, std::move(mutation),
                                [&](const core_ws::EntityDocument& document) {
                                    return doc_to_list_item(document, workspace);
                                });
}

CommandResult<MutationResult<>> delete_project(std::int64_t id, const AppState& state) {
    // Deletes by the project's number and reports kGone when there is no such project.
    return common::delete_entity_by_number(state, EntityKind::Project, id, kGone);
}

// Builds each profile entry directly from the documents, with person and organization briefs
// mapped here.
CommandResult<ProjectProfile> get_project_profile(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const core_ws::EntityDocument& project =
        *KW_TRY(common::find_entity(workspace, EntityKind::Project, id, kNotFound));
    const std::string p = project.envelope.id.to_string();

    ProjectProfile profile;
    profile.project = doc_to_list_item(project, workspace);
    profile.tags = profile.project.tags;
    if (const json::Array* people = array_field(project, "people")) {
        for (const json::Value& member : *people) {
            // Members whose reference is absent, unparsable or dangling are left out of the
            // profile.
            auto reference = member_reference(member, "person_id");
            const auto* person =
                reference ? workspace.find(EntityKind::Person, *reference) : nullptr;
            if (person == nullptr)
                continue;
            // member_reference yields a value only for an object member, so if_object returns
            // non-null here.
            const json::Object& object = *member.if_object();
            ProfilePersonEntry entry;
            entry.person = person_brief(*person);
            const std::string* role = text(object, "role");
            // A missing or non-text role reads as "member".
            entry.role = role != nullptr ? *role : "member";
            auto level = object.find("influence_level");
            entry.influence_level =
                integer(level != object.end() ? &level->second : nullptr).value_or(3);
            const std::string* notes = text(object, "notes");
            entry.notes = notes != nullptr ? std::optional(*notes) : std::nullopt;
            profile.people.push_back(std::move(entry));
        }
    }
    if (const json::Array* organizations = array_field(project, "organizations")) {
        for (const json::Value& member : *organizations) {
            auto reference = member_reference(member, "organization_id");
            const auto* organization =
                reference ? workspace.find(EntityKind::Organization, *reference) : nullptr;
            if (organization == nullptr)
                continue;
            const json::Object& object = *member.if_object();
            ProfileOrganizationEntry entry;
            entry.organization = organization_brief(*organization);
            const std::string* role = text(object, "role");
            // A missing or non-text role reads as "partner".
            entry.role = role != nullptr ? *role : "partner";
            const std::string* notes = text(object, "notes");
            entry.notes = notes != nullptr ? std::optional(*notes) : std::nullopt;
            profile.organizations.push_back(std::move(entry));
        }
    }
    // The facts name every interaction that lists the id in any form; only the canonical
    // text counts.
    const auto& interactions = workspace.of_kind(EntityKind::Interaction);
    const auto facts = scan_facts::interactions(workspace);
    for (std::uint32_t place :
         scan_facts::InteractionFacts::places(facts->by_project, project.envelope.id)) {
        const core_ws::EntityDocument* interaction = interactions[place];
        const json::Array* projects = array_field(*interaction, "project_ids");
        // Only interactions holding `p` as a string in "project_ids" pass.
        if (projects == nullptr || std::ranges::none_of(*projects, [&](const json::Value& v) {
                const std::string* s = v.if_string();
                return s != nullptr && *s == p;
            }))
            continue;
        // The interaction row is filled field by field; a missing "created_at" becomes empty text.
        ProfileInteraction i;
        i.id = common::local_id(interaction->envelope.id);
        i.title = get_str_def(*interaction, "title");
        i.interaction_type = get_str_def(*interaction, "interaction_type");
        i.occurred_at = get_str_def(*interaction, "occurred_at");
        i.summary = get_opt_str(*interaction, "summary");
        i.details = get_opt_str(*interaction, "details");
        i.next_action = get_opt_str(*interaction, "next_action");
        i.next_follow_up_at = get_opt_str(*interaction, "next_follow_up_at");
        i.mood = get_opt_str(*interaction, "mood");
        i.created_at = get_opt_str(*interaction, "created_at").value_or("");
        i.updated_at = common::record_updated_at(*interaction);
        // Only person members that resolve are listed; the interaction's organizations are not
        // read here.
        if (const json::Array* people = array_field(*interaction, "people")) {
            for (const json::Value& member : *people) {
                auto reference = member_reference(member, "person_id");
                if (const auto* person =
                        reference ? workspace.find(EntityKind::Person, *reference) : nullptr) {
                    i.persons.push_back(person_brief(*person));
                }
            }
        }
        profile.recent_interactions.push_back(std::move(i));
    }
    // Every linked reminder is listed here, whatever its status.
    profile.pending_reminders = project_reminders(project, workspace);
    profile.stats = {static_cast<std::int64_t>(profile.people.size()),
                     static_cast<std::int64_t>(profile.organizations.size()),
                     static_cast<std::int64_t>(profile.recent_interactions.size()),
                     static_cast<std::int64_t>(profile.pending_reminders.size())};
    return profile;
}

// Returns the project, its resolvable members and its tags as nodes, with one edge from the
// project to each of them.
CommandResult<GraphResponse> get_project_graph(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const core_ws::EntityDocument& project =
        *KW_TRY(common::find_entity(workspace, EntityKind::Project, id, kNotFound));
    const std::string p = project.envelope.id.to_string();
    const std::string project_node = "project-" + p;

    // The page's graph library refuses a repeated node or edge id: a member listed twice
    // gives its node and edge once, the first time.
    std::unordered_set<std::string> node_ids;
    std::unordered_set<std::string> edge_ids;
    GraphResponse graph;
    std::vector<GraphEdge> person_edges, organization_edges, tag_edges;
    // The first node with a given id is kept.
    auto add_node = [&](GraphNode node) {
        if (node_ids.insert(node.id).second)
            graph.nodes.push_back(std::move(node));
    };
    // One id set covers the person, organization and tag edges.
    auto add_edge = [&](std::vector<GraphEdge>& edges, GraphEdge edge) {
        if (edge_ids.insert(edge.id).second)
            edges.push_back(std::move(edge));
    };
    add_node({project_node, "project", get_str_def(project, "name"),
              common::local_id(project.envelope.id)});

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
            // The text is read as stored, because the ids below are built from it.
            const std::string* stored = object != nullptr ? text(*object, m.key) : nullptr;
            if (stored == nullptr)
                continue;
            const std::string* role = text(*object, "role");
            auto reference = kithward_core::Uuid::parse(*stored);
            const auto* entity = reference ? workspace.find(m.kind, *reference) : nullptr;
            if (entity == nullptr)
                continue;
            // The node id is the kind text, a dash, and the stored reference text.
            const std::string node_id = std::string(m.kind_text) + "-" + *stored;
            add_node({node_id, std::string(m.kind_text), get_str_def(*entity, "name"),
                      common::local_id(entity->envelope.id)});
            // An organization member {"organization_id": o} with no role gives edge id p +
            // "-orgs-" + o and type "project_partner".
            add_edge(*m.edges,
                     {p + std::string(m.edge_infix) + *stored, project_node, node_id,
                      "project_" + (role != nullptr ? *role : std::string(m.default_role))});
        }
    }
    if (const json::Array* tag_ids = array_field(project, "tag_ids")) {
        for (const json::Value& element : *tag_ids) {
            // Only integer elements are looked up as tag numbers.
            auto number = integer(&element);
            const auto* tag = number ? workspace.find(EntityKind::Tag, *number) : nullptr;
            if (tag == nullptr)
                continue;
            const std::string t = tag->envelope.id.to_string();
            add_node(
                {"tag-" + t, "tag", get_str_def(*tag, "name"), common::local_id(tag->envelope.id)});
            // The tag's canonical UUID text keeps a number listed twice from producing a second
            // edge.
            add_edge(tag_edges, {p + "-tags-" + t, project_node, "tag-" + t, "project_tag"});
        }
    }
    // Edges are appended in person, organization, tag order.
    for (auto* edges : {&person_edges, &organization_edges, &tag_edges}) {
        std::ranges::move(*edges, std::back_inserter(graph.edges));
    }
    return graph;
}

// Lists every reminder linked to the project, without filtering by status.
CommandResult<std::vector<ProfileReminder>> list_project_reminders(std::int64_t id,
                                                                   const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    auto found = KW_TRY(common::find_entity(workspace, EntityKind::Project, id, kNotFound));
    return project_reminders(*found, workspace);
}

}  // namespace kithward_lib::commands::projects
