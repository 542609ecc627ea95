// The kept relationship graph's class and what its files share: where a document's
// records lie, what is kept of each document, the writer of records. The graph is built and
// handed out in graph_kept.cpp, given each document's records in graph_kept_records.cpp,
// brought up to date after a write in graph_kept_update.cpp, put together as reply text in
// graph_kept_text.cpp and walked for an ego graph in graph_kept_ego.cpp; only those include
// this header.
// Threading: as graph_kept.hpp says.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/commands/activity/activity.hpp"
#include "app/commands/graph/graph.hpp"
#include "app/commands/graph/graph_columns.hpp"
#include "app/commands/graph/graph_kept.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/common.hpp"
#include "app/dispatch/pieced_text.hpp"
#include "app/dispatch/reply_writer.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"

namespace kithward_lib::commands::graph {

namespace detail {

using core_ws::EntityDocument;
using core_ws::EntityKind;
using kithward_core::Uuid;
using kithward_core::UuidHash;
namespace time = kithward_core::time;

// Where a document's records lie (comma-separated when several): a storage of the graph's
// table, the offset and the length. Length 0: the document gives no record there.
struct Bytes {
    std::uint32_t storage = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// The node kinds in node order, and the edge lists in edge order.
enum class Section : std::uint8_t { Self, Person, Organization, Tag, Project };
enum class EdgeList : std::uint8_t { SelfPerson, Relationship, Person, Project };

struct PersonUnit {
    Uuid id;
    Bytes node;
    Bytes self_edge;
    Bytes edges;
    // What the compact form takes of the records above (in the columns' storages).
    Bytes node_columns;
    Bytes self_edge_columns;
    Bytes edges_columns;
    std::vector<Uuid> named;                // what "organization_id" and "tag_ids" name, each once
    std::vector<Uuid> ends;                 // the far ends of its person edges, in their order
    std::optional<time::Timestamp> stored;  // its own "last_contact_at"
    std::optional<time::Timestamp> last;
    bool stale = true;
};
struct ProjectUnit {
    Uuid id;
    Bytes node;
    Bytes edges;
    Bytes node_columns;
    Bytes edges_columns;
    std::vector<Uuid> named;            // what its lists name by UUID, each once
    std::vector<std::int64_t> numbers;  // the tag numbers "tag_ids" names, each once
    std::vector<Uuid> ends;
};
struct RelationshipUnit {
    Uuid id;
    Bytes edge;
    Bytes edge_columns;
    std::vector<Uuid> named;
    std::optional<std::pair<Uuid, Uuid>> ends;
};
// Organizations and tags: what a person's record reads of them is kept to tell whether a
// write changed it.
struct LabelUnit {
    Uuid id;
    Bytes node;
    Bytes node_columns;
    std::optional<std::string> name;
    std::optional<std::string> color;
};

struct NodeState {
    Section section = Section::Self;
    std::int64_t degree = 0;
};

// A document whose records name an id.
struct Referrer {
    EntityKind kind = EntityKind::Person;
    Uuid id;
    bool operator==(const Referrer&) const = default;
};

struct EdgeRef {
    EdgeList list = EdgeList::SelfPerson;
    std::uint32_t place = 0;
    std::uint32_t index = 0;
    auto operator<=>(const EdgeRef&) const = default;
};

// Writes the records of documents as the elements of one array, each document's records
// one after another, and answers where they lie; beside them, into a storage of its own,
// what the compact form takes of them (graph_columns.hpp), found at the same storage number.
class RecordWriter {
  public:
    explicit RecordWriter(std::uint32_t storage) : storage_(storage) { writer_.begin_array(); }

