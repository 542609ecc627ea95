// The one way a struct is read from a JSON value, for every typed reader of the program: the
// workspace manifest and the tombstones, the entity envelope, versions, mutations and write
// preconditions, the outbox's queued operations, and the records a page sends as command
// arguments. A reader names the struct's fields once; visit_struct hands it each field's
// value in the order the value holds them and refuses a repeated field before its value is
// looked at; the caller then asks for the fields that were missing. The faults are worded
// alike everywhere ("invalid type: …, expected struct S", "duplicate field `k`", "missing
// field `k`"); what differs between readers is said in its StructForm: the words for the
// struct, whether keys it does not name are refused, whether an array holding every field
// in order stands for it, and whether a fault inside parsed text says where it is.
// Pure functions over values; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace kithward_core::json {

// How one struct reader takes its value and words its faults.
struct StructForm {
    // The struct's name, after `kind` in the wrong-type message: "expected struct Name".
    std::string_view name;
    // "struct", or "internally tagged enum" for a tagged value read as one.
    std::string_view kind = "struct";
    // A key the struct does not name is refused: "unknown field `k`, expected one of `a`,
    // `b`"; otherwise it is passed over.
    bool refuse_unknown_keys = false;
    // An array holding every field in the order of the names stands for the struct.
    bool array_form = false;
    // A fault found inside a Record read from text ends in " at line L column C".
    bool say_place = false;
};

// What a visit answers for one field: nothing, or the message that stops the read.
using FieldFault = std::optional<std::string>;

namespace detail {
// The fault texts, written once.
std::string wrong_struct_type(const Value& value, const StructForm& form);
std::string place_of(const Value& value, const StructForm& form);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> names);
// A length other than the number of names, or "" when it is that number.
std::string wrong_length(std::size_t length, const StructForm& form, std::size_t fields);
std::optional<std::size_t> index_of(std::span<const std::string_view> names, std::string_view key);
}  // namespace detail

// Visits the fields of `value` that `names` names: an Object's in key order, a Record's in
// the order they stand (a repeated one refused), an array's in the names' order when
// `form.array_form`. `visit(index, field_value)` gets the index of the field among `names`;
// the first fault it answers ends the read. A value of another type fails with the
// wrong-type message. `names` must outlive the call.
template <typename Visit>
std::expected<void, std::string> visit_struct(const Value& value, const StructForm& form,
                                              std::span<const std::string_view> names,
                                              Visit&& visit) {
    auto fail = [&](std::string message) {
        return std::unexpected(std::move(message) + detail::place_of(value, form));
    };
    if (const Object* object = value.if_object()) {
        for (const auto& [key, member] : *object) {
            const auto index = detail::index_of(names, key);
            if (!index) {
                if (form.refuse_unknown_keys)
                    return fail(detail::unknown_field(key, names));
                continue;
            }
            if (FieldFault fault = visit(*index, member))
                return fail(std::move(*fault));
        }
        return {};
    }
    if (const Record* record = value.if_record()) {
        std::vector<bool> seen(names.size(), false);
        for (const auto& [key, member] : record->entries) {
            const auto index = detail::index_of(names, key);
            if (!index) {
                if (form.refuse_unknown_keys)
                    return fail(detail::unknown_field(key, names));
                continue;
            }
            if (seen[*index])
                return fail(detail::duplicate_field(key));
            seen[*index] = true;
            if (FieldFault fault = visit(*index, member))
                return fail(std::move(*fault));
        }
        return {};
    }
    if (const Array* array = value.if_array(); array != nullptr && form.array_form) {
        if (std::string fault = detail::wrong_length(array->size(), form, names.size());
            !fault.empty()) {
            return std::unexpected(std::move(fault));
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (FieldFault fault = visit(i, (*array)[i]))
                return std::unexpected(std::move(*fault));
        }
        return {};
    }
    return std::unexpected(detail::wrong_struct_type(value, form));
}

// The values of the fields `names` names, each at most once, found as visit_struct finds
// them: one per name, null where the value has none. Reading them is left to the caller.
namespace detail {
// Puts each field's value in `found`, one slot a name; both forms below fill theirs here.
std::expected<void, std::string> locate_into(const Value& value, const StructForm& form,
                                             std::span<const std::string_view> names,
                                             std::span<const Value*> found);
}  // namespace detail

template <std::size_t N>
std::expected<std::array<const Value*, N>, std::string> locate_fields(
    const Value& value, const StructForm& form, const std::array<std::string_view, N>& names) {
    std::array<const Value*, N> found{};
    if (auto located = detail::locate_into(value, form, names, found); !located)
        return std::unexpected(std::move(located.error()));
    return found;
}

// The same for a list of names known only when the program runs.
std::expected<std::vector<const Value*>, std::string> locate_fields(
    const Value& value, const StructForm& form, std::span<const std::string_view> names);

// "missing field `k`", with the place where `form` says it.
std::string missing_field(const Value& value, const StructForm& form, std::string_view name);

// The values of the fields `names` names, as locate_fields finds them, when every one is
// there; else the first missing in the names' order, as missing_field words it.
template <std::size_t N>
std::expected<std::array<const Value*, N>, std::string> require_fields(
    const Value& value, const StructForm& form, const std::array<std::string_view, N>& names) {
    auto found = locate_fields(value, form, names);
    if (!found)
        return found;
    for (std::size_t i = 0; i < N; ++i) {
        if ((*found)[i] == nullptr)
            return std::unexpected(missing_field(value, form, names[i]));
    }
    return found;
}

}  // namespace kithward_core::json
