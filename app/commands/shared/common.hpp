// The shared answers of the commands and the one road of a command's write to the
// workspace. Writes answer with a MutationResult ("committed", or "pending_workspace" when
// the workspace folder could not be written and the outbox kept the operation), paged
// lists with a PaginatedResponse. write_entity_durably and write_tombstone_durably hand a
// write to the workspace service; durable_result and combine_unit_mutations shape the
// outcomes. reply_json builds any reply value and write_reply writes it straight into the
// reply's text; a record describes its keys once (record_fields) or provides `json::Value
// to_json(const R&)` beside its type, found by argument-dependent lookup.
// Threading: the functions run on the calling command's thread and hold no lock of their
// own; the workspace service takes its lock inside each write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/commands/scan/scanned_workspace.hpp"
#include "app/dispatch/args.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/error.hpp"
#include "app/dispatch/record.hpp"
#include "app/dispatch/reply_writer.hpp"
#include "app/state/app_state.hpp"
#include "app/state/scan_memo.hpp"
#include "core/json/json.hpp"
#include "core/services/workspace_service.hpp"
#include "core/time/time.hpp"
#include "core/uuid/uuid.hpp"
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

// What every list's query may give: "q", the text the list filters by, leads its keys and
// "limit" and "offset", the page (page_window), close them; a list's own filters lie between
// (page_query_fields). A list's query derives from it and adds those filters.
struct PageQuery {
    std::optional<std::string> q;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
};

// {"limit","offset"}: the keys that close every query.
constexpr auto page_fields() {
    return fields(field("limit", &PageQuery::limit), field("offset", &PageQuery::offset));
}

