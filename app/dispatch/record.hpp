// How a command's answer becomes its reply's text and how the records a page sends are
// read, for the program's commands and the shell's plug-in commands alike. A record is
// described once by its fields (below); from that description reply_json builds it as a JSON
// value, write_reply writes the same value straight into the reply's text and read_record
// reads it from a call's argument. A value without a description provides `json::Value
// to_json(const R&)` beside its type, found by argument-dependent lookup. std::monostate (a
// write that answers nothing but its persistence) is written as null; a std::variant as
// the value it holds.
// Pure functions over values; thread-safe.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/dispatch/args.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/pieced_text.hpp"
#include "app/dispatch/reply_writer.hpp"
#include "core/error/error.hpp"
#include "core/json/json.hpp"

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
template <typename T>
struct IsTextMap : std::false_type {};
template <typename T, typename C, typename A>
struct IsTextMap<std::map<std::string, T, C, A>> : std::true_type {};
template <typename T>
struct IsVariant : std::false_type {};
template <typename... Forms>
struct IsVariant<std::variant<Forms...>> : std::true_type {};
}  // namespace detail

// A record described once: its keys in order, each with the member it holds, in a function
// beside the record's type (found by argument-dependent lookup):
//     constexpr auto record_fields(std::type_identity<Brief>) {
//         return dispatch::fields(dispatch::field("id", &Brief::id),
//                                 dispatch::field("name", &Brief::name));
//     }
// A member that a record takes from a shared base (struct PersonRead : PersonListItem) is
// described as any other: its field names the base's member, and every road below reads and
// writes it on the derived record.
// Every road of a record follows from that one list: reply_json builds its value and
// write_reply writes its text straight into the reply, so the two cannot differ and a new
// key is one line. An empty optional member is written as null, or left out with its key
// when its field is made with `field_if_present`.
// A record the page sends (a payload, a query) names itself for the reader's messages:
//     return dispatch::fields("TagPayload", dispatch::field("name", &TagPayload::name), …);
// read_record then reads it as a RecordReader reads any record argument, field by field in
// the listed order: an optional member may be absent or null, any other must be present,
// unless its field is made with `field_or_default` (absent or null leaves the default).
enum class Presence : std::uint8_t {
    Always,     // written always (an empty optional as null); read as required unless optional
    IfPresent,  // an empty optional is left out with its key
    OrDefault,  // read: absent or null leaves the member as it was made
};

// Where a member comes from when the record is read from a stored document
// (common::doc_to); the reply and the argument reader never look at it. A record's "id"
// read by type is its document's number.
enum class Stored : std::uint8_t {
    ByType,      // the document's field, read as the member's type reads one (see doc_to)
    EntityId,    // the document's id as its canonical text
    Reference,   // a JSON integer as it is, or a text naming a UUID as that UUID's number
    Link,        // only a text naming a UUID, as its number; anything else: as made
    UpdateTime,  // the field when a non-empty text, else the envelope's time ("+00:00")
    TextOrMade,  // a non-empty text, else the member as the record is made
    Count,       // the number of elements of the list stored under the key (0 for none)
    Derived,     // not in the document: the command fills it from the rest of the scan
};

template <typename R, typename M>
struct Field {
    using Member = M;
    std::string_view key;
    M R::*member;
    Presence presence = Presence::Always;
    Stored stored = Stored::ByType;
    // The document's key, where it is not the reply's.
    std::string_view stored_key{};

    constexpr Field stored_as(Stored how) const {
        Field copy = *this;
        copy.stored = how;
        return copy;
    }
    constexpr Field stored_under(std::string_view document_key) const {
        Field copy = *this;
        copy.stored_key = document_key;
        return copy;
    }
    constexpr std::string_view document_key() const {
        return stored_key.empty() ? key : stored_key;
    }
};

template <typename R, typename M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
    return {key, member, Presence::Always, Stored::ByType, {}};
}

template <typename R, typename M>
constexpr Field<R, std::optional<M>> field_if_present(std::string_view key,
                                                      std::optional<M> R::*member) {
    return {key, member, Presence::IfPresent, Stored::ByType, {}};
}

template <typename R, typename M>
constexpr Field<R, M> field_or_default(std::string_view key, M R::*member) {
    return {key, member, Presence::OrDefault, Stored::ByType, {}};
}

