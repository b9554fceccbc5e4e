// Content webviews in the real WebKitGTK over a loopback page: new windows become "open-url"
// events and open nothing, the address is reported after redirects and before the load ends,
// and a reload of the shell page closes them all.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content_webviews/content_webviews.hpp"
#include "gtk_kit.hpp"
#include "kit/captured_log.hpp"
#include "kit/http_server.hpp"
#include "platform/fake.hpp"
#include "platform/gtk/content_webviews.hpp"

namespace nerim::platform::gtk {
namespace {

using namespace nerim::gtk_test;
namespace cw = nerim::content_webviews;

constexpr std::uint32_t VIEW_TAB = 1;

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
        made->views =
            std::make_unique<ContentWebviews>(webkit_web_view_get_context(made->shell), made->overlay, made->shell);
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
        if (views_->find(cw::label_of(VIEW_TAB)) == nullptr) {
            ASSERT_TRUE(views_->add(spec(), cw::OFF_SCREEN, cw::INITIAL_SIZE).has_value());
            ASSERT_TRUE(run_until([&] { return !events_named("content-page-loaded").empty(); }))
                << "the blank page never loaded";
        }
        ASSERT_TRUE(view().set_position(cw::OFF_SCREEN).has_value());
        mark_ = events_.emitted().size();
    }

    // Built as create_content_webview builds it, reporting to the recording platform.
    ChildWebviewSpec spec() {
        return {
            .label = cw::label_of(VIEW_TAB),
            .url = "about:blank",
            .init_script = cw::page_script(),
            .on_navigation =
                [](const NavigationRequest& request) { return cw::on_content_navigation(events_, VIEW_TAB, request); },
            .on_page_load =
                [](const std::string& url, PageLoad phase, const std::optional<std::string>& title) {
                    cw::on_content_page_load(events_, VIEW_TAB, url, phase, title);
                },
            .on_new_window =
                [](const NavigationRequest& request) { cw::on_new_window_request(events_, VIEW_TAB, request); },
            .on_history_command = {},
            .on_download_refused = [](const std::string& url) { refused_.push_back(url); }};
    }

    Webview& view() { return *views_->find(cw::label_of(VIEW_TAB)); }

    WebKitWebView* content_view() {
        WebKitWebView* found = nullptr;
        gtk_container_foreach(
            GTK_CONTAINER(gtk_widget_get_parent(GTK_WIDGET(shell_))),
            [](GtkWidget* child, gpointer out) {
                if (std::string_view(gtk_widget_get_name(child)) == "content-1")
                    *static_cast<WebKitWebView**>(out) = WEBKIT_WEB_VIEW(child);
            },
            &found);
        return found;
    }

    // Runs `expression` in the content page and answers its value as text.
    std::string evaluate(const std::string& expression) {
        WebKitWebView* found = content_view();
        return found ? run_js(found, "return String(" + expression + ");") : "no content webview";
    }

    // A click of the user's own at (x, y) of the content webview, as the windowing system
    // delivers it: the engine reports what it starts as a user gesture.
    void click_at(int x, int y, unsigned button = 1) {
        GtkWidget* widget = GTK_WIDGET(content_view());
        ASSERT_TRUE(widget && gtk_widget_get_realized(widget));
        for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
            event->button.time = GDK_CURRENT_TIME;
            event->button.x = x;
            event->button.y = y;
            event->button.button = button;
            gdk_event_set_device(event,
                                 gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
            int root_x = 0, root_y = 0;
            gdk_window_get_root_coords(event->button.window, x, y, &root_x, &root_y);
            event->button.x_root = root_x;
            event->button.y_root = root_y;
            gtk_main_do_event(event);
            gdk_event_free(event);
        }
    }

    // Shows the content webview over the whole window, so that it takes clicks.
    void show_on_screen() {
        ASSERT_TRUE(view().set_position({0, 0}).has_value());
        ASSERT_TRUE(view().set_size({640, 480}).has_value());
        run_until([] { return false; }, std::chrono::milliseconds(300));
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
    static inline std::vector<std::string> refused_;  // the files the page was refused
    std::size_t mark_ = 0;
    GtkWindow* window_ = nullptr;
    WebKitWebView* shell_ = nullptr;
    ContentWebviews* views_ = nullptr;
    testkit::HttpServer server_;
};

constexpr const char* PAGE = R"HTML(<!doctype html><html><body style="margin:0;background:rgb(255,0,0)">
<a id="blank" href="https://news.example/story?id=1&x=a%20b" target="_blank">story</a>
</body></html>)HTML";