// A list's query named `name`: "q", then its filters, then the page.
template <dispatch::detail::FieldPiece... Filters>
constexpr auto page_query_fields(std::string_view name, Filters... filters) {
    return fields(name, field("q", &PageQuery::q), filters..., page_fields());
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
    auto unit =
        KW_TRY(detail::write_entity(state, kind, std::move(mutation), std::move(precondition)));
    return detail::with_data(std::move(unit), std::move(data));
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

// The field's value, or none when the document has no such field. The pointers of these
// readers point into the document.
const json::Value* field(const core_ws::EntityDocument& document, std::string_view key);
// The field's text when it is a JSON string (the empty one included); otherwise none.
const json::String* string_field(const core_ws::EntityDocument& document, std::string_view key);
// The field's elements when it is a JSON array; otherwise none.
const json::Array* array_field(const core_ws::EntityDocument& document, std::string_view key);

// The UUID a text names in any standard form; none when it does not parse.
std::optional<kithward_core::Uuid> parse_uuid(std::string_view text);
// A field that is a JSON string parsing as a UUID; anything else gives none.
std::optional<kithward_core::Uuid> uuid_field(const core_ws::EntityDocument& document,
                                              std::string_view key);

// The sixteen bytes of an id as a hash key; the view points into the Uuid it came from.
std::string_view id_key(const kithward_core::Uuid& id);

// ---------------------------------------------------------------------------------------
// Entity command conventions shared by every entity module: numbers, references, the
// per-scan index, paging, the record update time and the create / update / delete flows.

// The integer by which the page names an entity: entity_numeric_id as a signed value
// (always 1 .. 2^53-1).
std::int64_t local_id(const kithward_core::Uuid& id);

// One stored reference read as a number: a JSON integer that fits 64 bits is taken as it
// is (not masked, not looked up); a string that parses as a UUID in any standard form gives
// that UUID's number; anything else gives none.
std::optional<std::int64_t> reference_local_id(const json::Value& value);
// A reference field read as by reference_local_id; no field gives none.
std::optional<std::int64_t> get_reference_local_id(const core_ws::EntityDocument& document,
                                                   std::string_view key);
// Each element of a JSON array field read as by get_reference_local_id; elements that give
// none are left out, order and duplicates kept. Not an array (or absent): empty.
std::vector<std::int64_t> get_reference_local_ids(const core_ws::EntityDocument& document,
                                                  std::string_view key);

// An integer field counts only as a JSON integer fitting 64 bits; otherwise `fallback`.
std::int64_t get_i64_def(const core_ws::EntityDocument& document, std::string_view key,
                         std::int64_t fallback);
std::optional<std::int64_t> get_opt_i64(const core_ws::EntityDocument& document,
                                        std::string_view key);
// A boolean field counts only as a JSON boolean; otherwise false.
bool get_bool(const core_ws::EntityDocument& document, std::string_view key);

// The record update time: the document's "updated_at" field when it is a non-empty string
// (a document built from a mutation), else the envelope's time in the "+00:00" form.
std::string record_updated_at(const core_ws::EntityDocument& document);

// A record mapped from a document by its description: each member as its field's Stored
// says (app/dispatch/record.hpp), under the field's document key. Read by type, "id" is
// the document's number, a text is read as get_str_def reads it, an optional text as
// get_opt_str, a boolean as get_bool, an integer as a JSON integer fitting 64 bits (else
// the member as the record is made), an optional integer as get_opt_i64 and a JSON value
// as it is stored (null when absent). A reference is read as get_reference_local_id (a
// list of them as get_reference_local_ids), a link as the number of a UUID text. An
// optional nested record is never stored in a document and stays none; any other member
// the document does not hold is marked Stored::Derived (refused at compile time
// otherwise), so that no key is silently left at its default. Never fails.
template <typename R>
R doc_to(const core_ws::EntityDocument& document) {
    static constexpr auto kDescription = record_fields(std::type_identity<R>{});
    static constexpr const auto& kList = dispatch::detail::field_list(kDescription);
    R record{};
    auto map_field = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
        constexpr const auto& described = std::get<I>(kList);
        using M = typename std::remove_cvref_t<decltype(described)>::Member;
        constexpr Stored kHow = described.stored;
        constexpr std::string_view kKey = described.document_key();
        auto& member = record.*described.member;
        if constexpr (kHow == Stored::Derived) {
        } else if constexpr (kHow == Stored::EntityId) {
            static_assert(std::is_same_v<M, std::string>);
            member = document.envelope.id.to_string();
        } else if constexpr (kHow == Stored::Reference) {
            if constexpr (std::is_same_v<M, std::vector<std::int64_t>>)
                member = get_reference_local_ids(document, kKey);
            else
                member = get_reference_local_id(document, kKey);
        } else if constexpr (kHow == Stored::Link) {
            if (auto id = uuid_field(document, kKey))
                member = local_id(*id);
        } else if constexpr (kHow == Stored::UpdateTime) {
            static_assert(kKey == "updated_at");
            member = record_updated_at(document);
        } else if constexpr (kHow == Stored::TextOrMade) {
            static_assert(std::is_same_v<M, std::string>);
            if (auto text = get_opt_str(document, kKey))
                member = std::move(*text);
        } else if constexpr (kHow == Stored::Count) {
            static_assert(std::is_same_v<M, std::int64_t>);
            const json::Array* list = array_field(document, kKey);
            member = list != nullptr ? static_cast<std::int64_t>(list->size()) : 0;
        } else if constexpr (std::is_same_v<M, std::int64_t>) {
            if constexpr (kKey == "id")
                member = local_id(document.envelope.id);
            else
                member = get_opt_i64(document, kKey).value_or(member);
        } else if constexpr (std::is_same_v<M, std::string>) {
            member = get_str_def(document, kKey);
        } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
            member = get_opt_str(document, kKey);
        } else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) {
            member = get_opt_i64(document, kKey);
        } else if constexpr (std::is_same_v<M, bool>) {
            member = get_bool(document, kKey);
        } else if constexpr (std::is_same_v<M, json::Value>) {
            if (const json::Value* stored = field(document, kKey))
                member = *stored;
        } else {
            static_assert(
                dispatch::detail::IsOptional<M>::value && DescribedRecord<typename M::value_type>,
                "a member the document does not hold is marked Stored::Derived");
        }
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (map_field(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(kList)>>>{});
    return record;
}

