// What a command's arguments and answer look like as JSON, told by the same rules that
// write a reply (write_reply) and read an argument (read_value): a value's Shape is made
// from its type, a record's keys from its description (record_fields). The binding keeps
// one Signature per command (binding.hpp); the page's record types are printed from them
// (tools/page_records.cpp), so the page's types cannot drift from the replies.
// Pure functions over types; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "app/dispatch/record.hpp"
#include "core/json/json.hpp"

namespace kithward_lib::dispatch {

struct FieldShape;

struct Shape {
    enum class Kind : std::uint8_t {
        Unknown,  // a value that writes itself through to_json: not told
        Json,     // any JSON value (what a document holds, passed on as it is)
        Null,
        Text,
        Boolean,
        Number,
        Optional,  // the element, or null
        List,      // elements
        TextMap,   // an object from texts to elements
        Record,    // a described record
        Choice,    // one of a fixed list of texts (an enumeration written as its name)
        OneOf,     // any one of the elements (a reply of several forms)
        Tuple,     // an array of the elements in order; those after `leading` may be left off
        Literal,   // the one text in `choices`
        Untold,    // text kept whole whose row does not say what it holds (binding.hpp)
    };
    Shape() = default;
    explicit Shape(Kind of) : kind(of) {}

    Kind kind = Kind::Unknown;
    // The one element of an Optional, a List or a TextMap; the forms of a OneOf; the
    // elements of a Tuple.
    std::vector<Shape> element;
    // A Tuple: how many of its elements every array holds.
    std::size_t leading = 0;
    // The texts of a Choice, in order; the text of a Literal.
    std::vector<std::string_view> choices;
    // A Record or a Choice: its type. A Record: its keys (made when asked, so that a record may
    // hold itself), and the name its reader's messages use when the page sends it (empty for
    // replies).
    const std::type_info* record = nullptr;
    std::vector<FieldShape> (*fields)() = nullptr;
    std::string_view sent_name;
};

struct FieldShape {
    std::string_view key;
    Presence presence = Presence::Always;
    // Neither optional nor given a default: a sent record is refused without it.
    bool required = true;
    Shape shape;
};

// One argument of a command: its key, whether it may be missing or null, and its value.
struct ArgumentShape {
    std::string_view key;
    bool optional = false;
    Shape shape;
};

// What a command takes and what it answers.
struct Signature {
    std::vector<ArgumentShape> arguments;
    Shape reply;
};

template <typename T>
Shape shape_of();

// A reply that comes in one of several forms: a description only, for a row that answers
// kept text (`.answering<OneOf<A, B>>()`), never a value.
template <typename... Forms>
struct OneOf {};

// Descriptions of arrays, for a text written by hand (the graph's compact form), never
// values:
// An array of the Elements in order, of which every array holds the first `Leading`: the
// later ones may be left off its end.
template <std::size_t Leading, typename... Elements>
struct Tuple {};
// The values of a described record R in the order of its keys, as an array; a ColumnAs
// tells what stands in the place of one member instead of its value.
template <auto Member, typename Column>
struct ColumnAs {};
template <typename R, typename... Columns>
struct RowOf {};
// All the keys of a described record R, in order, as an array of texts.
template <typename R>
struct KeysOf {};

// A value read from a call by a reader of its own rather than read_record (a large upload,
// a type from core) tells the page what it is sent as by a specialization naming a
// described record: `template <> struct SentAs<PublicCardV1> { using type = CardSent; };`,
// declared before the row that reads it.
template <typename T>
struct SentAs {};

namespace detail {
template <typename T>
struct IsOneOf : std::false_type {};
template <typename... Forms>
struct IsOneOf<OneOf<Forms...>> : std::true_type {};
template <typename T>
struct IsTuple : std::false_type {};
template <std::size_t Leading, typename... Elements>
struct IsTuple<Tuple<Leading, Elements...>> : std::true_type {};
template <typename T>
struct IsRowOf : std::false_type {};
template <typename R, typename... Columns>
struct IsRowOf<RowOf<R, Columns...>> : std::true_type {};
template <typename T>
struct IsKeysOf : std::false_type {};
template <typename R>
struct IsKeysOf<KeysOf<R>> : std::true_type {};
template <typename T>
concept ToldBySentAs = requires {
    typename SentAs<T>::type;
};

// An enumeration written as one of a fixed list of texts names them beside its type:
// `written_texts(std::type_identity<E>)` answers them, indexed by the enumerator's value.
template <typename T>
concept WrittenAsText = std::is_enum_v<T> && requires {
    {written_texts(std::type_identity<T>{})};
};

template <typename T>
concept WrittenAsAnother = requires {
    typename T::WrittenAs;
};

template <typename R, typename M>
FieldShape field_shape(const Field<R, M>& field) {
    return FieldShape{field.key, field.presence, is_required(field), shape_of<M>()};
}

template <typename T>
std::vector<FieldShape> record_field_shapes() {
    return std::apply(
        [](const auto&... field) { return std::vector<FieldShape>{field_shape(field)...}; },
        field_list(record_fields(std::type_identity<T>{})));
}

inline Shape shape_around(Shape::Kind kind, Shape element) {
    Shape shape{kind};
    shape.element.push_back(std::move(element));
    return shape;
}

// The shape in the place of R's member `field`: a ColumnAs's for that member, else the
// member's own.
template <typename R, typename M, typename... Columns>
Shape column_shape(const Field<R, M>& field, std::type_identity<RowOf<R, Columns...>>) {
    Shape shape = shape_of<M>();
    (
        [&]<auto Member, typename Column>(std::type_identity<ColumnAs<Member, Column>>) {
            if constexpr (std::is_same_v<decltype(Member), M R::*>) {
                if (field.member == Member)
                    shape = shape_of<Column>();
            }
        }(std::type_identity<Columns>{}),
        ...);
    return shape;
}

template <typename R, typename... Columns>
Shape row_shape(std::type_identity<RowOf<R, Columns...>> row) {
    Shape shape{Shape::Kind::Tuple};
    std::apply(
        [&](const auto&... field) { (shape.element.push_back(column_shape(field, row)), ...); },
        field_list(record_fields(std::type_identity<R>{})));
    shape.leading = shape.element.size();
    return shape;
}

// R's keys as texts, the elements of a Tuple.
template <typename R>
Shape keys_shape() {
    Shape shape{Shape::Kind::Tuple};
    std::apply(
        [&](const auto&... field) {
            (shape.element.push_back([&] {
                Shape key{Shape::Kind::Literal};
                key.choices.push_back(field.key);
                return key;
            }()),
             ...);
        },
        field_list(record_fields(std::type_identity<R>{})));
    shape.leading = shape.element.size();
    return shape;
}
}  // namespace detail

// The shape of a value of type T as a reply writes it and an argument reads it. A value that
// writes itself (SelfWritten) tells what it is written as with `using WrittenAs = …`.
template <typename T>
Shape shape_of() {
    using Kind = Shape::Kind;
    if constexpr (std::is_same_v<T, std::monostate> || std::is_void_v<T>) {
        return Shape{Kind::Null};
    } else if constexpr (std::is_same_v<T, json::Value>) {
        return Shape{Kind::Json};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return Shape{Kind::Text};
    } else if constexpr (std::is_same_v<T, bool>) {
        return Shape{Kind::Boolean};
    } else if constexpr (std::is_arithmetic_v<T>) {
        return Shape{Kind::Number};
    } else if constexpr (detail::IsOptional<T>::value) {
        return detail::shape_around(Kind::Optional, shape_of<typename T::value_type>());
    } else if constexpr (detail::IsVector<T>::value) {
        return detail::shape_around(Kind::List, shape_of<typename T::value_type>());
    } else if constexpr (detail::IsTextMap<T>::value) {
        return detail::shape_around(Kind::TextMap, shape_of<typename T::mapped_type>());
    } else if constexpr (detail::WrittenAsAnother<T>) {
        return shape_of<typename T::WrittenAs>();
    } else if constexpr (detail::WrittenAsText<T>) {
        Shape shape{Kind::Choice};
        shape.record = &typeid(T);
        for (const std::string_view text : written_texts(std::type_identity<T>{}))
            shape.choices.push_back(text);
        return shape;
    } else if constexpr (detail::ToldBySentAs<T>) {
        return shape_of<typename SentAs<T>::type>();
    } else if constexpr (detail::IsOneOf<T>::value || detail::IsVariant<T>::value) {
        // A variant is written as the form it holds (record.hpp).
        return []<template <typename...> typename Of, typename... Forms>(
                   std::type_identity<Of<Forms...>>) {
            Shape shape{Kind::OneOf};
            (shape.element.push_back(shape_of<Forms>()), ...);
            return shape;
        }(std::type_identity<T>{});
    } else if constexpr (detail::IsTuple<T>::value) {
        return []<std::size_t Leading, typename... Elements>(
            std::type_identity<Tuple<Leading, Elements...>>) {
            static_assert(Leading <= sizeof...(Elements));
            Shape shape{Kind::Tuple};
            (shape.element.push_back(shape_of<Elements>()), ...);
            shape.leading = Leading;
            return shape;
        }
        (std::type_identity<T>{});
    } else if constexpr (detail::IsRowOf<T>::value) {
        return detail::row_shape(std::type_identity<T>{});
    } else if constexpr (detail::IsKeysOf<T>::value) {
        return []<typename R>(std::type_identity<KeysOf<R>>) {
            return detail::keys_shape<R>();
        }(std::type_identity<T>{});
    } else if constexpr (DescribedRecord<T>) {
        Shape shape{Kind::Record};
        shape.record = &typeid(T);
        shape.fields = &detail::record_field_shapes<T>;
        if constexpr (ReadableRecord<T>)
            shape.sent_name = record_fields(std::type_identity<T>{}).name;
        return shape;
    } else {
        return Shape{Kind::Unknown};
    }
}

}  // namespace kithward_lib::dispatch
