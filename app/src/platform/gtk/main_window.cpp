/*
 * Builds the undecorated main window, draws its own resize border and turns GTK signals into
 * window events and calls to the shell page. GTK works in logical pixels while the interface
 * mostly speaks physical ones, so values are scaled on the way in and out. Closing takes several
 * steps: a delete request starts a script in the page, and its answer or a time limit decides
 * whether the window is destroyed. Since GTK may destroy the window before this object goes,
 * destroyed_window_ guards the uses of the window pointer that can come later.
 */
#include "platform/gtk/main_window.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"

namespace nerim::platform::gtk {
namespace {

// Both in logical pixels, like the event coordinates they are compared with.
constexpr int EDGE = 4;     // width of the resize border
constexpr int CORNER = 16;  // how far along an edge a corner grip reaches

constexpr const char* STYLE = "#nerim-main { background-color: #16181d; }";

constexpr const char* MAIN_WINDOW_LOG = "nerim::platform::gtk";

// Runs in the page's own world. The page may keep the window open (it asks the user about
// unsaved edits and closes the window itself once they are settled): then the answer is false.
// Otherwise it awaits the page's save; a page without the functions is done at once.
constexpr const char* FLUSH_SCRIPT =
    "if (typeof window.__nerimMayClose === 'function' && !window.__nerimMayClose()) return false;"
    "if (typeof window.__nerimFlushBeforeClose === 'function') await window.__nerimFlushBeforeClose();"
    "return true;";

std::int32_t physical(int logical, int scale) { return static_cast<std::int32_t>(logical) * scale; }

// Rounds down instead of towards zero, so positions left of or above the origin follow the same
// rule as the others: -3 at scale 2 gives -2, where an integer division would give -1. The 64-bit
// parameter holds both signed positions and unsigned sizes.
int logical(std::int64_t physical, int scale) {
    return static_cast<int>(std::floor(static_cast<double>(physical) / scale));
}

void apply_style(GtkWidget* widget) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, STYLE, -1, nullptr);
    // The provider is added to this widget's context alone and does not style its children. The
    // context keeps its own reference, so ours can be dropped below.
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

// The margin around the overlay leaves a strip of the frame uncovered, and that strip is what the
// pointer grabs to resize. A width of 0 removes it.
void set_border(GtkWidget* widget, int width) {
    gtk_widget_set_margin_start(widget, width);
    gtk_widget_set_margin_end(widget, width);
    gtk_widget_set_margin_top(widget, width);
    gtk_widget_set_margin_bottom(widget, width);
}

const char* cursor_name(GdkWindowEdge edge) {
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    }
    return "default";
}

// A key as the page names it ("t", "T", "Tab", "ArrowLeft", "F12"); none for a key without a
// printable character or a name the page's shortcuts use.
std::optional<std::string> page_key_name(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:  // Tab with Shift held
    case GDK_KEY_KP_Tab: return "Tab";
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return "ArrowLeft";
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return "ArrowRight";
    case GDK_KEY_Escape: return "Escape";
    default: break;
    }
    // The function keys have consecutive values, so F5 lies 4 above F1 and 4 + 1 names it "F5".
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F35) return fmt::format("F{}", keyval - GDK_KEY_F1 + 1);
    const gunichar c = gdk_keyval_to_unicode(keyval);
    // Keys such as a lone Shift have no character and give 0 here.
    if (c == 0 || g_unichar_iscntrl(c)) return std::nullopt;
    // g_unichar_to_utf8() may need up to 6 bytes and writes no terminator, so the string is built
    // from the length it returns.
    char utf8[6];
    return std::string(utf8, static_cast<std::size_t>(g_unichar_to_utf8(c, utf8)));
}

std::optional<KeyPress> key_press_of(const GdkEventKey& event) {
    auto key = page_key_name(event.keyval);
    if (!key) return std::nullopt;
    // The key value already has Shift applied: Ctrl+Shift+T arrives as "T" with both flags set,
    // Ctrl+T as "t".
    return KeyPress{std::move(*key), (event.state & GDK_CONTROL_MASK) != 0, (event.state & GDK_SHIFT_MASK) != 0,
                    (event.state & GDK_MOD1_MASK) != 0};
}

Position position_of(const GdkRectangle& r, int scale) { return {physical(r.x, scale), physical(r.y, scale)}; }

Size size_of(const GdkRectangle& r, int scale) {
    // Clamped before the cast, as a negative width would wrap round to a huge unsigned one.
    return {static_cast<std::uint32_t>(std::max(0, r.width) * scale),
            static_cast<std::uint32_t>(std::max(0, r.height) * scale)};
}

}  // namespace

