// The reply text of a kept graph: the records put together in the graph's order as pieces
// lying where they were written, or all copied into one storage when the pieces grow many.
#include "app/commands/graph_kept_detail.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kithward_lib::commands::graph {

namespace {

// The text "{"nodes":[" ... "],"edges":[" ... "]}" is put together from these and the
// records.
const std::shared_ptr<const std::string>& frame() {
    // Frame offsets: bytes 0 to 10 are {"nodes":[, bytes 10 to 21 are ],"edges":[ (11 bytes), and
    // bytes 21 to 23 are ]}.
    static const auto text = std::make_shared<const std::string>(R"({"nodes":[],"edges":[]})");
    return text;
}
// An index no storage can have, marking a piece taken from the frame.
constexpr std::uint32_t kFrameStorage = 0xFFFF'FFFF;
constexpr Bytes kOpenNodes{kFrameStorage, 0, 10};
constexpr Bytes kBetween{kFrameStorage, 10, 11};
constexpr Bytes kClose{kFrameStorage, 21, 2};

}  // namespace

// Calls f(bytes, first of its array) for every document's records in the text's order,
// and f(frame piece, false) for the frame between them.
template <typename F>
void KeptGraph::for_each_record_run(F&& f) const {
    // Frame pieces are always passed with first set, so each is joined without a comma.
    f(kOpenNodes, true);
    bool first = true;
    auto run = [&](const Bytes& bytes) {
        // A unit with no record, such as a person without a self edge, is skipped and leaves first
        // unchanged, so the next record still counts as the array's first.
        if (bytes.length == 0)
            return;
        f(bytes, first);
        first = false;
    };
    if (self_)
        run(self_node_);
    for (const PersonUnit& unit : persons_)
        run(unit.node);
    for (const LabelUnit& unit : organizations_)
        run(unit.node);
    for (const LabelUnit& unit : tags_)
        run(unit.node);
    for (const ProjectUnit& unit : projects_)
        run(unit.node);
    f(kBetween, true);
    first = true;
    for (const PersonUnit& unit : persons_)
        run(unit.self_edge);
    for (const RelationshipUnit& unit : relationships_)
        run(unit.edge);
    for (const PersonUnit& unit : persons_)
        run(unit.edges);
    for (const ProjectUnit& unit : projects_)
        run(unit.edges);
    f(kClose, true);
}

// Pieces are merged wherever they already lie side by side, so a text written out in order, as
// after compact(), ends up as the opening frame piece plus one long piece.
std::shared_ptr<const dispatch::PiecedText> KeptGraph::compose() const {
    const auto& frame_text = frame();
    auto storage_of = [&](std::uint32_t storage) -> const std::string& {
        return storage == kFrameStorage ? *frame_text : *storages_[storage];
    };
    std::vector<Bytes> pieces;
    for_each_record_run([&](const Bytes& bytes, bool first) {
        // Joined to the piece before when it follows it in the same storage, after the comma
        // between them (a record run's storage holds one between every two runs).
        if (!pieces.empty()) {
            Bytes& last = pieces.back();
            const std::uint32_t end = last.offset + last.length;
            // A frame piece is absorbed when the storage's bytes right after the last piece are
            // the same text, as in a compacted storage that holds the whole reply.
            if (bytes.storage == kFrameStorage) {
                const std::string& text = storage_of(last.storage);
                const std::string_view piece =
                    std::string_view(*frame_text).substr(bytes.offset, bytes.length);
                if (last.storage != kFrameStorage &&
                    std::string_view(text).substr(end, piece.size()) == piece) {
                    last.length += bytes.length;
                    return;
                }
            } else if (last.storage == bytes.storage &&
                       (first ? end == bytes.offset
                              : end + 1 == bytes.offset && storage_of(bytes.storage)[end] == ',')) {
                last.length = bytes.offset + bytes.length - last.offset;
                return;
            }
        }
        // A zero-length frame piece marks a comma; real frame pieces are never empty.
        if (!first && bytes.storage != kFrameStorage)
            pieces.push_back(Bytes{kFrameStorage, 10, 0});  // a comma, below
        pieces.push_back(bytes);
    });
    // A comma is a piece of its own where the runs on both sides of it lie apart.
    static const auto comma = std::make_shared<const std::string>(",");
    auto text = std::make_shared<dispatch::PiecedText>();
    text->pieces.reserve(pieces.size());
    // Only storages that some piece points into are held as owners.
    std::vector<bool> used(storages_.size(), false);
    for (const Bytes& piece : pieces) {
        if (piece.storage == kFrameStorage && piece.length == 0) {
            text->pieces.emplace_back(*comma);
            continue;
        }
        if (piece.storage != kFrameStorage)
            used[piece.storage] = true;
        text->pieces.push_back(
            std::string_view(storage_of(piece.storage)).substr(piece.offset, piece.length));
    }
    // The pieces are views, so every string they point into is held: the frame, the comma and each
    // used storage.
    text->owners.push_back(frame_text);
    text->owners.push_back(comma);
    for (std::size_t i = 0; i < storages_.size(); ++i) {
        if (used[i])
            text->owners.push_back(storages_[i]);
    }
    return text;
}

// A storage's records and its columns are replaced together, so the same index holds both.
void KeptGraph::keep(std::uint32_t storage, RecordWriter&& out) {
    auto finished = std::move(out).finish();
    storages_[storage] = std::move(finished.records);
    column_storages_[storage] = std::move(finished.columns);
}

