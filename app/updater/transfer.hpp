// HTTPS transfers of the self-updater, through libcurl: the server's certificate is checked
// against the system's certificate store (or the one file a build names), redirects are
// followed (https only, at most five), the proxy settings of the environment apply
// (https_proxy, no_proxy), and every transfer has a size cap, a time limit and a stall
// limit. Blocking; each call is independent and may run on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace kithward_lib::updater::transfer {

struct Options {
    std::string ca_file;                        // empty: the system's certificate store
    std::string user_agent;                     // empty: the library's own
    std::chrono::milliseconds timeout{15'000};  // the whole transfer
    std::chrono::seconds stall{20};             // a transfer that moves no byte for this long fails
    std::uint64_t max_bytes = 1u << 20;
    const std::atomic<bool>* cancel = nullptr;  // set: the transfer ends soon with a failure
};

// A download's progress: once `started` with the length the server announced (none when
// it did not), then `received` for every block.
struct Progress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t bytes)> received;
};

// Causes a failed transfer names in its error's context under "cause", so that the page
// can say in plain words what failed: no network at all, the server's name not found, the
// server not reachable, no answer in time, a certificate that fails, an answer that is no
// success. Other failures carry no cause.
inline constexpr std::string_view kCauseOffline = "offline";
inline constexpr std::string_view kCauseServerNotFound = "server_not_found";
inline constexpr std::string_view kCauseUnreachable = "unreachable";
inline constexpr std::string_view kCauseTimeout = "timeout";
inline constexpr std::string_view kCauseCertificate = "certificate";
inline constexpr std::string_view kCauseServerError = "server_error";
// Set by the updater when a package's signature is refused.
inline constexpr std::string_view kCauseSignature = "signature";

// The body of a successful answer (status 2xx). Failures are sentences for the user.
kithward_core::Result<std::string> fetch_text(const std::string& url, const Options& options);

// Writes the body of a successful answer to `file` (created or truncated) and syncs it.
// On failure the file may hold part of the body; the caller deletes it.
kithward_core::Result<void> fetch_file(const std::string& url, const std::filesystem::path& file,
                                       const Options& options, const Progress& progress);

}  // namespace kithward_lib::updater::transfer
