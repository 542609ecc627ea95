// The reply text of a kept graph: the records put together in the graph's order as pieces
// lying where they were written, or all copied into one storage when the pieces grow many.
#include "app/commands/graph/graph_kept_detail.hpp"

#include <algorithm>
#include <array>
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
// A write adds one or two for each place in the text where rows were written afresh (the
// rows of its documents, of the nodes whose degree moved, of the edges naming a node whose
// name changed); the carrier writes each piece of 16 KB or more apart and gathers the
// smaller ones, which on L costs less than copying the whole text every few writes.
constexpr std::size_t kMostColumnPieces = 256;
// The most rows that come or go in one compose before the text is written whole instead:
// each moves the rows after it in the lists kept by place.
constexpr std::size_t kMostRowsMoved = 64;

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

// Adds `by` to the count of runs of each kind a run's row holds.
void count_kinds(KeptColumns& k, const Row& row, int by) {
    for (std::size_t code = 0; code < kEdgeKindCount; ++code) {
        if ((row.kinds >> code) & 1u)
            k.kind_runs[code] += static_cast<std::uint32_t>(by);
    }
}

// What the compact form takes of a record; none where it could not read it.
std::optional<std::string_view> columns_at(
    const std::vector<std::shared_ptr<const std::string>>& storages, const Bytes& bytes) {
    const auto& storage = storages[bytes.storage];
    if (!storage || bytes.length == 0)
        return std::nullopt;
    return std::string_view(*storage).substr(bytes.offset, bytes.length);
}

// The edge lists' rows one after another, as the text holds them, by place.
class EdgeRows {
  public:
    explicit EdgeRows(KeptColumns& k)
        : lists_{&k.self_runs, &k.relationship_runs, &k.person_runs, &k.project_runs} {}
    std::size_t size() const {
        std::size_t size = 0;
        for (const std::vector<Row>* rows : lists_)
            size += rows->size();
        return size;
    }
    Row& operator[](std::size_t place) const {
        for (std::vector<Row>* rows : lists_) {
            if (place < rows->size())
                return (*rows)[place];
            place -= rows->size();
        }
        return lists_.back()->back();  // never reached: callers stay below size()
    }
    // The place of the `i`-th row of `list`.
    std::size_t place(EdgeList list, std::size_t i) const {
        for (std::size_t l = 0; l < static_cast<std::size_t>(list); ++l)
            i += lists_[l]->size();
        return i;
    }

  private:
    std::array<std::vector<Row>*, 4> lists_;
};

