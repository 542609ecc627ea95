#include "app/commands/workspace/workspace.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/commands/workspace/profile.hpp"
#include "app/platform/paths.hpp"
#include "core/error/error.hpp"
#include "core/services/outbox_service.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/change_feed.hpp"
#include "core/workspace/creation.hpp"
#include "core/workspace/storage.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::workspace {
namespace {

namespace fs = std::filesystem;
using kithward_core::AppError;
using kithward_core::Result;
using kithward_core::Uuid;
using kithward_core::services::workspace_service::ListedFolder;
using platform::paths::path_text;

// The name of a workspace created where the path has no usable final name.
constexpr std::string_view kDefaultWorkspaceName = "暖邻";

CommandError internal(std::string message) {
    return CommandError::from(AppError::internal(message));
}

// The manifest's "workspace_id" text, read afresh; none when missing, broken or no text.
// The status and the preview show what the manifest says, valid or not: its JSON through
// core's one manifest reader, members picked without the reading rules.
enum class ManifestFault { Unreadable, NotJson };

std::expected<json::Value, ManifestFault> manifest_json(const fs::path& root) {
    auto bytes = core_ws::read_manifest_text(root);
    if (!bytes)
        return std::unexpected(ManifestFault::Unreadable);
    auto parsed = kithward_core::json::parse(*bytes);
    if (!parsed)
        return std::unexpected(ManifestFault::NotJson);
    return std::move(*parsed);
}

// A member of the manifest object; none when the manifest is no object or lacks it.
const json::Value* manifest_member(const json::Value& manifest, std::string_view key) {
    return manifest.is_object() ? manifest.find(key) : nullptr;
}

std::optional<std::string> manifest_text_member(const json::Value& manifest, std::string_view key) {
    const json::Value* member = manifest_member(manifest, key);
    if (member == nullptr || !member->is_string())
        return std::nullopt;
    return member->if_string()->str();
}

// Hands the new connection's watcher receiver to the state, closing whatever an earlier
// opening left in the slot, and starts the bridge for it.
void install_watcher(const AppState& state) {
    state.store_watcher_receiver(state.workspace.take_watcher_rx());
    state::start_watcher_event_loop(state);
}

MutationResult<WorkspaceStatusResponse> opened(std::string path, std::string workspace_id,
                                               const AppState& state, EntityCounts counts) {
    return MutationResult<WorkspaceStatusResponse>::committed(
        WorkspaceStatusResponse{true, true, std::move(path), std::move(workspace_id),
                                state.device_id, std::move(counts), std::nullopt});
}

// Where initialize_workspace creates a workspace for a folder without a manifest: the
// parent and the final name as path components see them (trailing separators and "."
// components do not count). No final name (empty path, a root, "." or a final "..")
// gives the default name; no parent (empty path or a root) gives ".".
struct Placement {
    std::string parent;
    std::string name;
};

Placement placement_of(std::string_view path) {
    std::string_view t = path;
    for (;;) {
        while (t.size() > 1 && t.back() == '/')
            t.remove_suffix(1);
        if (t.size() >= 2 && t.ends_with("/.")) {
            t.remove_suffix(1);
            continue;
        }
        break;
    }
    if (t.empty() || t == "/") {
        return {".", std::string(kDefaultWorkspaceName)};
    }
    std::size_t slash = t.rfind('/');
    std::string_view last = slash == std::string_view::npos ? t : t.substr(slash + 1);
    std::string_view parent;
    if (slash != std::string_view::npos) {
        parent = t.substr(0, slash);
        while (parent.size() > 1 && parent.back() == '/')
            parent.remove_suffix(1);
        if (parent.empty())
            parent = t.substr(0, 1);  // the root
    }
    bool named = last != "." && last != ".." && kithward_core::text::is_valid_utf8(last);
    return {path_text(fs::path(parent)),
            named ? std::string(last) : std::string(kDefaultWorkspaceName)};
}

}  // namespace

