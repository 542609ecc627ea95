#include "core/workspace/creation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/os/os.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/storage_detail.hpp"

namespace kithward_core::workspace {

namespace {

namespace fs = std::filesystem;
using detail::UniqueFd;

// Opens the folder `name` inside `parent`, making it first when it is missing; a link or
// a file in its place fails (ELOOP or ENOTDIR) rather than being followed.
std::expected<UniqueFd, int> open_or_make_folder(int parent, const std::string& name) {
    bool made = false;
    if (::mkdirat(parent, name.c_str(), 0777) == 0) {
        made = true;
    } else if (errno != EEXIST) {
        return std::unexpected(errno);
    }
    UniqueFd folder(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return std::unexpected(errno);
    // The new entry must be durable before anything recorded inside it is.
    if (made) {
        if (int e = os::full_sync(parent); e != 0)
            return std::unexpected(e);
    }
    return folder;
}

// A link at the manifest's name is only taken over (replaced by the new manifest) when it
// leads to a place inside the folder; one leading outside or nowhere refuses the creation.
Result<void> check_manifest_name(int root_fd, const fs::path& root) {
    struct stat st {};
    const std::string name(kManifestFileName);
    if (::fstatat(root_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {};
        return std::unexpected(AppError::from_errno("无法写入清单：", errno, ErrorCode::Internal));
    }
    if (S_ISDIR(st.st_mode))
        return std::unexpected(AppError::from_errno("无法写入清单：", EISDIR, ErrorCode::Internal));
    if (!S_ISLNK(st.st_mode))
        return {};
    constexpr std::string_view kOutside = "工作区清单越过工作区边界。";
    auto canonical_root = detail::canonical_path(root.empty() ? fs::path(".") : root);
    if (!canonical_root)
        return std::unexpected(AppError::from_errno("无法创建仓库目录：", canonical_root.error(),
                                                    ErrorCode::Internal));
    auto target = detail::canonical_path(*canonical_root / name);
    if (!target || !is_confined(*canonical_root, *target))
        return std::unexpected(AppError::validation(kOutside));
    return {};
}

}  // namespace

std::string manifest_text(const WorkspaceManifest& manifest) {
    // The manifest holds only texts and small integers, so encoding cannot fail.
    return json::to_pretty_string(manifest_to_json(manifest));
}

Result<void> create_workspace_folder(const fs::path& root, const WorkspaceManifest& manifest) {
    if (!root.empty()) {
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec)
            return std::unexpected(
                AppError::from_errno("无法创建仓库目录：", ec.value(), ErrorCode::Internal));
    }
    const fs::path opened = root.empty() ? fs::path(".") : root;
    UniqueFd root_fd(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd)
        return std::unexpected(
            AppError::from_errno("无法创建仓库目录：", errno, ErrorCode::Internal));
    KW_TRY(check_manifest_name(root_fd.get(), root));

    for (std::string_view folder : kWorkspaceFolders) {
        UniqueFd current;
        int parent = root_fd.get();
        std::string_view rest = folder;
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            const std::string component(rest.substr(0, slash));
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            auto next = open_or_make_folder(parent, component);
            if (!next) {
                return std::unexpected(AppError::from_errno(
                    fmt::format("无法创建目录 {}：", folder), next.error(), ErrorCode::Internal));
            }
            current = std::move(*next);
            parent = current.get();
        }
    }

    const std::string text = manifest_text(manifest);
    if (auto written = os::replace_file_at(root_fd.get(), kManifestFileName, text); !written)
        return std::unexpected(
            AppError::from_errno("无法写入清单：", written.error().error, ErrorCode::Internal));
    return {};
}

}  // namespace kithward_core::workspace
