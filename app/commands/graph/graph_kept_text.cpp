// The reply text of a kept graph: the records put together in the graph's order as pieces
// lying where they were written, or all copied into one storage when the pieces grow many.
#include "app/commands/graph/graph_kept_detail.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/dispatch/piece_joiner.hpp"

namespace kithward_lib::commands::graph {

namespace {

// The text "{"nodes":[" ... "],"edges":[" ... "]}" is put together from these and the
// records.
const std::shared_ptr<const std::string>& frame() {
    static const auto text = std::make_shared<const std::string>(R"({"nodes":[],"edges":[]})");
    return text;
}
constexpr std::uint32_t kFrameStorage = 0xFFFF'FFFF;
constexpr Bytes kOpenNodes{kFrameStorage, 0, 10};
constexpr Bytes kBetween{kFrameStorage, 10, 11};
constexpr Bytes kClose{kFrameStorage, 21, 2};

}  // namespace

// Calls f(bytes, first of its array) for every document's records in the text's order,
// and f(frame piece, false) for the frame between them.
template <typename F>
void KeptGraph::for_each_record_run(F&& f) const {
    f(kOpenNodes, true);
    bool first = true;
    auto run = [&](const Bytes& bytes) {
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
        if (!first && bytes.storage != kFrameStorage)
            pieces.push_back(Bytes{kFrameStorage, 10, 0});  // a comma, below
        pieces.push_back(bytes);
    });
    // A comma is a piece of its own where the runs on both sides of it lie apart.
    static const auto comma = std::make_shared<const std::string>(",");
    auto text = std::make_shared<dispatch::PiecedText>();
    text->pieces.reserve(pieces.size());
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
    text->owners.push_back(frame_text);
    text->owners.push_back(comma);
    for (std::size_t i = 0; i < storages_.size(); ++i) {
        if (used[i])
            text->owners.push_back(storages_[i]);
    }
    return text;
}

void KeptGraph::keep(std::uint32_t storage, RecordWriter&& out) {
    auto finished = std::move(out).finish();
    storages_[storage] = std::move(finished.records);
    column_storages_[storage] = std::move(finished.columns);
}

namespace {

using Text = KeptColumns::Text;
using Row = KeptColumns::Row;

// The most pieces a compact text is sent in before it is written whole again.
constexpr std::size_t kMostColumnPieces = 64;

// Appends the rows of an encoded run of edges to `out`; false when an edge's end is no node
// or its kind is not among `kind_place` (kUnnamed there).
constexpr std::uint32_t kUnnamed = 0xFFFF'FFFF;
bool append_run(std::string& out, std::string_view run,
                const std::unordered_map<Uuid, std::uint32_t, UuidHash>& place,
                const std::uint32_t (&kind_place)[kEdgeKindCount], std::uint8_t& kinds) {
    EncodedEdge edge;
    bool first = true;
    kinds = 0;
    while (take_encoded_edge(run, edge)) {
        const auto from = place.find(edge.source);
        const auto to = place.find(edge.target);
        if (from == place.end() || to == place.end() || kind_place[edge.kind] == kUnnamed)
            return false;
        if (!first)
            out.push_back(',');
        first = false;
        kinds |= static_cast<std::uint8_t>(1u << edge.kind);
        append_edge_row(out, kind_place[edge.kind], from->second, to->second, edge.tail);
    }
    return run.empty();
}

// The kinds of a run's edges in the order they come, each once, after those in `kinds`
// already; false when the run is cut short.
bool note_kinds(std::string_view run, std::vector<std::uint8_t>& kinds, std::uint8_t& seen) {
    EncodedEdge edge;
    while (take_encoded_edge(run, edge)) {
        const auto bit = static_cast<std::uint8_t>(1u << edge.kind);
        if ((seen & bit) == 0) {
            seen |= bit;
            kinds.push_back(edge.kind);
        }
    }
    return run.empty();
}

// Where a record's compact columns lie; none, with `unreadable` set, where the compact form
// could not read them.
KeptColumns::From columns_from(const std::vector<std::shared_ptr<const std::string>>& storages,
                               const Bytes& bytes, bool& unreadable) {
    const auto& storage = storages[bytes.storage];
    if (!storage || bytes.length == 0) {
        unreadable = true;
        return {};
    }
    return {storage.get(), bytes.offset, bytes.length};
}

std::string_view columns_at(const KeptColumns::From& from) {
    return std::string_view(*from.storage).substr(from.offset, from.length);
}

}  // namespace

