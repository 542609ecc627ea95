// The application's icon, compiled into the program: the 512 x 512 picture that stands for
// the program in the desktop's task switcher and the 32 x 32 one for windows and the tray.
// set_application_icon belongs to the main thread, like every other use of the toolkit;
// the byte accessors may be used from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace kithward_lib::platform {

// The PNG files compiled into the program.
std::string_view application_icon_png();  // 512 x 512, RGBA
std::string_view window_icon_png();       // 32 x 32, RGBA

// Whether the calling thread is the process's main thread.
bool is_main_thread();

// Makes the embedded picture the icon of every window of the program (the toolkit's
// default icon list, in both sizes).
//   "macOS 应用图标只能在主线程设置"      called on any other thread; nothing changes
//   "无法从内置 PNG 读取 macOS 应用图标"  the embedded PNG does not decode
kithward_core::Result<void> set_application_icon();

namespace detail {
// The same from given PNG bytes (tests).
kithward_core::Result<void> set_application_icon(std::string_view large_png,
                                                 std::string_view small_png);
}  // namespace detail

}  // namespace kithward_lib::platform