std::optional<std::string> KeptGraph::compose_columns() const {
    // A graph with shared ids has no unit records, so it has no compact form here.
    if (whole_)
        return std::nullopt;
    bool readable = true;
    auto columns_of = [&](const Bytes& bytes) -> std::string_view {
        const auto& storage = column_storages_[bytes.storage];
        // A record with no columns, or a storage without them, makes the whole result none rather
        // than leaving any row out.
        if (!storage || bytes.length == 0) {
            readable = false;
            return {};
        }
        return std::string_view(*storage).substr(bytes.offset, bytes.length);
    };
    auto record_of = [&](const Bytes& bytes) {
        return std::string_view(*storages_[bytes.storage]).substr(bytes.offset, bytes.length);
    };
    std::vector<NodeColumns> nodes;
    nodes.reserve(1 + persons_.size() + organizations_.size() + tags_.size() + projects_.size());
    // Nodes without a record are skipped, as in the text, so rows keep the text's order.
    auto node = [&](const Uuid& id, const Bytes& record, const Bytes& columns) {
        if (record.length != 0)
            nodes.push_back(NodeColumns{&id, columns_of(columns), record_of(record)});
    };
    if (self_)
        node(*self_, self_node_, self_node_columns_);
    for (const PersonUnit& unit : persons_)
        node(unit.id, unit.node, unit.node_columns);
    for (const LabelUnit& unit : organizations_)
        node(unit.id, unit.node, unit.node_columns);
    for (const LabelUnit& unit : tags_)
        node(unit.id, unit.node, unit.node_columns);
    for (const ProjectUnit& unit : projects_)
        node(unit.id, unit.node, unit.node_columns);
    std::vector<std::string_view> edges;
    // Each person can give two runs: its self edge and its other edges.
    edges.reserve(2 * persons_.size() + relationships_.size() + projects_.size());
    auto edge_run = [&](const Bytes& record, const Bytes& columns) {
        if (record.length != 0)
            edges.push_back(columns_of(columns));
    };
    for (const PersonUnit& unit : persons_)
        edge_run(unit.self_edge, unit.self_edge_columns);
    for (const RelationshipUnit& unit : relationships_)
        edge_run(unit.edge, unit.edge_columns);
    for (const PersonUnit& unit : persons_)
        edge_run(unit.edges, unit.edges_columns);
    for (const ProjectUnit& unit : projects_)
        edge_run(unit.edges, unit.edges_columns);
    if (!readable)
        return std::nullopt;
    return graph::compose_columns(nodes, edges);
}

void KeptGraph::compact() {
    // Every record is copied into one new storage, in the text's order, and what the compact
    // form takes of it into one beside it; the old storages are let go once all is copied.
    std::size_t size = 32;
    std::size_t columns_size = 0;
    bool columns_readable = true;
    for_each_record_run([&](const Bytes& bytes, bool) { size += bytes.length + 1; });
    // Columns are copied only when every storage has them.
    for (const auto& storage : column_storages_) {
        if (storage)
            columns_size += storage->size();
        else
            columns_readable = false;
    }
    std::string whole = dispatch::reply_buffer(size);
    std::string columns;
    if (columns_readable)
        columns.reserve(columns_size);
    bool first = true;
    // Each unit's bytes are rewritten in place to point into the new storage 0.
    auto run = [&](Bytes& bytes, Bytes& columns_bytes) {
        if (bytes.length == 0)
            return;
        if (!first)
            whole.push_back(',');
        first = false;
        const auto at = static_cast<std::uint32_t>(whole.size());
        whole.append(*storages_[bytes.storage], bytes.offset, bytes.length);
        // For example, a first node record of 40 bytes goes at offset 10, after {"nodes":[, and
        // becomes {0, 10, 40}; the next one's comma is at 50 and its record starts at 51.
        bytes = Bytes{0, at, bytes.length};
        // Without columns only the record is moved; the columns' bytes stay as they were.
        if (!columns_readable)
            return;
        const auto columns_at = static_cast<std::uint32_t>(columns.size());
        columns.append(*column_storages_[columns_bytes.storage], columns_bytes.offset,
                       columns_bytes.length);
        columns_bytes = Bytes{0, columns_at, columns_bytes.length};
    };
    whole.append(R"({"nodes":[)");
    if (self_)
        run(self_node_, self_node_columns_);
    for (PersonUnit& unit : persons_)
        run(unit.node, unit.node_columns);
    for (LabelUnit& unit : organizations_)
        run(unit.node, unit.node_columns);
    for (LabelUnit& unit : tags_)
        run(unit.node, unit.node_columns);
    for (ProjectUnit& unit : projects_)
        run(unit.node, unit.node_columns);
    whole.append(R"(],"edges":[)");
    first = true;
    for (PersonUnit& unit : persons_)
        run(unit.self_edge, unit.self_edge_columns);
    for (RelationshipUnit& unit : relationships_)
        run(unit.edge, unit.edge_columns);
    for (PersonUnit& unit : persons_)
        run(unit.edges, unit.edges_columns);
    for (ProjectUnit& unit : projects_)
        run(unit.edges, unit.edges_columns);
    whole.append("]}");
    // Every unit now points into storage 0, so the old storages are released here.
    storages_.assign(1, dispatch::share_held_text(std::move(whole)));
    column_storages_.assign(
        1, columns_readable ? std::make_shared<const std::string>(std::move(columns)) : nullptr);
}

}  // namespace kithward_lib::commands::graph
