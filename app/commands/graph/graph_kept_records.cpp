// What each document gives the kept graph: its edges and their ends' degrees, its node
// record, the ids it names and a person's staleness. Both the build and the update after a
// write write records through these.
#include "app/commands/graph/graph_kept_detail.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kithward_lib::commands::graph {

namespace {

// Appends the id only when it is not already there, so each list holds an id once, in the order it
// was first named; the search is linear over the list.
void add_once(std::vector<Uuid>& ids, const Uuid& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

}  // namespace

// Adds `by` to the degree of both ends of each of the person's edges, so a person with three ends
// and by = -1 loses three while each end loses one. The self edge counts only when asked for, when
// its record has a length and when there is a self; this mirrors the counting in self_edge and
// person_edges.
void KeptGraph::tally(const PersonUnit& unit, bool self_edge_too, std::int64_t by) {
    if (self_edge_too && unit.self_edge.length != 0 && self_) {
        count(*self_, by);
        count(unit.id, by);
    }
    for (const Uuid& end : unit.ends) {
        count(unit.id, by);
        count(end, by);
    }
}

void KeptGraph::tally(const ProjectUnit& unit, std::int64_t by) {
    for (const Uuid& end : unit.ends) {
        count(unit.id, by);
        count(end, by);
    }
}

// A relationship without both ends made no edge, so it counts nothing.
void KeptGraph::tally(const RelationshipUnit& unit, std::int64_t by) {
    if (unit.ends) {
        count(unit.ends->first, by);
        count(unit.ends->second, by);
    }
}

// The span is closed and stored whether or not an edge was written, so the unit's self_edge is
// rewritten on every call. The degrees counted here match what tally counts with self_edge_too
// set.
void KeptGraph::self_edge(PersonUnit& unit, const EntityDocument& person, RecordWriter& out) {
    out.begin();
    if (self_) {
        GraphEdge edge =
            graph_edge("self-person-" + unit.id.to_string(), *self_, unit.id, "self_person");
        describe_self_person_edge(edge, person);
        out.add(edge);
        count(*self_, 1);
        count(unit.id, 1);
    }
    unit.self_edge = out.end_edges(unit.self_edge_columns);
}

// Writes the organization edge first, then one edge per tag, and pushes each end in that same
// order. The i-th entry of `ends` is therefore the i-th record of the run, which is what lets the
// ego walk pick single records out of a run by index.
void KeptGraph::person_edges(PersonUnit& unit, const EntityDocument& person, RecordWriter& out) {
    unit.ends.clear();
    const std::string person_id = unit.id.to_string();
    out.begin();
    const auto organization = uuid_in(common::field(person, "organization_id"));
    // An id that does not name a node of the graph gives no edge, though read_names still records
    // it.
    if (organization && is_node(*organization)) {
        GraphEdge edge = graph_edge("person-organization-" + person_id, unit.id, *organization,
                                    "person_organization");
        edge.source_type = "person";
        edge.target_type = "organization";
        // The edge's label is the person's title, when the person has one.
        edge.label = common::get_opt_str(person, "title");
        out.add(edge);
        unit.ends.push_back(*organization);
    }
    // Tags seen so far, so a tag listed twice gives one edge.
    std::vector<Uuid> tags;
    for (const Uuid& tag : uuid_list_field(person, "tag_ids")) {
        if (!is_node(tag) || std::find(tags.begin(), tags.end(), tag) != tags.end())
            continue;
        tags.push_back(tag);
        GraphEdge edge = graph_edge("person-tag-" + person_id + "-" + tag.to_string(), unit.id, tag,
                                    "person_tag");
        edge.source_type = "person";
        edge.target_type = "tag";
        out.add(edge);
        unit.ends.push_back(tag);
    }
    unit.edges = out.end_edges(unit.edges_columns);
    // Degrees are counted only after the run is written: one for the person and one for the end,
    // per edge.
    for (const Uuid& end : unit.ends) {
        count(unit.id, 1);
        count(end, 1);
    }
}

// Links people, then organizations, then tags. `linked` is cleared between the groups, so
// duplicates are dropped only within a group; an id named in two groups gives two edges.
void KeptGraph::project_edges(ProjectUnit& unit, const EntityDocument& project, RecordWriter& out) {
    unit.ends.clear();
    const std::string project_id = unit.id.to_string();
    out.begin();
    std::vector<Uuid> linked;
    auto link = [&](const std::optional<Uuid>& target, std::string_view prefix,
                    std::string_view type) {
        if (!target || !is_node(*target) ||
            std::find(linked.begin(), linked.end(), *target) != linked.end())
            return;
        linked.push_back(*target);
        out.add(graph_edge(std::string(prefix) + project_id + "-" + target->to_string(), unit.id,
                           *target, type));
        unit.ends.push_back(*target);
    };
    for (const Uuid& id : object_uuid_list_field(project, "people", "person_id"))
        link(id, "project-person-", "project_person");
    linked.clear();
    for (const Uuid& id : object_uuid_list_field(project, "organizations", "organization_id"))
        link(id, "project-organization-", "project_organization");
    linked.clear();
    // A tag may be given as a UUID or by its number. A number resolves through tag_by_number_, so
    // renumber_tags must run first. 7 finds the tag numbered 7 if there is one; 7.5, or a number
    // no tag has, gives no target and so no edge.
    if (const json::Array* elements = common::array_field(project, "tag_ids")) {
        for (const json::Value& element : *elements) {
            std::optional<Uuid> target;
            if (const json::Number* number = element.if_number()) {
                const auto value = number->is_integer() ? number->as_i64() : std::nullopt;
                if (value) {
                    if (auto it = tag_by_number_.find(*value); it != tag_by_number_.end())
                        target = it->second;
                }
            } else {
                target = uuid_in(&element);
            }
            link(target, "project-tag-", "project_tag");
        }
    }
    unit.edges = out.end_edges(unit.edges_columns);
    for (const Uuid& end : unit.ends) {
        count(unit.id, 1);
        count(end, 1);
    }
}

void KeptGraph::relationship_edge(RelationshipUnit& unit, const EntityDocument& relationship,
                                  RecordWriter& out) {
    // Cleared first, so a relationship that has lost an end, or whose end is no longer a node,
    // ends up without ends.
    unit.ends.reset();
    out.begin();
    const auto source = uuid_in(common::field(relationship, "source_person_id"));
    const auto target = uuid_in(common::field(relationship, "target_person_id"));
    if (source && target && is_node(*source) && is_node(*target)) {
        GraphEdge edge =
            graph_edge("relationship-" + unit.id.to_string(), *source, *target, "relationship");
        describe_relationship_edge(edge, relationship);
        out.add(edge);
        unit.ends.emplace(*source, *target);
        count(*source, 1);
        count(*target, 1);
    }
    unit.edge = out.end_edges(unit.edge_columns);
}

// The order matters: note_contact reads the `stale` and `last` that judge_staleness has just set.
void KeptGraph::read_staleness(PersonUnit& unit, const interactions::LastContacts& contacts,
                               time::Timestamp cutoff) {
    judge_staleness(unit, contacts, cutoff);
    note_contact(unit);
}

void KeptGraph::judge_staleness(PersonUnit& unit, const interactions::LastContacts& contacts,
                                time::Timestamp cutoff) {
    unit.last = contacts.of(unit.id, unit.stored);
    // Stale when there is no last contact or it falls before the cutoff.
    unit.stale = !unit.last || *unit.last < cutoff;
}

void KeptGraph::note_contact(const PersonUnit& unit) {
    // Only ever lowers the value, so after every person has been read it holds the earliest last
    // contact among those not stale. `last` is always set when a person is not stale.
    if (!unit.stale && (!next_contact_ || *unit.last < *next_contact_))
        next_contact_ = unit.last;
}

// The node carries its degree, so every edge must be counted before this is called. Tag ids that
// are not among the tags map to place 0.
void KeptGraph::person_record(PersonUnit& unit, const EntityDocument& person,
                              const common::ScannedWorkspace& workspace, RecordWriter& out) {
    GraphNode node = node_for_document(person, "person");
    node.degree = degree(unit.id);
    fill_person_node(
        node, person, workspace,
        [this](const Uuid& tag_id) -> std::size_t {
            const auto place = tag_place_.find(tag_id);
            return place == tag_place_.end() ? 0 : place->second;
        },
        unit.stale);
    out.begin();
    out.add(node);
    unit.node = out.end_node(unit.node_columns);
}

// The place found for the id indexes the workspace's list for that kind. A section's units and the
// workspace's documents of that kind must therefore lie in the same order. The self node is
// written from the first profile document.
void KeptGraph::node_record(const Uuid& id, const common::ScannedWorkspace& workspace,
                            RecordWriter& out) {
    const auto [section, place] = node_place(id);
    switch (section) {
        case Section::Self: {
            GraphNode node =
                node_for_document(*workspace.of_kind(EntityKind::Profile).front(), "self");
            node.degree = degree(id);
            out.begin();
            out.add(node);
            self_node_ = out.end_node(self_node_columns_);
            break;
        }
        case Section::Person:
            person_record(persons_[place], *workspace.of_kind(EntityKind::Person)[place], workspace,
                          out);
            break;
        case Section::Organization:
            plain_record(organizations_[place], *workspace.of_kind(EntityKind::Organization)[place],
                         "organization", out);
            break;
        case Section::Tag:
            plain_record(tags_[place], *workspace.of_kind(EntityKind::Tag)[place], "tag", out);
            break;
        case Section::Project:
            plain_record(projects_[place], *workspace.of_kind(EntityKind::Project)[place],
                         "project", out);
            break;
    }
}

// The same as person_record but with no staleness or tag fill; the degree must already be counted.
template <typename Unit>
void KeptGraph::plain_record(Unit& unit, const EntityDocument& document, std::string_view type,
                             RecordWriter& out) {
    GraphNode node = node_for_document(document, type);
    node.degree = degree(unit.id);
    out.begin();
    out.add(node);
    unit.node = out.end_node(unit.node_columns);
}

template void KeptGraph::plain_record(LabelUnit&, const EntityDocument&, std::string_view,
                                      RecordWriter&);
template void KeptGraph::plain_record(ProjectUnit&, const EntityDocument&, std::string_view,
                                      RecordWriter&);

// The id must be a node. Self has no list and keeps place 0. An id not found in its section's list
// also comes back as place 0.
std::pair<Section, std::uint32_t> KeptGraph::node_place(const Uuid& id) const {
    const Section section = nodes_.at(id).section;
    std::optional<std::uint32_t> place = 0;
    switch (section) {
        case Section::Self:
            break;
        case Section::Person:
            place = place_of(persons_, id, sorted_);
            break;
        case Section::Organization:
            place = place_of(organizations_, id, sorted_);
            break;
        case Section::Tag:
            place = place_of(tags_, id, sorted_);
            break;
        case Section::Project:
            place = place_of(projects_, id, sorted_);
            break;
    }
    return {section, place.value_or(0)};
}

// Rebuilds both maps from the workspace's tag order. try_emplace keeps the first tag when two
// share an id or a local number.
void KeptGraph::renumber_tags(const common::ScannedWorkspace& workspace) {
    const auto& tags = workspace.of_kind(EntityKind::Tag);
    tag_by_number_.clear();
    tag_place_.clear();
    for (std::uint32_t place = 0; place < tags.size(); ++place) {
        const Uuid& id = tags[place]->envelope.id;
        tag_place_.try_emplace(id, place);
        tag_by_number_.try_emplace(common::local_id(id), id);
    }
}

// Records every id the person names, node or not, and registers them through refer;
// for_each_edge_at finds the person again through these referrers.
void KeptGraph::read_names(PersonUnit& unit, const EntityDocument& person) {
    unit.named.clear();
    if (auto id = uuid_in(common::field(person, "organization_id")))
        add_once(unit.named, *id);
    for (const Uuid& id : uuid_list_field(person, "tag_ids"))
        add_once(unit.named, id);
    refer(EntityKind::Person, unit.id, unit.named);
}

// Numbers are kept once per project, and each one adds the project to that number's referrers.
// forget_numbers must therefore run before a second read, or the project is listed under the
// number twice.
void KeptGraph::read_names(ProjectUnit& unit, const EntityDocument& project) {
    unit.named.clear();
    unit.numbers.clear();
    for (const Uuid& id : object_uuid_list_field(project, "people", "person_id"))
        add_once(unit.named, id);
    for (const Uuid& id : object_uuid_list_field(project, "organizations", "organization_id"))
        add_once(unit.named, id);
    for (const Uuid& id : uuid_list_field(project, "tag_ids"))
        add_once(unit.named, id);
    if (const json::Array* elements = common::array_field(project, "tag_ids")) {
        for (const json::Value& element : *elements) {
            const json::Number* number = element.if_number();
            const auto value =
                number != nullptr && number->is_integer() ? number->as_i64() : std::nullopt;
            if (value &&
                std::find(unit.numbers.begin(), unit.numbers.end(), *value) == unit.numbers.end()) {
                unit.numbers.push_back(*value);
                number_referrers_[*value].push_back(unit.id);
            }
        }
    }
    refer(EntityKind::Project, unit.id, unit.named);
}

void KeptGraph::read_names(RelationshipUnit& unit, const EntityDocument& relationship) {
    unit.named.clear();
    for (const char* key : {"source_person_id", "target_person_id"}) {
        if (auto id = uuid_in(common::field(relationship, key)))
            add_once(unit.named, *id);
    }
    refer(EntityKind::Relationship, unit.id, unit.named);
}

// Undoes what read_names added for the project's numbers and drops lists left empty, so
// number_referrers_ keeps only numbers that some project still names.
void KeptGraph::forget_numbers(const ProjectUnit& unit) {
    for (const std::int64_t number : unit.numbers) {
        auto it = number_referrers_.find(number);
        if (it == number_referrers_.end())
            continue;
        std::erase(it->second, unit.id);
        if (it->second.empty())
            number_referrers_.erase(it);
    }
}

}  // namespace kithward_lib::commands::graph
