// What the window's web view loads: the program's own URI scheme (kithward://localhost/),
// which serves the embedded page, the page's large answers waiting for it (PageLink) and,
// under "/api/", the program's files for the page through the installed FileRoute (read on
// the Application's command thread, answered on the main loop); and the plain window of its
// own in which such a file opens when the page opens it in a new window (an archive's
// "打开文件"). Private to the window (window.cpp). Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include "app/shell/application.hpp"
#include "app/shell/context.hpp"
#include "app/shell/window_page.hpp"

namespace kithward_lib::shell::window {

// Serves the page's scheme in `web_context` from `context` (its assets and file route),
// the route run by `application`, and the answers `link` keeps; `context` and
// `application` must outlive the web context.
void register_page_scheme(WebKitWebContext* web_context, const ShellContext& context,
                          Application& application, std::shared_ptr<PageLink> link);

// Lets `view` open a file of the program in a window of its own, which shows that file and
// nothing else.
void open_file_windows(WebKitWebView* view);

}  // namespace kithward_lib::shell::window
