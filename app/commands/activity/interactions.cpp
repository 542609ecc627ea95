#include "app/commands/activity/interactions.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include "app/commands/scan/list_facts.hpp"
#include "app/commands/scan/scan_facts.hpp"

#include <algorithm>
#include <utility>

#include "core/services/gamification_service.hpp"
#include "core/text/text.hpp"

namespace kithward_lib::commands::interactions {

namespace {

using common::parse_uuid;
using core_ws::EntityDocument;
using core_ws::EntityKind;
using domain::visit_person_references;
using kithward_core::Uuid;
namespace gamification_service = kithward_core::services::gamification_service;

// A text field as a view into the document ("" when absent or not a string): the filters
// read every interaction and copy nothing.
std::string_view text_of(const EntityDocument& document, std::string_view key) {
    const auto* text = common::string_field(document, key);
    return text != nullptr ? std::string_view(*text) : std::string_view();
}

std::optional<time::Timestamp> parse_instant(std::string_view text) {
    auto parsed = time::parse_rfc3339(text);
    return parsed ? std::optional<time::Timestamp>(*parsed) : std::nullopt;
}

template <typename Brief, typename Make>
std::vector<Brief> resolve(const std::vector<Uuid>& ids, EntityKind kind,
                           const ScannedWorkspace& workspace, Make make) {
    std::vector<Brief> briefs;
    briefs.reserve(ids.size());
    for (const Uuid& id : ids) {
        if (const EntityDocument* document = workspace.find(kind, id)) {
            briefs.push_back(make(*document));
        }
    }
    return briefs;
}

json::Array people_entries(const std::vector<std::int64_t>& numbers,
                           const ScannedWorkspace& workspace) {
    json::Array people;
    for (json::Value& text : workspace.references_to(EntityKind::Person, numbers)) {
        json::Object entry;
        entry.emplace("person_id", std::move(text));
        people.emplace_back(std::move(entry));
    }
    return people;
}

// The fields create and update write from the payload. An optional text or list the
// payload leaves out is not written by a create and removed by an update.
void apply_payload(core_ws::EntityMutation& mutation, const InteractionPayload& payload,
                   const ScannedWorkspace& workspace, bool remove_absent) {
    using I = InteractionPayload;
    auto references = [&](EntityKind kind) {
        return [&workspace, kind](const std::vector<std::int64_t>& numbers) -> common::Written {
            return json::Value(workspace.references_to(kind, numbers));
        };
    };
    // The lists store what their numbers find in the scan; the persons as entries.
    common::set_fields(
        mutation, payload, remove_absent ? common::Unsent::Removed : common::Unsent::Kept,
        common::written_by(
            [&](const std::vector<std::int64_t>& numbers) -> common::Written {
                return json::Value(people_entries(numbers, workspace));
            },
            &I::person_ids),
        common::written_by(references(EntityKind::Organization), &I::organization_ids),
        common::written_by(references(EntityKind::Project), &I::project_ids));
}

// One bound of the date filter. A bound written as an RFC 3339 instant (the page sends the
// first and last moment of a day in its own time zone) is compared as an instant with
// every "occurred_at" that reads as one, and by its written date with a bare date; any
// other bound, and any "occurred_at" that reads as neither, is compared as text.
struct DateBound {
    std::string text;
    std::optional<time::Timestamp> instant;
    std::int64_t day = 0;

    explicit DateBound(const std::string& bound) : text(bound) {
        if (auto parsed = time::parse_rfc3339(bound)) {
            instant = *parsed;
            if (auto written = gamification_service::written_day(bound))
                day = written->time_since_epoch().count();
        }
    }

    // -1, 0 or 1 as the interaction's time lies before, at or after the bound.
    int compare(const list_facts::Occurred& occurred, const EntityDocument& interaction) const {
        using Form = list_facts::Occurred::Form;
        if (instant && occurred.form == Form::kInstant)
            return occurred.instant < *instant ? -1 : (*instant < occurred.instant ? 1 : 0);
        if (instant && occurred.form == Form::kDay)
            return occurred.day < day ? -1 : (day < occurred.day ? 1 : 0);
        const int compared = text_of(interaction, "occurred_at").compare(text);
        return compared < 0 ? -1 : (compared > 0 ? 1 : 0);
    }
};

// The filter of one query, with the query's own parts prepared once. The texts it searches,
// the types and the times come from the kept list facts, by place.
class Filter {
  public:
    Filter(const InteractionQuery& query, const ScannedWorkspace& workspace,
           const list_facts::InteractionListFacts& facts)
        : query_(query), facts_(facts) {
        if (query.q && !query.q->empty()) {
            const std::string lowered = kithward_core::text::to_lower(*query.q);
            if (list_facts::SearchTexts::searchable(lowered)) {
                hits_.assign(facts.titles.size(), 0);
                hit_count_ = facts.titles.mark_matches(lowered, hits_);
            } else {
                lowered_q_ = lowered;
            }
        }
        if (query.interaction_type) {
            type_ = facts.type_id(*query.interaction_type);
            no_type_ = !type_;
        }
        if (query.date_from)
            from_.emplace(*query.date_from);
        if (query.date_to)
            to_.emplace(*query.date_to);
        if (query.project_id) {
            const EntityDocument* project = workspace.find(EntityKind::Project, *query.project_id);
            project_ = project != nullptr ? std::optional<Uuid>(project->envelope.id)
                                          : std::optional<Uuid>();
        }
    }

