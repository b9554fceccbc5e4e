/*
 * Brings up GTK, the web context and the main window, then serves the platform interface by
 * passing each call to the part that owns the work. build() fixes the order: logging and backend
 * choice before the toolkit starts, network settings before any page loads, the main window before
 * the content webviews laid over it. Calls by label check first that the main window still exists,
 * since it may close while the platform lives on. Work from other threads enters through
 * post_to_main(), which emit() uses by itself.
 */
#include "platform/gtk/gtk_platform.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "log/log.hpp"
#include "platform/file_drop.hpp"
#include "platform/gtk/content_webviews.hpp"
#include "platform/gtk/desktop_entry.hpp"
#include "platform/gtk/file_drops.hpp"
#include "platform/gtk/glib_log.hpp"
#include "platform/gtk/main_window.hpp"
#include "platform/gtk/page_scheme.hpp"
#include "platform/gtk/tray_icon.hpp"

// Generated with the embedded icons.
extern "C" GResource* nerim_icons_get_resource(void);

namespace nerim::platform::gtk {
namespace {

// The owner is the thread now iterating the default context. Before run() starts the loop nobody
// owns it, so emit() queues its event then, even when called on the main thread.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// The default icon of every window of the application; without it the windows have none.
void set_default_icon() {
    GBytes* data = g_resource_lookup_data(nerim_icons_get_resource(), "/ai/nerim/browser/icons/128x128.png",
                                          G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!data) return;
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
        // GTK takes its own reference to the icon, so ours is dropped right after.
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    g_object_unref(stream);
    g_bytes_unref(data);
}

void use_proxy(WebKitWebContext* context, const std::string& proxy) {
    // The loopback gateway and the app's own peers are reached directly.
    const char* direct[] = {"localhost", "127.0.0.0/8", "::1", nullptr};
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), direct);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

// Trusts exactly this certificate for exactly the names it was made for, rather than letting
// every TLS error pass.
Result<void> trust_certificate(WebKitWebContext* context, const std::string& file) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(file.c_str(), &error);
    if (!certificate) {
        // The text is copied out before the error that holds it is freed.
        std::string why = fmt::format("cannot read the certificate {}: {}", file, error->message);
        g_error_free(error);
        return std::unexpected(why);
    }
    GPtrArray* names = nullptr;
    g_object_get(certificate, "dns-names", &names, nullptr);
    // A certificate without DNS names leaves `names` null: nothing is allowed, and the call still
    // succeeds.
    for (guint i = 0; names && i < names->len; ++i) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(names->pdata[i]), &size));
        // The bytes of a name carry a length and no promised terminator; the std::string supplies
        // the nul that the C call needs.
        webkit_web_context_allow_tls_certificate_for_host(context, certificate, std::string(data, size).c_str());
    }
    if (names) g_ptr_array_unref(names);
    g_object_unref(certificate);
    return {};
}

Result<void> apply_web_network(WebKitWebContext* context, const WebNetwork& network) {
    if (network.proxy) use_proxy(context, *network.proxy);
    if (network.trusted_certificate) return trust_certificate(context, *network.trusted_certificate);
    return {};
}

std::string display_error() {
    const char* display = std::getenv("DISPLAY");
    return std::string("cannot open the display ") + (display ? display : "(DISPLAY is not set)");
}

}  // namespace

struct GtkPlatform::Impl {
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<ContentWebviews> content;  // over the main window's shell page
    std::unique_ptr<TrayIcon> tray;
    int exit_code = 0;
};

GtkPlatform::GtkPlatform(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Takes the parts down in the reverse of their dependence: the content webviews sit in the main
// window's overlay, so they must go while that window still exists.
GtkPlatform::~GtkPlatform() {
    impl_->tray.reset();
    impl_->content.reset();
    impl_->main.reset();
}

Result<std::unique_ptr<GtkPlatform>> GtkPlatform::build(int& argc, char**& argv, PageCallHandler commands,
                                                        const WebNetwork& network,
                                                        std::function<bool(std::string_view path)> document) {
    // Comes before gtk_init_check() so that messages from the toolkit's own start are caught too.
    route_glib_messages_to_log();
    // Has effect only before the display is opened. X11 is tried first, then whatever other
    // backend GDK has.
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(&argc, &argv)) return std::unexpected(display_error());

    set_default_icon();
    WebKitWebContext* context = webkit_web_context_get_default();
    register_app_scheme(context);
    // A bad certificate ends the build here, before any window exists.
    if (auto applied = apply_web_network(context, network); !applied) return std::unexpected(applied.error());

    auto impl = std::make_unique<Impl>();
    impl->main = std::make_unique<MainWindow>(context, std::move(commands));
    // Borrows the overlay and the shell widget from the main window, which therefore has to be
    // made first.
    impl->content = std::make_unique<ContentWebviews>(context, impl->main->overlay(), impl->main->shell().widget());
    impl->main->on_destroyed([] { gtk_main_quit(); });
    impl->main->shell().load();
    impl->main->show();
    // The constructor is private, so std::make_unique cannot reach it.
    auto platform = std::unique_ptr<GtkPlatform>(new GtkPlatform(std::move(impl)));
    platform->watch_file_drops(std::move(document));
    return platform;
}

