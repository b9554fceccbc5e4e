// Window "main": a frameless top-level window whose shell page draws its own title bar. The
// toolkit gives a frameless window no edges to resize by, so a thin border of its own does.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/gtk/shell_webview.hpp"
#include "platform/platform.hpp"

namespace nerim::platform::gtk {

inline constexpr const char* MAIN_LABEL = "main";
inline constexpr const char* MAIN_TITLE = "NERIM";
inline constexpr LogicalSize DEFAULT_SIZE{1024, 768};
inline constexpr LogicalSize MINIMUM_SIZE{640, 480};
// How long a close request waits for the page to save what it still holds; a page that hangs
// never keeps the window open longer.
inline constexpr std::chrono::milliseconds CLOSE_FLUSH_LIMIT{2000};

Monitor monitor_of(GdkMonitor* monitor);

class MainWindow final : public Window {
public:
    MainWindow(WebKitWebContext* context, PageCallHandler commands,
               std::chrono::milliseconds close_flush_limit = CLOSE_FLUSH_LIMIT);
    ~MainWindow() override;

    GtkWindow* widget() const { return window_; }
    ShellWebView& shell() { return *shell_; }
    // Holds the shell page; content webviews are laid over it.
    GtkOverlay* overlay() const { return GTK_OVERLAY(overlay_); }

    // Calls `handler` once the window has been destroyed (closed by the user or by close()).
    void on_destroyed(std::function<void()> handler) { destroyed_ = std::move(handler); }

    bool closed() const { return destroyed_window_; }

    std::string label() const override { return MAIN_LABEL; }

    void minimize() override;
    void unminimize() override;
    void maximize() override;
    void unmaximize() override;
    void toggle_maximize() override;
    void show() override;
    void set_focus() override;
    void set_always_on_top(bool on_top) override;
    void center() override;
    void close() override;
    void start_dragging() override;

    Result<bool> is_minimized() const override;
    Result<bool> is_maximized() const override;
    Result<Position> outer_position() const override;
    Result<Size> outer_size() const override;
    Result<Size> inner_size() const override;
    Result<double> scale_factor() const override;
    Result<std::optional<Monitor>> current_monitor() const override;

    void set_position(Position physical) override;
    void set_size(Size physical) override;
    void set_logical_size(LogicalSize logical) override;

    void disable_browser_accelerator_keys() override;
    void drop_tooltip() override;
    void take_shortcut_keys(std::vector<KeyChord> chords) override;
    void on_event(std::function<void(WindowEvent)> handler) override;
    void on_new_window(std::function<void(const NavigationRequest&)> handler) override;

private:
    static void on_realize(GtkWidget* widget, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_edge_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
    static gboolean on_edge_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
    static void on_flushed(GObject* view, GAsyncResult* result, gpointer self);
    static gboolean on_flush_limit(gpointer self);

    void begin_flush();
    void stop_flush();
    void finish_close();

    void fire(WindowEvent event);
    int scale() const;
    void resize(int width, int height);
    bool edge_at(double x, double y, GdkWindowEdge& edge) const;

    GtkWindow* window_ = nullptr;
    GtkWidget* frame_ = nullptr;    // the resize border
    GtkWidget* overlay_ = nullptr;  // the shell page; content webviews go on top of it
    std::unique_ptr<ShellWebView> shell_;
    std::vector<std::function<void(WindowEvent)>> handlers_;
    std::vector<KeyChord> shortcut_keys_;  // taken from whichever widget has the focus
    std::function<void()> destroyed_;
    int last_width_ = 0, last_height_ = 0, last_x_ = 0, last_y_ = 0;
    int requested_width_ = 0, requested_height_ = 0;  // a resize asked for and not yet applied
    bool destroyed_window_ = false;
    std::chrono::milliseconds close_flush_limit_;
    GCancellable* flush_ = nullptr;  // set while the page saves before the window closes
    guint flush_timer_ = 0;
};

}  // namespace nerim::platform::gtk
