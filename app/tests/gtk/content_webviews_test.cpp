// Content webviews in the real WebKitGTK over a loopback page: new windows become "open-url"
// events and open nothing, the address is reported after redirects and before the load ends,
// and a reload of the shell page closes them all.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content_webviews/content_webviews.hpp"
#include "gtk_kit.hpp"
#include "kit/http_server.hpp"
#include "platform/fake.hpp"
#include "platform/gtk/content_webviews.hpp"

namespace nerim::platform::gtk {
namespace {

using namespace nerim::gtk_test;
namespace cw = nerim::content_webviews;

constexpr std::uint32_t kTab = 1;

// A window like the main one: a shell page in an overlay, content webviews over it. The
// window lives for the whole suite: the web engine's script contexts must outlive every test.
struct Window {
    GtkWindow* window;
    GtkOverlay* overlay;
    WebKitWebView* shell;
    std::unique_ptr<ContentWebviews> views;
};

Window& shared_window() {
    static Window& w = *[] {
        ensure_gtk();
        auto* made = new Window{GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)), GTK_OVERLAY(gtk_overlay_new()),
                                WEBKIT_WEB_VIEW(webkit_web_view_new()), nullptr};
        gtk_window_set_default_size(made->window, 640, 480);
        gtk_container_add(GTK_CONTAINER(made->overlay), GTK_WIDGET(made->shell));
        gtk_container_add(GTK_CONTAINER(made->window), GTK_WIDGET(made->overlay));
        gtk_widget_show_all(GTK_WIDGET(made->window));
        load_and_wait(made->shell, "data:text/html,<body style='margin:0;background:rgb(0,0,255)'></body>");
        made->views = std::make_unique<ContentWebviews>(webkit_web_view_get_context(made->shell), made->overlay,
                                                        made->shell);
        return made;
    }();
    return w;
}

class ContentWebviewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Window& w = shared_window();
        window_ = w.window;
        shell_ = w.shell;
        views_ = w.views.get();
        if (views_->find(cw::label_of(kTab)) == nullptr) {
            ASSERT_TRUE(views_->add(spec(), cw::kOffScreen, cw::kInitialSize).has_value());
            ASSERT_TRUE(run_until([&] { return !events_named("content-page-loaded").empty(); }))
                << "the blank page never loaded";
        }
        ASSERT_TRUE(view().set_position(cw::kOffScreen).has_value());
        mark_ = events_.emitted().size();
    }

    // Built as create_content_webview builds it, reporting to the recording platform.
    ChildWebviewSpec spec() {
        return {.label = cw::label_of(kTab),
                .url = "about:blank",
                .init_script = cw::page_script(),
                .on_navigation = [](const std::string& url) { return cw::on_content_navigation(events_, kTab, url); },
                .on_page_load = [](const std::string& url,
                                       PageLoad phase) { cw::on_content_page_load(events_, kTab, url, phase); },
                .on_new_window = [](const std::string& url) { cw::on_new_window_request(events_, kTab, url); }};
    }

    Webview& view() { return *views_->find(cw::label_of(kTab)); }

    // Runs `expression` in the content page and answers its value as text.
    std::string evaluate(const std::string& expression) {
        WebKitWebView* found = nullptr;
        gtk_container_foreach(GTK_CONTAINER(gtk_widget_get_parent(GTK_WIDGET(shell_))), [](GtkWidget* child, gpointer out) {
            if (std::string_view(gtk_widget_get_name(child)) == "content-1") *static_cast<WebKitWebView**>(out) = WEBKIT_WEB_VIEW(child);
        }, &found);
        return found ? run_js(found, "return String(" + expression + ");") : "no content webview";
    }

    void navigate_and_wait(const std::string& url) {
        mark_ = events_.emitted().size();
        ASSERT_TRUE(view().navigate(url).has_value());
        ASSERT_TRUE(run_until([&] { return events_named("content-page-loaded").size() > 0; })) << url;
    }

    std::vector<nlohmann::json> events_named(const std::string& name) {
        std::vector<nlohmann::json> found;
        for (const auto& e : since_mark())
            if (e.event == name) found.push_back(e.payload);
        return found;
    }

    // What was emitted since the last mark.
    std::vector<FakePlatform::Emitted> since_mark() {
        auto all = events_.emitted();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())));
        return all;
    }

    static inline FakePlatform events_;
    std::size_t mark_ = 0;
    GtkWindow* window_ = nullptr;
    WebKitWebView* shell_ = nullptr;
    ContentWebviews* views_ = nullptr;
    testkit::HttpServer server_;
};

