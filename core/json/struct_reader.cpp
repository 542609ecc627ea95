/*
 * Words the faults that struct readers return and fills field slots from a visit. Each
 * locate_fields form sizes one null slot per name and lets locate_into store each visited field's
 * address at that name's index, so a name the value lacks keeps its null and require_fields can
 * report it.
 */
#include "core/json/struct_reader.hpp"

#include <fmt/format.h>

namespace kithward_core::json {

namespace detail {

std::string wrong_struct_type(const Value& value, const StructForm& form) {
    return invalid_type(value, fmt::format("{} {}", form.kind, form.name));
}

std::string place_of(const Value& value, const StructForm& form) {
    const Record* record = value.if_record();
    // A Record whose line is 0 gets no place, as does any value that is not a Record.
    if (!form.say_place || record == nullptr || record->line == 0)
        return {};
    return fmt::format(" at line {} column {}", record->line, record->column);
}

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> names) {
    std::string expected;
    // The separator goes before every name but the first: names id and at give "`id`, `at`".
    for (std::string_view name : names)
        expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
    return fmt::format("unknown field `{}`, expected one of {}", key, expected);
}

std::string wrong_length(std::size_t length, const StructForm& form, std::size_t fields) {
    if (length < fields) {
        // One element for 2 fields gives "invalid length 1, expected struct S with 2 elements";
        // the plural is dropped only for exactly one field.
        return fmt::format("invalid length {}, expected {} {} with {} element{}", length, form.kind,
                           form.name, fields, fields == 1 ? "" : "s");
    }
    if (length > fields)
        return fmt::format("invalid length {}, expected fewer elements in array", length);
    return {};
}

std::optional<std::size_t> index_of(std::span<const std::string_view> names, std::string_view key) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key)
            return i;
    }
    return std::nullopt;
}

}  // namespace detail

namespace detail {

std::expected<void, std::string> locate_into(const Value& value, const StructForm& form,
                                             std::span<const std::string_view> names,
                                             std::span<const Value*> found) {
    return visit_struct(value, form, names, [&](std::size_t i, const Value& member) {
        // The visit answers no fault, so an error comes only from visit_struct itself: wrong type,
        // unknown or repeated key, or array length.
        found[i] = &member;
        return FieldFault{};
    });
}

}  // namespace detail

std::expected<std::vector<const Value*>, std::string> locate_fields(
    const Value& value, const StructForm& form, std::span<const std::string_view> names) {
    std::vector<const Value*> found(names.size(), nullptr);
    if (auto located = detail::locate_into(value, form, names, found); !located)
        return std::unexpected(std::move(located.error()));
    return found;
}

std::string missing_field(const Value& value, const StructForm& form, std::string_view name) {
    return fmt::format("missing field `{}`{}", name, detail::place_of(value, form));
}

}  // namespace kithward_core::json
