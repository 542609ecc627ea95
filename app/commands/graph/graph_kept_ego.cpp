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
#include <utility>
#include <vector>

namespace kithward_lib::commands::graph {

namespace {

// Calls f(i, record) for each record of a run of comma-separated records written by a
// ReplyWriter, the i-th with index i, until f answers false.
template <typename F>
void for_each_record(std::string_view text, F&& f) {
    std::size_t begin = 0;
    std::uint32_t index = 0;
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
            if (!f(index++, text.substr(begin, i - begin)))
                return;
            begin = i + 1;
        }
    }
    f(index, text.substr(begin));
}

// The ids a walk reached: open addressing in one block sized for the graph's nodes, with
// the hash's bits mixed so that ids alike but in their last bytes spread too.
class ReachedSet {
  public:
    void reset(std::size_t most) {
        std::size_t size = 16;
        shift_ = 60;
        while (size < 2 * most) {
            size *= 2;
            --shift_;
        }
        if (slots_.size() < size)
            slots_.resize(size);
        size_ = size;
        count_ = 0;
        used_.assign(size, 0);
    }
    // Whether the id was not there before.
    bool insert(const Uuid& id) {
        for (std::size_t i = slot(id);; i = (i + 1) & (size_ - 1)) {
            if (used_[i] == 0) {
                // Never more than half full, so that a search always ends soon.
                if (2 * (count_ + 1) > size_) {
                    grow();
                    return insert(id);
                }
                used_[i] = 1;
                slots_[i] = id;
                ++count_;
                return true;
            }
            if (slots_[i] == id)
                return false;
        }
    }
    bool contains(const Uuid& id) const {
        for (std::size_t i = slot(id);; i = (i + 1) & (size_ - 1)) {
            if (used_[i] == 0)
                return false;
            if (slots_[i] == id)
                return true;
        }
    }

