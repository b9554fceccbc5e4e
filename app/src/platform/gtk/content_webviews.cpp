#include "platform/gtk/content_webviews.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "log/log.hpp"

namespace nerim::platform::gtk {

class ContentWebview final : public Webview {
public:
    ContentWebview(WebKitWebContext* context, GtkOverlay* overlay, GtkWidget* shell, ChildWebviewSpec spec,
                   LogicalPosition position, LogicalSize size);
    ~ContentWebview() override;
    ContentWebview(const ContentWebview&) = delete;
    ContentWebview& operator=(const ContentWebview&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    // The rectangle the overlay gives the webview, in whole logical pixels.
    GdkRectangle allocation() const;

    std::string label() const override { return spec_.label; }
    Result<void> set_position(LogicalPosition logical) override;
    Result<void> set_size(LogicalSize logical) override;
    Result<void> navigate(const std::string& url) override;
    Result<void> focus() override;
    Result<void> evaluate_script(const std::string& script, std::function<void(Result<std::string>)> done) override;

    // The engine was about to save a file for the page: nothing is saved, and the page is told.
    void refuse_download(const char* uri);

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_title(WebKitWebView* view, GParamSpec*, gpointer self);
    static gboolean on_title_wait_over(gpointer self);
    static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer self);
    static void on_history_item(GSimpleAction* action, GVariant*, gpointer view);
    static void on_new_tab_item(GSimpleAction*, GVariant* url, gpointer view);

    gboolean decide_response(WebKitResponsePolicyDecision* decision);
    void replace_history_items(WebKitWebView* view, WebKitContextMenu* menu);
    void replace_window_items(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit);

    // The engine may tell a page's title only after the load has finished: the finished load is
    // reported once the title is known, or once kTitleWait has passed without one.
    void report_finished(std::optional<std::string> title);
    void stop_waiting_for_title();

    GtkOverlay* overlay_;
    GtkWidget* shell_;  // takes the focus back from a webview put out of sight
    ChildWebviewSpec spec_;
    LogicalPosition position_;
    LogicalSize size_;
    WebKitUserContentManager* manager_;
    WebKitWebView* view_;
    std::optional<std::string> finished_url_;  // a finished load that waits for its title
    guint title_wait_ = 0;
};

namespace {

constexpr const char* TARGET = "nerim::platform::gtk";

int whole(double logical) { return static_cast<int>(std::lround(logical)); }

constexpr guint TITLE_WAIT_MS = 1000;

// A page without a title has none, not an empty one.
std::optional<std::string> title_of(WebKitWebView* view) {
    const char* title = webkit_web_view_get_title(view);
    return title && *title ? std::optional<std::string>(title) : std::nullopt;
}

const char* request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    return request ? webkit_uri_request_get_uri(request) : nullptr;
}

NavigationRequest navigation_request(const char* uri, WebKitNavigationAction* action) {
    return {uri, webkit_navigation_action_is_user_gesture(action) != FALSE};
}

// The webview a menu item's action belongs to keeps its ContentWebview under this key while it lives.
constexpr const char* OWNER_KEY = "nerim-content-webview";

// The engine's own history items of a page's menu, and the ones that replace them.
bool is_history_item(WebKitContextMenuAction action) {
    return action == WEBKIT_CONTEXT_MENU_ACTION_GO_BACK || action == WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD ||
           action == WEBKIT_CONTEXT_MENU_ACTION_STOP || action == WEBKIT_CONTEXT_MENU_ACTION_RELOAD;
}

struct HistoryItem {
    const char* name;
    const char* label;
    HistoryCommand command;
};
constexpr HistoryItem HISTORY_ITEMS[] = {
    {"back", "_Back", HistoryCommand::Back},
    {"forward", "_Forward", HistoryCommand::Forward},
    {"reload", "_Reload", HistoryCommand::Reload},
};

// The engine's items that would open a window (none is ever opened) or save a file (the browser
// saves none): they are left out of the page's menu, but for the link's, which opens a tab.
bool is_window_or_download_item(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return true;
    default: return false;
    }
}

// A response its server asks to have saved rather than shown.
bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    char* disposition = nullptr;
    if (headers == nullptr || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
        return false;
    const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

}  // namespace

