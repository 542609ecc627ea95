#include "app/commands/workspace/profile.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/time/time.hpp"
#include "core/workspace/storage.hpp"

namespace kithward_lib::commands::profile {

namespace {

using common::get_opt_str;
using core_ws::EntityKind;

// The stored profile with its version, or none when "profile/profile.md" is not a regular
// file. A file that is there but cannot be read or decoded is an error.
CommandResult<std::optional<core_ws::VersionedEntity>> read_stored_profile(const AppState& state) {
    auto stored = state.workspace.with_storage(
        [](const core_ws::WorkspaceStorage& storage)
            -> kithward_core::Result<std::optional<core_ws::VersionedEntity>> {
            std::error_code ignored;
            if (!std::filesystem::is_regular_file(storage.root() / core_ws::kProfileRelativePath,
                                                  ignored)) {
                return std::nullopt;
            }
            return std::optional<core_ws::VersionedEntity>(
                KW_TRY(storage.read_entity_with_version(core_ws::kProfileRelativePath)));
        });
    return KW_TRY(std::move(stored));
}

}  // namespace

core_ws::EntityMutation default_profile_mutation(const kithward_core::Uuid& writer) {
    core_ws::EntityMutation mutation =
        common::new_entity_mutation(EntityKind::Profile, writer, kithward_core::time::now());
    OwnerProfilePayload defaults;
    defaults.name = std::string(kDefaultOwnerName);
    common::set_fields(mutation, defaults, common::Unsent::Kept);
    return mutation;
}

OwnerProfile doc_to_profile(const core_ws::EntityDocument& document) {
    OwnerProfile profile = common::doc_to<OwnerProfile>(document);
    // A profile written by hand may keep its bio as the file's text.
    if (!profile.bio) {
        profile.bio = document.body;
    }
    return profile;
}

CommandResult<OwnerProfile> get_owner_profile(const AppState& state) {
    const auto stored = KW_TRY(read_stored_profile(state));
    if (!stored) {
        OwnerProfile fallback;
        fallback.name = std::string(kDefaultOwnerName);
        return fallback;
    }
    return doc_to_profile(stored->document);
}

CommandResult<common::MutationResult<OwnerProfile>> update_owner_profile(
    OwnerProfilePayload payload, const AppState& state) {
    const auto stored = KW_TRY(read_stored_profile(state));
    const kithward_core::Uuid writer = common::actor(state);
    core_ws::EntityMutation mutation;
    core_ws::WritePrecondition precondition = core_ws::WritePrecondition::absent();
    if (stored) {
        // Built from the file just read, and written only if the file still has exactly
        // that version.
        mutation = common::update_mutation(stored->document, writer, kithward_core::time::now());
        precondition = core_ws::WritePrecondition::matches(stored->version);
    } else {
        mutation = default_profile_mutation(writer);
    }
    // An empty name keeps the stored one.
    common::set_fields(mutation, payload, common::Unsent::Kept,
                       common::written_by(common::unless_empty, &OwnerProfilePayload::name));
    OwnerProfile record = doc_to_profile(mutation.materialize());
    if (stored)
        mutation.keep_only_changes(stored->document);
    return common::write_entity_durably(state, EntityKind::Profile, std::move(mutation),
                                        std::move(precondition), std::move(record));
}

}  // namespace kithward_lib::commands::profile
