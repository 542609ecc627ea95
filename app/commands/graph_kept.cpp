#include "app/commands/graph_kept.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/commands/graph.hpp"
#include "app/commands/interactions.hpp"
#include "app/commands/scan_facts.hpp"
#include "app/dispatch/reply_writer.hpp"

namespace kithward_lib::commands::graph {

namespace {

using core_ws::EntityDocument;
using core_ws::EntityKind;
using kithward_core::Uuid;
using kithward_core::UuidHash;
namespace time = kithward_core::time;

// Tie strength, closeness and importance when a document gives no usable integer.
constexpr std::int64_t kDefaultStrength = 3;
// The most pieces a text is sent in before it is written out in one piece again: each
// piece costs the carrier a write, and a write of a few documents adds a few.
constexpr std::size_t kMostPieces = 96;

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
    std::vector<Uuid> named;            // what its lists name by UUID, each once
    std::vector<std::int64_t> numbers;  // the tag numbers "tag_ids" names, each once
    std::vector<Uuid> ends;
};
struct RelationshipUnit {
    Uuid id;
    Bytes edge;
    std::vector<Uuid> named;
    std::optional<std::pair<Uuid, Uuid>> ends;
};
// Organizations and tags: what a person's record reads of them is kept to tell whether a
// write changed it.
struct LabelUnit {
    Uuid id;
    Bytes node;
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

std::optional<Uuid> uuid_in(const json::Value* value) {
    const std::string* text = value != nullptr ? value->if_string() : nullptr;
    return text != nullptr ? common::parse_uuid(*text) : std::nullopt;
}

std::optional<std::int64_t> read_signed_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::string digits = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

void add_once(std::vector<Uuid>& ids, const Uuid& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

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

// Writes the records of documents as the elements of one array, each document's records
// one after another, and answers where they lie.
class RecordWriter {
  public:
    explicit RecordWriter(std::uint32_t storage) : storage_(storage) { writer_.begin_array(); }

    dispatch::ReplyWriter& writer() { return writer_; }
    // Call before a document's records, and end() after them.
    void begin() { before_ = writer_.size(); }
    Bytes end() {
        const std::size_t after = writer_.size();
        if (after == before_)
            return {};
        const std::size_t begin = before_ + (wrote_ ? 1 : 0);
        wrote_ = true;
        return {storage_, static_cast<std::uint32_t>(begin),
                static_cast<std::uint32_t>(after - begin)};
    }
    std::shared_ptr<const std::string> finish() && {
        writer_.end_array();
        return dispatch::share_reply_text(std::move(writer_).take());
    }

  private:
    dispatch::ReplyWriter writer_;
    std::uint32_t storage_ = 0;
    std::size_t before_ = 0;
    bool wrote_ = false;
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

constexpr std::array kKept{EntityKind::Profile,      EntityKind::Person, EntityKind::Project,
                           EntityKind::Organization, EntityKind::Tag,    EntityKind::Relationship,
                           EntityKind::Interaction};

}  // namespace

class KeptGraph {
  public:
    static KeptGraph build(const common::ScannedWorkspace& workspace, time::Timestamp now);
    // Brings the graph up to `workspace` and `now`; false when it cannot (the owner's
    // profile changed, or too many documents did), and the graph is then spent.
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
        auto it = nodes_.find(node);
        if (it == nodes_.end())
            return;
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
    void uncount(const PersonUnit& unit, bool self_edge_too);
    void uncount(const ProjectUnit& unit);
    void uncount(const RelationshipUnit& unit);
    void read_names(PersonUnit& unit, const EntityDocument& person);
    void read_names(ProjectUnit& unit, const EntityDocument& project);
    void read_names(RelationshipUnit& unit, const EntityDocument& relationship);
    void forget_numbers(const ProjectUnit& unit);
    void read_staleness(PersonUnit& unit, const interactions::LastContacts& contacts,
                        time::Timestamp cutoff);
    void node_record(const Uuid& id, const common::ScannedWorkspace& workspace, RecordWriter& out);
    void person_record(PersonUnit& unit, const EntityDocument& person,
                       const common::ScannedWorkspace& workspace, RecordWriter& out);
    void renumber_tags(const common::ScannedWorkspace& workspace);

    // --- the text
    template <typename F>
    void for_each_record_run(F&& f) const;
    std::shared_ptr<const dispatch::PiecedText> compose() const;
    void compact();

    // --- the walk
    template <typename F>
    void for_each_edge_at(const Uuid& node, F&& f) const;
    std::optional<Uuid> find_node(const common::ScannedWorkspace& workspace,
                                  std::string_view node_id) const;
    std::string_view edge_record(const EdgeRef& edge) const;
    std::pair<Section, std::uint32_t> node_place(const Uuid& id) const;

    time::Timestamp computed_at_;
    std::optional<time::Timestamp> next_contact_;
    std::uint64_t turn_ = 1;
    std::array<std::uint64_t, kKept.size()> kind_marks_{};
    std::array<std::vector<std::uint64_t>, kKept.size()> document_marks_;
    bool sorted_ = true;

    std::optional<Uuid> self_;
    Bytes self_node_;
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
    struct Composed {
        std::mutex mutex;
        std::shared_ptr<const dispatch::PiecedText> text;
    };
    std::shared_ptr<Composed> composed_ = std::make_shared<Composed>();
    std::shared_ptr<Whole> whole_;
};

namespace {

std::size_t kind_slot(EntityKind kind) {
    return static_cast<std::size_t>(std::find(kKept.begin(), kKept.end(), kind) - kKept.begin());
}

}  // namespace

void KeptGraph::uncount(const PersonUnit& unit, bool self_edge_too) {
    if (self_edge_too && unit.self_edge.length != 0 && self_) {
        count(*self_, -1);
        count(unit.id, -1);
    }
    for (const Uuid& end : unit.ends) {
        count(unit.id, -1);
        count(end, -1);
    }
}

void KeptGraph::uncount(const ProjectUnit& unit) {
    for (const Uuid& end : unit.ends) {
        count(unit.id, -1);
        count(end, -1);
    }
}

void KeptGraph::uncount(const RelationshipUnit& unit) {
    if (unit.ends) {
        count(unit.ends->first, -1);
        count(unit.ends->second, -1);
    }
}

void KeptGraph::self_edge(PersonUnit& unit, const EntityDocument& person, RecordWriter& out) {
    out.begin();
    if (self_) {
        GraphEdge edge =
            graph_edge("self-person-" + unit.id.to_string(), *self_, unit.id, "self_person");
        edge.source_type = "self";
        edge.target_type = "person";
        edge.relation_type = common::get_opt_str(person, "relationship_type");
        edge.label = edge.relation_type;
        edge.strength = common::get_i64_def(person, "closeness", kDefaultStrength);
        edge.weight = edge.strength;
        common::write_reply(out.writer(), edge);
        count(*self_, 1);
        count(unit.id, 1);
    }
    unit.self_edge = out.end();
}

void KeptGraph::person_edges(PersonUnit& unit, const EntityDocument& person, RecordWriter& out) {
    unit.ends.clear();
    const std::string person_id = unit.id.to_string();
    out.begin();
    const auto organization = uuid_in(common::field(person, "organization_id"));
    if (organization && is_node(*organization)) {
        GraphEdge edge = graph_edge("person-organization-" + person_id, unit.id, *organization,
                                    "person_organization");
        edge.source_type = "person";
        edge.target_type = "organization";
        edge.label = common::get_opt_str(person, "title");
        common::write_reply(out.writer(), edge);
        unit.ends.push_back(*organization);
    }
    std::vector<Uuid> tags;
    for (const Uuid& tag : uuid_list_field(person, "tag_ids")) {
        if (!is_node(tag) || std::find(tags.begin(), tags.end(), tag) != tags.end())
            continue;
        tags.push_back(tag);
        GraphEdge edge = graph_edge("person-tag-" + person_id + "-" + tag.to_string(), unit.id, tag,
                                    "person_tag");
        edge.source_type = "person";
        edge.target_type = "tag";
        common::write_reply(out.writer(), edge);
        unit.ends.push_back(tag);
    }
    unit.edges = out.end();
    for (const Uuid& end : unit.ends) {
        count(unit.id, 1);
        count(end, 1);
    }
}

void KeptGraph::project_edges(ProjectUnit& unit, const EntityDocument& project, RecordWriter& out) {
    unit.ends.clear();
    const std::string project_id = unit.id.to_string();
    out.begin();
    std::vector<Uuid> linked;
    auto link = [&](const std::optional<Uuid>& target, std::string_view prefix,
                    std::string_view type) {
        if (!target || !is_node(*target) ||
            std::find(linked.begin(), linked.end(), *target) != linked.end())
            return;
        linked.push_back(*target);
        common::write_reply(out.writer(),
                            graph_edge(std::string(prefix) + project_id + "-" + target->to_string(),
                                       unit.id, *target, type));
        unit.ends.push_back(*target);
    };
    for (const Uuid& id : object_uuid_list_field(project, "people", "person_id"))
        link(id, "project-person-", "project_person");
    linked.clear();
    for (const Uuid& id : object_uuid_list_field(project, "organizations", "organization_id"))
        link(id, "project-organization-", "project_organization");
    linked.clear();
    if (const json::Array* elements = common::array_field(project, "tag_ids")) {
        for (const json::Value& element : *elements) {
            std::optional<Uuid> target;
            if (const json::Number* number = element.if_number()) {
                const auto value = number->is_integer() ? number->as_i64() : std::nullopt;
                if (value) {
                    if (auto it = tag_by_number_.find(*value); it != tag_by_number_.end())
                        target = it->second;
                }
            } else {
                target = uuid_in(&element);
            }
            link(target, "project-tag-", "project_tag");
        }
    }
    unit.edges = out.end();
    for (const Uuid& end : unit.ends) {
        count(unit.id, 1);
        count(end, 1);
    }
}

void KeptGraph::relationship_edge(RelationshipUnit& unit, const EntityDocument& relationship,
                                  RecordWriter& out) {
    unit.ends.reset();
    out.begin();
    const auto source = uuid_in(common::field(relationship, "source_person_id"));
    const auto target = uuid_in(common::field(relationship, "target_person_id"));
    if (source && target && is_node(*source) && is_node(*target)) {
        GraphEdge edge =
            graph_edge("relationship-" + unit.id.to_string(), *source, *target, "relationship");
        edge.source_type = "person";
        edge.target_type = "person";
        edge.relation_type = common::get_opt_str(relationship, "relation_type");
        edge.label = edge.relation_type;
        edge.strength = common::get_i64_def(relationship, "strength", kDefaultStrength);
        edge.weight = edge.strength;
        json::Record metadata;
        metadata.add("direction",
                     common::get_opt_str(relationship, "direction").value_or("undirected"));
        metadata.add("notes", common::reply_json(common::get_opt_str(relationship, "notes")));
        metadata.add("relationship_id", common::local_id(unit.id));
        edge.metadata = std::move(metadata);
        common::write_reply(out.writer(), edge);
        unit.ends.emplace(*source, *target);
        count(*source, 1);
        count(*target, 1);
    }
    unit.edge = out.end();
}

void KeptGraph::read_staleness(PersonUnit& unit, const interactions::LastContacts& contacts,
                               time::Timestamp cutoff) {
    unit.last = contacts.of(unit.id, unit.stored);
    unit.stale = !unit.last || *unit.last < cutoff;
    if (!unit.stale && (!next_contact_ || *unit.last < *next_contact_))
        next_contact_ = unit.last;
}

void KeptGraph::person_record(PersonUnit& unit, const EntityDocument& person,
                              const common::ScannedWorkspace& workspace, RecordWriter& out) {
    GraphNode node = node_for_document(person, "person");
    node.degree = degree(unit.id);
    json::Array tag_numbers;
    std::vector<std::pair<std::uint32_t, const EntityDocument*>> tags;
    for (const Uuid& tag_id : uuid_list_field(person, "tag_ids")) {
        if (const EntityDocument* tag = workspace.find(EntityKind::Tag, tag_id)) {
            tag_numbers.push_back(common::local_id(tag_id));
            const auto place = tag_place_.find(tag_id);
            tags.emplace_back(place == tag_place_.end() ? 0 : place->second, tag);
        }
    }
    // Names in the tags' scan order, each tag once.
    std::ranges::sort(tags);
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    std::vector<std::string> names;
    json::Array colors;
    for (const auto& [place, tag] : tags) {
        names.push_back(common::get_str_def(*tag, "name"));
        colors.push_back(common::reply_json(common::get_opt_str(*tag, "color")));
    }
    node.tags = std::move(names);

    std::optional<std::string> organization_name;
    if (const auto organization_id = common::uuid_field(person, "organization_id")) {
        if (const EntityDocument* organization =
                workspace.find(EntityKind::Organization, *organization_id))
            organization_name = common::get_opt_str(*organization, "name");
    }
    std::optional<std::string> bio = common::get_opt_str(person, "notes");
    if (!bio && person.body && !person.body->empty())
        bio = *person.body;

    json::Record metadata;
    metadata.add("importance", common::get_i64_def(person, "importance", kDefaultStrength));
    metadata.add("is_starred", common::get_bool(person, "is_starred"));
    metadata.add("tag_ids", std::move(tag_numbers));
    metadata.add("is_stale_90d", unit.stale);
    metadata.add("tag_colors", std::move(colors));
    metadata.add("bio", common::reply_json(bio));
    metadata.add("organization_name", common::reply_json(organization_name));
    node.metadata = std::move(metadata);
    out.begin();
    common::write_reply(out.writer(), node);
    unit.node = out.end();
}

void KeptGraph::node_record(const Uuid& id, const common::ScannedWorkspace& workspace,
                            RecordWriter& out) {
    const auto [section, place] = node_place(id);
    auto plain = [&](Bytes& bytes, const EntityDocument& document, std::string_view type) {
        GraphNode node = node_for_document(document, type);
        node.degree = degree(id);
        out.begin();
        common::write_reply(out.writer(), node);
        bytes = out.end();
    };
    switch (section) {
        case Section::Self:
            plain(self_node_, *workspace.of_kind(EntityKind::Profile).front(), "self");
            break;
        case Section::Person:
            person_record(persons_[place], *workspace.of_kind(EntityKind::Person)[place], workspace,
                          out);
            break;
        case Section::Organization:
            plain(organizations_[place].node, *workspace.of_kind(EntityKind::Organization)[place],
                  "organization");
            break;
        case Section::Tag:
            plain(tags_[place].node, *workspace.of_kind(EntityKind::Tag)[place], "tag");
            break;
        case Section::Project:
            plain(projects_[place].node, *workspace.of_kind(EntityKind::Project)[place], "project");
            break;
    }
}

std::pair<Section, std::uint32_t> KeptGraph::node_place(const Uuid& id) const {
    const Section section = nodes_.at(id).section;
    std::optional<std::uint32_t> place = 0;
    switch (section) {
        case Section::Self:
            break;
        case Section::Person:
            place = place_of(persons_, id, sorted_);
            break;
        case Section::Organization:
            place = place_of(organizations_, id, sorted_);
            break;
        case Section::Tag:
            place = place_of(tags_, id, sorted_);
            break;
        case Section::Project:
            place = place_of(projects_, id, sorted_);
            break;
    }
    return {section, place.value_or(0)};
}

void KeptGraph::renumber_tags(const common::ScannedWorkspace& workspace) {
    const auto& tags = workspace.of_kind(EntityKind::Tag);
    tag_by_number_.clear();
    tag_place_.clear();
    for (std::uint32_t place = 0; place < tags.size(); ++place) {
        const Uuid& id = tags[place]->envelope.id;
        tag_place_.try_emplace(id, place);
        tag_by_number_.try_emplace(common::local_id(id), id);
    }
}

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
        graph.storages_.assign(1, dispatch::share_reply_text(std::move(writer).take()));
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

    // Storage 0 holds the nodes' records, storage 1 the edges': the edges are written first,
    // as the nodes' degrees follow from them.
    graph.storages_.resize(2);
    RecordWriter edges(1);
    for (std::size_t i = 0; i < persons.size(); ++i)
        graph.self_edge(graph.persons_[i], *persons[i], edges);
    graph.relationships_.resize(relationships.size());
    for (std::size_t i = 0; i < relationships.size(); ++i) {
        RelationshipUnit& unit = graph.relationships_[i];
        unit.id = relationships[i]->envelope.id;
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

    const interactions::LastContacts contacts(workspace);
    const time::Timestamp cutoff{now.seconds - kStaleSeconds, now.nanos};
    RecordWriter nodes(0);
    if (graph.self_)
        graph.node_record(*graph.self_, workspace, nodes);
    for (std::size_t i = 0; i < persons.size(); ++i) {
        PersonUnit& unit = graph.persons_[i];
        unit.stored = interactions::LastContacts::stored_of(*persons[i]);
        graph.read_staleness(unit, contacts, cutoff);
        graph.person_record(unit, *persons[i], workspace, nodes);
    }
    auto plain = [&](auto& units, const auto& documents, std::string_view type) {
        for (std::size_t i = 0; i < documents.size(); ++i) {
            GraphNode node = node_for_document(*documents[i], type);
            node.degree = graph.degree(units[i].id);
            nodes.begin();
            common::write_reply(nodes.writer(), node);
            units[i].node = nodes.end();
        }
    };
    plain(graph.organizations_, organizations, "organization");
    plain(graph.tags_, tags, "tag");
    plain(graph.projects_, projects, "project");
    graph.storages_[0] = std::move(nodes).finish();
    graph.touched_.clear();
    return graph;
}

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

void KeptGraph::compact() {
    // Every record is copied into one new storage, in the text's order; the old storages
    // are let go once all is copied.
    std::size_t size = 32;
    for_each_record_run([&](const Bytes& bytes, bool) { size += bytes.length + 1; });
    std::string whole = dispatch::reply_buffer(size);
    bool first = true;
    auto run = [&](Bytes& bytes) {
        if (bytes.length == 0)
            return;
        if (!first)
            whole.push_back(',');
        first = false;
        const auto at = static_cast<std::uint32_t>(whole.size());
        whole.append(*storages_[bytes.storage], bytes.offset, bytes.length);
        bytes = Bytes{0, at, bytes.length};
    };
    whole.append(R"({"nodes":[)");
    if (self_)
        run(self_node_);
    for (PersonUnit& unit : persons_)
        run(unit.node);
    for (LabelUnit& unit : organizations_)
        run(unit.node);
    for (LabelUnit& unit : tags_)
        run(unit.node);
    for (ProjectUnit& unit : projects_)
        run(unit.node);
    whole.append(R"(],"edges":[)");
    first = true;
    for (PersonUnit& unit : persons_)
        run(unit.self_edge);
    for (RelationshipUnit& unit : relationships_)
        run(unit.edge);
    for (PersonUnit& unit : persons_)
        run(unit.edges);
    for (ProjectUnit& unit : projects_)
        run(unit.edges);
    whole.append("]}");
    storages_.assign(1, dispatch::share_reply_text(std::move(whole)));
}

namespace {

// The units of the documents that went, moved out, and the ids of those that came in their
// places, which now hold units with nothing but the id.
template <typename Unit>
std::vector<Unit> splice_units(std::vector<Unit>& units, const KindChange& change,
                               const std::vector<const EntityDocument*>& documents,
                               std::vector<std::uint32_t>& came) {
    std::vector<Unit> gone;
    change.for_each_gone([&](std::uint32_t place) { gone.push_back(std::move(units[place])); });
    std::vector<Unit> fresh(change.came_count());
    std::size_t next = 0;
    change.for_each_came([&](std::uint32_t place) {
        fresh[next++].id = documents[place]->envelope.id;
        came.push_back(place);
    });
    change.splice(units, std::move(fresh));
    return gone;
}

}  // namespace

void KeptGraph::read_names(PersonUnit& unit, const EntityDocument& person) {
    unit.named.clear();
    if (auto id = uuid_in(common::field(person, "organization_id")))
        add_once(unit.named, *id);
    for (const Uuid& id : uuid_list_field(person, "tag_ids"))
        add_once(unit.named, id);
    refer(EntityKind::Person, unit.id, unit.named);
}

void KeptGraph::read_names(ProjectUnit& unit, const EntityDocument& project) {
    unit.named.clear();
    unit.numbers.clear();
    for (const Uuid& id : object_uuid_list_field(project, "people", "person_id"))
        add_once(unit.named, id);
    for (const Uuid& id : object_uuid_list_field(project, "organizations", "organization_id"))
        add_once(unit.named, id);
    for (const Uuid& id : uuid_list_field(project, "tag_ids"))
        add_once(unit.named, id);
    if (const json::Array* elements = common::array_field(project, "tag_ids")) {
        for (const json::Value& element : *elements) {
            const json::Number* number = element.if_number();
            const auto value =
                number != nullptr && number->is_integer() ? number->as_i64() : std::nullopt;
            if (value &&
                std::find(unit.numbers.begin(), unit.numbers.end(), *value) == unit.numbers.end()) {
                unit.numbers.push_back(*value);
                number_referrers_[*value].push_back(unit.id);
            }
        }
    }
    refer(EntityKind::Project, unit.id, unit.named);
}

void KeptGraph::read_names(RelationshipUnit& unit, const EntityDocument& relationship) {
    unit.named.clear();
    for (const char* key : {"source_person_id", "target_person_id"}) {
        if (auto id = uuid_in(common::field(relationship, key)))
            add_once(unit.named, *id);
    }
    refer(EntityKind::Relationship, unit.id, unit.named);
}

void KeptGraph::forget_numbers(const ProjectUnit& unit) {
    for (const std::int64_t number : unit.numbers) {
        auto it = number_referrers_.find(number);
        if (it == number_referrers_.end())
            continue;
        std::erase(it->second, unit.id);
        if (it->second.empty())
            number_referrers_.erase(it);
    }
}

bool KeptGraph::update(const common::ScannedWorkspace& workspace, time::Timestamp now) {
    if (whole_ || !sorted_ || now < computed_at_)
        return false;
    // The last text went out in many pieces: this one is written out in one piece again.
    const bool scattered = composed_->text && composed_->text->pieces.size() > kMostPieces;
    const auto& marks = workspace.marks();
    auto changed = [&](EntityKind kind) { return marks.of(kind) != kind_marks_[kind_slot(kind)]; };
    if (changed(EntityKind::Profile))
        return false;
    constexpr std::array kUnitKinds{EntityKind::Person, EntityKind::Organization, EntityKind::Tag,
                                    EntityKind::Project, EntityKind::Relationship};
    std::array<std::optional<KindChange>, kUnitKinds.size()> changes;
    for (std::size_t k = 0; k < kUnitKinds.size(); ++k) {
        if (!changed(kUnitKinds[k]))
            continue;
        changes[k] = scan_facts::change_since(document_marks_[kind_slot(kUnitKinds[k])], workspace,
                                              kUnitKinds[k]);
        if (!changes[k])
            return false;
    }
    const auto& persons = workspace.of_kind(EntityKind::Person);
    const auto& organizations = workspace.of_kind(EntityKind::Organization);
    const auto& tags = workspace.of_kind(EntityKind::Tag);
    const auto& projects = workspace.of_kind(EntityKind::Project);
    const auto& relationships = workspace.of_kind(EntityKind::Relationship);

    std::vector<std::uint32_t> came_persons, came_organizations, came_tags, came_projects,
        came_relationships;
    std::vector<PersonUnit> gone_persons;
    std::vector<LabelUnit> gone_organizations, gone_tags;
    std::vector<ProjectUnit> gone_projects;
    std::vector<RelationshipUnit> gone_relationships;
    if (changes[0])
        gone_persons = splice_units(persons_, *changes[0], persons, came_persons);
    if (changes[1])
        gone_organizations =
            splice_units(organizations_, *changes[1], organizations, came_organizations);
    if (changes[2])
        gone_tags = splice_units(tags_, *changes[2], tags, came_tags);
    if (changes[3])
        gone_projects = splice_units(projects_, *changes[3], projects, came_projects);
    if (changes[4])
        gone_relationships =
            splice_units(relationships_, *changes[4], relationships, came_relationships);
    if (!ids_ascending(persons_) || !ids_ascending(organizations_) || !ids_ascending(tags_) ||
        !ids_ascending(projects_) || !ids_ascending(relationships_))
        return false;

    // What the documents that went gave is taken out.
    for (const PersonUnit& unit : gone_persons) {
        uncount(unit, true);
        forget(EntityKind::Person, unit.id, unit.named);
    }
    for (const ProjectUnit& unit : gone_projects) {
        uncount(unit);
        forget(EntityKind::Project, unit.id, unit.named);
        forget_numbers(unit);
    }
    for (const RelationshipUnit& unit : gone_relationships) {
        uncount(unit);
        forget(EntityKind::Relationship, unit.id, unit.named);
    }

    // Nodes that went or came: what names them is written again.
    std::unordered_set<Uuid, UuidHash> gone_ids;
    std::unordered_set<Uuid, UuidHash> came_ids;
    for (const auto& unit : gone_persons)
        gone_ids.insert(unit.id);
    for (const auto& unit : gone_organizations)
        gone_ids.insert(unit.id);
    for (const auto& unit : gone_tags)
        gone_ids.insert(unit.id);
    for (const auto& unit : gone_projects)
        gone_ids.insert(unit.id);
    std::vector<Uuid> moved;
    bool shared = false;
    auto came_nodes = [&](const auto& units, const std::vector<std::uint32_t>& places,
                          Section section) {
        for (std::uint32_t place : places) {
            const Uuid& id = units[place].id;
            came_ids.insert(id);
            if (gone_ids.contains(id))
                continue;
            if (!nodes_.try_emplace(id, NodeState{section, 0}).second)
                shared = true;
            moved.push_back(id);
        }
    };
    came_nodes(persons_, came_persons, Section::Person);
    came_nodes(organizations_, came_organizations, Section::Organization);
    came_nodes(tags_, came_tags, Section::Tag);
    came_nodes(projects_, came_projects, Section::Project);
    if (shared)
        return false;
    for (const Uuid& id : gone_ids) {
        if (!came_ids.contains(id)) {
            nodes_.erase(id);
            touched_.erase(id);
            moved.push_back(id);
        }
    }
    std::unordered_set<Uuid, UuidHash> redo_edges;
    std::unordered_set<Uuid, UuidHash> redo_nodes;
    auto redo_referrers = [&](const Uuid& id, bool edges) {
        auto it = referrers_.find(id);
        if (it == referrers_.end())
            return;
        for (const Referrer& referrer : it->second) {
            if (edges)
                redo_edges.insert(referrer.id);
            if (referrer.kind == EntityKind::Person)
                redo_nodes.insert(referrer.id);
        }
    };
    for (const Uuid& id : moved)
        redo_referrers(id, true);
    // An organization or tag that stayed but was renamed or recoloured: the persons that name
    // it show its name.
    auto relabelled = [&](const std::vector<LabelUnit>& gone, std::vector<LabelUnit>& units,
                          const std::vector<std::uint32_t>& came, const auto& documents, bool tag) {
        for (std::uint32_t place : came) {
            LabelUnit& unit = units[place];
            if (tag) {
                unit.name = common::get_str_def(*documents[place], "name");
                unit.color = common::get_opt_str(*documents[place], "color");
            } else {
                unit.name = common::get_opt_str(*documents[place], "name");
            }
        }
        for (const LabelUnit& before : gone) {
            const auto place = place_of(units, before.id, true);
            if (!place)
                continue;
            const LabelUnit& after = units[*place];
            if (after.name != before.name || after.color != before.color)
                redo_referrers(before.id, false);
        }
    };
    relabelled(gone_organizations, organizations_, came_organizations, organizations, false);
    relabelled(gone_tags, tags_, came_tags, tags, true);
    if (changes[2]) {
        const auto before = std::move(tag_by_number_);
        renumber_tags(workspace);
        auto renumbered = [&](std::int64_t number) {
            if (auto it = number_referrers_.find(number); it != number_referrers_.end())
                redo_edges.insert(it->second.begin(), it->second.end());
        };
        for (const auto& [number, id] : before) {
            auto it = tag_by_number_.find(number);
            if (it == tag_by_number_.end() || it->second != id)
                renumbered(number);
        }
        for (const auto& [number, id] : tag_by_number_) {
            if (!before.contains(number))
                renumbered(number);
        }
        // The tags' order changed only where tags came or went: the persons naming one of
        // those are written again above.
    }

    // The edges of the documents that came, and those written again.
    RecordWriter out(static_cast<std::uint32_t>(storages_.size()));
    std::unordered_set<Uuid, UuidHash> written;
    for (std::uint32_t place : came_persons) {
        PersonUnit& unit = persons_[place];
        read_names(unit, *persons[place]);
        self_edge(unit, *persons[place], out);
        person_edges(unit, *persons[place], out);
        unit.stored = interactions::LastContacts::stored_of(*persons[place]);
        written.insert(unit.id);
    }
    for (std::uint32_t place : came_relationships) {
        RelationshipUnit& unit = relationships_[place];
        read_names(unit, *relationships[place]);
        relationship_edge(unit, *relationships[place], out);
        written.insert(unit.id);
    }
    for (std::uint32_t place : came_projects) {
        ProjectUnit& unit = projects_[place];
        read_names(unit, *projects[place]);
        project_edges(unit, *projects[place], out);
        written.insert(unit.id);
    }
    for (const Uuid& id : redo_edges) {
        if (written.contains(id))
            continue;
        if (auto place = place_of(persons_, id, true)) {
            uncount(persons_[*place], false);
            person_edges(persons_[*place], *persons[*place], out);
        } else if (auto place = place_of(projects_, id, true)) {
            uncount(projects_[*place]);
            project_edges(projects_[*place], *projects[*place], out);
        } else if (auto place = place_of(relationships_, id, true)) {
            uncount(relationships_[*place]);
            relationship_edge(relationships_[*place], *relationships[*place], out);
        }
    }

    // Staleness: read again for every person when the interactions or the clock moved.
    const interactions::LastContacts contacts(workspace);
    const time::Timestamp cutoff{now.seconds - kStaleSeconds, now.nanos};
    if (changed(EntityKind::Interaction) || !holds_at(now)) {
        next_contact_.reset();
        for (PersonUnit& unit : persons_) {
            const bool was = unit.stale;
            read_staleness(unit, contacts, cutoff);
            if (unit.stale != was)
                redo_nodes.insert(unit.id);
        }
    } else {
        for (std::uint32_t place : came_persons)
            read_staleness(persons_[place], contacts, cutoff);
    }

    // The node records: those that came, those whose degree moved, and the persons whose
    // details did.
    std::unordered_set<Uuid, UuidHash> nodes = std::move(touched_);
    touched_ = {};
    nodes.insert(came_ids.begin(), came_ids.end());
    nodes.insert(redo_nodes.begin(), redo_nodes.end());
    for (const Uuid& id : nodes) {
        if (nodes_.contains(id))
            node_record(id, workspace, out);
    }
    storages_.push_back(std::move(out).finish());

    for (std::size_t k = 0; k < kKept.size(); ++k)
        kind_marks_[k] = marks.of(kKept[k]);
    for (std::size_t k = 0; k < kUnitKinds.size(); ++k) {
        if (changes[k])
            assign_with_room(document_marks_[kind_slot(kUnitKinds[k])],
                             workspace.kind_marks(kUnitKinds[k]));
    }
    computed_at_ = now;
    touched_.clear();
    if (scattered || storages_.size() > kMostPieces)
        compact();
    composed_ = std::make_shared<Composed>();
    return true;
}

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
    const std::size_t dash = node_id.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto number = read_signed_decimal(node_id.substr(dash + 1));
    if (!number)
        return std::nullopt;
    const std::string_view type = node_id.substr(0, dash);
    if (type == "self") {
        if (self_ && common::local_id(*self_) == *number)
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
        const EntityDocument* document = workspace.find(kind, *number);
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
    std::size_t from = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const std::size_t to = found.size();
        for (std::size_t n = from; n < to; ++n) {
            // A copy: what the walk finds is added to `found`, which may move.
            const Uuid node = found[n];
            for_each_edge_at(node, [&](const EdgeRef&, const Uuid& other) {
                if (reached.insert(other).second)
                    found.push_back(other);
            });
        }
        from = to;
    }
    // Every edge among the nodes reached, also those between two of the outer ring.
    std::vector<EdgeRef> edges;
    for (const Uuid& node : found) {
        for_each_edge_at(node, [&](const EdgeRef& edge, const Uuid& other) {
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

std::shared_ptr<const KeptGraph> kept_graph(const common::ScannedWorkspace& workspace,
                                            time::Timestamp now) {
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

std::optional<std::string> kept_ego_graph_text(const KeptGraph& graph,
                                               const common::ScannedWorkspace& workspace,
                                               std::string_view node_id, int passes) {
    return graph.ego(workspace, node_id, passes);
}

}  // namespace kithward_lib::commands::graph
