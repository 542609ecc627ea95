// The ego graph from a kept graph: the walk follows the references each document made, and
// the records of the nodes and edges reached are copied from where they lie.
#include "app/commands/graph/graph_kept_detail.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kithward_lib::commands::graph {

namespace {

// The `index`th record of a run of comma-separated records written by a ReplyWriter.
std::string_view nth_record(std::string_view text, std::uint32_t index) {
    std::size_t begin = 0;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 0) {
            if (index == 0)
                return text.substr(begin, i - begin);
            --index;
            begin = i + 1;
        }
    }
    return text.substr(begin);
}

}  // namespace

template <typename F>
void KeptGraph::for_each_edge_at(const Uuid& node, F&& f) const {
    const auto state = nodes_.find(node);
    if (state == nodes_.end())
        return;
    const Section section = state->second.section;
    if (section == Section::Self) {
        for (std::uint32_t p = 0; p < persons_.size(); ++p) {
            if (persons_[p].self_edge.length != 0)
                f(EdgeRef{EdgeList::SelfPerson, p, 0}, persons_[p].id);
        }
    } else if (section == Section::Person) {
        const std::uint32_t p = node_place(node).second;
        if (persons_[p].self_edge.length != 0 && self_)
            f(EdgeRef{EdgeList::SelfPerson, p, 0}, *self_);
        for (std::uint32_t i = 0; i < persons_[p].ends.size(); ++i)
            f(EdgeRef{EdgeList::Person, p, i}, persons_[p].ends[i]);
    } else if (section == Section::Project) {
        const std::uint32_t j = node_place(node).second;
        for (std::uint32_t i = 0; i < projects_[j].ends.size(); ++i)
            f(EdgeRef{EdgeList::Project, j, i}, projects_[j].ends[i]);
    }
    auto from_project = [&](const Uuid& project) {
        if (project == node)
            return;
        const auto j = place_of(projects_, project, sorted_);
        if (!j)
            return;
        for (std::uint32_t i = 0; i < projects_[*j].ends.size(); ++i) {
            if (projects_[*j].ends[i] == node)
                f(EdgeRef{EdgeList::Project, *j, i}, project);
        }
    };
    if (auto it = referrers_.find(node); it != referrers_.end()) {
        for (const Referrer& referrer : it->second) {
            if (referrer.kind == EntityKind::Project) {
                from_project(referrer.id);
            } else if (referrer.kind == EntityKind::Person) {
                const auto p =
                    referrer.id == node ? std::nullopt : place_of(persons_, referrer.id, sorted_);
                if (!p)
                    continue;
                for (std::uint32_t i = 0; i < persons_[*p].ends.size(); ++i) {
                    if (persons_[*p].ends[i] == node)
                        f(EdgeRef{EdgeList::Person, *p, i}, referrer.id);
                }
            } else {
                const auto q = place_of(relationships_, referrer.id, sorted_);
                if (!q || !relationships_[*q].ends)
                    continue;
                const auto& [source, target] = *relationships_[*q].ends;
                if (source == node)
                    f(EdgeRef{EdgeList::Relationship, *q, 0}, target);
                else if (target == node)
                    f(EdgeRef{EdgeList::Relationship, *q, 0}, source);
            }
        }
    }
    if (section == Section::Tag) {
        const std::int64_t number = common::local_id(node);
        auto tag = tag_by_number_.find(number);
        auto projects = number_referrers_.find(number);
        if (tag != tag_by_number_.end() && tag->second == node &&
            projects != number_referrers_.end()) {
            for (const Uuid& project : projects->second)
                from_project(project);
        }
    }
}

std::optional<Uuid> KeptGraph::find_node(const common::ScannedWorkspace& workspace,
                                         std::string_view node_id) const {
    if (auto parsed = Uuid::parse(node_id)) {
        // Node ids are canonical text: only that form of the UUID finds its node.
        if (!Uuid::is_canonical_text(node_id) || !nodes_.contains(*parsed))
            return std::nullopt;
        return *parsed;
    }
    const auto short_id = read_short_node_id(node_id);
    if (!short_id)
        return std::nullopt;
    const auto [type, number] = *short_id;
    if (type == "self") {
        if (self_ && common::local_id(*self_) == number)
            return self_;
        return std::nullopt;
    }
    static constexpr std::array<std::pair<std::string_view, EntityKind>, 4> kTypes{{
        {"person", EntityKind::Person},
        {"organization", EntityKind::Organization},
        {"tag", EntityKind::Tag},
        {"project", EntityKind::Project},
    }};
    for (const auto& [name, kind] : kTypes) {
        if (name != type)
            continue;
        const EntityDocument* document = workspace.find(kind, number);
        if (document == nullptr || !nodes_.contains(document->envelope.id))
            return std::nullopt;
        return document->envelope.id;
    }
    return std::nullopt;
}

