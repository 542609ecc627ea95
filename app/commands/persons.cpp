/*
 * Implements the person commands: reading person documents into list and detail records, filtering
 * and searching for the list, and building the mutations that create, update, delete and
 * batch-edit persons. Every handler starts from one workspace scan and hands its mutation to the
 * common write helpers. Social accounts live as a list beside single wechat, telegram and whatsapp
 * handle fields: reads merge the handles into the list, and writes rewrite the handles from the
 * list. An update runs in a fixed order: handles merge into the payload, then payload and
 * references apply, then unreadable stored accounts are appended.
 */
#include "app/commands/persons.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/services/person_service.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::persons {

namespace {

using common::array_field;
using common::get_bool;
using common::get_i64_def;
using common::get_opt_str;
using common::get_reference_local_id;
using common::get_reference_local_ids;
using common::get_str_def;
using common::reply_json;
using core_ws::EntityKind;
using kithward_core::text::to_lower;
using kithward_core::text::trim_white_space;

// The platforms that also have a single-handle field of their own name, in the order in
// which reads append them and writes rewrite them.
constexpr std::array<std::string_view, 3> kLegacyHandles = {"wechat", "telegram", "whatsapp"};

// The optional texts of a payload, in the order the payload applies them.
constexpr std::array<std::string_view, 17> kTextFields = {"avatar",
                                                          "nickname",
                                                          "phone",
                                                          "wechat",
                                                          "email",
                                                          "telegram",
                                                          "whatsapp",
                                                          "city",
                                                          "title",
                                                          "relationship_type",
                                                          "source",
                                                          "notes",
                                                          "preferences",
                                                          "cautions",
                                                          "birthday",
                                                          "anniversary",
                                                          "next_follow_up_at"};

// The fields "clear_fields" may remove; any other name is ignored.
constexpr std::array<std::string_view, 18> kClearable = {"avatar",
                                                         "nickname",
                                                         "phone",
                                                         "wechat",
                                                         "email",
                                                         "telegram",
                                                         "whatsapp",
                                                         "city",
                                                         "organization_id",
                                                         "title",
                                                         "relationship_type",
                                                         "source",
                                                         "notes",
                                                         "preferences",
                                                         "cautions",
                                                         "birthday",
                                                         "anniversary",
                                                         "next_follow_up_at"};

// Fallback for importance, closeness and trust_level when a document lacks them. It lies inside
// the 1 to 5 range that bounded_level enforces on writes.
constexpr std::int64_t kDefaultLevel = 3;

// Maps a field name to the payload member so the field lists can drive loops. Every name in
// kTextFields has a branch. An unknown name returns the static empty optional, so the returned
// reference stays valid after the call.
const std::optional<std::string>& payload_text(const PersonPayload& payload,
                                               std::string_view field) {
    static const std::optional<std::string> kNone;
    if (field == "avatar")
        return payload.avatar;
    if (field == "nickname")
        return payload.nickname;
    if (field == "phone")
        return payload.phone;
    if (field == "wechat")
        return payload.wechat;
    if (field == "email")
        return payload.email;
    if (field == "telegram")
        return payload.telegram;
    if (field == "whatsapp")
        return payload.whatsapp;
    if (field == "city")
        return payload.city;
    if (field == "title")
        return payload.title;
    if (field == "relationship_type")
        return payload.relationship_type;
    if (field == "source")
        return payload.source;
    if (field == "notes")
        return payload.notes;
    if (field == "preferences")
        return payload.preferences;
    if (field == "cautions")
        return payload.cautions;
    if (field == "birthday")
        return payload.birthday;
    if (field == "anniversary")
        return payload.anniversary;
    if (field == "next_follow_up_at")
        return payload.next_follow_up_at;
    return kNone;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    // Exact, case-sensitive match against the names in the payload's clear list.
    return std::ranges::find(names, name) != names.end();
}

json::Value social_accounts_json(const std::vector<SocialAccount>& accounts) {
    json::Array array;
    array.reserve(accounts.size());
    for (const SocialAccount& account : accounts) {
        // Stored as an object, so its keys are written sorted like the rest of the file.
        json::Object object;
        // The label key is written only when a label is present, so an account without one stores
        // just platform and account.
        object.emplace("platform", account.platform);
        object.emplace("account", account.account);
        if (account.label) {
            object.emplace("label", *account.label);
        }
        array.emplace_back(std::move(object));
    }
    return array;
}

// The fields PersonRead and PersonListItem share, read once.
template <typename Record>
void fill_common(Record& record, const core_ws::EntityDocument& document) {
    record.id = common::local_id(document.envelope.id);
    record.entity_id = document.envelope.id.to_string();
    record.name = get_str_def(document, "name");
    record.avatar = get_opt_str(document, "avatar");
    record.nickname = get_opt_str(document, "nickname");
    record.phone = get_opt_str(document, "phone");
    record.wechat = get_opt_str(document, "wechat");
    record.email = get_opt_str(document, "email");
    record.telegram = get_opt_str(document, "telegram");
    record.whatsapp = get_opt_str(document, "whatsapp");
    // Includes the legacy handle fields that the list lacks, so list and detail views show one
    // merged list.
    record.social_accounts = read_social_accounts(document);
    record.city = get_opt_str(document, "city");
    record.organization_id = get_reference_local_id(document, "organization_id");
    record.title = get_opt_str(document, "title");
    record.relationship_type = get_opt_str(document, "relationship_type");
    record.is_starred = get_bool(document, "is_starred");
    record.importance = get_i64_def(document, "importance", kDefaultLevel);
    record.last_contact_at = get_opt_str(document, "last_contact_at");
    record.next_follow_up_at = get_opt_str(document, "next_follow_up_at");
    record.created_at = get_opt_str(document, "created_at");
    // Taken from the common helper rather than the raw field.
    record.updated_at = common::record_updated_at(document);
}

// Text search of "list_persons": the lower-cased query in the lower-cased name, nickname,
// WeChat handle, e-mail, notes or any social account; or the query as given in the phone.
// One buffer serves every lower-casing of a search.
class TextSearch {
  public:
    // query_ is a view, so the caller's query text must outlive this object. Both users pass the
    // text held in the PersonQuery they were given.
    explicit TextSearch(std::string_view query) : query_(query), lowered_(to_lower(query)) {}