// What a write of a record's members (set_fields) does with an optional member that holds
// none.
enum class Unsent : std::uint8_t {
    Kept,     // nothing is written: the stored field stays (a creation leaves it out)
    Removed,  // the stored field is removed
    Null,     // the field is written as null
};

// What a write rule (below) makes of a sent member: the value to write, or what the write
// does instead, as it would with an unsent member.
using Written = std::variant<Unsent, json::Value>;

namespace detail {
// The member as reply_json builds it: how a member without a rule is written.
inline constexpr auto as_sent = [](const auto& value) -> Written { return reply_json(value); };
inline constexpr auto left_out = [](const auto&) -> Written { return Unsent::Kept; };

// Whether two member pointers (of a record or of one of its bases) name the same member.
template <typename A, typename B>
constexpr bool same_member(A a, B b) {
    if constexpr (std::is_same_v<A, B>)
        return a == b;
    else
        return false;
}
}  // namespace detail

// A rule of set_fields for the members it names by their pointers: `write` makes each sent
// value (an optional's value) into a Written, and an unsent optional member leaves what
// `unsent` says (the call's own Unsent where none). A rule may name a link or a reference,
// which it then writes as it resolves the number.
template <typename Write, typename... Members>
struct MemberRule {
    Write write;
    std::optional<Unsent> unsent;
    std::tuple<Members...> members;

    template <typename Described>
    static constexpr bool may_name = (std::is_same_v<decltype(Described::member), Members> || ...);
    template <typename Described>
    constexpr bool names(const Described& described) const {
        return std::apply(
            [&](auto... member) { return (detail::same_member(member, described.member) || ...); },
            members);
    }
};

// The same for every member of type M (an optional text, say) that no earlier rule names.
template <typename M, typename Write>
struct TypeRule {
    Write write;
    std::optional<Unsent> unsent;

    template <typename Described>
    static constexpr bool may_name = std::is_same_v<typename Described::Member, M>;
    template <typename Described>
    constexpr bool names(const Described&) const {
        return true;
    }
};

// The members written by `write`.
template <typename Write, typename... Members>
constexpr MemberRule<Write, Members...> written_by(Write write, Members... members) {
    return {write, std::nullopt, {members...}};
}
// Every member of type M written by `write`.
template <typename M, typename Write>
constexpr TypeRule<M, Write> every_written_by(Write write) {
    return {write, std::nullopt};
}
// The members written as sent, an unsent one leaving `unsent` instead of the call's.
template <typename... Members>
constexpr auto unsent_leaves(Unsent unsent, Members... members) {
    return MemberRule<decltype(detail::as_sent), Members...>{detail::as_sent, unsent, {members...}};
}
// The members the command writes itself, or that are no field of the document.
template <typename... Members>
constexpr auto left_to_command(Members... members) {
    return MemberRule<decltype(detail::left_out), Members...>{
        detail::left_out, Unsent::Kept, {members...}};
}

// Write rules over texts and numbers.
// A text trimmed of white space; a blank one leaves `blank`.
struct Trimmed {
    Unsent blank;
    Written operator()(const std::string& text) const;
};
// A text as sent; the empty one keeps the stored value.
Written unless_empty(const std::string& text);
// A number bounded to low..high.
struct Bounded {
    std::int64_t low;
    std::int64_t high;
    Written operator()(std::int64_t value) const;
};

