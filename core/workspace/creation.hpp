// Laying out a new workspace folder: the folders of the layout and the manifest. Every
// folder and the manifest are made relative to the root's open directory, one component
// at a time, and nothing is made through a symbolic link: a link planted where a folder or
// the manifest belongs refuses the creation before anything is written through it. The
// manifest goes last, through the durable replace (core/os), so a crash leaves either no
// manifest or a whole one. Stateless; callers serialise creations of one folder.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "core/error/error.hpp"
#include "core/workspace/types.hpp"

namespace kithward_core::workspace {

// The folders of a new workspace, in creation order: the entity folders, the avatar and
// attachment folders, and one tombstone folder per deletable kind named by its kind text
// (the profile is never deleted).
inline constexpr std::array<std::string_view, 21> kWorkspaceFolders = {
    "profile",
    "people",
    "organizations",
    "tags",
    "relationship-types",
    "interactions",
    "projects",
    "relationships",
    "reminders",
    "archives",
    "avatars",
    "attachments",
    "system/tombstones/person",
    "system/tombstones/organization",
    "system/tombstones/tag",
    "system/tombstones/relationship_type",
    "system/tombstones/interaction",
    "system/tombstones/project",
    "system/tombstones/relationship",
    "system/tombstones/reminder",
    "system/tombstones/archive",
};

// The manifest's bytes as creation writes them: a key-sorted pretty JSON object.
std::string manifest_text(const WorkspaceManifest& manifest);

// Makes `root` (with missing parents; an empty path is the working folder), the layout
// folders inside it that are missing, and writes `manifest` over any earlier one. Failures
// are internal errors: "无法创建仓库目录：{}", "无法创建目录 {folder}：{}" (also for a link
// or a file where a folder belongs), "无法写入清单：{}"; a manifest name that is a link
// leading outside the folder (or nowhere) is the validation error
// "工作区清单越过工作区边界。", reported before any folder is made.
Result<void> create_workspace_folder(const std::filesystem::path& root,
                                     const WorkspaceManifest& manifest);

}  // namespace kithward_core::workspace
