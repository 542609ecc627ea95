#include "app/shell/main_loop.hpp"

#include <glib.h>

#include <memory>
#include <utility>

namespace kithward_lib::shell::main_loop {

void post(std::function<void()> work) {
    auto* box = new std::function<void()>(std::move(work));
    // One priority for every posted work, so they keep their order.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

dispatch::Responder answer_on_main_loop(std::function<void(dispatch::Reply)> deliver) {
    auto shared = std::make_shared<std::function<void(dispatch::Reply)>>(std::move(deliver));
    return [shared](dispatch::Reply reply) {
        post([shared, reply = std::move(reply)]() mutable {
            // The page's view takes the text in one piece; it is made one here, not on the
            // thread of the commands.
            reply.flatten();
            (*shared)(std::move(reply));
        });
    };
}

}  // namespace kithward_lib::shell::main_loop