ContentWebview::ContentWebview(WebKitWebContext* context, GtkOverlay* overlay, GtkWidget* shell, ChildWebviewSpec spec,
                               LogicalPosition position, LogicalSize size)
    : overlay_(overlay),
      shell_(shell),
      spec_(std::move(spec)),
      position_(position),
      size_(size),
      manager_(webkit_user_content_manager_new()) {
    WebKitUserScript* script = webkit_user_script_new(spec_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager_, script);
    webkit_user_script_unref(script);
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager_, nullptr)));
    gtk_widget_set_name(GTK_WIDGET(view_), spec_.label.c_str());
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    g_object_set_data(G_OBJECT(view_), OWNER_KEY, this);
    gtk_overlay_add_overlay(overlay_, GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, spec_.url.c_str());
}

ContentWebview::~ContentWebview() {
    stop_waiting_for_title();
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_set_data(G_OBJECT(view_), OWNER_KEY, nullptr);
    webkit_web_view_stop_loading(view_);
    if (gtk_widget_get_parent(GTK_WIDGET(view_)) != nullptr)
        gtk_container_remove(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
    g_object_unref(manager_);
}

GdkRectangle ContentWebview::allocation() const {
    return {whole(position_.x), whole(position_.y), std::max(0, whole(size_.width)), std::max(0, whole(size_.height))};
}

// Keys typed into a page nobody sees would be lost: a webview put out of the window gives the
// focus to the shell page.
Result<void> ContentWebview::set_position(LogicalPosition logical) {
    position_ = logical;
    const bool out_of_sight = position_.x + size_.width <= 0 || position_.y + size_.height <= 0;
    if (out_of_sight && gtk_widget_has_focus(GTK_WIDGET(view_))) gtk_widget_grab_focus(shell_);
    gtk_widget_queue_resize(GTK_WIDGET(view_));
    return {};
}

Result<void> ContentWebview::set_size(LogicalSize logical) {
    size_ = logical;
    gtk_widget_queue_resize(GTK_WIDGET(view_));
    return {};
}

Result<void> ContentWebview::navigate(const std::string& url) {
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
}

Result<void> ContentWebview::focus() {
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}

Result<void> ContentWebview::evaluate_script(const std::string& script, std::function<void(Result<std::string>)> done) {
    auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
            std::unique_ptr<std::function<void(Result<std::string>)>> done(
                static_cast<std::function<void(Result<std::string>)>*>(p));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            Result<std::string> answer = std::unexpected(std::string("the script gave no result"));
            if (value != nullptr) {
                char* json = jsc_value_to_json(value, 0);
                answer = std::string(json ? json : "null");
                g_free(json);
                g_object_unref(value);
            } else if (error != nullptr) {
                answer = std::unexpected(std::string(error->message));
            }
            if (error != nullptr) g_error_free(error);
            if (*done) (*done)(std::move(answer));
        },
        callback);
    return {};
}

gboolean ContentWebview::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer self) {
    auto* view = static_cast<ContentWebview*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return view->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = request_uri(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // A target=_blank link the page script did not see (a middle click, say): no window.
        if (uri && view->spec_.on_new_window) view->spec_.on_new_window(navigation_request(uri, action));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (uri && view->spec_.on_navigation && !view->spec_.on_navigation(navigation_request(uri, action))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// What the page's own address leads to is shown, unless the engine cannot show it or its server
// sends it as an attachment: then the engine would save it, and the browser saves nothing. (A
// frame's file is left to the engine, whose downloads are refused where they start.)
gboolean ContentWebview::decide_response(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(decision) && !is_attachment(response)) return FALSE;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    refuse_download(webkit_uri_response_get_uri(response));
    return TRUE;
}

void ContentWebview::refuse_download(const char* uri) {
    if (spec_.on_download_refused) spec_.on_download_refused(uri ? uri : "");
}

// window.open() calls the page script let through, and the engine's own "open in new window".
GtkWidget* ContentWebview::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* view = static_cast<ContentWebview*>(self);
    const char* uri = request_uri(action);
    if (uri && *uri && view->spec_.on_new_window) view->spec_.on_new_window(navigation_request(uri, action));
    return nullptr;
}

// The address is reported once the load has committed, so that it is the one after redirects.
void ContentWebview::on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer self) {
    auto* view = static_cast<ContentWebview*>(self);
    if (!view->spec_.on_page_load) return;
    const char* uri = webkit_web_view_get_uri(web_view);
    const std::string url = uri ? uri : "";
    if (event == WEBKIT_LOAD_COMMITTED) {
        view->stop_waiting_for_title();
        view->spec_.on_page_load(url, PageLoad::Started, std::nullopt);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        view->stop_waiting_for_title();
        view->finished_url_ = url;
        if (auto title = title_of(web_view)) view->report_finished(std::move(title));
        else view->title_wait_ = g_timeout_add(TITLE_WAIT_MS, on_title_wait_over, view);
    }
}

