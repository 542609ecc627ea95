#include "app/platform/icon.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

namespace kithward_lib::platform {

namespace generated {
// Written at build time from assets/icons/ by tools/embed.cpp.
extern const std::string_view kApplicationIconPng;
extern const std::string_view kWindowIconPng;
}  // namespace generated

namespace {

// The chunk every complete PNG file ends with.
constexpr std::string_view kPngEnd("\0\0\0\0IEND\xAE\x42\x60\x82", 12);

// A new picture from PNG bytes; null when they do not decode. A cut-off file is refused
// too: the loader would make a picture of whatever rows arrived.
GdkPixbuf* decode_png(std::string_view bytes) {
    if (!bytes.ends_with(kPngEnd))
        return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr)
        return nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                nullptr) != FALSE;
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
    GdkPixbuf* picture = nullptr;
    if (written && closed) {
        picture = gdk_pixbuf_loader_get_pixbuf(loader);
        if (picture != nullptr)
            g_object_ref(picture);
    }
    g_object_unref(loader);
    return picture;
}

}  // namespace

std::string_view application_icon_png() {
    return generated::kApplicationIconPng;
}
std::string_view window_icon_png() {
    return generated::kWindowIconPng;
}

bool is_main_thread() {
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

kithward_core::Result<void> set_application_icon() {
    return detail::set_application_icon(application_icon_png(), window_icon_png());
}

namespace detail {

kithward_core::Result<void> set_application_icon(std::string_view large_png,
                                                 std::string_view small_png) {
    if (!is_main_thread())
        return std::unexpected(kithward_core::AppError::internal("macOS 应用图标只能在主线程设置"));
    GdkPixbuf* large = decode_png(large_png);
    if (large == nullptr)
        return std::unexpected(
            kithward_core::AppError::corrupt("无法从内置 PNG 读取 macOS 应用图标"));
    GList* icons = g_list_append(nullptr, large);
    // The small picture is what window lists and the tray draw at their size; without it
    // the desktop scales the large one down.
    if (GdkPixbuf* small = decode_png(small_png); small != nullptr)
        icons = g_list_append(icons, small);
    gtk_window_set_default_icon_list(icons);
    // The toolkit gives the default only to windows shown after this call (and to those
    // that had one before); the window "main" already exists, so it gets the list itself.
    GList* windows = gtk_window_list_toplevels();
    for (GList* window = windows; window != nullptr; window = window->next) {
        if (gtk_window_get_icon(GTK_WINDOW(window->data)) == nullptr) {
            gtk_window_set_icon_list(GTK_WINDOW(window->data), icons);
        }
    }
    g_list_free(windows);
    g_list_free_full(icons, g_object_unref);
    return {};
}

}  // namespace detail

}  // namespace kithward_lib::platform
