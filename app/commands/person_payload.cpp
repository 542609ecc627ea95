// How a person payload becomes a change of a person's file: the page's arguments read, the
// payload's fields trimmed, bounded and written into the mutation, the social accounts and
// the legacy handles kept in step, and the batch editor's fields.
#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>
#include <utility>

#include "app/commands/persons.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"

namespace kithward_lib::commands::persons {

namespace {

using common::array_field;
using core_ws::EntityKind;
using kithward_core::text::to_lower;
using kithward_core::text::trim_white_space;

// The optional texts of a payload with their members, in the order the payload applies them.
struct TextField {
    std::string_view key;
    std::optional<std::string> PersonPayload::*member;
};
constexpr TextField kTextFields[] = {{"avatar", &PersonPayload::avatar},
                                     {"nickname", &PersonPayload::nickname},
                                     {"phone", &PersonPayload::phone},
                                     {"wechat", &PersonPayload::wechat},
                                     {"email", &PersonPayload::email},
                                     {"telegram", &PersonPayload::telegram},
                                     {"whatsapp", &PersonPayload::whatsapp},
                                     {"city", &PersonPayload::city},
                                     {"title", &PersonPayload::title},
                                     {"relationship_type", &PersonPayload::relationship_type},
                                     {"source", &PersonPayload::source},
                                     {"notes", &PersonPayload::notes},
                                     {"preferences", &PersonPayload::preferences},
                                     {"cautions", &PersonPayload::cautions},
                                     {"birthday", &PersonPayload::birthday},
                                     {"anniversary", &PersonPayload::anniversary},
                                     {"next_follow_up_at", &PersonPayload::next_follow_up_at}};

// The fields "clear_fields" may remove: the texts and "organization_id"; any other name is
// ignored.
bool clearable(std::string_view field) {
    return field == "organization_id" ||
           std::ranges::any_of(kTextFields,
                               [&](const TextField& text) { return text.key == field; });
}

const std::optional<std::string>& payload_text(const PersonPayload& payload,
                                               std::string_view field) {
    static const std::optional<std::string> kNone;
    for (const auto& [key, member] : kTextFields) {
        if (key == field)
            return payload.*member;
    }
    return kNone;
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
        const std::optional<std::string>& given = payload_text(payload, platform);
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

// The starred flag and the three levels (bounded to 1..5) where the payload sends them; the
// person payload and the batch payload carry them alike.
template <typename Payload>
void apply_star_and_levels(core_ws::EntityMutation& mutation, const Payload& payload) {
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
}

// The organization a payload names, where its number finds one; otherwise the stored one
// stays.
void set_organization(core_ws::EntityMutation& mutation, const std::optional<std::int64_t>& number,
                      const common::ScannedWorkspace& workspace) {
    if (!number)
        return;
    if (auto reference = workspace.reference_to(EntityKind::Organization, *number))
        mutation.set_field("organization_id", std::move(*reference));
}

// The tags a write leaves: an empty list removes the field.
void set_tag_ids(core_ws::EntityMutation& mutation, json::Array tags) {
    if (tags.empty()) {
        mutation.remove_field("tag_ids");
    } else {
        mutation.set_field("tag_ids", std::move(tags));
    }
}

// Batch tags: removes the references whose number is listed, then appends the tags whose
// number finds one and is not referenced yet. Elements that are not references stay.
void apply_batch_tags(core_ws::EntityMutation& mutation, const core_ws::EntityDocument& scanned,
                      const PersonBatchPayload& payload,
                      const common::ScannedWorkspace& workspace) {
    if (!payload.add_tag_ids && !payload.remove_tag_ids) {
        return;
    }
    json::Array tags;
    if (const json::Array* stored = array_field(scanned, "tag_ids")) {
        tags = *stored;
    }
    const auto number_of = common::reference_local_id;
    if (payload.remove_tag_ids) {
        std::erase_if(tags, [&](const json::Value& element) {
            auto number = number_of(element);
            return number && std::ranges::find(*payload.remove_tag_ids, *number) !=
                                 payload.remove_tag_ids->end();
        });
    }
    if (payload.add_tag_ids) {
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
    set_tag_ids(mutation, std::move(tags));
}

void apply_batch_fields(core_ws::EntityMutation& mutation, const core_ws::EntityDocument& scanned,
                        const PersonBatchPayload& payload,
                        const common::ScannedWorkspace& workspace) {
    // Texts as sent: the batch editor fills a field for many persons at once and the page
    // already trims what it sends.
    common::set_fields(mutation, payload, person_place_fields(), common::Unsent::Kept);
    set_organization(mutation, payload.organization_id, workspace);
    apply_star_and_levels(mutation, payload);
    apply_batch_tags(mutation, scanned, payload, workspace);
}

}  // namespace

std::vector<SocialAccount> normalize_social_accounts(std::vector<SocialAccount> accounts) {
    std::vector<SocialAccount> normalized;
    normalized.reserve(accounts.size());
    for (SocialAccount& entry : accounts) {
        SocialAccount account;
        account.platform = to_lower(trim_white_space(entry.platform));
        account.account = std::string(trim_white_space(entry.account));
        if (entry.label) {
            std::string_view label = trim_white_space(*entry.label);
            if (!label.empty()) {
                account.label = std::string(label);
            }
        }
        if (!account.platform.empty() && !account.account.empty()) {
            normalized.push_back(std::move(account));
        }
    }
    return normalized;
}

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
    mutation.set_field("name", std::string(trimmed));
    mutation.set_field("importance", kDefaultLevel);
    mutation.body = core_ws::BodyMutation::set(std::string());
    return mutation;
}

std::int64_t bounded_level(std::int64_t value) {
    return std::clamp<std::int64_t>(value, 1, 5);
}

void apply_person_payload(core_ws::EntityMutation& mutation, const PersonPayload& payload) {
    std::string_view name = trim_white_space(payload.name);
    if (!name.empty()) {
        mutation.set_field("name", std::string(name));
    }
    for (const auto& [field, member] : kTextFields) {
        const std::optional<std::string>& given = payload.*member;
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
    apply_star_and_levels(mutation, payload);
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
    set_organization(mutation, payload.organization_id, workspace);
    if (payload.tag_ids) {
        set_tag_ids(mutation, workspace.references_to(EntityKind::Tag, *payload.tag_ids));
    }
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
