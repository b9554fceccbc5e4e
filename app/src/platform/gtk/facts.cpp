// What the GTK shell reports about itself for the diagnostics report.
#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "ascii/ascii.hpp"
#include "platform/gtk/gtk_platform.hpp"

namespace nerim::platform::gtk {
namespace {

using Webviews = std::map<std::string, WebviewPlacement, std::less<>>;

// Physical pixels relative to the top-level window, as the window shell reports child webviews.
WebviewPlacement placement_of(GtkWidget* view) {
    const int scale = gtk_widget_get_scale_factor(view);
    // Both halves start out as the error, so an unmapped view returns at once with neither. For a
    // mapped view whose coordinates cannot be translated, only the position keeps the error and
    // the size is still filled in.
    WebviewPlacement placement{std::unexpected("webview is not shown"), std::unexpected("webview is not shown")};
    if (!gtk_widget_get_mapped(view)) return placement;
    int x = 0, y = 0;
    // GTK answers in logical pixels, hence the scale: a view at (100, 40) on a display with scale
    // 2 is reported at (200, 80).
    if (gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), 0, 0, &x, &y))
        placement.position = Position{x * scale, y * scale};
    GtkAllocation allocation{};
    gtk_widget_get_allocation(view, &allocation);
    placement.size = Size{static_cast<std::uint32_t>(std::max(allocation.width, 0) * scale),
                          static_cast<std::uint32_t>(std::max(allocation.height, 0) * scale)};
    return placement;
}

// Content webviews carry their label ("content-3") as their widget name.
void collect_content_webviews(GtkWidget* widget, gpointer out) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        const std::string_view name = gtk_widget_get_name(widget);
        // emplace keeps the first view found under a label; a later duplicate is ignored.
        if (name.starts_with("content-")) static_cast<Webviews*>(out)->emplace(name, placement_of(widget));
        return;
    }
    // Passes itself on as the callback, so nested containers are searched to any depth with the
    // same map as `out`.
    if (GTK_IS_CONTAINER(widget)) gtk_container_foreach(GTK_CONTAINER(widget), collect_content_webviews, out);
}

}  // namespace

PlatformFacts GtkPlatform::facts() const {
    PlatformFacts facts;
    facts.shell_name = "GTK";
    facts.shell_version =
        fmt::format("{}.{}.{}", gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version());
    facts.webview_engine = fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                       webkit_get_micro_version());
    utsname machine{};
    if (::uname(&machine) == 0) {
        facts.os = machine.sysname;
        // uname() says "Linux"; lower case makes it agree with the fallback below.
        facts.os = ascii::lower(facts.os);
        facts.arch = machine.machine;
    } else {
        facts.os = "linux";
        facts.arch = "unknown";
    }
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next)
        collect_content_webviews(GTK_WIDGET(item->data), &facts.webviews);
    // Only the list belongs to the caller. The windows in it are borrowed and must not be
    // unreferenced here.
    g_list_free(toplevels);
    return facts;
}

}  // namespace nerim::platform::gtk