std::string_view KeptGraph::edge_record(const EdgeRef& edge) const {
    auto text = [&](const Bytes& bytes) {
        return std::string_view(*storages_[bytes.storage]).substr(bytes.offset, bytes.length);
    };
    switch (edge.list) {
        case EdgeList::SelfPerson:
            return text(persons_[edge.place].self_edge);
        case EdgeList::Relationship:
            return text(relationships_[edge.place].edge);
        case EdgeList::Person:
            return nth_record(text(persons_[edge.place].edges), edge.index);
        case EdgeList::Project:
            return nth_record(text(projects_[edge.place].edges), edge.index);
    }
    return {};
}

std::optional<std::string> KeptGraph::ego(const common::ScannedWorkspace& workspace,
                                          std::string_view node_id, int passes) const {
    if (whole_) {
        const auto center = whole_->index->find(node_id);
        if (!center)
            return std::nullopt;
        dispatch::ReplyWriter writer;
        common::write_reply(writer, focus_graph(whole_->graph, *center, passes));
        return std::move(writer).take();
    }
    const auto center = find_node(workspace, node_id);
    if (!center)
        return std::nullopt;
    std::unordered_set<Uuid, UuidHash> reached{*center};
    std::vector<Uuid> found{*center};
    // Every edge among the nodes reached: each edge of a node the walk passed leads to a
    // node reached, so those are taken as the walk passes them, and the outer ring's edges
    // are looked at once more for those between two of its nodes. (A hub in an inner ring,
    // a tag many persons carry, is then walked once.)
    std::vector<EdgeRef> edges;
    std::size_t from = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const std::size_t to = found.size();
        for (std::size_t n = from; n < to; ++n) {
            // A copy: what the walk finds is added to `found`, which may move.
            const Uuid node = found[n];
            for_each_edge_at(node, [&](const EdgeRef& edge, const Uuid& other) {
                edges.push_back(edge);
                if (reached.insert(other).second)
                    found.push_back(other);
            });
        }
        from = to;
    }
    for (std::size_t n = from; n < found.size(); ++n) {
        for_each_edge_at(found[n], [&](const EdgeRef& edge, const Uuid& other) {
            if (reached.contains(other))
                edges.push_back(edge);
        });
    }
    std::ranges::sort(edges);
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<std::pair<std::pair<Section, std::uint32_t>, const Bytes*>> nodes;
    nodes.reserve(found.size());
    for (const Uuid& id : found) {
        const auto place = node_place(id);
        const Bytes* bytes = nullptr;
        switch (place.first) {
            case Section::Self:
                bytes = &self_node_;
                break;
            case Section::Person:
                bytes = &persons_[place.second].node;
                break;
            case Section::Organization:
                bytes = &organizations_[place.second].node;
                break;
            case Section::Tag:
                bytes = &tags_[place.second].node;
                break;
            case Section::Project:
                bytes = &projects_[place.second].node;
                break;
        }
        nodes.emplace_back(place, bytes);
    }
    std::ranges::sort(nodes);

    std::vector<std::string_view> node_records;
    std::vector<std::string_view> edge_records;
    std::size_t size = 32;
    for (const auto& [place, bytes] : nodes) {
        node_records.push_back(
            std::string_view(*storages_[bytes->storage]).substr(bytes->offset, bytes->length));
        size += node_records.back().size() + 1;
    }
    for (const EdgeRef& edge : edges) {
        edge_records.push_back(edge_record(edge));
        size += edge_records.back().size() + 1;
    }
    dispatch::ReplyWriter writer;
    writer.reserve(size);
    writer.begin_object();
    writer.key(kNodesKey);
    writer.begin_array();
    for (std::string_view record : node_records)
        writer.written(record);
    writer.end_array();
    writer.key(kEdgesKey);
    writer.begin_array();
    for (std::string_view record : edge_records)
        writer.written(record);
    writer.end_array();
    writer.end_object();
    return std::move(writer).take();
}

}  // namespace kithward_lib::commands::graph
