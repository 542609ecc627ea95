// The glue of one command row: read the page's arguments in the handler's order, call the
// handler, answer the call. Each row names its arguments with `required` / `optional`
// and a reader; the application state is added as the handler's last argument when the
// handler takes one. The first argument that cannot be read ends the call with the
// shell's refusal naming the key and the command, and later arguments are not looked at.
//
// A reader is either a function of a JSON value (`const json::Value&`, read from the
// argument's text with the ordered reader, so a record reader can refuse a repeated key)
// or a function of the argument's raw text (`json::Text`), for arguments too large to
// become a value tree (uploaded bytes). Both answer std::expected<T, std::string>.
//
// Handlers answer std::expected<R, CommandError> (rejected with the error's object),
// std::expected<R, std::string> (rejected with the text as a JSON string), or a plain R.
// R is written with commands::common::reply_json; std::expected<void, E> answers null.
//
// Threading: `command` glues run on the thread that dispatches (the command thread);
// `blocking_command` glues answer from a TaskPool thread.
#pragma once

#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "app/commands/common.hpp"
#include "app/commands/error.hpp"
#include "app/shell/call.hpp"
#include "app/shell/dispatcher.hpp"
#include "app/state.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace kithward_lib::shell::binding {

// One page argument of a row; `Optional` arguments may be missing or null.
template <typename Reader, bool Optional>
struct Param {
    std::string_view key;
    Reader reader;
};

// An argument that must be present and readable.
template <typename Reader>
Param<Reader, false> required(std::string_view key, Reader reader) {
    return Param<Reader, false>{key, std::move(reader)};
}

// An argument that may be missing or null; the handler then gets none.
template <typename Reader>
Param<Reader, true> optional(std::string_view key, Reader reader) {
    return Param<Reader, true>{key, std::move(reader)};
}

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view reason);

namespace detail {

template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <typename Reader>
constexpr bool kReadsValue = std::is_invocable_v<const Reader&, const json::Value&>;
template <typename Reader>
constexpr bool kReadsText = std::is_invocable_v<const Reader&, json::Text>;

template <typename Reader>
struct ReaderResult {
    static_assert(kReadsValue<Reader> || kReadsText<Reader>,
                  "a reader takes a json::Value or a json::Text");
    using type = std::remove_cvref_t<typename std::conditional_t<
        kReadsValue<Reader>, std::invoke_result<const Reader&, const json::Value&>,
        std::invoke_result<const Reader&, json::Text>>::type>;
};

template <typename Reader>
using ReadValue = typename ReaderResult<Reader>::type::value_type;

template <typename P>
struct ParamTraits;
template <typename Reader, bool Optional>
struct ParamTraits<Param<Reader, Optional>> {
    using Value = ReadValue<Reader>;
    using Bound = std::conditional_t<Optional, std::optional<Value>, Value>;
};

template <typename Reader>
std::expected<ReadValue<Reader>, std::string> read_text(const Reader& reader,
                                                        std::string_view text) {
    if constexpr (kReadsValue<Reader>) {
        auto value = json::parse_ordered(text);
        if (!value)
            return std::unexpected(value.error().to_string());
        return reader(*value);
    } else {
        return reader(json::Text{text});
    }
}

// Reads one argument; the error is the finished refusal text.
template <typename Reader, bool Optional>
auto read_param(const Param<Reader, Optional>& param, const CallArgs& args,
                std::string_view command)
    -> std::expected<typename ParamTraits<Param<Reader, Optional>>::Bound, std::string> {
    using Bound = typename ParamTraits<Param<Reader, Optional>>::Bound;
    if (!args.is_object()) {
        return std::unexpected(
            invalid_args_message(command, param.key, "the arguments are not a JSON object"));
    }
    auto text = args.find(param.key);
    if constexpr (Optional) {
        if (!text || *text == "null")
            return Bound();
    } else {
        if (!text) {
            return std::unexpected(invalid_args_message(
                command, param.key,
                fmt::format("command {} missing required key {}", command, param.key)));
        }
    }
    auto value = read_text(param.reader, *text);
    if (!value)
        return std::unexpected(invalid_args_message(command, param.key, value.error()));
    return Bound(std::move(*value));
}

// Answers the call with a handler's result.
template <typename Result>
void answer(const Call& call, Result&& result) {
    using R = std::remove_cvref_t<Result>;
    if constexpr (IsExpected<R>::value) {
        using E = typename R::error_type;
        if (result) {
            if constexpr (std::is_void_v<typename R::value_type>) {
                call.resolve(json::Value());
            } else {
                call.resolve(commands::common::reply_json(*result));
            }
        } else if constexpr (std::is_same_v<E, commands::CommandError>) {
            call.reject(result.error().to_json());
        } else {
            static_assert(std::is_convertible_v<const E&, std::string_view>,
                          "a handler fails with a CommandError or a text");
            call.reject_message(result.error());
        }
    } else {
        call.resolve(commands::common::reply_json(result));
    }
}

// Binds the arguments in order; the first one that cannot be read rejects the call and
// the later ones are not looked at. Then calls the handler, with the state last when it
// takes one, and answers.
template <typename Handler, typename... Ps, std::size_t... I>
void bind_and_run(const Call& call, const AppState& state, const Handler& handler,
                  const std::tuple<Ps...>& params, std::index_sequence<I...>) {
    std::tuple<std::optional<typename ParamTraits<Ps>::Bound>...> slots;
    std::string error;
    auto bind_one = [&]<std::size_t J>() {
        auto value = read_param(std::get<J>(params), call.args, call.name);
        if (!value) {
            error = std::move(value.error());
            return false;
        }
        std::get<J>(slots).emplace(std::move(*value));
        return true;
    };
    const bool bound = (true && ... && bind_one.template operator()<I>());
    (void)bind_one;  // a command without page arguments binds nothing
    if (!bound) {
        call.reject_message(error);
        return;
    }
    if constexpr (std::is_invocable_v<const Handler&, typename ParamTraits<Ps>::Bound...,
                                      const AppState&>) {
        answer(call, handler(std::move(*std::get<I>(slots))..., state));
    } else {
        answer(call, handler(std::move(*std::get<I>(slots))...));
    }
}

// Runs a glue body, turning an exception that escapes a handler into a rejection so that
// no call is left unanswered and the command thread lives on.
template <typename Body>
void guarded(const Call& call, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        call.reject_message(fmt::format("command {} failed: {}", call.name, e.what()));
    } catch (...) {
        call.reject_message(fmt::format("command {} failed", call.name));
    }
}

}  // namespace detail