    // Call before a document's records, and end() after them; end_node() or end_edges()
    // after a node's record or its edges, which also keep what the compact form takes.
    void begin() {
        before_ = writer_.size();
        columns_before_ = columns_.size();
    }
    // Writes the document's node record (one, then end_node()).
    void add(const GraphNode& node) {
        dispatch::ReplyWriter one;
        common::write_reply(one, node);
        node_ = std::move(one).take();
        writer_.written(node_);
    }
    // Writes one of the document's edge records, and what the compact form takes of it,
    // taken from the edge itself rather than read back from its record.
    void add(const GraphEdge& edge) {
        common::write_reply(writer_, edge);
        if (!columns_failed_ && !encode_edge_columns(edge, columns_))
            columns_failed_ = true;
    }
    Bytes end() {
        const std::size_t after = writer_.size();
        if (after == before_)
            return {};
        const std::size_t begin = before_ + (wrote_ ? 1 : 0);
        wrote_ = true;
        return {storage_, static_cast<std::uint32_t>(begin),
                static_cast<std::uint32_t>(after - begin)};
    }
    Bytes end_node(Bytes& columns) {
        const Bytes bytes = end();
        columns = {};
        if (bytes.length == 0 || columns_failed_)
            return bytes;
        if (!encode_node_columns(node_, columns_)) {
            columns_failed_ = true;
            return bytes;
        }
        columns = columns_written();
        return bytes;
    }
    Bytes end_edges(Bytes& columns) {
        const Bytes bytes = end();
        columns = bytes.length == 0 || columns_failed_ ? Bytes{} : columns_written();
        return bytes;
    }
    // Makes room for the records of `more` documents, and for what the compact form takes
    // of them, at the rate the `written` documents so far took: the texts of a slice of
    // thousands of documents would otherwise grow by doubling, each time copied whole into
    // memory mapped afresh.
    void expect(std::size_t more, std::size_t written) {
        const std::size_t records = writer_.size() / written + 1;
        const std::size_t columns = columns_.size() / written + 1;
        writer_.reserve(more * records + more * records / 4);
        columns_.reserve(columns_.size() + more * columns + more * columns / 4);
    }
    // Whether no record was written.
    bool empty() const { return !wrote_; }
    // The records, and what the compact form takes of them (none when a record was not of
    // the shape it reads).
    struct Finished {
        std::shared_ptr<const std::string> records;
        std::shared_ptr<const std::string> columns;
    };
    Finished finish() && {
        writer_.end_array();
        return {
            dispatch::share_held_text(std::move(writer_).take()),
            columns_failed_ ? nullptr : std::make_shared<const std::string>(std::move(columns_))};
    }

  private:
    // Where what the compact form took of the document's records lies.
    Bytes columns_written() const {
        return {storage_, static_cast<std::uint32_t>(columns_before_),
                static_cast<std::uint32_t>(columns_.size() - columns_before_)};
    }

