/*
 * Puts an icon with a menu in the desktop's tray and passes menu choices and clicks to the
 * callbacks of a `Tray`. `build` makes one GTK menu, then attaches it to an indicator or, when
 * compiled without indicator support, creates a status icon at once. With an indicator, its
 * connection signal swaps the status icon in and out around that same menu. Every signal handler
 * gets the raw `Impl` pointer, so the `Impl` must keep its address while they can fire.
 */
#include "platform/gtk/tray_icon.hpp"

#include <string>
#include <utility>

#include <gtk/gtk.h>
#ifdef NERIM_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

#include "log/log.hpp"
#include "platform/gtk/desktop_entry.hpp"

// GtkStatusIcon is deprecated, and yet it is the only tray a desktop without an indicator host has.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace nerim::platform::gtk {

struct TrayIcon::Impl {
    Tray tray;
    GtkWidget* menu = nullptr;
    GtkStatusIcon* status = nullptr;
#ifdef NERIM_HAVE_APPINDICATOR
    AppIndicator* indicator = nullptr;
#endif

    // Any of these may be null: `build` can return before the indicator exists, and the status
    // icon comes and goes with the connection.
    ~Impl() {
        if (status) g_object_unref(status);
#ifdef NERIM_HAVE_APPINDICATOR
        if (indicator) g_object_unref(indicator);
#endif
        if (menu) gtk_widget_destroy(menu);
    }

    void build_menu() {
        menu = gtk_menu_new();
        g_object_ref_sink(menu);
        for (const auto& entry : tray.menu) {
            GtkWidget* item =
                entry.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.label.c_str());
            if (!entry.id.empty()) {
                // The item owns this copy of the id, freed along with it, and `on_item` reads it
                // back. Separators get neither id nor handler.
                g_object_set_data_full(G_OBJECT(item), "nerim-id", g_strdup(entry.id.c_str()), g_free);
                g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        // Widgets start hidden; without this the menu would open with no entries.
        gtk_widget_show_all(menu);
    }

    static void on_item(GtkMenuItem* item, gpointer self) {
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "nerim-id"));
        auto* impl = static_cast<Impl*>(self);
        if (id && impl->tray.on_menu) impl->tray.on_menu(id);
    }

    // Where no indicator host listens, the toolkit's own status icon stands in.
    void use_status_icon() {
        // A repeated disconnect signal must not replace the icon still held.
        if (status) return;
        status = gtk_status_icon_new_from_icon_name(APP_ICON_NAME);
        gtk_status_icon_set_tooltip_text(status, tray.tooltip.c_str());
        gtk_status_icon_set_title(status, tray.tooltip.c_str());
        g_signal_connect(status, "button-release-event", G_CALLBACK(on_status_release), this);
        g_signal_connect(status, "button-press-event", G_CALLBACK(on_status_press), this);
        g_signal_connect(status, "popup-menu", G_CALLBACK(on_status_popup), this);
    }

    static gboolean on_status_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (impl->tray.on_click) impl->tray.on_click({static_cast<int>(event->button), false});
        // FALSE lets GTK go on with the press, which is how the context-menu button comes to raise
        // `popup-menu`.
        return FALSE;
    }

    static gboolean on_status_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        // With `menu_on_left_click`, a left click gives `on_click({1, false})` on press; on
        // release the menu opens first and `on_click({1, true})` follows.
        if (event->button == 1 && impl->tray.menu_on_left_click) {
            gtk_menu_popup_at_pointer(GTK_MENU(impl->menu), reinterpret_cast<GdkEvent*>(event));
        }
        if (impl->tray.on_click) impl->tray.on_click({static_cast<int>(event->button), true});
        return FALSE;
    }

    static void on_status_popup(GtkStatusIcon*, guint, guint, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        // With a null event GTK falls back to the event it is handling now.
        gtk_menu_popup_at_pointer(GTK_MENU(impl->menu), nullptr);
    }

#ifdef NERIM_HAVE_APPINDICATOR
    static void on_connection_changed(AppIndicator*, gboolean connected, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (!connected) {
            impl->use_status_icon();
        } else if (impl->status) {
            // The pointer is cleared below so that a later disconnect builds a new icon and the
            // destructor does not release this one twice.
            gtk_status_icon_set_visible(impl->status, FALSE);
            g_object_unref(impl->status);
            impl->status = nullptr;
        }
    }
#endif
};

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrayIcon::~TrayIcon() = default;

Result<std::unique_ptr<TrayIcon>> TrayIcon::build(Tray tray) {
    auto impl = std::make_unique<Impl>();
    impl->tray = std::move(tray);
    impl->build_menu();
#ifdef NERIM_HAVE_APPINDICATOR
    impl->indicator =
        app_indicator_new(impl->tray.id.c_str(), APP_ICON_NAME, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!impl->indicator) return std::unexpected("the indicator could not be created");
    if (auto icons = user_data_home()) {
        app_indicator_set_icon_theme_path(impl->indicator, (*icons / "icons").c_str());
    }
    app_indicator_set_title(impl->indicator, impl->tray.tooltip.c_str());
    app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
    app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
    // An indicator reports no left click; its secondary activation (a middle click) raises the window.
    if (GList* items = gtk_container_get_children(GTK_CONTAINER(impl->menu))) {
        // The target is the first menu entry, so a middle click ends in `on_menu` with that
        // entry's id, and reordering the menu changes what it does.
        app_indicator_set_secondary_activate_target(impl->indicator, GTK_WIDGET(items->data));
        g_list_free(items);
    }
    g_signal_connect(impl->indicator, "connection-changed", G_CALLBACK(Impl::on_connection_changed), impl.get());
#else
    impl->use_status_icon();
#endif
    // Moving the pointer leaves the `Impl` where it is, so the address given to the signals stays
    // valid.
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

}  // namespace nerim::platform::gtk
