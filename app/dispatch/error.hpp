// The error with which a named command of the page fails. Handlers work with the core's
// AppError and convert it at the boundary with CommandError::from; the dispatcher turns the
// error into the rejection value of the page's call with to_json. Plain value; no locks.
#pragma once

#include <expected>
#include <string>

#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace kithward_lib::dispatch {

namespace json = kithward_core::json;

struct CommandError {
    kithward_core::ErrorCode code = kithward_core::ErrorCode::Internal;
    std::string message;
    bool retryable = false;
    json::Object context;

    // The only way to make one: code, message, retryable flag and context carried over
    // unchanged.
    static CommandError from(kithward_core::AppError error);

    // {"code","context"?,"message","retryable"}: a key-sorted object; "context" only when
    // it holds an entry. The page recognises a command error by this shape.
    json::Value to_json() const;

    bool operator==(const CommandError&) const = default;
};

template <typename T>
using CommandResult = std::expected<T, CommandError>;

}  // namespace kithward_lib::dispatch
