// The shared answers of the commands and the one road of a command's write to the
// workspace. Writes answer with a MutationResult ("committed", or "pending_workspace" when
// the workspace folder could not be written and the outbox kept the operation), paged
// lists with a PaginatedResponse. write_entity_durably and write_tombstone_durably hand a
// write to the workspace service; durable_result and combine_unit_mutations shape the
// outcomes. reply_json writes any reply value; records provide `json::Value to_json(const
// R&)` beside their type, found by argument-dependent lookup.
// Threading: the functions run on the calling command's thread and hold no lock of their
// own; the workspace service takes its lock inside each write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/commands/error.hpp"
#include "app/state.hpp"
#include "core/json.hpp"
#include "core/services/workspace_service.hpp"
#include "core/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::common {

namespace json = kithward_core::json;
namespace core_ws = kithward_core::workspace;
using kithward_core::services::workspace_service::DurableMutationOutcome;

enum class PersistenceStatus : std::uint8_t {
    Committed,         // "committed": the folder holds the change (or already held it)
    PendingWorkspace,  // "pending_workspace": the change waits in the outbox
};

std::string_view persistence_text(PersistenceStatus status);
json::Value to_json(PersistenceStatus status);

// A non-fatal notice for the user attached to a MutationResult.
struct AppWarning {
    std::string code;
    std::string message;

    bool operator==(const AppWarning&) const = default;
};

json::Value to_json(const AppWarning& warning);

inline constexpr std::string_view kWritePendingCode = "workspace_write_pending";
inline constexpr std::string_view kWritePendingMessage =
    "已保存在本机，将在 Workspace 恢复可写后自动重试。";

// The data of a write that answers nothing but its persistence (deletions, unit writes);
// written as null.
using Empty = std::monostate;

// Invariant of every envelope built here: Committed comes with no operation id and no
// warnings; PendingWorkspace with the outbox operation's id and one warning of code
// "workspace_write_pending".
template <typename T = Empty>
struct MutationResult {
    T data{};
    PersistenceStatus persistence = PersistenceStatus::Committed;
    std::optional<std::string> operation_id;
    std::vector<AppWarning> warnings;

    static MutationResult committed(T data) {
        return MutationResult{std::move(data), PersistenceStatus::Committed, std::nullopt, {}};
    }
};

template <typename T>
struct PaginatedResponse {
    std::vector<T> items;
    std::int64_t total = 0;
    std::int64_t limit = 0;
    std::int64_t offset = 0;
};

// ---------------------------------------------------------------------------------------
// JSON replies.

namespace detail {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

// Writes a reply value: JSON values as they are, Empty as null, texts, booleans, numbers,
// optionals (none as null), lists as arrays, and records through their own to_json.
template <typename T>
json::Value reply_json(const T& value) {
    if constexpr (std::is_same_v<T, json::Value>) {
        return value;
    } else if constexpr (std::is_same_v<T, Empty>) {
        return nullptr;
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> ||
                         std::is_integral_v<T>) {
        return json::Value(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return json::Value::from_double(static_cast<double>(value));
    } else if constexpr (detail::IsOptional<T>::value) {
        return value ? reply_json(*value) : json::Value();
    } else if constexpr (detail::IsVector<T>::value) {
        json::Array array;
        array.reserve(value.size());
        for (const auto& item : value) {
            array.push_back(reply_json(item));
        }
        return array;
    } else {
        return to_json(value);
    }
}

// {"data","persistence","operation_id"?,"warnings"}: the id only when present.
template <typename T>
json::Value to_json(const MutationResult<T>& result) {
    json::Record record;
    record.add("data", reply_json(result.data));
    record.add("persistence", to_json(result.persistence));
    if (result.operation_id) {
        record.add("operation_id", *result.operation_id);
    }
    record.add("warnings", reply_json(result.warnings));
    return record;
}

// {"items","total","limit","offset"}, all four always.
template <typename T>
json::Value to_json(const PaginatedResponse<T>& page) {
    json::Record record;
    record.add("items", reply_json(page.items));
    record.add("total", page.total);
    record.add("limit", page.limit);
    record.add("offset", page.offset);
    return record;
}

// ---------------------------------------------------------------------------------------
// Durable writes.

// The envelope of one write's outcome, with the empty value as data. Never fails.
MutationResult<> durable_result(DurableMutationOutcome outcome);

namespace detail {
CommandResult<MutationResult<>> write_entity(const AppState& state, core_ws::EntityKind kind,
                                             core_ws::EntityMutation mutation,
                                             core_ws::WritePrecondition precondition);
MutationResult<> combine(std::vector<MutationResult<>> units);

template <typename T>
MutationResult<T> with_data(MutationResult<> unit, T data) {
    return MutationResult<T>{std::move(data), unit.persistence, std::move(unit.operation_id),
                             std::move(unit.warnings)};
}
}  // namespace detail

// Hands one entity write to the workspace service (written now, or queued while the folder
// cannot be written). `data` is answered as the caller built it, never read back; on a
// failure it is dropped and the service's error is answered unchanged.
template <typename T>
CommandResult<MutationResult<T>> write_entity_durably(const AppState& state,
                                                      core_ws::EntityKind kind,
                                                      core_ws::EntityMutation mutation,
                                                      core_ws::WritePrecondition precondition,
                                                      T data) {
    auto unit = detail::write_entity(state, kind, std::move(mutation), std::move(precondition));
    if (!unit) {
        return std::unexpected(std::move(unit.error()));
    }
    return detail::with_data(std::move(*unit), std::move(data));
}

// Hands one tombstone write, stamped with the current time, to the workspace service. The
// revision and writer are passed on untested; the tombstone writer judges them.
CommandResult<MutationResult<>> write_tombstone_durably(const AppState& state,
                                                        core_ws::EntityKind kind,
                                                        const kithward_core::Uuid& entity_id,
                                                        std::uint64_t revision,
                                                        const kithward_core::Uuid& writer,
                                                        core_ws::WritePrecondition precondition);

// Folds the unit results of a batch, in the order the writes were made, into the batch's
// answer: committed when none was queued; otherwise pending with the first queued
// operation's id and one warning counting the queued writes. The units' own warnings and
// other ids are dropped. Never fails.
template <typename T>
MutationResult<T> combine_unit_mutations(T data, std::vector<MutationResult<>> units) {
    return detail::with_data(detail::combine(std::move(units)), std::move(data));
}

// ---------------------------------------------------------------------------------------
// Field readers for mapping documents to reply records. Only the document's fields are
// searched, never the envelope or the body; nothing is trimmed.

// The field's text when it is a JSON string of at least one byte; otherwise none.
std::optional<std::string> get_opt_str(const core_ws::EntityDocument& document,
                                       std::string_view key);
// The field's text when it is a JSON string (the empty one included); otherwise "".
std::string get_str_def(const core_ws::EntityDocument& document, std::string_view key);

}  // namespace kithward_lib::commands::common
