// The reference of the start-up benchmark: the least a GTK + WebKitGTK program does to show a
// page of its own. One window, one web view, the page served on a custom scheme; it prints
// "ready" when the page's script has reached the program through a script message, as the
// shell page does with its first call.
//
//   bench_startup_reference <page bytes>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string page_of(std::size_t bytes) {
    const std::string head =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>reference</title></head><body>"
        "<script>const filler = \"";
    const std::string tail =
        "\";\nwindow.webkit.messageHandlers.ready.postMessage(filler.length);</script></body></html>";
    std::string page = head;
    if (bytes > head.size() + tail.size()) page.append(bytes - head.size() - tail.size(), 'x');
    return page + tail;
}

void serve(WebKitURISchemeRequest* request, gpointer page) {
    const auto* text = static_cast<const std::string*>(page);
    GInputStream* stream =
        g_memory_input_stream_new_from_data(text->data(), static_cast<gssize>(text->size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(text->size()), "text/html");
    g_object_unref(stream);
}

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::puts("ready");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    static const std::string page = page_of(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0);
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bench", serve,
                                           const_cast<std::string*>(&page), nullptr);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::ready", G_CALLBACK(on_ready), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "ready");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/index.html");
    gtk_main();
    return 0;
}
