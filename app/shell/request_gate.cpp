/*
 * Judges each HTTP request head that reaches the loopback server before it is served. head_end
 * finds where a head stops in the incoming bytes. parse_head splits the head into method, target,
 * version and headers, refusing malformed lines and repeats of deciding headers. judge then
 * applies its rules in order: Host and Origin must name the loopback address on the given port,
 * shell paths need the token, other paths allow only GET or HEAD, file routes need a grant
 * accepted by `admits`, and body limits come last. Paths are judged only after repeated
 * percent-decoding, slash folding and lower-casing, so encoded spellings reach the same decision.
 * refusal builds a complete response for a failed Verdict.
 */
#include "app/shell/request_gate.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/text/text.hpp"

namespace kithward_lib::shell::request_gate {

namespace {

using kithward_core::AppError;
using kithward_core::text::hex_value;
using kithward_core::text::trim_spaces_and_tabs;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// These are the token characters of HTTP field names; a name with anything else, such as a space
// before the colon, is refused by parse_head.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Bytes a header value or a target may hold: visible ASCII, space and tab in values, and
// bytes above 0x7F (left to the readers of each header).
bool is_value_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    // Tab or any byte from 0x20 up, except 0x7F. Other control bytes, including a stray CR inside
    // a value, make parse_head refuse the header.
    return b == '\t' || b >= 0x20u ? b != 0x7Fu : false;
}

// Headers that decide whether and how a request is served: a repeat could be judged by
// one reader and used by another.
constexpr std::string_view kSingleHeaders[] = {"Host", "Origin", kTokenHeader, "Content-Length",
                                               "Transfer-Encoding"};

bool host_allowed(std::string_view host, int port) {
    const std::string suffix = fmt::format(":{}", port);
    if (!host.ends_with(suffix))
        return false;
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    return name == "127.0.0.1" || iequals(name, "localhost");
}

// Only an http origin of that same host and port is accepted, so https or another port is refused.
bool origin_allowed(std::string_view origin, int port) {
    constexpr std::string_view kScheme = "http://";
    if (!origin.starts_with(kScheme))
        return false;
    return host_allowed(origin.substr(kScheme.size()), port);
}

// Encodes one code point as UTF-8. The callers' four hex digits cap it at 0xFFFF, so three bytes
// suffice. For 0xE9 the second branch gives 0xC3, then 0xA9.
void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The hexadecimal number of `digits` digits at `s[at]`, or -1.
int hex_number(std::string_view s, std::size_t at, std::size_t digits) {
    if (at + digits > s.size())
        return -1;
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        const int digit = hex_value(s[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// %XX becomes one byte and %uXXXX the code point's UTF-8, while a % without enough hex digits
// after it is kept literally. With `plus_is_space`, as in query strings, + becomes a space; paths
// keep it.
std::string decode(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == 'u') {
            const int code = hex_number(s, i + 2, 4);
            if (code >= 0) {
                append_utf8(out, static_cast<unsigned>(code));
                i += 5;
                continue;
            }
        } else if (s[i] == '%') {
            const int byte = hex_number(s, i + 1, 2);
            if (byte >= 0) {
                out += static_cast<char>(byte);
                i += 2;
                continue;
            }
        } else if (plus_is_space && s[i] == '+') {
            out += ' ';
            continue;
        }
        out += s[i];
    }
    return out;
}

std::string_view path_part(std::string_view target) {
    return target.substr(0, target.find('?'));
}

}  // namespace

// The lengths are checked first, and an empty expected token matches nothing. Then every byte's
// difference is folded into one value instead of stopping at the first mismatch.
bool token_matches(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size() || expected.empty())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

// Names compare without regard to case, and the first header of that name answers.
std::optional<std::string_view> RequestHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name))
            return std::string_view(value);
    }
    return std::nullopt;
}

// A missing header counts as no body.
std::size_t RequestHead::content_length() const {
    const auto value = header("Content-Length");
    if (!value)
        return 0;
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
    // parse_head only lets digits through; a number beyond the type's range is as good as
    // infinite.
    return ec == std::errc() ? length : std::numeric_limits<std::size_t>::max();
}