    bool matches(const core_ws::EntityDocument& document) {
        // An empty lowered query matches every document before any field is read.
        if (lowered_.empty()) {
            return true;
        }
        for (std::string_view key : {"name", "nickname", "wechat", "email", "notes"}) {
            const std::string* text = common::string_field(document, key);
            if (text != nullptr && contains_lowered(*text)) {
                return true;
            }
        }
        // Read through read_social_accounts, so the search also covers merged legacy handles.
        // Platforms are already lower-cased by normalization, and labels are searched as well.
        for (const SocialAccount& account : read_social_accounts(document)) {
            if (contains_lowered(account.account) || contains_lowered(account.platform) ||
                (account.label && contains_lowered(*account.label))) {
                return true;
            }
        }
        const std::string* text = common::string_field(document, "phone");
        // The phone is searched with the query as given, case and all, so a query such as "+86" is
        // found as typed.
        return text != nullptr && text->find(query_) != std::string::npos;
    }

  private:
    // Reuses buffer_ for each field so a search does not allocate one lowered copy per field.
    bool contains_lowered(std::string_view text) {
        buffer_.clear();
        kithward_core::text::append_lower(buffer_, text);
        return buffer_.find(lowered_) != std::string::npos;
    }

    std::string_view query_;
    std::string lowered_;
    std::string buffer_;
};

bool equals_text(const core_ws::EntityDocument& document, std::string_view key,
                 const std::string& wanted) {
    const std::string* text = common::string_field(document, key);
    // A missing or empty stored text never matches, so a filter asking for an empty string
    // excludes every person.
    return text != nullptr && !text->empty() && *text == wanted;
}

// The elements of the stored list that do not read as a SocialAccount, in stored order.
json::Array unreadable_social_accounts(const core_ws::EntityDocument& document) {
    // Uses the same reader as read_social_accounts, so "unreadable" here means exactly the
    // elements that reader skips.
    json::Array kept;
    if (const json::Array* stored = array_field(document, "social_accounts")) {
        for (const json::Value& element : *stored) {
            if (!read_social_account(element)) {
                kept.push_back(element);
            }
        }
    }
    return kept;
}

// Update step: a handle named in the payload (given, or cleared) without a list of its
// own changes the person's list, so the list is rebuilt from the stored one and the
// payload carries it.
void merge_legacy_handles(const core_ws::EntityDocument& scanned, PersonPayload& payload) {
    // A payload that brings its own list wins, and the handle fields then follow that list in
    // apply_person_payload.
    if (payload.social_accounts) {
        return;
    }
    // Starts from the merged read, stored list plus legacy handles. For example, stored
    // [wechat:old, telegram:t] with payload wechat " abc " becomes [telegram:t, wechat:abc].
    std::vector<SocialAccount> accounts = read_social_accounts(scanned);
    bool touched = false;
    for (std::string_view platform : kLegacyHandles) {
        const std::optional<std::string>& given = payload_text(payload, platform);
        if (!given && !contains(payload.clear_fields, platform)) {
            continue;
        }
        touched = true;
        // Every entry of a named platform goes, so a cleared handle or one given as blank leaves
        // the platform out of the list.
        std::erase_if(accounts, [&](const SocialAccount& a) { return a.platform == platform; });
        if (given) {
            std::string_view trimmed = trim_white_space(*given);
            if (!trimmed.empty()) {
                accounts.push_back({std::string(platform), std::string(trimmed), std::nullopt});
            }
        }
    }
    // The list is set only when some handle was named, so an update that touches no handle leaves
    // the stored list alone.
    if (touched) {
        payload.social_accounts = std::move(accounts);
    }
}

// A list the update writes replaces what the page could see; elements it could not see
// (unreadable ones, skipped by read_social_accounts) stay in the file behind it.
void keep_unreadable_social_accounts(const core_ws::EntityDocument& scanned,
                                     const PersonPayload& payload,
                                     core_ws::EntityMutation& mutation) {
    // Runs after apply_person_payload, because it reads the list that step put in the mutation and
    // appends to it.
    if (!payload.social_accounts) {
        return;
    }
    json::Array kept = unreadable_social_accounts(scanned);
    if (kept.empty()) {
        return;
    }
    json::Array merged;
    auto it = mutation.fields.find("social_accounts");
    // When the payload emptied the list, no array is set, so merged starts empty and only the
    // unreadable elements are written.
    if (it != mutation.fields.end()) {
        if (const json::Value* set = it->second.if_set(); set != nullptr && set->is_array()) {
            merged = *set->if_array();
        }
    }
    merged.insert(merged.end(), std::make_move_iterator(kept.begin()),
                  std::make_move_iterator(kept.end()));
    mutation.set_field("social_accounts", std::move(merged));
}

// Batch tags: removes the references whose number is listed, then appends the tags whose
// number finds one and is not referenced yet. Elements that are not references stay.
void apply_batch_tags(core_ws::EntityMutation& mutation, const core_ws::EntityDocument& scanned,
                      const PersonBatchPayload& payload,
                      const common::ScannedWorkspace& workspace) {
    // With neither list given, the stored tags are left untouched.
    if (!payload.add_tag_ids && !payload.remove_tag_ids) {
        return;
    }
    json::Array tags;
    if (const json::Array* stored = array_field(scanned, "tag_ids")) {
        tags = *stored;
    }
    const auto number_of = common::reference_local_id;
    if (payload.remove_tag_ids) {
        // Elements without a reference number never match, so they survive removal.
        std::erase_if(tags, [&](const json::Value& element) {
            auto number = number_of(element);
            return number && std::ranges::find(*payload.remove_tag_ids, *number) !=
                                 payload.remove_tag_ids->end();
        });
    }
    if (payload.add_tag_ids) {
        // Removal runs first, so a number in both lists ends up present when the tag exists.
        // Example: stored [1,2], remove [2], add [2,3,9] with no tag 9 gives [1,2,3]. Each add is
        // checked against tags already held, including earlier adds, so duplicates are not
        // appended.
        for (std::int64_t number : *payload.add_tag_ids) {
            const bool present = std::ranges::any_of(
                tags, [&](const json::Value& element) { return number_of(element) == number; });
            if (present) {
                continue;
            }
            if (auto reference = workspace.reference_to(EntityKind::Tag, number)) {
                tags.emplace_back(std::move(*reference));
            }
        }
    }
    // An empty result removes the field rather than storing an empty array.
    if (tags.empty()) {
        mutation.remove_field("tag_ids");
    } else {
        mutation.set_field("tag_ids", std::move(tags));
    }
}

void apply_batch_fields(core_ws::EntityMutation& mutation, const core_ws::EntityDocument& scanned,
                        const PersonBatchPayload& payload,
                        const common::ScannedWorkspace& workspace) {
    // Texts as sent: the batch editor fills a field for many persons at once and the page
    // already trims what it sends.
    if (payload.relationship_type) {
        mutation.set_field("relationship_type", *payload.relationship_type);
    }
    if (payload.organization_id) {
        // A number that resolves to no organization leaves the stored reference as it was.
        if (auto reference =
                workspace.reference_to(EntityKind::Organization, *payload.organization_id)) {
            mutation.set_field("organization_id", std::move(*reference));
        }
    }
    if (payload.city) {
        mutation.set_field("city", *payload.city);
    }
    if (payload.title) {
        mutation.set_field("title", *payload.title);
    }
    if (payload.is_starred) {
        mutation.set_field("is_starred", *payload.is_starred);
    }
    if (payload.importance) {
        // Levels are clamped like single updates, so a batch cannot store a value outside 1 to 5.
        mutation.set_field("importance", bounded_level(*payload.importance));
    }
    if (payload.closeness) {
        mutation.set_field("closeness", bounded_level(*payload.closeness));
    }
    if (payload.trust_level) {
        mutation.set_field("trust_level", bounded_level(*payload.trust_level));
    }
    // Tags are applied last, after the plain fields.
    apply_batch_tags(mutation, scanned, payload, workspace);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Records.

PersonRead doc_to_read(const core_ws::EntityDocument& document) {
    PersonRead person;
    fill_common(person, document);
    // Closeness and trust fall back to the same default level as importance.
    person.closeness = get_i64_def(document, "closeness", kDefaultLevel);
    person.trust_level = get_i64_def(document, "trust_level", kDefaultLevel);
    person.source = get_opt_str(document, "source");
    person.notes = get_opt_str(document, "notes");
    person.preferences = get_opt_str(document, "preferences");
    person.cautions = get_opt_str(document, "cautions");
    person.birthday = get_opt_str(document, "birthday");
    person.anniversary = get_opt_str(document, "anniversary");
    // Only the local numbers of the stored tag references are returned.
    person.tag_ids = get_reference_local_ids(document, "tag_ids");
    return person;
}

PersonListItem doc_to_list_item(const core_ws::EntityDocument& document) {
    PersonListItem person;
    fill_common(person, document);
    return person;
}

std::vector<SocialAccount> normalize_social_accounts(std::vector<SocialAccount> accounts) {
    std::vector<SocialAccount> normalized;
    normalized.reserve(accounts.size());
    for (SocialAccount& entry : accounts) {
        SocialAccount account;
        // The platform is trimmed and lower-cased, the account only trimmed, and a blank label
        // becomes absent. For example, {" WeChat ", " abc ", "  "} becomes {"wechat", "abc", no
        // label}. Order and duplicates are kept.
        account.platform = to_lower(trim_white_space(entry.platform));
        account.account = std::string(trim_white_space(entry.account));
        if (entry.label) {
            std::string_view label = trim_white_space(*entry.label);
            if (!label.empty()) {
                account.label = std::string(label);
            }
        }
        // An entry whose platform or account is blank after trimming is dropped.
        if (!account.platform.empty() && !account.account.empty()) {
            normalized.push_back(std::move(account));
        }
    }
    return normalized;
}

std::vector<SocialAccount> read_social_accounts(const core_ws::EntityDocument& document) {
    std::vector<SocialAccount> accounts;
    if (const json::Array* stored = array_field(document, "social_accounts")) {
        accounts.reserve(stored->size());
        // An element edited into something unreadable costs only itself, not the list.
        for (const json::Value& element : *stored) {
            if (auto account = read_social_account(element)) {
                accounts.push_back(std::move(*account));
            }
        }
    }
    // Normalized before the handles are merged, so the listed check below compares lower-cased
    // platforms.
    accounts = normalize_social_accounts(std::move(accounts));
    for (std::string_view platform : kLegacyHandles) {
        const std::string* handle = common::string_field(document, platform);
        if (handle == nullptr) {
            continue;
        }
        std::string_view trimmed = trim_white_space(*handle);
        // A list entry for the platform wins over its single field. For example, a list holding
        // telegram plus a wechat field "w" reads as [telegram, wechat:w], and a telegram field is
        // ignored.
        const bool listed = std::ranges::any_of(
            accounts, [&](const SocialAccount& a) { return a.platform == platform; });
        if (!trimmed.empty() && !listed) {
            accounts.push_back({std::string(platform), std::string(trimmed), std::nullopt});
        }
    }
    return accounts;
}

// ---------------------------------------------------------------------------------------
// Arguments.

args::ArgResult<SocialAccount> read_social_account(const json::Value& value) {
    // Each reader is the common record reader for its type.
    return common::read_record<SocialAccount>(value);
}

args::ArgResult<PersonQuery> read_person_query(const json::Value& value) {
    return common::read_record<PersonQuery>(value);
}

args::ArgResult<PersonPayload> read_person_payload(const json::Value& value) {
    return common::read_record<PersonPayload>(value);
}

args::ArgResult<PersonBatchPayload> read_person_batch_payload(const json::Value& value) {
    return common::read_record<PersonBatchPayload>(value);
}

// ---------------------------------------------------------------------------------------
// Person rules.

bool filter_by_query(const core_ws::EntityDocument& document, const PersonQuery& query) {
    // A person without an organization reads as no number, so any organization filter excludes it.
    if (query.organization_id &&
        get_reference_local_id(document, "organization_id") != *query.organization_id) {
        return false;
    }
    if (query.relationship_type &&
        !equals_text(document, "relationship_type", *query.relationship_type)) {
        return false;
    }
    // Only a filter for starred persons narrows the list; is_starred false keeps everyone.
    if (query.is_starred && *query.is_starred && !get_bool(document, "is_starred")) {
        return false;
    }
    // A person without an importance counts as the default level 3 here.
    if (query.min_importance &&
        get_i64_def(document, "importance", kDefaultLevel) < *query.min_importance) {
        return false;
    }
    if (query.city && !equals_text(document, "city", *query.city)) {
        return false;
    }
    // The text search last: it is the one that lower-cases.
    return !query.q || TextSearch(*query.q).matches(document);
}

std::int64_t bounded_level(std::int64_t value) {
    // Out-of-range levels are clamped: 0 becomes 1 and 9 becomes 5.
    return std::clamp<std::int64_t>(value, 1, 5);
}

void apply_person_payload(core_ws::EntityMutation& mutation, const PersonPayload& payload) {
    // A blank or all-space name leaves the stored name unchanged.
    std::string_view name = trim_white_space(payload.name);
    if (!name.empty()) {
        mutation.set_field("name", std::string(name));
    }
    for (std::string_view field : kTextFields) {
        const std::optional<std::string>& given = payload_text(payload, field);
        // An absent field is left as stored, and a given text that trims to nothing removes the
        // field.
        if (!given) {
            continue;
        }
        std::string_view trimmed = trim_white_space(*given);
        if (trimmed.empty()) {
            mutation.remove_field(field);
        } else {
            mutation.set_field(field, std::string(trimmed));
        }
    }
    if (payload.is_starred) {
        mutation.set_field("is_starred", *payload.is_starred);
    }
    if (payload.importance) {
        mutation.set_field("importance", bounded_level(*payload.importance));
    }
    if (payload.closeness) {
        mutation.set_field("closeness", bounded_level(*payload.closeness));
    }
    if (payload.trust_level) {
        mutation.set_field("trust_level", bounded_level(*payload.trust_level));
    }
    // Runs after the text fields, so the handles written from the list override wechat, telegram
    // or whatsapp texts applied above.
    if (payload.social_accounts) {
        std::vector<SocialAccount> accounts = normalize_social_accounts(*payload.social_accounts);
        if (accounts.empty()) {
            mutation.remove_field("social_accounts");
        } else {
            mutation.set_field("social_accounts", social_accounts_json(accounts));
        }
        // The list is the truth; the single handles follow it.
        for (std::string_view platform : kLegacyHandles) {
            auto first = std::ranges::find_if(
                accounts, [&](const SocialAccount& a) { return a.platform == platform; });
            if (first == accounts.end()) {
                // A platform missing from the list removes its handle field, and a listed one sets
                // the handle to the first entry's account.
                mutation.remove_field(platform);
            } else {
                mutation.set_field(platform, first->account);
            }
        }
    }
    // Applied last, so a field both given and listed for clearing ends up removed. Names outside
    // kClearable are ignored.
    for (const std::string& field : payload.clear_fields) {
        if (std::ranges::find(kClearable, field) != kClearable.end()) {
            mutation.remove_field(field);
        }
    }
}

void apply_person_references(core_ws::EntityMutation& mutation, const PersonPayload& payload,
                             const common::ScannedWorkspace& workspace) {
    if (payload.organization_id) {
        // A number that resolves to no organization leaves the field unchanged.
        if (auto reference =
                workspace.reference_to(EntityKind::Organization, *payload.organization_id)) {
            mutation.set_field("organization_id", std::move(*reference));
        }
    }
    if (payload.tag_ids) {
        json::Array tags;
        // Unresolved tag numbers are dropped, order is kept, and if none resolve the field is
        // removed.
        for (std::int64_t number : *payload.tag_ids) {
            if (auto reference = workspace.reference_to(EntityKind::Tag, number)) {
                tags.emplace_back(std::move(*reference));
            }
        }
        if (tags.empty()) {
            mutation.remove_field("tag_ids");
        } else {
            mutation.set_field("tag_ids", std::move(tags));
        }
    }
}

core_ws::EntityMutation person_update_mutation(const core_ws::EntityDocument& scanned,
                                               PersonPayload payload,
                                               const common::ScannedWorkspace& workspace,
                                               const kithward_core::Uuid& writer,
                                               kithward_core::time::Timestamp now) {
    core_ws::EntityMutation mutation = common::update_mutation(scanned, writer, now);
    // The merge must come before apply_person_payload, which writes the merged list and derives
    // the handles from it.
    merge_legacy_handles(scanned, payload);
    apply_person_payload(mutation, payload);
    apply_person_references(mutation, payload, workspace);
    // Must stay last, because it appends to the list the earlier steps set.
    keep_unreadable_social_accounts(scanned, payload, mutation);
    return mutation;
}

CommandResult<core_ws::EntityVersion> current_person_version(
    const AppState& state, const core_ws::EntityDocument& scanned) {
    return common::version_for_update(state, EntityKind::Person, scanned);
}

// ---------------------------------------------------------------------------------------
// Handlers.

CommandResult<PaginatedResponse<PersonListItem>> list_persons(std::optional<PersonQuery> query,
                                                              const AppState& state) {
    const auto workspace = KW_TRY(common::scan_workspace(state));
    // A missing query means no filters and the default page.
    return list_persons_in(workspace, query.value_or(PersonQuery{}));
}

PaginatedResponse<PersonListItem> list_persons_in(const common::ScannedWorkspace& workspace,
                                                  const PersonQuery& query) {
    const auto& persons = workspace.of_kind(EntityKind::Person);
    std::vector<const core_ws::EntityDocument*> matches;
    matches.reserve(persons.size());
    // One text search for all persons: the query is lower-cased once.
    PersonQuery without_text = query;
    without_text.q.reset();
    std::optional<TextSearch> search;
    if (query.q) {
        search.emplace(*query.q);
    }
    for (const core_ws::EntityDocument* person : persons) {
        if (filter_by_query(*person, without_text) && (!search || search->matches(*person))) {
            matches.push_back(person);
        }
    }
    // Pagination applies after filtering, over matches in workspace order.
    return common::paginate<PersonListItem>(matches, query.limit, query.offset, doc_to_list_item);
}

CommandResult<PersonRead> get_person(std::int64_t id, const AppState& state) {
    const auto workspace = KW_TRY(common::scan_workspace(state));
    return doc_to_read(
        *KW_TRY(common::find_entity(workspace, EntityKind::Person, id, kPersonNotFound)));
}

CommandResult<MutationResult<PersonRead>> create_person(PersonPayload payload,
                                                        const AppState& state) {
    const kithward_core::Uuid writer = common::actor(state);
    const auto workspace = KW_TRY(common::scan_workspace(state));
    // The service builds the base mutation from the name, and a failure there returns before any
    // write.
    auto mutation = KW_TRY(kithward_core::services::person_service::PersonService::create_mutation(
        writer, payload.name, {}));
    // A create does not run the legacy handle merge. Handles given without a list are stored as
    // text fields and appear in the list only when read.
    apply_person_payload(mutation, payload);
    apply_person_references(mutation, payload, workspace);
    return common::write_create(state, EntityKind::Person, std::move(mutation), doc_to_read);
}

CommandResult<MutationResult<PersonRead>> update_person(std::int64_t id, PersonPayload payload,
                                                        const AppState& state) {
    const auto workspace = KW_TRY(common::scan_workspace(state));
    // The missing-person message differs from the one used by reads and deletes.
    const core_ws::EntityDocument& scanned =
        *KW_TRY(common::find_entity(workspace, EntityKind::Person, id, kPersonGone));
    core_ws::EntityMutation mutation = person_update_mutation(
        scanned, std::move(payload), workspace, common::actor(state), kithward_core::time::now());
    return common::write_update(state, EntityKind::Person, scanned, std::move(mutation),
                                doc_to_read);
}

CommandResult<MutationResult<>> delete_person(std::int64_t id, const AppState& state) {
    return common::delete_entity_by_number(state, EntityKind::Person, id, kPersonNotFound);
}

CommandResult<MutationResult<PersonBatchResult>> batch_update_persons(PersonBatchPayload payload,
                                                                      const AppState& state) {
    const auto workspace = KW_TRY(common::scan_workspace(state));
    const kithward_core::Uuid writer = common::actor(state);
    // When delete_ is set, every found person is deleted and the field updates are ignored.
    const bool deleting = payload.delete_.value_or(false);
    std::vector<MutationResult<>> units;
    // Each person is its own write; one that cannot be found or written is skipped and
    // the others go on.
    for (std::int64_t id : payload.person_ids) {
        // Unknown numbers are skipped and count as skipped in the result.
        const core_ws::EntityDocument* person = workspace.find(EntityKind::Person, id);
        if (person == nullptr) {
            continue;
        }
        CommandResult<MutationResult<>> unit;
        if (deleting) {
            unit = common::write_tombstone_durably(state, EntityKind::Person, person->envelope.id,
                                                   person->envelope.revision, writer,
                                                   core_ws::WritePrecondition::absent());
        } else {
            core_ws::EntityMutation mutation =
                common::update_mutation(*person, writer, kithward_core::time::now());
            apply_batch_fields(mutation, *person, payload, workspace);
            // A person whose current version cannot be read is skipped before any write.
            auto version = current_person_version(state, *person);
            if (!version) {
                continue;
            }
            // The write is conditioned on that version, so it fails if the person changed in
            // between, and such a failure counts as skipped.
            unit = common::write_entity_durably(state, EntityKind::Person, std::move(mutation),
                                                core_ws::WritePrecondition::matches(*version),
                                                common::Empty{});
        }
        if (unit) {
            units.push_back(std::move(*unit));
        }
    }
    PersonBatchResult result;
    // requested counts every id sent, duplicates included, and skipped is the rest. For example,
    // five ids with one unknown and one failed write give updated 3 and skipped 2.
    result.requested = static_cast<std::int64_t>(payload.person_ids.size());
    result.updated = static_cast<std::int64_t>(units.size());
    result.skipped = result.requested - result.updated;
    return common::combine_unit_mutations(result, std::move(units));
}

}  // namespace kithward_lib::commands::persons
