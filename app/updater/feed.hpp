// The update feed's manifest, in the program's own format (one JSON object):
//   {"version": "1.1.0", "date": "2026-12-20T08:00:00Z", "notes": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…/kithward-1.1.0-linux-x86_64.tar.gz",
//                                   "signature": "<the whole .minisig file>"}}}
// "date" and "notes" may be absent; "version" is a semantic version; the package address
// must be https. Versions compare as semantic versions (a pre-release is older than its
// release). Pure functions; thread-safe.
#pragma once

#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace kithward_lib::updater::feed {

struct Release {
    std::string version;
    std::string date;   // as the manifest writes it; empty when absent
    std::string notes;  // empty when absent
    std::string url;    // this platform's package
    std::string signature;
};

// The platform this program was built for, as the manifest names it ("linux-x86_64").
std::string_view current_platform();

// Reads a manifest for `platform`. Fails with a sentence for the user when the manifest is
// not ours or has no package for the platform.
kithward_core::Result<Release> parse_manifest(std::string_view text, std::string_view platform);

// Compares two semantic versions ("1.2.3", "1.2.3-beta.1", a leading "v" allowed); none
// when either is not one.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

}  // namespace kithward_lib::updater::feed