// The glue of a synchronous command: runs on the dispatching thread.
template <typename Handler, typename... Ps>
Glue command(Handler handler, Ps... params) {
    return [handler = std::move(handler), params = std::tuple<Ps...>(std::move(params)...)](
               Call& call, const CommandContext& context) {
        detail::guarded(call, [&] {
            detail::bind_and_run(call, context.state, handler, params,
                                 std::index_sequence_for<Ps...>{});
        });
    };
}

// The glue of a command whose work must not hold up the command thread: the call moves to
// a TaskPool thread at once, which binds the arguments, runs the handler and answers. When
// the work cannot complete (no thread, or an exception escapes the handler) the call is
// rejected with the internal command error `task_failure_prefix` followed by the reason.
template <typename Handler, typename... Ps>
Glue blocking_command(std::string_view task_failure_prefix, Handler handler, Ps... params) {
    return [prefix = std::string(task_failure_prefix), handler = std::move(handler),
            params = std::tuple<Ps...>(std::move(params)...)](Call& call,
                                                              const CommandContext& context) {
        auto task_failed = [prefix](const Call& failed, std::string_view reason) {
            failed.reject(commands::CommandError::from(
                              kithward_core::AppError::internal(prefix + std::string(reason)))
                              .to_json());
        };
        auto shared = std::make_shared<Call>(std::move(call));
        const AppState& state = context.state;
        const bool started = context.tasks.spawn([shared, &state, handler, params, task_failed] {
            try {
                detail::bind_and_run(*shared, state, handler, params,
                                     std::index_sequence_for<Ps...>{});
            } catch (const std::exception& e) {
                task_failed(*shared, e.what());
            } catch (...) {
                task_failed(*shared, "unknown failure");
            }
        });
        if (!started)
            task_failed(*shared, "no thread could be started");
    };
}

}  // namespace kithward_lib::shell::binding
