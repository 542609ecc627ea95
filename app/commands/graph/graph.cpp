/*
 * Builds the relationship graph from one workspace scan and answers whole or focused views of it.
 * GraphBuilder makes nodes from the owner's first profile, the persons, organizations, tags and
 * projects. It then adds self-to-person, relationship, person and project edges, copies the
 * degrees and fills each person node's details; build_full_graph can also report the earliest
 * fresh last contact. GraphIndex finds nodes by UUID text or by "type-number" short id and keeps
 * each node's incident edges side by side, so focus can walk a number of hops from a centre. The
 * reply functions scan the workspace and answer from the kept graph.
 */
#include "app/commands/graph/graph.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/commands/activity/activity.hpp"
#include "app/commands/graph/graph_kept.hpp"

namespace kithward_lib::commands::graph {

namespace {

using common::field;
using core_ws::EntityDocument;
using core_ws::EntityKind;
using kithward_core::Uuid;

// The edge kinds that seen_before keys on; the value fills the key's top bits, so each kind has
// its own space of node pairs. Relationships are de-duplicated by their own id instead.
enum class EdgeKind : std::uint8_t {
    SelfPerson,
    PersonOrganization,
    PersonTag,
    ProjectPerson,
    ProjectOrganization,
    ProjectTag,
};

// Builds one full graph. Nodes are found by their UUID's bytes, tag nodes also by number,
// edges de-duplicated by id text; degrees are counted per node index as edges are added.
class GraphBuilder {
  public:
    GraphBuilder(const common::ScannedWorkspace& workspace, kithward_core::time::Timestamp now)
        : workspace_(workspace), now_(now) {}

    GraphResponse build() && {
        const auto& profiles = workspace_.of_kind(EntityKind::Profile);
        const auto& persons = workspace_.of_kind(EntityKind::Person);
        const auto& projects = workspace_.of_kind(EntityKind::Project);
        const auto& organizations = workspace_.of_kind(EntityKind::Organization);
        const auto& tags = workspace_.of_kind(EntityKind::Tag);
        // An upper bound: only the first profile becomes a node, and a document whose id already
        // has a node adds none.
        const std::size_t most_nodes = (profiles.empty() ? 0 : 1) + persons.size() +
                                       organizations.size() + tags.size() + projects.size();
        graph_.nodes.reserve(most_nodes);
        documents_.reserve(most_nodes);
        degrees_.reserve(most_nodes);
        node_by_id_.reserve(most_nodes);

        // Only the first profile is the owner.
        std::optional<std::size_t> self;
        if (!profiles.empty())
            self = add_node(*profiles.front(), "self");
        for (const EntityDocument* person : persons)
            add_node(*person, "person");
        for (const EntityDocument* organization : organizations)
            add_node(*organization, "organization");
        // A tag's place is its position among the tag documents, kept for the first occurrence of
        // each id even when its node is refused. Only tags that got a node enter the number
        // lookup.
        for (std::size_t place = 0; place < tags.size(); ++place) {
            tag_places_.try_emplace(tags[place]->envelope.id, place);
            if (auto index = add_node(*tags[place], "tag"))
                tag_by_number_.try_emplace(graph_.nodes[*index].ref_id, *index);
        }
        for (const EntityDocument* project : projects)
            add_node(*project, "project");

        // Every person is tied to the owner, in the persons' scan order. These edges are added
        // before relationships and before each person's own edges.
        if (self && !persons.empty()) {
            for (const EntityDocument* person : persons)
                add_self_person_edge(*self, *person);
        }
        for (const EntityDocument* relationship : workspace_.of_kind(EntityKind::Relationship))
            add_relationship_edge(*relationship);
        for (const EntityDocument* person : persons)
            add_person_edges(*person);
        for (const EntityDocument* project : projects)
            add_project_edges(*project);

        // Degrees are copied only once every edge is in, since each add_edge raises both of its
        // ends.
        for (std::size_t i = 0; i < graph_.nodes.size(); ++i)
            graph_.nodes[i].degree = degrees_[i];
        // Runs last, because it reads the document behind each node index and the tag places
        // filled above.
        add_person_details();
        return std::move(graph_);
    }
    // The least last contact of a person not stale at `now`: the graph holds until the
    // stale cutoff passes it. Set by build().
    const std::optional<kithward_core::time::Timestamp>& next_contact() const {
        return next_contact_;
    }

