// The relationship commands: a relationship links a source person to a target person with
// a free-text relation type, a strength, a direction and notes. This module lists them
// (all, or those of one person), creates, updates and deletes them. Person ends are stored
// as canonical UUID text and read as UUID text only (never as an integer); an end that
// does not parse reads as the number 0 and resolves to no person. Ends are resolved
// through the scan's id index, so a list costs one lookup per end.
// Handlers run on the command thread; each starts from a fresh scan and keeps no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/shared/briefs.hpp"
#include "app/commands/shared/common.hpp"
#include "app/dispatch/args.hpp"
#include "app/dispatch/error.hpp"
#include "app/state/app_state.hpp"
#include "core/json/json.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::relationships {

namespace json = kithward_core::json;

// The organization of a person brief: part of the reply's shape, never filled.
using PersonBriefOrg = briefs::OrganizationBrief;

// A person at one end of a relationship.
using PersonBrief = briefs::PersonTitleBrief;

// The direction of a relationship that stores none (or an empty one).
inline constexpr std::string_view kDefaultDirection = "undirected";

// The persons a relationship links, by number: 0 when the stored reference does not parse.
struct RelationshipEnds {
    std::int64_t source_person_id = 0;
    std::int64_t target_person_id = 0;

    bool operator==(const RelationshipEnds&) const = default;
};
constexpr auto relationship_end_fields() {
    using E = RelationshipEnds;
    return common::fields(
        field("source_person_id", &E::source_person_id).stored_as(common::Stored::Link),
        field("target_person_id", &E::target_person_id).stored_as(common::Stored::Link));
}

// What the tie is: the same keys in every relationship record.
struct RelationshipKind {
    std::string relation_type;
    std::int64_t strength = 3;
    std::string direction{kDefaultDirection};

    bool operator==(const RelationshipKind&) const = default;
};
constexpr auto relationship_kind_fields() {
    using K = RelationshipKind;
    return common::fields(field("relation_type", &K::relation_type),
                          field("strength", &K::strength),
                          field("direction", &K::direction).stored_as(common::Stored::TextOrMade));
}

struct Relationship : RelationshipEnds, RelationshipKind, common::Stamps {
    std::int64_t id = 0;
    std::optional<std::string> notes;
    std::optional<std::int64_t> evidence_interaction_id;
    std::optional<PersonBrief> source_person;  // none when the end resolves to no person
    std::optional<PersonBrief> target_person;

    bool operator==(const Relationship&) const = default;
};
constexpr auto record_fields(std::type_identity<Relationship>) {
    using R = Relationship;
    return common::fields(field("id", &R::id), relationship_end_fields(),
                          relationship_kind_fields(), field("notes", &R::notes),
                          field("evidence_interaction_id", &R::evidence_interaction_id),
                          common::stamp_fields(), field("source_person", &R::source_person),
                          field("target_person", &R::target_person));
}

// A relationship seen from one of its persons.
struct PersonRelationship : RelationshipKind, common::Stamps {
    std::int64_t id = 0;
    PersonBrief other_person;
    std::optional<std::string> notes;

    bool operator==(const PersonRelationship&) const = default;
};
constexpr auto record_fields(std::type_identity<PersonRelationship>) {
    using R = PersonRelationship;
    return common::fields(
        field("id", &R::id), relationship_kind_fields(),
        field("other_person", &R::other_person).stored_as(common::Stored::Derived),
        field("notes", &R::notes), common::stamp_fields());
}

// The "payload" of create and update; the person ids are entity numbers.
struct RelationshipPayload : RelationshipEnds {
    std::string relation_type;
    std::optional<std::int64_t> strength;
    std::optional<std::string> direction;
    std::optional<std::string> notes;
};
constexpr auto record_fields(std::type_identity<RelationshipPayload>) {
    using R = RelationshipPayload;
    return common::fields("RelationshipPayload", relationship_end_fields(),
                          field("relation_type", &R::relation_type),
                          field("strength", &R::strength), field("direction", &R::direction),
                          field("notes", &R::notes));
}

// The record of a relationship document, its ends resolved against `workspace`.
Relationship doc_to_relationship(const kithward_core::workspace::EntityDocument& document,
                                 const common::ScannedWorkspace& workspace);

// "list_relationships", in ASCII JSON. Not paged: every match, with "total" and "limit" the
// number of items and "offset" 0. The records are
// kept per scan and brought up to date after a write of relationships or persons; the reply
// without a filter is kept whole.
CommandResult<common::ReplyText> list_relationships_reply(std::optional<std::int64_t> person_id,
                                                          const AppState& state);
CommandResult<std::vector<PersonRelationship>> list_person_relationships(std::int64_t person_id,
                                                                         const AppState& state);
CommandResult<common::MutationResult<Relationship>> create_relationship(RelationshipPayload payload,
                                                                        const AppState& state);
CommandResult<common::MutationResult<Relationship>> update_relationship(std::int64_t id,
                                                                        RelationshipPayload payload,
                                                                        const AppState& state);
CommandResult<common::MutationResult<>> delete_relationship(std::int64_t id, const AppState& state);

}  // namespace kithward_lib::commands::relationships
