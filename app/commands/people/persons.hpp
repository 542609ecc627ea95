// The person commands of the page and the person rules other modules reuse. A person is
// one Markdown file in "people"; its social accounts live twice in it, as the list
// "social_accounts" and as the legacy single handles "wechat", "telegram" and "whatsapp",
// and every write keeps the two in step.
//   - Records: PersonRead (the full person), PersonListItem (a row of lists and of the
//     today overview), PersonRow (a row of "list_persons") and SocialAccount, mapped from documents
//     by doc_to_read, doc_to_list_item and read_social_accounts. The mappings never fail.
//   - Reads: "get_person", "list_persons" (filter_by_query, then one page).
//   - Writes: "create_person", "update_person", "delete_person" and
//     "batch_update_persons", built from the payload rules apply_person_payload and
//     apply_person_references, and written against the version current_person_version
//     reads (which refuses a stored file that changed since the scan). How the arguments
//     are read and a payload becomes a mutation is in person_payload.cpp.
// Threading: handlers run on the command thread; they keep no state, and take the
// workspace service's lock only inside its own calls (scan, version read, each write).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/commands/domain/social_accounts.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "app/commands/scan/last_contacts.hpp"
#include "app/commands/shared/briefs.hpp"
#include "app/commands/shared/common.hpp"
#include "app/dispatch/args.hpp"
#include "app/dispatch/error.hpp"
#include "app/state/app_state.hpp"
#include "core/json/json.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::persons {

namespace json = kithward_core::json;
using common::MutationResult;
using common::PaginatedResponse;

// Messages of the person commands.
inline constexpr std::string_view kPersonNotFound = "人物不存在。";
inline constexpr std::string_view kPersonGone = "人物不存在或已被删除。";
inline constexpr std::string_view kPersonNameBlank = "人员姓名不能为空。";

// A person's social accounts and how they are read (domain/social_accounts.hpp).
using domain::kLegacyHandles;
using domain::normalize_social_accounts;
using domain::read_social_accounts;
using domain::SocialAccount;

// The importance, closeness and trust level of a person that stores none.
inline constexpr std::int64_t kDefaultLevel = 3;

// ---------------------------------------------------------------------------------------
// Records.

// Declared shapes of the person records' "organization" and "tags"; no path fills them
// yet, so they are written as null and [].
using OrganizationBrief = briefs::OrganizationBrief;

using TagItem = briefs::TagItem;

// The runs of keys that the person records and payloads share, each a base of the records
// that hold it and described once beside it.

// The handles by which a person is reached.
struct PersonContacts {
    std::optional<std::string> avatar;
    std::optional<std::string> nickname;
    std::optional<std::string> phone;
    std::optional<std::string> wechat;
    std::optional<std::string> email;
    std::optional<std::string> telegram;
    std::optional<std::string> whatsapp;
};
constexpr auto person_contact_fields() {
    using C = PersonContacts;
    return common::fields(field("avatar", &C::avatar), field("nickname", &C::nickname),
                          field("phone", &C::phone), field("wechat", &C::wechat),
                          field("email", &C::email), field("telegram", &C::telegram),
                          field("whatsapp", &C::whatsapp));
}

// Where the person lives and works, and what the person is to the user.
struct PersonPlace {
    std::optional<std::string> city;
    std::optional<std::int64_t> organization_id;
    std::optional<std::string> title;
    std::optional<std::string> relationship_type;
};
constexpr auto person_place_fields() {
    using P = PersonPlace;
    return common::fields(
        field("city", &P::city),
        field("organization_id", &P::organization_id).stored_as(common::Stored::Reference),
        field("title", &P::title), field("relationship_type", &P::relationship_type));
}

// What the user keeps in mind about the person.
struct PersonNotes {
    std::optional<std::string> source;
    std::optional<std::string> notes;
    std::optional<std::string> preferences;
    std::optional<std::string> cautions;
    std::optional<std::string> birthday;
    std::optional<std::string> anniversary;
};
constexpr auto person_note_fields() {
    using N = PersonNotes;
    return common::fields(field("source", &N::source), field("notes", &N::notes),
                          field("preferences", &N::preferences), field("cautions", &N::cautions),
                          field("birthday", &N::birthday), field("anniversary", &N::anniversary));
}

