// The app's own origin: the shell page, compiled in as a GResource, served on a custom URI scheme.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "platform/platform.hpp"

namespace nerim::platform::gtk {

inline constexpr std::string_view APP_SCHEME = platform::APP_SCHEME;
inline constexpr std::string_view APP_HOST = "app";
inline constexpr std::string_view APP_ORIGIN = "nerim://app";
inline constexpr std::string_view SHELL_PAGE_URL = "nerim://app/index.html";

// The content security policy sent with every document of the app origin.
extern const std::string_view CONTENT_SECURITY_POLICY;

// Answers the bytes of a page file by its path ("/index.html"), or nothing when there is none.
using PageSource = std::function<std::optional<std::string>(std::string_view path)>;

// The embedded shell page.
std::optional<std::string> embedded_page_file(std::string_view path);

// The Content-Type a page file is served with, by its name; text is UTF-8.
std::string page_file_content_type(std::string_view path);

// True for "nerim://app/..." addresses; blob: addresses made by the app origin do not count.
bool is_app_url(std::string_view url);

// Serves the app scheme on `context` to the webviews marked with allow_app_scheme(); every
// other webview (a content page, say) is refused. Register once per context.
void register_app_scheme(WebKitWebContext* context, PageSource source = embedded_page_file);

void allow_app_scheme(WebKitWebView* view);

}  // namespace nerim::platform::gtk
