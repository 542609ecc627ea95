/*
 * Builds the creation mutation of a workspace's default owner profile, stamped with a fresh random
 * id, the current time and the given writer.
 */
#include "app/commands/profile.hpp"

#include "core/time.hpp"

namespace kithward_lib::commands::profile {

namespace workspace = kithward_core::workspace;

workspace::EntityMutation default_profile_mutation(const kithward_core::Uuid& writer) {
    workspace::EntityMutation mutation;
    // Built by position, so the values must stay in the order EntityEnvelope takes them.
    mutation.envelope = workspace::EntityEnvelope{
        1,
        std::string(workspace::kind_text(workspace::EntityKind::Profile)),
        kithward_core::Uuid::new_v4(),
        1,
        kithward_core::time::now(),
        writer,
    };
    mutation.set_field("name", "我");
    return mutation;
}

}  // namespace kithward_lib::commands::profile
