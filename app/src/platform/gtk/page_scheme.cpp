/*
 * Answers requests on the app's custom URI scheme with page files, and only for webviews that
 * carry a mark. register_app_scheme() installs serve() as the handler, together with a heap-held
 * PageSource. For each request serve() checks the view's mark and the host, turns the URI into a
 * page path, asks the source for the bytes and sends them with a content type and the policy
 * headers. allow_app_scheme() sets the mark on the view object, so it has to run before that view
 * loads its first app address.
 */
#include "platform/gtk/page_scheme.hpp"

#include <array>
#include <utility>

#include <gio/gio.h>
#include <libsoup/soup.h>

// Generated with the embedded page; calling it also keeps the resource in the static link.
extern "C" GResource* shell_page_get_resource(void);

namespace nerim::platform::gtk {

// The page talks to the back end through the script-message bridge, not the network, so
// connect-src needs no source for it.
const std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self' https: http://127.0.0.1:*; "
    "script-src 'self' 'unsafe-inline'; "
    "style-src 'self' 'unsafe-inline' https: http://127.0.0.1:*; "
    "connect-src 'self' https: http://127.0.0.1:*; "
    "frame-src blob:; "
    "child-src blob:; "
    "img-src 'self' blob: data: https: http://127.0.0.1:* http://*.ipfs.localhost:*; "
    "font-src 'self' data: https: http://127.0.0.1:*; "
    "media-src 'self' blob: https: http://127.0.0.1:*; "
    "base-uri *; "
    "form-action *; "
    "object-src 'none'; "
    "referrer no-referrer";

namespace {

// Ends without a slash because page paths begin with one: "/index.html" is looked up as
// "/ai/nerim/browser/page/index.html".
constexpr const char* RESOURCE_PREFIX = "/ai/nerim/browser/page";
constexpr const char* ALLOWED_KEY = "nerim-app-scheme-allowed";

// The engine ignores the policy's obsolete referrer directive; this header gives it effect.
constexpr const char* REFERRER_POLICY = "no-referrer";

// Matches by the end of the path and is case-sensitive, so "/logo.PNG" falls through to the
// octet-stream default. No extension here is a suffix of another (".mjs" does not end in ".js"),
// so the order of the table does not matter.
std::string_view content_type_of(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".md", "text/markdown"},
        {".txt", "text/plain"},
    }};
    for (const auto& [ext, type] : types) {
        if (path.ends_with(ext)) return type;
    }
    return "application/octet-stream";
}

bool is_text(std::string_view type) {
    return type.starts_with("text/") || type == "application/json" || type == "image/svg+xml";
}

// Allocated by register_app_scheme() and deleted by the destroy callback given there; serve() only
// borrows it.
struct SchemeData {
    PageSource source;
};

// Finishing with an error does not take the GError over, so it is freed here afterwards.
void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void finish_refused(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED,
                                        "the app origin is served to the shell page only");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// A null path, an empty one and "/" all become "/index.html", so the source is not asked for a
// directory.
std::string page_path(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string result = path && *path ? path : "/";
    if (result == "/") result = "/index.html";
    return result;
}

bool requested_from_app_host(WebKitURISchemeRequest* request) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return false;
    const char* host = g_uri_get_host(uri);
    const bool ok = host && std::string_view(host) == APP_HOST;
    g_uri_unref(uri);
    return ok;
}

void finish_with_file(WebKitURISchemeRequest* request, std::string_view path, std::string bytes) {
    // Taken before the move below, which leaves `bytes` without its content.
    const auto size = static_cast<gssize>(bytes.size());
    auto* owned = new std::string(std::move(bytes));
    // The GBytes points straight into the heap string, which must live as long as the engine reads
    // from it. The free function deletes the string with the last reference. Stream and response
    // each hold their own reference, so the local ones are dropped at once.
    GBytes* data = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    const std::string full_type = page_file_content_type(path);
    webkit_uri_scheme_response_set_content_type(response, full_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", full_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(CONTENT_SECURITY_POLICY).c_str());
    soup_message_headers_append(headers, "Referrer-Policy", REFERRER_POLICY);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers

    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Refusals come before the source is consulted, so an unmarked view cannot learn which files
// exist. A request without a view is refused as well.
void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto* scheme = static_cast<SchemeData*>(user_data);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    if (!view || !g_object_get_data(G_OBJECT(view), ALLOWED_KEY) || !requested_from_app_host(request)) {
        finish_refused(request);
        return;
    }
    const std::string path = page_path(request);
    auto bytes = scheme->source(path);
    if (!bytes) {
        finish_not_found(request, webkit_uri_scheme_request_get_uri(request));
        return;
    }
    finish_with_file(request, path, std::move(*bytes));
}

}  // namespace

// "/app.js" gives "text/javascript; charset=utf-8", while "/logo.png" gives plain "image/png".
std::string page_file_content_type(std::string_view path) {
    const std::string_view type = content_type_of(path);
    return is_text(type) ? std::string(type) + "; charset=utf-8" : std::string(type);
}

// Any path containing ".." is turned down, even inside a name such as "/a..b.js". The bytes are
// copied into the result, so the resource data can be released before returning.
std::optional<std::string> embedded_page_file(std::string_view path) {
    if (path.find("..") != std::string_view::npos) return std::nullopt;
    const std::string name = std::string(RESOURCE_PREFIX) + std::string(path);
    GBytes* data =
        g_resource_lookup_data(shell_page_get_resource(), name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!data) return std::nullopt;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(data, &size));
    std::string result(bytes, size);
    g_bytes_unref(data);
    return result;
}

bool is_app_url(std::string_view url) {
    const std::string prefix = std::string(APP_ORIGIN) + "/";
    return url == APP_ORIGIN || url.starts_with(prefix);
}

// The scheme is marked secure and CORS-enabled before the handler is registered. The context then
// owns the SchemeData through the destroy callback.
void register_app_scheme(WebKitWebContext* context, PageSource source) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    const std::string scheme(APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, new SchemeData{std::move(source)},
                                           [](gpointer p) { delete static_cast<SchemeData*>(p); });
}

// serve() tests only that the value is not null, so the 1 has no meaning of its own.
void allow_app_scheme(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), ALLOWED_KEY, GINT_TO_POINTER(1)); }

}  // namespace nerim::platform::gtk