// The other road of doc_to: the members that `list` describes (a record's fields, or a run
// of them) written into `mutation`, each under its document key. The first of `rules` that
// names a member writes it; any other member is written as reply_json builds it. A member
// that is no optional is always written; an optional one when it holds a value, otherwise
// as `unsent` says, and a JSON value that is null (doc_to's absent field) likewise. A link
// or a reference names another entity by its number and is left to the command (set_link)
// or a rule, which resolves it against its scan; a derived member is not the document's,
// nor is the entity's own id or number, which the envelope holds. The mutation's fields
// are keyed, so the order of the list does not matter.
template <typename R, typename List, typename... Rules>
void set_fields(core_ws::EntityMutation& mutation, const R& record, const List& list, Unsent unsent,
                const Rules&... rules) {
    auto set_one = [&](const auto& described) {
        using Described = std::remove_cvref_t<decltype(described)>;
        using M = typename Described::Member;
        const std::string_view key = described.document_key();
        if (key == "id" || described.stored == Stored::EntityId)
            return;
        const M& member = record.*described.member;
        auto apply = [&](const Written& written) {
            if (const json::Value* value = std::get_if<json::Value>(&written))
                mutation.set_field(key, *value);
            else if (std::get<Unsent>(written) == Unsent::Removed)
                mutation.remove_field(key);
            else if (std::get<Unsent>(written) == Unsent::Null)
                mutation.set_field(key, json::Value());
        };
        auto write_with = [&](const auto& write, Unsent when_unsent) {
            if constexpr (dispatch::detail::IsOptional<M>::value) {
                if (member)
                    apply(write(*member));
                else
                    apply(when_unsent);
            } else if constexpr (std::is_same_v<M, json::Value>) {
                if (!member.is_null())
                    apply(write(member));
                else
                    apply(when_unsent);
            } else {
                apply(write(member));
            }
        };
        bool ruled = false;
        [[maybe_unused]] auto try_rule = [&](const auto& rule) {
            if constexpr (std::remove_cvref_t<decltype(rule)>::template may_name<Described>) {
                if (!ruled && rule.names(described)) {
                    ruled = true;
                    write_with(rule.write, rule.unsent.value_or(unsent));
                }
            }
        };
        (try_rule(rules), ...);
        if (ruled || described.stored == Stored::Link || described.stored == Stored::Reference ||
            described.stored == Stored::Derived)
            return;
        write_with(detail::as_sent, unsent);
    };
    std::apply([&](const auto&... described) { (set_one(described), ...); },
               dispatch::detail::field_list(list));
}

namespace detail {
template <typename R>
inline constexpr auto kFieldList =
    dispatch::detail::field_list(record_fields(std::type_identity<R>{}));

template <typename R, std::size_t I, auto... Members>
constexpr auto field_if_listed() {
    constexpr const auto& described = std::get<I>(kFieldList<R>);
    if constexpr ((same_member(Members, described.member) || ...))
        return std::tuple(described);
    else
        return std::tuple<>();
}

template <typename R, auto... Members, std::size_t... I>
constexpr auto fields_of(std::index_sequence<I...>) {
    return std::tuple_cat(field_if_listed<R, I, Members...>()...);
}
}  // namespace detail

// The fields of R's description that hold `Members`, in the description's order: a write of
// some of a record's members names the members, and each key stays where R describes it.
template <typename R, auto... Members>
constexpr auto fields_of() {
    constexpr auto kList = detail::fields_of<R, Members...>(
        std::make_index_sequence<std::tuple_size_v<decltype(detail::kFieldList<R>)>>{});
    static_assert(std::tuple_size_v<decltype(kList)> == sizeof...(Members),
                  "each member is described once in the record's fields");
    return kList;
}

// Writes the UUID of `target` as the link or reference that R's `Member` holds: the record
// holds the entity's number, the document its UUID, under the key R's description gives.
template <typename R, auto Member>
void set_link(core_ws::EntityMutation& mutation, const core_ws::EntityDocument& target) {
    constexpr auto kField = std::get<0>(fields_of<R, Member>());
    static_assert(kField.stored == Stored::Link || kField.stored == Stored::Reference);
    mutation.set_field(kField.document_key(), target.envelope.id.to_string());
}

// The same over the whole of the record's description.
template <DescribedRecord R, typename... Rules>
void set_fields(core_ws::EntityMutation& mutation, const R& record, Unsent unsent,
                const Rules&... rules) {
    set_fields(mutation, record, record_fields(std::type_identity<R>{}), unsent, rules...);
}

