#include "app/dispatch/ascii_json.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#include "core/json/json.hpp"
#include "core/text/text.hpp"

namespace kithward_lib::dispatch {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The first position at or after `from` holding a byte above 0x7F, or the size.
std::size_t next_non_ascii(std::string_view text, std::size_t from) {
    const char* data = text.data();
    std::size_t i = from;
    // Eight bytes at a time: most of a reply is ASCII.
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0)
            break;
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(data[i]) > 0x7F)
            return i;
    }
    return i;
}

struct Decoded {
    char32_t code_point = kReplacement;
    std::size_t length = 1;
};

// The character whose UTF-8 form starts at `at` (a byte above 0x7F). An ill-formed
// sequence gives U+FFFD for the span the text's own reader replaces.
Decoded decode(std::string_view text, std::size_t at) {
    const kithward_core::text::Utf8Sequence sequence = kithward_core::text::utf8_sequence(text, at);
    if (sequence.length == 0)
        return {kReplacement, sequence.invalid};
    std::size_t next = at;
    const std::optional<char32_t> code_point = kithward_core::text::next_code_point(text, next);
    return {code_point.value_or(kReplacement), next - at};
}

// The size of a character's escape: \uXXXX, or two of them for a surrogate pair.
std::size_t escape_size(char32_t code_point) {
    return code_point > 0xFFFF ? 12 : 6;
}

}  // namespace

std::size_t ascii_size(std::string_view json_text) {
    std::size_t size = json_text.size();
    for (std::size_t i = next_non_ascii(json_text, 0); i < json_text.size();
         i = next_non_ascii(json_text, i)) {
        const Decoded decoded = decode(json_text, i);
        size = size - decoded.length + escape_size(decoded.code_point);
        i += decoded.length;
    }
    return size;
}

void append_ascii(std::string& out, std::string_view json_text) {
    std::size_t run = 0;
    for (std::size_t i = next_non_ascii(json_text, 0); i < json_text.size();
         i = next_non_ascii(json_text, i)) {
        out.append(json_text.data() + run, i - run);
        i += kithward_core::json::write_ascii_escape(out, json_text, i);
        run = i;
    }
    out.append(json_text.data() + run, json_text.size() - run);
}

std::string ascii_json(const kithward_core::json::Value& value) {
    std::string ascii;
    kithward_core::json::write_compact_ascii(ascii, value);
    return ascii;
}

}  // namespace kithward_lib::dispatch
