/*
 * Builds the read-only profile of one person from a single workspace scan: the person record, up
 * to five interactions that name the person, and up to eight relationships with the person at
 * either end, each carrying a brief of the other person. Candidate interactions and relationships
 * come from scan_facts indexes whose places point into the workspace's per-kind lists. Each
 * candidate is checked against its own document before it is kept, so the index only narrows the
 * search and never decides the result alone.
 */
#include "app/commands/person_profile.hpp"

#include <algorithm>
#include <cstdint>

#include "app/commands/scan_facts.hpp"

namespace kithward_lib::commands::persons {
namespace {

using common::get_opt_str;
using common::get_str_def;
using core_ws::EntityKind;

// Whether the interaction's "people" holds an object naming the person by UUID text.
bool interaction_names(const core_ws::EntityDocument& interaction,
                       const kithward_core::Uuid& person) {
    // A missing "people" array names nobody, so the interaction is not listed.
    const json::Array* people = common::array_field(interaction, "people");
    if (people == nullptr)
        return false;
    return std::ranges::any_of(*people, [&](const json::Value& member) {
        // A member counts only when it is an object whose "person_id" is a string that parses as a
        // UUID equal to the person. A text that fails to parse is skipped and does not fail the
        // whole check.
        const json::Value* reference = member.find("person_id");
        const std::string* text =
            reference != nullptr && member.is_object() ? reference->if_string() : nullptr;
        if (text == nullptr)
            return false;
        auto id = kithward_core::Uuid::parse(*text);
        return id && *id == person;
    });
}

// A null document, such as a relationship end the scan does not hold, gives id 0 and the fixed
// placeholder name. A found person without a name string gets the same placeholder. The
// organization is never set here.
PersonBrief other_person_brief(const core_ws::EntityDocument* other) {
    if (other == nullptr)
        return PersonBrief{0, "未知", std::nullopt, std::nullopt};
    const std::string* name_text = common::string_field(*other, "name");
    const std::string* title_text = common::string_field(*other, "title");
    return PersonBrief{common::local_id(other->envelope.id),
                       name_text != nullptr ? *name_text : std::string("未知"),
                       title_text != nullptr ? std::optional(*title_text) : std::nullopt,
                       std::nullopt};
}

std::optional<PersonRelationshipItem> relationship_item(const core_ws::EntityDocument& relationship,
                                                        const kithward_core::Uuid& person,
                                                        const std::string& canonical,
                                                        const common::ScannedWorkspace& workspace) {
    // The source end is compared as text with the canonical UUID text, while the target end is
    // parsed and compared as a UUID. A relationship that touches neither end is dropped.
    const std::string source = get_str_def(relationship, "source_person_id");
    const std::string target = get_str_def(relationship, "target_person_id");
    std::string other;
    if (source == canonical) {
        other = target;
    } else if (auto parsed = kithward_core::Uuid::parse(target); parsed && *parsed == person) {
        other = source;
    } else {
        return std::nullopt;
    }
    // The other end must parse as a UUID, or the relationship is dropped even though it touches
    // the person.
    auto other_id = kithward_core::Uuid::parse(other);
    if (!other_id)
        return std::nullopt;
    PersonRelationshipItem item;
    item.id = common::local_id(relationship.envelope.id);
    item.relation_type = get_str_def(relationship, "relation_type");
    // Missing values fall back to strength 3 and direction "undirected".
    item.strength = common::get_i64_def(relationship, "strength", 3);
    item.direction = get_opt_str(relationship, "direction").value_or("undirected");
    item.notes = get_opt_str(relationship, "notes");
    item.other_person = other_person_brief(workspace.find_any(*other_id));
    return item;
}

}  // namespace

CommandResult<PersonProfile> get_person_profile(std::int64_t id, const AppState& state) {
    auto workspace = KW_TRY(common::scan_workspace(state));
    const core_ws::EntityDocument& person =
        *KW_TRY(common::find_entity(workspace, EntityKind::Person, id, "人物不存在。"));
    const kithward_core::Uuid& uuid = person.envelope.id;
    const std::string canonical = uuid.to_string();

    PersonProfile profile;
    profile.person = doc_to_read(person);
    const auto& interactions = workspace.of_kind(EntityKind::Interaction);
    const auto facts = scan_facts::interactions(workspace);
    // Stops as soon as kProfileInteractions are held, because the cap is checked before each push.
    // Each indexed place is rechecked with interaction_names, so an index entry whose document
    // does not name the person adds nothing.
    for (std::uint32_t place : facts->places_of(facts->by_person, uuid)) {
        if (profile.recent_interactions.size() == kProfileInteractions)
            break;
        const core_ws::EntityDocument* interaction = interactions[place];
        if (!interaction_names(*interaction, uuid))
            continue;
        profile.recent_interactions.push_back(
            {common::local_id(interaction->envelope.id), get_str_def(*interaction, "title"),
             get_str_def(*interaction, "interaction_type"),
             get_opt_str(*interaction, "occurred_at"), get_opt_str(*interaction, "summary"),
             get_opt_str(*interaction, "mood")});
    }
    const auto& relationships = workspace.of_kind(EntityKind::Relationship);
    const auto ends = scan_facts::relationships(workspace);
    for (std::uint32_t place :
         scan_facts::InteractionFacts::places(ends->by_end_number, common::local_id(uuid))) {
        if (profile.relationships.size() == kProfileRelationships)
            break;
        const core_ws::EntityDocument* relationship = relationships[place];
        if (auto item = relationship_item(*relationship, uuid, canonical, workspace)) {
            profile.relationships.push_back(std::move(*item));
        }
    }
    // These counts are of the listed items, so they stop at the caps. For example, a person with
    // twelve matching relationships reports 8.
    profile.stats.relationship_count = static_cast<std::int64_t>(profile.relationships.size());
    profile.stats.interaction_count = static_cast<std::int64_t>(profile.recent_interactions.size());
    return profile;
}

}  // namespace kithward_lib::commands::persons
