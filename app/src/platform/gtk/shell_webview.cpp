#include "platform/gtk/shell_webview.hpp"

#include "log/log.hpp"

namespace nerim::platform::gtk {
namespace {

constexpr const char* SHELL_WEBVIEW_LOG = "nerim::platform::gtk";

// The shell page never leaves the app origin. Its subframes may show the page's own blob:
// documents (the sandboxed frame) and blank documents; anything else is refused.
bool allowed_navigation(std::string_view uri) {
    return is_app_url(uri) || uri.starts_with("blob:") || uri == "about:blank" || uri == "about:srcdoc";
}

const char* request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    return request ? webkit_uri_request_get_uri(request) : nullptr;
}

// No new window, ever: the request, with the engine's word on whether the user's own click or
// key made it, goes to the handler.
void hand_new_window(const std::function<void(const NavigationRequest&)>& handler, WebKitNavigationAction* action) {
    const char* uri = request_uri(action);
    if (handler && uri) handler({uri, webkit_navigation_action_is_user_gesture(action) != FALSE});
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer new_window) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        hand_new_window(*static_cast<std::function<void(const NavigationRequest&)>*>(new_window), action);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const char* uri = request_uri(action);
    if (uri && allowed_navigation(uri)) return FALSE;
    nerim::log::warn(SHELL_WEBVIEW_LOG, "bridge: refused a navigation of the shell page away from the app origin");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open() arrives here rather than as a policy decision.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer new_window) {
    hand_new_window(*static_cast<std::function<void(const NavigationRequest&)>*>(new_window), action);
    return nullptr;
}

// Script dialogs are dismissed unseen: alert does nothing, confirm answers false, prompt null.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

// The back and forward mouse buttons would make the engine walk the page's history.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer) {
    return event->button == 8 || event->button == 9;
}

}  // namespace

ShellWebView::ShellWebView(WebKitWebContext* context, PageCallHandler commands, Window* window)
    : manager_(webkit_user_content_manager_new()),
      bridge_(std::make_unique<Bridge>(manager_, std::move(commands), window)),
      view_(WEBKIT_WEB_VIEW(g_object_ref_sink(
          g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager_, nullptr)))) {
    allow_app_scheme(view_);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), &new_window_);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), &new_window_);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    // The shell page copies the diagnostics report once the back end has built it, long after
    // the click; content webviews never get this.
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // A script's window.open without the user's gesture reaches the new-window handler too, which
    // drops it and says so, rather than the engine's pop-up blocker dropping it unseen.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // The shell page is the program's own flat page (no video, no WebGL, no 3D): painting it on
    // the CPU spares its web process the GL context and compositing buffers, tens of MiB.
    // Content webviews keep the engine's defaults.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

ShellWebView::~ShellWebView() {
    bridge_.reset();
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) {
        gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
    }
    g_object_unref(view_);
    g_object_unref(manager_);
}

void ShellWebView::on_new_window(std::function<void(const NavigationRequest&)> handler) {
    new_window_ = std::move(handler);
}

void ShellWebView::load(std::string_view url) { webkit_web_view_load_uri(view_, std::string(url).c_str()); }

void ShellWebView::emit(const std::string& event, const nlohmann::json& payload) {
    bridge_->emit(view_, event, payload);
}

void ShellWebView::disable_browser_accelerator_keys() {
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_caret_browsing(settings, FALSE);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), nullptr);
}

}  // namespace nerim::platform::gtk
