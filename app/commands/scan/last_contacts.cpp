/*
 * Answers when a person was last in touch by taking the later of two instants: the one parsed from
 * the person's own "last_contact_at" text and the newest one that the interaction facts, fetched
 * from the workspace at construction, file under the person's id. The facts are only read, never
 * written.
 */
#include "app/commands/scan/last_contacts.hpp"

namespace kithward_lib::commands::scan_facts {

namespace {

using core_ws::EntityDocument;
using kithward_core::Uuid;

std::optional<time::Timestamp> parse_instant(std::string_view text) {
    auto parsed = time::parse_rfc3339(text);
    return parsed ? std::optional<time::Timestamp>(*parsed) : std::nullopt;
}

}  // namespace

LastContacts::LastContacts(const common::ScannedWorkspace& workspace)
    : facts_(interactions(workspace)) {}

std::optional<time::Timestamp> LastContacts::stored_of(const EntityDocument& person) {
    if (const auto* text = common::string_field(person, "last_contact_at")) {
        return parse_instant(*text);
    }
    return std::nullopt;
}

std::optional<time::Timestamp> LastContacts::of(const Uuid& person,
                                                std::optional<time::Timestamp> stored) const {
    auto it = facts_->last_contact.find(person);
    // An interaction wins only when strictly later, so on a tie the stored instant is returned.
    if (it != facts_->last_contact.end() && (!stored || *stored < it->second)) {
        return it->second;
    }
    return stored;
}

std::optional<std::string> LastContacts::text_of(const EntityDocument& person) const {
    const auto* text = common::string_field(person, "last_contact_at");
    const auto stored = text != nullptr ? parse_instant(*text) : std::nullopt;
    auto it = facts_->last_contact.find(person.envelope.id);
    if (it != facts_->last_contact.end() && (!stored || *stored < it->second))
        return time::format_offset(it->second);
    // Text that failed to parse has no stored instant to compare, yet is still returned as written
    // when no interaction gives one.
    if (text != nullptr && !text->empty())
        return text->str();
    return std::nullopt;
}

std::optional<time::Timestamp> LastContacts::of(const EntityDocument& person) const {
    return of(person.envelope.id, stored_of(person));
}

bool LastContacts::is_stale(const EntityDocument& person, time::Timestamp cutoff) const {
    const auto last = of(person);
    // A person with neither source counts as stale.
    return !last || *last < cutoff;
}

}  // namespace kithward_lib::commands::scan_facts
