/*
 * Finds the per-user folders by trying an absolute XDG variable first, then the home folder joined
 * with a fixed relative fallback. The home folder comes from $HOME, else from the password
 * database entry of the real user id. app_dir appends the bundle identifier to that base, so
 * user_data_dir alone answers the bare base. Only the environment and the password database are
 * read; nothing is created on disk.
 */
#include "app/platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "core/error/error.hpp"
#include "core/text/text.hpp"

namespace kithward_lib::platform::paths {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // XDG base directories: a relative value is to be ignored.
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> home_dir() {
    // An empty $HOME counts as unset, so the lookup falls through to the password entry.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return fs::path(home);
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system sets no limit; 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

kithward_core::Result<fs::path> base_dir(const char* variable, const char* fallback,
                                         std::string_view what) {
    if (auto base = absolute_env(variable)) {
        return *base;
    }
    if (auto home = home_dir()) {
        return *home / fallback;
    }
    return std::unexpected(kithward_core::AppError::internal(
        std::string("无法确定") + std::string(what) + "：找不到用户主目录。"));
}

kithward_core::Result<fs::path> app_dir(const char* variable, const char* fallback,
                                        std::string_view what) {
    // For example, with XDG_CACHE_HOME unset and HOME=/home/a, app_cache_dir answers
    // /home/a/.cache joined with the bundle identifier.
    return KW_TRY(base_dir(variable, fallback, what)) / kBundleIdentifier;
}

}  // namespace

kithward_core::Result<fs::path> app_config_dir() {
    return app_dir("XDG_CONFIG_HOME", ".config", "应用配置目录");
}

kithward_core::Result<fs::path> user_data_dir() {
    return base_dir("XDG_DATA_HOME", ".local/share", "用户数据目录");
}

kithward_core::Result<fs::path> app_cache_dir() {
    return app_dir("XDG_CACHE_HOME", ".cache", "应用缓存目录");
}

kithward_core::Result<fs::path> app_data_dir() {
    return app_dir("XDG_DATA_HOME", ".local/share", "应用数据目录");
}

std::string path_text(const fs::path& path) {
    return kithward_core::text::utf8_lossy(path.native());
}

}  // namespace kithward_lib::platform::paths
