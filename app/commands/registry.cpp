#include "app/commands/registry.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/activity/interactions.hpp"
#include "app/commands/activity/reminders.hpp"
#include "app/commands/activity/today.hpp"
#include "app/commands/archives/archives.hpp"
#include "app/commands/exchange/import_export.hpp"
#include "app/commands/exchange/sharing.hpp"
#include "app/commands/graph/graph.hpp"
#include "app/commands/insights/gamification.hpp"
#include "app/commands/people/organizations.hpp"
#include "app/commands/people/persons.hpp"
#include "app/commands/people/relationship_types.hpp"
#include "app/commands/people/relationships.hpp"
#include "app/commands/people/social.hpp"
#include "app/commands/people/tags.hpp"
#include "app/commands/profiles/organization_profile.hpp"
#include "app/commands/profiles/person_profile.hpp"
#include "app/commands/profiles/project_profile.hpp"
#include "app/commands/profiles/tag_profile.hpp"
#include "app/commands/projects/projects.hpp"
#include "app/commands/scan/scan_facts.hpp"
#include "app/commands/workspace/profile.hpp"
#include "app/commands/workspace/workspace.hpp"
#include "app/dispatch/args.hpp"
#include "app/dispatch/binding.hpp"
#include "app/platform/contacts.hpp"
#include "app/platform/open.hpp"

