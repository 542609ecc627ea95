// The kept graph built whole from a scan, and the entry points that take it from the scan
// memo (bringing it up to date there) and answer "get_graph" and "get_ego_graph" from it.
#include "app/commands/graph_kept.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/graph_columns.hpp"
#include "app/commands/graph_kept_detail.hpp"

namespace kithward_lib::commands::graph {

// Every kept kind's mark is taken from the scan before anything is read, then nodes, then edges
// into storage 1, then node records into storage 0; a scan where two documents share an id takes
// the whole-graph path instead.
KeptGraph KeptGraph::build(const common::ScannedWorkspace& workspace, time::Timestamp now) {
    KeptGraph graph;
    graph.computed_at_ = now;
    for (std::size_t k = 0; k < kKept.size(); ++k) {
        // Profiles and interactions get only the kind's mark; every other kept kind also keeps its
        // documents' marks.
        graph.kind_marks_[k] = workspace.marks().of(kKept[k]);
        if (kKept[k] != EntityKind::Profile && kKept[k] != EntityKind::Interaction)
            graph.document_marks_[k] = workspace.document_marks(kKept[k]);
    }
    const auto& profiles = workspace.of_kind(EntityKind::Profile);
    const auto& persons = workspace.of_kind(EntityKind::Person);
    const auto& organizations = workspace.of_kind(EntityKind::Organization);
    const auto& tags = workspace.of_kind(EntityKind::Tag);
    const auto& projects = workspace.of_kind(EntityKind::Project);
    const auto& relationships = workspace.of_kind(EntityKind::Relationship);

    // The nodes first: an edge needs its far end to be one.
    bool shared_ids = false;
    // One place for the self node, which is a profile, besides one per person, organization, tag
    // and project.
    graph.nodes_.reserve(1 + persons.size() + organizations.size() + tags.size() + projects.size());
    // try_emplace fails when the id is already a node in any section, the self included, so a
    // person with the profile's id also sets shared_ids.
    auto add_nodes = [&](auto& units, const auto& documents, Section section) {
        units.resize(documents.size());
        for (std::size_t i = 0; i < documents.size(); ++i) {
            units[i].id = documents[i]->envelope.id;
            if (!graph.nodes_.try_emplace(units[i].id, NodeState{section, 0}).second)
                shared_ids = true;
        }
    };
    // Only the first profile becomes the self node.
    if (!profiles.empty()) {
        graph.self_ = profiles.front()->envelope.id;
        graph.nodes_.try_emplace(*graph.self_, NodeState{Section::Self, 0});
    }
    add_nodes(graph.persons_, persons, Section::Person);
    add_nodes(graph.organizations_, organizations, Section::Organization);
    add_nodes(graph.tags_, tags, Section::Tag);
    add_nodes(graph.projects_, projects, Section::Project);
    // With shared ids the full graph is built and written once into a single storage, and its text
    // is that one piece; no unit records are made and the function returns here.
    if (shared_ids) {
        auto whole = std::make_shared<Whole>();
        whole->graph = build_full_graph(workspace, now, &graph.next_contact_);
        dispatch::ReplyWriter writer;
        common::write_reply(writer, whole->graph);
        graph.storages_.assign(1, dispatch::share_held_text(std::move(writer).take()));
        auto single = std::make_shared<dispatch::PiecedText>();
        single->pieces.emplace_back(*graph.storages_.front());
        // The piece is a view into the storage, so the storage is also held as an owner to keep
        // the view valid.
        single->owners.push_back(graph.storages_.front());
        graph.composed_->text = std::move(single);
        whole->index = std::make_unique<GraphIndex>(whole->graph);
        graph.whole_ = std::move(whole);
        return graph;
    }
    // The graph counts as sorted only when every run is ascending by id; relationships are checked
    // once they are read, below.
    graph.sorted_ = ids_ascending(graph.persons_) && ids_ascending(graph.organizations_) &&
                    ids_ascending(graph.tags_) && ids_ascending(graph.projects_);
    graph.renumber_tags(workspace);
    for (std::size_t i = 0; i < organizations.size(); ++i)
        graph.organizations_[i].name = common::get_opt_str(*organizations[i], "name");
    for (std::size_t i = 0; i < tags.size(); ++i) {
        graph.tags_[i].name = common::get_str_def(*tags[i], "name");
        graph.tags_[i].color = common::get_opt_str(*tags[i], "color");
    }

    // Storage 0 holds the nodes' records, storage 1 the edges': the edges are written first,
    // as the nodes' degrees follow from them.
    graph.storages_.resize(2);
    // Edges are written in the order the text lists them: self edges, relationship edges, the
    // persons' edges, then the projects' edges.
    RecordWriter edges(1);
    for (std::size_t i = 0; i < persons.size(); ++i)
        graph.self_edge(graph.persons_[i], *persons[i], edges);
    graph.relationships_.resize(relationships.size());
    for (std::size_t i = 0; i < relationships.size(); ++i) {
        RelationshipUnit& unit = graph.relationships_[i];
        unit.id = relationships[i]->envelope.id;
        // Names are read before the edge is written.
        graph.read_names(unit, *relationships[i]);
        graph.relationship_edge(unit, *relationships[i], edges);
    }
    graph.sorted_ = graph.sorted_ && ids_ascending(graph.relationships_);
    for (std::size_t i = 0; i < persons.size(); ++i) {
        PersonUnit& unit = graph.persons_[i];
        graph.read_names(unit, *persons[i]);
        graph.person_edges(unit, *persons[i], edges);
    }
    for (std::size_t i = 0; i < projects.size(); ++i) {
        ProjectUnit& unit = graph.projects_[i];
        graph.read_names(unit, *projects[i]);
        graph.project_edges(unit, *projects[i], edges);
    }
    graph.storages_[1] = std::move(edges).finish();

    // The cutoff is now moved back by kStaleSeconds with the nanoseconds kept, and a person's
    // staleness is judged against it.
    const interactions::LastContacts contacts(workspace);
    const time::Timestamp cutoff{now.seconds - kStaleSeconds, now.nanos};
    RecordWriter nodes(0);
    if (graph.self_)
        graph.node_record(*graph.self_, workspace, nodes);
    for (std::size_t i = 0; i < persons.size(); ++i) {
        PersonUnit& unit = graph.persons_[i];
        // The stored contact is read before staleness, which uses it.
        unit.stored = interactions::LastContacts::stored_of(*persons[i]);
        graph.read_staleness(unit, contacts, cutoff);
        graph.person_record(unit, *persons[i], workspace, nodes);
    }
    // Degrees come from the edges already written, which is why the edges go first.
    auto plain = [&](auto& units, const auto& documents, std::string_view type) {
        for (std::size_t i = 0; i < documents.size(); ++i) {
            GraphNode node = node_for_document(*documents[i], type);
            node.degree = graph.degree(units[i].id);
            nodes.begin();
            common::write_reply(nodes.writer(), node);
            // end() gives the span of the record just written, kept as the unit's node.
            units[i].node = nodes.end();
        }
    };
    plain(graph.organizations_, organizations, "organization");
    plain(graph.tags_, tags, "tag");
    plain(graph.projects_, projects, "project");
    graph.storages_[0] = std::move(nodes).finish();
    // A fresh build has nothing pending from earlier writes.
    graph.touched_.clear();
    return graph;
}

std::shared_ptr<const KeptGraph> kept_graph(const common::ScannedWorkspace& workspace,
                                            time::Timestamp now) {
    // The clock's turn: a mark of its own, moved on when the clock has changed a person's
    // staleness since the kept graph was made, so that the graph is then brought up to
    // date like after a write.
    std::uint64_t turn = 1;
    // The first graph gets turn 1; after that the last graph's turn is kept, plus one when it no
    // longer holds at now. For example, turn 3 with a person gone stale becomes 4, so the marks
    // differ from the kept ones.
    if (const auto last = workspace.last_remembered<KeptGraph>())
        turn = last->turn() + (last->holds_at(now) ? 0 : 1);
    ScanMemo::Marks marks;
    for (EntityKind kind : kKept)
        marks.push_back(workspace.marks().of(kind));
    marks.push_back(turn);
    return workspace.updated<KeptGraph>(
        marks,
        [&](KeptGraph& kept) {
            // The turn is set only when the update succeeded; false reports that the kept graph
            // could not be brought up to date.
            if (!kept.update(workspace, now))
                return false;
            kept.set_turn(turn);
            return true;
        },
        [&] {
            KeptGraph kept = KeptGraph::build(workspace, now);
            kept.set_turn(turn);
            return kept;
        });
}

std::shared_ptr<const dispatch::PiecedText> kept_graph_text(const KeptGraph& graph) {
    return graph.text();
}

std::shared_ptr<const std::string> kept_graph_columns(const KeptGraph& graph) {
    return graph.columns();
}

// Computed at most once per composed text: columns_tried is set even when columns_text fails, so a
// failure is not retried and null is returned from then on.
std::shared_ptr<const std::string> KeptGraph::columns() const {
    const auto full = text();
    // Its own lock: text() takes the other one, and a call for the full text need not wait
    // for the compact one.
    std::lock_guard lock(composed_->columns_mutex);
    if (!composed_->columns_tried) {
        composed_->columns_tried = true;
        // The pieced text is flattened into one string for the parser.
        auto compact = columns_text(full->flat());
        if (compact)
            composed_->columns = dispatch::share_held_text(std::move(*compact));
    }
    return composed_->columns;
}

// The ego graph is answered from the kept graph with the scan and the pass count.
std::optional<std::string> kept_ego_graph_text(const KeptGraph& graph,
                                               const common::ScannedWorkspace& workspace,
                                               std::string_view node_id, int passes) {
    return graph.ego(workspace, node_id, passes);
}

}  // namespace kithward_lib::commands::graph