void ContentWebview::on_title(WebKitWebView* web_view, GParamSpec*, gpointer self) {
    auto* view = static_cast<ContentWebview*>(self);
    if (!view->finished_url_) return;
    if (auto title = title_of(web_view)) view->report_finished(std::move(title));
}

gboolean ContentWebview::on_title_wait_over(gpointer self) {
    auto* view = static_cast<ContentWebview*>(self);
    view->title_wait_ = 0;
    view->report_finished(std::nullopt);
    return G_SOURCE_REMOVE;
}

gboolean ContentWebview::on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                                         WebKitHitTestResult* hit, gpointer self) {
    auto* owner = static_cast<ContentWebview*>(self);
    owner->replace_history_items(view, menu);
    owner->replace_window_items(view, menu, hit);
    return FALSE;
}

// Back, Forward and Reload of the page's menu go to the shell page, which keeps the tab's history
// and what its URL bar shows; the engine's own would move the webview alone.
void ContentWebview::replace_history_items(WebKitWebView* view, WebKitContextMenu* menu) {
    if (!spec_.on_history_command) return;
    std::optional<guint> first;
    guint index = 0;
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr;) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        it = it->next;
        if (!is_history_item(webkit_context_menu_item_get_stock_action(item))) {
            ++index;
            continue;
        }
        if (!first) first = index;
        webkit_context_menu_remove(menu, item);
    }
    if (!first) return;
    guint at = *first;
    for (const auto& entry : HISTORY_ITEMS) {
        GSimpleAction* action = g_simple_action_new(entry.name, nullptr);
        g_signal_connect_object(action, "activate", G_CALLBACK(on_history_item), view, GConnectFlags{});
        webkit_context_menu_insert(menu,
                                   webkit_context_menu_item_new_from_gaction(G_ACTION(action), entry.label, nullptr),
                                   static_cast<gint>(at++));
        g_object_unref(action);
    }
}

// The link's own "open in new window" becomes "Open Link in New Tab", the user's choice of a tab
// for the link; the other window and download items go.
void ContentWebview::replace_window_items(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit) {
    guint index = 0;
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr;) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        it = it->next;
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        if (!is_window_or_download_item(action)) {
            ++index;
            continue;
        }
        webkit_context_menu_remove(menu, item);
        const char* link = webkit_hit_test_result_get_link_uri(hit);
        if (action != WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW || link == nullptr || !spec_.on_new_window)
            continue;
        GSimpleAction* open = g_simple_action_new("open-link-in-new-tab", G_VARIANT_TYPE_STRING);
        g_signal_connect_object(open, "activate", G_CALLBACK(on_new_tab_item), view, GConnectFlags{});
        webkit_context_menu_insert(menu,
                                   webkit_context_menu_item_new_from_gaction(G_ACTION(open), "Open Link in New _Tab",
                                                                             g_variant_new_string(link)),
                                   static_cast<gint>(index++));
        g_object_unref(open);
    }
}

void ContentWebview::on_new_tab_item(GSimpleAction*, GVariant* url, gpointer view) {
    auto* owner = static_cast<ContentWebview*>(g_object_get_data(G_OBJECT(view), OWNER_KEY));
    if (owner == nullptr || url == nullptr || !owner->spec_.on_new_window) return;
    owner->spec_.on_new_window({g_variant_get_string(url, nullptr), true});
}

void ContentWebview::on_history_item(GSimpleAction* action, GVariant*, gpointer view) {
    auto* owner = static_cast<ContentWebview*>(g_object_get_data(G_OBJECT(view), OWNER_KEY));
    if (owner == nullptr || !owner->spec_.on_history_command) return;
    const std::string_view name = g_action_get_name(G_ACTION(action));
    for (const auto& entry : HISTORY_ITEMS) {
        if (name == entry.name) owner->spec_.on_history_command(entry.command);
    }
}

void ContentWebview::report_finished(std::optional<std::string> title) {
    const std::string url = std::move(*finished_url_);
    stop_waiting_for_title();
    if (spec_.on_page_load) spec_.on_page_load(url, PageLoad::Finished, title);
}

void ContentWebview::stop_waiting_for_title() {
    finished_url_.reset();
    if (title_wait_ != 0) g_source_remove(title_wait_);
    title_wait_ = 0;
}