// A creation made at `now`: its "created_at" and "updated_at" (stamp_fields) both the time
// in the "+00:00" form.
void stamp_created(core_ws::EntityMutation& mutation, kithward_core::time::Timestamp now);
// A change made at `now`: its "updated_at" alone; "created_at" stays as stored.
void stamp_updated(core_ws::EntityMutation& mutation, kithward_core::time::Timestamp now);

// The writer of every write: the state's device id parsed leniently, or a fresh random
// version-4 UUID for this one write when it does not parse.
kithward_core::Uuid actor(const AppState& state);

// The missing-entity failure: code "internal", not retryable, no context, the module's
// message ("人物不存在。").
CommandError not_found(std::string_view message);

// A write rule of set_fields for a link or a reference: the number written as the UUID text
// of the entity of `kind` it names in the scan; a number that finds none keeps the stored
// value.
struct ReferenceIn {
    const ScannedWorkspace* workspace;
    core_ws::EntityKind kind;
    Written operator()(std::int64_t number) const;
};

// Step one of every entity command: a fresh scan of the open workspace (outbox laid over
// it). Its failure is the command's error, unchanged.
CommandResult<ScannedWorkspace> scan_workspace(const AppState& state);

// The entity of `kind` numbered `number`, or not_found(message).
CommandResult<const core_ws::EntityDocument*> find_entity(const ScannedWorkspace& workspace,
                                                          core_ws::EntityKind kind,
                                                          std::int64_t number,
                                                          std::string_view message);

// Paging: the effective limit is min(limit, 200), 50 when absent; the effective offset is
// the given one, else 0. Negative values are reported as given: a negative offset gives an
// empty page, a negative limit every match from the offset on. `begin` and `end` are the
// positions of the page within `total` matches, computed without overflow for any inputs.
struct PageWindow {
    std::int64_t limit = 50;
    std::int64_t offset = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};
PageWindow page_window(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset,
                       std::size_t total);

// Pages already filtered (and sorted) matches, mapping only the items of the page.
template <typename T, typename Map>
PaginatedResponse<T> paginate(const std::vector<const core_ws::EntityDocument*>& matches,
                              std::optional<std::int64_t> limit, std::optional<std::int64_t> offset,
                              Map&& map) {
    const PageWindow window = page_window(limit, offset, matches.size());
    PaginatedResponse<T> page;
    page.total = static_cast<std::int64_t>(matches.size());
    page.limit = window.limit;
    page.offset = window.offset;
    page.items.reserve(window.end - window.begin);
    for (std::size_t i = window.begin; i < window.end; ++i) {
        page.items.push_back(map(*matches[i]));
    }
    return page;
}

// The "q" filter of the lists: no query passes every text; otherwise a text passes when
// its Unicode lower-case form contains the query's. The query is lower-cased once, here.
class TextQuery {
  public:
    explicit TextQuery(const std::optional<std::string>& q);
    bool matches(std::string_view text) const;

  private:
    std::optional<std::string> lowered_;
};

// The documents of `kind` whose stored "name" the query text `q` matches (TextQuery), in
// scan order.
std::vector<const core_ws::EntityDocument*> named_matches(const ScannedWorkspace& workspace,
                                                          core_ws::EntityKind kind,
                                                          const std::optional<std::string>& q);

// A creation: schema 1, the kind's text, a new random id, revision 1, `now`, the writer.
// The module sets its fields, materializes, maps, and writes with WritePrecondition::absent.
core_ws::EntityMutation new_entity_mutation(core_ws::EntityKind kind,
                                            const kithward_core::Uuid& writer,
                                            kithward_core::time::Timestamp now);

// An update built from the scanned document: every stored field set, the body kept, the
// revision raised by one, `now` and the writer stamped; schema, type and id as stored.
core_ws::EntityMutation update_mutation(const core_ws::EntityDocument& scanned,
                                        const kithward_core::Uuid& writer,
                                        kithward_core::time::Timestamp now);