void GtkPlatform::watch_file_drops(std::function<bool(std::string_view path)> document) {
    // Holds `this`, whose address stays the same because build() hands the platform out by
    // pointer.
    auto deliver = [this](std::vector<std::string> paths) { emit(FILE_DROP_EVENT, paths); };
    gtk::watch_file_drops(
        GTK_WIDGET(impl_->main->shell().widget()), [](const auto&) { return true; }, deliver);
    impl_->content->on_file_drop(
        [document = std::move(document)](const std::vector<std::string>& paths) {
            // An empty `document` would throw when called, so it is tested first and then simply
            // accepts no drop.
            return document && std::ranges::any_of(paths, document);
        },
        deliver);
}

int GtkPlatform::run() {
    // If the window closed before the loop began, its quit request is already past and gtk_main()
    // would wait for another that never comes.
    if (impl_->main && !impl_->main->closed()) gtk_main();
    return impl_->exit_code;
}

void GtkPlatform::exit(int code) {
    impl_->exit_code = code;
    // gtk_main_quit() needs a running loop; without one only the code is stored.
    if (gtk_main_level() > 0) gtk_main_quit();
}

Result<void> GtkPlatform::build_tray(Tray tray) {
    auto built = TrayIcon::build(std::move(tray));
    if (!built) return std::unexpected(built.error());
    // Reached only on success, so a failed build leaves the earlier tray in place.
    impl_->tray = std::move(*built);
    return {};
}

Result<void> GtkPlatform::set_launch_tasks(const std::vector<LaunchTask>& tasks) {
    auto written = write_desktop_entry(tasks);
    if (!written) return std::unexpected(written.error());
    return {};
}

// Queues `work` for the default main context and may be called from any thread. The function lives
// on the heap until GLib calls the destroy notifier, which also happens when the source is removed
// without having run. Default priority puts it ahead of GTK's redraws, which run at a lower one.
void GtkPlatform::post_to_main(std::function<void()> work) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void GtkPlatform::emit(const std::string& event, const nlohmann::json& payload) {
    if (!on_main_thread()) {
        // The lambda owns copies of the event and payload, as the caller's references may be gone
        // when it runs. The second pass is on the owning thread and goes straight through.
        post_to_main([this, event, payload] { emit(event, payload); });
        return;
    }
    // Checked after the hop between threads, since the window may close while the event is queued;
    // such an event is dropped.
    if (!impl_->main || impl_->main->closed()) return;
    nerim::log::debug("nerim::platform::gtk", "bridge: event {} emitted", event);
    impl_->main->shell().emit(event, payload);
}

Window* GtkPlatform::window(std::string_view label) {
    if (label != MAIN_LABEL || !impl_->main || impl_->main->closed()) return nullptr;
    return impl_->main.get();
}

Webview* GtkPlatform::webview(std::string_view label) {
    if (!impl_->main || impl_->main->closed()) return nullptr;
    return impl_->content->find(label);
}

Result<void> GtkPlatform::add_child_webview(Window& parent, ChildWebviewSpec spec, LogicalPosition position,
                                            LogicalSize size) {
    // Compared by address. window() answers null once the main window has closed, so a parent that
    // has closed fails here as well.
    if (&parent != window(MAIN_LABEL)) return std::unexpected(fmt::format("window {} not found", parent.label()));
    return impl_->content->add(std::move(spec), position, size);
}

Result<void> GtkPlatform::close_webview(std::string_view label) {
    // With the window gone there is nothing left to close, which counts as success.
    if (!impl_->main || impl_->main->closed()) return {};
    return impl_->content->close(label);
}

Result<std::vector<Monitor>> GtkPlatform::available_monitors() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected("no display");
    std::vector<Monitor> monitors;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        monitors.push_back(monitor_of(gdk_display_get_monitor(display, i)));
    }
    return monitors;
}

Result<std::optional<Monitor>> GtkPlatform::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::unexpected("no display");
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // A display without a primary monitor is a valid, empty answer; only a missing display is an
    // error.
    if (!primary) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_of(primary)};
}

}  // namespace nerim::platform::gtk