  private:
    // The new node's index, or none when a node already has that id.
    std::optional<std::size_t> add_node(const EntityDocument& document, std::string_view type) {
        // The index the node would take is the current node count. A taken id leaves the node,
        // document and degree vectors untouched, so all three stay aligned by index.
        const std::size_t index = graph_.nodes.size();
        if (!node_by_id_.try_emplace(document.envelope.id, index).second)
            return std::nullopt;
        graph_.nodes.push_back(node_for_document(document, type));
        documents_.push_back(&document);
        degrees_.push_back(0);
        return index;
    }

    std::optional<std::size_t> node_of(const Uuid& id) const {
        const auto it = node_by_id_.find(id);
        return it == node_by_id_.end() ? std::nullopt : std::optional(it->second);
    }

    std::optional<std::size_t> node_of(const json::Value* reference) const {
        const auto id = uuid_in(reference);
        return id ? node_of(*id) : std::nullopt;
    }

    // A project's tag reference: a number names the tag node carrying it, a UUID text any
    // node with that id.
    std::optional<std::size_t> project_tag_node(const json::Value& element) const {
        // A number names a tag only if it is an integer that fits int64; 3.5 or a too-large value
        // finds nothing.
        if (const json::Number* number = element.if_number()) {
            const auto value = number->is_integer() ? number->as_i64() : std::nullopt;
            if (!value)
                return std::nullopt;
            const auto it = tag_by_number_.find(*value);
            return it == tag_by_number_.end() ? std::nullopt : std::optional(it->second);
        }
        return node_of(&element);
    }

    // Whether an edge with this id was added before. An edge's id is its kind's prefix and
    // the UUID texts of what it joins (a relationship: its own UUID); prefixes differ by
    // kind and the texts have one length, so equal ids mean equal kind and equal ends, and
    // node indices stand for the UUIDs. Comparing small keys spares hashing the long texts.
    bool seen_before(EdgeKind kind, std::size_t source, std::size_t target) {
        // The kind sits from bit 58 up, the source in bits 29 to 57 and the target in the low 29
        // bits; PersonTag (2) from node 5 to node 9 is (2 << 58) | (5 << 29) | 9.
        const std::uint64_t key =
            (std::uint64_t(kind) << 58) | (std::uint64_t(source) << 29) | std::uint64_t(target);
        return !edge_keys_.insert(key).second;
    }

    void add_edge(GraphEdge edge, std::size_t source, std::size_t target) {
        // A relationship whose two ends are the same node raises that node's degree twice.
        ++degrees_[source];
        ++degrees_[target];
        graph_.edges.push_back(std::move(edge));
    }

    // An edge joining two nodes, built from their id texts.
    GraphEdge edge_between(std::string id, std::size_t source, std::size_t target,
                           std::string_view type) const {
        GraphEdge edge;
        edge.id = std::move(id);
        edge.source = graph_.nodes[source].id;
        edge.target = graph_.nodes[target].id;
        edge.type = std::string(type);
        edge.edge_type = edge.type;
        return edge;
    }

    void add_self_person_edge(std::size_t self, const EntityDocument& person) {
        // add_node entered every person's id, either as the person's own node or as an earlier
        // node holding that id, so this lookup always finds one.
        const std::size_t target = *node_of(person.envelope.id);
        if (seen_before(EdgeKind::SelfPerson, self, target))
            return;
        GraphEdge edge =
            edge_between("self-person-" + graph_.nodes[target].id, self, target, "self_person");
        describe_self_person_edge(edge, person);
        add_edge(std::move(edge), self, target);
    }

    void add_relationship_edge(const EntityDocument& relationship) {
        const auto source = node_of(field(relationship, "source_person_id"));
        const auto target = node_of(field(relationship, "target_person_id"));
        // The edge is dropped when either end is not a node. A relationship id seen before adds
        // nothing, whatever its ends.
        if (!source || !target || !relationship_ids_.insert(relationship.envelope.id).second)
            return;
        GraphEdge edge = edge_between("relationship-" + relationship.envelope.id.to_string(),
                                      *source, *target, "relationship");
        describe_relationship_edge(edge, relationship);
        add_edge(std::move(edge), *source, *target);
    }

