// Any byte string as the start of a connection to the browser bridge: the gate finds the
// head, reads it and judges it. It must not crash, and it must never let a request through
// without the token when the server's router would take it for a shell request. The
// router decodes the target's path once ("%XX", "%uXXXX"); this target reads it that way
// with its own small decoder, so that a gate that decodes differently is caught.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/shell/request_gate.hpp"

namespace gate = kithward_lib::shell::request_gate;

namespace {

constexpr int kPort = 41234;
constexpr std::string_view kToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

int hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The router's reading of a path, kept apart from the gate's on purpose. Only whether the
// result equals a shell route matters here, so a "%uXXXX" above 0x7F is marked, not encoded.
std::string router_path(std::string_view target) {
    target = target.substr(0, target.find('?'));
    std::string out;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 5 < target.size() && target[i + 1] == 'u' &&
            hex(target[i + 2]) >= 0 && hex(target[i + 3]) >= 0 && hex(target[i + 4]) >= 0 &&
            hex(target[i + 5]) >= 0) {
            const int code = hex(target[i + 2]) << 12 | hex(target[i + 3]) << 8 |
                             hex(target[i + 4]) << 4 | hex(target[i + 5]);
            out += code < 0x80 ? static_cast<char>(code) : '\x80';
            i += 5;
        } else if (target[i] == '%' && i + 2 < target.size() && hex(target[i + 1]) >= 0 &&
                   hex(target[i + 2]) >= 0) {
            out += static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2]));
            i += 2;
        } else {
            out += target[i];
        }
    }
    return out;
}

bool carries_token(const gate::RequestHead& head) {
    const auto header = head.header(gate::kTokenHeader);
    if (header && *header == kToken)
        return true;
    const auto query = gate::query_token(head.target);
    return query && *query == kToken;
}

// The one grant the fuzzed bridge holds, good for every file route.
constexpr std::string_view kGrant = "feedface";
const gate::FileAdmission kAdmits = [](std::string_view grant, std::string_view) {
    return grant == kGrant;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto end = gate::head_end(bytes);
    if (!end)
        return 0;
    const auto head = gate::parse_head(bytes.substr(0, *end));
    if (!head)
        return 0;
    const gate::Verdict verdict = gate::judge(*head, kPort, kToken, 1 << 20, kAdmits);
    if (verdict.status != 0 && verdict.reason.empty())
        __builtin_trap();
    (void)gate::refusal(verdict);
    if (!verdict.passed())
        return 0;

    // A file route passes with its grant only, never with the token in its address.
    if (!gate::is_shell_path(head->target) && gate::is_api_path(head->target) &&
        gate::query_parameter(head->target, "grant") != kGrant)
        __builtin_trap();
    if (!carries_token(*head)) {
        const std::string path = router_path(head->target);
        if (path == gate::kInvokePath || path == gate::kEventsPath ||
            gate::is_shell_path(head->target))
            __builtin_trap();
        if (head->method != "GET" && head->method != "HEAD")
            __builtin_trap();
    }

    // What the server is given reads back as the same request and is judged the same.
    const std::string judged = gate::rewrite(*head);
    const auto again = gate::parse_head(judged);
    if (!again || again->target != head->target || again->method != head->method)
        __builtin_trap();
    if (!gate::judge(*again, kPort, kToken, 1 << 20, kAdmits).passed())
        __builtin_trap();
    return 0;
}
