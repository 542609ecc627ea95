// Reading a scanned document into reply records: its fields (never the envelope or the
// body), its number and the numbers of the entities it references, the record update time,
// and doc_to, which maps a whole record by its description. Pure functions of the
// document; never fail; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/commands/shared/results.hpp"
#include "core/json/json.hpp"
#include "core/uuid/uuid.hpp"
#include "core/workspace/types.hpp"

namespace kithward_lib::commands::common {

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

}  // namespace kithward_lib::commands::common
