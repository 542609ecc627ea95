/*
 * Reads and cleans a person's social handles. normalize_social_accounts trims each entry,
 * lower-cases its platform and drops incomplete entries. read_social_accounts passes it the
 * readable elements of the stored list, then appends legacy single-handle fields for platforms the
 * list does not already have.
 */
#include "app/commands/domain/social_accounts.hpp"

#include <algorithm>
#include <utility>

#include "core/text/text.hpp"

namespace kithward_lib::commands::domain {

namespace json = kithward_core::json;
using common::array_field;
using kithward_core::text::to_lower;
using kithward_core::text::trim_white_space;

std::vector<SocialAccount> normalize_social_accounts(std::vector<SocialAccount> accounts) {
    std::vector<SocialAccount> normalized;
    normalized.reserve(accounts.size());
    for (SocialAccount& entry : accounts) {
        SocialAccount account;
        // Lower-casing lets the legacy pass below match a stored "WeChat" entry against the
        // lower-case name "wechat".
        account.platform = to_lower(trim_white_space(entry.platform));
        account.account = std::string(trim_white_space(entry.account));
        if (entry.label) {
            std::string_view label = trim_white_space(*entry.label);
            if (!label.empty()) {
                account.label = std::string(label);
            }
        }
        // An entry that is blank in either part after trimming is dropped, not kept with an empty
        // field.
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
            if (auto account = common::read_record<SocialAccount>(element)) {
                accounts.push_back(std::move(*account));
            }
        }
    }
    // Normalising before the legacy pass means the platform comparison sees trimmed, lower-cased
    // names.
    accounts = normalize_social_accounts(std::move(accounts));
    for (std::string_view platform : kLegacyHandles) {
        const auto* handle = common::string_field(document, platform);
        if (handle == nullptr) {
            continue;
        }
        std::string_view trimmed = trim_white_space(*handle);
        // A legacy handle is only a fallback. Once any list entry has that platform, the single
        // field is ignored, even when its value differs.
        const bool listed = std::ranges::any_of(
            accounts, [&](const SocialAccount& a) { return a.platform == platform; });
        if (!trimmed.empty() && !listed) {
            accounts.push_back({std::string(platform), std::string(trimmed), std::nullopt});
        }
    }
    return accounts;
}

}  // namespace kithward_lib::commands::domain
