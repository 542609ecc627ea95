// The page's grant: which of the shell's own commands ("plugin:group|command") the page
// may call, and which addresses the opener may open. The program's own commands need no
// grant. A shell command outside the allow-list is refused before anything runs. Built
// once from the built-in configuration; read-only afterwards, usable from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace kithward_lib::shell::grant {

namespace json = kithward_core::json;

// Names of the shell's own commands start with this.
inline constexpr std::string_view kShellCommandPrefix = "plugin:";

bool is_shell_command(std::string_view name);

class Grant {
  public:
    // Reads {"window", "page", "allow": {group: [command, ...]}, "url_scope": [pattern]}.
    // Fails (CorruptData) naming what is wrong.
    static kithward_core::Result<Grant> from_json(const json::Value& value);

    // Whether the page may call this shell command (its full name, for example
    // "plugin:window|set_title").
    bool allows(std::string_view command) const;
    // Whether the opener may open this address: it matches a pattern of the scope, where
    // "*" stands for any run of characters.
    bool url_in_scope(std::string_view url) const;

    // The label of the window the grant is bound to.
    const std::string& window() const { return window_; }
    // Every allowed command, "plugin:group|command", grouped as configured.
    const std::vector<std::string>& allowed() const { return allowed_; }
    // (group, number of allowed commands), in configuration order.
    const std::vector<std::pair<std::string, std::size_t>>& groups() const { return groups_; }

  private:
    std::string window_;
    std::vector<std::string> allowed_;
    std::vector<std::pair<std::string, std::size_t>> groups_;
    std::vector<std::string> url_scope_;
};

// The refusal of a shell command that the grant does not allow.
std::string not_allowed_message(std::string_view command);
// The refusal of "open_url" for an address outside the scope.
std::string url_not_allowed_message(std::string_view url);

// Whether `text` matches `pattern`, in which each "*" stands for any run of characters
// (none included); every other character stands for itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace kithward_lib::shell::grant
