// Base64 in the URL-safe alphabet of RFC 4648 ("-" and "_" for the last two digits)
// without "=" padding: the form the public card's share address carries. Pure functions;
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kithward_core::base64 {

std::string encode_url(std::string_view bytes);
// The bytes of an unpadded URL-safe text; none for any other character or an impossible
// length (a remainder of one digit).
std::optional<std::string> decode_url(std::string_view text);

}  // namespace kithward_core::base64
