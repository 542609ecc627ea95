#include "core/workspace/fields.hpp"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "core/error/error.hpp"

namespace kithward_core::workspace::fields {

ReadResult<std::string> read_string(const json::Value& v) {
    if (auto* s = v.if_string())
        return *s;
    return std::unexpected(ReadError{invalid_type(v, "a string")});
}

namespace {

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

std::string place(const json::Value& value) {
    const json::Record* r = value.if_record();
    if (r == nullptr || r->line == 0)
        return {};
    return fmt::format(" at line {} column {}", r->line, r->column);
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
    const std::string* s = v.if_string();
    if (s == nullptr) {
        return std::unexpected(ReadError{invalid_type(v, "an RFC 3339 date and time string")});
    }
    auto t = KW_TRY(time::parse_rfc3339(*s));
    return t;
}

ReadResult<void> visit_fields(const json::Value& value, std::string_view struct_name,
                              std::initializer_list<std::string_view> known,
                              const FieldVisitor& visit) {
    auto match = [&](std::string_view key) -> std::optional<std::size_t> {
        std::size_t i = 0;
        for (std::string_view k : known) {
            if (k == key)
                return i;
            ++i;
        }
        return std::nullopt;
    };
    if (const json::Object* object = value.if_object()) {
        for (const auto& [key, v] : *object) {
            if (auto i = match(key)) {
                if (auto error = visit(*i, v))
                    return std::unexpected(ReadError{*error});
            }
        }
        return {};
    }
    if (const json::Record* record = value.if_record()) {
        std::vector<bool> seen(known.size(), false);
        for (const auto& [key, v] : record->entries) {
            auto i = match(key);
            if (!i)
                continue;
            if (seen[*i]) {
                return std::unexpected(
                    ReadError{fmt::format("duplicate field `{}`{}", key, place(value))});
            }
            seen[*i] = true;
            if (auto error = visit(*i, v)) {
                return std::unexpected(ReadError{*error + place(value)});
            }
        }
        return {};
    }
    return std::unexpected(ReadError{invalid_type(value, fmt::format("struct {}", struct_name))});
}

std::string missing_field(const json::Value& value, std::string_view name) {
    return fmt::format("missing field `{}`{}", name, place(value));
}

}  // namespace kithward_core::workspace::fields
