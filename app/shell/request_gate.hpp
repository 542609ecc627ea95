// The browser bridge's first look at a request: its head (request line and header lines)
// is read and judged here before the HTTP server parses anything, and only a head that
// passes every check reaches the server, re-written from what was judged so that the
// server and this gate cannot see two different requests. The checks: one Host, naming
// 127.0.0.1 or localhost with the bridge's port; no foreign Origin; the launch's token for
// anything whose path, however it is encoded, lies under "/__shell"; only GET and HEAD for
// the page's files; no announced body beyond the call limit; no chunked bodies. Pure
// functions over their arguments, safe from any thread; no socket or server type appears,
// so the fuzz build compiles this file alone.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"

namespace kithward_lib::shell::request_gate {

inline constexpr std::string_view kInvokePath = "/__shell/invoke";
inline constexpr std::string_view kEventsPath = "/__shell/events";
// Where the page asks for a grant to open one file route (file_grants.hpp).
inline constexpr std::string_view kFileGrantPath = "/__shell/file-grant";
inline constexpr std::string_view kTokenHeader = "X-Kithward-Token";
// A head longer than this is refused; the page's heads are well under 2 KiB.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;

struct RequestHead {
    std::string method;
    std::string target;                                        // as sent, still percent-encoded
    std::string version;                                       // "HTTP/1.1" or "HTTP/1.0"
    std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed

    // The value of the only header of this name (any letter case); none when absent.
    // Headers that decide access may occur once only (parse_head refuses repeats).
    std::optional<std::string_view> header(std::string_view name) const;
    // The announced body length (0 without Content-Length).
    std::size_t content_length() const;
};

// Where the head in `bytes` ends (just past its empty line), or none while it is still
// incomplete.
std::optional<std::size_t> head_end(std::string_view bytes);

// Reads one complete head (up to and including its empty line). Refuses what two readers
// could read differently: folded or nameless header lines, control bytes, a target that is
// not an absolute path, repeated Host, Origin, token, Content-Length or Transfer-Encoding
// headers, a Content-Length that is not plain digits (Validation, naming what is wrong).
kithward_core::Result<RequestHead> parse_head(std::string_view bytes);

// The path part of a target decoded once, the way the server's router decodes it ("%XX"
// and "%uXXXX"; a "+" stays a "+").
std::string decode_path(std::string_view target);

// Whether a target's path lies under "/__shell" however it is written: decoded until
// decoding changes nothing more, backslashes read as slashes, letter case ignored.
bool is_shell_path(std::string_view target);

// Whether a target's path lies under "/api/", decoded and read the same way: the program's
// file routes (an archive's stored file), which a browser opens as an address and which
// therefore carry a short-lived grant for that one file in the query ("grant"), never
// the launch's token (an address is kept in the browser's history).
inline constexpr std::string_view kApiPrefix = "/api/";
bool is_api_path(std::string_view target);

// The first parameter `name` of the target's query, decoded.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name);
// The first "token" parameter of the target's query, decoded.
std::optional<std::string> query_token(std::string_view target);

// Whether a grant admits the decoded path of a file route (file_grants.hpp).
using FileAdmission = std::function<bool(std::string_view grant, std::string_view path)>;

struct Verdict {
    int status = 0;  // 0: pass; otherwise the HTTP status to refuse with
    std::string_view reason;
    bool passed() const { return status == 0; }
};

// Judges a head for the bridge listening on 127.0.0.1:`port` with `token`. `max_body` is
// the largest body a call may announce. A file route passes only with a grant that
// `admits` accepts for its decoded path (none passes without `admits`).
Verdict judge(const RequestHead& head, int port, std::string_view token, std::size_t max_body,
              const FileAdmission& admits = {});

// The head as the server is given it: the request line and the judged headers, without
// Range and If-Range (the bridge always answers whole bodies), CRLF line ends.
std::string rewrite(const RequestHead& head);

// Whether `given` is the token, in time that does not depend on where they differ.
bool token_matches(std::string_view given, std::string_view expected);

// A complete refusal: status line, a short text body, "Connection: close".
std::string refusal(const Verdict& verdict);

}  // namespace kithward_lib::shell::request_gate