template <typename F>
void KeptGraph::for_each_node_columns(F&& f) const {
    if (self_)
        f(*self_, self_node_, self_node_columns_);
    for (const PersonUnit& unit : persons_)
        f(unit.id, unit.node, unit.node_columns);
    for (const LabelUnit& unit : organizations_)
        f(unit.id, unit.node, unit.node_columns);
    for (const LabelUnit& unit : tags_)
        f(unit.id, unit.node, unit.node_columns);
    for (const ProjectUnit& unit : projects_)
        f(unit.id, unit.node, unit.node_columns);
}

std::shared_ptr<const dispatch::PiecedText> KeptGraph::compose_columns_whole() const {
    kept_columns_.value.reset();
    if (whole_)
        return nullptr;
    auto kept = std::make_unique<KeptColumns>();
    KeptColumns& k = *kept;
    bool unreadable = false;
    auto from_of = [&](const Bytes& bytes) {
        return columns_from(column_storages_, bytes, unreadable);
    };
    std::vector<std::string_view> records;
    for_each_node_columns([&](const Uuid& id, const Bytes& record, const Bytes& columns) {
        if (record.length == 0)
            return;
        k.ids.push_back(id);
        k.nodes.push_back(Row{from_of(columns), {}, 0});
        records.push_back(
            std::string_view(*storages_[record.storage]).substr(record.offset, record.length));
    });
    auto runs = [&](std::vector<Row>& rows, const auto& units, auto member) {
        rows.resize(units.size());
        for (std::size_t i = 0; i < units.size(); ++i) {
            const auto& [record, columns] = member(units[i]);
            if (record.length != 0)
                rows[i].from = from_of(columns);
        }
    };
    runs(k.self_runs, persons_, [](const PersonUnit& unit) {
        return std::pair<const Bytes&, const Bytes&>(unit.self_edge, unit.self_edge_columns);
    });
    runs(k.relationship_runs, relationships_, [](const RelationshipUnit& unit) {
        return std::pair<const Bytes&, const Bytes&>(unit.edge, unit.edge_columns);
    });
    runs(k.person_runs, persons_, [](const PersonUnit& unit) {
        return std::pair<const Bytes&, const Bytes&>(unit.edges, unit.edges_columns);
    });
    runs(k.project_runs, projects_, [](const ProjectUnit& unit) {
        return std::pair<const Bytes&, const Bytes&>(unit.edges, unit.edges_columns);
    });
    if (unreadable)
        return nullptr;
    k.relationship_ids.reserve(relationships_.size());
    for (const RelationshipUnit& unit : relationships_)
        k.relationship_ids.push_back(unit.id);

    // The kinds in the order their first edges come.
    std::uint8_t seen = 0;
    std::size_t run_bytes = 0;
    for (std::vector<Row>* rows :
         {&k.self_runs, &k.relationship_runs, &k.person_runs, &k.project_runs}) {
        for (Row& row : *rows) {
            if (row.from.storage == nullptr)
                continue;
            if (!note_kinds(columns_at(row.from), k.kinds, seen))
                return nullptr;
            run_bytes += row.from.length;
        }
    }
    // The key lists: the first node's, and the first person's metadata written as a row.
    std::size_t node_bytes = 0;
    std::string_view first_metadata;
    k.metadata_rows.resize(k.nodes.size());
    for (std::size_t i = 0; i < k.nodes.size(); ++i) {
        const EncodedNode node = read_encoded_node(columns_at(k.nodes[i].from));
        if (i == 0)
            k.node_keys = node.keys;
        if (k.metadata_keys == 0 && node.metadata_keys != 0) {
            k.metadata_keys = node.metadata_keys;
            first_metadata = records[i];
        }
        // Another shape than the first node's, or a person's metadata of other keys than
        // the first person's: the text is read whole instead.
        if (node.keys != k.node_keys ||
            (node.metadata_keys != 0 && node.metadata_keys != k.metadata_keys))
            return nullptr;
        k.metadata_rows[i] = node.metadata_keys != 0;
        node_bytes += node.row.size() + 1;
    }
    const auto head =
        columns_head(records.empty() ? std::string_view() : records.front(), first_metadata);
    if (!head)
        return nullptr;
    k.place.reserve(k.ids.size());
    for (std::size_t i = 0; i < k.ids.size(); ++i)
        k.place.try_emplace(k.ids[i], static_cast<std::uint32_t>(i));
    std::uint32_t kind_place[kEdgeKindCount];
    std::fill(std::begin(kind_place), std::end(kind_place), kUnnamed);
    for (std::size_t i = 0; i < k.kinds.size(); ++i)
        kind_place[k.kinds[i]] = static_cast<std::uint32_t>(i);

    std::string out = dispatch::reply_buffer(head->size() + node_bytes + run_bytes + 256);
    auto put = [&](std::string_view text) {
        const auto at = static_cast<std::uint32_t>(out.size());
        out.append(text);
        return Text{nullptr, at, static_cast<std::uint32_t>(text.size())};
    };
    k.head = put(*head);
    for (std::size_t i = 0; i < k.nodes.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        k.nodes[i].text = put(read_encoded_node(columns_at(k.nodes[i].from)).row);
    }
    k.middle = put(columns_middle(k.kinds));
    bool first = true;
    for (std::vector<Row>* rows :
         {&k.self_runs, &k.relationship_runs, &k.person_runs, &k.project_runs}) {
        for (Row& row : *rows) {
            if (row.from.storage == nullptr)
                continue;
            if (!first)
                out.push_back(',');
            first = false;
            const auto at = static_cast<std::uint32_t>(out.size());
            if (!append_run(out, columns_at(row.from), k.place, kind_place, row.kinds))
                return nullptr;
            row.text = Text{nullptr, at, static_cast<std::uint32_t>(out.size() - at)};
        }
    }
    k.end = put(kColumnsEnd);
    auto storage = dispatch::share_held_text(std::move(out));
    auto in = [&](Text& text) { text.in = storage.get(); };
    in(k.head);
    in(k.middle);
    in(k.end);
    for (Row& row : k.nodes)
        in(row.text);
    for (std::vector<Row>* rows :
         {&k.self_runs, &k.relationship_runs, &k.person_runs, &k.project_runs}) {
        for (Row& row : *rows) {
            if (row.from.storage != nullptr)
                in(row.text);
        }
    }
    k.owners.assign(1, storage);
    k.sources = column_storages_;
    k.pieces = 1;
    auto text = std::make_shared<dispatch::PiecedText>();
    text->pieces.emplace_back(*storage);
    text->owners.push_back(storage);
    kept_columns_.value = std::move(kept);
    return text;
}

