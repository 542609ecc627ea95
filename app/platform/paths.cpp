#include "app/platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace kithward_lib::platform::paths {
namespace {

namespace fs = std::filesystem;

// The UTF-8 sequence starting at `i`: its length and whether it is valid. An invalid one
// covers the longest prefix of a valid sequence (at least one byte), so that each such
// maximal subpart becomes one replacement character, as the Unicode standard recommends.
struct Sequence {
    std::size_t length;
    bool valid;
};

Sequence utf8_sequence(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80)
        return {1, true};
    std::size_t n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        if (c == 0xe0)
            low = 0xa0;  // no overlong forms
        if (c == 0xed)
            high = 0x9f;  // no surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        if (c == 0xf0)
            low = 0x90;
        if (c == 0xf4)
            high = 0x8f;  // nothing above U+10FFFF
    } else {
        return {1, false};
    }
    std::size_t k = 1;
    for (; k < n && i + k < s.size(); ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        unsigned char lo = k == 1 ? low : 0x80;
        unsigned char hi = k == 1 ? high : 0xbf;
        if (cc < lo || cc > hi)
            break;
    }
    return {k, k == n};
}

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // XDG base directories: a relative value is to be ignored.
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return fs::path(home);
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

std::expected<fs::path, std::string> app_dir(const char* variable, const char* fallback,
                                             std::string_view what) {
    if (auto base = absolute_env(variable)) {
        return *base / kBundleIdentifier;
    }
    if (auto home = home_dir()) {
        return *home / fallback / kBundleIdentifier;
    }
    return std::unexpected(std::string("无法确定") + std::string(what) + "：找不到用户主目录。");
}

}  // namespace

std::expected<fs::path, std::string> app_config_dir() {
    return app_dir("XDG_CONFIG_HOME", ".config", "应用配置目录");
}

std::expected<fs::path, std::string> app_cache_dir() {
    return app_dir("XDG_CACHE_HOME", ".cache", "应用缓存目录");
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        Sequence seq = utf8_sequence(bytes, i);
        if (!seq.valid)
            return false;
        i += seq.length;
    }
    return true;
}

std::string path_text(const fs::path& path) {
    const std::string& s = path.native();
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        Sequence seq = utf8_sequence(s, i);
        if (seq.valid) {
            out.append(s, i, seq.length);
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += seq.length;
    }
    return out;
}

}  // namespace kithward_lib::platform::paths