// Position and size are scaled by the monitor's own factor: one at logical x 1920 with scale 2 is
// reported at 3840. The work area leaves out panels and docks where the desktop reports them. The
// model may be null and then becomes an empty name.
Monitor monitor_of(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    return Monitor{model ? model : "",       position_of(geometry, scale), size_of(geometry, scale),
                   position_of(work, scale), size_of(work, scale),         static_cast<double>(scale)};
}

// Nests the shell view in the overlay, the overlay in the frame and the frame in the window. The
// frame is an event box so that it has a window of its own to receive pointer events on the resize
// strip.
MainWindow::MainWindow(WebKitWebContext* context, PageCallHandler commands, std::chrono::milliseconds close_flush_limit)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      frame_(gtk_event_box_new()),
      overlay_(gtk_overlay_new()),
      shell_(std::make_unique<ShellWebView>(context, std::move(commands), this)),
      close_flush_limit_(close_flush_limit) {
    gtk_widget_set_name(GTK_WIDGET(window_), "nerim-main");
    apply_style(GTK_WIDGET(window_));
    gtk_window_set_title(window_, MAIN_TITLE);
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_default_size(window_, static_cast<int>(DEFAULT_SIZE.width), static_cast<int>(DEFAULT_SIZE.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(MINIMUM_SIZE.width);
    hints.min_height = static_cast<int>(MINIMUM_SIZE.height);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);

    // Motion and button events reach a widget only if it asks for them.
    gtk_widget_add_events(frame_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    set_border(overlay_, EDGE);
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(shell_->widget()));
    gtk_container_add(GTK_CONTAINER(frame_), overlay_);
    gtk_container_add(GTK_CONTAINER(window_), frame_);
    // Shows the contents but not the window, which stays hidden until show().
    gtk_widget_show_all(frame_);

    // Every handler gets `this` as its data; the destructor uses that to disconnect them all in
    // one call.
    g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    // Before the window's own handler, which hands the key to the focused widget.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(frame_, "motion-notify-event", G_CALLBACK(on_edge_motion), this);
    g_signal_connect(frame_, "button-press-event", G_CALLBACK(on_edge_press), this);
}

MainWindow::~MainWindow() {
    // Cancels a running save first, so that its late callback sees the cancellation and leaves
    // this object alone.
    stop_flush();
    if (!destroyed_window_) {
        // Disconnected before the destroy, so on_destroy() does not run and the owner's callback
        // is not told of a close it caused itself.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
    shell_.reset();
}

// Answers 1 after the window is gone, so that a caller dividing by it still gets a usable number.
int MainWindow::scale() const { return destroyed_window_ ? 1 : gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

// Calls the handlers in the order they were added. A handler must not add another one from inside
// the call, since growing the vector would invalidate the iteration.
void MainWindow::fire(WindowEvent event) {
    for (const auto& handler : handlers_) handler(event);
}

// The geometry the window starts with, so that the first configure event that changes
// nothing is no resize (without a window manager no configure event comes at all at start).
void MainWindow::on_realize(GtkWidget* widget, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    w->last_width_ = gdk_window_get_width(gdk_window);
    w->last_height_ = gdk_window_get_height(gdk_window);
    gdk_window_get_position(gdk_window, &w->last_x_, &w->last_y_);
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    // A configure event also comes when nothing changed, so it is compared with the last known
    // geometry. The stored values are updated before any handler is called; when both differ,
    // Resized goes out before Moved.
    const bool resized = event->width != w->last_width_ || event->height != w->last_height_;
    const bool moved = event->x != w->last_x_ || event->y != w->last_y_;
    w->last_width_ = event->width;
    w->last_height_ = event->height;
    // The size asked for has arrived, so center() can rely on the window's real size again.
    if (event->width == w->requested_width_ && event->height == w->requested_height_) {
        w->requested_width_ = w->requested_height_ = 0;
    }
    w->last_x_ = event->x;
    w->last_y_ = event->y;
    if (resized) w->fire(WindowEvent::Resized);
    if (moved) w->fire(WindowEvent::Moved);
    // FALSE lets GTK's own handler run, which lays out the contents for the new size.
    return FALSE;
}

void MainWindow::on_scale_changed(GObject*, GParamSpec*, gpointer self) {
    static_cast<MainWindow*>(self)->fire(WindowEvent::ScaleChanged);
}

// A maximised or full-screen window has no edges to grab.
gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    const bool edgeless = event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
    set_border(w->overlay_, edgeless ? 0 : EDGE);
    return FALSE;
}

// Tells which grip lies under a point of the frame and writes `edge` only when it answers true. In
// a frame of 800 by 600, (2, 300) is the west edge, and (2, 10) is the north-west corner because
// 10 is within CORNER of the top. The point (10, 10) is no grip at all: it is near the corner but
// not on the 4-pixel strip.
bool MainWindow::edge_at(double x, double y, GdkWindowEdge& edge) const {
    const int width = gtk_widget_get_allocated_width(frame_);
    const int height = gtk_widget_get_allocated_height(frame_);
    const bool left = x < CORNER, right = x >= width - CORNER;
    const bool top = y < CORNER, bottom = y >= height - CORNER;
    const bool on_left = x < EDGE, on_right = x >= width - EDGE;
    const bool on_top = y < EDGE, on_bottom = y >= height - EDGE;
    if (!(on_left || on_right || on_top || on_bottom)) return false;
    // Corners come before sides, since a point on a corner grip also lies on at least one side.
    if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
    else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
    else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
    else if (bottom && right) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
    else if (on_top) edge = GDK_WINDOW_EDGE_NORTH;
    else if (on_bottom) edge = GDK_WINDOW_EDGE_SOUTH;
    else if (on_left) edge = GDK_WINDOW_EDGE_WEST;
    else edge = GDK_WINDOW_EDGE_EAST;
    return true;
}

gboolean MainWindow::on_edge_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    GdkWindowEdge edge{};
    // Away from the grips the plain cursor is set explicitly, or the last resize arrow would stay.
    const char* name = w->edge_at(event->x, event->y, edge) ? cursor_name(edge) : "default";
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), name);
    gdk_window_set_cursor(gtk_widget_get_window(widget), cursor);
    // The cursor is null when the theme lacks the name; the window then uses its parent's.
    // Otherwise the window holds its own reference.
    if (cursor) g_object_unref(cursor);
    return FALSE;
}

