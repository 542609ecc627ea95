// Removing the temporary files of durable writes that a crash interrupted.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/uuid/uuid.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/storage_detail.hpp"

namespace kithward_core::workspace {

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kUuidLength = 36;

// ".<name>.tmp-<canonical uuid>", with a name of at least one byte.
bool is_temporary_name(std::string_view name) {
    if (name.size() < 2 + kTemporaryMark.size() + kUuidLength || name[0] != '.')
        return false;
    const std::string_view uuid = name.substr(name.size() - kUuidLength);
    const std::string_view mark =
        name.substr(name.size() - kUuidLength - kTemporaryMark.size(), kTemporaryMark.size());
    return mark == kTemporaryMark && Uuid::parse_canonical(uuid).has_value();
}

// The folder `relative` beneath the open folder `root_fd`, each component opened without
// following a link; an invalid descriptor when any is missing or not a real folder.
detail::UniqueFd open_folder(int root_fd, std::string_view relative) {
    detail::UniqueFd current(::dup(root_fd));
    std::size_t from = 0;
    while (current && from < relative.size()) {
        std::size_t slash = relative.find('/', from);
        if (slash == std::string_view::npos)
            slash = relative.size();
        const std::string part(relative.substr(from, slash - from));
        current = detail::UniqueFd(
            ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        from = slash + 1;
    }
    return current;
}

std::size_t remove_in(int folder_fd, time::Timestamp older_than) {
    const int listing_fd = ::dup(folder_fd);
    if (listing_fd < 0)
        return 0;
    DIR* dir = ::fdopendir(listing_fd);
    if (dir == nullptr) {
        ::close(listing_fd);
        return 0;
    }
    std::vector<std::string> stale;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!is_temporary_name(name))
            continue;
        struct stat st {};
        if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        const time::Timestamp changed{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                      static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
        if (changed < older_than)
            stale.emplace_back(name);
    }
    ::closedir(dir);
    std::size_t removed = 0;
    for (const std::string& name : stale) {
        if (::unlinkat(folder_fd, name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace

std::size_t WorkspaceStorage::remove_stale_temporary_files(time::Timestamp older_than) const {
    const detail::UniqueFd root(
        ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root)
        return 0;
    std::vector<std::string> folders = {"", std::string(kAttachmentDirectory),
                                        std::string(kTombstoneDirectory)};
    for (const EntityDirectory& layout : kEntityDirectories) {
        folders.emplace_back(layout.directory);
        folders.push_back(std::string(kTombstoneDirectory) + "/" +
                          std::string(kind_text(layout.kind)));
    }
    std::size_t removed = 0;
    for (const std::string& relative : folders) {
        if (const detail::UniqueFd folder = open_folder(root.get(), relative))
            removed += remove_in(folder.get(), older_than);
    }
    return removed;
}

}  // namespace kithward_core::workspace
