// The one way a command's arguments are read, for the program's commands and the shell's
// plug-in commands alike: the values of a page's call become the typed values the handlers
// take. Each argument is read by its key (required / optional, at the end of this file);
// records such as "payload" and "query" are read with a RecordReader, which accepts a JSON
// object (keys the record does not have are ignored, a repeated key is refused) or a JSON
// array holding every field in declaration order. A failure is a validation error whose
// text the argument's reading wraps into the shell's refusal, naming the key and the
// command.
// Pure functions over values; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/dispatch/call.hpp"
#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace kithward_lib::dispatch::args {

namespace json = kithward_core::json;
using kithward_core::AppError;

// What a reader answers: the value, or a validation error saying why it was refused.
template <typename T>
using ArgResult = std::expected<T, AppError>;

// A reader's refusal, for `return refuse(...)` in any function answering an ArgResult.
inline std::unexpected<AppError> refuse(std::string_view reason) {
    return std::unexpected(AppError::validation(reason));
}

using json::invalid_type;

ArgResult<std::int64_t> read_i64(const json::Value& value);
ArgResult<double> read_f64(const json::Value& value);
ArgResult<bool> read_bool(const json::Value& value);
ArgResult<std::string> read_string(const json::Value& value);

// The value type a reader produces.
template <typename F>
using ReadType = typename std::invoke_result_t<F&, const json::Value&>::value_type;

// Null gives none; anything else goes through `reader`.
template <typename F>
ArgResult<std::optional<ReadType<F>>> read_optional(const json::Value& value, F reader) {
    if (value.is_null())
        return std::optional<ReadType<F>>();
    auto read = reader(value);
    if (!read)
        return std::unexpected(std::move(read.error()));
    return std::optional<ReadType<F>>(std::move(*read));
}

// A JSON array whose elements all go through `reader`.
template <typename F>
ArgResult<std::vector<ReadType<F>>> read_list(const json::Value& value, F reader) {
    const json::Array* array = value.if_array();
    if (array == nullptr)
        return refuse(invalid_type(value, "a sequence"));
    std::vector<ReadType<F>> items;
    items.reserve(array->size());
    for (const json::Value& element : *array) {
        auto read = reader(element);
        if (!read)
            return std::unexpected(std::move(read.error()));
        items.push_back(std::move(*read));
    }
    return items;
}

// The fields of one record argument, located once, then read field by field, each with
// the one propagation idiom: `payload.name = KW_TRY(reader.required("name", read_string));`
// so the first field that cannot be read is the record's failure.
class RecordReader {
  public:
    // `fields` in declaration order (the order of the array form). Fails on a value that
    // is neither object nor array, a repeated key, or an array of another length. The
    // reader points into `value` and keeps the field names as views: both must outlive it
    // (pass the names as string literals).
    static ArgResult<RecordReader> open(const json::Value& value, std::string_view record_name,
                                        std::initializer_list<std::string_view> fields);
    // The same with the names in a described record's list of keys.
    static ArgResult<RecordReader> open(const json::Value& value, std::string_view record_name,
                                        std::span<const std::string_view> fields);
    // The same, for the few records that refuse keys they do not name: "unknown field
    // `k`, expected one of `a`, `b`".
    static ArgResult<RecordReader> open_strict(const json::Value& value,
                                               std::string_view record_name,
                                               std::initializer_list<std::string_view> fields);
    static ArgResult<RecordReader> open_strict(const json::Value& value,
                                               std::string_view record_name,
                                               std::span<const std::string_view> fields);

    // A field that must be there: "missing field `k`" otherwise.
    template <typename F>
    ArgResult<ReadType<F>> required(std::string_view field, F reader) const {
        const json::Value* value = find(field);
        if (value == nullptr)
            return missing_field(field);
        return reader(*value);
    }

    // A field that may be absent or null.
    template <typename F>
    ArgResult<std::optional<ReadType<F>>> optional(std::string_view field, F reader) const {
        const json::Value* value = find(field);
        if (value == nullptr)
            return std::optional<ReadType<F>>();
        return read_optional(*value, std::move(reader));
    }