    dispatch::ReplyWriter writer_;
    std::string node_;  // the last node record
    std::string columns_;
    std::uint32_t storage_ = 0;
    std::size_t before_ = 0;
    std::size_t columns_before_ = 0;
    bool wrote_ = false;
    bool columns_failed_ = false;
};

template <typename Unit>
std::optional<std::uint32_t> place_of(const std::vector<Unit>& units, const Uuid& id, bool sorted) {
    if (sorted) {
        const auto it =
            std::lower_bound(units.begin(), units.end(), id,
                             [](const Unit& unit, const Uuid& v) { return unit.id < v; });
        if (it != units.end() && it->id == id)
            return static_cast<std::uint32_t>(it - units.begin());
        return std::nullopt;
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i].id == id)
            return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

template <typename Unit>
bool ids_ascending(const std::vector<Unit>& units) {
    for (std::size_t i = 1; i < units.size(); ++i) {
        if (!(units[i - 1].id < units[i].id))
            return false;
    }
    return true;
}

// The same of units that were ascending before `change` was spliced into them: the units
// between its spans kept their order, so only those it put in and their neighbours are
// compared (a write of one person reached every unit of ten thousand, each a cache miss,
// for more than the rest of the update).
template <typename Unit>
bool ids_ascending(const std::vector<Unit>& units, const KindChange& change) {
    for (const KindChange::Span& span : change.spans) {
        const std::size_t last = std::min<std::size_t>(span.new_end + std::size_t{1}, units.size());
        for (std::size_t i = std::max<std::size_t>(span.new_begin, 1); i < last; ++i) {
            if (!(units[i - 1].id < units[i].id))
                return false;
        }
    }
    return true;
}

// The compact text as it was last put together, kept across updates, so that the next one
// is that text with the rows of what the writes since changed cut out and written afresh
// in their places: the rows of the nodes and of the documents' edges the writes wrote, came
// or went, and, where nodes came or went, those of the edges that name a node whose name
// (IdPrefixes) changed. The rows are found by the ids the writes noted (ColumnsChanges), not
// by a walk over every row. A piece of text lies in a storage of `owners`.
struct KeptColumns {
    struct Text {
        const std::string* in = nullptr;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        std::string_view view() const { return std::string_view(*in).substr(offset, length); }
    };
    struct Row {
        Text text;               // no storage: the unit has no edges, and no row
        std::uint8_t kinds = 0;  // a run's kinds of edge, a bit for each code
    };
    std::vector<Uuid> ids;  // the nodes, in order
    IdPrefixes names;       // the names the edge rows give the nodes
    std::vector<Section> sections;
    std::vector<Row> nodes;
    std::vector<bool> metadata_rows;  // whether a node's metadata is written as a row
    std::size_t metadata_count = 0;   // how many are
    std::uint64_t node_keys = 0;
    std::uint64_t metadata_keys = 0;
    // The edge runs of each unit (a Row with no storage where a unit has none), beside the
    // units' ids.
    std::vector<Row> self_runs;
    std::vector<Row> relationship_runs;
    std::vector<Uuid> relationship_ids;
    std::vector<Row> person_runs;
    std::vector<Uuid> person_ids;
    std::vector<Row> project_runs;
    std::vector<Uuid> project_ids;
    std::vector<std::uint8_t> kinds;  // the edge kinds' codes in the order named
    // How many runs hold an edge of each kind.
    std::array<std::uint32_t, kEdgeKindCount> kind_runs{};
    Text head;
    Text middle;
    Text end;
    // The text as last sent.
    std::vector<std::string_view> pieces;
    std::vector<std::shared_ptr<const std::string>> owners;
};

// What the writes since the compact text was last put together changed, by id: the nodes
// whose records were written, that came or went, and the persons, relationships and
// projects whose edges were. Too many (a write of very many documents): the text is written
// whole.
struct ColumnsChanges {
    std::vector<Uuid> nodes;
    std::vector<Uuid> units;
    bool overflow = false;
};

inline constexpr std::array kKept{
    EntityKind::Profile, EntityKind::Person,       EntityKind::Project,    EntityKind::Organization,
    EntityKind::Tag,     EntityKind::Relationship, EntityKind::Interaction};

}  // namespace detail

// The kept graph's files name these as the one file they were split from did, unqualified.
using namespace detail;

class KeptGraph {
  public:
    static KeptGraph build(const common::ScannedWorkspace& workspace, time::Timestamp now);
    // Brings the graph up to `workspace` and `now`; false when it cannot (another document
    // became the owner, or too many documents changed), and the graph is then spent.
    bool update(const common::ScannedWorkspace& workspace, time::Timestamp now);
    bool holds_at(time::Timestamp now) const {
        if (now < computed_at_)
            return false;
        const time::Timestamp cutoff{now.seconds - kStaleSeconds, now.nanos};
        return !next_contact_ || !(*next_contact_ < cutoff);
    }
    // The reply text, put together by the first call that needs it after the graph was
    // built or brought up to date (an ego graph needs only the records).
    std::shared_ptr<const dispatch::PiecedText> text() const {
        std::lock_guard lock(composed_->mutex);
        if (!composed_->text)
            composed_->text = compose();
        return composed_->text;
    }
    // The compact form of text() (graph_columns.hpp), written by the first call that needs
    // it after the graph was built or brought up to date; none when the text could not be
    // read.
    std::shared_ptr<const dispatch::PiecedText> columns() const;
    std::uint64_t turn() const { return turn_; }
    void set_turn(std::uint64_t turn) { turn_ = turn; }
    std::optional<std::string> ego(const common::ScannedWorkspace& workspace,
                                   std::string_view node_id, int passes) const;

  private:
    // Ids that two documents share: the graph is then built whole each time, as the full
    // build gives it (the first node of an id wins), and the ego graph walks that.
    struct Whole {
        GraphResponse graph;
        std::unique_ptr<GraphIndex> index;
    };

