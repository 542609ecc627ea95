// What the graph tests share: hand-made scans whose ids are readable names, and readers of
// a graph's nodes and edges.
#pragma once

#include "app/commands/graph/graph.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "testkit/graph_reference.hpp"
#include "tests/app/commands/command_fixture.hpp"

namespace kithward_lib::commands::graph::graph_test {

using namespace kithward_test::short_names;

// A fixed clock for every graph, so the staleness results do not depend on when the tests run.
inline const time::Timestamp kNow = *time::parse_rfc3339("2024-03-11T12:00:00Z");

// Documents in the order a scan would list them; ids are readable names mapped to UUIDs
// whose numbers differ ("p1" → a UUID of its own).
class Scan {
  public:
    // Mints a random v4 UUID the first time a name is seen and returns the same UUID afterwards.
    // This lets a test put a document's id into fields before that document is added.
    Uuid id(const std::string& name) {
        auto it = ids_.find(name);
        if (it == ids_.end()) {
            Uuid fresh = Uuid::new_v4();
            it = ids_.emplace(name, fresh).first;
        }
        return it->second;
    }
    std::string text(const std::string& name) { return id(name).to_string(); }
    // The local number common::local_id derives from the UUID; it is the form ref_id and
    // "type-number" node ids use.
    std::int64_t number(const std::string& name) { return common::local_id(id(name)); }

    // Documents keep call order, and the method returns *this for chaining. Adding an existing
    // name again reuses its UUID, which gives two documents with one id.
    Scan& add(EntityKind kind, const std::string& name, json::Object fields = {},
              std::optional<std::string> body = std::nullopt) {
        ws::EntityDocument document;
        document.envelope.type = std::string(ws::kind_text(kind));
        document.envelope.id = id(name);
        document.fields = std::move(fields);
        document.body = std::move(body);
        documents_.push_back(std::move(document));
        return *this;
    }

    // Copies the documents into a fresh workspace scan on every call, so one Scan can be graphed
    // repeatedly or copied and extended.
    GraphResponse graph(time::Timestamp now = kNow) const {
        ws::WorkspaceScan scan;
        scan.entities = documents_;
        const common::ScannedWorkspace workspace(std::move(scan));
        return build_full_graph(workspace, now);
    }

  private:
    std::map<std::string, Uuid> ids_;
    std::vector<ws::EntityDocument> documents_;
};

inline json::Array ids(std::initializer_list<std::string> texts) {
    json::Array array;
    for (const std::string& text : texts)
        array.push_back(json::Value(text));
    return array;
}

// Returns null when no node has the id; the tests dereference the result directly.
inline const GraphNode* node(const GraphResponse& graph, const std::string& id) {
    for (const GraphNode& n : graph.nodes) {
        if (n.id == id)
            return &n;
    }
    return nullptr;
}

inline std::vector<std::string> edge_ids(const GraphResponse& graph) {
    std::vector<std::string> out;
    for (const GraphEdge& e : graph.edges)
        out.push_back(e.id);
    return out;
}

inline std::vector<std::string> node_ids(const GraphResponse& graph) {
    std::vector<std::string> out;
    for (const GraphNode& n : graph.nodes)
        out.push_back(n.id);
    return out;
}

}  // namespace kithward_lib::commands::graph::graph_test