constexpr const char* kPage = R"HTML(<!doctype html><html><body style="margin:0;background:rgb(255,0,0)">
<a id="blank" href="https://news.example/story?id=1&x=a%20b" target="_blank">story</a>
</body></html>)HTML";

TEST_F(ContentWebviewsTest, WindowOpenWithAWebAddressOpensNothingAndAsksForATab) {
    server_.reply("/page", {.body = kPage, .content_type = "text/html"});
    navigate_and_wait(server_.url("/page"));
    mark_ = events_.emitted().size();

    EXPECT_EQ(evaluate("window.open('https://example.com/a?b=c#d')"), "null");
    ASSERT_TRUE(run_until([&] { return !events_named("open-url").empty(); }));
    EXPECT_EQ(events_named("open-url"), std::vector<nlohmann::json>{"https://example.com/a?b=c#d"});

    evaluate("document.getElementById('blank').click()");
    ASSERT_TRUE(run_until([&] { return events_named("open-url").size() == 2; }));
    EXPECT_EQ(events_named("open-url")[1], "https://news.example/story?id=1&x=a%20b");

    // The page stayed where it was; no load started.
    run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(evaluate("location.href"), server_.url("/page"));
    EXPECT_TRUE(events_named("content-url-changed").empty());
}

TEST_F(ContentWebviewsTest, TheAddressAfterRedirectsIsReportedBeforeTheLoadEnds) {
    server_.reply("/final", {.body = kPage, .content_type = "text/html"});
    server_.reply("/start", {.status = 302, .headers = {{"Location", server_.url("/final")}}});
    navigate_and_wait(server_.url("/start"));

    const nlohmann::json payload{{"tab_id", kTab}, {"url", server_.url("/final")}};
    std::vector<std::string> order;
    for (const auto& e : since_mark()) order.push_back(e.event + " " + e.payload.dump());
    EXPECT_EQ(order, (std::vector<std::string>{"content-url-changed " + payload.dump(),
                                               "content-page-loaded " + payload.dump()}));
}

// Its own window and webviews, which never run script from the test.
TEST(ContentWebviews, AReloadOfTheShellPageClosesTheOldTabsWebviews) {
    ensure_gtk();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkOverlay* overlay = GTK_OVERLAY(gtk_overlay_new());
    WebKitWebView* shell = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(shell));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(overlay));
    gtk_widget_show_all(window);
    ASSERT_TRUE(load_and_wait(shell, "data:text/html,<p>shell</p>"));
    ContentWebviews views(webkit_web_view_get_context(shell), overlay, shell);
    const auto blank = [](const char* label) {
        ChildWebviewSpec spec;
        spec.label = label;
        spec.url = "about:blank";
        return spec;
    };
    const ChildWebviewSpec spec = blank("content-1");
    ASSERT_TRUE(views.add(spec, cw::kOffScreen, cw::kInitialSize).has_value());
    ASSERT_TRUE(views.add(blank("content-2"), cw::kOffScreen, cw::kInitialSize).has_value());
    EXPECT_FALSE(views.add(spec, cw::kOffScreen, cw::kInitialSize).has_value()) << "one webview per label";

    webkit_web_view_reload(shell);
    ASSERT_TRUE(run_until([&] { return views.find("content-1") == nullptr && views.find("content-2") == nullptr; }));
    EXPECT_TRUE(views.add(spec, cw::kOffScreen, cw::kInitialSize).has_value()) << "the label is free again";
}

}  // namespace
}  // namespace nerim::platform::gtk
