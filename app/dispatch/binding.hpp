// The glue of one row of a command table: read the call's arguments in the handler's
// order (args.hpp: `required` / `optional` and a reader each), call the handler, answer the
// call. The application state is added as the handler's last argument when the handler
// takes one. The first argument that cannot be read ends the call with the shell's refusal
// naming the key and the command, and later arguments are not looked at. The program's
// commands (app/commands/registry.cpp) and the shell's plug-in commands are bound alike.
//
// Handlers answer std::expected<R, CommandError> (rejected with the error's object),
// std::expected<R, TextRefusal> (rejected with the message as a JSON string), or a plain R.
// R is written straight into the reply's text with write_reply; std::expected<void,
// E> answers null; a ReplyText is sent as the text it holds. A handler
// built with `answer_later` takes the call itself last and answers it when it can.
//
// `command` and `blocking_command` also tell what the row takes and answers (a Signature,
// shape.hpp), from the readers' and the handler's types; a handler that answers kept text
// (ReplyText) says what the text holds with `.answering<R>()`.
//
// Threading: `command` and `answer_later` glues run on the thread that dispatches;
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

#include "app/dispatch/args.hpp"
#include "app/dispatch/call.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/error.hpp"
#include "app/dispatch/record.hpp"
#include "app/dispatch/shape.hpp"
#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace kithward_lib::dispatch::binding {

namespace json = kithward_core::json;

using args::ParamTraits;

namespace detail {

template <typename T>
struct IsExpected : std::false_type {};
template <typename T, typename E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

// Answers the call with a handler's result.
template <typename Result>
void answer(const dispatch::Call& call, Result&& result) {
    using R = std::remove_cvref_t<Result>;
    if constexpr (IsExpected<R>::value) {
        using E = typename R::error_type;
        if (result) {
            if constexpr (std::is_void_v<typename R::value_type>) {
                call.resolve(json::Value());
            } else if constexpr (std::is_same_v<typename R::value_type, ReplyText>) {
                call.respond(result->json ? dispatch::Reply::resolve_kept(std::move(result->json),
                                                                          result->ascii)
                                          : dispatch::Reply::resolve_pieces(
                                                std::move(result->pieces), result->ascii));
            } else {
                call.respond(written_reply(*result));
            }
        } else if constexpr (std::is_same_v<E, CommandError>) {
            call.reject(result.error().to_json());
        } else {
            static_assert(std::is_same_v<E, TextRefusal>,
                          "a handler fails with a CommandError or a TextRefusal");
            call.reject_message(result.error().message);
        }
    } else {
        call.respond(written_reply(result));
    }
}

// Binds the arguments in order; the first one that cannot be read rejects the call and
// the later ones are not looked at (none is then answered).
template <typename... Ps, std::size_t... I>
std::optional<std::tuple<typename ParamTraits<Ps>::Bound...>> bind(const dispatch::Call& call,
                                                                   const std::tuple<Ps...>& params,
                                                                   std::index_sequence<I...>) {
    std::tuple<std::optional<typename ParamTraits<Ps>::Bound>...> slots;
    std::string error;
    auto bind_one = [&]<std::size_t J>() {
        auto value = args::read_argument(std::get<J>(params), call.args, call.name);
        if (!value) {
            error = std::move(value.error().message);
            return false;
        }
        std::get<J>(slots).emplace(std::move(*value));
        return true;
    };
    const bool bound = (true && ... && bind_one.template operator()<I>());
    (void)bind_one;  // a command without page arguments binds nothing
    if (!bound) {
        call.reject_message(error);
        return std::nullopt;
    }
    return std::tuple<typename ParamTraits<Ps>::Bound...>(std::move(*std::get<I>(slots))...);
}

// Binds the arguments, then calls the handler, with the state last when it takes one, and
// answers. The state is the context's, whatever its type: the binding only hands it on.
template <typename Handler, typename State, typename... Ps>
void bind_and_run(const dispatch::Call& call, const State& state, const Handler& handler,
                  const std::tuple<Ps...>& params) {
    auto bound = bind(call, params, std::index_sequence_for<Ps...>{});
    if (!bound)
        return;
    std::apply(
        [&](auto&&... values) {
            if constexpr (std::is_invocable_v<const Handler&, typename ParamTraits<Ps>::Bound...,
                                              const State&>) {
                answer(call, handler(std::move(values)..., state));
            } else {
                answer(call, handler(std::move(values)...));
            }
        },
        std::move(*bound));
}

// Runs a glue body, turning an exception that escapes a handler into a rejection so that
// no call is left unanswered and the command thread lives on.
template <typename Body>
void guarded(const dispatch::Call& call, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        call.reject_message(fmt::format("command {} failed: {}", call.name, e.what()));
    } catch (...) {
        call.reject_message(fmt::format("command {} failed", call.name));
    }
}

// What the handler answers when called as bind_and_run calls it.
template <typename Handler, typename... Ps>
auto handler_result() {
    if constexpr (std::is_invocable_v<const Handler&, typename ParamTraits<Ps>::Bound...,
                                      const AppState&>) {
        return std::type_identity<std::invoke_result_t<
            const Handler&, typename ParamTraits<Ps>::Bound..., const AppState&>>{};
    } else {
        return std::type_identity<
            std::invoke_result_t<const Handler&, typename ParamTraits<Ps>::Bound...>>{};
    }
}

