/*
 * Builds the shell's start-up context from the configuration and grant JSON texts compiled into
 * the program. build_context parses both and checks that the identity fields equal the compiled
 * constants. It then reads the window section, an optional content-security policy, the grant and
 * optional updater settings, and attaches the asset table. Problems are reported as corrupt-data
 * errors naming the section and key. The readers member, text, size and flag share that message
 * style and are combined through KW_TRY, and updater_settings turns a finished context into the
 * updater's settings.
 */
#include "app/shell/context.hpp"

#include <fmt/format.h>

#include "app/platform/process.hpp"
#include "app/shell/identity.hpp"
#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace kithward_lib::shell {

namespace generated {
// Defined by the build from config/kithward.json and config/grant.json.
extern const std::string_view kConfigJson;
extern const std::string_view kGrantJson;
}  // namespace generated

namespace {

namespace json = kithward_core::json;

using kithward_core::AppError;
template <typename T>
using Read = kithward_core::Result<T>;

// section only labels the message: a configuration without "identity" gives `configuration:
// missing "identity"`.
Read<const json::Value*> member(const json::Value& object, std::string_view section,
                                std::string_view key) {
    const json::Value* value = object.find(key);
    if (value == nullptr)
        return std::unexpected(AppError::corrupt(fmt::format("{}: missing \"{}\"", section, key)));
    return value;
}

// A present key of another type, such as a number, is refused as "is not a text".
Read<std::string> text(const json::Value& object, std::string_view section, std::string_view key) {
    auto value = KW_TRY(member(object, section, key));
    if (const auto* s = (value)->if_string())
        return s->str();
    return std::unexpected(
        AppError::corrupt(fmt::format("{}: \"{}\" is not a text", section, key)));
}

Read<std::uint32_t> size(const json::Value& object, std::string_view section,
                         std::string_view key) {
    auto value = KW_TRY(member(object, section, key));
    const json::Number* n = (value)->if_number();
    auto u = n == nullptr ? std::nullopt : n->as_u64();
    // Accepts whole values from 1 to 100000; 0, anything as_u64 cannot give, and larger numbers
    // are refused, so the cast to uint32 below cannot truncate.
    if (!u || *u == 0 || *u > 100000) {
        return std::unexpected(
            AppError::corrupt(fmt::format("{}: \"{}\" is not a size", section, key)));
    }
    return static_cast<std::uint32_t>(*u);
}

// A flag keeps its default when the configuration leaves it out.
Read<bool> flag(const json::Value& object, std::string_view section, std::string_view key,
                bool fallback) {
    // An absent key keeps the fallback, but an explicit null is not a boolean and is refused.
    const json::Value* value = object.find(key);
    if (value == nullptr)
        return fallback;
    if (const bool* b = value->if_bool())
        return *b;
    return std::unexpected(
        AppError::corrupt(fmt::format("{}: \"{}\" is not a boolean", section, key)));
}

Read<WindowConfig> read_window(const json::Value& window) {
    WindowConfig config;
    struct Text {
        std::string_view key;
        std::string* out;
    };
    // Each row pairs a key with the WindowConfig field it fills, so one more text, size or flag
    // setting is one more row.
    for (const Text& t :
         {Text{"label", &config.label}, Text{"page", &config.page}, Text{"title", &config.title}}) {
        auto value = KW_TRY(text(window, "window", t.key));
        *t.out = std::move(value);
    }
    struct Size {
        std::string_view key;
        std::uint32_t* out;
    };
    for (const Size& s :
         {Size{"width", &config.width}, Size{"height", &config.height},
          Size{"min_width", &config.min_width}, Size{"min_height", &config.min_height}}) {
        auto value = KW_TRY(size(window, "window", s.key));
        *s.out = value;
    }
    struct Flag {
        std::string_view key;
        bool* out;
    };
    for (const Flag& f :
         {Flag{"resizable", &config.resizable}, Flag{"maximizable", &config.maximizable},
          Flag{"minimizable", &config.minimizable}, Flag{"closable", &config.closable},
          Flag{"centered", &config.centered}, Flag{"fullscreen", &config.fullscreen},
          Flag{"maximized", &config.maximized}, Flag{"visible", &config.visible},
          Flag{"focused", &config.focused}, Flag{"decorations", &config.decorations},
          Flag{"shadow", &config.shadow}, Flag{"transparent", &config.transparent},
          Flag{"always_on_top", &config.always_on_top}, Flag{"file_drop", &config.file_drop},
          Flag{"private_browsing", &config.private_browsing},
          Flag{"zoom_shortcuts", &config.zoom_shortcuts}}) {
        // The field's current value, the WindowConfig default, is the fallback, so an omitted flag
        // keeps that default.
        auto value = KW_TRY(flag(window, "window", f.key, *f.out));
        *f.out = value;
    }
    // Example: width 800 with min_width 1000 is refused; a minimum equal to the initial size
    // passes.
    if (config.min_width > config.width || config.min_height > config.height) {
        return std::unexpected(
            AppError::corrupt("window: the minimum size exceeds the initial size"));
    }
    return config;
}

}  // namespace