// The stored version that an update of `scanned` must match, read straight from storage.
// The update was built from the scanned document, so a stored file that still has the
// scanned revision but other content (another program edited it by hand and kept the
// revision) would be overwritten unseen: that answers the outbox's conflict error instead.
// A stored file at a later revision answers the scanned revision with no hash, which no
// stored file matches: storage answers a conflict (or unchanged, when the file already
// holds the change), and such a write is never queued. A stored revision below the
// scanned one (an update still queued) is left to storage's own revision rule.
CommandResult<core_ws::EntityVersion> version_for_update(const AppState& state,
                                                         core_ws::EntityKind kind,
                                                         const core_ws::EntityDocument& scanned);

// The whole update step after the module applied its changes to `mutation`: the version
// read (above), materialize, map, and the durable write with WritePrecondition::matches of
// what changes `scanned` alone (EntityMutation::keep_only_changes).
template <typename Map>
auto write_update(const AppState& state, core_ws::EntityKind kind,
                  const core_ws::EntityDocument& scanned, core_ws::EntityMutation mutation,
                  Map&& map)
    -> CommandResult<MutationResult<std::invoke_result_t<Map&, const core_ws::EntityDocument&>>> {
    auto version = KW_TRY(version_for_update(state, kind, scanned));
    auto record = map(mutation.materialize());
    mutation.keep_only_changes(scanned);
    return write_entity_durably(state, kind, std::move(mutation),
                                core_ws::WritePrecondition::matches(std::move(version)),
                                std::move(record));
}

// A whole update command of a record its payload alone changes: scan, find the entity of
// `kind` numbered `number` (or fail with not_found(message)), begin its update at the clock,
// let `change(mutation, now)` set what the payload sends, and write it as write_update does,
// answering what `map` makes of the written document.
template <typename Change, typename Map>
auto update_by_number(const AppState& state, core_ws::EntityKind kind, std::int64_t number,
                      std::string_view message, Change&& change, Map&& map)
    -> CommandResult<MutationResult<std::invoke_result_t<Map&, const core_ws::EntityDocument&>>> {
    auto scanned = KW_TRY(scan_workspace(state));
    const core_ws::EntityDocument& stored = *KW_TRY(find_entity(scanned, kind, number, message));
    const kithward_core::time::Timestamp now = kithward_core::time::now();
    core_ws::EntityMutation mutation = update_mutation(stored, actor(state), now);
    change(mutation, now);
    return write_update(state, kind, stored, std::move(mutation), map);
}

// The creation's write: materialize, map, and the durable write with Absent.
template <typename Map>
auto write_create(const AppState& state, core_ws::EntityKind kind, core_ws::EntityMutation mutation,
                  Map&& map)
    -> CommandResult<MutationResult<std::invoke_result_t<Map&, const core_ws::EntityDocument&>>> {
    auto record = map(mutation.materialize());
    return write_entity_durably(state, kind, std::move(mutation),
                                core_ws::WritePrecondition::absent(), std::move(record));
}

// A deletion: a tombstone with the document's current revision (not raised), the actor,
// and Absent (no tombstone may exist yet). Answers data null.
CommandResult<MutationResult<>> delete_entity(const AppState& state, core_ws::EntityKind kind,
                                              const core_ws::EntityDocument& document);

// A whole delete command: scan, find the entity of `kind` numbered `number` (or fail with
// not_found(message)), and write its tombstone as delete_entity does.
CommandResult<MutationResult<>> delete_entity_by_number(const AppState& state,
                                                        core_ws::EntityKind kind,
                                                        std::int64_t number,
                                                        std::string_view message);

}  // namespace kithward_lib::commands::common

namespace kithward_lib::commands {
// A record's description (record_fields) names each key with `field`, in every command.
using common::field;
}  // namespace kithward_lib::commands
