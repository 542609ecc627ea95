// Removing the temporary files of durable writes that a crash interrupted.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid/uuid.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/storage_cleanup.hpp"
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

// Removes the stale among `names` (met in `folder_fd`), each looked at again: what a
// write under way names is fresh, what went meanwhile is not removed.
std::size_t remove_named(int folder_fd, std::span<const std::string> names,
                         time::Timestamp older_than) {
    std::vector<std::string_view> stale;
    for (const std::string& name : names) {
        if (!is_temporary_name(name))
            continue;
        struct stat st {};
        if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            continue;
        }
        const time::Timestamp changed{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                      static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
        if (changed < older_than)
            stale.push_back(name);
    }
    std::size_t removed = 0;
    for (const std::string_view name : stale) {
        if (::unlinkat(folder_fd, std::string(name).c_str(), 0) == 0)
            ++removed;
    }
    return removed;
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
    std::vector<std::string> temporary;
    while (struct dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (is_temporary_name(name))
            temporary.emplace_back(name);
    }
    ::closedir(dir);
    return remove_named(folder_fd, temporary, older_than);
}

// Whether the two descriptors name one folder. The listing's folder is held open, so its
// inode cannot have been reused for another.
bool same_folder(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

std::size_t remove_stale_temporary_files(const WorkspaceStorage& storage,
                                         time::Timestamp older_than,
                                         std::span<const ListedTemporaryNames> listed) {
    const detail::UniqueFd root(
        ::open(storage.root().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
        const detail::UniqueFd folder = open_folder(root.get(), relative);
        if (!folder)
            continue;
        // A listing of the same folder already met its temporary files: a hundred thousand
        // names are not read a second time for the few, if any, among them.
        const ListedTemporaryNames* known = nullptr;
        for (const ListedTemporaryNames& candidate : listed) {
            if (candidate.directory == relative && same_folder(candidate.folder_fd, folder.get()))
                known = &candidate;
        }
        removed += known != nullptr ? remove_named(folder.get(), known->names, older_than)
                                    : remove_in(folder.get(), older_than);
    }
    return removed;
}

std::size_t WorkspaceStorage::remove_stale_temporary_files(time::Timestamp older_than) const {
    return workspace::remove_stale_temporary_files(*this, older_than, {});
}

}  // namespace kithward_core::workspace