// What every row that shows a person holds (the lists, the today overview, the tag
// profile), each in the order of its own keys.
struct PersonCard : PersonContacts, PersonPlace {
    std::int64_t id = 0;
    std::string name;
    bool is_starred = false;
    std::int64_t importance = kDefaultLevel;
    std::optional<std::string> last_contact_at;
    std::optional<std::string> next_follow_up_at;
    std::string updated_at;
    std::optional<OrganizationBrief> organization;
};

// A person in the lists and the today overview.
struct PersonListItem : PersonCard {
    std::string entity_id;
    std::vector<SocialAccount> social_accounts;
    std::optional<std::string> created_at;
    std::vector<TagItem> tags;
};

// The keys every person record starts with, in order.
constexpr auto person_leading_fields() {
    using P = PersonListItem;
    return common::fields(
        field("id", &P::id), field("entity_id", &P::entity_id).stored_as(common::Stored::EntityId),
        field("name", &P::name), person_contact_fields(),
        field("social_accounts", &P::social_accounts).stored_as(common::Stored::Derived),
        person_place_fields(), field("is_starred", &P::is_starred),
        field("importance", &P::importance));
}

// The keys every person record ends with (before the full record's "tag_ids").
constexpr auto person_closing_fields() {
    using P = PersonListItem;
    return common::fields(field("last_contact_at", &P::last_contact_at),
                          field("next_follow_up_at", &P::next_follow_up_at),
                          field("created_at", &P::created_at),
                          field("updated_at", &P::updated_at).stored_as(common::Stored::UpdateTime),
                          field("organization", &P::organization),
                          field("tags", &P::tags).stored_as(common::Stored::Derived));
}

constexpr auto record_fields(std::type_identity<PersonListItem>) {
    return common::fields(person_leading_fields(), person_closing_fields());
}

// A row of "list_persons": the list item and what the person's reminders say, read from
// the reminders kept by person beside the scan: how many are pending (overdue ones
// included) and the earliest due time among them (none when none has one).
struct PersonRow : PersonListItem {
    std::int64_t pending_reminder_count = 0;
    std::optional<std::string> next_reminder_at;
};
constexpr auto record_fields(std::type_identity<PersonRow>) {
    using P = PersonRow;
    return common::fields(
        record_fields(std::type_identity<PersonListItem>{}),
        field("pending_reminder_count", &P::pending_reminder_count)
            .stored_as(common::Stored::Derived),
        field("next_reminder_at", &P::next_reminder_at).stored_as(common::Stored::Derived));
}

// The full person: a list item with the levels, the notes and the tags' numbers.
struct PersonRead : PersonListItem, PersonNotes {
    std::int64_t closeness = kDefaultLevel;
    std::int64_t trust_level = kDefaultLevel;
    std::vector<std::int64_t> tag_ids;
};

// Every key, absent values as null.
constexpr auto record_fields(std::type_identity<PersonRead>) {
    using P = PersonRead;
    return common::fields(person_leading_fields(), field("closeness", &P::closeness),
                          field("trust_level", &P::trust_level), person_note_fields(),
                          person_closing_fields(),
                          field("tag_ids", &P::tag_ids).stored_as(common::Stored::Reference));
}

// ---------------------------------------------------------------------------------------
// Document mappings (never fail; unreadable values fall back to null, "", false, 3, []).

PersonRead doc_to_read(const core_ws::EntityDocument& document);
PersonListItem doc_to_list_item(const core_ws::EntityDocument& document);

// The brief of the organization the person's "organization_id" names (by id text or
// number), looked up in `workspace`; none when it finds none.
std::optional<OrganizationBrief> organization_brief(const common::ScannedWorkspace& workspace,
                                                    const core_ws::EntityDocument& person);
// A person named with the title and organization (relationship ends, the other person of a
// relationship, the today overview's project people).
briefs::PersonTitleBrief title_brief(const common::ScannedWorkspace& workspace,
                                     const core_ws::EntityDocument& person);

// Person documents mapped with what the rest of the scan says of them: "last_contact_at"
// as scan_facts::LastContacts::text_of gives it, the organization the person belongs to
// as its brief (none when the reference finds no organization) and the tags "tag_ids"
// names that exist, in the stored order. The last contacts come from the interactions'
// facts kept beside the scan and the rest is one lookup each, so mapping a page costs the
// page. Lives no longer than the scan it was made from. Not thread-safe.
class Mapper {
  public:
    explicit Mapper(const common::ScannedWorkspace& workspace);

    PersonListItem list_item(const core_ws::EntityDocument& person) const;
    PersonRead read(const core_ws::EntityDocument& person) const;
    std::optional<OrganizationBrief> organization(const core_ws::EntityDocument& person) const;
    std::vector<TagItem> tags(const core_ws::EntityDocument& person) const;
    const scan_facts::LastContacts& last_contacts() const { return last_contacts_; }

