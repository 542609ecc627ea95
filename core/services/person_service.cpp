#include "core/services/person_service.hpp"

#include <cstdint>
#include <optional>

#include "core/time.hpp"

namespace kithward_core::services::person_service {
namespace {

// Unicode White_Space, the set that the page's own trimming also removes.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Lenient decoding is enough here: only white space is stripped, and every white-space
// code point is a well-formed sequence. Anything else counts as a non-space character.
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : 3;
    if (i + n >= s.size()) {
        return std::nullopt;
    }
    char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1f) : n == 2 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k <= n; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xc0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (cc & 0x3f);
    }
    return Decoded{cp, n + 1};
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto d = decode_at(s, begin);
        if (!d || !is_white_space(d->code_point)) {
            break;
        }
        begin += d->length;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) {
            --start;
        }
        auto d = decode_at(s, start);
        if (!d || start + d->length != end || !is_white_space(d->code_point)) {
            break;
        }
        end = start;
    }
    return s.substr(begin, end - begin);
}

}  // namespace

Result<workspace::EntityMutation> PersonService::create_mutation(const Uuid& writer,
                                                                 std::string_view name,
                                                                 ExtraFields extra) {
    std::string_view trimmed = trim_white_space(name);
    if (trimmed.empty()) {
        return std::unexpected(AppError::validation("人员姓名不能为空。"));
    }
    workspace::EntityMutation mutation;
    mutation.envelope.schema_version = 1;
    mutation.envelope.type = "person";
    mutation.envelope.id = Uuid::new_v4();
    mutation.envelope.revision = 1;
    mutation.envelope.updated_at = time::now();
    mutation.envelope.updated_by = writer;
    mutation.set_field("name", json::Value(std::string(trimmed)));
    mutation.set_field("importance", json::Value(3));
    mutation.body = workspace::BodyMutation::set(std::string());
    for (auto& [field, value] : extra) {
        mutation.set_field(field, std::move(value));
    }
    return mutation;
}

}  // namespace kithward_core::services::person_service
