// A person's handles on messaging and social platforms, kept twice in the person's file: as
// the list "social_accounts" and as the legacy single handles "wechat", "telegram" and
// "whatsapp". The person commands write them; the person lists search them and the today
// overview shows them, so the reading rules live here, below every feature. Pure functions
// of one document; thread-safe.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/commands/shared/common.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::domain {

// The platforms that also have a single-handle field of their own name, in the order in
// which reads append them and writes rewrite them.
inline constexpr std::array<std::string_view, 3> kLegacyHandles = {"wechat", "telegram",
                                                                   "whatsapp"};

// One handle of a person on a messaging or social platform: the reply record and the
// element form of the stored list. "label" is left out of the JSON when absent.
struct SocialAccount {
    std::string platform;
    std::string account;
    std::optional<std::string> label;

    bool operator==(const SocialAccount&) const = default;
};
constexpr auto record_fields(std::type_identity<SocialAccount>) {
    using S = SocialAccount;
    return common::fields("SocialAccount", field("platform", &S::platform),
                          field("account", &S::account),
                          common::field_if_present("label", &S::label));
}

// Platform trimmed and lower-cased, account trimmed, a blank label dropped; entries whose
// platform or account is then empty are dropped. Order and duplicates stay.
std::vector<SocialAccount> normalize_social_accounts(std::vector<SocialAccount> accounts);

// The person's accounts as the page sees them: the readable elements of the stored list
// (an unreadable element is skipped alone), normalised, then a legacy "wechat",
// "telegram" or "whatsapp" handle appended when no entry has that platform yet.
std::vector<SocialAccount> read_social_accounts(const core_ws::EntityDocument& document);

}  // namespace kithward_lib::commands::domain
