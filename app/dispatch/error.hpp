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

// A refusal that reaches the page as a bare JSON string, not as a command error object:
// the shell's own refusals (malformed arguments, a command not granted or not provided)
// and the few commands whose callers read the refusal as a text (opening the workspace's
// folder, reading the address book, the shell's plug-ins). Made from an AppError, of
// which only the message goes out.
struct TextRefusal {
    std::string message;

    static TextRefusal from(kithward_core::AppError error);

    bool operator==(const TextRefusal&) const = default;
};

template <typename T>
using TextResult = std::expected<T, TextRefusal>;

}  // namespace kithward_lib::dispatch