// The shape of what a handler answering R sends: an expected's value, null for none; kept
// text tells nothing (its row says it with `answering`).
template <typename R>
Shape reply_shape() {
    if constexpr (IsExpected<R>::value)
        return reply_shape<typename R::value_type>();
    else if constexpr (std::is_same_v<R, ReplyText>)
        return Shape{Shape::Kind::Untold};
    else
        return shape_of<R>();
}

template <typename Handler, typename... Ps>
Signature signature_of() {
    using Result = typename decltype(handler_result<Handler, Ps...>())::type;
    return Signature{
        {ArgumentShape{
            {},
            !std::is_same_v<typename ParamTraits<Ps>::Bound, typename ParamTraits<Ps>::Value>,
            shape_of<typename ParamTraits<Ps>::Value>()}...},
        reply_shape<std::remove_cvref_t<Result>>()};
}

template <typename... Ps>
Signature keyed(Signature signature, const std::tuple<Ps...>& params) {
    std::size_t at = 0;
    std::apply([&](const auto&... param) { ((signature.arguments[at++].key = param.key), ...); },
               params);
    return signature;
}

}  // namespace detail

// A row's glue and what the row takes and answers. It stands wherever a Glue does.
struct Command {
    Glue glue;
    Signature signature;

    operator Glue() && { return std::move(glue); }  // NOLINT(google-explicit-constructor)

    // For a handler that answers kept text: the reply R whose text it holds.
    template <typename R>
    Command answering() && {
        signature.reply = shape_of<R>();
        return std::move(*this);
    }
};

// The glue of a synchronous command: runs on the dispatching thread.
template <typename Handler, typename... Ps>
Command command(Handler handler, Ps... params) {
    auto listed = std::tuple<Ps...>(params...);
    Glue glue = [handler = std::move(handler), params = std::tuple<Ps...>(std::move(params)...)](
                    dispatch::Call& call, const dispatch::CommandContext& context) {
        detail::guarded(call, [&] { detail::bind_and_run(call, context.state, handler, params); });
    };
    return Command{std::move(glue), detail::keyed(detail::signature_of<Handler, Ps...>(), listed)};
}

// The glue of a command that answers when it can (a dialog waits for the user): binds the
// arguments on the dispatching thread and hands the handler the values and the call
// itself, last; the handler must see that the call is answered exactly once.
template <typename Handler, typename... Ps>
dispatch::Glue answer_later(Handler handler, Ps... params) {
    return [handler = std::move(handler), params = std::tuple<Ps...>(std::move(params)...)](
               dispatch::Call& call, const dispatch::CommandContext&) {
        auto bound = detail::bind(call, params, std::index_sequence_for<Ps...>{});
        if (!bound)
            return;
        std::apply([&](auto&&... values) { handler(std::move(values)..., std::move(call)); },
                   std::move(*bound));
    };
}

// The glue of a command whose work must not hold up the command thread: the call moves to
// a TaskPool thread at once, which binds the arguments, runs the handler and answers. When
// the work cannot complete (no thread, or an exception escapes the handler) the call is
// rejected with the internal command error `task_failure_prefix` followed by the reason.
// With `after`, the same thread then calls `after(state)` once the call is answered
// (whatever the answer): work that the answer makes worth doing ahead of the page's next
// asks; an exception escaping it is dropped, the call being answered already.
template <typename Handler, typename After, typename... Ps>
Command blocking_command_then(std::string_view task_failure_prefix, Handler handler, After after,
                              Ps... params) {
    auto listed = std::tuple<Ps...>(params...);
    Glue glue = [prefix = std::string(task_failure_prefix), handler = std::move(handler),
                 after = std::move(after), params = std::tuple<Ps...>(std::move(params)...)](
                    dispatch::Call& call, const dispatch::CommandContext& context) {
        auto task_failed = [prefix](const dispatch::Call& failed, std::string_view reason) {
            failed.reject(
                CommandError::from(kithward_core::AppError::internal(prefix + std::string(reason)))
                    .to_json());
        };
        auto shared = std::make_shared<dispatch::Call>(std::move(call));
        const auto& state = context.state;
        const bool started =
            context.tasks.spawn([shared, &state, handler, after, params, task_failed]() mutable {
                try {
                    detail::bind_and_run(*shared, state, handler, params);
                } catch (const std::exception& e) {
                    task_failed(*shared, e.what());
                } catch (...) {
                    task_failed(*shared, "unknown failure");
                }
                shared.reset();
                try {
                    after(state);
                } catch (...) {
                }
            });
        if (!started)
            task_failed(*shared, "no thread could be started");
    };
    return Command{std::move(glue), detail::keyed(detail::signature_of<Handler, Ps...>(), listed)};
}

template <typename Handler, typename... Ps>
Command blocking_command(std::string_view task_failure_prefix, Handler handler, Ps... params) {
    return blocking_command_then(
        task_failure_prefix, std::move(handler), [](const auto&) {}, std::move(params)...);
}

}  // namespace kithward_lib::dispatch::binding