namespace {

// Whether an entry of an entity folder counts.
bool counted_name(std::string_view name) {
    if (name.starts_with('.'))
        return false;
    // The name as text: bytes that are not UTF-8 become U+FFFD, which lengthens it.
    return name.size() > 5 || kithward_core::text::utf8_lossy(name).size() > 5;
}

// The counted entries of one folder; none when it cannot be listed. `whole` turns false
// when an entry could not be read. Listed with readdir: a large workspace's folder holds a
// hundred thousand names, and a path object made for each doubled an open's count.
std::optional<std::uint64_t> count_entries(const fs::path& folder, bool& whole) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return std::nullopt;
    std::uint64_t count = 0;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            whole = errno == 0;
            break;
        }
        if (counted_name(entry->d_name))
            ++count;
    }
    ::closedir(dir);
    return count;
}

// Counts kept with their folder's identity, so that a status asked again lists nothing.
// Adding, removing or renaming an entry changes its folder's modification and change
// times, so an unchanged identity proves unchanged names on a file system whose every
// change passes through this kernel, once the folder had been quiet for
// change_feed::kRacyNanoseconds before its listing began (timestamps are coarse). Any
// other folder is listed every time.
class FolderCounts {
  public:
    std::optional<std::uint64_t> count(const fs::path& folder) {
        struct stat st {};
        struct statfs fs_st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            ::statfs(folder.c_str(), &fs_st) != 0 || !core_ws::change_feed::is_local(fs_st)) {
            bool whole = true;
            return count_entries(folder, whole);
        }
        const auto identity = core_ws::change_feed::identity_of(st);
        const std::string key = folder.string();
        {
            std::lock_guard lock(mutex_);
            auto kept = kept_.find(key);
            if (kept != kept_.end() && kept->second.identity == identity &&
                !core_ws::change_feed::is_racy(identity, kept->second.listed_at_ns))
                return kept->second.count;
        }
        const std::int64_t listed_at_ns = core_ws::change_feed::realtime_ns();
        bool whole = true;
        auto counted = count_entries(folder, whole);
        std::lock_guard lock(mutex_);
        if (counted && whole)
            kept_.insert_or_assign(key, Kept{identity, listed_at_ns, *counted});
        else
            kept_.erase(key);
        return counted;
    }

    // The count an open's scan made of `folder` (`listed`), while `folder` names the
    // folder it listed: kept as a listing of this class's own is, since it was taken as
    // one is (the folder's identity, then the names).
    std::optional<std::uint64_t> adopt(const fs::path& folder, const ListedFolder& listed) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_dev != listed.identity.device || st.st_ino != listed.identity.inode)
            return std::nullopt;
        std::lock_guard lock(mutex_);
        kept_.insert_or_assign(folder.string(),
                               Kept{listed.identity, listed.listed_at_ns, listed.counted});
        return listed.counted;
    }

  private:
    struct Kept {
        core_ws::change_feed::FileIdentity identity;
        std::int64_t listed_at_ns = 0;
        std::uint64_t count = 0;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Kept> kept_;
};

FolderCounts& folder_counts() {
    static FolderCounts counts;
    return counts;
}

// The counts of the folders under `root`, taken from `listed` where it listed the very
// folder, else listed (or kept) here.
EntityCounts counts_of(const fs::path& root, std::span<const ListedFolder> listed) {
    EntityCounts counts;
    for (const auto& entry : core_ws::kEntityDirectories) {
        if (entry.kind == core_ws::EntityKind::Profile)
            continue;
        const fs::path folder = root / entry.directory;
        std::optional<std::uint64_t> count;
        for (const ListedFolder& made : listed) {
            if (made.kind == entry.kind)
                count = folder_counts().adopt(folder, made);
        }
        if (!count)
            count = folder_counts().count(folder);
        if (count && *count > 0)
            counts.emplace(core_ws::kind_text(entry.kind), *count);
    }
    return counts;
}

}  // namespace

EntityCounts quick_counts(const fs::path& root) {
    return counts_of(root, {});
}

WorkspaceStatusResponse workspace_status_response(const AppState& state) {
    auto root = state.workspace.with_storage(
        [](const core_ws::WorkspaceStorage& storage) -> Result<fs::path> {
            return storage.root();
        });
    WorkspaceStatusResponse status;
    status.device_id = state.device_id;
    if (root) {
        // Read outside the service lock: the manifest and the folders may change meanwhile,
        // which a status may show either way.
        status.configured = true;
        status.path = path_text(*root);
        // The manifest is judged as the opening judges it: a workspace whose manifest was
        // replaced (by a FIFO, a device, garbage) is not available, and the status says why.
        auto manifest = core_ws::check_workspace_manifest(*root);
        if (!manifest) {
            status.last_error = std::move(manifest.error().message);
            return status;
        }
        status.available = true;
        status.workspace_id = manifest->workspace_id.to_string();
        status.entity_counts = quick_counts(*root);
        return status;
    }
    auto remembered = state.remembered_workspace_path();
    status.configured = remembered.has_value();
    if (remembered)
        status.path = path_text(*remembered);
    status.last_error = state.workspace_restore_error();
    return status;
}