  private:
    const common::ScannedWorkspace* workspace_;
    scan_facts::LastContacts last_contacts_;
};

// ---------------------------------------------------------------------------------------
// Arguments.

struct PersonQuery : common::PageQuery {
    std::optional<std::int64_t> organization_id;
    std::optional<std::string> relationship_type;
    std::optional<bool> is_starred;
    // Only persons without a last contact (Mapper) since domain::kStaleAfterSeconds before now.
    std::optional<bool> stale_only;
    std::optional<std::int64_t> min_importance;
    std::optional<std::int64_t> tag_id;  // accepted, filters nothing
    std::optional<std::string> city;
};

// The star and the levels as a write changes them: what is not sent stays as stored.
struct PersonLevelChanges {
    std::optional<bool> is_starred;
    std::optional<std::int64_t> importance;
    std::optional<std::int64_t> closeness;
    std::optional<std::int64_t> trust_level;
};
constexpr auto person_level_change_fields() {
    using L = PersonLevelChanges;
    return common::fields(field("is_starred", &L::is_starred), field("importance", &L::importance),
                          field("closeness", &L::closeness), field("trust_level", &L::trust_level));
}

struct PersonPayload : PersonContacts, PersonPlace, PersonLevelChanges, PersonNotes {
    std::string name;
    std::optional<std::vector<SocialAccount>> social_accounts;
    std::optional<std::string> next_follow_up_at;
    std::optional<std::vector<std::int64_t>> tag_ids;
    std::vector<std::string> clear_fields;
};

struct PersonBatchPayload : PersonPlace, PersonLevelChanges {
    std::vector<std::int64_t> person_ids;
    std::optional<std::vector<std::int64_t>> add_tag_ids;
    std::optional<std::vector<std::int64_t>> remove_tag_ids;
    std::optional<bool> delete_;  // the key "delete"
    // Where the persons were met; described last, so a payload read as an array keeps the
    // places of the keys before it.
    std::optional<std::string> source;
};

// A person a batch edit left as it was, and why, for the page to name.
struct PersonBatchSkip {
    std::int64_t id = 0;
    std::optional<std::string> name;  // none when the number names no person
    std::string reason;               // the refusal's own sentence
};
constexpr auto record_fields(std::type_identity<PersonBatchSkip>) {
    using S = PersonBatchSkip;
    return common::fields(field("id", &S::id), field("name", &S::name),
                          field("reason", &S::reason));
}

struct PersonBatchResult {
    std::int64_t requested = 0;
    std::int64_t updated = 0;
    std::int64_t skipped = 0;
    // In the order they were asked for; none (the key left out) when none was skipped.
    std::optional<std::vector<PersonBatchSkip>> skipped_persons;
};
constexpr auto record_fields(std::type_identity<PersonBatchResult>) {
    using P = PersonBatchResult;
    return common::fields(field("requested", &P::requested), field("updated", &P::updated),
                          field("skipped", &P::skipped),
                          common::field_if_present("skipped_persons", &P::skipped_persons));
}

// Readers of the JSON arguments (object, or array in the order of the keys). Their faults
// name "struct SocialAccount", "struct PersonQuery", "struct PersonPayload" and
// "struct PersonBatchPayload".
constexpr auto record_fields(std::type_identity<PersonQuery>) {
    using P = PersonQuery;
    return common::page_query_fields(
        "PersonQuery", field("organization_id", &P::organization_id),
        field("relationship_type", &P::relationship_type), field("is_starred", &P::is_starred),
        field("stale_only", &P::stale_only), field("min_importance", &P::min_importance),
        field("tag_id", &P::tag_id), field("city", &P::city));
}
constexpr auto record_fields(std::type_identity<PersonPayload>) {
    using P = PersonPayload;
    return common::fields("PersonPayload", field("name", &P::name), person_contact_fields(),
                          field("social_accounts", &P::social_accounts), person_place_fields(),
                          person_level_change_fields(), person_note_fields(),
                          field("next_follow_up_at", &P::next_follow_up_at),
                          field("tag_ids", &P::tag_ids),
                          common::field_or_default("clear_fields", &P::clear_fields));
}
constexpr auto record_fields(std::type_identity<PersonBatchPayload>) {
    using P = PersonBatchPayload;
    return common::fields("PersonBatchPayload", field("person_ids", &P::person_ids),
                          field("relationship_type", &P::relationship_type),
                          field("organization_id", &P::organization_id), field("city", &P::city),
                          field("title", &P::title), person_level_change_fields(),
                          field("add_tag_ids", &P::add_tag_ids),
                          field("remove_tag_ids", &P::remove_tag_ids), field("delete", &P::delete_),
                          field("source", &P::source));
}

