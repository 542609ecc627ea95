#include "app/shell/desktop_module.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace kithward_lib::shell::desktop {

namespace {

namespace fs = std::filesystem;

using EntryFunction = const Entry* (*)();

// Why the module cannot be used: the program then serves a browser instead.
kithward_core::AppError unusable(std::string message) {
    return kithward_core::AppError::unsupported(message);
}

}  // namespace

bool display_available() {
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0')
            return true;
    }
    return false;
}

kithward_core::Result<const Entry*> load() {
    // The program's own file, links resolved: an installed link in a folder on $PATH
    // finds the module beside the file it points to.
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected(
            unusable(fmt::format("the program's own file is unknown: {}", error.message())));
    const fs::path module = program.parent_path() / kModuleFile;
    // Every symbol is bound now, so a missing one is reported here and not as a crash in
    // the middle of the window; local, so the toolkits' symbols stay out of the program's
    // own look-ups.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return std::unexpected(unusable(reason != nullptr ? std::string(reason) : module.string()));
    }
    auto entry_function = reinterpret_cast<EntryFunction>(dlsym(handle, kEntrySymbol));
    const Entry* entry = entry_function != nullptr ? entry_function() : nullptr;
    // A module that cannot be used stays loaded all the same: unloading the toolkits that
    // came with it is not safe once their start-up code has run.
    if (entry == nullptr) {
        return std::unexpected(
            unusable(fmt::format("{} has no entry point {}", module.string(), kEntrySymbol)));
    }
    if (entry->version != kInterfaceVersion) {
        return std::unexpected(
            unusable(fmt::format("{} is of version {}, the program needs version {}",
                                 module.string(), entry->version, kInterfaceVersion)));
    }
    return entry;
}

}  // namespace kithward_lib::shell::desktop
