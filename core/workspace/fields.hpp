// Readers of typed fields inside parsed JSON objects, shared by the entity types, the
// manifest, the tombstone reader and the outbox record reader so that they word their
// faults alike ("invalid type: …, expected …"); the struct around them is read with
// json::visit_struct. For the core's own readers only. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json/json.hpp"
#include "core/json/struct_reader.hpp"
#include "core/time/time.hpp"
#include "core/workspace/types.hpp"

namespace kithward_core::workspace::fields {

using json::invalid_type;

ReadResult<std::string> read_string(const json::Value& v);
ReadResult<std::uint32_t> read_u32(const json::Value& v);
ReadResult<std::uint64_t> read_u64(const json::Value& v);
// A string in RFC 3339 form.
ReadResult<time::Timestamp> read_timestamp(const json::Value& v);

// A struct reader's fault (json::visit_struct) as a ReadError.
template <typename T>
ReadResult<T> read_fault(std::expected<T, std::string>&& read) {
    if (!read)
        return std::unexpected(ReadError{std::move(read.error())});
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*read);
}

// Puts a reader's value into `target`, or gives the reader's message: the step a
// json::visit_struct() visitor takes for each field.
template <typename T, typename U>
std::optional<std::string> store(T& target, ReadResult<U>&& read) {
    if (!read)
        return std::move(read.error().message);
    target = std::move(*read);
    return std::nullopt;
}

}  // namespace kithward_core::workspace::fields
