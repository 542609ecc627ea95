/*
 * Maps each ErrorCode to its JSON text and builds AppError values. Every named constructor goes
 * through with_code, which leaves the context empty and sets retryable only for
 * WorkspaceUnavailable.
 */
#include "core/error.hpp"

namespace kithward_core {

std::string_view error_code_text(ErrorCode code) {
    switch (code) {
        case ErrorCode::Validation: return "validation";
        case ErrorCode::NotFound: return "not_found";
        case ErrorCode::Conflict: return "conflict";
        case ErrorCode::WorkspaceUnavailable: return "workspace_unavailable";
        case ErrorCode::PermissionDenied: return "permission_denied";
        case ErrorCode::CorruptData: return "corrupt_data";
        case ErrorCode::Unsupported: return "unsupported";
        case ErrorCode::Internal: return "internal";
    }
    // Reached only for a value outside the enumerators, for example one produced by a cast; it
    // reads as "internal".
    return "internal";
}

json::Value to_json(ErrorCode code) { return json::Value(std::string(error_code_text(code))); }

AppError AppError::with_code(ErrorCode code, std::string_view message) {
    // Aggregate order: message, empty context, retryable, then code.
    return AppError{std::string(message), {}, code == ErrorCode::WorkspaceUnavailable, code};
}
AppError AppError::validation(std::string_view m) { return with_code(ErrorCode::Validation, m); }
AppError AppError::corrupt(std::string_view m) { return with_code(ErrorCode::CorruptData, m); }
AppError AppError::conflict(std::string_view m) { return with_code(ErrorCode::Conflict, m); }
AppError AppError::unavailable(std::string_view m) {
    return with_code(ErrorCode::WorkspaceUnavailable, m);
}
AppError AppError::unsupported(std::string_view m) { return with_code(ErrorCode::Unsupported, m); }
AppError AppError::internal(std::string_view m) { return with_code(ErrorCode::Internal, m); }

}  // namespace kithward_core