    bool matches(std::uint32_t place, const EntityDocument& interaction) const {
        if (no_type_)
            return false;
        if (!hits_.empty() && hits_[place] == 0)
            return false;
        if (lowered_q_ &&
            kithward_core::text::to_lower(text_of(interaction, "title")).find(*lowered_q_) ==
                std::string::npos) {
            return false;
        }
        if (query_.person_id && !names_person(interaction, *query_.person_id)) {
            return false;
        }
        if (query_.project_id && !names_project(interaction)) {
            return false;
        }
        if (type_ && facts_.type_of[place] != *type_) {
            return false;
        }
        if (from_ && from_->compare(facts_.occurred[place], interaction) < 0) {
            return false;
        }
        if (to_ && to_->compare(facts_.occurred[place], interaction) > 0) {
            return false;
        }
        return true;
    }

    // The project a project filter names, when it exists.
    const std::optional<Uuid>& project() const { return project_; }
    // How many interactions match, when the kept titles alone tell it (a text and no other
    // criterion).
    std::optional<std::size_t> known_count() const {
        if (hits_.empty() || lowered_q_ || query_.person_id || query_.project_id ||
            query_.interaction_type || query_.date_from || query_.date_to)
            return std::nullopt;
        return hit_count_;
    }
    // Whether the query asks for no criterion, so that every interaction matches.
    bool matches_all() const {
        return hits_.empty() && !lowered_q_ && !query_.person_id && !query_.project_id &&
               !query_.interaction_type && !query_.date_from && !query_.date_to;
    }

  private:
    static bool names_person(const EntityDocument& interaction, std::int64_t number) {
        bool found = false;
        visit_person_references(interaction, [&](const Uuid& id) {
            found = common::local_id(id) == number;
            return !found;
        });
        return found;
    }

    // Only the array form is searched: a comma-separated "project_ids" text is shown in the
    // record but never found by this filter.
    bool names_project(const EntityDocument& interaction) const {
        if (!project_) {
            return false;
        }
        const json::Array* array = common::array_field(interaction, "project_ids");
        if (array == nullptr) {
            return false;
        }
        for (const json::Value& element : *array) {
            const auto* text = element.if_string();
            if (text != nullptr && parse_uuid(*text) == project_) {
                return true;
            }
        }
        return false;
    }

