// Private to the YAML module's source files (yaml*.cpp): the core schema's reading of a
// plain scalar, which the reader resolves by and the writer quotes against. Pure
// functions; thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "core/yaml/yaml.hpp"

namespace kithward_core::yaml::detail {

// The value of a plain scalar under the YAML 1.2 core schema; nullopt for a string.
std::optional<Node> resolve_core(std::string_view s);

// A text that matches the core schema's float or integer form, as binary64: beyond its
// range an infinity, below it zero, as a YAML loader reads them.
double parse_float(std::string_view s);

// YAML 1.1 loaders read these as booleans; the writer quotes them so files stay
// unambiguous for other tools, though this reader takes them as strings.
bool is_yaml11_bool(std::string_view s);

}  // namespace kithward_core::yaml::detail
