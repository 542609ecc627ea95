/*
 * Maps error codes to their JSON text and builds AppError values, all through with_code, so
 * retryable is true only for WorkspaceUnavailable. The from_errno overloads join a caller prefix
 * with the operating system's text for an errno or std::error_code. errno_code decides which code
 * an errno value gets.
 */
#include "core/error/error.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "core/os/os.hpp"

namespace kithward_core {

std::string_view error_code_text(ErrorCode code) {
    switch (code) {
        case ErrorCode::Validation:
            return "validation";
        case ErrorCode::NotFound:
            return "not_found";
        case ErrorCode::Conflict:
            return "conflict";
        case ErrorCode::WorkspaceUnavailable:
            return "workspace_unavailable";
        case ErrorCode::PermissionDenied:
            return "permission_denied";
        case ErrorCode::CorruptData:
            return "corrupt_data";
        case ErrorCode::Unsupported:
            return "unsupported";
        case ErrorCode::Internal:
            return "internal";
    }
    // Only a value outside the enumerators reaches here, and it reads as "internal".
    return "internal";
}

json::Value to_json(ErrorCode code) {
    return json::Value(std::string(error_code_text(code)));
}

AppError AppError::with_code(ErrorCode code, std::string_view message) {
    return AppError{std::string(message), {}, code == ErrorCode::WorkspaceUnavailable, code};
}
AppError AppError::validation(std::string_view m) {
    return with_code(ErrorCode::Validation, m);
}
AppError AppError::corrupt(std::string_view m) {
    return with_code(ErrorCode::CorruptData, m);
}
AppError AppError::conflict(std::string_view m) {
    return with_code(ErrorCode::Conflict, m);
}
AppError AppError::unavailable(std::string_view m) {
    return with_code(ErrorCode::WorkspaceUnavailable, m);
}
AppError AppError::unsupported(std::string_view m) {
    return with_code(ErrorCode::Unsupported, m);
}
AppError AppError::internal(std::string_view m) {
    return with_code(ErrorCode::Internal, m);
}

// The prefix and the system text are joined with no separator, so any separator must be part of
// the prefix.
AppError AppError::from_errno(std::string_view prefix, int errno_value, ErrorCode code) {
    return with_code(code, fmt::format("{}{}", prefix, os::error_text(errno_value)));
}

AppError AppError::from_errno(std::string_view prefix, const std::error_code& error,
                              ErrorCode code) {
    return with_code(code, fmt::format("{}{}", prefix, os::error_text(error)));
}

// ENOENT and ENOTDIR give NotFound, and EACCES, EPERM and EROFS give PermissionDenied. Every other
// errno value, such as EIO or ENOSPC, gives WorkspaceUnavailable, so only those unlisted failures
// come out retryable through with_code.
ErrorCode errno_code(int errno_value) {
    switch (errno_value) {
        case ENOENT:
        case ENOTDIR:
            return ErrorCode::NotFound;
        case EACCES:
        case EPERM:
        case EROFS:
            return ErrorCode::PermissionDenied;
        default:
            return ErrorCode::WorkspaceUnavailable;
    }
}

}  // namespace kithward_core