// ---------------------------------------------------------------------------------------
// Person rules shared with the other writers of persons (archives, contact import).

// Whether a person document passes every filter the query gives.
bool filter_by_query(const core_ws::EntityDocument& document, const PersonQuery& query);

// The creation of a person, as every creation starts (common::new_entity_mutation), with
// "name" set to the trimmed name, "importance" kDefaultLevel and the empty body. A name
// that is blank after trimming fails with validation kPersonNameBlank.
CommandResult<core_ws::EntityMutation> new_person_mutation(const kithward_core::Uuid& writer,
                                                           std::string_view name,
                                                           kithward_core::time::Timestamp now);

// Copies the payload into the mutation: the trimmed name when not blank; the seventeen
// optional texts trimmed (a blank one removes its field); is_starred; the three levels
// bounded to 1..5; the normalised social-account list with the three legacy handles
// rewritten from it; then clear_fields. Never fails.
void apply_person_payload(core_ws::EntityMutation& mutation, const PersonPayload& payload);

// Turns the payload's organization and tag numbers into stored references through the
// scan's index: an organization number that finds nothing leaves the field as it is;
// tag numbers that find nothing are dropped, and an empty result removes "tag_ids".
void apply_person_references(core_ws::EntityMutation& mutation, const PersonPayload& payload,
                             const common::ScannedWorkspace& workspace);

// The whole change of an update, steps after the lookup: the mutation built from the
// scanned document (revision raised, `now`, `writer`), the legacy handles merged into the
// list when the payload names one but gives no list, the payload and its references
// applied, and the stored elements of "social_accounts" that cannot be read kept behind
// any list the update writes.
core_ws::EntityMutation person_update_mutation(const core_ws::EntityDocument& scanned,
                                               PersonPayload payload,
                                               const common::ScannedWorkspace& workspace,
                                               const kithward_core::Uuid& writer,
                                               kithward_core::time::Timestamp now);

// The change "batch_update_persons" makes to one person: the mutation built from the
// scanned document (revision raised, `now`, `writer`) with the batch's texts as sent, its
// organization reference (a number that finds none keeps the stored one), starred flag and
// bounded levels, and its tags added and removed on the stored list (no tag twice by an
// addition, the stored order kept, a tag both added and removed left as stored).
core_ws::EntityMutation person_batch_mutation(const core_ws::EntityDocument& scanned,
                                              const PersonBatchPayload& payload,
                                              const common::ScannedWorkspace& workspace,
                                              const kithward_core::Uuid& writer,
                                              kithward_core::time::Timestamp now);

// The stored version of the scanned person that a write must match, read straight from
// storage. A stored file that still has the scanned revision but other content (edited by
// hand since the scan) answers the outbox's conflict error, so the change built from the
// scan never overwrites it.
CommandResult<core_ws::EntityVersion> current_person_version(
    const AppState& state, const core_ws::EntityDocument& scanned);

// ---------------------------------------------------------------------------------------
// Handlers.

CommandResult<PaginatedResponse<PersonRow>> list_persons(std::optional<PersonQuery> query,
                                                         const AppState& state);
// "list_persons" after its scan: the filtered persons in address-book order of their names
// (text::name_sort_key; by id among equal names), one page of them mapped. The text search
// and the order read the kept list facts (list_facts::persons), the tag filter the persons
// kept by tag (scan_facts::tagged).
PaginatedResponse<PersonRow> list_persons_in(const common::ScannedWorkspace& workspace,
                                             const PersonQuery& query);
CommandResult<PersonRead> get_person(std::int64_t id, const AppState& state);
CommandResult<MutationResult<PersonRead>> create_person(PersonPayload payload,
                                                        const AppState& state);
CommandResult<MutationResult<PersonRead>> update_person(std::int64_t id, PersonPayload payload,
                                                        const AppState& state);
CommandResult<MutationResult<>> delete_person(std::int64_t id, const AppState& state);
CommandResult<MutationResult<PersonBatchResult>> batch_update_persons(PersonBatchPayload payload,
                                                                      const AppState& state);

}  // namespace kithward_lib::commands::persons