ContentWebviews::ContentWebviews(WebKitWebContext* context, GtkOverlay* overlay, WebKitWebView* shell)
    : context_(context), overlay_(GTK_OVERLAY(g_object_ref(overlay))), shell_(WEBKIT_WEB_VIEW(g_object_ref(shell))) {
    g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_child_position), this);
    g_signal_connect(shell_, "load-changed", G_CALLBACK(on_shell_load), this);
    g_signal_connect_after(shell_, "draw", G_CALLBACK(on_shell_drawn), this);
    g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
}

ContentWebviews::~ContentWebviews() {
    g_signal_handlers_disconnect_by_data(context_, this);
    g_signal_handlers_disconnect_by_data(overlay_, this);
    g_signal_handlers_disconnect_by_data(shell_, this);
    views_.clear();
    g_object_unref(shell_);
    g_object_unref(overlay_);
}

Webview* ContentWebviews::find(std::string_view label) {
    const auto it = views_.find(label);
    return it == views_.end() ? nullptr : it->second.get();
}

Result<void> ContentWebviews::add(ChildWebviewSpec spec, LogicalPosition position, LogicalSize size) {
    if (views_.contains(spec.label)) return std::unexpected(fmt::format("a webview labelled {} exists", spec.label));
    auto label = spec.label;
    auto view =
        std::make_unique<ContentWebview>(context_, overlay_, GTK_WIDGET(shell_), std::move(spec), position, size);
    if (drop_handler_) watch_file_drops(view->widget(), drop_test_, drop_handler_);
    g_signal_connect_after(view->widget(), "draw", G_CALLBACK(on_view_drawn), this);
    views_.emplace(label, std::move(view));
    return {};
}

Result<void> ContentWebviews::close(std::string_view label) {
    if (const auto it = views_.find(label); it != views_.end()) views_.erase(it);
    return {};
}

void ContentWebviews::on_file_drop(DropTest takes, DropHandler deliver) {
    drop_test_ = std::move(takes);
    drop_handler_ = std::move(deliver);
}

void ContentWebviews::close_all() {
    if (views_.empty()) return;
    nerim::log::info(TARGET, "webview: the shell page reloads; closing {} content webviews of its old tabs",
                     views_.size());
    views_.clear();
}

gboolean ContentWebviews::on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer self) {
    for (const auto& [label, view] : static_cast<ContentWebviews*>(self)->views_) {
        if (view->widget() != widget) continue;
        *allocation = view->allocation();
        return TRUE;
    }
    return FALSE;
}

// The toolkit repaints a part of the shell page (a field taking the focus, the toolbar while a
// name loads) without the composited page laid over it, which then shows the shell page's
// content area in place of the web page until that page paints again. Each such repaint is
// followed by one of the pages over it; that page's own repaint, which also redraws the shell
// page beneath, is not followed again.
gboolean ContentWebviews::on_shell_drawn(GtkWidget* shell, cairo_t* cr, gpointer self) {
    auto* views = static_cast<ContentWebviews*>(self);
    if (views->repainting_) return FALSE;
    GdkRectangle clip{};
    if (!gdk_cairo_get_clip_rectangle(cr, &clip)) return FALSE;
    for (const auto& [label, view] : views->views_) {
        GtkWidget* widget = view->widget();
        if (!gtk_widget_get_mapped(widget)) continue;
        GdkRectangle shown{};
        gtk_widget_get_allocation(widget, &shown);
        GdkRectangle drawn = clip;
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(shell, widget, clip.x, clip.y, &x, &y);
        drawn.x = x;
        drawn.y = y;
        GdkRectangle own{0, 0, shown.width, shown.height};
        GdkRectangle overlap{};
        if (!gdk_rectangle_intersect(&drawn, &own, &overlap)) continue;
        views->repainting_ = true;
        gtk_widget_queue_draw_area(widget, overlap.x, overlap.y, overlap.width, overlap.height);
    }
    return FALSE;
}

gboolean ContentWebviews::on_view_drawn(GtkWidget*, cairo_t*, gpointer self) {
    static_cast<ContentWebviews*>(self)->repainting_ = false;
    return FALSE;
}

// The browser saves no file, whatever started the download (a link with a download attribute, a
// frame's attachment): it is cancelled, and the page it came from is told.
void ContentWebviews::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    webkit_download_cancel(download);
    auto* from = GTK_WIDGET(webkit_download_get_web_view(download));
    for (const auto& [label, view] : static_cast<ContentWebviews*>(self)->views_) {
        if (view->widget() == from) view->refuse_download(uri);
    }
}

void ContentWebviews::on_shell_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<ContentWebviews*>(self)->close_all();
}

}  // namespace nerim::platform::gtk