std::shared_ptr<const dispatch::PiecedText> KeptGraph::compose_columns() const {
    if (whole_ || !kept_columns_.value)
        return compose_columns_whole();
    KeptColumns& k = *kept_columns_.value;
    // What is written afresh: the rows of the documents a write changed.
    auto fresh = std::make_shared<std::string>();
    struct Pending {
        Row* row;
        std::uint32_t offset;
        std::uint32_t length;
    };
    std::vector<Pending> written;
    // More than this written afresh (after the records were all copied into one storage,
    // say): the text is written whole.
    const std::size_t most_written = k.ids.size() / 8 + 64;
    bool whole = false;
    auto from_of = [&](const Bytes& bytes) { return columns_from(column_storages_, bytes, whole); };
    // The nodes: the same ones in the same order, so that every place holds.
    std::size_t at = 0;
    for_each_node_columns([&](const Uuid& id, const Bytes& record, const Bytes& columns) {
        if (whole || record.length == 0)
            return;
        if (at >= k.ids.size() || k.ids[at] != id) {
            whole = true;
            return;
        }
        if (written.size() > most_written) {
            whole = true;
            return;
        }
        Row& row = k.nodes[at];
        const KeptColumns::From from = from_of(columns);
        if (!whole && !(from == row.from)) {
            const EncodedNode node = read_encoded_node(columns_at(from));
            const bool metadata_row = node.metadata_keys != 0;
            // The key lists stand while every row has the first node's keys and the first
            // node with a metadata row stays the first.
            if (node.keys != k.node_keys ||
                (metadata_row && node.metadata_keys != k.metadata_keys) ||
                (metadata_row != k.metadata_rows[at] &&
                 (k.metadata_keys == 0 ||
                  !std::any_of(k.metadata_rows.begin(), k.metadata_rows.begin() + at,
                               [](bool b) { return b; })))) {
                whole = true;
                return;
            }
            k.metadata_rows[at] = metadata_row;
            row.from = from;
            written.push_back(Pending{&row, static_cast<std::uint32_t>(fresh->size()),
                                      static_cast<std::uint32_t>(node.row.size())});
            fresh->append(node.row);
        }
        ++at;
    });
    if (whole || at != k.ids.size() || k.self_runs.size() != persons_.size() ||
        k.project_runs.size() != projects_.size())
        return compose_columns_whole();

    std::uint32_t kind_place[kEdgeKindCount];
    std::fill(std::begin(kind_place), std::end(kind_place), kUnnamed);
    for (std::size_t i = 0; i < k.kinds.size(); ++i)
        kind_place[k.kinds[i]] = static_cast<std::uint32_t>(i);
    auto run = [&](Row& row, const Bytes& record, const Bytes& columns) {
        if (whole)
            return;
        if (record.length == 0) {
            row = Row{};
            return;
        }
        const KeptColumns::From from = from_of(columns);
        if (whole || from == row.from)
            return;
        if (written.size() > most_written) {
            whole = true;
            return;
        }
        row.from = from;
        const auto begin = static_cast<std::uint32_t>(fresh->size());
        if (!append_run(*fresh, columns_at(from), k.place, kind_place, row.kinds)) {
            whole = true;
            return;
        }
        written.push_back(Pending{&row, begin, static_cast<std::uint32_t>(fresh->size() - begin)});
    };
    for (std::size_t i = 0; i < persons_.size(); ++i)
        run(k.self_runs[i], persons_[i].self_edge, persons_[i].self_edge_columns);
    // The relationships by id: those that came get a row, those that went lose theirs.
    if (k.relationship_ids.size() != relationships_.size() ||
        !std::equal(k.relationship_ids.begin(), k.relationship_ids.end(), relationships_.begin(),
                    [](const Uuid& id, const RelationshipUnit& unit) { return id == unit.id; })) {
        std::vector<Row> rows(relationships_.size());
        std::vector<Uuid> ids(relationships_.size());
        std::size_t old = 0;
        for (std::size_t i = 0; i < relationships_.size(); ++i) {
            ids[i] = relationships_[i].id;
            while (old < k.relationship_ids.size() && k.relationship_ids[old] < ids[i])
                ++old;
            if (old < k.relationship_ids.size() && k.relationship_ids[old] == ids[i])
                rows[i] = k.relationship_runs[old];
        }
        k.relationship_runs = std::move(rows);
        k.relationship_ids = std::move(ids);
        // The pending rows named the runs moved above: none are pending yet but the nodes'
        // and the self edges'.
    }
    for (std::size_t i = 0; i < relationships_.size(); ++i)
        run(k.relationship_runs[i], relationships_[i].edge, relationships_[i].edge_columns);
    for (std::size_t i = 0; i < persons_.size(); ++i)
        run(k.person_runs[i], persons_[i].edges, persons_[i].edges_columns);
    for (std::size_t i = 0; i < projects_.size(); ++i)
        run(k.project_runs[i], projects_[i].edges, projects_[i].edges_columns);
    if (whole)
        return compose_columns_whole();
    // The kinds named in another order: written whole.
    std::vector<std::uint8_t> kinds;
    std::uint8_t seen = 0;
    for (std::vector<Row>* rows :
         {&k.self_runs, &k.relationship_runs, &k.person_runs, &k.project_runs}) {
        for (const Row& row : *rows) {
            if (row.from.storage == nullptr || (row.kinds & ~seen) == 0)
                continue;
            note_kinds(columns_at(row.from), kinds, seen);
        }
    }
    if (kinds != k.kinds)
        return compose_columns_whole();

    std::shared_ptr<const std::string> storage = std::move(fresh);
    for (const Pending& pending : written)
        pending.row->text = Text{storage.get(), pending.offset, pending.length};
    dispatch::PieceJoiner joiner;
    auto add = [&](const Text& text, bool separated) {
        joiner.add(text.view(), text.in, separated);
    };
    add(k.head, false);
    for (std::size_t i = 0; i < k.nodes.size(); ++i)
        add(k.nodes[i].text, i > 0);
    add(k.middle, false);
    bool first = true;
    for (std::vector<Row>* rows :
         {&k.self_runs, &k.relationship_runs, &k.person_runs, &k.project_runs}) {
        for (const Row& row : *rows) {
            if (row.from.storage == nullptr)
                continue;
            add(row.text, !first);
            first = false;
        }
    }
    add(k.end, false);
    auto text = std::make_shared<dispatch::PiecedText>();
    text->pieces = std::move(joiner).finish();
    if (text->pieces.size() > kMostColumnPieces)
        return compose_columns_whole();
    if (!written.empty())
        k.owners.push_back(storage);
    k.sources = column_storages_;
    // The storages no piece lies in any more are let go.
    std::vector<std::shared_ptr<const std::string>> used;
    for (const auto& owner : k.owners) {
        const char* begin = owner->data();
        const char* end = begin + owner->size();
        if (std::any_of(text->pieces.begin(), text->pieces.end(), [&](std::string_view piece) {
                return piece.data() >= begin && piece.data() < end;
            }))
            used.push_back(owner);
    }
    k.owners = std::move(used);
    k.pieces = text->pieces.size();
    text->owners = k.owners;
    text->owners.push_back(dispatch::PieceJoiner::comma());
    return text;
}

void KeptGraph::compact() {
    // Every record is copied into one new storage, in the text's order, and what the compact
    // form takes of it into one beside it; the old storages are let go once all is copied.
    std::size_t size = 32;
    std::size_t columns_size = 0;
    bool columns_readable = true;
    for_each_record_run([&](const Bytes& bytes, bool) { size += bytes.length + 1; });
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
    auto run = [&](Bytes& bytes, Bytes& columns_bytes) {
        if (bytes.length == 0)
            return;
        if (!first)
            whole.push_back(',');
        first = false;
        const auto at = static_cast<std::uint32_t>(whole.size());
        whole.append(*storages_[bytes.storage], bytes.offset, bytes.length);
        bytes = Bytes{0, at, bytes.length};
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
    storages_.assign(1, dispatch::share_held_text(std::move(whole)));
    column_storages_.assign(
        1, columns_readable ? std::make_shared<const std::string>(std::move(columns)) : nullptr);
}

}  // namespace kithward_lib::commands::graph