gboolean MainWindow::on_edge_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    GdkWindowEdge edge{};
    // Only the primary button resizes; any other press goes on to further handlers.
    if (event->button != 1 || !w->edge_at(event->x, event->y, edge)) return FALSE;
    // From here the window manager runs the drag, which is why it gets root coordinates and the
    // time of the press.
    gtk_window_begin_resize_drag(w->window_, edge, static_cast<int>(event->button), static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root), event->time);
    return TRUE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    // The order matters: the pending save is cancelled, then the window is marked as gone, and the
    // owner's callback comes last so that it already sees the closed state.
    w->stop_flush();
    w->destroyed_window_ = true;
    if (w->destroyed_) w->destroyed_();
}

// A close request (the window manager's, or close() for the page's close button and the tray)
// first asks the page whether it may close and lets it save its session and window state, which
// it otherwise collects for a moment before writing; the window goes once the page is done, or
// stays when the page said no.
gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    // flush_ doubles as the sign that a close is under way, so further requests during the save
    // are ignored.
    if (!w->flush_) w->begin_flush();
    // TRUE keeps GTK from destroying the window by itself; finish_close() does that later.
    return TRUE;
}

// The shell page sees its keys itself while it has the focus. Elsewhere (a web page, or no
// widget at all) its shortcuts are taken here and handed to it, and it gets the focus, so that
// what the shortcut does next (a URL bar to type in, the find field) takes the following keys;
// the page gives a web page the focus back where the shortcut leaves the user on one.
gboolean MainWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    GtkWidget* shell = GTK_WIDGET(w->shell_->widget());
    // FALSE lets the key take its normal way to the page.
    if (gtk_window_get_focus(w->window_) == shell) return FALSE;
    const auto press = key_press_of(*event);
    // A key that is not one of the page's shortcuts stays with whatever has the focus.
    if (!press || !takes(w->shortcut_keys_, *press)) return FALSE;
    gtk_widget_grab_focus(shell);
    // TRUE below keeps the web page from seeing the same key as well.
    w->shell_->emit(SHORTCUT_KEY_EVENT, key_event_json(*press));
    return TRUE;
}

// Starts the page's script and a timer side by side; whichever ends first settles the close. Must
// not be called while flush_ is set, as the earlier cancellable and timer would be lost.
void MainWindow::begin_flush() {
    flush_ = g_cancellable_new();
    flush_timer_ = g_timeout_add(static_cast<guint>(close_flush_limit_.count()), on_flush_limit, this);
    webkit_web_view_call_async_javascript_function(shell_->widget(), FLUSH_SCRIPT, -1, nullptr, nullptr, nullptr,
                                                   flush_, on_flushed, this);
}