// The answer is the offset just past the empty line, where a body would start, or nullopt while no
// empty line has arrived. For "GET / HTTP/1.1" followed by CRLF CRLF, the first LF is at 15 and is
// followed by CR LF, so the head ends at 18.
std::optional<std::size_t> head_end(std::string_view bytes) {
    // Lines end in CRLF or a bare LF; the head ends at the first empty line.
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
         at = bytes.find('\n', at + 1)) {
        if (at + 1 < bytes.size() && bytes[at + 1] == '\n')
            return at + 2;
        if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n')
            return at + 3;
    }
    return std::nullopt;
}

kithward_core::Result<RequestHead> parse_head(std::string_view bytes) {
    // `bytes` must be exactly one head, ending with its empty line.
    if (bytes.size() > kMaxHeadBytes)
        return std::unexpected(AppError::validation("the request head is too long"));
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos)
            return std::unexpected(AppError::validation("the request head is incomplete"));
        std::string_view line = bytes.substr(0, lf);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        bytes.remove_prefix(lf + 1);
        if (line.empty())
            break;
        lines.push_back(line);
    }
    // Bytes after the empty line, or an empty line before any request line, fail here, so the body
    // must not be included.
    if (!bytes.empty() || lines.empty())
        return std::unexpected(
            AppError::validation("the request head does not end in an empty line"));

    RequestHead head;
    const std::string_view request_line = lines.front();
    const std::size_t sp1 = request_line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
    // The request line needs exactly two spaces: "GET / HTTP/1.1" splits into method, target and
    // version, while a missing or third space is refused.
    if (sp2 == std::string_view::npos || request_line.find(' ', sp2 + 1) != std::string_view::npos)
        return std::unexpected(AppError::validation("malformed request line"));
    const std::string_view method = request_line.substr(0, sp1);
    const std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = request_line.substr(sp2 + 1);
    if (method.empty() || !std::ranges::all_of(method, [](char c) { return c >= 'A' && c <= 'Z'; }))
        return std::unexpected(AppError::validation("malformed method"));
    // The target must start with a single slash and hold no spaces or control bytes, which refuses
    // absolute forms and "//host" paths.
    if (!target.starts_with('/') || target.starts_with("//") ||
        !std::ranges::all_of(target, [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return b > 0x20u && b != 0x7Fu;
        }))
        return std::unexpected(AppError::validation("malformed target"));
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return std::unexpected(AppError::validation("unsupported HTTP version"));
    head.method = method;
    head.target = target;
    head.version = version;

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return std::unexpected(AppError::validation("malformed header line"));
        const std::string_view name = line.substr(0, colon);
        if (!std::ranges::all_of(name, is_token_char))
            return std::unexpected(AppError::validation("malformed header name"));
        const std::string_view value = trim_spaces_and_tabs(line.substr(colon + 1));
        if (!std::ranges::all_of(value, is_value_byte))
            return std::unexpected(AppError::validation("malformed header value"));
        // head.header sees only the headers already added, so a second occurrence of any of these
        // names, in any case, refuses the whole head. Other headers may repeat, and header()
        // answers the first.
        for (std::string_view single : kSingleHeaders) {
            if (iequals(name, single) && head.header(single))
                return std::unexpected(
                    AppError::validation(fmt::format("repeated {} header", single)));
        }
        head.headers.emplace_back(name, value);
    }
    // Only digits are allowed here, so content_length's parse can fail only on overflow.
    if (const auto length = head.header("Content-Length");
        length && (length->empty() ||
                   !std::ranges::all_of(*length, [](char c) { return c >= '0' && c <= '9'; })))
        return std::unexpected(AppError::validation("malformed Content-Length"));
    return head;
}

std::string decode_path(std::string_view target) {
    return decode(path_part(target), false);
}

namespace {

// The path decoded until decoding changes nothing more, backslashes as slashes, lower case.
std::string normalised_path(std::string_view target) {
    std::string path(path_part(target));
    // Every round of decoding shortens a path that changes, so this ends; the bound only
    // keeps a hostile path from costing more than a few passes.
    for (int round = 0; round < 16; ++round) {
        // For "/%252e" the first round gives "/%2e", the second "/.", and the third changes
        // nothing.
        std::string decoded = decode(path, false);
        if (decoded == path)
            break;
        path = std::move(decoded);
    }
    // Backslashes become slashes and letters become lower case, so "\API" and "/api" compare the
    // same.
    std::ranges::replace(path, '\\', '/');
    std::ranges::transform(path, path.begin(), lower);
    return path;
}

}  // namespace

// The marker may appear anywhere in the normalised path, not only at its start, so any path
// containing it in any spelling needs the token.
bool is_shell_path(std::string_view target) {
    return normalised_path(target).find("/__shell") != std::string::npos;
}