namespace detail {
template <typename T>
struct IsField : std::false_type {};
template <typename R, typename M>
struct IsField<Field<R, M>> : std::true_type {};
template <typename T>
struct IsFieldList : std::false_type {};
template <typename... Fields>
struct IsFieldList<std::tuple<Fields...>> : std::bool_constant<(IsField<Fields>::value && ...)> {};

// A field, or the fields that several records share, listed once (a function beside the
// records that returns fields(…)).
template <typename T>
concept FieldPiece = IsField<T>::value || IsFieldList<T>::value;

template <typename R, typename M>
constexpr std::tuple<Field<R, M>> as_list(const Field<R, M>& field) {
    return {field};
}
template <typename... Fields>
constexpr std::tuple<Fields...> as_list(const std::tuple<Fields...>& list) {
    return list;
}
}  // namespace detail

// The fields of a record that is only written, in the order of its keys. A run of keys
// that several records share is described once and handed over whole: a record whose
// members come from a shared base (struct PersonListItem : PersonCard) lists the base's
// fields as one piece, and its own around them.
template <detail::FieldPiece... Pieces>
constexpr auto fields(Pieces... pieces) {
    return std::tuple_cat(detail::as_list(pieces)...);
}

// How a record the page sends is read, beyond its fields: the few records that need one
// of these say so in their description (`fields(…).refusing_unknown_keys()`, …).
struct ReadRules {
    // Any key the record does not name is refused: "unknown field `k`, expected one of …".
    bool refuse_unknown_keys = false;
    // An array may leave off trailing values that are optional or have a default (a
    // shorter one still fails with the usual "invalid length").
    bool short_arrays = false;
    // The fields that must be there are read first, then the others, each in the listed
    // order, so a missing or bad required field is the failure named first.
    bool required_first = false;
};

// The fields of a record that is also read from a call, with the name its reader's
// messages use.
template <typename... Fields>
struct NamedFields {
    std::string_view name;
    std::tuple<Fields...> list;
    ReadRules rules{};

    constexpr NamedFields refusing_unknown_keys() const {
        NamedFields copy = *this;
        copy.rules.refuse_unknown_keys = true;
        return copy;
    }
    constexpr NamedFields allowing_short_arrays() const {
        NamedFields copy = *this;
        copy.rules.short_arrays = true;
        return copy;
    }
    constexpr NamedFields reading_required_first() const {
        NamedFields copy = *this;
        copy.rules.required_first = true;
        return copy;
    }
};

namespace detail {
template <typename... Fields>
constexpr NamedFields<Fields...> named(std::string_view name, std::tuple<Fields...> list) {
    return {name, std::move(list), {}};
}
}  // namespace detail

template <detail::FieldPiece... Pieces>
constexpr auto fields(std::string_view name, Pieces... pieces) {
    return detail::named(name, fields(pieces...));
}

namespace detail {
template <typename... Fields>
constexpr const std::tuple<Fields...>& field_list(const std::tuple<Fields...>& list) {
    return list;
}
template <typename... Fields>
constexpr const std::tuple<Fields...>& field_list(const NamedFields<Fields...>& named) {
    return named.list;
}
}  // namespace detail

template <typename T>
concept DescribedRecord = requires {
    record_fields(std::type_identity<T>{});
};

// A described record's keys, in order: for a reader of its own that reads the keys the
// description tells the page.
template <DescribedRecord T>
constexpr auto record_keys() {
    return std::apply(
        [](const auto&... field) {
            return std::array<std::string_view, sizeof...(field)>{field.key...};
        },
        detail::field_list(record_fields(std::type_identity<T>{})));
}

// A described record that names itself, so that it can be read from a call.
template <typename T>
concept ReadableRecord = DescribedRecord<T> && requires {
    { record_fields(std::type_identity<T>{}).name } -> std::convertible_to<std::string_view>;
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
// `record` is R or a record derived from it.
template <typename Record, typename R, typename M>
bool field_is_written(const Record& record, const Field<R, M>& field) {
    if constexpr (IsOptional<M>::value)
        return field.presence != Presence::IfPresent || (record.*field.member).has_value();
    else
        return true;
}
}  // namespace detail

// Builds a reply value: JSON values as they are, std::monostate as null, texts, booleans, numbers,
// optionals (none as null), lists as arrays, maps from texts as objects in their keys' order,
// described records from their fields, and other records through their own to_json.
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
    } else if constexpr (detail::IsVariant<T>::value) {
        return std::visit([](const auto& held) { return reply_json(held); }, value);
    } else if constexpr (detail::IsTextMap<T>::value) {
        json::Object object;
        for (const auto& [key, item] : value) {
            object.emplace(key, reply_json(item));
        }
        return object;
    } else if constexpr (DescribedRecord<T>) {
        json::Record record;
        std::apply(
            [&](const auto&... field) {
                ((detail::field_is_written(value, field)
                      ? void(record.add(std::string(field.key), reply_json(value.*field.member)))
                      : void()),
                 ...);
            },
            detail::field_list(record_fields(std::type_identity<T>{})));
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
    } else if constexpr (detail::IsVariant<T>::value) {
        std::visit([&](const auto& held) { write_reply(writer, held); }, value);
    } else if constexpr (detail::IsTextMap<T>::value) {
        writer.begin_object();
        for (const auto& [key, item] : value) {
            writer.key(key);
            write_reply(writer, item);
        }
        writer.end_object();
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
            detail::field_list(record_fields(std::type_identity<T>{})));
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