namespace kithward_lib::commands::registry {

namespace {

namespace json = kithward_core::json;
using dispatch::args::optional;
using dispatch::args::required;
using dispatch::binding::blocking_command;
using dispatch::binding::blocking_command_then;
using dispatch::binding::command;

// "open_workspace" runs off the command thread, and once answered hands on the graph's
// build, to be done ahead of the graph page's first call (seconds on a large workspace)
// where the state's runner of such work puts it; when the open cannot complete, the call
// fails with this text followed by the reason.
constexpr std::string_view kOpenTaskFailed = "工作区连接任务异常：";
// The same for reading the address book.
constexpr std::string_view kContactsTaskFailed = "读取通讯录失败：";

void prepare_graph_ahead(const AppState& state) {
    state.run_ahead([&state] { commands::graph::prepare_graph(state); });
}

// The address book's contacts, written as JSON text straight from the list: a large
// address book then never exists as a tree of JSON values beside its contacts (millions of
// small allocations, and as much memory again). When cards were left out (without a name,
// or past the read's cap), the list comes in a committed envelope whose warnings say so.
// With "path" the cards are those of that file (or folder) the user chose in the window's
// open dialog; with "vcard" those of a file's text a browser's file input read; else the
// address book's.
dispatch::TextResult<common::ReplyText> read_contacts_reply(
    const std::optional<std::string>& path, const std::optional<std::string>& vcard) {
    namespace contacts = platform::contacts;
    auto read = vcard  ? contacts::read_contacts_text(*vcard)
                : path ? KW_TRY(contacts::read_contacts_at(*path))
                       : KW_TRY(contacts::read_macos_contacts());
    std::vector<common::AppWarning> warnings;
    for (auto& [code, message] : contacts::left_out_warnings(read, contacts::kMaxAddressBookBytes))
        warnings.push_back({std::move(code), std::move(message)});
    std::size_t size = 64;
    for (const contacts::NativeContact& contact : read.contacts) {
        size += 120 + contact.name.size();
        for (const auto* value : {&contact.nickname, &contact.phone, &contact.email,
                                  &contact.organization, &contact.title, &contact.notes}) {
            size += *value ? (*value)->size() : 0;
        }
    }
    std::string text;
    text.reserve(size + 256);
    if (!warnings.empty())
        text += R"({"data":)";
    text += '[';
    for (std::size_t i = 0; i < read.contacts.size(); ++i) {
        if (i > 0)
            text += ',';
        text += json::to_string(common::reply_json(read.contacts[i]));
    }
    text += ']';
    if (!warnings.empty()) {
        text += R"(,"persistence":"committed","warnings":)";
        text += json::to_string(common::reply_json(warnings));
        text += '}';
    }
    return common::ReplyText{std::make_shared<const std::string>(std::move(text))};
}

dispatch::TextResult<void> open_folder(const std::string& path) {
    KW_TRY(platform::open::open_workspace_in_finder(path));
    return {};
}

// The reader of a record argument: the record's own description (common::read_record).
template <typename T>
constexpr auto record = &common::read_record<T>;

// The three writes every record family has, one row each: "create_{family}" takes the
// payload, "update_{family}" the id and the payload, "delete_{family}" the id.
template <typename Add, typename Created, typename Updated, typename Payload>
void add_writes(Add& add, std::string_view family,
                CommandResult<Created> (*create)(Payload, const AppState&),
                CommandResult<Updated> (*update)(std::int64_t, Payload, const AppState&),
                CommandResult<common::MutationResult<>> (*remove)(std::int64_t, const AppState&)) {
    const auto id = required("id", args::read_i64);
    const auto payload = required("payload", record<Payload>);
    const std::string name(family);
    add("create_" + name, command(create, payload));
    add("update_" + name, command(update, id, payload));
    add("delete_" + name, command(remove, id));
}

}  // namespace

bool register_commands(dispatch::Dispatcher& dispatcher) {
    namespace ws = commands::workspace;
    namespace in = commands::interactions;
    namespace rm = commands::reminders;
    const auto text = args::read_string;
    const auto integer = args::read_i64;
    bool ok = true;
    auto add = [&](std::string_view name, dispatch::binding::Command row) {
        ok = dispatcher.add(name, std::move(row.glue), std::move(row.signature)) && ok;
    };
    dispatcher.set_after_each(
        [](const dispatch::CommandContext& context) { scan_facts::settle_writes(context.state); });

    // Workspace.
    add("create_workspace",
        command(&ws::create_workspace, required("parentPath", text), required("name", text)));
    add("initialize_workspace", command(&ws::initialize_workspace, required("path", text)));
    add("open_workspace", blocking_command_then(kOpenTaskFailed, &ws::open_workspace_blocking,
                                                &prepare_graph_ahead, required("path", text)));
    add("preview_workspace", command(&ws::preview_workspace, required("path", text)));
    add("get_workspace_status", command(&ws::workspace_status_response));
    add("rescan_workspace", command(&ws::workspace_status_response));
    add("get_pending_operations", command(&ws::get_pending_operations));
    add("retry_pending_operations", command(&ws::retry_pending_operations));
    add("discard_pending_operation",
        command(&ws::discard_pending_operation, required("operationId", text)));
    add("get_workspace_diagnostics", command(&ws::get_workspace_diagnostics));

    // Persons.
    namespace persons = commands::persons;
    add("list_persons",
        command(&persons::list_persons, optional("query", record<persons::PersonQuery>)));
    add("get_person", command(&persons::get_person, required("id", integer)));
    add_writes(add, "person", &persons::create_person, &persons::update_person,
               &persons::delete_person);
    add("batch_update_persons", command(&persons::batch_update_persons,
                                        required("payload", record<persons::PersonBatchPayload>)));

    // Owner profile.
    namespace profile = commands::profile;
    add("get_owner_profile", command(&profile::get_owner_profile));
    add("update_owner_profile", command(&profile::update_owner_profile,
                                        required("payload", record<profile::OwnerProfilePayload>)));

    // Organizations.
    namespace orgs = commands::organizations;
    add("list_organizations",
        command(&orgs::list_organizations, optional("query", record<orgs::OrganizationQuery>)));
    add("get_organization", command(&orgs::get_organization, required("id", integer)));
    add("get_organization_profile",
        command(&orgs::get_organization_profile, required("id", integer)));
    add_writes(add, "organization", &orgs::create_organization, &orgs::update_organization,
               &orgs::delete_organization);

    // Relationships.
    namespace rels = commands::relationships;
    add("list_relationships",
        command(&rels::list_relationships_reply, optional("personId", integer))
            .answering<common::PaginatedResponse<rels::Relationship>>());
    add("list_person_relationships",
        command(&rels::list_person_relationships, required("personId", integer)));
    add_writes(add, "relationship", &rels::create_relationship, &rels::update_relationship,
               &rels::delete_relationship);

    // Relationship types.
    namespace types = commands::relationship_types;
    add("list_relationship_types",
        command(&types::list_relationship_types,
                required("query", record<types::RelationshipTypeQuery>)));
    add_writes(add, "relationship_type", &types::create_relationship_type,
               &types::update_relationship_type, &types::delete_relationship_type);

    // Tags.
    namespace tags = commands::tags;
    add("list_tags", command(&tags::list_tags, required("query", record<tags::TagQuery>)));
    add_writes(add, "tag", &tags::create_tag, &tags::update_tag, &tags::delete_tag);

    // Network statistics.
    add("get_network_stats", command(&commands::social::get_network_stats));
    add("get_bridge_people", command(&commands::social::get_bridge_people));
    // Interactions.
    add("list_interactions",
        command(&in::list_interactions, required("query", record<in::InteractionQuery>)));
    add_writes(add, "interaction", &in::create_interaction, &in::update_interaction,
               &in::delete_interaction);

    // Reminders.
    add("list_reminders",
        command(&rm::list_reminders_reply, required("query", record<rm::ReminderQuery>))
            .answering<common::PaginatedResponse<rm::Reminder>>());
    add("list_today_reminders", command(&rm::list_today_reminders));
    add("list_overdue_reminders", command(&rm::list_overdue_reminders_reply)
                                      .answering<common::PaginatedResponse<rm::Reminder>>());
    add_writes(add, "reminder", &rm::create_reminder, &rm::update_reminder, &rm::delete_reminder);
    add("complete_reminder", command(&rm::complete_reminder, required("id", integer)));
    add("snooze_reminder", command(&rm::snooze_reminder, required("id", integer),
                                   required("payload", record<rm::SnoozePayload>)));
    add("ignore_reminder", command(&rm::ignore_reminder, required("id", integer)));

    // Today.
    add("get_today_overview", command(&commands::today::get_today_overview_reply,
                                      optional("query", record<commands::today::TodayQuery>))
                                  .answering<commands::today::TodayOverview>());

    // Gamification. Each reads the system clock; "tick" and "check" record nothing.
    namespace gam = commands::gamification;
    auto streak = [](const AppState& state) { return gam::get_streak(state, gam::system_clock()); };
    auto achievements = [](const AppState& state) {
        return gam::get_achievements(state, gam::system_clock());
    };
    add("get_streak", command(streak));
    add("tick_streak", command(streak));
    add("get_heatmap",
        command(
            [](std::optional<std::int64_t> days, std::optional<std::int64_t> person_id,
               std::optional<std::int64_t> utc_offset, const AppState& state) {
                return gam::get_heatmap(days, person_id, utc_offset, state, gam::system_clock());
            },
            optional("days", integer), optional("personId", integer),
            optional("utcOffsetMinutes", integer)));
    add("get_insights", command([](const AppState& state) {
            return gam::get_insights(state, gam::system_clock());
        }));
    add("get_mood_stats", command(&gam::get_mood_stats));
    add("get_achievements", command(achievements));
    // The same figures as "get_achievements", answered as the bare list.
    add("check_achievements", command([achievements](const AppState& state) {
            auto response = achievements(state);
            return response ? CommandResult<std::vector<gam::AchievementItem>>(
                                  std::move(response->items))
                            : std::unexpected(std::move(response.error()));
        }));

    // Relationship graph.
    // Without a form; the compact form is the graph page's own (graph_columns.hpp).
    add("get_graph", command(&graph::get_graph_reply, optional("form", text))
                         .answering<dispatch::OneOf<graph::GraphResponse, graph::CompactGraph>>());
    add("get_ego_graph",
        command(&graph::get_ego_graph_reply, required("nodeId", text), required("depth", integer))
            .answering<graph::GraphResponse>());

    // Archives.
    namespace ar = commands::archives;
    add("list_archives", command(&ar::list_archives, required("query", record<ar::ArchiveQuery>)));
    add("get_archive", command(&ar::get_archive, required("id", integer)));
    add("preview_archive", command(&ar::preview_archive, required("id", integer)));
    add("create_text_archive",
        command(&ar::create_text_archive, required("payload", record<ar::TextArchivePayload>)));
    add("create_upload_archive",
        command(&ar::create_upload_archive, required("payload", ar::read_upload_archive_payload)));
    add("parse_archive", command(&ar::parse_archive, required("id", integer)));
    add("delete_archive", command(&ar::delete_archive, required("id", integer)));
    add("apply_archive_to_person", command(&ar::apply_archive_to_person, required("id", integer),
                                           optional("payload", record<ar::ArchiveApplyPayload>)));

    add("get_person_profile",
        command(&commands::persons::get_person_profile, required("id", integer)));

    add("get_tag_profile", command(&commands::tags::get_tag_profile, required("id", integer)));

    // Projects.
    namespace pr = commands::projects;
    add("list_projects", command(&pr::list_projects, required("query", record<pr::ProjectQuery>)));
    add("get_project", command(&pr::get_project, required("id", integer)));
    add_writes(add, "project", &pr::create_project, &pr::update_project, &pr::delete_project);
    add("get_project_profile", command(&pr::get_project_profile, required("id", integer)));
    add("get_project_graph", command(&pr::get_project_graph, required("id", integer)));
    add("list_project_reminders", command(&pr::list_project_reminders, required("id", integer)));

    // Contact import.
    namespace ie = commands::import_export;
    add("preview_contacts_import",
        command(&ie::preview_contacts_import,
                required("payload", record<ie::ContactsPreviewPayload>)));
    add("preview_vcard_import", command(&ie::preview_vcard_import));
    add("apply_vcard_import",
        command(&ie::apply_vcard_import, required("payload", ie::read_apply_import_payload)));

    // Sharing.
    add("generate_public_card_qr",
        command(&sharing::generate_public_card_qr, required("card", sharing::read_card)));

    // Platform. Their failures reach the page as bare texts, not command errors.
    // A large address book takes seconds to read: off the command thread, so that other
    // commands keep answering.
    // The list, or a committed envelope holding it when cards were left out.
    using Contacts = std::vector<platform::contacts::NativeContact>;
    add("read_macos_contacts",
        blocking_command(kContactsTaskFailed, &read_contacts_reply, optional("path", text),
                         optional("vcard", text))
            .answering<dispatch::OneOf<Contacts, common::MutationResult<Contacts>>>());
    add("open_workspace_in_finder", command(&open_folder, required("path", text)));

    return ok;
}

}  // namespace kithward_lib::commands::registry