bool is_api_path(std::string_view target) {
    const std::string path = normalised_path(target);
    // "//api/" and "/./api/" reach the same route in some readers: refuse them the same way.
    std::size_t start = 0;
    while (start < path.size() && path[start] == '/')
        ++start;
    // A first segment of "./" counts as an API path, so it too must bring a file grant.
    if (path.compare(start, 2, "./") == 0)
        return true;
    return path.compare(start, kApiPrefix.size() - 1, kApiPrefix.substr(1)) == 0;
}

// Splits the query at &, decodes each name with + as a space, and answers the first pair whose
// name matches; a name without = answers an empty string. For "?a=1&token=x%2By" and name token
// the answer is "x+y".
std::optional<std::string> query_parameter(std::string_view target, std::string_view name) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos)
        return std::nullopt;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        if (decode(pair.substr(0, eq), true) != name)
            continue;
        return eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1), true);
    }
    return std::nullopt;
}

std::optional<std::string> query_token(std::string_view target) {
    return query_parameter(target, "token");
}

Verdict judge(const RequestHead& head, int port, std::string_view token, std::size_t max_body,
              const FileAdmission& admits) {
    // The checks run in a fixed order and the first failure decides the status: Host, then Origin
    // when present, then access to the path, then the body limits.
    const auto host = head.header("Host");
    if (!host || !host_allowed(*host, port))
        return {403, "forbidden: unexpected Host"};
    if (const auto origin = head.header("Origin"); origin && !origin_allowed(*origin, port))
        return {403, "forbidden: foreign Origin"};
    if (is_shell_path(head.target)) {
        // The token travels in its header; only the event stream, which a browser opens
        // without headers of its own, may carry it in the query.
        const bool stream = head.method == "GET" && decode_path(head.target) == kEventsPath;
        // The stream is recognised by its decoded path equalling kEventsPath. Other shell paths
        // ignore a token in the query and read only kTokenHeader.
        const std::optional<std::string> given =
            stream ? query_token(head.target)
                   : head.header(kTokenHeader).transform([](std::string_view v) {
                         return std::string(v);
                     });
        if (!given || !token_matches(*given, token))
            return {401, "unauthorized: missing or wrong token"};
    } else if (head.method != "GET" && head.method != "HEAD") {
        return {405, "method not allowed"};
    } else if (is_api_path(head.target)) {
        // A file route, opened by the page as an address: a grant for this file comes in
        // the query.
        const std::optional<std::string> given = query_parameter(head.target, "grant");
        // Without an `admits` function every file route is refused; the function gets the grant
        // and the decoded path.
        if (!given || !admits || !admits(*given, decode_path(head.target)))
            return {401, "unauthorized: missing or expired file grant"};
    }
    // Any Transfer-Encoding header is refused, so a body's size comes only from Content-Length.
    if (head.header("Transfer-Encoding"))
        return {501, "chunked bodies are not accepted"};
    // A number too large for size_t counts as the maximum here, so it exceeds any limit.
    if (head.content_length() > max_body)
        return {413, "the call is too large"};
    return {};
}

// Builds the head again from its parsed parts with CRLF line ends, leaving out every Range and
// If-Range header. Names keep the spelling the client sent.
std::string rewrite(const RequestHead& head) {
    std::string out = fmt::format("{} {} {}\r\n", head.method, head.target, head.version);
    for (const auto& [name, value] : head.headers) {
        if (iequals(name, "Range") || iequals(name, "If-Range"))
            continue;
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

std::string refusal(const Verdict& verdict) {
    // Statuses outside this list still get a response, with the phrase "Error".
    constexpr auto phrase = [](int status) -> std::string_view {
        switch (status) {
            case 400:
                return "Bad Request";
            case 401:
                return "Unauthorized";
            case 403:
                return "Forbidden";
            case 405:
                return "Method Not Allowed";
            case 408:
                return "Request Timeout";
            case 413:
                return "Payload Too Large";
            case 431:
                return "Request Header Fields Too Large";
            case 501:
                return "Not Implemented";
            default:
                return "Error";
        }
    };
    // Content-Length is the reason's byte count, and the connection is always closed after the
    // refusal.
    return fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n{}",
        verdict.status, phrase(verdict.status), verdict.reason.size(), verdict.reason);
}

}  // namespace kithward_lib::shell::request_gate
