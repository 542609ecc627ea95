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
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/json/json.hpp"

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
    // A failed system call: "{prefix}{system text}" such as "无法创建临时文件：No such file
    // or directory (os error 2)". The code is the layer's, not the errno's: inside the
    // workspace every file-system failure is WorkspaceUnavailable (the default, so writes
    // queue and the page offers a retry), while the application's own files report
    // Internal. errno_code below says which errno values name which failure.
    static AppError from_errno(std::string_view prefix, int errno_value,
                               ErrorCode code = ErrorCode::WorkspaceUnavailable);
    static AppError from_errno(std::string_view prefix, const std::error_code& error,
                               ErrorCode code = ErrorCode::WorkspaceUnavailable);

    bool operator==(const AppError&) const = default;
};

template <typename T>
using Result = std::expected<T, AppError>;

// What an errno value says happened, in the codes' terms: ENOENT and ENOTDIR are
// NotFound, EACCES, EPERM and EROFS PermissionDenied, everything else (I/O errors, a full
// disk, a vanished mount) WorkspaceUnavailable. For callers that must tell these apart,
// for example a missing file from an unreadable one.
ErrorCode errno_code(int errno_value);

namespace detail {

// The failure KW_TRY hands back: converts to any std::expected<T, E> whose E is the same
// error, is constructible from it, or has a static E::from(error) (CommandError).
template <typename Error>
struct Propagated {
    Error error;

    template <typename T, typename E>
    operator std::expected<T, E>() && {  // NOLINT: implicit by design
        if constexpr (std::is_same_v<E, Error> || std::is_constructible_v<E, Error&&>)
            return std::unexpected<E>(E(std::move(error)));
        else
            return std::unexpected<E>(E::from(std::move(error)));
    }
};

template <typename Error>
Propagated<std::decay_t<Error>> propagate(Error&& error) {
    return {std::forward<Error>(error)};
}

}  // namespace detail

}  // namespace kithward_core

// The one way to pass a failure up: evaluates an expression giving a std::expected; on
// failure returns its error from the enclosing function (converted to that function's
// error type), otherwise yields the value, moved out:
//     auto storage = KW_TRY(WorkspaceStorage::open(root));
//     KW_TRY(cache->rebuild(scan.entities.elements()));
// A GNU statement expression (g++ and clang both have it), so it works inside other
// expressions; the enclosing function must return a std::expected.
#define KW_TRY(...)                                                                       \
    ({                                                                                    \
        auto&& kw_try_result_ = (__VA_ARGS__);                                            \
        if (!kw_try_result_)                                                              \
            return ::kithward_core::detail::propagate(std::move(kw_try_result_).error()); \
        *std::move(kw_try_result_);                                                       \
    })