// Calls f(run, first) for every unit's edge run that has rows, in the text's order.
template <typename F>
void for_each_edge_run(KeptColumns& k, F&& f) {
    bool first = true;
    for (std::vector<Row>* rows :
         {&k.self_runs, &k.relationship_runs, &k.person_runs, &k.project_runs}) {
        for (Row& row : *rows) {
            if (row.text.in == nullptr)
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

// The text sent: the pieces, and the storages they lie in.
std::shared_ptr<const dispatch::PiecedText> sent_text(const KeptColumns& k) {
    auto text = std::make_shared<dispatch::PiecedText>();
    text->pieces = k.pieces;
    text->owners = k.owners;
    return text;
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
    k.pieces.assign(1, std::string_view(*storage));
    return sent_text(k);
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
    kept_columns_.changes = {};
    if (whole_)
        return nullptr;
    auto kept = std::make_unique<KeptColumns>();
    KeptColumns& k = *kept;
    bool unreadable = false;
    auto columns_of = [&](const Bytes& bytes) {
        const auto columns = columns_at(column_storages_, bytes);
        unreadable = unreadable || !columns;
        return columns.value_or(std::string_view());
    };
    std::vector<std::string_view> records;
    std::vector<std::string_view> node_columns;
    for_each_node_columns(
        [&](const Uuid& id, Section section, const Bytes& record, const Bytes& columns) {
            if (record.length == 0)
                return;
            k.ids.push_back(id);
            k.sections.push_back(section);
            node_columns.push_back(columns_of(columns));
            records.push_back(
                std::string_view(*storages_[record.storage]).substr(record.offset, record.length));
        });
    k.self_runs.resize(persons_.size());
    k.relationship_runs.resize(relationships_.size());
    k.person_runs.resize(persons_.size());
    k.project_runs.resize(projects_.size());
    // Each unit's run that has rows, in the text's order, with what the compact form takes
    // of it.
    std::vector<std::pair<Row*, std::string_view>> runs;
    for_each_edge_unit(
        k, [&](std::vector<Row>& rows, std::size_t i, const Bytes& record, const Bytes& columns) {
            if (record.length != 0)
                runs.emplace_back(&rows[i], columns_of(columns));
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
    for (const auto& [row, columns] : runs) {
        if (!note_kinds(columns, k.kinds, seen))
            return nullptr;
        run_bytes += columns.size();
    }
    // The key lists: the first node's, and the first person's metadata written as a row.
    std::size_t node_bytes = 0;
    std::string_view first_metadata;
    k.metadata_rows.resize(k.ids.size());
    for (std::size_t i = 0; i < k.ids.size(); ++i) {
        const EncodedNode node = read_encoded_node(node_columns[i]);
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
        k.metadata_count += node.metadata_keys != 0 ? 1 : 0;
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
    k.nodes.resize(k.ids.size());
    for (std::size_t i = 0; i < k.nodes.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        k.nodes[i].text = put(read_encoded_node(node_columns[i]).row);
    }
    k.middle = put(columns_middle(k.kinds));
    for (std::size_t r = 0; r < runs.size(); ++r) {
        Row& row = *runs[r].first;
        if (r > 0)
            out.push_back(',');
        const auto at = static_cast<std::uint32_t>(out.size());
        if (!append_run(out, runs[r].second, k.names, kind_place, row.kinds))
            return nullptr;
        row.text = Text{nullptr, at, static_cast<std::uint32_t>(out.size() - at)};
        count_kinds(k, row, 1);
    }
    k.end = put(kColumnsEnd);
    auto storage = dispatch::share_held_text(std::move(out));
    k.head.in = k.middle.in = k.end.in = storage.get();
    for (Row& row : k.nodes)
        row.text.in = storage.get();
    for (const auto& [row, columns] : runs)
        row->text.in = storage.get();
    k.owners.assign(1, storage);
    k.pieces.assign(1, std::string_view(*storage));
    auto text = sent_text(k);
    kept_columns_.value = std::move(kept);
    return text;
}

bool KeptGraph::node_bytes(Section section, const Uuid& id, Bytes& record, Bytes& columns) const {
    auto of = [&](const auto& units) {
        const auto place = place_of(units, id, sorted_);
        if (!place)
            return false;
        record = units[*place].node;
        columns = units[*place].node_columns;
        return true;
    };
    switch (section) {
        case Section::Self:
            if (!self_ || !(*self_ == id))
                return false;
            record = self_node_;
            columns = self_node_columns_;
            return true;
        case Section::Person:
            return of(persons_);
        case Section::Organization:
            return of(organizations_);
        case Section::Tag:
            return of(tags_);
        case Section::Project:
            return of(projects_);
    }
    return false;
}

void KeptGraph::note_columns_changes(std::vector<Uuid> nodes, std::vector<Uuid> units) {
    ColumnsChanges& changes = kept_columns_.changes;
    if (!kept_columns_.value || changes.overflow)
        return;
    changes.nodes.insert(changes.nodes.end(), nodes.begin(), nodes.end());
    changes.units.insert(changes.units.end(), units.begin(), units.end());
    // Past what a compose takes over (it writes the text whole beyond an eighth of the
    // nodes), the ids are no longer kept.
    if (changes.nodes.size() + changes.units.size() > nodes_.size() / 8 + 1024) {
        changes = {};
        changes.overflow = true;
    }
}

std::shared_ptr<const dispatch::PiecedText> KeptGraph::compose_columns() const {
    // The rows are found by id in the graph's order (the sections in turn, each by id),
    // which holds while every kind's units are in order.
    if (whole_ || !sorted_ || !kept_columns_.value || kept_columns_.changes.overflow)
        return compose_columns_whole();
    KeptColumns& k = *kept_columns_.value;
    ColumnsChanges changes = std::exchange(kept_columns_.changes, ColumnsChanges{});
    auto sort_once = [](std::vector<Uuid>& ids) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    };
    sort_once(changes.nodes);
    sort_once(changes.units);
    if (changes.nodes.size() + changes.units.size() > k.ids.size() / 8 + 64)
        return compose_columns_whole();

    // The rows written afresh go into `written` one by one as they are found; each place in
    // the text where rows changed is then written into `fresh` whole, the rows and the
    // commas between them, so that it is one piece of the text.
    std::string written;
    auto fresh = std::make_shared<std::string>();
    std::size_t moved = 0;

    // --- The nodes: a node that went loses its row, one that came gets one, and one whose
    // record was written gets it anew. A node of another section now goes and comes.
    auto before = [](Section a, const Uuid& a_id, Section b, const Uuid& b_id) {
        return a != b ? a < b : a_id < b_id;
    };
    auto place_in_text = [&](Section section, const Uuid& id) {
        std::size_t low = 0;
        std::size_t high = k.ids.size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (before(k.sections[middle], k.ids[middle], section, id))
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    };
    auto holds = [&](std::size_t at, Section section, const Uuid& id) {
        return at < k.ids.size() && k.sections[at] == section && k.ids[at] == id;
    };
    struct NodeEdit {
        Section section;
        Uuid id;
        bool erase;
    };
    std::vector<NodeEdit> edits;
    for (const Uuid& id : changes.nodes) {
        std::optional<Section> was;
        for (const Section section : {Section::Self, Section::Person, Section::Organization,
                                      Section::Tag, Section::Project}) {
            if (holds(place_in_text(section, id), section, id)) {
                was = section;
                break;
            }
        }
        const auto now = nodes_.find(id);
        const std::optional<Section> is =
            now == nodes_.end() ? std::nullopt : std::optional<Section>(now->second.section);
        if (was && was != is)
            edits.push_back(NodeEdit{*was, id, true});
        if (is)
            edits.push_back(NodeEdit{*is, id, false});
    }
    std::sort(edits.begin(), edits.end(), [&](const NodeEdit& a, const NodeEdit& b) {
        return before(a.section, a.id, b.section, b.id);
    });
    // Places in the node list where rows were written or left out, each taken in turn
    // from the first, so that those taken before stay where they are.
    std::vector<std::size_t> node_marks;
    std::vector<Uuid> came;
    std::vector<Uuid> gone;
    for (const NodeEdit& edit : edits) {
        const std::size_t at = place_in_text(edit.section, edit.id);
        const bool there = holds(at, edit.section, edit.id);
        const auto place = static_cast<std::ptrdiff_t>(at);
        if (edit.erase) {
            if (!there || ++moved > kMostRowsMoved)
                return compose_columns_whole();
            k.metadata_count -= k.metadata_rows[at] ? 1 : 0;
            k.ids.erase(k.ids.begin() + place);
            k.sections.erase(k.sections.begin() + place);
            k.nodes.erase(k.nodes.begin() + place);
            k.metadata_rows.erase(k.metadata_rows.begin() + place);
            gone.push_back(edit.id);
            node_marks.push_back(at);
            continue;
        }
        // A node with no record is no row: the text is written whole.
        Bytes record;
        Bytes columns;
        if (!node_bytes(edit.section, edit.id, record, columns) || record.length == 0)
            return compose_columns_whole();
        const auto encoded = columns_at(column_storages_, columns);
        if (!encoded)
            return compose_columns_whole();
        const EncodedNode node = read_encoded_node(*encoded);
        const bool metadata_row = node.metadata_keys != 0;
        // The key lists stand while every row has the first node's keys and every metadata
        // row the keys they name.
        if (node.keys != k.node_keys || (metadata_row && node.metadata_keys != k.metadata_keys))
            return compose_columns_whole();
        const Row row{Text{&written, static_cast<std::uint32_t>(written.size()),
                           static_cast<std::uint32_t>(node.row.size())},
                      0};
        written.append(node.row);
        if (there) {
            k.metadata_count -= k.metadata_rows[at] ? 1 : 0;
            k.nodes[at] = row;
            k.metadata_rows[at] = metadata_row;
        } else {
            if (++moved > kMostRowsMoved)
                return compose_columns_whole();
            k.ids.insert(k.ids.begin() + place, edit.id);
            k.sections.insert(k.sections.begin() + place, edit.section);
            k.nodes.insert(k.nodes.begin() + place, row);
            k.metadata_rows.insert(k.metadata_rows.begin() + place, metadata_row);
            came.push_back(edit.id);
        }
        k.metadata_count += metadata_row ? 1 : 0;
        node_marks.push_back(at);
    }
    // The metadata's keys are named while some node's metadata is a row.
    if (k.nodes.empty() || (k.metadata_count != 0) != (k.metadata_keys != 0))
        return compose_columns_whole();

    // The nodes that came and went change the names of their neighbours in the ids' order:
    // the edge rows naming those are written again, and no other row for its ends.
    std::vector<Uuid> renamed;
    for (const Uuid& id : gone)
        k.names.erase(id, renamed);
    for (const Uuid& id : came)
        k.names.insert(id, renamed);

    // --- The edge runs, by unit: `runs` a bit for each of the unit's lists to write again
    // (a person's self edge and its other edges); `noted` when a write changed the unit,
    // else only a run that names a renamed node is written again.
    struct Redo {
        Uuid id;
        std::uint8_t runs = 0;
        bool noted = false;
    };
    std::vector<Redo> person_redo;
    std::vector<Redo> relationship_redo;
    std::vector<Redo> project_redo;
    for (const Uuid& id : changes.units) {
        person_redo.push_back(Redo{id, 3, true});
        relationship_redo.push_back(Redo{id, 1, true});
        project_redo.push_back(Redo{id, 1, true});
    }
    for (const Uuid& id : renamed) {
        // Every self edge names the owner.
        if (self_ && *self_ == id)
            return compose_columns_whole();
        person_redo.push_back(Redo{id, 3, false});
        project_redo.push_back(Redo{id, 1, false});
        if (const auto it = referrers_.find(id); it != referrers_.end()) {
            for (const Referrer& referrer : it->second) {
                if (referrer.kind == EntityKind::Person)
                    person_redo.push_back(Redo{referrer.id, 2, false});
                else if (referrer.kind == EntityKind::Project)
                    project_redo.push_back(Redo{referrer.id, 1, false});
                else if (referrer.kind == EntityKind::Relationship)
                    relationship_redo.push_back(Redo{referrer.id, 1, false});
            }
        }
        // A project names a tag by its number too.
        if (const auto node = nodes_.find(id);
            node != nodes_.end() && node->second.section == Section::Tag) {
            if (const auto it = number_referrers_.find(common::local_id(id));
                it != number_referrers_.end()) {
                for (const Uuid& project : it->second)
                    project_redo.push_back(Redo{project, 1, false});
            }
        }
    }

    std::uint32_t kind_place[kEdgeKindCount];
    std::fill(std::begin(kind_place), std::end(kind_place), kUnnamed);
    for (std::size_t i = 0; i < k.kinds.size(); ++i)
        kind_place[k.kinds[i]] = static_cast<std::uint32_t>(i);
    // Writes a unit's run anew into `row`: none where the unit has no edges.
    auto write_run = [&](Row& row, const Bytes& record, const Bytes& columns) {
        if (row.text.in != nullptr)
            count_kinds(k, row, -1);
        row = Row{};
        if (record.length == 0)
            return true;
        const auto encoded = columns_at(column_storages_, columns);
        if (!encoded)
            return false;
        const auto at = static_cast<std::uint32_t>(written.size());
        if (!append_run(written, *encoded, k.names, kind_place, row.kinds))
            return false;
        row.text = Text{&written, at, static_cast<std::uint32_t>(written.size() - at)};
        count_kinds(k, row, 1);
        return true;
    };
    // Places in each edge list where rows were written or left out, as node_marks.
    std::array<std::vector<std::size_t>, 4> run_marks;
    struct List {
        EdgeList list;
        std::vector<Row>* rows;
    };
    auto redo_runs = [&](std::vector<Redo>& redo, std::vector<Uuid>& ids, const auto& units,
                         std::initializer_list<List> lists, auto bytes_of) {
        std::sort(redo.begin(), redo.end(),
                  [](const Redo& a, const Redo& b) { return a.id < b.id; });
        for (std::size_t r = 0; r < redo.size();) {
            Redo unit = redo[r];
            for (++r; r < redo.size() && redo[r].id == unit.id; ++r) {
                unit.runs |= redo[r].runs;
                unit.noted = unit.noted || redo[r].noted;
            }
            const auto at = static_cast<std::size_t>(
                std::lower_bound(ids.begin(), ids.end(), unit.id) - ids.begin());
            const bool was = at < ids.size() && ids[at] == unit.id;
            const auto place = place_of(units, unit.id, true);
            const auto offset = static_cast<std::ptrdiff_t>(at);
            if (!was && !place)
                continue;
            if (!place) {
                if (++moved > kMostRowsMoved)
                    return false;
                ids.erase(ids.begin() + offset);
                for (const List& list : lists) {
                    Row& row = (*list.rows)[at];
                    const bool had_row = row.text.in != nullptr;
                    if (had_row)
                        count_kinds(k, row, -1);
                    list.rows->erase(list.rows->begin() + offset);
                    if (had_row)
                        run_marks[static_cast<std::size_t>(list.list)].push_back(at);
                }
                continue;
            }
            if (!was) {
                if (++moved > kMostRowsMoved)
                    return false;
                ids.insert(ids.begin() + offset, unit.id);
                for (const List& list : lists)
                    list.rows->insert(list.rows->begin() + offset, Row{});
            }
            std::uint8_t bit = 1;
            for (const List& list : lists) {
                const bool asked = (unit.runs & bit) != 0;
                bit = static_cast<std::uint8_t>(bit << 1);
                if (was && !asked)
                    continue;
                const auto [record, columns] = bytes_of(units[*place], list.list);
                if (was && !unit.noted) {
                    const auto encoded = columns_at(column_storages_, columns);
                    if (record.length == 0 || (encoded && !names_any(*encoded, renamed)))
                        continue;
                }
                Row& row = (*list.rows)[at];
                const bool had_row = row.text.in != nullptr;
                if (!write_run(row, record, columns))
                    return false;
                if (had_row || row.text.in != nullptr)
                    run_marks[static_cast<std::size_t>(list.list)].push_back(at);
            }
        }
        return ids.size() == units.size();
    };
    auto person_bytes = [](const PersonUnit& unit, EdgeList list) {
        return list == EdgeList::SelfPerson ? std::pair(unit.self_edge, unit.self_edge_columns)
                                            : std::pair(unit.edges, unit.edges_columns);
    };
    auto relationship_bytes = [](const RelationshipUnit& unit, EdgeList) {
        return std::pair(unit.edge, unit.edge_columns);
    };
    auto project_bytes = [](const ProjectUnit& unit, EdgeList) {
        return std::pair(unit.edges, unit.edges_columns);
    };
    if (!redo_runs(person_redo, k.person_ids, persons_,
                   {{EdgeList::SelfPerson, &k.self_runs}, {EdgeList::Person, &k.person_runs}},
                   person_bytes) ||
        !redo_runs(relationship_redo, k.relationship_ids, relationships_,
                   {{EdgeList::Relationship, &k.relationship_runs}}, relationship_bytes) ||
        !redo_runs(project_redo, k.project_ids, projects_, {{EdgeList::Project, &k.project_runs}},
                   project_bytes))
        return compose_columns_whole();

    // The kinds in the order their first edges come, read from the first runs until every
    // kind some run holds is found: named in another order, the text is written whole.
    std::uint8_t present = 0;
    for (std::size_t code = 0; code < kEdgeKindCount; ++code) {
        if (k.kind_runs[code] != 0)
            present = static_cast<std::uint8_t>(present | (1u << code));
    }
    std::vector<std::uint8_t> kinds;
    std::uint8_t seen = 0;
    bool readable = true;
    auto find_kinds = [&](const std::vector<Row>& rows, const auto& units, EdgeList list,
                          auto bytes_of) {
        for (std::size_t i = 0; i < rows.size() && seen != present && readable; ++i) {
            if (rows[i].text.in == nullptr || (rows[i].kinds & ~seen) == 0)
                continue;
            const auto encoded = columns_at(column_storages_, bytes_of(units[i], list).second);
            readable = encoded && note_kinds(*encoded, kinds, seen);
        }
    };
    find_kinds(k.self_runs, persons_, EdgeList::SelfPerson, person_bytes);
    find_kinds(k.relationship_runs, relationships_, EdgeList::Relationship, relationship_bytes);
    find_kinds(k.person_runs, persons_, EdgeList::Person, person_bytes);
    find_kinds(k.project_runs, projects_, EdgeList::Project, project_bytes);
    if (!readable || kinds != k.kinds)
        return compose_columns_whole();

    // --- The places where rows changed: each stretch between two rows kept from the last
    // text (or the list's ends) is cut out of it, and what now lies there written anew.
    struct Gap {
        const char* begin;  // in the last text: the end of the row kept before
        const char* end;    // the beginning of the row kept after
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    std::vector<Gap> gaps;
    auto kept = [&](const Row& row) { return row.text.in != nullptr && row.text.in != &written; };
    auto begin_of = [](const Text& text) { return text.in->data() + text.offset; };
    auto end_of = [](const Text& text) { return text.in->data() + text.offset + text.length; };
    auto find_gaps = [&](std::size_t count, auto&& at, std::vector<std::size_t>& marks,
                         const Text& opening, const Text& closing) {
        std::sort(marks.begin(), marks.end());
        std::optional<std::size_t> covered;
        for (const std::size_t mark : marks) {
            if (covered && mark <= *covered)
                continue;
            std::size_t first = mark;
            while (first > 0 && !kept(at(first - 1)))
                --first;
            std::size_t next = mark;
            while (next < count && !kept(at(next)))
                ++next;
            Gap gap{first > 0 ? end_of(at(first - 1).text) : end_of(opening),
                    next < count ? begin_of(at(next).text) : begin_of(closing)};
            gap.offset = fresh->size();
            bool comma = first > 0;
            for (std::size_t i = first; i < next; ++i) {
                Row& row = at(i);
                if (row.text.in == nullptr)
                    continue;
                if (comma)
                    fresh->push_back(',');
                comma = true;
                const auto offset = static_cast<std::uint32_t>(fresh->size());
                fresh->append(row.text.view());
                row.text = Text{fresh.get(), offset, row.text.length};
            }
            if (next < count && comma)
                fresh->push_back(',');
            gap.length = fresh->size() - gap.offset;
            gaps.push_back(gap);
            covered = next;
        }
    };
    find_gaps(
        k.nodes.size(), [&](std::size_t i) -> Row& { return k.nodes[i]; }, node_marks, k.head,
        k.middle);
    const EdgeRows edge_rows(k);
    std::vector<std::size_t> edge_marks;
    for (std::size_t list = 0; list < run_marks.size(); ++list) {
        for (const std::size_t mark : run_marks[list])
            edge_marks.push_back(edge_rows.place(static_cast<EdgeList>(list), mark));
    }
    find_gaps(
        edge_rows.size(), [&](std::size_t i) -> Row& { return edge_rows[i]; }, edge_marks, k.middle,
        k.end);

    // The last text's pieces with the gaps cut out and their new text put in; a piece that
    // follows the one before in memory joins it.
    std::vector<std::string_view> pieces;
    pieces.reserve(k.pieces.size() + 2 * gaps.size() + 1);
    auto push = [&](const char* begin, const char* end) {
        if (begin == end)
            return;
        if (!pieces.empty() && pieces.back().data() + pieces.back().size() == begin) {
            pieces.back() = std::string_view(
                pieces.back().data(), pieces.back().size() + static_cast<std::size_t>(end - begin));
            return;
        }
        pieces.emplace_back(begin, static_cast<std::size_t>(end - begin));
    };
    std::size_t piece = 0;
    const char* cursor = k.pieces.empty() ? nullptr : k.pieces.front().data();
    // Moves the cursor to `to` in the last text (a place inside a piece, or at its end when
    // `at_end`), copying what it passes when `copy`; false when `to` does not follow it.
    auto advance = [&](const char* to, bool at_end, bool copy) {
        while (piece < k.pieces.size()) {
            const char* begin = k.pieces[piece].data();
            const char* end = begin + k.pieces[piece].size();
            const bool inside = at_end ? to > begin && to <= end : to >= begin && to < end;
            if (inside) {
                if (to < cursor)
                    return false;
                if (copy)
                    push(cursor, to);
                cursor = to;
                return true;
            }
            if (copy)
                push(cursor, end);
            if (++piece < k.pieces.size())
                cursor = k.pieces[piece].data();
        }
        return false;
    };
    for (const Gap& gap : gaps) {
        if (!advance(gap.begin, true, true))
            return compose_columns_whole();
        push(fresh->data() + gap.offset, fresh->data() + gap.offset + gap.length);
        if (!advance(gap.end, false, false))
            return compose_columns_whole();
    }
    advance(nullptr, false, true);  // the rest
    k.pieces = std::move(pieces);
    if (!fresh->empty())
        k.owners.push_back(std::move(fresh));
    // Grown into many pieces: copied into one storage again, which costs a copy of the
    // text, not the rows written anew.
    if (k.pieces.size() > kMostColumnPieces)
        return gather_columns(k);
    // The storages no piece lies in any more are let go.
    std::erase_if(k.owners, [&](const std::shared_ptr<const std::string>& owner) {
        const char* begin = owner->data();
        const char* end = begin + owner->size();
        return std::none_of(k.pieces.begin(), k.pieces.end(), [&](std::string_view text) {
            return text.data() >= begin && text.data() < end;
        });
    });
    return sent_text(k);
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
