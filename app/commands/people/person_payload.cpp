// How a person payload becomes a change of a person's file: the page's arguments read, the
// payload's fields trimmed, bounded and written into the mutation, the social accounts and
// the legacy handles kept in step, and the batch editor's fields.
#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <utility>

#include "app/commands/people/persons.hpp"
#include "app/commands/scan/entity_steps.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::persons {

namespace {

using common::array_field;
using core_ws::EntityKind;
using kithward_core::text::to_lower;
using kithward_core::text::trim_white_space;

using common::Unsent;
using common::Written;

// The payload's optional text stored under `key`, found by the payload's description; none
// when no optional text of the payload is stored under it.
const std::optional<std::string>* payload_text(const PersonPayload& payload, std::string_view key) {
    const std::optional<std::string>* found = nullptr;
    auto look = [&](const auto& described) {
        using M = typename std::remove_cvref_t<decltype(described)>::Member;
        if constexpr (std::is_same_v<M, std::optional<std::string>>) {
            if (found == nullptr && described.document_key() == key)
                found = &(payload.*described.member);
        }
    };
    std::apply([&](const auto&... described) { (look(described), ...); },
               dispatch::detail::field_list(record_fields(std::type_identity<PersonPayload>{})));
    return found;
}

// The fields "clear_fields" may remove: the optional texts and the organization's
// reference; any other name is ignored.
bool clearable(std::string_view field) {
    constexpr auto kOrganization =
        std::get<0>(common::fields_of<PersonPayload, &PersonPayload::organization_id>());
    return field == kOrganization.document_key() || payload_text(PersonPayload{}, field) != nullptr;
}

// How a person's members are written: the optional texts trimmed (a blank one removes its
// field) and the three levels bounded to 1..5.
constexpr auto kTrimmedTexts =
    common::every_written_by<std::optional<std::string>>(common::Trimmed{Unsent::Removed});
constexpr auto kBoundedLevels =
    common::written_by(common::Bounded{1, 5}, &PersonLevelChanges::importance,
                       &PersonLevelChanges::closeness, &PersonLevelChanges::trust_level);

// The organization a payload names, where its number finds one; otherwise the stored one
// stays.
auto organization_rule(const common::ScannedWorkspace& workspace) {
    return common::written_by(common::ReferenceIn{&workspace, EntityKind::Organization},
                              &PersonPlace::organization_id);
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

json::Value social_accounts_json(const std::vector<SocialAccount>& accounts) {
    json::Array array;
    array.reserve(accounts.size());
    for (const SocialAccount& account : accounts) {
        // Stored as an object, so its keys are written sorted like the rest of the file.
        json::Object object;
        object.emplace("platform", account.platform);
        object.emplace("account", account.account);
        if (account.label) {
            object.emplace("label", *account.label);
        }
        array.emplace_back(std::move(object));
    }
    return array;
}

// The elements of the stored list that do not read as a SocialAccount, in stored order.
json::Array unreadable_social_accounts(const core_ws::EntityDocument& document) {
    json::Array kept;
    if (const json::Array* stored = array_field(document, "social_accounts")) {
        for (const json::Value& element : *stored) {
            if (!common::read_record<SocialAccount>(element)) {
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
    if (payload.social_accounts) {
        return;
    }
    std::vector<SocialAccount> accounts = read_social_accounts(scanned);
    bool touched = false;
    for (std::string_view platform : kLegacyHandles) {
        const std::optional<std::string>& given = *payload_text(payload, platform);
        if (!given && !contains(payload.clear_fields, platform)) {
            continue;
        }
        touched = true;
        std::erase_if(accounts, [&](const SocialAccount& a) { return a.platform == platform; });
        if (given) {
            std::string_view trimmed = trim_white_space(*given);
            if (!trimmed.empty()) {
                accounts.push_back({std::string(platform), std::string(trimmed), std::nullopt});
            }
        }
    }
    if (touched) {
        payload.social_accounts = std::move(accounts);
    }
}

// A list the update writes replaces what the page could see; elements it could not see
// (unreadable ones, skipped by read_social_accounts) stay in the file behind it.
void keep_unreadable_social_accounts(const core_ws::EntityDocument& scanned,
                                     const PersonPayload& payload,
                                     core_ws::EntityMutation& mutation) {
    if (!payload.social_accounts) {
        return;
    }
    json::Array kept = unreadable_social_accounts(scanned);
    if (kept.empty()) {
        return;
    }
    json::Array merged;
    auto it = mutation.fields.find("social_accounts");
    if (it != mutation.fields.end()) {
        if (const json::Value* set = it->second.if_set(); set != nullptr && set->is_array()) {
            merged = *set->if_array();
        }
    }
    merged.insert(merged.end(), std::make_move_iterator(kept.begin()),
                  std::make_move_iterator(kept.end()));
    mutation.set_field("social_accounts", std::move(merged));
}

// The tags a write leaves: an empty list removes the field.
void set_tag_ids(core_ws::EntityMutation& mutation, json::Array tags) {
    if (tags.empty()) {
        mutation.remove_field("tag_ids");
    } else {
        mutation.set_field("tag_ids", std::move(tags));
    }
}

// Batch tags, on the stored list: the references whose number is to be removed are taken
// out, then the tags to add that it does not reference yet are appended in the order sent,
// so no addition names a tag twice and the stored order stays. A number in both lists
// asks for nothing and leaves that tag as stored. Elements that are not references stay,
// and a change that takes nothing out and adds nothing leaves the field as it is (even
// one that is no list).
void apply_batch_tags(core_ws::EntityMutation& mutation, const core_ws::EntityDocument& scanned,
                      const PersonBatchPayload& payload,
                      const common::ScannedWorkspace& workspace) {
    if (!payload.add_tag_ids && !payload.remove_tag_ids) {
        return;
    }
    const std::vector<std::int64_t> none;
    const std::vector<std::int64_t>& adding = payload.add_tag_ids ? *payload.add_tag_ids : none;
    const std::vector<std::int64_t>& removing =
        payload.remove_tag_ids ? *payload.remove_tag_ids : none;
    auto listed = [](const std::vector<std::int64_t>& numbers, std::int64_t number) {
        return std::ranges::find(numbers, number) != numbers.end();
    };
    json::Array tags;
    if (const json::Array* stored = array_field(scanned, "tag_ids")) {
        tags = *stored;
    }
    const auto number_of = common::reference_local_id;
    const std::size_t removed = std::erase_if(tags, [&](const json::Value& element) {
        auto number = number_of(element);
        return number && listed(removing, *number) && !listed(adding, *number);
    });
    bool added = false;
    for (std::int64_t number : adding) {
        const bool present = std::ranges::any_of(
            tags, [&](const json::Value& element) { return number_of(element) == number; });
        if (present || listed(removing, number)) {
            continue;
        }
        if (auto reference = workspace.reference_to(EntityKind::Tag, number)) {
            tags.emplace_back(std::move(*reference));
            added = true;
        }
    }
    if (removed > 0 || added) {
        set_tag_ids(mutation, std::move(tags));
    }
}

void apply_batch_fields(core_ws::EntityMutation& mutation, const core_ws::EntityDocument& scanned,
                        const PersonBatchPayload& payload,
                        const common::ScannedWorkspace& workspace) {
    // Texts as sent: the batch editor fills a field for many persons at once and the page
    // already trims what it sends.
    using P = PersonBatchPayload;
    common::set_fields(
        mutation, payload, Unsent::Kept, organization_rule(workspace), kBoundedLevels,
        common::left_to_command(&P::person_ids, &P::add_tag_ids, &P::remove_tag_ids, &P::delete_));
    apply_batch_tags(mutation, scanned, payload, workspace);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Person rules shared with the other writers of persons (archives, contact import).

CommandResult<core_ws::EntityMutation> new_person_mutation(const kithward_core::Uuid& writer,
                                                           std::string_view name,
                                                           kithward_core::time::Timestamp now) {
    std::string_view trimmed = trim_white_space(name);
    if (trimmed.empty()) {
        return std::unexpected(
            CommandError::from(kithward_core::AppError::validation(kPersonNameBlank)));
    }
    core_ws::EntityMutation mutation = common::new_entity_mutation(EntityKind::Person, writer, now);
    PersonPayload created;
    created.name = std::string(trimmed);
    created.importance = kDefaultLevel;
    apply_person_payload(mutation, created);
    mutation.body = core_ws::BodyMutation::set(std::string());
    return mutation;
}

void apply_person_payload(core_ws::EntityMutation& mutation, const PersonPayload& payload) {
    using P = PersonPayload;
    // The list is stored normalised, its elements as objects (keys sorted like the rest of
    // the file); an empty one removes the field.
    auto social_accounts = [](const std::vector<SocialAccount>& sent) -> Written {
        std::vector<SocialAccount> accounts = normalize_social_accounts(sent);
        if (accounts.empty())
            return Unsent::Removed;
        return social_accounts_json(accounts);
    };
    // A blank name keeps the stored one. The references are apply_person_references's.
    common::set_fields(mutation, payload, Unsent::Kept,
                       common::written_by(common::Trimmed{Unsent::Kept}, &P::name), kTrimmedTexts,
                       kBoundedLevels, common::written_by(social_accounts, &P::social_accounts),
                       common::left_to_command(&P::tag_ids, &P::clear_fields));
    if (payload.social_accounts) {
        std::vector<SocialAccount> accounts = normalize_social_accounts(*payload.social_accounts);
        // The list is the truth; the single handles follow it.
        for (std::string_view platform : kLegacyHandles) {
            auto first = std::ranges::find_if(
                accounts, [&](const SocialAccount& a) { return a.platform == platform; });
            if (first == accounts.end()) {
                mutation.remove_field(platform);
            } else {
                mutation.set_field(platform, first->account);
            }
        }
    }
    for (const std::string& field : payload.clear_fields) {
        if (clearable(field)) {
            mutation.remove_field(field);
        }
    }
}

void apply_person_references(core_ws::EntityMutation& mutation, const PersonPayload& payload,
                             const common::ScannedWorkspace& workspace) {
    using P = PersonPayload;
    // Tag numbers that find nothing are dropped; no tag left removes the field.
    auto tags = [&](const std::vector<std::int64_t>& numbers) -> Written {
        json::Array references = workspace.references_to(EntityKind::Tag, numbers);
        if (references.empty())
            return Unsent::Removed;
        return json::Value(std::move(references));
    };
    common::set_fields(mutation, payload, common::fields_of<P, &P::organization_id, &P::tag_ids>(),
                       Unsent::Kept, organization_rule(workspace),
                       common::written_by(tags, &P::tag_ids));
}

core_ws::EntityMutation person_update_mutation(const core_ws::EntityDocument& scanned,
                                               PersonPayload payload,
                                               const common::ScannedWorkspace& workspace,
                                               const kithward_core::Uuid& writer,
                                               kithward_core::time::Timestamp now) {
    core_ws::EntityMutation mutation = common::update_mutation(scanned, writer, now);
    merge_legacy_handles(scanned, payload);
    apply_person_payload(mutation, payload);
    apply_person_references(mutation, payload, workspace);
    keep_unreadable_social_accounts(scanned, payload, mutation);
    return mutation;
}

core_ws::EntityMutation person_batch_mutation(const core_ws::EntityDocument& scanned,
                                              const PersonBatchPayload& payload,
                                              const common::ScannedWorkspace& workspace,
                                              const kithward_core::Uuid& writer,
                                              kithward_core::time::Timestamp now) {
    core_ws::EntityMutation mutation = common::update_mutation(scanned, writer, now);
    apply_batch_fields(mutation, scanned, payload, workspace);
    return mutation;
}

}  // namespace kithward_lib::commands::persons