    void add_person_edges(const EntityDocument& person) {
        const std::size_t self = *node_of(person.envelope.id);
        const std::string& person_id = graph_.nodes[self].id;
        // The referenced id may name a node of any kind; the edge is labelled with the person's
        // title.
        const auto organization = node_of(field(person, "organization_id"));
        if (organization && !seen_before(EdgeKind::PersonOrganization, self, *organization)) {
            GraphEdge edge = edge_between("person-organization-" + person_id, self, *organization,
                                          "person_organization");
            edge.source_type = "person";
            edge.target_type = "organization";
            edge.label = common::get_opt_str(person, "title");
            add_edge(std::move(edge), self, *organization);
        }
        // A tag id that is repeated in the list, or that names no node, adds no second edge.
        for (const Uuid& tag_id : uuid_list_field(person, "tag_ids")) {
            const auto tag = node_of(tag_id);
            if (!tag || seen_before(EdgeKind::PersonTag, self, *tag))
                continue;
            GraphEdge edge = edge_between("person-tag-" + person_id + "-" + graph_.nodes[*tag].id,
                                          self, *tag, "person_tag");
            edge.source_type = "person";
            edge.target_type = "tag";
            add_edge(std::move(edge), self, *tag);
        }
    }

    void add_project_edges(const EntityDocument& project) {
        const std::size_t self = *node_of(project.envelope.id);
        // Shared by the three project links: a missing target or a repeated pair is skipped, and
        // the edge id joins the project's id text and the target's.
        auto link = [&](EdgeKind kind, std::optional<std::size_t> target, std::string_view prefix,
                        std::string_view type) {
            if (!target || seen_before(kind, self, *target))
                return;
            std::string id =
                std::string(prefix) + graph_.nodes[self].id + "-" + graph_.nodes[*target].id;
            add_edge(edge_between(std::move(id), self, *target, type), self, *target);
        };
        for (const Uuid& id : object_uuid_list_field(project, "people", "person_id"))
            link(EdgeKind::ProjectPerson, node_of(id), "project-person-", "project_person");
        for (const Uuid& id : object_uuid_list_field(project, "organizations", "organization_id")) {
            link(EdgeKind::ProjectOrganization, node_of(id), "project-organization-",
                 "project_organization");
        }
        // Project tags may be numbers or UUID texts, so they are read one element at a time
        // instead of through uuid_list_field.
        if (const json::Array* elements = common::array_field(project, "tag_ids")) {
            for (const json::Value& element : *elements)
                link(EdgeKind::ProjectTag, project_tag_node(element), "project-tag-",
                     "project_tag");
        }
    }

    // Tags, tag colours, stars, importance, staleness, organization and biography of every
    // person node, for the page's filters, colouring and search.
    void add_person_details() {
        const interactions::LastContacts last_contacts(workspace_);
        // The staleness cutoff is kStaleSeconds before now and keeps now's nanoseconds.
        const kithward_core::time::Timestamp cutoff{now_.seconds - kStaleSeconds, now_.nanos};
        for (std::size_t i = 0; i < graph_.nodes.size(); ++i) {
            GraphNode& node = graph_.nodes[i];
            if (node.type != "person")
                continue;
            const EntityDocument& person = *documents_[i];

            const auto last = last_contacts.of(person);
            // A person with no recorded contact is stale. Among the fresh persons, the earliest
            // last contact is kept, since it is the first one the cutoff will pass.
            const bool stale = !last || *last < cutoff;
            if (!stale && (!next_contact_ || *last < *next_contact_))
                next_contact_ = *last;
            fill_person_node(
                node, person, workspace_,
                [this](const Uuid& tag_id) { return tag_places_.at(tag_id); }, stale);
        }
    }

