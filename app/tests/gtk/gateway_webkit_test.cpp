// A real WebKit webview loads IPFS content from the loopback gateway by its per-CID name.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "content/gateway.hpp"
#include "gtk/gtk_kit.hpp"
#include "kit/http_server.hpp"
#include "net/cid.hpp"

namespace nerim::content::gateway {
namespace {

TEST(GatewayInWebKit, AWebviewLoadsAPageByItsCidNameAndItsRelativeScriptThroughAMiss) {
    gtk_test::ensure_gtk();
    // The "Qm" form is base58 and depends on upper and lower case, which a host name does not
    // preserve, so the version 1 form is needed for the per-CID name.
    const std::string cid = *net::cid_to_v1("QmYwAPJzv5CZsnA625s3Xf2nemtYgPpHdWEz79ojWnPbdG");

    testkit::HttpServer upstream;  // the script is not cached: the gateway fetches it on the miss
    upstream.reply(
        fmt::format("/ipfs/{}/app.js", cid),
        {.body = "document.getElementById('t').textContent += ' + app.js';", .content_type = "text/javascript"});
    const ipfs::IpfsFetcher fetcher({upstream.origin()}, [] { return std::string("http://127.0.0.1:9"); });
    GatewayCache cache;
    const std::string page =
        "<!doctype html><title>from ipfs</title><p id=t>served by the gateway</p>"
        "<script src=\"app.js\"></script>";
    // Only the page at "/" is put in the cache, so the script it names has to go through
    // `options.fetch`.
    cache.insert(cache_key(cid, "/"), {"text/html; charset=utf-8", std::make_shared<const std::string>(page)});
    GatewayOptions options;
    options.cache = &cache;
    // The fetcher and the cache are used by reference; both are declared before `gateway`, so they
    // are destroyed after it.
    options.fetch = [&fetcher](std::string c, std::string p) { return fetcher.fetch(std::move(c), std::move(p)); };
    auto gateway = Gateway::start(std::move(options));
    ASSERT_TRUE(gateway) << gateway.error();

    GtkWidget* window = gtk_offscreen_window_new();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    const auto url = fmt::format("http://{}.ipfs.localhost:{}/", cid, (*gateway)->port());
    // The relative "app.js" resolves to the same per-CID host, and the gateway turns it into
    // /ipfs/<cid>/app.js upstream. The load finishes after the script has run, so the text can be
    // read straight away.
    ASSERT_TRUE(gtk_test::load_and_wait(view, url)) << url;
    EXPECT_EQ(gtk_test::run_js(view, "return document.title;"), "from ipfs");
    EXPECT_EQ(gtk_test::run_js(view, "return document.getElementById('t').textContent;"),
              "served by the gateway + app.js");
    EXPECT_EQ(gtk_test::run_js(view, "return location.origin;"),
              fmt::format("http://{}.ipfs.localhost:{}", cid, (*gateway)->port()));
    // A single hit shows that the script came from upstream and was asked for once.
    EXPECT_EQ(upstream.hits(fmt::format("/ipfs/{}/app.js", cid)), 1u);

    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace nerim::content::gateway