std::string_view builtin_config_json() {
    return generated::kConfigJson;
}
std::string_view builtin_grant_json() {
    return generated::kGrantJson;
}

kithward_core::Result<ShellContext> context_builder(assets::AssetTable files) {
    return build_context(builtin_config_json(), builtin_grant_json(), files);
}

kithward_core::Result<ShellContext> build_context(std::string_view config_json,
                                                  std::string_view grant_json,
                                                  assets::AssetTable files) {
    auto config = json::parse_ordered(config_json);
    if (!config)
        return std::unexpected(AppError::corrupt("configuration: " + config.error().to_string()));
    auto grant_value = json::parse_ordered(grant_json);
    if (!grant_value)
        return std::unexpected(AppError::corrupt("grant: " + grant_value.error().to_string()));

    ShellContext context;
    auto identity = KW_TRY(member(*config, "configuration", "identity"));
    auto package = KW_TRY(member(*identity, "identity", "package"));
    struct Expected {
        const json::Value* object;
        std::string_view section;
        std::string_view key;
        std::string_view compiled;
        std::string* out;
    };
    for (const Expected& e : {
             Expected{identity, "identity", "product_name", identity::kProductName,
                      &context.product_name},
             Expected{identity, "identity", "version", identity::kVersion, &context.version},
             Expected{identity, "identity", "identifier", identity::kIdentifier,
                      &context.identifier},
             Expected{package, "package", "name", identity::kPackageName, &context.package_name},
             Expected{package, "package", "author", identity::kPackageAuthor,
                      &context.package_author},
             Expected{package, "package", "description", identity::kPackageDescription,
                      &context.package_description},
         }) {
        auto value = KW_TRY(text(*e.object, e.section, e.key));
        // The program reports its identity from constants; a configuration that says
        // otherwise would name the per-user folders differently from the code.
        if (value != e.compiled) {
            // Example message: `identity: "version" is "X", the program is built as "Y"`.
            return std::unexpected(AppError::corrupt(
                fmt::format("{}: \"{}\" is \"{}\", the program is built as \"{}\"", e.section,
                            e.key, value, e.compiled)));
        }
        *e.out = std::move(value);
    }

    auto window = KW_TRY(member(*config, "configuration", "window"));
    auto window_config = KW_TRY(read_window(*window));
    context.window = std::move(window_config);

    // Both the section and the policy are optional; a null policy counts as absent and leaves the
    // context's default, while any other non-text is refused.
    if (const json::Value* security = config->find("security")) {
        if (const json::Value* csp = security->find("content_security_policy")) {
            if (const auto* policy = csp->if_string()) {
                context.content_security_policy = *policy;
            } else if (!csp->is_null()) {
                return std::unexpected(
                    AppError::corrupt("security: the content security policy is not a text"));
            }
        }
    }

    auto grant = KW_TRY(grant::Grant::from_json(*grant_value));
    // The grant must name the configured window's label: with the label "main", a grant bound to
    // "settings" is refused.
    if (grant.window() != context.window.label) {
        return std::unexpected(AppError::corrupt(
            fmt::format("grant: bound to window \"{}\", which is not configured", grant.window())));
    }
    context.grant = std::move(grant);

    if (const json::Value* updater = config->find("updater")) {
        if (const json::Value* endpoints = updater->find("endpoints")) {
            const json::Array* list = endpoints->if_array();
            if (list == nullptr)
                return std::unexpected(AppError::corrupt("updater: \"endpoints\" is not a list"));
            for (const json::Value& endpoint : *list) {
                const auto* url = endpoint.if_string();
                if (url == nullptr || !url->starts_with("https://")) {
                    return std::unexpected(
                        AppError::corrupt("updater: an endpoint is not an https address"));
                }
                context.updater.endpoints.push_back(url->str());
            }
        }
        // public_key and ca_file are taken only when they are texts; a value of any other type
        // leaves the default.
        if (const json::Value* key = updater->find("public_key")) {
            if (const auto* text_key = key->if_string())
                context.updater.public_key = *text_key;
        }
        if (const json::Value* ca = updater->find("ca_file")) {
            if (const auto* file = ca->if_string())
                context.updater.ca_file = *file;
        }
    }

    // The table holds a span, so copying it copies no file; the files must outlive the context.
    context.assets = files;
    return context;
}

updater::Settings updater_settings(const ShellContext& context) {
    updater::Settings settings;
    // With no endpoints, manifest_url keeps its default.
    if (!context.updater.endpoints.empty())
        settings.manifest_url = context.updater.endpoints.front();
    settings.public_key = context.updater.public_key;
    settings.ca_file = context.updater.ca_file;
    settings.current_version = std::string(identity::kVersion);
    // Product name and version joined by a slash, e.g. "Product/1.2.0".
    settings.user_agent = fmt::format("{}/{}", identity::kProductName, identity::kVersion);
    settings.platform = std::string(updater::feed::current_platform());
    settings.installation.program = platform::process::program_path();
    // The module entry is looked for in the executable's own folder.
    settings.installation.module =
        settings.installation.program.parent_path() / updater::package::kModuleEntry;
    return settings;
}

}  // namespace kithward_lib::shell