    const common::ScannedWorkspace& workspace_;
    kithward_core::time::Timestamp now_;
    GraphResponse graph_;
    std::vector<const EntityDocument*> documents_;  // per node index
    std::vector<std::int64_t> degrees_;             // per node index
    // Every node's id mapped to its index; the first document with an id keeps it.
    std::unordered_map<Uuid, std::size_t, kithward_core::UuidHash> node_by_id_;
    // Tag nodes by their local number, for project tags that are given as numbers.
    std::unordered_map<std::int64_t, std::size_t> tag_by_number_;
    std::unordered_map<Uuid, std::size_t, kithward_core::UuidHash> tag_places_;  // first of an id
    // The packed keys built by seen_before.
    std::unordered_set<std::uint64_t> edge_keys_;
    std::unordered_set<Uuid, kithward_core::UuidHash> relationship_ids_;
    std::optional<kithward_core::time::Timestamp> next_contact_;
};

// The records at the places a walk found, copied.
GraphResponse copy_places(const GraphResponse& graph, const GraphIndex::Walk& walk) {
    // Nodes and edges are copied in the walk's ascending place order, so the focused graph keeps
    // the full graph's relative order.
    GraphResponse focused;
    focused.nodes.reserve(walk.nodes.size());
    for (std::size_t i : walk.nodes)
        focused.nodes.push_back(graph.nodes[i]);
    focused.edges.reserve(walk.edges.size());
    for (std::size_t e : walk.edges)
        focused.edges.push_back(graph.edges[e]);
    return focused;
}

// The places of the marked ones, ascending, into `places`: a scan of the marks when many
// are marked, a sort of the few found otherwise.
void marked_places(std::vector<std::size_t>& found, const std::vector<char>& marked,
                   std::vector<std::size_t>& places) {
    places.clear();
    // With 10 found among 1000 marks, 160 < 1000 and the ten are sorted; with 100 found, the 1000
    // marks are scanned. Both give the same ascending list, because each place is pushed once.
    if (found.size() * 16 < marked.size()) {
        std::ranges::sort(found);
        places.insert(places.end(), found.begin(), found.end());
        return;
    }
    for (std::size_t i = 0; i < marked.size(); ++i) {
        if (marked[i] != 0)
            places.push_back(i);
    }
}

}  // namespace

std::vector<Uuid> uuid_list_field(const EntityDocument& document, std::string_view key) {
    std::vector<Uuid> ids;
    // Elements that are not UUID text are skipped, and a field that yields no array gives an empty
    // list.
    if (const json::Array* elements = common::array_field(document, key)) {
        for (const json::Value& element : *elements) {
            if (auto id = uuid_in(&element))
                ids.push_back(*id);
        }
    }
    return ids;
}

std::vector<Uuid> object_uuid_list_field(const EntityDocument& document, std::string_view key,
                                         std::string_view member) {
    std::vector<Uuid> ids;
    if (const json::Array* elements = common::array_field(document, key)) {
        for (const json::Value& element : *elements) {
            // Skips elements that are not objects, and objects whose member is absent or is not
            // UUID text.
            if (!element.is_object())
                continue;
            if (auto id = uuid_in(element.find(member)))
                ids.push_back(*id);
        }
    }
    return ids;
}

std::optional<Uuid> uuid_in(const json::Value* value) {
    // Null, a non-string value and text that does not parse each give none.
    const auto* text = value != nullptr ? value->if_string() : nullptr;
    return text != nullptr ? common::parse_uuid(*text) : std::nullopt;
}

std::optional<std::pair<std::string_view, std::int64_t>> read_short_node_id(
    std::string_view node_id) {
    // The type is everything before the first dash: "tag-42" gives ("tag", 42) and "person--3"
    // gives ("person", -3).
    const std::size_t dash = node_id.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    std::string_view text = node_id.substr(dash + 1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Only ASCII digits may follow the sign, so "tag-4a" and "tag-" are refused before any
    // conversion.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars accepts no leading plus, so the sign is stripped and a minus is put back;
    // "tag-+7" reads as 7.
    const std::string digits = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digit strings out of int64 range fail here, for example twenty nines.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return std::pair(node_id.substr(0, dash), value);
}

void fill_person_node(GraphNode& node, const EntityDocument& person,
                      const common::ScannedWorkspace& workspace,
                      const std::function<std::size_t(const Uuid&)>& tag_place, bool stale) {
    PersonNodeMetadata metadata;
    std::vector<std::pair<std::size_t, const EntityDocument*>> tags;
    // Only ids that resolve to a tag document count; each adds its local number to tag_ids and
    // pairs the tag with its scan place.
    for (const Uuid& tag_id : uuid_list_field(person, "tag_ids")) {
        if (const EntityDocument* tag = workspace.find(EntityKind::Tag, tag_id)) {
            metadata.tag_ids.push_back(common::local_id(tag_id));
            tags.emplace_back(tag_place(tag_id), tag);
        }
    }
    // Names in the tags' scan order, each tag once. (Not by the documents' addresses: a
    // scan brought up to date after a write holds them where they were read, in no order.)
    std::ranges::sort(tags);
    // After sorting by place and then by address, a tag listed twice forms two equal pairs next to
    // each other, and unique keeps one of them.
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    std::vector<std::string> names;
    for (const auto& [place, tag] : tags) {
        names.push_back(common::get_str_def(*tag, "name"));
        // Colours stay aligned with names, one optional entry per tag.
        metadata.tag_colors.push_back(common::get_opt_str(*tag, "color"));
    }
    node.tags = std::move(names);

    // An organization id that finds no organization document leaves the name unset.
    if (const auto organization_id = common::uuid_field(person, "organization_id")) {
        if (const EntityDocument* organization =
                workspace.find(EntityKind::Organization, *organization_id))
            metadata.organization_name = common::get_opt_str(*organization, "name");
    }
    metadata.bio = common::get_opt_str(person, "notes");
    // When there is no notes field, a non-empty document body serves as the biography.
    if (!metadata.bio && person.body && !person.body->empty())
        metadata.bio = *person.body;
    metadata.importance = common::get_i64_def(person, "importance", kDefaultStrength);
    metadata.is_starred = common::get_bool(person, "is_starred");
    metadata.is_stale_90d = stale;
    node.metadata = std::move(metadata);
}

GraphNode node_for_document(const EntityDocument& document, std::string_view type) {
    GraphNode node;
    // The node id is the canonical UUID text, the only form GraphIndex::find accepts for UUID
    // lookups.
    node.id = document.envelope.id.to_string();
    node.type = std::string(type);
    node.label = common::get_str_def(document, "name");
    // The local number that "type-number" ids use to find this node, and that number-valued
    // project tags are matched against.
    node.ref_id = common::local_id(document.envelope.id);
    node.title = common::get_opt_str(document, "title");
    node.avatar = common::get_opt_str(document, "avatar");
    node.color = common::get_opt_str(document, "color");
    node.degree = 0;
    if (type == "self") {
        // The owner's panel shows what the profile says of them.
        node.metadata = SelfNodeMetadata{common::get_opt_str(document, "bio"),
                                         common::get_opt_str(document, "city"),
                                         common::get_opt_str(document, "email")};
    }
    return node;
}

// Builds the same edge shape as GraphBuilder::edge_between, from UUIDs instead of node indices.
GraphEdge graph_edge(std::string id, const Uuid& source, const Uuid& target,
                     std::string_view type) {
    GraphEdge edge;
    edge.id = std::move(id);
    edge.source = source.to_string();
    edge.target = target.to_string();
    edge.type = std::string(type);
    edge.edge_type = edge.type;
    return edge;
}

namespace {

// A tie's kind names and labels the edge; its strength is also the edge's weight.
void describe_tie(GraphEdge& edge, std::string_view source_type, const EntityDocument& document,
                  std::string_view kind_key, std::string_view strength_key) {
    // A tie always ends at a person. A missing strength falls back to kDefaultStrength, and the
    // weight repeats it.
    edge.source_type = std::string(source_type);
    edge.target_type = "person";
    edge.relation_type = common::get_opt_str(document, kind_key);
    edge.label = edge.relation_type;
    edge.strength = common::get_i64_def(document, strength_key, kDefaultStrength);
    edge.weight = edge.strength;
}

}  // namespace

void describe_self_person_edge(GraphEdge& edge, const EntityDocument& person) {
    // The owner's tie is read from the person's own relationship_type and closeness fields.
    describe_tie(edge, "self", person, "relationship_type", "closeness");
}

void describe_relationship_edge(GraphEdge& edge, const EntityDocument& relationship) {
    describe_tie(edge, "person", relationship, "relation_type", "strength");
    // Direction defaults to "undirected", and the relationship's local number travels with the
    // edge.
    edge.metadata = RelationshipEdgeMetadata{
        common::get_opt_str(relationship, "direction").value_or("undirected"),
        common::get_opt_str(relationship, "notes"), common::local_id(relationship.envelope.id)};
}

GraphResponse build_full_graph(const common::ScannedWorkspace& workspace,
                               kithward_core::time::Timestamp now,
                               std::optional<kithward_core::time::Timestamp>* next_contact) {
    GraphBuilder builder(workspace, now);
    // build() moves the graph out but leaves next_contact_ in place, so the builder is still read
    // afterwards.
    GraphResponse graph = std::move(builder).build();
    if (next_contact != nullptr)
        *next_contact = builder.next_contact();
    return graph;
}

std::size_t GraphIndex::ShortNameHash::operator()(const ShortName& name) const {
    // Hashes the type and the number separately, then xors them after multiplying the number's
    // hash by a fixed odd constant.
    return std::hash<std::string_view>{}(name.type) ^
           (std::hash<std::int64_t>{}(name.number) * 0x9e3779b97f4a7c15ULL);
}

GraphIndex::GraphIndex(const GraphResponse& graph) {
    by_id_.reserve(graph.nodes.size());
    by_short_name_.reserve(graph.nodes.size());
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        const GraphNode& node = graph.nodes[i];
        // A duplicate id or short name keeps the first node that had it.
        by_id_.try_emplace(node.id, i);
        by_short_name_.try_emplace(ShortName{node.type, node.ref_id}, i);
    }
    edge_count_ = graph.edges.size();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
    ends.reserve(graph.edges.size());
    // first_incident_ holds one start per node plus an end. Counts go into slot i + 1, then a
    // running sum turns them into starts. With three nodes and edges 0→1 and 1→2, the counts
    // [0,1,2,1] become [0,1,3,4], so node 1's entries sit at 1 and 2.
    first_incident_.assign(graph.nodes.size() + 1, 0);
    for (const GraphEdge& edge : graph.edges) {
        const auto source = static_cast<std::uint32_t>(by_id_.at(edge.source));
        const auto target = static_cast<std::uint32_t>(by_id_.at(edge.target));
        ends.emplace_back(source, target);
        ++first_incident_[source + 1];
        // A self-loop is listed once, at its source, so the walk and the edge pick each see it a
        // single time.
        if (target != source)
            ++first_incident_[target + 1];
    }
    for (std::size_t i = 1; i < first_incident_.size(); ++i)
        first_incident_[i] += first_incident_[i - 1];
    incident_.resize(first_incident_.back());
    // One fill cursor per node, starting at that node's first slot; within a node, entries follow
    // edge order.
    std::vector<std::uint32_t> next(first_incident_.begin(), first_incident_.end() - 1);
    for (std::size_t e = 0; e < ends.size(); ++e) {
        const auto [source, target] = ends[e];
        const auto edge = static_cast<std::uint32_t>(e);
        // from_here marks the entry at the edge's source, which focus uses so that each edge is
        // taken once.
        incident_[next[source]++] = Incident{edge, target, true};
        if (target != source)
            incident_[next[target]++] = Incident{edge, source, false};
    }
}

std::optional<std::size_t> GraphIndex::find(std::string_view node_id) const {
    if (Uuid::parse(node_id)) {
        // Node ids are canonical text: only that form of the UUID finds its node.
        const auto it = by_id_.find(node_id);
        return it == by_id_.end() ? std::nullopt : std::optional(it->second);
    }
    // Any other text must be a "type-number" short id, looked up by the node's type and local
    // number.
    const auto short_id = read_short_node_id(node_id);
    if (!short_id)
        return std::nullopt;
    const auto it = by_short_name_.find(ShortName{short_id->first, short_id->second});
    return it == by_short_name_.end() ? std::nullopt : std::optional(it->second);
}

void GraphIndex::focus(std::size_t center, int passes, Walk& walk) const {
    // Hop by hop from the nodes reached last: what one pass over every edge from all the
    // nodes reached so far would add.
    std::vector<char>& reached = walk.reached;
    std::vector<std::size_t>& found = walk.found;
    // One mark per node; the centre is reached before any pass.
    reached.assign(first_incident_.size() - 1, 0);
    reached[center] = 1;
    found.clear();
    found.push_back(center);
    std::size_t last_from = 0;
    for (int pass = 0; pass < passes; ++pass) {
        // Only nodes found in the previous pass are expanded, so passes counts hops: 1 gives the
        // centre's neighbours, and 2 adds their neighbours.
        const std::size_t last_to = found.size();
        for (std::size_t n = last_from; n < last_to; ++n) {
            const std::size_t node = found[n];
            for (std::uint32_t i = first_incident_[node]; i < first_incident_[node + 1]; ++i) {
                const std::uint32_t other = incident_[i].other;
                if (reached[other] == 0) {
                    reached[other] = 1;
                    found.push_back(other);
                }
            }
        }
        last_from = last_to;
    }
    marked_places(found, reached, walk.nodes);

    // An edge among the reached nodes is taken at its source, so once; the nodes in their
    // order, so their edges are read one after another.
    walk.taken.assign(edge_count_, 0);
    // found is reused to collect edge places for the same sort-or-scan choice.
    found.clear();
    for (std::size_t node : walk.nodes) {
        for (std::uint32_t i = first_incident_[node]; i < first_incident_[node + 1]; ++i) {
            const Incident& at = incident_[i];
            if (at.from_here && reached[at.other] != 0) {
                walk.taken[at.edge] = 1;
                found.push_back(at.edge);
            }
        }
    }
    marked_places(found, walk.taken, walk.edges);
}

std::optional<std::size_t> find_center(const GraphResponse& graph, std::string_view node_id) {
    // Builds a fresh index for a single lookup.
    return GraphIndex(graph).find(node_id);
}

GraphResponse focus_graph(const GraphResponse& graph, std::size_t center, int passes) {
    GraphIndex::Walk walk;
    // A fresh index for each call; the walk's buffers live only for this one focus.
    GraphIndex(graph).focus(center, passes, walk);
    return copy_places(graph, walk);
}

CommandResult<common::ReplyText> get_graph_reply(const std::optional<std::string>& form,
                                                 const AppState& state) {
    // Only the compact form's name is accepted; any other given form is refused as validation
    // before the workspace is scanned.
    if (form && *form != kCompactGraphForm)
        return std::unexpected(CommandError::from(
            kithward_core::AppError::validation(std::string(kUnknownGraphForm))));
    auto workspace = KW_TRY(common::scan_workspace(state));
    const auto kept = kept_graph(workspace, kithward_core::time::now());
    if (form) {
        auto columns = kept_graph_columns(*kept);
        // A graph that cannot be written as columns is reported as an internal error, not a
        // validation error.
        if (!columns)
            return std::unexpected(
                CommandError::from(kithward_core::AppError::internal("图谱无法写成紧凑格式。")));
        return common::ReplyText{nullptr, true, std::move(columns)};
    }
    // The pieces' storage is shared with the kept graph, which keeps it alive as long as
    // the reply needs it.
    return common::ReplyText{nullptr, true, kept_graph_text(*kept)};
}

void prepare_graph(const AppState& state) {
    // A failed scan is ignored, and nothing is reported.
    auto workspace = common::scan_workspace(state);
    if (!workspace)
        return;
    const auto kept = kept_graph(*workspace, kithward_core::time::now());
    (void)kept_graph_columns(*kept);
}

CommandResult<common::ReplyText> get_ego_graph_reply(const std::string& node_id, std::int64_t depth,
                                                     const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const auto kept = kept_graph(workspace, kithward_core::time::now());
    // Depth 1 or below walks one hop; any larger depth is capped at two.
    auto text = kept_ego_graph_text(*kept, workspace, node_id, depth <= 1 ? 1 : 2);
    if (!text)
        return std::unexpected(common::not_found(kNodeNotFound));
    return common::ReplyText{dispatch::share_reply_text(std::move(*text)), true};
}

}  // namespace kithward_lib::commands::graph
