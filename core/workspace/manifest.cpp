// The manifest's reader and writer (declared in core/workspace/types.hpp).
#include <array>
#include <string_view>

#include "core/error/error.hpp"
#include "core/json/struct_reader.hpp"
#include "core/workspace/fields.hpp"
#include "core/workspace/types.hpp"

namespace kithward_core::workspace {

// Reads each field by its position in kFields: the visitor marks it seen and stores it through
// that field's typed reader, and any reader's message becomes the whole read's fault.
ReadResult<WorkspaceManifest> read_manifest(const json::Value& value) {
    static constexpr json::StructForm kForm{.name = "WorkspaceManifest", .say_place = true};
    static constexpr std::array<std::string_view, 5> kFields = {
        "format", "format_version", "workspace_id", "created_at", "created_by"};
    WorkspaceManifest manifest;
    // Indexed like kFields; the visitor sets an entry for every field the object holds.
    bool seen[kFields.size()] = {};
    KW_TRY(fields::read_fault(json::visit_struct(
        value, kForm, kFields,
        [&](std::size_t index, const json::Value& v) -> std::optional<std::string> {
            seen[index] = true;
            // The cases follow kFields' order; default is index 4, created_by, read as an optional
            // uuid.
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
        })));
    // "created_by" may be absent.
    for (std::size_t i = 0; i < 4; ++i) {
        // Only indices 0 to 3 are required. A manifest without created_at, for example, fails
        // naming created_at, while one without created_by leaves it empty.
        if (!seen[i])
            return std::unexpected(ReadError{json::missing_field(value, kForm, kFields[i])});
    }
    return manifest;
}

// Keys are emplaced in alphabetical order, and created_by is written as null when absent, so the
// written object always carries all five keys that read_manifest knows.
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
