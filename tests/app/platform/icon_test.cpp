/*
 * Checks the embedded application and window icon images and the guard around installing them. A
 * local helper decodes PNG bytes with a gdk-pixbuf loader and reports size, alpha and bit depth,
 * which the first test compares for each named case. The other two tests expect
 * set_application_icon to refuse a call made off the main thread and bytes that do not decode, and
 * in both cases to leave GTK's default icon list empty.
 */
#include "app/platform/icon.hpp"

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <future>
#include <string>
#include <thread>

#include "tests/support/cases.hpp"

namespace {

namespace platform = kithward_lib::platform;

// Holds only the properties the tests compare; the zero defaults never reach an assertion, because
// decode returns no Picture when loading fails.
struct Picture {
    int width = 0;
    int height = 0;
    bool alpha = false;
    int bits = 0;
};

// Returns nothing unless the write and the close both succeed and the loader produced a pixbuf;
// close is where the loader reports data that ended before the image was complete.
std::optional<Picture> decode(std::string_view png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                            png.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
    std::optional<Picture> picture;
    if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        pixbuf != nullptr) {
        picture = Picture{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                          gdk_pixbuf_get_has_alpha(pixbuf) != FALSE,
                          gdk_pixbuf_get_bits_per_sample(pixbuf)};
    }
    // The pixbuf belongs to the loader, so its fields are copied into the Picture before this
    // unref.
    g_object_unref(loader);
    return picture;
}

TEST(ApplicationIcon, TheEmbeddedPicturesHaveTheirSizes) {
    const kithward_test::NamedCase<std::string_view, int> cases[] = {
        {"application icon", platform::application_icon_png(), 512},
        {"window and tray icon", platform::window_icon_png(), 32},
    };
    kithward_test::for_each_case(cases, [&](const auto& c) {
        // The eight-byte PNG signature is checked first, so a wrong blob fails with a clear
        // message before any decoding.
        ASSERT_TRUE(c.input.starts_with("\x89PNG\r\n\x1a\n"));
        auto picture = decode(c.input);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, c.expected);
        EXPECT_EQ(picture->height, c.expected);
        EXPECT_TRUE(picture->alpha);
        EXPECT_EQ(picture->bits, 8);
    });
}

TEST(ApplicationIcon, OnlyTheMainThreadSetsIt) {
    EXPECT_TRUE(platform::is_main_thread());
    auto elsewhere =
        std::async(std::launch::async, [] {
            return std::pair(platform::is_main_thread(), platform::set_application_icon());
        }).get();
    EXPECT_FALSE(elsewhere.first);
    ASSERT_FALSE(elsewhere.second);
    EXPECT_EQ(elsewhere.second.error().message, "macOS 应用图标只能在主线程设置");
    // An empty default icon list shows that the refused call changed nothing in GTK.
    EXPECT_EQ(gtk_window_get_default_icon_list(), nullptr);
}

TEST(ApplicationIcon, APictureThatDoesNotDecodeIsRefused) {
    // The three inputs are empty bytes, text that is not an image, and the real icon cut to its
    // first 100 bytes, which starts with a valid signature but holds no complete image.
    for (std::string_view png : {std::string_view(""), std::string_view("not a picture"),
                                 platform::application_icon_png().substr(0, 100)}) {
        auto result = platform::detail::set_application_icon(png, platform::window_icon_png());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "无法从内置 PNG 读取 macOS 应用图标");
    }
    EXPECT_EQ(gtk_window_get_default_icon_list(), nullptr);
}

}  // namespace
