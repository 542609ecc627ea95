// Any byte string: the reader must not crash, and whatever it accepts must survive
// both writers unchanged and be accepted by the ordered reader too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json/json.hpp"

namespace json = kithward_core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = json::parse(text);
    auto ordered = json::parse_ordered(text);
    if (parsed.has_value() != ordered.has_value())
        __builtin_trap();
    if (!parsed) {
        // Both readers must report the same fault at the same place.
        if (parsed.error().message != ordered.error().message ||
            parsed.error().line != ordered.error().line ||
            parsed.error().column != ordered.error().column) {
            __builtin_trap();
        }
        return 0;
    }

    auto compact = json::parse(json::to_string(*parsed));
    if (!compact || !(*compact == *parsed))
        __builtin_trap();
    auto pretty = json::parse(json::to_pretty_string(*parsed));
    if (!pretty || !(*pretty == *parsed))
        __builtin_trap();

    // The ordered reading, written out and read as a map, gives the same value.
    auto from_ordered = json::parse(json::to_string(*ordered));
    if (!from_ordered || !(*from_ordered == *parsed))
        __builtin_trap();
    return 0;
}