TEST_F(ContentWebviewsTest, WindowOpenWithAWebAddressOpensNothingAndAsksForATab) {
    server_.reply("/page", {.body = PAGE, .content_type = "text/html"});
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

// A page that tries to open tabs by itself: hidden frames pointing at the sentinel (one of them
// at a script address), window.open at load and from a timer. Only the user's click opens one.
constexpr const char* PUSHY_PAGE = R"HTML(<!doctype html><html><head><title>Pushy</title></head>
<body style="margin:0">
<a id="story" href="https://news.example/story" target="_blank"
   style="display:block;width:300px;height:100px;background:rgb(255,0,0)">story</a>
<a id="local" href="https://newtab.nerim.invalid/newtab?u=file%3A%2F%2F%2Fetc%2Fpasswd"
   style="display:block;width:300px;height:100px;background:rgb(0,255,0)">local</a>
<script>
  for (const u of ['https://one.example/', 'https://two.example/', 'javascript:alert(1)']) {
    const frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = 'https://newtab.nerim.invalid/newtab?u=' + encodeURIComponent(u);
    document.body.appendChild(frame);
  }
  window.open('https://at-load.example/');
  setTimeout(() => window.open('https://timer.example/'), 50);
</script></body></html>)HTML";

TEST_F(ContentWebviewsTest, APageOpensATabOnlyByTheUsersOwnClickAndOnlyForAWebAddress) {
    server_.reply("/pushy", {.body = PUSHY_PAGE, .content_type = "text/html"});
    navigate_and_wait(server_.url("/pushy"));
    show_on_screen();
    run_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(events_named("open-url").empty()) << "the page opened a tab by itself";

    click_at(20, 50);
    ASSERT_TRUE(run_until([&] { return !events_named("open-url").empty(); }));
    EXPECT_EQ(events_named("open-url"), std::vector<nlohmann::json>{"https://news.example/story"});

    // A click on a sentinel address of a local file opens nothing, and the page stays.
    click_at(20, 150);
    run_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(events_named("open-url").size(), 1u);
    EXPECT_EQ(evaluate("location.href"), server_.url("/pushy"));
    ASSERT_TRUE(view().set_position(cw::OFF_SCREEN).has_value());
}

// Links to files the engine would save rather than show: one it cannot show, one its server sends
// as an attachment, one the page marks for download.
constexpr const char* FILES_PAGE = R"HTML(<!doctype html><html><body>
<a id="zip" href="/file.zip">archive</a> <a id="attachment" href="/report.txt">report</a>
<a id="marked" href="/marked" download>marked</a>
</body></html>)HTML";

TEST_F(ContentWebviewsTest, NoFileIsSavedAndThePageIsToldOfEachOne) {
    server_.reply("/files", {.body = FILES_PAGE, .content_type = "text/html"});
    server_.reply("/file.zip",
                  {.body = std::string("PK\x05\x06", 4) + std::string(18, '\0'), .content_type = "application/zip"});
    server_.reply("/report.txt", {.body = "A report.\n",
                                  .content_type = "text/plain",
                                  .headers = {{"Content-Disposition", "attachment; filename=report.txt"}}});
    server_.reply("/marked", {.body = "<p>marked</p>", .content_type = "text/html"});
    navigate_and_wait(server_.url("/files"));
    refused_.clear();
    for (const auto& [id, path] :
         {std::pair{"zip", "/file.zip"}, {"attachment", "/report.txt"}, {"marked", "/marked"}}) {
        evaluate(std::string("document.getElementById('") + id + "').click()");
        ASSERT_TRUE(run_until([&] { return !refused_.empty(); })) << id;
        EXPECT_EQ(refused_, std::vector<std::string>{server_.url(path)}) << id;
        refused_.clear();
    }
    run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(evaluate("location.href"), server_.url("/files")) << "the page stays";

    ASSERT_TRUE(view().evaluate_script(cw::download_notice_script(server_.url("/file.zip")), nullptr).has_value());
    ASSERT_TRUE(run_until([&] {
        return evaluate("document.querySelector('[role=status]')?.textContent") ==
               "NERIM does not download files: " + server_.url("/file.zip");
    }));
}

