/*
 * Parses the page's grant from JSON into full command names, per-group counts and URL patterns,
 * failing on the first malformed entry. Lookups are linear searches of these vectors, and URL
 * checks use a greedy "*" glob.
 */
#include "app/shell/grant.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/error/error.hpp"

namespace kithward_lib::shell::grant {

using kithward_core::AppError;

// Only the prefix is checked.
bool is_shell_command(std::string_view name) {
    return name.starts_with(kShellCommandPrefix);
}

kithward_core::Result<Grant> Grant::from_json(const json::Value& value) {
    // Gives null for an absent key or a value that is not a string, so one test covers both.
    auto text_of = [](const json::Value* v) -> const json::String* {
        return v == nullptr ? nullptr : v->if_string();
    };
    Grant grant;
    const json::String* window = text_of(value.find("window"));
    // An empty label is refused as well as a missing one.
    if (window == nullptr || window->empty())
        return std::unexpected(AppError::corrupt("grant: no window label"));
    grant.window_ = *window;

    const json::Value* allow = value.find("allow");
    const json::Record* groups = allow == nullptr ? nullptr : allow->if_record();
    // Either kind of JSON object the parser may give is accepted.
    const json::Object* groups_object = allow == nullptr ? nullptr : allow->if_object();
    if (groups == nullptr && groups_object == nullptr) {
        return std::unexpected(AppError::corrupt("grant: \"allow\" is not an object"));
    }
    auto add_group = [&](const std::string& group,
                         const json::Value& commands) -> kithward_core::Result<void> {
        const json::Array* list = commands.if_array();
        if (list == nullptr)
            return std::unexpected(
                AppError::corrupt(fmt::format("grant: group {} is not a list", group)));
        for (const json::Value& command : *list) {
            const auto* name = command.if_string();
            if (name == nullptr || name->empty()) {
                return std::unexpected(
                    AppError::corrupt(fmt::format("grant: a command of {} is not a name", group)));
            }
            // For group "window" and name "set_title" this gives "plugin:window|set_title".
            std::string full = fmt::format("{}{}|{}", kShellCommandPrefix, group, *name);
            // A name listed twice, even within one group, fails the whole grant.
            if (std::ranges::find(grant.allowed_, full) != grant.allowed_.end()) {
                return std::unexpected(
                    AppError::corrupt(fmt::format("grant: {} is listed twice", full)));
            }
            grant.allowed_.push_back(std::move(full));
        }
        // A group with an empty list is kept, with a count of 0.
        grant.groups_.emplace_back(group, list->size());
        return {};
    };
    if (groups != nullptr) {
        for (const auto& [group, commands] : groups->entries) {
            KW_TRY(add_group(group, commands));
        }
    } else {
        for (const auto& [group, commands] : *groups_object) {
            KW_TRY(add_group(group, commands));
        }
    }

    // The key is optional; without it the scope is empty and no address is in scope.
    if (const json::Value* scope = value.find("url_scope")) {
        const json::Array* patterns = scope->if_array();
        if (patterns == nullptr)
            return std::unexpected(AppError::corrupt("grant: \"url_scope\" is not a list"));
        for (const json::Value& pattern : *patterns) {
            const auto* text = pattern.if_string();
            if (text == nullptr)
                return std::unexpected(AppError::corrupt("grant: a URL pattern is not a text"));
            grant.url_scope_.push_back(text->str());
        }
    }
    return grant;
}

// Exact match against the full names only.
bool Grant::allows(std::string_view command) const {
    return std::ranges::find(allowed_, command) != allowed_.end();
}

bool Grant::url_in_scope(std::string_view url) const {
    return std::ranges::any_of(
        url_scope_, [&](const std::string& pattern) { return glob_match(pattern, url); });
}

std::string not_allowed_message(std::string_view command) {
    return fmt::format("{} not allowed: the page's grant does not include it", command);
}

std::string url_not_allowed_message(std::string_view url) {
    return fmt::format("opening {} is not allowed: the address is outside the opener's scope", url);
}

// With "a*c" against "abbc", the "*" first takes nothing, then resume moves to 2 and 3 until "c"
// meets "c" and both ends are reached, which gives true.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Greedy match with one backtrack point: the last "*" seen.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            // Each retry makes the last "*" take one more character of the text.
            t = ++resume;
        } else {
            // A mismatch with no "*" seen yet cannot be recovered.
            return false;
        }
    }
    // Trailing stars match nothing, so "ab*" matches "ab"; an empty pattern matches only empty
    // text.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}  // namespace kithward_lib::shell::grant
