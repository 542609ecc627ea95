// The reply text of a kept graph: the records put together in the graph's order as pieces
// lying where they were written, or all copied into one storage when the pieces grow many.
#include "app/commands/graph/graph_kept_detail.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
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

// The most pieces a compact text is sent in before it is copied into one storage again.
// A creation or deletion adds some twenty (the rows of the node, of its neighbours in the
// ids' order and of the documents naming it, each between two runs of the last text); the
// carrier writes each piece of 16 KB or more apart and gathers the smaller ones, which on
// L costs less than copying the whole text every third write.
constexpr std::size_t kMostColumnPieces = 256;

// Appends the rows of an encoded run of edges to `out`, `names` giving the length of a
// node's name by its id (0 for no node); false when an edge's end is no node or its kind is
// not among `kind_place` (kUnnamed there).
constexpr std::uint32_t kUnnamed = 0xFFFF'FFFF;
bool append_run(std::string& out, std::string_view run, const IdPrefixes& names,
                const std::uint32_t (&kind_place)[kEdgeKindCount], std::uint8_t& kinds) {
    EncodedEdge edge;
    bool first = true;
    kinds = 0;
    while (take_encoded_edge(run, edge)) {
        const std::uint8_t from = names.length(edge.source);
        const std::uint8_t to = names.length(edge.target);
        if (from == 0 || to == 0 || kind_place[edge.kind] == kUnnamed)
            return false;
        if (!first)
            out.push_back(',');
        first = false;
        kinds |= static_cast<std::uint8_t>(1u << edge.kind);
        append_edge_row(out, kind_place[edge.kind], edge.source, from, edge.target, to, edge.tail);
    }
    return run.empty();
}

