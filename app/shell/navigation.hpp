// Where the native web view may go. The page lives at one fixed origin of the program's
// own URI scheme, the same at every launch, so the web view's storage for it (language,
// theme, display states) is found again after a restart. The web view loads nothing from
// any other origin: an outside link that the user follows goes to the desktop's default
// application when the opener's scope admits it, and nowhere otherwise. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "app/shell/grant.hpp"

namespace kithward_lib::shell::navigation {

inline constexpr std::string_view kPageScheme = "kithward";
inline constexpr std::string_view kPageOrigin = "kithward://localhost";

// Whether `uri` is an address of the page's origin: "kithward://localhost" followed by
// nothing or by "/", "?" or "#".
bool is_page_address(std::string_view uri);

// The address that shows an embedded page file: the entry page "index.html" is the
// origin's root, so the page's router starts at "/".
std::string page_address(std::string_view page);

enum class Request {
    navigation,  // the web view would replace what it shows
    new_window,  // the page asks for another window (target="_blank", window.open)
};

enum class Decision { load, open_in_window, open_externally, save, refuse };

// Whether `uri` is one of the program's files for the page ("kithward://localhost/api/...").
bool is_file_address(std::string_view uri);

// Whether `uri` is an object address the page made itself ("blob:kithward://localhost/..."):
// a file the page offers for saving, such as a card image.
bool is_page_object_address(std::string_view uri);

// The page's own addresses load in place; of them only the program's files (an archive's
// attachment) may also open in a window of their own. An object address of the page is a
// file the page made for the user to keep: it is saved, never shown. An outside address that the
// user asked for (a click, not a script on its own) and that the opener's scope admits goes to the
// desktop; everything else is refused.
Decision decide(std::string_view uri, Request request, bool user_gesture,
                const grant::Grant& grant);

}  // namespace kithward_lib::shell::navigation
