// Readers of typed fields inside parsed JSON objects, shared by the entity types, the
// manifest, the tombstone reader and the outbox record reader so that they word their
// faults alike ("invalid type: …, expected …", "missing field `k`"). For the core's own
// readers only. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/json.hpp"
#include "core/time/time.hpp"
#include "core/workspace/types.hpp"

namespace kithward_core::workspace::fields {

using json::invalid_type;

ReadResult<std::string> read_string(const json::Value& v);
ReadResult<std::uint32_t> read_u32(const json::Value& v);
ReadResult<std::uint64_t> read_u64(const json::Value& v);
// A string in RFC 3339 form.
ReadResult<time::Timestamp> read_timestamp(const json::Value& v);

// Visits the entries of an Object (key order) or a Record (document order, repeats
// refused with "duplicate field `k`" for the names in `known`). A value of another type
// fails with the wrong-type message naming `struct_name`. `visit` returns an error
// message to stop. For a Record, " at line L column C" is appended to any message.
// `visit` gets the index of the matched name in `known` and the value.
using FieldVisitor = std::function<std::optional<std::string>(std::size_t, const json::Value&)>;
ReadResult<void> visit_fields(const json::Value& value, std::string_view struct_name,
                              std::initializer_list<std::string_view> known,
                              const FieldVisitor& visit);
// "missing field `k`", with the place appended for a Record.
std::string missing_field(const json::Value& value, std::string_view name);

// Puts a reader's value into `target`, or gives the reader's message: the step a
// visit_fields() visitor takes for each field.
template <typename T, typename U>
std::optional<std::string> store(T& target, ReadResult<U>&& read) {
    if (!read)
        return std::move(read.error().message);
    target = std::move(*read);
    return std::nullopt;
}

}  // namespace kithward_core::workspace::fields
