// The main webview: shows the shell page at the app origin and carries the page bridge.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "platform/gtk/bridge.hpp"
#include "platform/gtk/page_scheme.hpp"

namespace nerim::platform::gtk {

class ShellWebView {
public:
    // `context` must serve the app scheme (register_app_scheme). `window` answers the page's
    // window operations.
    ShellWebView(WebKitWebContext* context, PageCallHandler commands, Window* window);
    ~ShellWebView();
    ShellWebView(const ShellWebView&) = delete;
    ShellWebView& operator=(const ShellWebView&) = delete;

    WebKitWebView* widget() const { return view_; }

    void load(std::string_view url = SHELL_PAGE_URL);
    void emit(const std::string& event, const nlohmann::json& payload);

    // Leaves every key to the page: the engine's own shortcuts stay off.
    void disable_browser_accelerator_keys();

    // See Window::on_new_window. Until a handler is set, requests are dropped.
    void on_new_window(std::function<void(const NavigationRequest&)> handler);

private:
    WebKitUserContentManager* manager_;
    std::unique_ptr<Bridge> bridge_;
    std::function<void(const NavigationRequest&)> new_window_;  // the view's signals point at it
    WebKitWebView* view_;
};

}  // namespace nerim::platform::gtk