CommandResult<WorkspacePreview> preview_workspace(const std::string& path) {
    auto manifest = manifest_json(fs::path(path));
    if (!manifest) {
        return std::unexpected(internal(manifest.error() == ManifestFault::Unreadable
                                            ? "无法读取工作区清单，确认路径是否包含有效的暖邻仓库。"
                                            : "工作区清单格式错误。"));
    }

    WorkspacePreview preview;
    preview.path = path;
    preview.workspace_id = manifest_text_member(*manifest, "workspace_id").value_or("");
    if (const json::Value* version = manifest_member(*manifest, "format_version");
        version != nullptr && version->is_number() && version->if_number()->is_integer()) {
        if (auto v = version->if_number()->as_u64()) {
            // Only the low 32 bits are shown; the opening validates the version.
            preview.format_version = static_cast<std::uint32_t>(*v);
        }
    }
    preview.created_at = manifest_text_member(*manifest, "created_at");
    preview.counts = quick_counts(path);
    return preview;
}

namespace {

// The record's name, else its title: what the user knows it by.
template <typename Fields, typename ValueOf>
std::optional<std::string> name_in(const Fields& fields, ValueOf value_of) {
    for (std::string_view key : {"name", "title"}) {
        auto field = fields.find(key);
        const json::Value* value = field == fields.end() ? nullptr : value_of(field->second);
        const auto* text = value ? value->if_string() : nullptr;
        if (text && !text->empty())
            return text->str();
    }
    return std::nullopt;
}

// What a queued write was: its action and the record's name, as the write sets it or, for a
// write that leaves the name alone, as the folder holds it.
void describe_pending(PendingOperation& pending, const std::string& operation_json,
                      const AppState& state) {
    using Operation = kithward_core::services::outbox_service::QueuedWorkspaceOperation;
    pending.action = "update";
    std::optional<std::string> path;  // of the record's file
    if (auto operation = kithward_core::services::outbox_service::parse_operation(operation_json)) {
        if (const auto* write = std::get_if<Operation::WriteEntity>(&operation->value)) {
            if (!write->precondition.if_matches())
                pending.action = "create";
            pending.name =
                name_in(write->mutation.fields, [](const auto& change) { return change.if_set(); });
            path = core_ws::entity_relative_path(write->kind, write->mutation.envelope.id);
        } else {
            const auto& tombstone = std::get<Operation::WriteTombstone>(operation->value);
            pending.action = "delete";
            path = core_ws::entity_relative_path(tombstone.kind, tombstone.entity_id);
        }
    }
    if (!pending.name && path) {
        auto stored = state.workspace.with_storage([&](const core_ws::WorkspaceStorage& storage) {
            return storage.read_entity_with_version(*path);
        });
        if (stored)
            pending.name =
                name_in(stored->document.fields, [](const json::Value& value) { return &value; });
    }
}

PendingOperation pending_operation(kithward_core::services::workspace_service::WaitingWrite write,
                                   const AppState& state) {
    auto& row = write.row;
    PendingOperation pending;
    describe_pending(pending, row.operation_json, state);
    pending.created_at = std::move(row.created_at);
    pending.entity_id = std::move(row.entity_id);
    pending.entity_type = std::move(row.entity_type);
    pending.expected_revision = row.expected_revision;
    if (write.failure) {
        pending.failure =
            OperationFailure{std::string(kithward_core::error_code_text(write.failure->code)),
                             std::move(write.failure->message)};
    }
    pending.operation_id = std::move(row.operation_id);
    return pending;
}

}  // namespace

CommandResult<std::vector<PendingOperation>> get_pending_operations(const AppState& state) {
    auto writes = KW_TRY(state.workspace.waiting_writes());
    std::vector<PendingOperation> operations;
    operations.reserve(writes.size());
    for (auto& write : writes)
        operations.push_back(pending_operation(std::move(write), state));
    return operations;
}

