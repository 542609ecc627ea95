// The program's icon in the desktop's status area (an AppIndicator, or the older tray
// where no indicator host runs) with its menu: "显示暖邻", a separator, "退出". Built
// once during start-up and used only on the main thread; menu events arrive there too.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace kithward_lib::platform::tray {

inline constexpr std::string_view kShowId = "show";
inline constexpr std::string_view kQuitId = "quit";
inline constexpr std::string_view kShowLabel = "显示暖邻";
inline constexpr std::string_view kQuitLabel = "退出";
// The window the "show" item brings forward.
inline constexpr std::string_view kMainWindow = "main";

// What the menu acts on: the shell that owns the windows and the event loop.
class TrayHost {
  public:
    virtual ~TrayHost() = default;
    // Shows the window with this label and gives it the focus; false when there is none.
    virtual bool show_and_focus(std::string_view label) = 0;
    // Ends the program with this exit status (after the event loop has wound down).
    virtual void exit(int status) = 0;
};

// The tray menu's handler: "quit" ends the program with status 0, "show" brings the
// window "main" forward (nothing when it does not exist), any other id does nothing.
void handle_menu_event(TrayHost& host, std::string_view id);

// The indicator and its menu; they stay in the status area as long as this object lives.
class Tray {
  public:
    Tray();
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Chooses the menu item with this id as a click would; false when there is no such
    // item. The desktop smoke test quits through it.
    bool activate(std::string_view id);

  private:
    friend kithward_core::Result<void> setup_tray(Tray& tray, TrayHost& host,
                                                  const std::filesystem::path& icon_folder);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Builds the menu and the indicator into `tray`, then gives the indicator the program's
// 32 x 32 picture, written as a file into `icon_folder` (an indicator host reads its
// picture from a file). Fails with the first step that fails; the steps before it stay
// done, so an indicator whose picture could not be written stays without it.
kithward_core::Result<void> setup_tray(Tray& tray, TrayHost& host,
                                       const std::filesystem::path& icon_folder);

}  // namespace kithward_lib::platform::tray