// Reads a value of a call's argument: texts, booleans, integers, numbers, lists of these and
// records that name themselves (ReadableRecord), with the readers of args.
template <typename T>
args::ArgResult<T> read_value(const json::Value& value);

namespace detail {
// A field the record cannot be read without: neither optional nor given a default.
template <typename R, typename M>
constexpr bool is_required(const Field<R, M>& field) {
    return !IsOptional<M>::value && field.presence != Presence::OrDefault;
}
}  // namespace detail

// Reads a described record as a RecordReader opened with its keys would, field by field in
// the listed order (or as its ReadRules say); the first field that cannot be read is the
// record's failure.
template <ReadableRecord T>
args::ArgResult<T> read_record(const json::Value& value) {
    static constexpr auto kDescription = record_fields(std::type_identity<T>{});
    static constexpr ReadRules kRules = kDescription.rules;
    static constexpr auto kKeys = record_keys<T>();
    // How many leading values an array must hold: up to the last required field.
    static constexpr std::size_t kLeading = std::apply(
        [](const auto&... field) {
            std::size_t leading = 0;
            std::size_t at = 0;
            ((++at, leading = detail::is_required(field) ? at : leading), ...);
            return leading;
        },
        kDescription.list);

    // The reader points into the value it opens: a padded copy lives beside it.
    const json::Value* source = &value;
    json::Value padded;
    if constexpr (kRules.short_arrays) {
        const json::Array* array = value.if_array();
        if (array != nullptr && array->size() < kKeys.size() && array->size() >= kLeading) {
            json::Array full = *array;
            full.resize(kKeys.size());
            padded = std::move(full);
            source = &padded;
        }
    }
    const auto reader =
        KW_TRY(kRules.refuse_unknown_keys
                   ? args::RecordReader::open_strict(*source, kDescription.name, kKeys)
                   : args::RecordReader::open(*source, kDescription.name, kKeys));
    T record{};
    std::optional<args::AppError> failure;
    auto read_field = [&](const auto& field) {
        using M = typename std::remove_cvref_t<decltype(field)>::Member;
        if (failure)
            return;
        if constexpr (detail::IsOptional<M>::value) {
            auto read = reader.optional(field.key, read_value<typename M::value_type>);
            if (!read)
                failure = std::move(read.error());
            else
                record.*field.member = std::move(*read);
        } else {
            if (field.presence == Presence::OrDefault) {
                auto read = reader.optional(field.key, read_value<M>);
                if (!read)
                    failure = std::move(read.error());
                else if (*read)
                    record.*field.member = std::move(**read);
                return;
            }
            auto read = reader.required(field.key, read_value<M>);
            if (!read)
                failure = std::move(read.error());
            else
                record.*field.member = std::move(*read);
        }
    };
    if constexpr (kRules.required_first) {
        std::apply(
            [&](const auto&... field) {
                ((detail::is_required(field) ? read_field(field) : void()), ...);
                ((detail::is_required(field) ? void() : read_field(field)), ...);
            },
            kDescription.list);
    } else {
        std::apply([&](const auto&... field) { (read_field(field), ...); }, kDescription.list);
    }
    if (failure)
        return std::unexpected(std::move(*failure));
    return record;
}

template <typename T>
args::ArgResult<T> read_value(const json::Value& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return args::read_string(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return args::read_bool(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return args::read_i64(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return args::read_f64(value);
    } else if constexpr (detail::IsVector<T>::value) {
        return args::read_list(value, read_value<typename T::value_type>);
    } else {
        static_assert(ReadableRecord<T>, "a record read from a call names itself");
        return read_record<T>(value);
    }
}

// A reply already written as JSON text, sent as it is: a large answer kept between calls
// is not built and written again. `ascii` when a ReplyWriter wrote it. The text is `json`,
// or, when that is null, `pieces`.
struct ReplyText {
    std::shared_ptr<const std::string> json;
    bool ascii = false;
    std::shared_ptr<const PiecedText> pieces{};
};

}  // namespace kithward_lib::dispatch
