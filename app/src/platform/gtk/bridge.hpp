// The page bridge: `invoke`, `listen` and the window operations, for the shell page only.
//
// The handler that receives the page's messages lives in an isolated script world, and the
// script that feeds it runs only in the top frame at the app origin. Page scripts, subframes
// (the sandboxed blob: frame) and other webviews have no handle on that world, so none of
// them can post to the back end. The page's own half, `window.__NERIM__`, talks to the
// isolated half through DOM events of the top document, which a cross-origin frame cannot
// reach.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "platform/gtk/gtk_platform.hpp"

namespace nerim::platform::gtk {

class Bridge {
public:
    // Installs the bridge on `manager`, which must belong to the shell page's webview only.
    // `window` answers the page's window operations; null makes them fail.
    Bridge(WebKitUserContentManager* manager, PageCallHandler commands, Window* window);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Delivers an event to every `listen` handler of the page shown in `view`.
    void emit(WebKitWebView* view, const std::string& event, const nlohmann::json& payload);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(const std::string& text, const std::function<void(bool ok, nlohmann::ordered_json value)>& answer);

    WebKitUserContentManager* manager_;
    PageCallHandler commands_;
    Window* window_;
};

}  // namespace nerim::platform::gtk
