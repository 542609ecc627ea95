/*
 * Makes a fresh folder under TMPDIR (or /tmp when that is unset or empty), optionally writes a new
 * manifest into it, and removes the folder with everything in it on destruction. Every file helper
 * resolves its relative path through path(), so each read and write stays under root_. Failures
 * are reported with ADD_FAILURE, which marks the current test failed and lets it go on, instead of
 * throwing.
 */
#include "tests/support/temp_workspace.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/creation.hpp"
#include "core/workspace/types.hpp"

namespace kithward_test {

TempWorkspace::TempWorkspace(Manifest manifest) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    pattern += "/kithward-test-XXXXXX";
    // mkdtemp writes the unique name over the XXXXXX in pattern's own buffer, so root_ below takes
    // the created folder's real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
    }
    root_ = pattern;
    if (manifest == Manifest::Valid)
        write_file("kithward.workspace.json", valid_manifest_text());
}

TempWorkspace::~TempWorkspace() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path TempWorkspace::path(std::string_view relative) const {
    return root_ / std::filesystem::path(relative);
}

void TempWorkspace::write_file(std::string_view relative, std::string_view bytes) const {
    std::filesystem::path target = path(relative);
    std::error_code ec;
    // The error is not checked here: a folder that could not be made makes the stream fail, and
    // the check below reports it.
    std::filesystem::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        ADD_FAILURE() << "cannot write " << target;
}

std::string TempWorkspace::read_file(std::string_view relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path(relative);
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempWorkspace::exists(std::string_view relative) const {
    // symlink_status does not follow a link, so a link whose target is gone still counts as
    // existing.
    std::error_code ec;
    return std::filesystem::symlink_status(path(relative), ec).type() !=
           std::filesystem::file_type::not_found;
}

std::string TempWorkspace::valid_manifest_text() {
    // Each call makes a new v4 id and reads the clock, so two calls give different text.
    kithward_core::workspace::WorkspaceManifest manifest{"kithward-workspace", 1,
                                                         kithward_core::Uuid::new_v4(),
                                                         kithward_core::time::now(), std::nullopt};
    return kithward_core::workspace::manifest_text(manifest);
}

}  // namespace kithward_test
