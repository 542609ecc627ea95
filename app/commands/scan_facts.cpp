/*
 * Derives the facts that the commands walking every interaction or relationship read. Each public
 * function hands ScannedWorkspace::remembered the kind's scan mark and a closure that runs one
 * pass over of_kind in scan order. The memo recomputes that pass only when the mark differs from
 * the one the kept facts came from. Places are indices into of_kind, so a command resolves them
 * through the same ScannedWorkspace the facts were taken from.
 */
#include "app/commands/scan_facts.hpp"

#include <algorithm>

namespace kithward_lib::commands::scan_facts {

namespace {

namespace core_ws = common::core_ws;
namespace json = common::json;
namespace service = kithward_core::services::gamification_service;
namespace time = kithward_core::time;
using core_ws::EntityDocument;
using core_ws::EntityKind;
using kithward_core::Uuid;

// Appends `place` unless it is already the last one (one interaction naming the same
// entity twice is listed once).
void add(InteractionFacts::Places& places, std::uint32_t place) {
    // Places are appended while `place` only rises, so checking only the last entry keeps every
    // list ascending with each place once.
    if (places.empty() || places.back() != place)
        places.push_back(place);
}

// Builds the interaction facts in one pass over the interactions. Parsed instants and written days
// are gathered unsorted and ordered after the loop.
InteractionFacts derive(const common::ScannedWorkspace& workspace) {
    InteractionFacts facts;
    const auto& interactions = workspace.of_kind(EntityKind::Interaction);
    std::vector<std::int64_t> all_days;
    all_days.reserve(interactions.size());
    // A place is the interaction's index in of_kind, stored as 32 bits in every Places list.
    for (std::uint32_t place = 0; place < interactions.size(); ++place) {
        const EntityDocument& interaction = *interactions[place];
        const std::string* occurred_at = common::string_field(interaction, "occurred_at");
        std::optional<time::Timestamp> instant;
        if (occurred_at != nullptr) {
            // An "occurred_at" that is absent or fails RFC 3339 parsing adds no instant or day,
            // and leaves `instant` empty for the people loop below.
            if (auto parsed = time::parse_rfc3339(*occurred_at)) {
                instant = *parsed;
                facts.instants.push_back(parsed->seconds);
                // written_day accepts exactly what the parser accepts.
                if (auto day = service::written_day(*occurred_at))
                    all_days.push_back(day->time_since_epoch().count());
            }
        }
        if (const json::Array* people = common::array_field(interaction, "people")) {
            for (const json::Value& member : *people) {
                const json::Value* reference =
                    member.is_object() ? member.find("person_id") : nullptr;
                const std::string* text = reference != nullptr ? reference->if_string() : nullptr;
                if (text == nullptr)
                    continue;
                // The newest instant is kept per "person_id" text as written, even when that text
                // does not parse as a UUID, and only for interactions with a parsed instant.
                if (instant) {
                    auto [it, inserted] = facts.newest_by_person_text.try_emplace(*text, *instant);
                    if (!inserted && it->second < *instant)
                        it->second = *instant;
                }
                // Only texts that parse as UUIDs enter the two place maps. Two UUIDs that share
                // one number merge in by_person_number.
                if (auto id = common::parse_uuid(*text)) {
                    add(facts.by_person[*id], place);
                    add(facts.by_person_number[common::local_id(*id)], place);
                }
            }
        }
        if (const json::Array* projects = common::array_field(interaction, "project_ids")) {
            for (const json::Value& element : *projects) {
                const std::string* text = element.if_string();
                if (text == nullptr)
                    continue;
                if (auto id = common::parse_uuid(*text))
                    add(facts.by_project[*id], place);
            }
        }
    }
    // Sorting after the loop keeps the pass a single walk; the instants come out ascending
    // whatever the scan order.
    std::sort(facts.instants.begin(), facts.instants.end());
    std::sort(all_days.begin(), all_days.end());
    // Run-length counts of the sorted days: days [5, 5, 7] give day_counts [(5, 2), (7, 1)], and
    // then days [5, 7].
    for (std::int64_t day : all_days) {
        if (facts.day_counts.empty() || facts.day_counts.back().first != day)
            facts.day_counts.emplace_back(day, 0);
        ++facts.day_counts.back().second;
    }
    facts.days.reserve(facts.day_counts.size());
    for (const auto& [day, count] : facts.day_counts)
        facts.days.push_back(day);
    facts.moods = service::GamificationService::compute_mood_stats(interactions);
    return facts;
}

}  // namespace

// The memo key holds only the interaction mark, so these facts are reused until the interactions
// change.
std::shared_ptr<const InteractionFacts> interactions(const common::ScannedWorkspace& workspace) {
    return workspace.remembered<InteractionFacts>({workspace.marks().of(EntityKind::Interaction)},
                                                  [&] { return derive(workspace); });
}

std::shared_ptr<const RelationshipFacts> relationships(const common::ScannedWorkspace& workspace) {
    return workspace.remembered<RelationshipFacts>(
        {workspace.marks().of(EntityKind::Relationship)}, [&] {
            RelationshipFacts facts;
            const auto& relationships = workspace.of_kind(EntityKind::Relationship);
            for (std::uint32_t place = 0; place < relationships.size(); ++place) {
                const auto source = common::uuid_field(*relationships[place], "source_person_id");
                const auto target = common::uuid_field(*relationships[place], "target_person_id");
                // A relationship whose two ends share one number is added twice in a row for the
                // same place, and add keeps it once.
                if (source)
                    add(facts.by_end_number[common::local_id(*source)], place);
                if (target)
                    add(facts.by_end_number[common::local_id(*target)], place);
            }
            return facts;
        });
}

}  // namespace kithward_lib::commands::scan_facts