  private:
    static ArgResult<RecordReader> open_impl(const json::Value& value, std::string_view record_name,
                                             std::span<const std::string_view> fields,
                                             bool refuse_unknown);
    RecordReader(std::vector<std::string_view> names, std::vector<const json::Value*> values)
        : names_(std::move(names)), values_(std::move(values)) {}
    const json::Value* find(std::string_view field) const;
    static std::unexpected<AppError> missing_field(std::string_view field);

    std::vector<std::string_view> names_;
    std::vector<const json::Value*> values_;  // nullptr where the object has no such key
};

// ---------------------------------------------------------------------------------------
// The arguments of a call, read by key. A command's row in the table names each argument
// with `required` or `optional` and a reader (commands/binding.hpp binds them in order);
// the shell's plug-in commands are bound the same way.
//
// A reader is either a function of a JSON value (`const json::Value&`, read from the
// argument's text with the ordered reader, so a record reader can refuse a repeated key)
// or a function of the argument's raw text (`json::Text`), for arguments too large to
// become a value tree (uploaded bytes). Both answer ArgResult<T>.

// One page argument; `Optional` arguments may be missing or null.
template <typename Reader, bool Optional>
struct Param {
    std::string_view key;
    Reader reader;
};

// An argument that must be present and readable.
template <typename Reader>
Param<Reader, false> required(std::string_view key, Reader reader) {
    return Param<Reader, false>{key, std::move(reader)};
}

// An argument that may be missing or null; the handler then gets none.
template <typename Reader>
Param<Reader, true> optional(std::string_view key, Reader reader) {
    return Param<Reader, true>{key, std::move(reader)};
}

// The shell's refusal of an argument that cannot be read:
// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view reason);

namespace detail {

template <typename Reader>
constexpr bool kReadsValue = std::is_invocable_v<const Reader&, const json::Value&>;
template <typename Reader>
constexpr bool kReadsText = std::is_invocable_v<const Reader&, json::Text>;

template <typename Reader>
struct ReaderResult {
    static_assert(kReadsValue<Reader> || kReadsText<Reader>,
                  "a reader takes a json::Value or a json::Text");
    using type = std::remove_cvref_t<typename std::conditional_t<
        kReadsValue<Reader>, std::invoke_result<const Reader&, const json::Value&>,
        std::invoke_result<const Reader&, json::Text>>::type>;
};

template <typename Reader>
ArgResult<typename ReaderResult<Reader>::type::value_type> read_text(const Reader& reader,
                                                                     std::string_view text) {
    if constexpr (kReadsValue<Reader>) {
        auto value = json::parse_ordered(text);
        if (!value)
            return refuse(value.error().to_string());
        return reader(*value);
    } else {
        return reader(json::Text{text});
    }
}

}  // namespace detail

// What an argument of a row gives its handler: the reader's value, or an optional of it.
template <typename P>
struct ParamTraits;
template <typename Reader, bool Optional>
struct ParamTraits<Param<Reader, Optional>> {
    using Value = typename detail::ReaderResult<Reader>::type::value_type;
    using Bound = std::conditional_t<Optional, std::optional<Value>, Value>;
};

// Reads one argument of the call `command` from its arguments `args`; the error is the
// finished refusal text naming the key and the command.
template <typename Reader, bool Optional>
auto read_argument(const Param<Reader, Optional>& param, const dispatch::CallArgs& args,
                   std::string_view command)
    -> ArgResult<typename ParamTraits<Param<Reader, Optional>>::Bound> {
    using Bound = typename ParamTraits<Param<Reader, Optional>>::Bound;
    if (!args.is_object()) {
        return refuse(
            invalid_args_message(command, param.key, "the arguments are not a JSON object"));
    }
    auto text = args.find(param.key);
    if constexpr (Optional) {
        if (!text || *text == "null")
            return Bound();
    } else {
        if (!text) {
            return refuse(invalid_args_message(
                command, param.key,
                fmt::format("command {} missing required key {}", command, param.key)));
        }
    }
    auto value = detail::read_text(param.reader, *text);
    if (!value)
        return refuse(invalid_args_message(command, param.key, value.error().message));
    return Bound(std::move(*value));
}

}  // namespace kithward_lib::dispatch::args