// Whether an edge of an encoded run has an end among `ids`.
bool names_any(std::string_view run, const std::vector<Uuid>& ids) {
    EncodedEdge edge;
    while (take_encoded_edge(run, edge)) {
        for (const Uuid& id : ids) {
            if (edge.source == id || edge.target == id)
                return true;
        }
    }
    return false;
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

namespace {

// Calls f(run, first) for every unit's edge run that has rows, in the text's order.
template <typename F>
void for_each_edge_run(KeptColumns& k, F&& f) {
    bool first = true;
    for (std::vector<Row>* rows :
         {&k.self_runs, &k.relationship_runs, &k.person_runs, &k.project_runs}) {
        for (Row& row : *rows) {
            if (row.from.storage == nullptr)
                continue;
            f(row, first);
            first = false;
        }
    }
}

// Calls f(text, separated) for every part of the compact text in order, `separated` when a
// comma goes before it.
template <typename F>
void for_each_text(KeptColumns& k, F&& f) {
    f(k.head, false);
    for (std::size_t i = 0; i < k.nodes.size(); ++i)
        f(k.nodes[i].text, i > 0);
    f(k.middle, false);
    for_each_edge_run(k, [&](Row& row, bool first) { f(row.text, !first); });
    f(k.end, false);
}

// The compact text copied into one storage, every row then lying there.
std::shared_ptr<const dispatch::PiecedText> gather_columns(KeptColumns& k) {
    std::size_t size = 0;
    for_each_text(k, [&](Text& text, bool) { size += text.length + 1; });
    std::string out = dispatch::reply_buffer(size);
    for_each_text(k, [&](Text& text, bool separated) {
        if (separated)
            out.push_back(',');
        const auto at = static_cast<std::uint32_t>(out.size());
        out.append(text.view());
        text = Text{nullptr, at, text.length};
    });
    auto storage = dispatch::share_held_text(std::move(out));
    for_each_text(k, [&](Text& text, bool) { text.in = storage.get(); });
    k.owners.assign(1, storage);
    k.pieces = 1;
    auto text = std::make_shared<dispatch::PiecedText>();
    text->pieces.emplace_back(*storage);
    text->owners.push_back(storage);
    return text;
}

}  // namespace

template <typename F>
void KeptGraph::for_each_node_columns(F&& f) const {
    if (self_)
        f(*self_, Section::Self, self_node_, self_node_columns_);
    for (const PersonUnit& unit : persons_)
        f(unit.id, Section::Person, unit.node, unit.node_columns);
    for (const LabelUnit& unit : organizations_)
        f(unit.id, Section::Organization, unit.node, unit.node_columns);
    for (const LabelUnit& unit : tags_)
        f(unit.id, Section::Tag, unit.node, unit.node_columns);
    for (const ProjectUnit& unit : projects_)
        f(unit.id, Section::Project, unit.node, unit.node_columns);
}

template <typename F>
void KeptGraph::for_each_edge_unit(KeptColumns& k, F&& f) const {
    for (std::size_t i = 0; i < persons_.size(); ++i)
        f(k.self_runs, i, persons_[i].self_edge, persons_[i].self_edge_columns);
    for (std::size_t i = 0; i < relationships_.size(); ++i)
        f(k.relationship_runs, i, relationships_[i].edge, relationships_[i].edge_columns);
    for (std::size_t i = 0; i < persons_.size(); ++i)
        f(k.person_runs, i, persons_[i].edges, persons_[i].edges_columns);
    for (std::size_t i = 0; i < projects_.size(); ++i)
        f(k.project_runs, i, projects_[i].edges, projects_[i].edges_columns);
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
    for_each_node_columns(
        [&](const Uuid& id, Section section, const Bytes& record, const Bytes& columns) {
            if (record.length == 0)
                return;
            k.ids.push_back(id);
            k.sections.push_back(section);
            k.nodes.push_back(Row{from_of(columns), {}, 0});
            records.push_back(
                std::string_view(*storages_[record.storage]).substr(record.offset, record.length));
        });
    k.self_runs.resize(persons_.size());
    k.relationship_runs.resize(relationships_.size());
    k.person_runs.resize(persons_.size());
    k.project_runs.resize(projects_.size());
    for_each_edge_unit(
        k, [&](std::vector<Row>& rows, std::size_t i, const Bytes& record, const Bytes& columns) {
            if (record.length != 0)
                rows[i].from = from_of(columns);
        });
    if (unreadable)
        return nullptr;
    auto ids_of = [](std::vector<Uuid>& ids, const auto& units) {
        ids.reserve(units.size());
        for (const auto& unit : units)
            ids.push_back(unit.id);
    };
    ids_of(k.relationship_ids, relationships_);
    ids_of(k.person_ids, persons_);
    ids_of(k.project_ids, projects_);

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
    k.names = IdPrefixes(k.ids);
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
    bool written = true;
    for_each_edge_run(k, [&](Row& row, bool first) {
        if (!written)
            return;
        if (!first)
            out.push_back(',');
        const auto at = static_cast<std::uint32_t>(out.size());
        written = append_run(out, columns_at(row.from), k.names, kind_place, row.kinds);
        row.text = Text{nullptr, at, static_cast<std::uint32_t>(out.size() - at)};
    });
    if (!written)
        return nullptr;
    k.end = put(kColumnsEnd);
    auto storage = dispatch::share_held_text(std::move(out));
    for_each_text(k, [&](Text& text, bool) { text.in = storage.get(); });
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
    // The nodes are walked below in the graph's order (the sections in turn, each by id),
    // which holds while every kind's units are in order.
    if (whole_ || !sorted_ || !kept_columns_.value)
        return compose_columns_whole();
    KeptColumns& k = *kept_columns_.value;
    // What is written afresh: the rows of the documents a write changed, and the edge rows
    // that name a node whose name changed. A comma goes before each but the first, so that
    // rows written one after another are sent as one piece.
    auto fresh = std::make_shared<std::string>();
    auto begin_fresh = [&] {
        if (!fresh->empty())
            fresh->push_back(',');
        return static_cast<std::uint32_t>(fresh->size());
    };
    struct Pending {
        std::vector<Row>* rows;
        std::size_t index;
        std::uint32_t offset;
        std::uint32_t length;
    };
    std::vector<Pending> written;
    // More rows than this written from their documents' columns (after the records were
    // all copied into one storage, say): the text is written whole.
    const std::size_t most_encoded = k.ids.size() / 8 + 64;
    std::size_t encoded = 0;
    bool whole = false;
    auto from_of = [&](const Bytes& bytes) { return columns_from(column_storages_, bytes, whole); };

    // The nodes, in the graph's order beside the last text's in the same order: a node of
    // both keeps its row unless its record changed, one that came is written, one that went
    // is left out.
    // Written into the lists the last compose left, so that no memory is taken afresh (on
    // a virtual machine a page fault costs more than filling the page).
    std::vector<Uuid> ids = std::move(k.spare.ids);
    std::vector<Section> sections = std::move(k.spare.sections);
    std::vector<Row> nodes = std::move(k.spare.nodes);
    std::vector<bool> metadata_rows = std::move(k.spare.metadata_rows);
    ids.clear();
    sections.clear();
    nodes.clear();
    metadata_rows.clear();
    ids.reserve(k.ids.size() + 8);
    sections.reserve(k.ids.size() + 8);
    nodes.reserve(k.ids.size() + 8);
    metadata_rows.reserve(k.ids.size() + 8);
    std::vector<Uuid> came;
    std::vector<Uuid> gone;
    std::size_t metadata_count = 0;
    std::size_t old = 0;
    auto before = [](Section a, const Uuid& a_id, Section b, const Uuid& b_id) {
        return a != b ? a < b : a_id < b_id;
    };
    // A node of the last text that is no node now went; one that is still a node but not
    // here (its record unwritten, or of another kind now) cannot be told apart from a node
    // that went.
    auto went = [&] {
        if (nodes_.contains(k.ids[old]))
            whole = true;
        gone.push_back(k.ids[old]);
        ++old;
    };
    for_each_node_columns([&](const Uuid& id, Section section, const Bytes& record,
                              const Bytes& columns) {
        if (whole)
            return;
        // A node with no record is no row.
        if (record.length == 0) {
            whole = true;
            return;
        }
        while (!whole && old < k.ids.size() && before(k.sections[old], k.ids[old], section, id))
            went();
        if (whole)
            return;
        const auto at = static_cast<std::uint32_t>(nodes.size());
        const bool stayed = old < k.ids.size() && k.ids[old] == id && k.sections[old] == section;
        Row row;
        bool metadata_row = false;
        if (stayed) {
            row = k.nodes[old++];
            metadata_row = k.metadata_rows[old - 1];
        } else {
            came.push_back(id);
        }
        const KeptColumns::From from = from_of(columns);
        if (whole)
            return;
        if (!stayed || !(from == row.from)) {
            if (++encoded > most_encoded) {
                whole = true;
                return;
            }
            const EncodedNode node = read_encoded_node(columns_at(from));
            metadata_row = node.metadata_keys != 0;
            // The key lists stand while every row has the first node's keys and every
            // metadata row the keys they name.
            if (node.keys != k.node_keys ||
                (metadata_row && node.metadata_keys != k.metadata_keys)) {
                whole = true;
                return;
            }
            row.from = from;
            const std::uint32_t offset = begin_fresh();
            fresh->append(node.row);
            written.push_back(
                Pending{&nodes, at, offset, static_cast<std::uint32_t>(node.row.size())});
        }
        ids.push_back(id);
        sections.push_back(section);
        nodes.push_back(row);
        metadata_rows.push_back(metadata_row);
        metadata_count += metadata_row ? 1 : 0;
    });
    while (!whole && old < k.ids.size())
        went();
    // The metadata's keys are named while some node's metadata is a row.
    if (whole || nodes.empty() || (metadata_count != 0) != (k.metadata_keys != 0))
        return compose_columns_whole();

    // The nodes that came and went change the names of their neighbours in the ids' order:
    // the edge rows naming those are written again, and no other row for its ends.
    std::vector<Uuid> renamed;
    for (const Uuid& id : gone)
        k.names.erase(id, renamed);
    for (const Uuid& id : came)
        k.names.insert(id, renamed);

    // The runs follow their units by id: a unit that came gets a row, one that went loses
    // its own.
    auto follow = [](std::vector<Uuid>& ids_before, const auto& units,
                     std::initializer_list<std::vector<Row>*> lists) {
        if (ids_before.size() == units.size() &&
            std::equal(ids_before.begin(), ids_before.end(), units.begin(),
                       [](const Uuid& id, const auto& unit) { return id == unit.id; }))
            return;
        // A few units came or went: the lists are changed where they did, in place (both
        // are in the order of the ids).
        constexpr std::size_t kMostInPlace = 16;
        std::vector<std::pair<std::size_t, bool>> edits;  // a place, and whether a unit came
        for (std::size_t at = 0, i = 0;
             (at < ids_before.size() || i < units.size()) && edits.size() <= kMostInPlace;) {
            if (at < ids_before.size() && i < units.size() && ids_before[at] == units[i].id) {
                ++at;
                ++i;
            } else if (at < ids_before.size() &&
                       (i == units.size() || ids_before[at] < units[i].id)) {
                edits.emplace_back(i, false);
                ++at;
            } else {
                edits.emplace_back(i, true);
                ++i;
            }
        }
        if (edits.size() <= kMostInPlace) {
            for (const auto& [place, came] : edits) {
                const auto at = static_cast<std::ptrdiff_t>(place);
                if (came) {
                    ids_before.insert(ids_before.begin() + at, units[place].id);
                    for (std::vector<Row>* rows : lists)
                        rows->insert(rows->begin() + at, Row{});
                } else {
                    ids_before.erase(ids_before.begin() + at);
                    for (std::vector<Row>* rows : lists)
                        rows->erase(rows->begin() + at);
                }
            }
            return;
        }
        constexpr std::uint32_t kNone = 0xFFFF'FFFF;
        std::vector<Uuid> now(units.size());
        std::vector<std::uint32_t> from(units.size(), kNone);
        std::size_t at = 0;
        for (std::size_t i = 0; i < units.size(); ++i) {
            now[i] = units[i].id;
            while (at < ids_before.size() && ids_before[at] < now[i])
                ++at;
            if (at < ids_before.size() && ids_before[at] == now[i])
                from[i] = static_cast<std::uint32_t>(at);
        }
        for (std::vector<Row>* rows : lists) {
            std::vector<Row> moved(units.size());
            for (std::size_t i = 0; i < units.size(); ++i) {
                if (from[i] != kNone)
                    moved[i] = (*rows)[from[i]];
            }
            *rows = std::move(moved);
        }
        ids_before = std::move(now);
    };
    follow(k.person_ids, persons_, {&k.self_runs, &k.person_runs});
    follow(k.relationship_ids, relationships_, {&k.relationship_runs});
    follow(k.project_ids, projects_, {&k.project_runs});

    std::uint32_t kind_place[kEdgeKindCount];
    std::fill(std::begin(kind_place), std::end(kind_place), kUnnamed);
    for (std::size_t i = 0; i < k.kinds.size(); ++i)
        kind_place[k.kinds[i]] = static_cast<std::uint32_t>(i);
    auto run = [&](std::vector<Row>& rows, std::size_t i, const Bytes& record,
                   const Bytes& columns) {
        if (whole)
            return;
        Row& row = rows[i];
        if (record.length == 0) {
            row = Row{};
            return;
        }
        const KeptColumns::From from = from_of(columns);
        if (whole)
            return;
        if (from == row.from && (renamed.empty() || !names_any(columns_at(from), renamed)))
            return;
        if (++encoded > most_encoded) {
            whole = true;
            return;
        }
        row.from = from;
        const std::uint32_t begin = begin_fresh();
        if (!append_run(*fresh, columns_at(from), k.names, kind_place, row.kinds)) {
            whole = true;
            return;
        }
        written.push_back(
            Pending{&rows, i, begin, static_cast<std::uint32_t>(fresh->size() - begin)});
    };
    for_each_edge_unit(k, run);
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
        (*pending.rows)[pending.index].text = Text{storage.get(), pending.offset, pending.length};
    k.spare.ids = std::exchange(k.ids, std::move(ids));
    k.spare.sections = std::exchange(k.sections, std::move(sections));
    k.spare.nodes = std::exchange(k.nodes, std::move(nodes));
    k.spare.metadata_rows = std::exchange(k.metadata_rows, std::move(metadata_rows));
    k.sources = column_storages_;
    if (!written.empty())
        k.owners.push_back(storage);
    dispatch::PieceJoiner joiner;
    for_each_text(k,
                  [&](Text& text, bool separated) { joiner.add(text.view(), text.in, separated); });
    auto text = std::make_shared<dispatch::PiecedText>();
    text->pieces = std::move(joiner).finish();
    // Grown into many pieces: copied into one storage again, which costs a copy of the
    // text, not the rows written anew.
    if (text->pieces.size() > kMostColumnPieces)
        return gather_columns(k);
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
    written_base_ = whole.size();
    written_since_ = 0;
    storages_.assign(1, dispatch::share_held_text(std::move(whole)));
    column_storages_.assign(
        1, columns_readable ? std::make_shared<const std::string>(std::move(columns)) : nullptr);
}

}  // namespace kithward_lib::commands::graph
