// How a command's answer becomes its reply's text, for the program's commands and the
// shell's plug-in commands alike. A reply record is described once by its fields (below);
// reply_json builds any answer as a JSON value and write_reply writes the same value straight
// into the reply's text; a record without a description provides `json::Value to_json(const
// R&)` beside its type, found by argument-dependent lookup. std::monostate (a write that
// answers nothing but its persistence) is written as null.
// Pure functions over values; thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/dispatch/call.hpp"
#include "app/dispatch/reply_writer.hpp"
#include "core/json.hpp"

namespace kithward_lib::dispatch {

namespace json = kithward_core::json;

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

// A reply record described once: its keys in order, each with the member it is written
// from, in a function beside the record's type (found by argument-dependent lookup):
//     constexpr auto reply_fields(std::type_identity<Brief>) {
//         return dispatch::fields(dispatch::field("id", &Brief::id),
//                               dispatch::field("name", &Brief::name));
//     }
// Both roads of a reply follow from that one list: reply_json builds the record's value and
// write_reply writes its text straight into the reply, so the two cannot differ and a new
// key is one line. An empty optional member is written as null, or left out with its key
// when its field is made with `field_if_present`.
template <typename R, typename M>
struct Field {
    std::string_view key;
    M R::*member;
    bool omit_empty = false;
};

template <typename R, typename M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
    return {key, member, false};
}

template <typename R, typename M>
constexpr Field<R, std::optional<M>> field_if_present(std::string_view key,
                                                      std::optional<M> R::*member) {
    return {key, member, true};
}

template <typename... Fields>
constexpr std::tuple<Fields...> fields(Fields... list) {
    return {list...};
}

template <typename T>
concept DescribedRecord = requires {
    reply_fields(std::type_identity<T>{});
};

// A reply value that writes its own text, for a view over records held elsewhere: it
// provides `void write_json(dispatch::ReplyWriter&, const T&)` beside its type. Such a value
// is only ever written into a reply, never built as a JSON value.
template <typename T>
concept SelfWritten = requires(dispatch::ReplyWriter& writer, const T& value) {
    write_json(writer, value);
};

template <typename T>
json::Value reply_json(const T& value);
template <typename T>
void write_reply(dispatch::ReplyWriter& writer, const T& value);

namespace detail {
template <typename R, typename M>
bool field_is_written(const R& record, const Field<R, M>& field) {
    if constexpr (IsOptional<M>::value)
        return !field.omit_empty || (record.*field.member).has_value();
    else
        return true;
}
}  // namespace detail

// Builds a reply value: JSON values as they are, std::monostate as null, texts, booleans, numbers,
// optionals (none as null), lists as arrays, described records from their fields, and other
// records through their own to_json.
template <typename T>
json::Value reply_json(const T& value) {
    if constexpr (std::is_same_v<T, json::Value>) {
        return value;
    } else if constexpr (std::is_same_v<T, std::monostate>) {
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
    } else if constexpr (DescribedRecord<T>) {
        json::Record record;
        std::apply(
            [&](const auto&... field) {
                ((detail::field_is_written(value, field)
                      ? void(record.add(std::string(field.key), reply_json(value.*field.member)))
                      : void()),
                 ...);
            },
            reply_fields(std::type_identity<T>{}));
        return record;
    } else {
        return to_json(value);
    }
}

// Writes a reply value as reply_json would build it, straight into the reply's text.
template <typename T>
void write_reply(dispatch::ReplyWriter& writer, const T& value) {
    if constexpr (std::is_same_v<T, json::Value>) {
        writer.value(value);
    } else if constexpr (std::is_same_v<T, std::monostate>) {
        writer.null();
    } else if constexpr (std::is_same_v<T, bool>) {
        writer.boolean(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        writer.string(value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        writer.integer(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        writer.integer(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        writer.number(json::Number::from_double(static_cast<double>(value)));
    } else if constexpr (detail::IsOptional<T>::value) {
        if (value) {
            write_reply(writer, *value);
        } else {
            writer.null();
        }
    } else if constexpr (detail::IsVector<T>::value) {
        writer.begin_array();
        for (const auto& item : value) {
            write_reply(writer, item);
        }
        writer.end_array();
    } else if constexpr (SelfWritten<T>) {
        write_json(writer, value);
    } else if constexpr (DescribedRecord<T>) {
        writer.begin_object();
        std::apply(
            [&](const auto&... field) {
                ((detail::field_is_written(value, field)
                      ? (writer.key(field.key), write_reply(writer, value.*field.member))
                      : void()),
                 ...);
            },
            reply_fields(std::type_identity<T>{}));
        writer.end_object();
    } else {
        writer.value(to_json(value));
    }
}

// A command's answer written as its reply's text.
template <typename T>
dispatch::Reply written_reply(const T& value) {
    dispatch::ReplyWriter writer;
    write_reply(writer, value);
    return dispatch::Reply::resolve_written(std::move(writer).take());
}

// A reply already written as JSON text, sent as it is: a large answer kept between calls
// is not built and written again. `ascii` when a ReplyWriter wrote it.
struct ReplyText {
    std::shared_ptr<const std::string> json;
    bool ascii = false;
};

}  // namespace kithward_lib::dispatch