    // --- references and degrees
    void refer(EntityKind kind, const Uuid& id, const std::vector<Uuid>& named) {
        if (counting_ != Counting::Noted)
            return;
        for (const Uuid& target : named)
            referrers_[target].push_back(Referrer{kind, id});
    }
    void forget(EntityKind kind, const Uuid& id, const std::vector<Uuid>& named) {
        for (const Uuid& target : named) {
            auto it = referrers_.find(target);
            if (it == referrers_.end())
                continue;
            auto& list = it->second;
            if (auto at = std::find(list.begin(), list.end(), Referrer{kind, id});
                at != list.end()) {
                *at = list.back();
                list.pop_back();
            }
            if (list.empty())
                referrers_.erase(it);
        }
    }
    void count(const Uuid& node, std::int64_t by) {
        if (counting_ == Counting::Deferred)
            return;
        auto it = nodes_.find(node);
        if (it == nodes_.end())
            return;
        if (counting_ == Counting::Shared) {
            std::atomic_ref(it->second.degree).fetch_add(by, std::memory_order_relaxed);
            return;
        }
        it->second.degree += by;
        touched_.insert(node);
    }
    bool is_node(const Uuid& id) const { return nodes_.contains(id); }
    std::int64_t degree(const Uuid& id) const {
        auto it = nodes_.find(id);
        return it == nodes_.end() ? 0 : it->second.degree;
    }

    // --- what each document gives; each adds its edges' ends to the degrees
    void person_edges(PersonUnit& unit, const EntityDocument& person, RecordWriter& out);
    void self_edge(PersonUnit& unit, const EntityDocument& person, RecordWriter& out);
    void project_edges(ProjectUnit& unit, const EntityDocument& project, RecordWriter& out);
    void relationship_edge(RelationshipUnit& unit, const EntityDocument& relationship,
                           RecordWriter& out);
    // Adds `by` to the degrees of the ends of what the unit's edges join.
    void tally(const PersonUnit& unit, bool self_edge_too, std::int64_t by);
    void tally(const ProjectUnit& unit, std::int64_t by);
    void tally(const RelationshipUnit& unit, std::int64_t by);
    void read_names(PersonUnit& unit, const EntityDocument& person);
    void read_names(ProjectUnit& unit, const EntityDocument& project);
    void read_names(RelationshipUnit& unit, const EntityDocument& relationship);
    void forget_numbers(const ProjectUnit& unit);
    void read_staleness(PersonUnit& unit, const interactions::LastContacts& contacts,
                        time::Timestamp cutoff);
    // read_staleness in two: the person's own part, which any thread may do for its
    // persons, and the earliest fresh contact's, on one thread.
    static void judge_staleness(PersonUnit& unit, const interactions::LastContacts& contacts,
                                time::Timestamp cutoff);
    void note_contact(const PersonUnit& unit);
    void node_record(const Uuid& id, const common::ScannedWorkspace& workspace, RecordWriter& out);
    // The record of an organization, a tag or a project.
    template <typename Unit>
    void plain_record(Unit& unit, const EntityDocument& document, std::string_view type,
                      RecordWriter& out);
    void person_record(PersonUnit& unit, const EntityDocument& person,
                       const common::ScannedWorkspace& workspace, RecordWriter& out);
    void renumber_tags(const common::ScannedWorkspace& workspace);

    // --- the text
    template <typename F>
    void for_each_record_run(F&& f) const;
    std::shared_ptr<const dispatch::PiecedText> compose() const;
    // The compact text from the rows kept beside the records, taking over what the last one
    // wrote where it still holds; none where the rows cannot give it.
    std::shared_ptr<const dispatch::PiecedText> compose_columns() const;
    template <typename F>
    void for_each_node_columns(F&& f) const;
    // Calls f(rows, i, record, columns) for the i-th unit of each edge list in the text's
    // order (the persons' self edges, the relationships, the persons' and the projects'
    // edges), `rows` being that list's rows in `k`.
    template <typename F>
    void for_each_edge_unit(KeptColumns& k, F&& f) const;
    std::shared_ptr<const dispatch::PiecedText> compose_columns_whole() const;
    // The record of the node `id` of `section` and where what the compact form takes of it
    // lies; false when it is no node of that section.
    bool node_bytes(Section section, const Uuid& id, Bytes& record, Bytes& columns) const;
    // Notes for the next compact text what an update wrote, came or went.
    void note_columns_changes(std::vector<Uuid> nodes, std::vector<Uuid> units);
    void keep(std::uint32_t storage, RecordWriter&& out);
    void compact();

