// JSON text that the shell keeps as text. A page's call can carry a file upload of 25 MiB
// as an array of numbers (about 100 MB of JSON); building a value tree for it would cost
// gigabytes, so the shell checks the call's text once, notes where each argument lies, and
// lets each argument's reader decide how to read its slice: as a small value tree, or
// straight from the text (read_byte_array). Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kithward_lib::shell::raw_json {

// The text of one well-formed JSON value, handed to readers that read text directly.
struct Text {
    std::string_view text;
};

struct ScanError {
    std::string message;     // for example "expected value"
    std::size_t offset = 0;  // byte offset in the scanned text

    // "{message} at line {line} column {column}" for the text it was found in.
    std::string describe(std::string_view text) const;
};

// Checks the JSON value that starts at `pos` (no white space before it) and answers the
// offset just past it. Strings are checked for escapes and control characters; their
// UTF-8 is left to whoever decodes them. Nesting deeper than 128 levels is refused.
std::expected<std::size_t, ScanError> skip_value(std::string_view text, std::size_t pos);

// Offset of the first byte at or after `pos` that is not JSON white space.
std::size_t skip_space(std::string_view text, std::size_t pos);

// Checks that `text` is exactly one JSON value with optional white space around it and
// answers the span of the value.
struct Span {
    std::size_t offset = 0;
    std::size_t length = 0;
};
std::expected<Span, ScanError> whole_value(std::string_view text);

// One member of an object: its decoded key and the span of its value in the scanned text.
struct Member {
    std::string key;
    std::size_t offset = 0;
    std::size_t length = 0;
};

// The members of the object that `text` holds (white space around it allowed), in
// document order, repeats kept. Fails when the text is not exactly one well-formed object.
std::expected<std::vector<Member>, ScanError> object_members(std::string_view text);

// As above, and in the same pass the members of the object held by the member named
// `nested_key` (the last one when repeated; left untouched when that value is no object),
// with offsets in `text`. This reads a call's envelope and its arguments in one pass.
std::expected<std::vector<Member>, ScanError> object_members(std::string_view text,
                                                             std::string_view nested_key,
                                                             std::vector<Member>& nested);

// A JSON array of integers 0 to 255, read without building values: the road of uploaded
// file bytes. Failures read like the other argument readers' ("invalid type: ...,
// expected u8", "invalid value: integer `256`, expected u8").
std::expected<std::vector<std::uint8_t>, std::string> read_byte_array(std::string_view text);

}  // namespace kithward_lib::shell::raw_json
