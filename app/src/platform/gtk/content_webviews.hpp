// The child webviews laid over the main window's shell page, one per tab that shows a web page.
// Each has its own content manager holding only the page script it was built with: no bridge,
// no handle on the back end. They sit in the window's overlay, placed by logical rectangle.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/file_drops.hpp"
#include "platform/platform.hpp"

namespace nerim::platform::gtk {

class ContentWebview;

class ContentWebviews {
public:
    // `shell` is the main webview: when it starts loading anew (the shell page reloads), the
    // webviews of the old page's tabs are closed, since the new page numbers its tabs from 1 again.
    ContentWebviews(WebKitWebContext* context, GtkOverlay* overlay, WebKitWebView* shell);
    ~ContentWebviews();
    ContentWebviews(const ContentWebviews&) = delete;
    ContentWebviews& operator=(const ContentWebviews&) = delete;

    Webview* find(std::string_view label);
    Result<void> add(ChildWebviewSpec spec, LogicalPosition position, LogicalSize size);
    Result<void> close(std::string_view label);
    void close_all();
    // Files dropped on the webviews made from now on that `takes` accepts go to `deliver`.
    void on_file_drop(DropTest takes, DropHandler deliver);

private:
    static gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer self);
    static void on_shell_load(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
    static gboolean on_shell_drawn(GtkWidget* shell, cairo_t* cr, gpointer self);
    static gboolean on_view_drawn(GtkWidget*, cairo_t*, gpointer self);

    WebKitWebContext* context_;
    GtkOverlay* overlay_;
    WebKitWebView* shell_;
    std::map<std::string, std::unique_ptr<ContentWebview>, std::less<>> views_;
    DropTest drop_test_;
    DropHandler drop_handler_;
    bool repainting_ = false;  // a page over the shell page is asked to paint again
};

}  // namespace nerim::platform::gtk
