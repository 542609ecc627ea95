// The web engine's settings that the program chooses for its window before the engine
// starts. WebKitGTK composites the page with OpenGL and, by default, also paints the page's
// tiles through it. On a machine without a graphics processor that OpenGL is Mesa's software
// renderer, and painting through it costs the page's processes far more time per route
// change and per frame than Skia painting the same tiles on the processor; so there the
// program asks for the processor's painting. A variable the user has set (to any value,
// "0" included) is theirs and is left as it is.
// Threading: apply() changes the process's environment, which the engine's processes
// inherit: call it on the main thread before any other thread starts.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace kithward_lib::shell::engine_settings {

struct Variable {
    std::string_view name;
    std::string_view value;
    friend bool operator==(const Variable&, const Variable&) = default;
};

// The variables to set on a machine that has a render node or not, leaving out those
// `user_set` says the user's environment holds.
std::vector<Variable> chosen(bool has_render_node,
                             const std::function<bool(std::string_view)>& user_set);

// Whether `folder` (the system's /dev/dri) holds a render node ("renderD128"...): a
// graphics processor the engine can draw with.
bool has_render_node(const std::filesystem::path& folder);

// Sets the variables chosen for this machine in the process's environment.
void apply();

// Whether the engine composites the page's layers without a graphics processor (this
// machine has no render node). The window tells the page so: there an effect composited
// anew on every frame, as a blur of what lies behind a layer, costs hundreds of ms a frame.
bool composites_in_software();

}  // namespace kithward_lib::shell::engine_settings
