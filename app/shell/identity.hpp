// Who the program is: its product name, version and application identifier, as the shell
// reports them to the page and as the per-user folders are named. Compile-time constants;
// the built-in configuration is checked against them at start-up.
#pragma once

#include <string_view>

#include "app/platform/paths.hpp"

namespace kithward_lib::shell::identity {

inline constexpr std::string_view kProductName = "Kithward";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = platform::paths::kBundleIdentifier;
inline constexpr std::string_view kPackageName = "Kithward";
inline constexpr std::string_view kPackageAuthor = "Kithward";
inline constexpr std::string_view kPackageDescription = "Kithward desktop shell";

}  // namespace kithward_lib::shell::identity
