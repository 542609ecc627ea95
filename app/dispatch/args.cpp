/*
 * Turns JSON values into the typed values of command arguments, or into a validation refusal. The
 * scalar readers check the value's kind first and, for numbers, whether it fits the asked type.
 * All four RecordReader::open overloads lead to open_impl, which locates every field once with
 * core's struct reader. The reader then keeps the field names beside the located value pointers,
 * index for index, so find answers a field by its position.
 */
#include "app/dispatch/args.hpp"

#include <fmt/format.h>

#include "core/json/struct_reader.hpp"

namespace kithward_lib::dispatch::args {

ArgResult<std::int64_t> read_i64(const json::Value& value) {
    const json::Number* number = value.if_number();
    // A non-number or a fraction such as 1.5 is refused as the wrong type, before any range is
    // looked at.
    if (number == nullptr || !number->is_integer()) {
        return refuse(invalid_type(value, "i64"));
    }
    if (auto i = number->as_i64())
        return *i;
    // An integer that as_i64 cannot give is a value fault, not a type fault, so the text names the
    // value itself.
    return refuse(fmt::format("invalid value: {}, expected i64", json::describe(value)));
}

ArgResult<double> read_f64(const json::Value& value) {
    const json::Number* number = value.if_number();
    // Integers pass here too, since only the value's kind is checked.
    if (number == nullptr)
        return refuse(invalid_type(value, "f64"));
    if (auto d = number->as_double())
        return *d;
    return refuse(fmt::format("invalid value: {}, expected f64", json::describe(value)));
}

ArgResult<bool> read_bool(const json::Value& value) {
    if (const bool* b = value.if_bool())
        return *b;
    return refuse(invalid_type(value, "a boolean"));
}

ArgResult<std::string> read_string(const json::Value& value) {
    if (const auto* s = value.if_string())
        return s->str();
    return refuse(invalid_type(value, "a string"));
}

ArgResult<RecordReader> RecordReader::open(const json::Value& value, std::string_view record_name,
                                           std::initializer_list<std::string_view> fields) {
    return open_impl(value, record_name, std::span(fields.begin(), fields.size()), false);
}

ArgResult<RecordReader> RecordReader::open(const json::Value& value, std::string_view record_name,
                                           std::span<const std::string_view> fields) {
    return open_impl(value, record_name, fields, false);
}

ArgResult<RecordReader> RecordReader::open_strict(const json::Value& value,
                                                  std::string_view record_name,
                                                  std::initializer_list<std::string_view> fields) {
    // The only difference from open is refuse_unknown: true makes keys that are not listed a
    // failure instead of being ignored.
    return open_impl(value, record_name, std::span(fields.begin(), fields.size()), true);
}

ArgResult<RecordReader> RecordReader::open_strict(const json::Value& value,
                                                  std::string_view record_name,
                                                  std::span<const std::string_view> fields) {
    return open_impl(value, record_name, fields, true);
}

ArgResult<RecordReader> RecordReader::open_impl(const json::Value& value,
                                                std::string_view record_name,
                                                std::span<const std::string_view> fields,
                                                bool refuse_unknown) {
    // A page's record may also come as an array of every field in order; its faults say no
    // place.
    const json::StructForm form{
        .name = record_name, .refuse_unknown_keys = refuse_unknown, .array_form = true};
    // Answers one pointer per listed field, in the order of `fields`, with nullptr for a key the
    // object lacks.
    auto values = json::locate_fields(value, form, fields);
    if (!values)
        return refuse(values.error());
    // The names are copied only as views, which is why the caller's names must outlive the reader.
    return RecordReader(std::vector<std::string_view>(fields.begin(), fields.end()),
                        std::move(*values));
}

const json::Value* RecordReader::find(std::string_view field) const {
    // A linear scan is enough for the few fields of one record. An unlisted name and an absent key
    // both give nullptr, so required reports either as missing.
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == field)
            return values_[i];
    }
    return nullptr;
}

std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view reason) {
    // The key comes before the command in the text, the reverse of the parameter order.
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::unexpected<AppError> RecordReader::missing_field(std::string_view field) {
    return refuse(fmt::format("missing field `{}`", field));
}

}  // namespace kithward_lib::dispatch::args
