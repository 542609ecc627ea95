/*
 * Holds the helpers that every entity command shares. Writes become queued workspace operations
 * whose outcome maps to a MutationResult, committed or pending with an operation id and a warning.
 * Typed readers of document fields treat a missing key and a value of the wrong type alike. There
 * are envelope builders for new and updated entities, the paging window and the text filter.
 * version_for_update chooses the version an update must match: it reads the file and compares it
 * with the scanned document and the outbox.
 */
#include "app/commands/shared/common.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "core/error/error.hpp"
#include "core/services/outbox_service.hpp"
#include "core/text/text.hpp"
#include "core/time/time.hpp"
#include "core/workspace/storage.hpp"

namespace kithward_lib::commands::common {
namespace {

using kithward_core::services::outbox_service::QueuedWorkspaceOperation;

// Gives the pending shape for one write or a combined batch: status PendingWorkspace, the
// operation id and one warning under kWritePendingCode.
MutationResult<> pending(std::string operation_id, std::string message) {
    return MutationResult<>{Empty{},
                            PersistenceStatus::PendingWorkspace,
                            std::move(operation_id),
                            {AppWarning{std::string(kWritePendingCode), std::move(message)}}};
}

CommandResult<MutationResult<>> write_operation(const AppState& state,
                                                QueuedWorkspaceOperation operation) {
    // A failure to queue or write returns early as the command's error, so durable_result sees
    // only an outcome.
    auto outcome = KW_TRY(state.workspace.write_workspace_operation(std::move(operation)));
    return durable_result(std::move(outcome));
}

}  // namespace

std::string_view persistence_text(PersistenceStatus status) {
    const auto texts = written_texts(std::type_identity<PersistenceStatus>{});
    const auto at = static_cast<std::size_t>(status);
    // A status past the end of the texts falls back to the first text instead of reading out of
    // range.
    return at < texts.size() ? texts[at] : texts.front();
}

json::Value to_json(PersistenceStatus status) {
    return json::Value(std::string(persistence_text(status)));
}

MutationResult<> durable_result(DurableMutationOutcome outcome) {
    // An Applied outcome is committed whatever the storage did, unchanged included.
    if (auto* queued = std::get_if<DurableMutationOutcome::Queued>(&outcome.value)) {
        return pending(std::move(queued->operation_id), std::string(kWritePendingMessage));
    }
    return MutationResult<>::committed(Empty{});
}

CommandResult<MutationResult<>> write_tombstone_durably(const AppState& state,
                                                        core_ws::EntityKind kind,
                                                        const kithward_core::Uuid& entity_id,
                                                        std::uint64_t revision,
                                                        const kithward_core::Uuid& writer,
                                                        core_ws::WritePrecondition precondition) {
    // The tombstone is stamped with the current time, and storage checks the given revision and
    // precondition.
    return write_operation(state, QueuedWorkspaceOperation{QueuedWorkspaceOperation::WriteTombstone{
                                      kind, entity_id, revision, kithward_core::time::now(), writer,
                                      std::move(precondition)}});
}

namespace detail {

CommandResult<MutationResult<>> write_entity(const AppState& state, core_ws::EntityKind kind,
                                             core_ws::EntityMutation mutation,
                                             core_ws::WritePrecondition precondition) {
    return write_operation(state, QueuedWorkspaceOperation{QueuedWorkspaceOperation::WriteEntity{
                                      kind, std::move(mutation), std::move(precondition)}});
}

// Folds several writes into one result. If no unit is pending, the result is committed. Otherwise
// it is pending, carrying the first pending unit's operation id and the pending count: three units
// with two queued give the first queued id and the count 2.
MutationResult<> combine(std::vector<MutationResult<>> units) {
    std::size_t pending_count = 0;
    std::optional<std::string> first_id;
    for (auto& unit : units) {
        if (unit.persistence != PersistenceStatus::PendingWorkspace) {
            continue;
        }
        if (pending_count == 0) {
            first_id = std::move(unit.operation_id);
        }
        ++pending_count;
    }
    if (pending_count == 0) {
        return MutationResult<>::committed(Empty{});
    }
    // The message counts the pending units, so the single-write kWritePendingMessage is not used
    // here.
    MutationResult<> combined = pending(
        {},
        fmt::format("已在本机保存 {} 项操作，将在 Workspace 恢复可写后自动重试。", pending_count));
    combined.operation_id = std::move(first_id);
    return combined;
}

}  // namespace detail

std::optional<std::string> get_opt_str(const core_ws::EntityDocument& document,
                                       std::string_view key) {
    auto it = document.fields.find(key);
    if (it == document.fields.end()) {
        return std::nullopt;
    }
    const auto* text = it->second.if_string();
    // An empty string is reported as absent, the same as a missing key or a non-string value.
    if (text == nullptr || text->empty()) {
        return std::nullopt;
    }
    return text->str();
}

std::string get_str_def(const core_ws::EntityDocument& document, std::string_view key) {
    auto it = document.fields.find(key);
    if (it == document.fields.end()) {
        return {};
    }
    const auto* text = it->second.if_string();
    // Unlike get_opt_str, a missing or non-string value and an empty string all give the empty
    // string.
    return text != nullptr ? text->str() : std::string();
}

const json::Value* field(const core_ws::EntityDocument& document, std::string_view key) {
    auto it = document.fields.find(key);
    return it == document.fields.end() ? nullptr : &it->second;
}

const json::String* string_field(const core_ws::EntityDocument& document, std::string_view key) {
    const json::Value* value = field(document, key);
    return value != nullptr ? value->if_string() : nullptr;
}

const json::Array* array_field(const core_ws::EntityDocument& document, std::string_view key) {
    const json::Value* value = field(document, key);
    return value != nullptr ? value->if_array() : nullptr;
}

std::optional<kithward_core::Uuid> parse_uuid(std::string_view text) {
    auto id = kithward_core::Uuid::parse(text);
    return id ? std::optional<kithward_core::Uuid>(*id) : std::nullopt;
}

std::optional<kithward_core::Uuid> uuid_field(const core_ws::EntityDocument& document,
                                              std::string_view key) {
    const auto* text = string_field(document, key);
    return text != nullptr ? parse_uuid(*text) : std::nullopt;
}

std::string_view id_key(const kithward_core::Uuid& id) {
    // Views the UUID's raw bytes as text without copying, so the view is valid only while `id`
    // lives.
    return {reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()};
}

// ---------------------------------------------------------------------------------------
// Entity command conventions.

std::int64_t local_id(const kithward_core::Uuid& id) {
    return static_cast<std::int64_t>(core_ws::entity_numeric_id(id));
}

std::optional<std::int64_t> reference_local_id(const json::Value& value) {
    if (const json::Number* number = value.if_number()) {
        if (!number->is_integer()) {
            return std::nullopt;
        }
        // A number is taken as the entity number itself, while a string goes through UUID parsing
        // and entity_numeric_id. A non-integer number or an unparsable string gives none.
        return number->as_i64();
    }
    if (const auto* text = value.if_string()) {
        auto id = kithward_core::Uuid::parse(*text);
        if (id) {
            return local_id(*id);
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> get_reference_local_id(const core_ws::EntityDocument& document,
                                                   std::string_view key) {
    const json::Value* value = field(document, key);
    return value != nullptr ? reference_local_id(*value) : std::nullopt;
}

std::vector<std::int64_t> get_reference_local_ids(const core_ws::EntityDocument& document,
                                                  std::string_view key) {
    std::vector<std::int64_t> numbers;
    const json::Value* value = field(document, key);
    const json::Array* array = value != nullptr ? value->if_array() : nullptr;
    if (array == nullptr) {
        return numbers;
    }
    numbers.reserve(array->size());
    // Elements that are not references are dropped, so the result can be shorter than the array.
    for (const json::Value& element : *array) {
        if (auto number = reference_local_id(element)) {
            numbers.push_back(*number);
        }
    }
    return numbers;
}

std::optional<std::int64_t> get_opt_i64(const core_ws::EntityDocument& document,
                                        std::string_view key) {
    const json::Value* value = field(document, key);
    const json::Number* number = value != nullptr ? value->if_number() : nullptr;
    if (number == nullptr || !number->is_integer()) {
        return std::nullopt;
    }
    return number->as_i64();
}

std::int64_t get_i64_def(const core_ws::EntityDocument& document, std::string_view key,
                         std::int64_t fallback) {
    return get_opt_i64(document, key).value_or(fallback);
}

bool get_bool(const core_ws::EntityDocument& document, std::string_view key) {
    const json::Value* value = field(document, key);
    const bool* flag = value != nullptr ? value->if_bool() : nullptr;
    return flag != nullptr && *flag;
}

std::string record_updated_at(const core_ws::EntityDocument& document) {
    // A non-empty "updated_at" text in the fields wins, and otherwise the envelope's timestamp is
    // formatted with its offset.
    if (auto stamped = get_opt_str(document, "updated_at")) {
        return std::move(*stamped);
    }
    return kithward_core::time::format_offset(document.envelope.updated_at);
}

Written Trimmed::operator()(const std::string& text) const {
    const std::string_view trimmed = kithward_core::text::trim_white_space(text);
    // Empty or whitespace-only text gives `blank`, and any other text is stored trimmed.
    if (trimmed.empty())
        return blank;
    return json::Value(std::string(trimmed));
}

Written unless_empty(const std::string& text) {
    // An empty text gives Unsent::Kept instead of an empty value.
    if (text.empty())
        return Unsent::Kept;
    return json::Value(text);
}

Written Bounded::operator()(std::int64_t value) const {
    // Clamps into [low, high]: with low 0 and high 10, 15 is written as 10 and -3 as 0.
    return json::Value(std::clamp(value, low, high));
}

void stamp_created(core_ws::EntityMutation& mutation, kithward_core::time::Timestamp now) {
    const std::string stamp = kithward_core::time::format_offset(now);
    // A new entity gets one stamp for both fields, so its created and updated times are equal.
    set_fields(mutation, Stamps{stamp, stamp}, stamp_fields(), Unsent::Kept);
}

void stamp_updated(core_ws::EntityMutation& mutation, kithward_core::time::Timestamp now) {
    // Only the updated stamp field is named, so the created stamp is never touched on update.
    set_fields(mutation, Stamps{{}, kithward_core::time::format_offset(now)},
               fields(updated_stamp_field()), Unsent::Kept);
}

kithward_core::Uuid actor(const AppState& state) {
    auto parsed = kithward_core::Uuid::parse(state.device_id);
    // A device id that does not parse yields a new random UUID on every call, so writes made this
    // way do not share one writer.
    return parsed ? *parsed : kithward_core::Uuid::new_v4();
}

CommandError not_found(std::string_view message) {
    return CommandError::from(kithward_core::AppError::internal(message));
}

PageWindow page_window(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset,
                       std::size_t total) {
    PageWindow window;
    // Only the upper bound is capped (500 becomes 200), and an absent limit becomes 50. With total
    // 30, offset 10 and no limit, begin is 10, room is 20, count is 20 and end is 30.
    window.limit = limit ? std::min<std::int64_t>(*limit, 200) : 50;
    window.offset = offset.value_or(0);
    // Negative values are reported as given, with the archive list's meaning everywhere: a
    // negative offset skips every match, a negative limit takes all that remain. All
    // arithmetic stays within size_t: begin <= end <= total.
    const std::size_t begin = window.offset < 0
                                  ? total
                                  : static_cast<std::size_t>(std::min<std::uint64_t>(
                                        static_cast<std::uint64_t>(window.offset), total));
    // begin never exceeds total, so this subtraction cannot wrap.
    const std::size_t room = total - begin;
    const std::size_t count = window.limit < 0
                                  ? room
                                  : static_cast<std::size_t>(std::min<std::uint64_t>(
                                        static_cast<std::uint64_t>(window.limit), room));
    window.begin = begin;
    window.end = begin + count;
    return window;
}

TextQuery::TextQuery(const std::optional<std::string>& q) {
    if (q) {
        // Both the query and the text are lowered, so matching is a case-insensitive substring
        // test. An absent query matches everything.
        lowered_ = kithward_core::text::to_lower(*q);
    }
}

bool TextQuery::matches(std::string_view text) const {
    return !lowered_ || kithward_core::text::to_lower(text).find(*lowered_) != std::string::npos;
}

core_ws::EntityMutation new_entity_mutation(core_ws::EntityKind kind,
                                            const kithward_core::Uuid& writer,
                                            kithward_core::time::Timestamp now) {
    core_ws::EntityMutation mutation;
    mutation.envelope.schema_version = 1;
    mutation.envelope.type = std::string(core_ws::kind_text(kind));
    // Every new entity gets a fresh random id and starts at revision 1 with schema version 1.
    mutation.envelope.id = kithward_core::Uuid::new_v4();
    mutation.envelope.revision = 1;
    mutation.envelope.updated_at = now;
    mutation.envelope.updated_by = writer;
    return mutation;
}

core_ws::EntityMutation update_mutation(const core_ws::EntityDocument& scanned,
                                        const kithward_core::Uuid& writer,
                                        kithward_core::time::Timestamp now) {
    core_ws::EntityMutation mutation = core_ws::EntityMutation::from_document(scanned);
    // The next revision is the scanned one plus one, and storage checks it against the version
    // from version_for_update.
    mutation.envelope.revision = scanned.envelope.revision + 1;
    mutation.envelope.updated_at = now;
    mutation.envelope.updated_by = writer;
    return mutation;
}

namespace {

// Whether an operation on the entity waits in the outbox: the scan then shows it ahead of
// the file. Ids are unique across kinds.
CommandResult<bool> waits_in_outbox(const AppState& state, const kithward_core::Uuid& id) {
    const auto pending = KW_TRY(state.workspace.pending_operations());
    // Pending operations carry the entity id as text, so the id is compared in its to_string form.
    const std::string text = id.to_string();
    return std::ranges::any_of(pending,
                               [&](const auto& operation) { return operation.entity_id == text; });
}

}  // namespace

CommandResult<core_ws::EntityVersion> version_for_update(const AppState& state,
                                                         core_ws::EntityKind kind,
                                                         const core_ws::EntityDocument& scanned) {
    const std::string path = core_ws::entity_relative_path(kind, scanned.envelope.id);
    auto stored =
        KW_TRY(state.workspace.with_storage([&](const core_ws::WorkspaceStorage& storage) {
            return storage.read_entity_with_version(path);
        }));
    // Same revision but different content means the file was rewritten without a revision bump,
    // and the update is refused at once as a conflict.
    if (stored.version.revision == scanned.envelope.revision && stored.document != scanned) {
        return std::unexpected(
            CommandError::from(kithward_core::services::outbox_service::conflict_error()));
    }
    if (stored.version.revision > scanned.envelope.revision ||
        (stored.version.revision < scanned.envelope.revision &&
         !KW_TRY(waits_in_outbox(state, scanned.envelope.id)))) {
        // The file moved since the scan: on, or back below it (another program renamed
        // an edit built on an older read over the program's later writes). The update
        // must match the version it was built from, which is gone. Storage then answers
        // unchanged when the file already holds the change (a batch naming one person
        // twice), else a conflict, never the validation error of a wrong next revision.
        // A scan ahead of the file because its update waits in the outbox is no such
        // move: storage's revision rule refuses the update built on top of it.
        return core_ws::EntityVersion{scanned.envelope.revision, std::string()};
    }
    // The stored version is used when the file's revision equals the scan's with the same
    // document, or lies below it while an update waits in the outbox.
    return std::move(stored.version);
}

CommandResult<MutationResult<>> delete_entity(const AppState& state, core_ws::EntityKind kind,
                                              const core_ws::EntityDocument& document) {
    // Deletes by writing a tombstone at the scanned revision, written by this device's actor, with
    // the absent precondition.
    return write_tombstone_durably(state, kind, document.envelope.id, document.envelope.revision,
                                   actor(state), core_ws::WritePrecondition::absent());
}

}  // namespace kithward_lib::commands::common
