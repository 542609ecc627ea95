/*
 * Converts a core AppError into one of two refusals. CommandError keeps the code, message, flag
 * and context, and TextRefusal keeps only the message.
 */
#include "app/dispatch/error.hpp"

#include <utility>

namespace kithward_lib::dispatch {

CommandError CommandError::from(kithward_core::AppError error) {
    return CommandError{error.code, std::move(error.message), error.retryable,
                        std::move(error.context)};
}

TextRefusal TextRefusal::from(kithward_core::AppError error) {
    return TextRefusal{std::move(error.message)};
}

json::Value CommandError::to_json() const {
    json::Object object;
    object.emplace("code", std::string(kithward_core::error_code_text(code)));
    object.emplace("message", message);
    object.emplace("retryable", retryable);
    // An empty context is left out, so no empty "context" object is sent.
    if (!context.empty()) {
        object.emplace("context", context);
    }
    return object;
}

}  // namespace kithward_lib::dispatch
