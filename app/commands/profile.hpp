// The owner profile of a workspace: the one entity of kind profile, kept at
// "profile/profile.md". For now this module gives workspace creation the mutation of the
// default profile. Pure apart from the clock and the random source; thread-safe.
#pragma once

#include "core/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::profile {

// The creation of the default owner profile: a new id, revision 1, now, `writer`, the one
// field "name" set to "我" and the body left untouched (no body).
kithward_core::workspace::EntityMutation default_profile_mutation(
    const kithward_core::Uuid& writer);

}  // namespace kithward_lib::commands::profile
