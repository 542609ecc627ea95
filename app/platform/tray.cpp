/*
 * Builds the status-area indicator and its menu with GTK and libayatana-appindicator, and routes
 * menu clicks to a TrayHost. Tray::Impl owns the menu, the indicator and a list of item ids with
 * their widgets. Each item carries its id as object data, which on_activate reads back and passes
 * to handle_menu_event. setup_tray fills the Impl, then writes the window icon as a PNG into the
 * given folder and points the indicator's theme path there, because the indicator looks its
 * picture up by icon name.
 */
#include "app/platform/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/platform/files.hpp"
#include "app/platform/icon.hpp"

namespace kithward_lib::platform::tray {

using kithward_core::AppError;

namespace {

constexpr const char* kIndicatorId = "kithward";
constexpr const char* kIconName = "kithward-tray";
constexpr const char* kItemIdKey = "kithward-tray-id";

}  // namespace

struct Tray::Impl {
    TrayHost* host = nullptr;
    GtkWidget* menu = nullptr;  // owned (sunk) by this object
    // Item ids in the order they were added, with their widgets; activate searches this list from
    // the front, so the first matching id wins.
    std::vector<std::pair<std::string, GtkWidget*>> items;
    AppIndicator* indicator = nullptr;

    ~Impl() {
        if (indicator != nullptr) {
            // The passive status takes the icon out of the status area before this object's
            // reference is dropped.
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator);
        }
        if (menu != nullptr) {
            // The menu was sunk in setup_tray; destroy tears down its items, and the unref then
            // drops the reference this object holds.
            gtk_widget_destroy(menu);
            g_object_unref(menu);
        }
    }

    static void on_activate(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
        if (self->host != nullptr && id != nullptr)
            handle_menu_event(*self->host, id);
    }

    GtkWidget* add_item(std::string_view id, std::string_view label) {
        GtkWidget* item = gtk_menu_item_new_with_label(std::string(label).c_str());
        // The id is copied and freed together with the item, so on_activate can read it for as
        // long as the widget lives.
        g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(std::string(id).c_str()),
                               g_free);
        g_signal_connect(item, "activate", G_CALLBACK(&Impl::on_activate), this);
        items.emplace_back(std::string(id), item);
        return item;
    }
};

void handle_menu_event(TrayHost& host, std::string_view id) {
    if (id == kQuitId) {
        host.exit(0);
    } else if (id == kShowId) {
        // With no such window there is nothing to bring forward.
        (void)host.show_and_focus(kMainWindow);
    }
}

Tray::Tray() : impl_(std::make_unique<Impl>()) {}
Tray::~Tray() = default;

bool Tray::activate(std::string_view id) {
    for (auto& [item_id, item] : impl_->items) {
        if (item_id == id) {
            gtk_menu_item_activate(GTK_MENU_ITEM(item));
            return true;
        }
    }
    return false;
}

kithward_core::Result<void> setup_tray(Tray& tray, TrayHost& host,
                                       const std::filesystem::path& icon_folder) {
    Tray::Impl& impl = *tray.impl_;
    impl.host = &host;

    GtkWidget* show = impl.add_item(kShowId, kShowLabel);
    GtkWidget* quit = impl.add_item(kQuitId, kQuitLabel);
    impl.menu = gtk_menu_new();
    // Sinking the floating reference leaves this Impl holding the menu's reference, which ~Impl
    // releases.
    g_object_ref_sink(impl.menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl.menu), show);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl.menu), gtk_separator_menu_item_new());
    gtk_menu_shell_append(GTK_MENU_SHELL(impl.menu), quit);
    gtk_widget_show_all(impl.menu);

    // The empty icon name leaves the indicator without a picture until the file below has been
    // written.
    impl.indicator = app_indicator_new(kIndicatorId, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (impl.indicator == nullptr)
        return std::unexpected(
            AppError::unsupported("the status area indicator could not be created"));
    app_indicator_set_menu(impl.indicator, GTK_MENU(impl.menu));
    app_indicator_set_status(impl.indicator, APP_INDICATOR_STATUS_ACTIVE);

    // The picture: the window icon, as a file that the indicator host can read.
    std::error_code error;
    std::filesystem::create_directories(icon_folder, error);
    if (error) {
        return std::unexpected(
            AppError::internal(fmt::format("cannot create the tray icon folder {}: {}",
                                           icon_folder.string(), files::error_text(error))));
    }
    const std::filesystem::path file = icon_folder / (std::string(kIconName) + ".png");
    if (auto written = files::write_file(file, window_icon_png()); !written) {
        return std::unexpected(
            AppError::internal(fmt::format("cannot write the tray icon {}: {}", file.string(),
                                           files::error_text(written.error()))));
    }
    // The indicator looks up kIconName in this folder, which matches the file just written there
    // (kithward-tray.png).
    app_indicator_set_icon_theme_path(impl.indicator, icon_folder.c_str());
    app_indicator_set_icon_full(impl.indicator, kIconName, "Kithward");
    return {};
}

}  // namespace kithward_lib::platform::tray
