/*
 * Reads typed values out of parsed JSON, and each fault comes back as a ReadError with one
 * message. The u32 and u64 readers share one unsigned reader that checks the kind first, then the
 * range against a ceiling for each type. A timestamp must first be a string and is then parsed as
 * RFC 3339.
 */
#include "core/workspace/fields.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "core/error/error.hpp"

namespace kithward_core::workspace::fields {

ReadResult<std::string> read_string(const json::Value& v) {
    if (auto* s = v.if_string())
        return s->str();
    return std::unexpected(ReadError{invalid_type(v, "a string")});
}

namespace {

// A non-integer number such as 1.5 fails as a type fault. An integer above max, such as 4294967296
// for u32, fails as a value fault.
ReadResult<std::uint64_t> read_unsigned(const json::Value& v, std::uint64_t max,
                                        std::string_view expected) {
    const json::Number* n = v.if_number();
    if (n == nullptr || !n->is_integer()) {
        return std::unexpected(ReadError{invalid_type(v, expected)});
    }
    auto value = n->as_u64();
    if (!value || *value > max) {
        return std::unexpected(
            ReadError{fmt::format("invalid value: {}, expected {}", json::describe(v), expected)});
    }
    return *value;
}

}  // namespace

ReadResult<std::uint32_t> read_u32(const json::Value& v) {
    auto r = KW_TRY(read_unsigned(v, UINT32_MAX, "u32"));
    return static_cast<std::uint32_t>(r);
}

ReadResult<std::uint64_t> read_u64(const json::Value& v) {
    return read_unsigned(v, UINT64_MAX, "u64");
}

ReadResult<time::Timestamp> read_timestamp(const json::Value& v) {
    const auto* s = v.if_string();
    if (s == nullptr) {
        return std::unexpected(ReadError{invalid_type(v, "an RFC 3339 date and time string")});
    }
    auto t = KW_TRY(time::parse_rfc3339(*s));
    return t;
}

}  // namespace kithward_core::workspace::fields
