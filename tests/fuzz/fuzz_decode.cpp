// Any byte string as an entity file: the first byte picks the file kind (odd: Markdown,
// even: JSON), the rest is the file. The codec must not crash; whatever it accepts must
// encode to the same kind and decode back to the same document, and encoding that again
// must give the same bytes. The rest of the input also serves as a text the YAML writer
// must write so that it reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/workspace/codec.hpp"
#include "core/yaml/yaml.hpp"

namespace ws = kithward_core::workspace;
namespace yaml = kithward_core::yaml;

namespace {

std::string crlf_to_lf(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
            continue;
        out.push_back(s[i]);
    }
    return out;
}

void check_codec(const char* path, std::string_view bytes) {
    auto doc = ws::decode_document(path, bytes);
    if (!doc)
        return;
    auto encoded = ws::encode_document(path, *doc);
    if (!encoded)
        __builtin_trap();
    auto again = ws::decode_document(path, *encoded);
    if (!again)
        __builtin_trap();

    // A body is written verbatim, so CRLF pairs left in it by the one replacement pass
    // (from "\r\r\n") are replaced once more on the second reading.
    ws::EntityDocument expected = *doc;
    if (expected.body)
        expected.body = crlf_to_lf(*expected.body);
    if (!(*again == expected))
        __builtin_trap();
    if (expected.body == doc->body) {
        auto re_encoded = ws::encode_document(path, *again);
        if (!re_encoded || *re_encoded != *encoded)
            __builtin_trap();
    }
}

void check_yaml_text(std::string_view text) {
    std::string s(text);
    // As a sequence item, a key and a value.
    yaml::Node doc = yaml::Node::sequence({
        yaml::Node::string(s),
        yaml::Node::mapping(yaml::Mapping{{yaml::Node::string(s), yaml::Node::string(s)}}),
    });
    auto written = yaml::to_string(doc);
    if (!written) {
        // Only text that is not UTF-8 may be refused.
        if (written.error().find("not UTF-8") == std::string::npos)
            __builtin_trap();
        return;
    }
    if (written->empty() || written->back() != '\n')
        __builtin_trap();
    auto back = yaml::parse(*written);
    if (!back || !(*back == doc))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    check_codec((data[0] & 1) ? "entity.md" : "entity.json", rest);
    if (rest.size() <= 4096)
        check_yaml_text(rest);
    return 0;
}
