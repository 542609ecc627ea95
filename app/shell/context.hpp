// The built-in configuration of the program: identity, the one window, security, the
// page's grant, the updater's feed and the embedded page files, compiled into the program
// (config/kithward.json and config/grant.json) and assembled once at start-up by
// context_builder. Nothing here touches a file. The context is read-only once built and
// may be shared between threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/file_route.hpp"
#include "app/shell/assets.hpp"
#include "app/shell/grant.hpp"
#include "app/updater/updater.hpp"

namespace kithward_lib::shell {

struct WindowConfig {
    std::string label;  // "main": the tray and the grant find the window by it
    std::string page;   // the embedded file the window shows
    std::string title;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool centered = false;
    bool fullscreen = false;
    bool maximized = false;
    bool visible = true;
    bool focused = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    bool always_on_top = false;
    bool file_drop = true;
    bool private_browsing = false;
    bool zoom_shortcuts = false;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string public_key;  // minisign public key file, Base64
    std::string ca_file;     // empty: the system's certificate store (a test build names one)
};

struct ShellContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string package_author;
    std::string package_description;
    WindowConfig window;
    std::optional<std::string> content_security_policy;  // none: pages carry no policy
    grant::Grant grant;
    UpdaterConfig updater;
    assets::AssetTable assets;
    // The program's own files for the page (addresses under "/api/"); none until start-up
    // installs the route.
    dispatch::FileRoute files;
};

// Builds the context from the configuration compiled into the program and the page's
// files. Fails (CorruptData) when the compiled-in configuration is unreadable or does not
// match the program's identity.
kithward_core::Result<ShellContext> context_builder(assets::AssetTable files);

// The same from given configuration texts.
kithward_core::Result<ShellContext> build_context(std::string_view config_json,
                                                  std::string_view grant_json,
                                                  assets::AssetTable files);

// The self-updater's settings for the running program: the feed and key of the built-in
// configuration, its name and version, and its own file and module as the installation.
updater::Settings updater_settings(const ShellContext& context);

// The configuration texts compiled into the program.
std::string_view builtin_config_json();
std::string_view builtin_grant_json();

}  // namespace kithward_lib::shell
