#include "app/dispatch/args.hpp"

#include <fmt/format.h>

namespace kithward_lib::dispatch::args {
namespace {

std::string unknown_field(std::string_view key, const std::vector<std::string_view>& names) {
    std::string expected;
    for (std::string_view name : names) {
        expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
    }
    return fmt::format("unknown field `{}`, expected one of {}", key, expected);
}

}  // namespace

ArgResult<std::int64_t> read_i64(const json::Value& value) {
    const json::Number* number = value.if_number();
    if (number == nullptr || !number->is_integer()) {
        return refuse(invalid_type(value, "i64"));
    }
    if (auto i = number->as_i64())
        return *i;
    return refuse(fmt::format("invalid value: {}, expected i64", json::describe(value)));
}

ArgResult<double> read_f64(const json::Value& value) {
    const json::Number* number = value.if_number();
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
    if (const std::string* s = value.if_string())
        return *s;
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
    std::vector<std::string_view> names(fields.begin(), fields.end());
    std::vector<const json::Value*> values(names.size(), nullptr);
    auto index_of = [&](std::string_view key) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == key)
                return i;
        }
        return std::nullopt;
    };

    if (const json::Object* object = value.if_object()) {
        for (const auto& [key, v] : *object) {
            if (auto i = index_of(key))
                values[*i] = &v;
            else if (refuse_unknown)
                return refuse(unknown_field(key, names));
        }
    } else if (const json::Record* record = value.if_record()) {
        for (const auto& [key, v] : record->entries) {
            auto i = index_of(key);
            if (!i) {
                if (refuse_unknown)
                    return refuse(unknown_field(key, names));
                continue;
            }
            if (values[*i] != nullptr) {
                return refuse(fmt::format("duplicate field `{}`", key));
            }
            values[*i] = &v;
        }
    } else if (const json::Array* array = value.if_array()) {
        if (array->size() < names.size()) {
            return refuse(fmt::format("invalid length {}, expected struct {} with {} element{}",
                                      array->size(), record_name, names.size(),
                                      names.size() == 1 ? "" : "s"));
        }
        if (array->size() > names.size()) {
            return refuse(
                fmt::format("invalid length {}, expected fewer elements in array", array->size()));
        }
        for (std::size_t i = 0; i < names.size(); ++i)
            values[i] = &(*array)[i];
    } else {
        return refuse(invalid_type(value, fmt::format("struct {}", record_name)));
    }
    return RecordReader(std::move(names), std::move(values));
}

const json::Value* RecordReader::find(std::string_view field) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == field)
            return values_[i];
    }
    return nullptr;
}

std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::unexpected<AppError> RecordReader::missing_field(std::string_view field) {
    return refuse(fmt::format("missing field `{}`", field));
}

}  // namespace kithward_lib::dispatch::args