void MainWindow::on_flushed(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    bool kept_open = false;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        // Only an explicit false keeps the window open. Any other value closes it, and so does a
        // failed script, so a broken page cannot hold the window.
        kept_open = jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
        g_object_unref(value);
    }
    // Cancelled: the window has gone already, and `self` with it perhaps.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error && !cancelled)
        nerim::log::warn(MAIN_WINDOW_LOG, "window: the page's save before closing failed: {}", error->message);
    if (error) g_error_free(error);
    // `self` is not touched before this point, because after a cancellation it may be a dangling
    // pointer.
    if (cancelled) return;
    auto* w = static_cast<MainWindow*>(self);
    if (!kept_open) {
        w->finish_close();
        return;
    }
    nerim::log::debug(MAIN_WINDOW_LOG, "window: the page keeps the window open");
    // Removes the timer, which would otherwise close the window the page wants kept, and clears
    // flush_ so that the next close request asks again.
    w->stop_flush();
}

gboolean MainWindow::on_flush_limit(gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    // The return value below removes this source, so its id is forgotten first and stop_flush()
    // does not try to remove it too.
    w->flush_timer_ = 0;
    nerim::log::warn(MAIN_WINDOW_LOG, "window: the page did not finish saving within {} ms; closing anyway",
                     w->close_flush_limit_.count());
    // Cancels the script still running; on_flushed() then returns without acting.
    w->finish_close();
    return G_SOURCE_REMOVE;
}

// May be called at any time and repeatedly: each member is reset as it is released, so a second
// call finds nothing to do.
void MainWindow::stop_flush() {
    if (flush_timer_) g_source_remove(std::exchange(flush_timer_, 0));
    if (flush_) {
        g_cancellable_cancel(flush_);
        g_object_unref(std::exchange(flush_, nullptr));
    }
}

void MainWindow::finish_close() {
    stop_flush();
    // Destroying the window runs on_destroy(), which calls stop_flush() again to no effect and
    // sets the flag.
    if (!destroyed_window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

// Like the requests that follow, does nothing once the window has been destroyed, as window_ no
// longer points to a live widget.
void MainWindow::minimize() {
    if (!destroyed_window_) gtk_window_iconify(window_);
}
void MainWindow::unminimize() {
    if (!destroyed_window_) gtk_window_deiconify(window_);
}
void MainWindow::maximize() {
    if (!destroyed_window_) gtk_window_maximize(window_);
}
void MainWindow::unmaximize() {
    if (!destroyed_window_) gtk_window_unmaximize(window_);
}
void MainWindow::toggle_maximize() {
    if (destroyed_window_) return;
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
}
void MainWindow::show() {
    if (!destroyed_window_) gtk_widget_show(GTK_WIDGET(window_));
}
void MainWindow::set_focus() {
    if (!destroyed_window_) gtk_window_present(window_);
}
void MainWindow::set_always_on_top(bool on_top) {
    if (!destroyed_window_) gtk_window_set_keep_above(window_, on_top);
}
void MainWindow::close() {
    // Asks as the window manager would, by way of a delete event, so the page's save in
    // on_delete() still happens.
    if (!destroyed_window_) gtk_window_close(window_);
}

// Centres within the work area of the window's monitor. For a work area at (0, 30) of 1920 by 1050
// and a window of 1200 by 800, the result is x = 720 / 2 = 360 and y = 30 + 250 / 2 = 155.
void MainWindow::center() {
    if (destroyed_window_) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    // Before the window is realized it has no GdkWindow and so no monitor of its own; the primary
    // one stands in. Without either the window stays where it is.
    GdkMonitor* monitor =
        gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : gdk_display_get_primary_monitor(display);
    if (!monitor) return;
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    // A resize asked for just before (a reset) has not reached the window yet: centre that size.
    if (requested_width_ > 0) {
        // resize() sets both values to at least 1 and on_configure() clears both together, so
        // testing the width covers the height.
        width = requested_width_;
        height = requested_height_;
    }
    gtk_window_move(window_, work.x + (work.width - width) / 2, work.y + (work.height - height) / 2);
}

void MainWindow::start_dragging() {
    if (destroyed_window_) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    // The caller passes no press coordinates, so the pointer is asked where it is now. The drag is
    // then started as one with the primary button.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    nerim::log::debug(MAIN_WINDOW_LOG, "window: move drag from {},{}", x, y);
    gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
}

Result<bool> MainWindow::is_minimized() const {
    if (destroyed_window_) return std::unexpected("the window is closed");
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    // A window not yet realized has no state to read and counts as not minimized.
    return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED);
}

Result<bool> MainWindow::is_maximized() const {
    if (destroyed_window_) return std::unexpected("the window is closed");
    return gtk_window_is_maximized(window_) != FALSE;
}

Result<Position> MainWindow::outer_position() const {
    if (destroyed_window_) return std::unexpected("the window is closed");
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    // Without a GdkWindow there are no frame extents yet, so GTK's own idea of the position is
    // used.
    if (!gdk_window) {
        int x = 0, y = 0;
        gtk_window_get_position(window_, &x, &y);
        return Position{physical(x, scale()), physical(y, scale())};
    }
    GdkRectangle frame{};
    // The extents include any frame the window manager adds, unlike the window's own geometry.
    gdk_window_get_frame_extents(gdk_window, &frame);
    return position_of(frame, scale());
}

Result<Size> MainWindow::outer_size() const {
    if (destroyed_window_) return std::unexpected("the window is closed");
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk_window) return inner_size();
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    return size_of(frame, scale());
}

