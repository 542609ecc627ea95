/*
 * Builds the creation mutation for a new person. A name that is blank after trimming is refused.
 * Otherwise the envelope gets a fresh v4 id, revision 1, the current time and the writer. The
 * default fields are set before the extras, so an extra with the same name replaces a default.
 */
#include "core/services/person_service.hpp"

#include "core/text/text.hpp"
#include "core/time/time.hpp"

namespace kithward_core::services::person_service {

Result<workspace::EntityMutation> PersonService::create_mutation(const Uuid& writer,
                                                                 std::string_view name,
                                                                 ExtraFields extra) {
    std::string_view trimmed = text::trim_white_space(name);
    if (trimmed.empty()) {
        return std::unexpected(AppError::validation("人员姓名不能为空。"));
    }
    workspace::EntityMutation mutation;
    mutation.envelope.schema_version = 1;
    mutation.envelope.type = "person";
    mutation.envelope.id = Uuid::new_v4();
    mutation.envelope.revision = 1;
    mutation.envelope.updated_at = time::now();
    mutation.envelope.updated_by = writer;
    mutation.set_field("name", json::Value(std::string(trimmed)));
    mutation.set_field("importance", json::Value(3));
    mutation.body = workspace::BodyMutation::set(std::string());
    // The extras are moved out of `extra`, which is taken by value, in the order given.
    for (auto& [field, value] : extra) {
        mutation.set_field(field, std::move(value));
    }
    return mutation;
}

}  // namespace kithward_core::services::person_service
