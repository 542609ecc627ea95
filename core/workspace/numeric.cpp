/*
 * Checks JSON values, YAML nodes and entity documents against the Workspace Format 1 number rules
 * and returns the message for the first number that breaks them, found by a depth-first walk.
 * check_json and check_yaml recurse through containers and stop at the first message. JSON numbers
 * are judged by the text they were written with, YAML numbers by the kind the parser gave them.
 * The public wrappers return the message as is, or turn it into a validation error before encoding
 * or a corrupt error after decoding.
 */
#include "core/workspace/numeric.hpp"

#include <cmath>
#include <map>
#include <string_view>

#include <fmt/format.h>

namespace kithward_core::workspace {

namespace {

std::string float_message(std::string_view what) {
    return fmt::format("Workspace Format 1 浮点数必须是有限 IEEE-754 binary64 值：{}", what);
}

std::string beyond_64_bits_message(std::string_view what) {
    return fmt::format("Workspace Format 1 整数超出安全整数范围：{}", what);
}

// A number is judged by the text it was written with, and reported with that text.
std::optional<std::string> check_number(const json::Number& number) {
    // Non-integers fail only when as_double yields nothing. Integers are tried as i64, then as
    // u64. For example, 9007199254740992 fits i64 but exceeds kMaxSafeInteger, so it gets the
    // range message; 18446744073709551615 fits only u64, which is always above the safe range;
    // 18446744073709551616 fits neither and gets the beyond-64-bits message.
    const std::string_view t = number.text();
    if (!number.is_integer()) {
        if (!number.as_double())
            return float_message(t);
        return std::nullopt;
    }
    if (auto i = number.as_i64()) {
        if (*i < kMinSafeInteger || *i > kMaxSafeInteger)
            return safe_integer_range_message(t);
        return std::nullopt;
    }
    if (number.as_u64())
        return safe_integer_range_message(t);
    return beyond_64_bits_message(t);
}

// Declared ahead because check_members and check_json call each other.
std::optional<std::string> check_json(const json::Value& v);

// The entries of an Object, in key order.
template <typename Range>
std::optional<std::string> check_members(const Range& members) {
    for (const auto& [key, value] : members) {
        if (auto m = check_json(value))
            return m;
    }
    return std::nullopt;
}

std::optional<std::string> check_json(const json::Value& v) {
    // Null, Bool and String carry no number. Containers return the first child's message, so later
    // problems are not reported until the first is gone.
    switch (v.type()) {
        case json::Type::Null:
        case json::Type::Bool:
        case json::Type::String:
            return std::nullopt;
        case json::Type::Number:
            return check_number(*v.if_number());
        case json::Type::Array:
            for (const json::Value& e : *v.if_array()) {
                if (auto m = check_json(e))
                    return m;
            }
            return std::nullopt;
        case json::Type::Object:
            return check_members(*v.if_object());
        case json::Type::Record: {
            // A record is judged as the object it is written as: keys in byte order, only
            // the last value of a repeated key (the earlier ones never reach a file).
            const auto& entries = v.if_record()->entries;
            std::map<std::string_view, const json::Value*> written;
            for (const auto& [key, value] : entries)
                written.insert_or_assign(key, &value);
            for (const auto& [key, value] : written) {
                if (auto m = check_json(*value))
                    return m;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> check_yaml(const yaml::Node& n) {
    using Kind = yaml::Node::Kind;
    // YAML integers arrive already split by sign, so each bound needs only one comparison. Mapping
    // keys are checked before their values, since a YAML key may itself be a number.
    switch (n.kind()) {
        case Kind::Null:
        case Kind::Bool:
        case Kind::String:
            return std::nullopt;
        case Kind::Tagged:
            return check_yaml(n.if_tagged()->value);
        case Kind::PosInt:
            // The cast is exact because kMaxSafeInteger is positive; comparing as uint64 avoids
            // narrowing values above INT64_MAX.
            if (*n.if_pos_int() > static_cast<std::uint64_t>(kMaxSafeInteger)) {
                return safe_integer_range_message(fmt::format("{}", *n.if_pos_int()));
            }
            return std::nullopt;
        case Kind::NegInt:
            if (*n.if_neg_int() < kMinSafeInteger) {
                return safe_integer_range_message(fmt::format("{}", *n.if_neg_int()));
            }
            return std::nullopt;
        case Kind::Float:
            if (!std::isfinite(*n.if_float())) {
                // The float is reported as its YAML text wrapped in Number(...), because unlike
                // JSON it has no original source text to quote.
                return float_message(fmt::format("Number({})", yaml::float_text(*n.if_float())));
            }
            return std::nullopt;
        case Kind::BigInt:
            // BigInt already holds the digits as text, so they are quoted directly.
            return beyond_64_bits_message(*n.if_big_int());
        case Kind::Sequence:
            for (const yaml::Node& e : *n.if_sequence()) {
                if (auto m = check_yaml(e))
                    return m;
            }
            return std::nullopt;
        case Kind::Mapping:
            for (const auto& [key, value] : *n.if_mapping()) {
                if (auto m = check_yaml(key))
                    return m;
                if (auto m = check_yaml(value))
                    return m;
            }
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string safe_integer_range_message(std::string_view what) {
    return fmt::format("Workspace Format 1 整数必须位于 [{}, {}]：{}", kMinSafeInteger,
                       kMaxSafeInteger, what);
}

std::optional<std::string> validate_json_value(const json::Value& value) {
    return check_json(value);
}

std::optional<std::string> validate_yaml_value(const yaml::Node& value) {
    return check_yaml(value);
}

Result<void> validate_document_for_encode(const EntityDocument& document) {
    // Revision is unsigned, so only the upper bound can be broken. The message names the field
    // rather than its value.
    if (document.envelope.revision > static_cast<std::uint64_t>(kMaxSafeInteger)) {
        return std::unexpected(AppError::validation(safe_integer_range_message("revision")));
    }
    // The fields are judged as one object; walking the map directly saves copying it.
    if (auto m = check_members(document.fields))
        return std::unexpected(AppError::validation(*m));
    return {};
}

Result<void> validate_json_value_for_decode(const json::Value& value) {
    // A value read back that breaks the rules is reported as corrupt rather than invalid, since
    // the caller did not produce it.
    if (auto m = check_json(value))
        return std::unexpected(AppError::corrupt(*m));
    return {};
}

}  // namespace kithward_core::workspace