// The area the shell page shows in: the window inside its resize border, so that page
// coordinates and content webview placement agree.
Result<Size> MainWindow::inner_size() const {
    if (destroyed_window_) return std::unexpected("the window is closed");
    // Only a realized overlay has a meaningful allocation; before that the whole window's size is
    // given, border included. At scale 1 a window of 1200 by 800 has an inner size of 1192 by 792,
    // and the full 1200 by 800 when maximized, as the margin is then 0.
    if (gtk_widget_get_realized(overlay_)) {
        return size_of(
            GdkRectangle{0, 0, gtk_widget_get_allocated_width(overlay_), gtk_widget_get_allocated_height(overlay_)},
            scale());
    }
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    return size_of(GdkRectangle{0, 0, width, height}, scale());
}

Result<double> MainWindow::scale_factor() const {
    if (destroyed_window_) return std::unexpected("the window is closed");
    return static_cast<double>(scale());
}

Result<std::optional<Monitor>> MainWindow::current_monitor() const {
    if (destroyed_window_) return std::unexpected("the window is closed");
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    // Not being on a monitor yet is an empty answer and no error; only a closed window fails.
    if (!gdk_window) return std::optional<Monitor>{};
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_)), gdk_window);
    if (!monitor) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_of(monitor)};
}

void MainWindow::set_position(Position p) {
    // Takes physical pixels and rounds down: (301, -3) at scale 2 moves the window to (150, -2).
    if (!destroyed_window_) gtk_window_move(window_, logical(p.x, scale()), logical(p.y, scale()));
}

void MainWindow::set_size(Size s) {
    if (destroyed_window_) return;
    // GTK accepts only positive sizes. One physical pixel at scale 2 rounds down to 0 and is
    // raised to 1.
    resize(std::max(1, logical(s.width, scale())), std::max(1, logical(s.height, scale())));
}

void MainWindow::set_logical_size(LogicalSize s) {
    if (destroyed_window_) return;
    // Already in GTK's units, so it is rounded to the nearest whole pixel and not scaled: 800.6
    // becomes 801.
    resize(std::max(1, static_cast<int>(std::lround(s.width))), std::max(1, static_cast<int>(std::lround(s.height))));
}

// Remembers the request because GTK applies it later, through a configure event. A center() called
// in between reads these values, and on_configure() clears them when that size arrives. Both
// arguments must be at least 1.
void MainWindow::resize(int width, int height) {
    requested_width_ = width;
    requested_height_ = height;
    gtk_window_resize(window_, width, height);
}

void MainWindow::disable_browser_accelerator_keys() { shell_->disable_browser_accelerator_keys(); }

// The engine turns its tooltip on again, text and all, when the pointer meets another title.
void MainWindow::drop_tooltip() {
    if (destroyed_window_) return;
    gtk_widget_set_has_tooltip(GTK_WIDGET(shell_->widget()), FALSE);
}

// Replaces the whole list; chords from an earlier call no longer count.
void MainWindow::take_shortcut_keys(std::vector<KeyChord> chords) { shortcut_keys_ = std::move(chords); }

// Adds to the handlers already there; they stay for the life of this object.
void MainWindow::on_event(std::function<void(WindowEvent)> handler) { handlers_.push_back(std::move(handler)); }

void MainWindow::on_new_window(std::function<void(const NavigationRequest&)> handler) {
    shell_->on_new_window(std::move(handler));
}

}  // namespace nerim::platform::gtk
