// Entity files to documents and back, byte for byte. Two file kinds, chosen by the path's
// extension: ".json" (one pretty-printed object) and ".md" (YAML front matter between
// "---" lines, then the body verbatim). No I/O: storage passes bytes in and writes the
// bytes that come out. Every failure is an AppError, not retryable. Pure; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/workspace/types.hpp"
#include "core/yaml/yaml.hpp"

namespace kithward_core::workspace {

enum class FileKind { Json, Markdown };

// nullopt for any extension but exactly "json" or "md".
std::optional<FileKind> file_kind(const std::filesystem::path& path);

Result<EntityDocument> decode_document(const std::filesystem::path& path, std::string_view bytes);
Result<std::string> encode_document(const std::filesystem::path& path,
                                    const EntityDocument& document);

// Whether `key` is one of the six envelope keys. A document field of such a name never
// reaches the file: encoding puts the envelope's value in its place.
bool is_envelope_key(std::string_view key);

// Takes the six envelope keys off the file's object and reads them as the envelope.
Result<EntityDocument> split_envelope(json::Object object, std::optional<std::string> body);

Result<yaml::Node> json_value_to_yaml(const json::Value& value);

}  // namespace kithward_core::workspace