    // --- the walk
    template <typename F>
    void for_each_edge_at(const Uuid& node, F&& f) const;
    std::optional<Uuid> find_node(const common::ScannedWorkspace& workspace,
                                  std::string_view node_id) const;
    std::pair<Section, std::uint32_t> node_place(const Uuid& id) const;

    // How the degrees and the references are taken in. Noted: as they come, each node whose
    // degree moved noted for the next text. While the build writes records on several
    // threads they are Deferred, and taken in afterwards from what the units hold: the
    // degrees by several threads at once (Shared: the nodes are all there, and their
    // degrees are added to atomically; the build writes every node's record afresh), the
    // references apart, in shares of their targets.
    enum class Counting : std::uint8_t { Noted, Deferred, Shared };
    Counting counting_ = Counting::Noted;
    time::Timestamp computed_at_;
    std::optional<time::Timestamp> next_contact_;
    std::uint64_t turn_ = 1;
    std::array<std::uint64_t, kKept.size()> kind_marks_{};
    std::array<std::vector<std::uint64_t>, kKept.size()> document_marks_;
    bool sorted_ = true;

    std::optional<Uuid> self_;
    Bytes self_node_;
    Bytes self_node_columns_;
    std::vector<PersonUnit> persons_;
    std::vector<LabelUnit> organizations_;
    std::vector<LabelUnit> tags_;
    std::vector<ProjectUnit> projects_;
    std::vector<RelationshipUnit> relationships_;

    std::unordered_map<Uuid, NodeState, UuidHash> nodes_;
    std::unordered_map<Uuid, std::vector<Referrer>, UuidHash> referrers_;
    std::unordered_map<std::int64_t, std::vector<Uuid>> number_referrers_;  // projects
    std::unordered_map<std::int64_t, Uuid> tag_by_number_;  // the first tag node of a number
    std::unordered_map<Uuid, std::uint32_t, UuidHash> tag_place_;
    // Nodes whose degree moved since the last text was put together.
    std::unordered_set<Uuid, UuidHash> touched_;

    std::vector<std::shared_ptr<const std::string>> storages_;
    // What the compact form takes of the records, a storage beside each of storages_; none
    // for a storage whose records the compact form could not read (the compact text is then
    // read from the full text).
    std::vector<std::shared_ptr<const std::string>> column_storages_;
    // The storages the build's slices left, which its text is sent from until an update
    // writes it out in one piece (0 once it has).
    std::size_t slices_ = 0;
    // The bytes of the storages when the graph was built or its text last written out in one
    // piece, and those its updates have written since.
    std::size_t written_base_ = 0;
    std::size_t written_since_ = 0;
    struct Composed {
        std::mutex mutex;
        std::shared_ptr<const dispatch::PiecedText> text;
        std::mutex columns_mutex;
        std::shared_ptr<const dispatch::PiecedText> columns;
        bool columns_tried = false;
    };
    std::shared_ptr<Composed> composed_ = std::make_shared<Composed>();
    // Outlives an update, unlike `composed_`; changed only under composed_'s columns_mutex.
    // A copy of the graph (made while another caller still reads this one) starts without:
    // the reader may be changing it.
    struct KeptColumnsSlot {
        std::unique_ptr<KeptColumns> value;
        // Noted by the updates since `value` was put together; changed by an update (which
        // holds the graph alone) and taken by the next compose.
        ColumnsChanges changes;
        KeptColumnsSlot() = default;
        KeptColumnsSlot(const KeptColumnsSlot&) {}
        KeptColumnsSlot(KeptColumnsSlot&&) noexcept = default;
        KeptColumnsSlot& operator=(const KeptColumnsSlot&) {
            value.reset();
            changes = {};
            return *this;
        }
        KeptColumnsSlot& operator=(KeptColumnsSlot&&) noexcept = default;
    };
    mutable KeptColumnsSlot kept_columns_;
    std::shared_ptr<Whole> whole_;
};

}  // namespace kithward_lib::commands::graph