  private:
    void grow() {
        std::vector<Uuid> ids;
        ids.reserve(count_);
        for (std::size_t i = 0; i < size_; ++i) {
            if (used_[i] != 0)
                ids.push_back(slots_[i]);
        }
        reset(size_);
        for (const Uuid& id : ids)
            insert(id);
    }
    std::size_t slot(const Uuid& id) const {
        std::uint64_t h = UuidHash{}(id);
        h ^= h >> 29;
        return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    std::vector<Uuid> slots_;
    std::vector<std::uint8_t> used_;
    std::size_t size_ = 0;
    std::size_t count_ = 0;
    int shift_ = 60;
};

// What a walk works in, kept from walk to walk on the command thread: at depth 2 on a large
// graph its lists are large, and memory mapped afresh for each walk cost as much again in
// page faults.
struct WalkSpace {
    ReachedSet reached;
    std::vector<Uuid> found;
    std::vector<std::uint32_t> person_base;
    std::vector<std::uint32_t> project_base;
    std::vector<std::uint8_t> self_taken;
    std::vector<std::uint8_t> relationship_taken;
    std::vector<std::uint8_t> person_taken;
    std::vector<std::uint8_t> project_taken;
    std::vector<std::uint8_t> person_found;
    std::vector<std::uint8_t> organization_found;
    std::vector<std::uint8_t> tag_found;
    std::vector<std::uint8_t> project_found;
    std::vector<std::string_view> records;
};

WalkSpace& walk_space() {
    thread_local WalkSpace space;
    return space;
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
    // At depth 2 the walk reaches most of a large graph: what it reached and took is kept
    // in flags by place, which give the reply's order as they are read, instead of in lists
    // of ids and edges sorted afterwards, and in a set allocated per node.
    WalkSpace& space = walk_space();
    ReachedSet& reached = space.reached;
    reached.reset(nodes_.size() + 1);
    reached.insert(*center);
    std::vector<Uuid>& found = space.found;
    found.clear();
    found.push_back(*center);
    // Each edge list's flags lie side by side; a person's or a project's edges begin at its
    // base, the sum of the edges of those before it.
    auto bases = [](const auto& units, std::vector<std::uint32_t>& base) {
        base.resize(units.size() + 1);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < units.size(); ++i) {
            base[i] = sum;
            sum += static_cast<std::uint32_t>(units[i].ends.size());
        }
        base[units.size()] = sum;
    };
    bases(persons_, space.person_base);
    bases(projects_, space.project_base);
    space.self_taken.assign(persons_.size(), 0);
    space.relationship_taken.assign(relationships_.size(), 0);
    space.person_taken.assign(space.person_base.back(), 0);
    space.project_taken.assign(space.project_base.back(), 0);
    auto take = [&](const EdgeRef& edge) {
        switch (edge.list) {
            case EdgeList::SelfPerson:
                space.self_taken[edge.place] = 1;
                break;
            case EdgeList::Relationship:
                space.relationship_taken[edge.place] = 1;
                break;
            case EdgeList::Person:
                space.person_taken[space.person_base[edge.place] + edge.index] = 1;
                break;
            case EdgeList::Project:
                space.project_taken[space.project_base[edge.place] + edge.index] = 1;
                break;
        }
    };
    // Every edge among the nodes reached: each edge of a node the walk passed leads to a
    // node reached, so those are taken as the walk passes them, and the outer ring's edges
    // are looked at once more for those between two of its nodes. (A hub in an inner ring,
    // a tag many persons carry, is then walked once.)
    std::size_t from = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const std::size_t to = found.size();
        for (std::size_t n = from; n < to; ++n) {
            // A copy: what the walk finds is added to `found`, which may move.
            const Uuid node = found[n];
            for_each_edge_at(node, [&](const EdgeRef& edge, const Uuid& other) {
                take(edge);
                if (reached.insert(other))
                    found.push_back(other);
            });
        }
        from = to;
    }
    for (std::size_t n = from; n < found.size(); ++n) {
        for_each_edge_at(found[n], [&](const EdgeRef& edge, const Uuid& other) {
            if (reached.contains(other))
                take(edge);
        });
    }

    bool self_found = false;
    space.person_found.assign(persons_.size(), 0);
    space.organization_found.assign(organizations_.size(), 0);
    space.tag_found.assign(tags_.size(), 0);
    space.project_found.assign(projects_.size(), 0);
    for (const Uuid& id : found) {
        const auto [section, place] = node_place(id);
        switch (section) {
            case Section::Self:
                self_found = true;
                break;
            case Section::Person:
                space.person_found[place] = 1;
                break;
            case Section::Organization:
                space.organization_found[place] = 1;
                break;
            case Section::Tag:
                space.tag_found[place] = 1;
                break;
            case Section::Project:
                space.project_found[place] = 1;
                break;
        }
    }

    auto text = [&](const Bytes& bytes) {
        return std::string_view(*storages_[bytes.storage]).substr(bytes.offset, bytes.length);
    };
    // The records in the reply's order: the nodes by section and place, then the edges by
    // list, place and index. A person's or a project's edges lie as one run of records,
    // read once for those of it that were taken and taken whole when all of them were
    // (most are, at depth 2).
    std::vector<std::string_view>& records = space.records;
    records.clear();
    std::size_t size = 32;
    auto add = [&](std::string_view record) {
        records.push_back(record);
        size += record.size() + 1;
    };
    if (self_found)
        add(text(self_node_));
    auto add_nodes = [&](const auto& units, const std::vector<std::uint8_t>& flags) {
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (flags[i] != 0)
                add(text(units[i].node));
        }
    };
    add_nodes(persons_, space.person_found);
    add_nodes(organizations_, space.organization_found);
    add_nodes(tags_, space.tag_found);
    add_nodes(projects_, space.project_found);
    const std::size_t node_count = records.size();
    for (std::size_t p = 0; p < persons_.size(); ++p) {
        if (space.self_taken[p] != 0)
            add(text(persons_[p].self_edge));
    }
    for (std::size_t q = 0; q < relationships_.size(); ++q) {
        if (space.relationship_taken[q] != 0)
            add(text(relationships_[q].edge));
    }
    auto add_runs = [&](const auto& units, const std::vector<std::uint32_t>& base,
                        const std::vector<std::uint8_t>& taken) {
        for (std::size_t u = 0; u < units.size(); ++u) {
            const auto first = taken.begin() + base[u];
            const auto last = taken.begin() + base[u + 1];
            const auto count = std::count(first, last, std::uint8_t{1});
            if (count == 0)
                continue;
            const std::string_view run = text(units[u].edges);
            if (count == last - first) {
                add(run);
                continue;
            }
            for_each_record(run, [&](std::uint32_t index, std::string_view record) {
                if (index < base[u + 1] - base[u] && first[index] != 0)
                    add(record);
                return true;
            });
        }
    };
    add_runs(persons_, space.person_base, space.person_taken);
    add_runs(projects_, space.project_base, space.project_taken);

    dispatch::ReplyWriter writer;
    writer.reserve(size);
    writer.begin_object();
    writer.key(kNodesKey);
    writer.begin_array();
    for (std::size_t i = 0; i < node_count; ++i)
        writer.written(records[i]);
    writer.end_array();
    writer.key(kEdgesKey);
    writer.begin_array();
    for (std::size_t i = node_count; i < records.size(); ++i)
        writer.written(records[i]);
    writer.end_array();
    writer.end_object();
    return std::move(writer).take();
}

}  // namespace kithward_lib::commands::graph
