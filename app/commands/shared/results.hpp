// The shared answers of the commands: writes answer with a MutationResult ("committed", or
// "pending_workspace" when the workspace folder could not be written and the outbox kept
// the operation), paged lists with a PaginatedResponse (paging.hpp). reply_json builds any
// reply value and write_reply writes it straight into the reply's text; a record describes
// its keys once (record_fields) or provides `json::Value to_json(const R&)` beside its
// type, found by argument-dependent lookup. Plain values; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/dispatch/args.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/error.hpp"
#include "app/dispatch/record.hpp"
#include "app/dispatch/reply_writer.hpp"
#include "core/json/json.hpp"
#include "core/services/workspace_service.hpp"
#include "core/time/time.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands {
// The dispatch layer's argument reader and command error, and the core's workspace and clock,
// by the names every command uses.
namespace args = dispatch::args;
namespace core_ws = kithward_core::workspace;
namespace time = kithward_core::time;
using dispatch::CommandError;
using dispatch::CommandResult;
}  // namespace kithward_lib::commands

namespace kithward_lib::commands::common {

namespace json = kithward_core::json;
using kithward_core::services::workspace_service::DurableMutationOutcome;

// How an answer becomes reply text (app/dispatch/record.hpp), by the names the commands use.
using dispatch::DescribedRecord;
using dispatch::field;
using dispatch::field_if_present;
using dispatch::field_or_default;
using dispatch::fields;
using dispatch::read_record;
using dispatch::read_value;
using dispatch::ReadableRecord;
using dispatch::reply_json;
using dispatch::ReplyText;
using dispatch::SelfWritten;
using dispatch::Stored;
using dispatch::write_reply;
using dispatch::written_reply;

enum class PersistenceStatus : std::uint8_t {
    Committed,         // "committed": the folder holds the change (or already held it)
    PendingWorkspace,  // "pending_workspace": the change waits in the outbox
};

// The texts the page reads, by the enumerator's value.
constexpr std::array<std::string_view, 2> written_texts(std::type_identity<PersistenceStatus>) {
    return {"committed", "pending_workspace"};
}
std::string_view persistence_text(PersistenceStatus status);
json::Value to_json(PersistenceStatus status);

// A non-fatal notice for the user attached to a MutationResult.
struct AppWarning {
    std::string code;
    std::string message;

    bool operator==(const AppWarning&) const = default;
};

constexpr auto record_fields(std::type_identity<AppWarning>) {
    return fields(field("code", &AppWarning::code), field("message", &AppWarning::message));
}

inline constexpr std::string_view kWritePendingCode = "workspace_write_pending";
inline constexpr std::string_view kWritePendingMessage =
    "已保存在本机，将在 Workspace 恢复可写后自动重试。";

// The data of a write that answers nothing but its persistence (deletions, unit writes);
// written as null.
using Empty = std::monostate;

// Invariant of every envelope built here: Committed comes with no operation id and no
// warnings; PendingWorkspace with the outbox operation's id and one warning of code
// "workspace_write_pending". (The address-book read answers a committed envelope with a
// warning of its own when its cap left cards unread.)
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

// `Items` is a list of T, or a MappedList<T> (below) where the list is long.
template <typename T, typename Items = std::vector<T>>
struct PaginatedResponse {
    Items items;
    std::int64_t total = 0;
    std::int64_t limit = 0;
    std::int64_t offset = 0;
};

// When an entity was made ("created_at" as stored) and last changed ("updated_at", the
// record update time: record_updated_at): the keys that close most entity records.
struct Stamps {
    std::string created_at;
    std::string updated_at;

    bool operator==(const Stamps&) const = default;
};
constexpr auto created_stamp_field() {
    return field("created_at", &Stamps::created_at);
}
constexpr auto updated_stamp_field() {
    return field("updated_at", &Stamps::updated_at).stored_as(Stored::UpdateTime);
}
constexpr auto stamp_fields() {
    return fields(created_stamp_field(), updated_stamp_field());
}

// A reply that is a whole list under the one key "items".
template <typename T>
struct ItemList {
    std::vector<T> items;
};

// {"data","persistence","operation_id"?,"warnings"}: the id only when present.
template <typename T>
constexpr auto record_fields(std::type_identity<MutationResult<T>>) {
    using M = MutationResult<T>;
    return fields(field("data", &M::data), field("persistence", &M::persistence),
                  field_if_present("operation_id", &M::operation_id),
                  field("warnings", &M::warnings));
}

// {"items","total","limit","offset"}, all four always.
template <typename T, typename Items>
constexpr auto record_fields(std::type_identity<PaginatedResponse<T, Items>>) {
    using P = PaginatedResponse<T, Items>;
    return fields(field("items", &P::items), field("total", &P::total), field("limit", &P::limit),
                  field("offset", &P::offset));
}

// {"items"}.
template <typename T>
constexpr auto record_fields(std::type_identity<ItemList<T>>) {
    return fields(field("items", &ItemList<T>::items));
}

template <typename T>
json::Value to_json(const MutationResult<T>& result) {
    return reply_json(result);
}

template <typename T>
json::Value to_json(const PaginatedResponse<T>& page) {
    return reply_json(page);
}

// A list whose items are mapped from scanned documents only while the reply is written, one
// at a time: each record is written and dropped before the next one is made, so a long list
// never exists as records (the records of 20,000 relationships would fill 15 MB of fresh
// memory before a byte was written). `map` owns whatever the documents live in. Written
// only into a reply, on the command's thread.
template <typename T>
struct MappedList {
    using WrittenAs = std::vector<T>;
    std::vector<const core_ws::EntityDocument*> documents;
    std::function<T(const core_ws::EntityDocument&)> map;
};

template <typename T>
void write_json(dispatch::ReplyWriter& writer, const MappedList<T>& list) {
    writer.begin_array();
    for (const core_ws::EntityDocument* document : list.documents) {
        write_reply(writer, list.map(*document));
    }
    writer.end_array();
}

}  // namespace kithward_lib::commands::common

namespace kithward_lib::commands {
// A record's description (record_fields) names each key with `field`, in every command.
using common::field;
}  // namespace kithward_lib::commands