// The app's own scheme and local files are refused by the webview's own policy (a file: frame
// of a web page the engine already refuses before it asks); the frames a page makes of its own
// (srcdoc, blob:, data:) load.
constexpr const char* FRAMES_PAGE = R"HTML(<!doctype html><html><body>
<iframe id="app" src="nerim://app/index.html"></iframe>
<iframe id="file" src="file:///etc/hostname"></iframe>
<iframe id="srcdoc" srcdoc="<p>own</p>"></iframe>
<iframe id="data" src="data:text/html,<p>data</p>"></iframe>
<iframe id="blob"></iframe>
<script>
  document.getElementById('blob').src = URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }));
</script></body></html>)HTML";

TEST_F(ContentWebviewsTest, NoFrameLoadsLocalFilesOrTheAppsOwnPage) {
    auto& log = testkit::CapturedLog::get("info,nerim::content_webviews=debug");
    if (!log.installed()) GTEST_SKIP() << "another logging front is installed";
    server_.reply("/frames", {.body = FRAMES_PAGE, .content_type = "text/html"});
    log.take();
    navigate_and_wait(server_.url("/frames"));
    ASSERT_TRUE(run_until(
        [&] { return evaluate("document.getElementById('srcdoc').contentDocument.body.textContent") == "own"; }));
    EXPECT_EQ(log.take(" refused to load "),
              std::vector<std::string>{
                  "DEBUG nerim::content_webviews: Content webview tab 1 refused to load nerim://app/index.html"});
    EXPECT_EQ(evaluate("document.getElementById('app').contentDocument?.body?.textContent ?? ''"), "");

    // Asked to open a local file itself, the webview refuses it too, and stays on its page.
    ASSERT_TRUE(view().navigate("file:///etc/hostname").has_value());
    ASSERT_TRUE(run_until([&] { return !log.take(" refused to load file:///etc/hostname").empty(); }));
    EXPECT_EQ(evaluate("location.href"), server_.url("/frames"));
}

TEST_F(ContentWebviewsTest, AFinishedPageReportsItsTitle) {
    server_.reply("/titled", {.body = "<!doctype html><title>Front page</title><p>x</p>", .content_type = "text/html"});
    server_.reply("/untitled", {.body = "<!doctype html><p>x</p>", .content_type = "text/html"});
    navigate_and_wait(server_.url("/titled"));
    EXPECT_EQ(events_named("content-page-loaded"),
              (std::vector<nlohmann::json>{
                  {{"tab_id", VIEW_TAB}, {"url", server_.url("/titled")}, {"title", "Front page"}}}));
    navigate_and_wait(server_.url("/untitled"));
    EXPECT_EQ(
        events_named("content-page-loaded"),
        (std::vector<nlohmann::json>{{{"tab_id", VIEW_TAB}, {"url", server_.url("/untitled")}, {"title", nullptr}}}));
}

TEST_F(ContentWebviewsTest, TheAddressAfterRedirectsIsReportedBeforeTheLoadEnds) {
    server_.reply("/final", {.body = PAGE, .content_type = "text/html"});
    server_.reply("/start", {.status = 302, .headers = {{"Location", server_.url("/final")}}});
    navigate_and_wait(server_.url("/start"));

    const nlohmann::json payload{{"tab_id", VIEW_TAB}, {"url", server_.url("/final")}};
    nlohmann::json loaded = payload;
    loaded["title"] = nullptr;
    std::vector<std::string> order;
    for (const auto& e : since_mark()) order.push_back(e.event + " " + e.payload.dump());
    EXPECT_EQ(order, (std::vector<std::string>{"content-url-changed " + payload.dump(),
                                               "content-page-loaded " + loaded.dump()}));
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
    ASSERT_TRUE(views.add(spec, cw::OFF_SCREEN, cw::INITIAL_SIZE).has_value());
    ASSERT_TRUE(views.add(blank("content-2"), cw::OFF_SCREEN, cw::INITIAL_SIZE).has_value());
    EXPECT_FALSE(views.add(spec, cw::OFF_SCREEN, cw::INITIAL_SIZE).has_value()) << "one webview per label";

    webkit_web_view_reload(shell);
    ASSERT_TRUE(run_until([&] { return views.find("content-1") == nullptr && views.find("content-2") == nullptr; }));
    EXPECT_TRUE(views.add(spec, cw::OFF_SCREEN, cw::INITIAL_SIZE).has_value()) << "the label is free again";
}

}  // namespace
}  // namespace nerim::platform::gtk
