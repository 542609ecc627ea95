#include "app/shell/engine_settings.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace kithward_lib::shell::engine_settings {

namespace {

namespace fs = std::filesystem;

// Skia paints the page's tiles on the processor's threads; the compositing stays with the
// engine (and keeps the layers, the dialogs' blurred backdrop among them).
constexpr Variable kProcessorPainting{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"};

}  // namespace

std::vector<Variable> chosen(bool has_render_node,
                             const std::function<bool(std::string_view)>& user_set) {
    std::vector<Variable> variables;
    if (!has_render_node && !user_set(kProcessorPainting.name))
        variables.push_back(kProcessorPainting);
    return variables;
}

bool has_render_node(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->path().filename().string().starts_with("renderD"))
            return true;
    }
    return false;
}

void apply() {
    const auto user_set = [](std::string_view name) {
        return std::getenv(std::string(name).c_str()) != nullptr;
    };
    for (const Variable& variable : chosen(has_render_node("/dev/dri"), user_set))
        ::setenv(std::string(variable.name).c_str(), std::string(variable.value).c_str(), 0);
}

bool composites_in_software() {
    return !has_render_node("/dev/dri");
}

}  // namespace kithward_lib::shell::engine_settings