    const InteractionQuery& query_;
    const list_facts::InteractionListFacts& facts_;
    std::vector<char> hits_;
    std::size_t hit_count_ = 0;
    std::optional<std::string> lowered_q_;
    std::optional<std::uint32_t> type_;
    bool no_type_ = false;
    std::optional<DateBound> from_;
    std::optional<DateBound> to_;
    std::optional<Uuid> project_;
};

}  // namespace

std::vector<PersonBrief> resolve_persons(const EntityDocument& interaction,
                                         const ScannedWorkspace& workspace) {
    return resolve<PersonBrief>(person_references(interaction), EntityKind::Person, workspace,
                                common::doc_to<PersonBrief>);
}

std::vector<OrganizationBrief> resolve_organizations(const EntityDocument& interaction,
                                                     const ScannedWorkspace& workspace) {
    return resolve<OrganizationBrief>(id_list_references(interaction, "organization_ids"),
                                      EntityKind::Organization, workspace,
                                      common::doc_to<OrganizationBrief>);
}

std::vector<ProjectBrief> resolve_projects(const EntityDocument& interaction,
                                           const ScannedWorkspace& workspace) {
    return resolve<ProjectBrief>(id_list_references(interaction, "project_ids"),
                                 EntityKind::Project, workspace, common::doc_to<ProjectBrief>);
}

Interaction doc_to_interaction(const EntityDocument& interaction,
                               const ScannedWorkspace& workspace) {
    Interaction record = common::doc_to<Interaction>(interaction);
    record.persons = resolve_persons(interaction, workspace);
    record.organizations = resolve_organizations(interaction, workspace);
    record.projects = resolve_projects(interaction, workspace);
    return record;
}

std::optional<time::Timestamp> occurred_instant(std::string_view text) {
    if (auto instant = parse_instant(text))
        return instant;
    if (text.size() == 10)
        return parse_instant(std::string(text) + "T00:00:00Z");
    return std::nullopt;
}

CommandResult<common::PaginatedResponse<Interaction>> list_interactions(InteractionQuery query,
                                                                        const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const auto facts = list_facts::interactions(workspace);
    const Filter filter(query, workspace, *facts);
    const auto& interactions = workspace.of_kind(EntityKind::Interaction);
    const auto& newest_first = facts->newest_first;
    // Here an offset below 0 drops nothing (the reply still reports it as sent).
    const std::optional<std::int64_t> skip =
        query.offset ? std::optional<std::int64_t>(std::max<std::int64_t>(*query.offset, 0))
                     : std::nullopt;
    // `total` the count of all the matches, of which `places` holds at least those up to the
    // page's end.
    const auto page_of = [&](const std::vector<std::uint32_t>& places,
                             std::optional<std::size_t> total = std::nullopt) {
        const std::size_t count = total.value_or(places.size());
        const common::PageWindow window = common::page_window(query.limit, skip, count);
        common::PaginatedResponse<Interaction> page;
        page.total = static_cast<std::int64_t>(count);
        page.limit = window.limit;
        page.offset = query.offset.value_or(0);
        page.items.reserve(window.end - window.begin);
        for (std::size_t at = window.begin; at < std::min(window.end, places.size()); ++at)
            page.items.push_back(doc_to_interaction(*interactions[places[at]], workspace));
        return page;
    };
    // The whole list is paged where it lies.
    if (filter.matches_all())
        return page_of(newest_first.places);
    std::vector<std::uint32_t> matches;
    // A text alone: the kept titles told how many match, so the list is walked only as far
    // as the page's last match.
    if (const auto count = filter.known_count()) {
        const std::size_t wanted =
            std::min(*count, common::page_window(query.limit, skip, *count).end);
        for (std::size_t at = 0; matches.size() < wanted && at < newest_first.places.size(); ++at) {
            const std::uint32_t place = newest_first.places[at];
            if (filter.matches(place, *interactions[place]))
                matches.push_back(place);
        }
        return page_of(matches, *count);
    }
    // A person or project filter starts from the interactions that name it, put in the
    // list's order; the filter still judges each of them whole.
    std::optional<scan_facts::InteractionFacts::Places> named;
    if (query.person_id || query.project_id) {
        const auto named_facts = scan_facts::interactions(workspace);
        if (query.person_id) {
            named = named_facts->places_of(named_facts->by_person_number, *query.person_id);
        } else if (filter.project()) {
            named = named_facts->places_of(named_facts->by_project, *filter.project());
        } else {
            named.emplace();
        }
    }
    if (named) {
        for (std::uint32_t place : *named) {
            if (filter.matches(place, *interactions[place]))
                matches.push_back(place);
        }
        std::sort(matches.begin(), matches.end(), [&](std::uint32_t a, std::uint32_t b) {
            return newest_first.rank[a] < newest_first.rank[b];
        });
    } else {
        for (std::uint32_t place : newest_first.places) {
            if (filter.matches(place, *interactions[place]))
                matches.push_back(place);
        }
    }
    return page_of(matches);
}

CommandResult<common::MutationResult<Interaction>> create_interaction(InteractionPayload payload,
                                                                      const AppState& state) {
    const Uuid writer = common::actor(state);
    auto workspace = KW_TRY(common::scan_workspace(state));
    const time::Timestamp now = time::now();
    core_ws::EntityMutation mutation =
        common::new_entity_mutation(EntityKind::Interaction, writer, now);
    mutation.body = core_ws::BodyMutation::set(std::string());
    apply_payload(mutation, payload, workspace, /*remove_absent=*/false);
    common::stamp_created(mutation, now);
    return common::write_create(
        state, EntityKind::Interaction, std::move(mutation),
        [&](const EntityDocument& written) { return doc_to_interaction(written, workspace); });
}

CommandResult<common::MutationResult<Interaction>> update_interaction(std::int64_t id,
                                                                      InteractionPayload payload,
                                                                      const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const EntityDocument& stored =
        *KW_TRY(common::find_entity(workspace, EntityKind::Interaction, id, kNotFound));
    const time::Timestamp now = time::now();
    core_ws::EntityMutation mutation = common::update_mutation(stored, common::actor(state), now);
    apply_payload(mutation, payload, workspace, /*remove_absent=*/true);
    common::stamp_updated(mutation, now);
    return common::write_update(
        state, EntityKind::Interaction, stored, std::move(mutation),
        [&](const EntityDocument& written) { return doc_to_interaction(written, workspace); });
}

CommandResult<common::MutationResult<>> delete_interaction(std::int64_t id, const AppState& state) {
    return common::delete_entity_by_number(state, EntityKind::Interaction, id, kNotFound);
}

}  // namespace kithward_lib::commands::interactions
