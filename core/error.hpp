// The one error value of the core library. Every fallible operation returns
// std::expected<T, AppError>; nothing throws across a module boundary. The code and
// the retryable flag chosen where an error is built are what the page finally sees, and
// the outbox queues a failed write only for WorkspaceUnavailable. Plain value; no locks.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kithward_core {

enum class ErrorCode : std::uint8_t {
    Validation,
    NotFound,
    Conflict,
    WorkspaceUnavailable,
    PermissionDenied,
    CorruptData,
    Unsupported,
    Internal,
};

// The code's JSON text, for example "workspace_unavailable".
std::string_view error_code_text(ErrorCode code);
json::Value to_json(ErrorCode code);

struct AppError {
    std::string message;
    json::Object context;
    bool retryable = false;
    ErrorCode code = ErrorCode::Internal;

    static AppError validation(std::string_view message);
    static AppError corrupt(std::string_view message);
    static AppError conflict(std::string_view message);
    // The constructors below keep the invariant retryable == (code == WorkspaceUnavailable).
    static AppError unavailable(std::string_view message);
    static AppError unsupported(std::string_view message);
    static AppError internal(std::string_view message);
    static AppError with_code(ErrorCode code, std::string_view message);

    bool operator==(const AppError&) const = default;
};

template <typename T>
using Result = std::expected<T, AppError>;

}  // namespace kithward_core
