#include "app/platform/open.hpp"

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "app/platform/files.hpp"
#include "app/platform/process.hpp"

namespace kithward_lib::platform::open {

namespace fs = std::filesystem;

namespace {

std::expected<int, std::error_code> xdg_open(const fs::path& folder) {
    // Found through $PATH: desktops and distributions put their opener in different places.
    return process::run_and_wait("xdg-open", {folder.string()});
}

}  // namespace

std::expected<void, std::string> open_workspace_in_finder(std::string_view path) {
    return open_workspace_in_finder(path, xdg_open);
}

std::expected<void, std::string> open_workspace_in_finder(std::string_view path,
                                                          const Launcher& launcher) {
    // realpath, not std::filesystem::canonical: the system's own answer for every path,
    // the empty one included (ENOENT, where the library says EINVAL).
    char* resolved = ::realpath(std::string(path).c_str(), nullptr);
    if (resolved == nullptr) {
        const std::error_code error(errno, std::system_category());
        return std::unexpected(fmt::format("仓库目录不存在：{}", files::error_text(error)));
    }
    const fs::path folder(resolved);
    std::free(resolved);
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return std::unexpected("仓库路径不是文件夹。");

    auto status = launcher(folder);
    if (!status) {
        return std::unexpected(
            fmt::format("无法打开仓库目录：{}", files::error_text(status.error())));
    }
    if (*status != 0)
        return std::unexpected("系统未能打开仓库目录。");
    return {};
}

}  // namespace kithward_lib::platform::open
