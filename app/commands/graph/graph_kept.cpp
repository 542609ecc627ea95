// The kept graph built whole from a scan, and the entry points that take it from the scan
// memo (bringing it up to date there) and answer "get_graph" and "get_ego_graph" from it.
#include "app/commands/graph/graph_kept.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commands/graph/graph_columns.hpp"
#include "app/commands/graph/graph_kept_detail.hpp"
#include "core/worker_pool/worker_pool.hpp"

namespace kithward_lib::commands::graph {

namespace {

// The build's slices: at least this many documents each, and at most this many to one run
// of records (each is a piece of the text until a write brings the records together).
constexpr std::size_t kLeastSlice = 2048;
constexpr std::size_t kMostSlicesPerRun = 8;
// How many documents of a slice are written before room is made for the others.
constexpr std::size_t kSampled = 64;

namespace worker_pool = kithward_core::worker_pool;

}  // namespace

KeptGraph KeptGraph::build(const common::ScannedWorkspace& workspace, time::Timestamp now) {
    KeptGraph graph;
    graph.computed_at_ = now;
    for (std::size_t k = 0; k < kKept.size(); ++k) {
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
    graph.nodes_.reserve(1 + persons.size() + organizations.size() + tags.size() + projects.size());
    auto add_nodes = [&](auto& units, const auto& documents, Section section) {
        units.resize(documents.size());
        for (std::size_t i = 0; i < documents.size(); ++i) {
            units[i].id = documents[i]->envelope.id;
            if (!graph.nodes_.try_emplace(units[i].id, NodeState{section, 0}).second)
                shared_ids = true;
        }
    };
    if (!profiles.empty()) {
        graph.self_ = profiles.front()->envelope.id;
        graph.nodes_.try_emplace(*graph.self_, NodeState{Section::Self, 0});
    }
    add_nodes(graph.persons_, persons, Section::Person);
    add_nodes(graph.organizations_, organizations, Section::Organization);
    add_nodes(graph.tags_, tags, Section::Tag);
    add_nodes(graph.projects_, projects, Section::Project);
    if (shared_ids) {
        auto whole = std::make_shared<Whole>();
        whole->graph = build_full_graph(workspace, now, &graph.next_contact_);
        dispatch::ReplyWriter writer;
        common::write_reply(writer, whole->graph);
        graph.storages_.assign(1, dispatch::share_held_text(std::move(writer).take()));
        auto single = std::make_shared<dispatch::PiecedText>();
        single->pieces.emplace_back(*graph.storages_.front());
        single->owners.push_back(graph.storages_.front());
        graph.composed_->text = std::move(single);
        whole->index = std::make_unique<GraphIndex>(whole->graph);
        graph.whole_ = std::move(whole);
        return graph;
    }
    graph.sorted_ = ids_ascending(graph.persons_) && ids_ascending(graph.organizations_) &&
                    ids_ascending(graph.tags_) && ids_ascending(graph.projects_);
    graph.renumber_tags(workspace);
    for (std::size_t i = 0; i < organizations.size(); ++i)
        graph.organizations_[i].name = common::get_opt_str(*organizations[i], "name");
    for (std::size_t i = 0; i < tags.size(); ++i) {
        graph.tags_[i].name = common::get_str_def(*tags[i], "name");
        graph.tags_[i].color = common::get_opt_str(*tags[i], "color");
    }

    graph.relationships_.resize(relationships.size());
    for (std::size_t i = 0; i < relationships.size(); ++i)
        graph.relationships_[i].id = relationships[i]->envelope.id;
    graph.sorted_ = graph.sorted_ && ids_ascending(graph.relationships_);
    // The projects' tag numbers go into a map of their own, on this thread; what they name
    // is taken in with the other references once the edges are written.
    graph.counting_ = Counting::Deferred;
    for (std::size_t i = 0; i < projects.size(); ++i)
        graph.read_names(graph.projects_[i], *projects[i]);
    // The interactions' facts, which the persons' staleness follows from, derived before the
    // slices are handed out.
    const interactions::LastContacts contacts(workspace);

    // The records are written in slices on the worker pool, each slice into a storage of
    // its own: first the edges, as the nodes' degrees follow from them, then the nodes.
    enum class Run : std::uint8_t {
        SelfEdges,
        Relationships,
        PersonEdges,
        ProjectEdges,
        SelfNode,
        PersonNodes,
        Organizations,
        Tags,
        Projects
    };
    struct Slice {
        Run run;
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    auto slices_of = [](std::initializer_list<std::pair<Run, std::size_t>> runs) {
        std::vector<Slice> slices;
        for (const auto& [run, count] : runs) {
            const std::size_t parts =
                std::clamp<std::size_t>(count / kLeastSlice, 1, kMostSlicesPerRun);
            for (std::size_t part = 0; part < parts && count != 0; ++part)
                slices.push_back(Slice{run, count * part / parts, count * (part + 1) / parts});
        }
        return slices;
    };
    const time::Timestamp cutoff{now.seconds - kStaleSeconds, now.nanos};
    auto write_one = [&](Run run, std::size_t i, RecordWriter& out) {
        switch (run) {
            case Run::SelfEdges:
                graph.self_edge(graph.persons_[i], *persons[i], out);
                break;
            case Run::Relationships:
                graph.read_names(graph.relationships_[i], *relationships[i]);
                graph.relationship_edge(graph.relationships_[i], *relationships[i], out);
                break;
            case Run::PersonEdges:
                graph.read_names(graph.persons_[i], *persons[i]);
                graph.person_edges(graph.persons_[i], *persons[i], out);
                break;
            case Run::ProjectEdges:
                graph.project_edges(graph.projects_[i], *projects[i], out);
                break;
            case Run::SelfNode:
                graph.node_record(*graph.self_, workspace, out);
                break;
            case Run::PersonNodes: {
                PersonUnit& unit = graph.persons_[i];
                unit.stored = interactions::LastContacts::stored_of(*persons[i]);
                judge_staleness(unit, contacts, cutoff);
                graph.person_record(unit, *persons[i], workspace, out);
                break;
            }
            case Run::Organizations:
                graph.plain_record(graph.organizations_[i], *organizations[i], "organization", out);
                break;
            case Run::Tags:
                graph.plain_record(graph.tags_[i], *tags[i], "tag", out);
                break;
            case Run::Projects:
                graph.plain_record(graph.projects_[i], *projects[i], "project", out);
                break;
        }
    };
    auto write = [&](const Slice& slice, std::uint32_t storage) {
        RecordWriter out(storage);
        for (std::size_t i = slice.begin; i < slice.end; ++i) {
            write_one(slice.run, i, out);
            // The first documents tell how much room the rest will take.
            if (i + 1 - slice.begin == kSampled && i + 1 < slice.end)
                out.expect(slice.end - i - 1, kSampled);
        }
        graph.keep(storage, std::move(out));
    };

    const std::vector<Slice> edge_slices = slices_of({{Run::SelfEdges, persons.size()},
                                                      {Run::Relationships, relationships.size()},
                                                      {Run::PersonEdges, persons.size()},
                                                      {Run::ProjectEdges, projects.size()}});
    graph.storages_.resize(edge_slices.size());
    graph.column_storages_.resize(edge_slices.size());
    worker_pool::for_each_index(
        edge_slices.size(),
        [&](std::size_t i) { write(edge_slices[i], static_cast<std::uint32_t>(i)); }, 1, 1);

    // The degrees the edges give, added by slices of the units on the worker pool, beside
    // the references, gathered in shares of their targets: each share walks every unit in
    // the order one thread would (projects, persons, relationships), so that a target's
    // referrers come in that order, and keeps the targets that fall in it.
    graph.counting_ = Counting::Shared;
    const std::vector<Slice> tally_slices = slices_of({{Run::PersonEdges, persons.size()},
                                                       {Run::Relationships, relationships.size()},
                                                       {Run::ProjectEdges, projects.size()}});
    using Referrers = decltype(graph.referrers_);
    const std::size_t share_count = std::clamp<std::size_t>(
        (persons.size() + relationships.size()) / kLeastSlice, 1, worker_pool::available_cpus());
    std::vector<Referrers> shares(share_count);
    auto gather_share = [&](std::size_t share) {
        Referrers& into = shares[share];
        into.reserve(graph.nodes_.size() / share_count + 16);
        auto refer = [&](EntityKind kind, const Uuid& id, const std::vector<Uuid>& named) {
            for (const Uuid& target : named) {
                const std::uint64_t hash = UuidHash{}(target);
                if (((hash * 0x9E3779B97F4A7C15ull) >> 32) % share_count == share)
                    into[target].push_back(Referrer{kind, id});
            }
        };
        for (const ProjectUnit& unit : graph.projects_)
            refer(EntityKind::Project, unit.id, unit.named);
        for (const PersonUnit& unit : graph.persons_)
            refer(EntityKind::Person, unit.id, unit.named);
        for (const RelationshipUnit& unit : graph.relationships_)
            refer(EntityKind::Relationship, unit.id, unit.named);
    };
    worker_pool::for_each_index(
        share_count + tally_slices.size(),
        [&](std::size_t task) {
            if (task < share_count) {
                gather_share(task);
                return;
            }
            const Slice& slice = tally_slices[task - share_count];
            for (std::size_t i = slice.begin; i < slice.end; ++i) {
                if (slice.run == Run::PersonEdges)
                    graph.tally(graph.persons_[i], true, 1);
                else if (slice.run == Run::Relationships)
                    graph.tally(graph.relationships_[i], 1);
                else
                    graph.tally(graph.projects_[i], 1);
            }
        },
        1, 1);
    graph.counting_ = Counting::Noted;
    std::size_t referred = 0;
    for (const Referrers& share : shares)
        referred += share.size();
    graph.referrers_.reserve(referred);
    for (Referrers& share : shares)
        graph.referrers_.merge(share);

    const std::vector<Slice> node_slices = slices_of({{Run::SelfNode, graph.self_ ? 1 : 0},
                                                      {Run::PersonNodes, persons.size()},
                                                      {Run::Organizations, organizations.size()},
                                                      {Run::Tags, tags.size()},
                                                      {Run::Projects, projects.size()}});
    const std::size_t first_node_storage = graph.storages_.size();
    graph.storages_.resize(first_node_storage + node_slices.size());
    graph.column_storages_.resize(first_node_storage + node_slices.size());
    worker_pool::for_each_index(
        node_slices.size(),
        [&](std::size_t i) {
            write(node_slices[i], static_cast<std::uint32_t>(first_node_storage + i));
        },
        1, 1);
    for (const PersonUnit& unit : graph.persons_)
        graph.note_contact(unit);
    graph.touched_.clear();
    // The slices stay where they were written: gathered into one storage they would cost a
    // copy of the whole text into memory mapped for it (on a large workspace more than the
    // rest of the build), to save the carrier two writes for each slice. An update writes
    // the text out in one piece once it has spread over many more pieces than this.
    graph.slices_ = graph.storages_.size();
    for (const auto& storage : graph.storages_)
        graph.written_base_ += storage->size();
    return graph;
}

std::shared_ptr<const KeptGraph> kept_graph(const common::ScannedWorkspace& workspace,
                                            time::Timestamp now) {
    // One caller at a time takes the graph from the memo to build it or bring it up to date:
    // the build ahead after an open, and the graph page's call meanwhile, which then waits
    // for that build and finds it kept, instead of building a second one beside it.
    static std::mutex taking;
    std::lock_guard lock(taking);
    // The clock's turn: a mark of its own, moved on when the clock has changed a person's
    // staleness since the kept graph was made, so that the graph is then brought up to
    // date like after a write.
    std::uint64_t turn = 1;
    if (const auto last = workspace.last_remembered<KeptGraph>())
        turn = last->turn() + (last->holds_at(now) ? 0 : 1);
    ScanMemo::Marks marks;
    for (EntityKind kind : kKept)
        marks.push_back(workspace.marks().of(kind));
    marks.push_back(turn);
    return workspace.updated<KeptGraph>(
        marks,
        [&](KeptGraph& kept) {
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

std::shared_ptr<const dispatch::PiecedText> kept_graph_columns(const KeptGraph& graph) {
    return graph.columns();
}

std::shared_ptr<const dispatch::PiecedText> KeptGraph::columns() const {
    // Its own lock: text() takes the other one, and a call for the full text need not wait
    // for the compact one.
    std::lock_guard lock(composed_->columns_mutex);
    if (!composed_->columns_tried) {
        composed_->columns_tried = true;
        composed_->columns = compose_columns();
        if (!composed_->columns) {
            if (auto compact = columns_text(text()->flat())) {
                auto single = std::make_shared<dispatch::PiecedText>();
                auto storage = dispatch::share_held_text(std::move(*compact));
                single->pieces.emplace_back(*storage);
                single->owners.push_back(std::move(storage));
                composed_->columns = std::move(single);
            }
        }
    }
    return composed_->columns;
}

std::optional<std::string> kept_ego_graph_text(const KeptGraph& graph,
                                               const common::ScannedWorkspace& workspace,
                                               std::string_view node_id, int passes) {
    return graph.ego(workspace, node_id, passes);
}

}  // namespace kithward_lib::commands::graph
