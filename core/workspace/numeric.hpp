// The number rules of Workspace Format 1: integers within ±(2^53−1), every other number a
// finite binary64 value. The rules only judge, never change a value. A value read from
// the workspace that breaks them is corrupt data; one about to be written, a validation
// error. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/workspace/types.hpp"
#include "core/yaml/yaml.hpp"

namespace kithward_core::workspace {

inline constexpr std::int64_t kMaxSafeInteger = 9007199254740991;
inline constexpr std::int64_t kMinSafeInteger = -9007199254740991;

// The message of the first number that breaks a rule, depth first (object values in key
// order); nullopt when all obey.
std::optional<std::string> validate_json_value(const json::Value& value);
std::optional<std::string> validate_yaml_value(const yaml::Node& value);
Result<void> validate_document_for_encode(const EntityDocument& document);
Result<void> validate_json_value_for_decode(const json::Value& value);

// "Workspace Format 1 整数必须位于 [-9007199254740991, 9007199254740991]：{what}"
std::string safe_integer_range_message(std::string_view what);

}  // namespace kithward_core::workspace
