#include "app/platform/open.hpp"

#include <cerrno>
#include <cstdlib>

#include "app/platform/process.hpp"

namespace kithward_lib::platform::open {

namespace fs = std::filesystem;
using kithward_core::AppError;
using kithward_core::errno_code;
using kithward_core::ErrorCode;

namespace {

std::expected<int, std::error_code> xdg_open(const fs::path& folder) {
    // Found through $PATH: desktops and distributions put their opener in different places.
    return process::run_and_wait("xdg-open", {folder.string()});
}

}  // namespace

kithward_core::Result<void> open_workspace_in_finder(std::string_view path) {
    return open_workspace_in_finder(path, xdg_open);
}

kithward_core::Result<void> open_workspace_in_finder(std::string_view path,
                                                     const Launcher& launcher) {
    // realpath, not std::filesystem::canonical: the system's own answer for every path,
    // the empty one included (ENOENT, where the library says EINVAL).
    char* resolved = ::realpath(std::string(path).c_str(), nullptr);
    if (resolved == nullptr) {
        const int error = errno;
        return std::unexpected(AppError::from_errno("仓库目录不存在：", error, errno_code(error)));
    }
    const fs::path folder(resolved);
    std::free(resolved);
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return std::unexpected(AppError::validation("仓库路径不是文件夹。"));

    auto status = launcher(folder);
    if (!status) {
        return std::unexpected(
            AppError::from_errno("无法打开仓库目录：", status.error(), ErrorCode::Internal));
    }
    if (*status != 0)
        return std::unexpected(AppError::internal("系统未能打开仓库目录。"));
    return {};
}

}  // namespace kithward_lib::platform::open
