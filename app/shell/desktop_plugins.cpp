#include "app/shell/desktop_plugins.hpp"

#include <expected>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/shell/binding.hpp"
#include "core/error.hpp"

namespace kithward_lib::shell {

namespace {

// The argument under `key`: none when missing or null; an error text when unreadable.
std::expected<std::optional<json::Value>, std::string> argument(const Call& call,
                                                                std::string_view key) {
    if (!call.args.is_object()) {
        return std::unexpected(
            binding::invalid_args_message(call.name, key, "the arguments are not a JSON object"));
    }
    const std::optional<std::string_view> text = call.args.find(key);
    if (!text)
        return std::optional<json::Value>();
    auto value = json::parse(*text);
    if (!value)
        return std::unexpected(
            binding::invalid_args_message(call.name, key, value.error().to_string()));
    if (value->is_null())
        return std::optional<json::Value>();
    return std::optional<json::Value>(std::move(*value));
}

std::expected<std::string, std::string> text_argument(const Call& call, std::string_view key,
                                                      std::optional<std::string> fallback) {
    auto value = KW_TRY(argument(call, key));
    if (!value) {
        if (fallback)
            return *fallback;
        return std::unexpected(binding::invalid_args_message(
            call.name, key, fmt::format("command {} missing required key {}", call.name, key)));
    }
    const std::string* text = value->if_string();
    if (text == nullptr) {
        return std::unexpected(binding::invalid_args_message(
            call.name, key,
            fmt::format("invalid type: {}, expected a string", json::describe(*value))));
    }
    return *text;
}

std::expected<DialogRequest, std::string> dialog_request(const Call& call) {
    auto options = KW_TRY(argument(call, "options"));
    DialogRequest request;
    if (!options)
        return request;
    const json::Value& value = *options;
    if (!value.is_object()) {
        return std::unexpected(binding::invalid_args_message(
            call.name, "options",
            fmt::format("invalid type: {}, expected an object", json::describe(value))));
    }
    auto invalid = [&](std::string_view field, std::string_view expected, const json::Value& got) {
        return std::unexpected(
            binding::invalid_args_message(call.name, "options",
                                          fmt::format("{}: invalid type: {}, expected {}", field,
                                                      json::describe(got), expected)));
    };
    for (std::string_view flag : {"directory", "multiple"}) {
        const json::Value* field = value.find(flag);
        if (field == nullptr || field->is_null())
            continue;
        if (!field->is_bool())
            return invalid(flag, "a boolean", *field);
        (flag == "directory" ? request.directory : request.multiple) = *field->if_bool();
    }
    for (std::string_view name : {"title", "defaultPath"}) {
        const json::Value* field = value.find(name);
        if (field == nullptr || field->is_null())
            continue;
        if (!field->is_string())
            return invalid(name, "a string", *field);
        if (name == "title") {
            request.title = *field->if_string();
        } else {
            request.default_path = *field->if_string();
        }
    }
    return request;
}

}  // namespace

bool DesktopPlugins::handle(Call& call) {
    const std::string_view name = call.name;
    if (name == "plugin:window|set_title") {
        auto label = text_argument(call, "label", std::string("main"));
        if (!label) {
            call.reject_message(label.error());
            return true;
        }
        auto title = text_argument(call, "value", std::nullopt);
        if (!title) {
            call.reject_message(title.error());
            return true;
        }
        if (!services_.set_window_title(*label, *title)) {
            call.reject_message(fmt::format("window not found: {}", *label));
            return true;
        }
        call.resolve(json::Value());
    } else if (name == "plugin:dialog|open") {
        auto request = dialog_request(call);
        if (!request) {
            call.reject_message(request.error());
            return true;
        }
        // The dialog answers later; the call waits for it on the heap.
        auto pending = std::make_shared<Call>(std::move(call));
        const bool multiple = request->multiple;
        services_.choose_paths(*request, [pending, multiple](std::vector<std::string> paths) {
            if (paths.empty()) {
                pending->resolve(json::Value());
            } else if (multiple) {
                json::Array chosen;
                for (std::string& path : paths)
                    chosen.emplace_back(std::move(path));
                pending->resolve(json::Value(std::move(chosen)));
            } else {
                pending->resolve(json::Value(std::move(paths.front())));
            }
        });
    } else if (name == "plugin:opener|open_url") {
        auto url = text_argument(call, "url", std::nullopt);
        if (!url) {
            call.reject_message(url.error());
            return true;
        }
        if (auto opened = services_.open_url(*url); !opened) {
            call.reject_message(opened.error());
        } else {
            call.resolve(json::Value());
        }
    } else if (name == "plugin:process|restart") {
        call.resolve(json::Value());
        services_.restart();
    } else {
        return identity_.handle(call);
    }
    return true;
}

}  // namespace kithward_lib::shell
