/*
 * Registers the native window's page commands on a dispatcher; each reads its arguments through
 * args readers and acts through DesktopServices. The title and opener rows answer synchronously
 * with their result, while the dialog and restart rows take the Call itself through answer_later.
 * The dialog row keeps its call in a shared pointer until the service's callback resolves it with
 * null, one path or an array.
 */
#include "app/shell/desktop_plugins.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/dispatch/args.hpp"
#include "app/dispatch/binding.hpp"
#include "app/shell/plugins.hpp"

namespace kithward_lib::shell {

namespace json = kithward_core::json;
namespace args = dispatch::args;
namespace binding = dispatch::binding;

// Takes an object or a record; only the four named members are looked at, absent or null ones keep
// their defaults, and a wrong type refuses the whole options with the field's name, e.g.
// {"multiple": "yes"} gives "multiple: " and the type message.
args::ArgResult<DialogRequest> read_dialog_options(const json::Value& value) {
    if (!value.is_object() && !value.is_record())
        return args::refuse(args::invalid_type(value, "an object"));
    auto invalid = [](std::string_view field, std::string_view expected, const json::Value& got) {
        return args::refuse(fmt::format("{}: {}", field, args::invalid_type(got, expected)));
    };
    DialogRequest request;
    // Both flags share one loop; the conditional picks which member receives the boolean.
    for (std::string_view flag : {"directory", "multiple"}) {
        const json::Value* field = value.find(flag);
        if (field == nullptr || field->is_null())
            continue;
        if (!field->is_bool())
            return invalid(flag, "a boolean", *field);
        (flag == "directory" ? request.directory : request.multiple) = *field->if_bool();
    }
    for (std::string_view name : {"title", "defaultPath"}) {
        const json::Value* field = value.find(name);
        if (field == nullptr || field->is_null())
            continue;
        if (!field->is_string())
            return invalid(name, "a string", *field);
        if (name == "title") {
            request.title = *field->if_string();
        } else {
            // default_path is set only when a string is given, so null or absent leaves it empty.
            request.default_path = *field->if_string();
        }
    }
    return request;
}

void add_desktop_plugins(dispatch::Dispatcher& table, DesktopServices& services) {
    add_identity_plugins(table);

    table.add("plugin:window|set_title",
              binding::command(
                  [&services](std::optional<std::string> label,
                              const std::string& title) -> dispatch::TextResult<void> {
                      // A call without a label targets the window labelled "main".
                      const std::string window = label.value_or("main");
                      if (!services.set_window_title(window, title)) {
                          return std::unexpected(
                              dispatch::TextRefusal::from(kithward_core::AppError::with_code(
                                  kithward_core::ErrorCode::NotFound,
                                  fmt::format("window not found: {}", window))));
                      }
                      return {};
                  },
                  args::optional("label", args::read_string),
                  args::required("value", args::read_string)));

    table.add("plugin:dialog|open",
              binding::answer_later(
                  [&services](std::optional<DialogRequest> options, dispatch::Call call) {
                      // Absent options give one file, no title and no start folder.
                      const DialogRequest request = options.value_or(DialogRequest());
                      // The dialog answers later; the call waits for it on the heap.
                      auto pending = std::make_shared<dispatch::Call>(std::move(call));
                      // The callback keeps its own copy of the flag and of the shared pointer, so
                      // it does not depend on this frame, which has returned by the time the
                      // dialog answers.
                      services.choose_paths(request, [pending, multiple = request.multiple](
                                                         std::vector<std::string> paths) {
                          // A cancel answers null even with multiple set, not an empty array;
                          // without multiple only the first path is answered.
                          if (paths.empty()) {
                              pending->resolve(json::Value());
                          } else if (multiple) {
                              json::Array chosen;
                              for (std::string& path : paths)
                                  chosen.emplace_back(std::move(path));
                              pending->resolve(json::Value(std::move(chosen)));
                          } else {
                              pending->resolve(json::Value(std::move(paths.front())));
                          }
                      });
                  },
                  args::optional("options", read_dialog_options)));

    table.add("plugin:opener|open_url",
              binding::command(
                  [&services](const std::string& url) -> dispatch::TextResult<void> {
                      KW_TRY(services.open_url(url));
                      return {};
                  },
                  args::required("url", args::read_string)));

    // The call is answered before the restart begins, so the page receives its null first.
    table.add("plugin:process|restart", binding::answer_later([&services](dispatch::Call call) {
                  call.resolve(json::Value());
                  services.restart();
              }));
}

}  // namespace kithward_lib::shell
