// Brings a kept graph up to date after a write: what the documents that went gave is taken
// out, what those that came give is added, and the records that followed from them are
// written again.
#include "app/commands/graph/graph_kept_detail.hpp"
#include "app/commands/scan/entity_steps.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/commands/scan/scan_facts.hpp"

namespace kithward_lib::commands::graph {

namespace {

// The most pieces a text is sent in before it is written out in one piece again: each
// piece costs the carrier a write, and a write of a few documents adds a few.
constexpr std::size_t kMostPieces = 96;
// Whether the text is written out in one piece again for what the writes left behind,
// whether or not anyone asks for the text: written out, a whole graph costs its reader
// (often an ego graph, which needs none of it) a copy of every record into memory mapped
// afresh, 0.1 to 0.3 s on a large workspace. So only once the records written since
// hold a quarter as much again as the text did (the records they replaced still held), or
// the storages have grown very many.
constexpr std::size_t kMostStorages = 2048;
bool overgrown(std::size_t written, std::size_t base, std::size_t storages) {
    return written > base / 4 + (std::size_t{1} << 20) || storages > kMostStorages;
}

std::size_t kind_slot(EntityKind kind) {
    return static_cast<std::size_t>(std::find(kKept.begin(), kKept.end(), kind) - kKept.begin());
}

// The units of the documents that went, moved out, and the ids of those that came in their
// places, which now hold units with nothing but the id.
template <typename Unit>
std::vector<Unit> splice_units(std::vector<Unit>& units, const KindChange& change,
                               common::Documents documents, std::vector<std::uint32_t>& came) {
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

bool KeptGraph::update(const common::ScannedWorkspace& workspace, time::Timestamp now) {
    if (whole_ || !sorted_ || now < computed_at_)
        return false;
    // The last text went out in many pieces: this one is written out in one piece again.
    // The build's slices give two pieces each (the slice's records and a comma), which
    // count apart.
    // Read under its lock: a graph built in the background may still be putting its texts
    // together on that thread, beside this copy of it.
    const bool scattered = [&] {
        std::lock_guard lock(composed_->mutex);
        return composed_->text && composed_->text->pieces.size() > kMostPieces + 2 * slices_;
    }();
    const auto& marks = workspace.marks();
    auto changed = [&](EntityKind kind) { return marks.of(kind) != kind_marks_[kind_slot(kind)]; };
    // The owner's edges name the owner's node by id alone: while the owner stays the same
    // document, a change to the profile rewrites the owner's node record and nothing else.
    // Another owner (the first profile came, went or is another one) names every edge anew.
    const bool owner_changed = changed(EntityKind::Profile);
    if (owner_changed) {
        const auto& profiles = workspace.of_kind(EntityKind::Profile);
        if (!self_ || profiles.empty() || profiles.front()->envelope.id != *self_)
            return false;
    }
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
    // Only a kind that changed can have come out of order, and only where it changed: the
    // units were in order when the graph was last built or brought up to date.
    if ((changes[0] && !ids_ascending(persons_, *changes[0])) ||
        (changes[1] && !ids_ascending(organizations_, *changes[1])) ||
        (changes[2] && !ids_ascending(tags_, *changes[2])) ||
        (changes[3] && !ids_ascending(projects_, *changes[3])) ||
        (changes[4] && !ids_ascending(relationships_, *changes[4])))
        return false;

    // What the documents that went gave is taken out.
    for (const PersonUnit& unit : gone_persons) {
        tally(unit, true, -1);
        forget(EntityKind::Person, unit.id, unit.named);
    }
    for (const ProjectUnit& unit : gone_projects) {
        tally(unit, -1);
        forget(EntityKind::Project, unit.id, unit.named);
        forget_numbers(unit);
    }
    for (const RelationshipUnit& unit : gone_relationships) {
        tally(unit, -1);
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
            tally(persons_[*place], false, -1);
            person_edges(persons_[*place], *persons[*place], out);
        } else if (auto place = place_of(projects_, id, true)) {
            tally(projects_[*place], -1);
            project_edges(projects_[*place], *projects[*place], out);
        } else if (auto place = place_of(relationships_, id, true)) {
            tally(relationships_[*place], -1);
            relationship_edge(relationships_[*place], *relationships[*place], out);
        }
    }

    // Staleness: read again for every person when the clock moved, or when the interactions
    // moved further than one update of their facts since the graph's last turn. After one
    // such update only the persons it touched can have another last contact; the earliest
    // fresh contact then stays a bound below the true one (a touched person's may have
    // moved later), which at worst reads everyone a turn early.
    const interactions::LastContacts contacts(workspace);
    const time::Timestamp cutoff{now.seconds - kStaleSeconds, now.nanos};
    auto read_again = [&](PersonUnit& unit) {
        const bool was = unit.stale;
        read_staleness(unit, contacts, cutoff);
        if (unit.stale != was)
            redo_nodes.insert(unit.id);
    };
    const std::uint64_t interactions_seen = kind_marks_[kind_slot(EntityKind::Interaction)];
    const auto facts =
        changed(EntityKind::Interaction) ? scan_facts::interactions(workspace) : nullptr;
    if (!holds_at(now) ||
        (facts && (interactions_seen == 0 || facts->earlier_kind_mark != interactions_seen))) {
        next_contact_.reset();
        for (PersonUnit& unit : persons_)
            read_again(unit);
    } else {
        if (facts) {
            for (const Uuid& id : facts->touched) {
                if (const auto place = place_of(persons_, id, true))
                    read_again(persons_[*place]);
            }
        }
        for (std::uint32_t place : came_persons)
            read_staleness(persons_[place], contacts, cutoff);
    }

    // The node records: those that came, those whose degree moved, and the persons whose
    // details did.
    std::unordered_set<Uuid, UuidHash> nodes = std::move(touched_);
    touched_ = {};
    nodes.insert(came_ids.begin(), came_ids.end());
    nodes.insert(redo_nodes.begin(), redo_nodes.end());
    if (owner_changed)
        nodes.insert(*self_);
    for (const Uuid& id : nodes) {
        if (nodes_.contains(id))
            node_record(id, workspace, out);
    }
    // Nothing came, went or was written again (a scan assembled again with every document
    // as it was): the texts put together already stand.
    const bool unchanged = out.empty() && gone_persons.empty() && gone_organizations.empty() &&
                           gone_tags.empty() && gone_projects.empty() &&
                           gone_relationships.empty() && came_persons.empty() &&
                           came_organizations.empty() && came_tags.empty() &&
                           came_projects.empty() && came_relationships.empty();
    if (!unchanged) {
        // What the next compact text writes afresh.
        std::vector<Uuid> noted_nodes(nodes.begin(), nodes.end());
        noted_nodes.insert(noted_nodes.end(), gone_ids.begin(), gone_ids.end());
        std::vector<Uuid> noted_units(redo_edges.begin(), redo_edges.end());
        for (std::uint32_t place : came_persons)
            noted_units.push_back(persons_[place].id);
        for (std::uint32_t place : came_relationships)
            noted_units.push_back(relationships_[place].id);
        for (std::uint32_t place : came_projects)
            noted_units.push_back(projects_[place].id);
        for (const PersonUnit& unit : gone_persons)
            noted_units.push_back(unit.id);
        for (const RelationshipUnit& unit : gone_relationships)
            noted_units.push_back(unit.id);
        for (const ProjectUnit& unit : gone_projects)
            noted_units.push_back(unit.id);
        note_columns_changes(std::move(noted_nodes), std::move(noted_units));
        storages_.emplace_back();
        column_storages_.emplace_back();
        keep(static_cast<std::uint32_t>(storages_.size() - 1), std::move(out));
        written_since_ += storages_.back()->size();
    }

    for (std::size_t k = 0; k < kKept.size(); ++k)
        kind_marks_[k] = marks.of(kKept[k]);
    for (std::size_t k = 0; k < kUnitKinds.size(); ++k) {
        if (changes[k])
            assign_with_room(document_marks_[kind_slot(kUnitKinds[k])],
                             workspace.kind_marks(kUnitKinds[k]));
    }
    computed_at_ = now;
    touched_.clear();
    if (unchanged)
        return true;
    if (scattered || overgrown(written_since_, written_base_, storages_.size())) {
        compact();
        slices_ = 0;
    }
    composed_ = std::make_shared<Composed>();
    return true;
}

}  // namespace kithward_lib::commands::graph
