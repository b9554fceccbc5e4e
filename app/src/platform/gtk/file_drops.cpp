#include "platform/gtk/file_drops.hpp"

#include <optional>
#include <utility>

#include "log/log.hpp"
#include "platform/file_drop.hpp"

namespace nerim::platform::gtk {
namespace {

constexpr const char* FILE_DROPS_LOG = "nerim::platform::gtk";

// What one view knows of the drag over it. The engine asks for the drag's data while the
// pointer moves, so by the drop the list is usually known already; when it is not, the drop
// asks for it itself and decides once it arrives.
struct Watch {
    DropTest takes;
    DropHandler deliver;
    GdkDragContext* seen_for = nullptr;  // compared only, never dereferenced
    std::optional<std::vector<std::string>> seen;  // the local paths its list held, once known
    GdkDragContext* awaiting = nullptr;  // the drop that asked for the data itself
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context) {
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list()) return true;
    }
    return false;
}

std::vector<std::string> paths_in(GtkSelectionData* data) {
    if (gtk_selection_data_get_target(data) != uri_list()) return {};
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    if (!bytes || length <= 0) return {};
    return paths_from_uri_list(
        std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
}

void hand_over(Watch& watch, GdkDragContext* context, guint time, std::vector<std::string> paths) {
    gtk_drag_finish(context, TRUE, FALSE, time);
    nerim::log::info(FILE_DROPS_LOG, "drop: {} files dropped", paths.size());
    watch.deliver(std::move(paths));
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self) {
    auto& watch = *static_cast<Watch*>(self);
    if (watch.seen_for != context) {
        watch.seen_for = context;
        watch.seen.reset();
    }
    return FALSE;
}

void on_data_received(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                      gpointer self) {
    auto& watch = *static_cast<Watch*>(self);
    if (watch.awaiting != context) {
        if (gtk_selection_data_get_target(data) == uri_list()) {
            watch.seen_for = context;
            watch.seen = paths_in(data);
        }
        return;
    }
    watch.awaiting = nullptr;
    g_signal_stop_emission_by_name(view, "drag-data-received");
    auto paths = paths_in(data);
    if (paths.empty() || !watch.takes(paths)) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return;
    }
    hand_over(watch, context, time, std::move(paths));
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint, gint, guint time, gpointer self) {
    auto& watch = *static_cast<Watch*>(self);
    if (!offers_uri_list(context)) return FALSE;
    if (watch.seen_for == context && watch.seen) {
        auto paths = std::move(*std::exchange(watch.seen, std::nullopt));
        if (paths.empty() || !watch.takes(paths)) return FALSE;
        hand_over(watch, context, time, std::move(paths));
        return TRUE;
    }
    watch.awaiting = context;
    gtk_drag_get_data(view, context, uri_list(), time);
    return TRUE;
}

}  // namespace

void watch_file_drops(GtkWidget* view, DropTest takes, DropHandler deliver) {
    auto* watch = new Watch;
    watch->takes = std::move(takes);
    watch->deliver = std::move(deliver);
    g_object_set_data_full(G_OBJECT(view), "nerim-file-drops", watch,
                           [](gpointer p) { delete static_cast<Watch*>(p); });
    // Connected before the engine's own handlers, which come after or as the class's default.
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), watch);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), watch);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), watch);
}

}  // namespace nerim::platform::gtk
