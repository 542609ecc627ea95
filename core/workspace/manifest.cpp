// The manifest's reader and writer (declared in core/workspace/types.hpp).
#include "core/error/error.hpp"
#include "core/workspace/fields.hpp"
#include "core/workspace/types.hpp"

namespace kithward_core::workspace {

ReadResult<WorkspaceManifest> read_manifest(const json::Value& value) {
    WorkspaceManifest manifest;
    bool seen[5] = {false, false, false, false, false};
    KW_TRY(fields::visit_fields(
        value, "WorkspaceManifest",
        {"format", "format_version", "workspace_id", "created_at", "created_by"},
        [&](std::size_t index, const json::Value& v) -> std::optional<std::string> {
            seen[index] = true;
            switch (index) {
                case 0:
                    return fields::store(manifest.format, fields::read_string(v));
                case 1:
                    return fields::store(manifest.format_version, fields::read_u32(v));
                case 2:
                    return fields::store(manifest.workspace_id, deserialize_canonical_uuid(v));
                case 3:
                    return fields::store(manifest.created_at, fields::read_timestamp(v));
                default:
                    return fields::store(manifest.created_by,
                                         deserialize_optional_canonical_uuid(v));
            }
        }));
    static constexpr std::string_view kRequired[] = {"format", "format_version", "workspace_id",
                                                     "created_at"};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!seen[i])
            return std::unexpected(ReadError{fields::missing_field(value, kRequired[i])});
    }
    return manifest;
}

json::Value manifest_to_json(const WorkspaceManifest& manifest) {
    json::Object object;
    object.emplace("created_at", time::format_offset(manifest.created_at));
    object.emplace("created_by", manifest.created_by ? json::Value(manifest.created_by->to_string())
                                                     : json::Value(nullptr));
    object.emplace("format", manifest.format);
    object.emplace("format_version", manifest.format_version);
    object.emplace("workspace_id", manifest.workspace_id.to_string());
    return json::Value(std::move(object));
}

}  // namespace kithward_core::workspace