CommandResult<std::vector<WorkspaceDiagnostic>> get_workspace_diagnostics(const AppState& state) {
    std::vector<WorkspaceDiagnostic> list;
    if (!state.workspace.is_connected())
        return list;
    auto diagnostics = KW_TRY(state.workspace.diagnostics());
    list.reserve(diagnostics.size());
    for (auto& diagnostic : diagnostics) {
        list.push_back(WorkspaceDiagnostic{
            std::string(kithward_core::error_code_text(diagnostic.code)),
            std::move(diagnostic.message), std::move(diagnostic.relative_path)});
    }
    return list;
}

CommandResult<PendingRetry> retry_pending_operations(const AppState& state) {
    auto summary = KW_TRY(state.workspace.retry_workspace_operations());
    PendingRetry outcome;
    outcome.committed = std::move(summary.committed);
    outcome.still_pending = std::move(summary.still_pending);
    if (!summary.failed.empty()) {
        // Told by name: the rows stay, so their listing describes them, failure included.
        auto writes = KW_TRY(state.workspace.waiting_writes());
        outcome.failed.emplace();
        for (auto& write : writes) {
            if (write.failure)
                outcome.failed->push_back(pending_operation(std::move(write), state));
        }
    }
    state.emit_event("persistence-changed", common::reply_json(outcome));
    return outcome;
}

CommandResult<void> discard_pending_operation(const std::string& operation_id,
                                              const AppState& state) {
    KW_TRY(state.workspace.discard_workspace_operation(operation_id));
    state.emit_event("persistence-changed", common::reply_json(PendingRetry{}));
    return {};
}

CommandResult<MutationResult<WorkspaceStatusResponse>> create_workspace(
    const std::string& parent_path, const std::string& name, const AppState& state) {
    const fs::path root = fs::path(parent_path) / name;
    const Uuid workspace_id = Uuid::new_v4();
    auto device = Uuid::parse(state.device_id);
    const Uuid creator = device ? *device : Uuid::new_v4();
    core_ws::WorkspaceManifest manifest{std::string(core_ws::kManifestFormat),
                                        core_ws::kManifestFormatVersion, workspace_id,
                                        kithward_core::time::now(), creator};
    const fs::path cache_path = KW_TRY(state.cache_db_path());
    KW_TRY(state.workspace.create_with_cache(root, cache_path, manifest,
                                             profile::default_profile_mutation(creator)));
    KW_TRY(state.remember_workspace_path(root));
    install_watcher(state);
    return opened(path_text(root), workspace_id.to_string(), state, {});
}

CommandResult<MutationResult<WorkspaceStatusResponse>> initialize_workspace(const std::string& path,
                                                                            const AppState& state) {
    struct stat st {};
    if (::stat((fs::path(path) / core_ws::kManifestFileName).c_str(), &st) == 0) {
        return open_workspace_blocking(path, state);
    }
    Placement placement = placement_of(path);
    return create_workspace(placement.parent, placement.name, state);
}

CommandResult<MutationResult<WorkspaceStatusResponse>> open_workspace_blocking(
    const std::string& path, const AppState& state) {
    const fs::path cache_path = KW_TRY(state.cache_db_path());
    // The open's scan lists every entity folder: the counts are taken from its listings
    // instead of a listing of each folder again. Files that change meanwhile may be
    // counted either way, as by a listing of their own beside the open.
    auto info = KW_TRY(state.workspace.open_with_cache(fs::path(path), cache_path, counted_name));
    EntityCounts counts = counts_of(path, info.listed);
    // On failure the workspace stays open; only its watcher goes without a bridge.
    KW_TRY(state.remember_workspace_path(path));
    install_watcher(state);
    return opened(path, info.manifest.workspace_id.to_string(), state, std::move(counts));
}

bool restore_remembered_workspace(const AppState& state) {
    auto remembered = state.remembered_workspace_path();
    if (!remembered)
        return false;
    auto result = open_workspace_blocking(path_text(*remembered), state);
    if (!result) {
        state.set_workspace_restore_error(std::move(result.error().message));
        return false;
    }
    return true;
}

}  // namespace kithward_lib::commands::workspace
