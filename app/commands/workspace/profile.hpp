// The owner profile of a workspace: the one entity of kind profile, kept at the fixed path
// "profile/profile.md" rather than under its id. "get_owner_profile" and
// "update_owner_profile" read that file straight from storage (queued operations are not
// laid over it), and workspace creation writes default_profile_mutation as a new
// workspace's profile.
// Threading: handlers run on the command thread and keep no state; the file read and the
// write each take the workspace service's lock on their own, and the write's precondition
// turns a change made in between into a conflict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "app/commands/shared/common.hpp"
#include "app/dispatch/args.hpp"
#include "app/dispatch/error.hpp"
#include "app/state/app_state.hpp"
#include "core/json/json.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::profile {

namespace json = kithward_core::json;

// The name of the owner of a workspace that has not named one.
inline constexpr std::string_view kDefaultOwnerName = "我";

// What the owner tells of themselves beyond the name: the same keys in the profile and its
// payload.
struct OwnerDetails {
    std::optional<std::string> avatar;
    std::optional<std::string> title;
    std::optional<std::string> bio;
    std::optional<std::string> city;
    std::optional<std::string> phone;
    std::optional<std::string> email;
};
constexpr auto owner_detail_fields() {
    using D = OwnerDetails;
    return common::fields(field("avatar", &D::avatar), field("title", &D::title),
                          field("bio", &D::bio), field("city", &D::city), field("phone", &D::phone),
                          field("email", &D::email));
}

struct OwnerProfile : OwnerDetails {
    std::int64_t id = 0;  // 0 when the workspace has no profile file
    std::string name;
};
constexpr auto record_fields(std::type_identity<OwnerProfile>) {
    using P = OwnerProfile;
    return common::fields(common::field("id", &P::id), common::field("name", &P::name),
                          owner_detail_fields());
}

struct OwnerProfilePayload : OwnerDetails {
    std::optional<std::string> name;
};
constexpr auto record_fields(std::type_identity<OwnerProfilePayload>) {
    return common::fields("OwnerProfilePayload", common::field("name", &OwnerProfilePayload::name),
                          owner_detail_fields());
}

// The creation of the default owner profile: a new id, revision 1, now, `writer`, the one
// field "name" set to "我" and the body left untouched (no body).
core_ws::EntityMutation default_profile_mutation(const kithward_core::Uuid& writer);

// The record of a profile document: "bio" falls back to the Markdown body when the field
// holds no text. Never fails.
OwnerProfile doc_to_profile(const core_ws::EntityDocument& document);

// "get_owner_profile": the stored profile, or {id 0, name "我"} without a profile file.
CommandResult<OwnerProfile> get_owner_profile(const AppState& state);

// "update_owner_profile": sets each given text as sent (an empty name is ignored); starts
// from the default profile when there is no file. The reply shows the profile as written.
CommandResult<common::MutationResult<OwnerProfile>> update_owner_profile(
    OwnerProfilePayload payload, const AppState& state);

}  // namespace kithward_lib::commands::profile
