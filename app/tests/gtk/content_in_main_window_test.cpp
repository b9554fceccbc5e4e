// Content webviews in the real main window, driven through the command table as the shell page
// drives them: a page shown at a requested rectangle lands on those screen pixels over the real
// shell page (at scale 1 and 2), find searches the page for the text unchanged, and the page
// context arrives bounded, blank for the blank page, and all null from a page that hangs.
//
// Each suite builds the program's window on an X server of its own, in a process of its own (ctest
// runs them so), and its tests share that window; the scale is chosen before the toolkit starts,
// so a second scale in one process skips.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "gtk_kit.hpp"
#include "kit/captured_log.hpp"
#include "kit/http_server.hpp"
#include "platform/gtk/gtk_platform.hpp"
#include "platform/gtk/main_window.hpp"
#include "state/app_state.hpp"

namespace nerim::platform::gtk {
namespace {

using namespace std::chrono_literals;
using nerim::gtk_test::run_until;

// Far above the tab ids the shell page gives out, so that the page never touches these webviews.
constexpr std::uint32_t TAB = 9001;

// The program's main window with the real shell page, and the state its commands run with.
class MainWindowProgram {
public:
    static MainWindowProgram* at_scale(int scale) {
        static MainWindowProgram* program = nullptr;
        static int built_scale = 0;
        if (program) return built_scale == scale ? program : nullptr;
        if (gdk_display_get_default()) return nullptr;  // the toolkit started before, at its own scale
        built_scale = scale;
        // Lives as long as the process, as the web engine's script contexts must.
        program = new MainWindowProgram(scale);
        return program->app_ ? program : nullptr;
    }

    GtkPlatform& app() { return *app_; }
    MainWindow& main() { return dynamic_cast<MainWindow&>(*app_->window(MAIN_LABEL)); }

    // Calls a command the way the bridge does and answers "ok <json>" or "error <json>".
    std::string invoke(const std::string& name, const nlohmann::json& args) {
        auto answer = std::make_shared<std::optional<std::string>>();
        commands::invoke_handler(
            {name, args,
             [answer](bool ok, commands::Value value) { *answer = (ok ? "ok " : "error ") + value.dump(); }},
            commands::Shell{*app_, *state_});
        run_until([&] { return answer->has_value(); }, 20s);
        return answer->value_or("no answer");
    }

private:
    explicit MainWindowProgram(int scale) {
        // The page's session and the program's files go to a folder of this process's own.
        std::string pattern = (std::filesystem::temp_directory_path() / "nerim-main-window-XXXXXX").string();
        const std::string home = ::mkdtemp(pattern.data());
        for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            ::setenv(name, home.c_str(), 1);
        // Screenshots read what is on the screen: the window must be alone on a display of its own.
        if (!display_.start()) return;
        ::setenv("GDK_SCALE", std::to_string(scale).c_str(), 1);
        state_ = state::AppState::create().release();
        int argc = 0;
        char** argv = nullptr;
        auto built = GtkPlatform::build(argc, argv, [this](commands::Call call) {
            page_called_ = true;
            return commands::invoke_handler(std::move(call), commands::Shell{*app_, *state_});
        });
        if (!built) return;
        app_ = built->release();
        // The shell page's own start: its first command shows that its load has begun, which
        // closes any content webview made before.
        run_until([&] { return page_called_; }, 30s);
        run_until([] { return false; }, 500ms);
    }

    nerim::gtk_test::PrivateDisplay display_;
    GtkPlatform* app_ = nullptr;
    state::AppState* state_ = nullptr;
    bool page_called_ = false;
};

class InTheMainWindow : public ::testing::Test {
protected:
    void SetUp() override { start(1); }

    // The suite's tests share the window; each finds the test tab as a new one.
    void TearDown() override {
        if (program_) invoke("destroy_content_webview", {{"tabId", TAB}});
    }

    void start(int scale) {
        program_ = MainWindowProgram::at_scale(scale);
        if (!program_) GTEST_SKIP() << "needs a process of its own at scale " << scale << " (ctest runs it so)";
        // At the top left of the screen, so that the whole window can be read back.
        program_->main().set_position({0, 0});
        if (invoke("create_content_webview", {{"tabId", TAB}}) != "ok null") FAIL() << "no content webview";
    }

    std::string invoke(const std::string& name, const nlohmann::json& args) { return program_->invoke(name, args); }

    // Navigates the test tab and waits until its page has loaded (the page script's find function
    // is there once the document is).
    void open(const std::string& url) {
        ASSERT_EQ(invoke("navigate_content_webview", {{"tabId", TAB}, {"url", url}}), "ok null");
        ASSERT_TRUE(run_until(
            [&] {
                return evaluate("location.href") == nlohmann::json(url).dump() &&
                       evaluate("document.readyState") == "\"complete\"";
            },
            20s))
            << url;
    }

    // Runs script in the test tab's page through the platform and answers its value as JSON text.
    std::string evaluate(const std::string& script) {
        Webview* view = program_->app().webview(fmt::format("content-{}", TAB));
        if (!view) return "no webview";
        auto result = std::make_shared<std::optional<std::string>>();
        if (!view->evaluate_script(script,
                                   [result](Result<std::string> r) { *result = r ? *r : "error " + r.error(); }))
            return "not started";
        run_until([&] { return result->has_value(); }, 10s);
        return result->value_or("no result");
    }

    void expect_placed(int scale, double x, double y, double width, double height);

    MainWindowProgram* program_ = nullptr;
    testkit::HttpServer server_;
};

// --- Placement on screen ---------------------------------------------------------------------

struct PixelBox {
    int left = -1, top = -1, right = -1, bottom = -1;  // inclusive; -1 when nothing matched
};

// The bounding box of the pure magenta pixels in the part of the screen the shell page covers,
// in physical pixels from that part's top left corner.
PixelBox magenta_box(MainWindow& main) {
    GtkWidget* overlay = GTK_WIDGET(main.overlay());
    int x = 0, y = 0, origin_x = 0, origin_y = 0;
    gtk_widget_translate_coordinates(overlay, GTK_WIDGET(main.widget()), 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main.widget())), &origin_x, &origin_y);
    // A real screenshot: what the X server shows, read from the root window.
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), origin_x + x, origin_y + y,
                                   gtk_widget_get_allocated_width(overlay), gtk_widget_get_allocated_height(overlay));
    PixelBox box;
    if (!shot) return box;
    const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row) {
        for (int column = 0; column < gdk_pixbuf_get_width(shot); ++column) {
            const guchar* p = pixels + row * stride + column * channels;
            if (p[0] < 250 || p[1] > 5 || p[2] < 250) continue;
            if (box.left < 0 || column < box.left) box.left = column;
            if (column > box.right) box.right = column;
            if (box.top < 0) box.top = row;
            box.bottom = row;
        }
    }
    g_object_unref(shot);
    return box;
}

constexpr const char* MAGENTA_PAGE =
    "<!doctype html><html><body style='margin:0;background:rgb(255,0,255)'></body></html>";

// Shows the magenta page at the requested logical rectangle and checks its screen pixels: the
// rectangle times the scale, its height stretched to the bottom of the shell page's area.
void InTheMainWindow::expect_placed(int scale, double x, double y, double width, double height) {
    MainWindow& main = program_->main();
    ASSERT_EQ(main.scale_factor().value_or(0), scale);
    const nlohmann::json args{{"tabId", TAB}, {"visible", true}, {"x", x},
                              {"y", y},       {"width", width},  {"height", height}};
    ASSERT_EQ(invoke("show_content_webview", args), "ok null");

    const auto inner = main.inner_size();  // physical pixels
    ASSERT_TRUE(inner.has_value());
    const PixelBox expected{static_cast<int>(x) * scale, static_cast<int>(y) * scale,
                            static_cast<int>(x + width) * scale - 1, static_cast<int>(inner->height) - 1};
    PixelBox seen;
    const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
    const auto matches = [&] {
        return near(seen.left, expected.left) && near(seen.top, expected.top) && near(seen.right, expected.right) &&
               near(seen.bottom, expected.bottom);
    };
    run_until(
        [&] {
            seen = magenta_box(main);
            return matches();
        },
        15s);
    EXPECT_TRUE(matches()) << fmt::format("scale {}: expected [{},{} .. {},{}], seen [{},{} .. {},{}]", scale,
                                          expected.left, expected.top, expected.right, expected.bottom, seen.left,
                                          seen.top, seen.right, seen.bottom);
}

TEST_F(InTheMainWindow, APageShowsExactlyOnTheRequestedRectangle) {
    server_.reply("/magenta", {.body = MAGENTA_PAGE, .content_type = "text/html"});
    open(server_.url("/magenta"));
    expect_placed(1, 120, 90, 500, 10);

    // Hidden, it leaves the screen; shown elsewhere, it follows.
    ASSERT_EQ(invoke("show_content_webview",
                     {{"tabId", TAB}, {"visible", false}, {"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}),
              "ok null");
    EXPECT_TRUE(run_until([&] { return magenta_box(program_->main()).left < 0; }, 10s)) << "still on screen";
    expect_placed(1, 300, 40, 200, 300);
}

class InTheMainWindowAtScaleTwo : public InTheMainWindow {
protected:
    void SetUp() override {
        start(2);
        if (IsSkipped() || HasFatalFailure()) return;
        // 640 x 480 logical is 1280 x 960 on the 1280 x 1024 screen: all of it can be read back.
        // The shell page's area is that inside the window's 4-pixel resize border.
        program_->main().set_logical_size({640, 480});
        run_until([&] { return program_->main().inner_size().value_or(Size{}).width == 2 * (640 - 8); }, 10s);
    }
};

TEST_F(InTheMainWindowAtScaleTwo, APageShowsOnTheRequestedRectangleTimesTheScale) {
    server_.reply("/magenta", {.body = MAGENTA_PAGE, .content_type = "text/html"});
    open(server_.url("/magenta"));
    expect_placed(2, 100, 60, 300, 100);
}

// --- Find and page context ---------------------------------------------------------------------

TEST_F(InTheMainWindow, FindSearchesForATextWithAQuoteAndABackslashUnchanged) {
    const std::string text = R"(say "hi" \ there)";
    server_.reply("/find", {.body = R"(<!doctype html><p>first line</p><p>the clerk said: say "hi" \ there, twice</p>)",
                            .content_type = "text/html; charset=utf-8"});
    open(server_.url("/find"));

    ASSERT_EQ(invoke("find_in_content_webview", {{"tabId", TAB}, {"text", text}, {"forward", true}}), "ok null");
    const nlohmann::ordered_json expected{{"url", server_.url("/find")}, {"title", nullptr}, {"selection", text}};
    std::string context;
    run_until(
        [&] {
            context = invoke("get_content_context", {{"tabId", TAB}});
            return context == "ok " + expected.dump();
        },
        10s);
    EXPECT_EQ(context, "ok " + expected.dump());

    EXPECT_EQ(invoke("find_in_content_webview", {{"tabId", TAB + 1}, {"text", text}, {"forward", true}}),
              "error \"content webview content-9002 not found\"");
}

TEST_F(InTheMainWindow, TheBlankPageHasNoContextAndALongSelectionArrivesCut) {
    open("about:blank");
    EXPECT_EQ(invoke("get_content_context", {{"tabId", TAB}}), R"(ok {"url":null,"title":null,"selection":null})");

    server_.reply("/long",
                  {.body = "<!doctype html><title> Long </title><div id=big>" + std::string(10000, 'w') + "</div>",
                   .content_type = "text/html"});
    open(server_.url("/long"));
    ASSERT_EQ(
        evaluate("getSelection().selectAllChildren(document.getElementById('big')), getSelection().toString().length"),
        "10000");
    const nlohmann::ordered_json expected{
        {"url", server_.url("/long")}, {"title", "Long"}, {"selection", std::string(4000, 'w')}};
    EXPECT_EQ(invoke("get_content_context", {{"tabId", TAB}}), "ok " + expected.dump());
}

TEST_F(InTheMainWindow, APageBlockingItsThreadAnswersAllNullAfterTheWait) {
    auto& log = testkit::CapturedLog::get("info,nerim::content_webviews=debug");
    server_.reply("/busy", {.body = "<!doctype html><title>Busy</title><p>busy", .content_type = "text/html"});
    open(server_.url("/busy"));
    // The page's thread is held for 3 s; the context script queues behind it.
    Webview* view = program_->app().webview(fmt::format("content-{}", TAB));
    ASSERT_TRUE(view->evaluate_script("(function(){const end=Date.now()+3000;while(Date.now()<end){}})()", nullptr));
    log.take();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(invoke("get_content_context", {{"tabId", TAB}}), R"(ok {"url":null,"title":null,"selection":null})");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 2800ms) << "the page answers only after 3 s";
    EXPECT_EQ(log.take(" nerim::content_webviews: agent panel"),
              std::vector<std::string>{fmt::format(
                  "DEBUG nerim::content_webviews: agent panel: content context for tab {} timed out", TAB)});

    // The late answer, when the page is free again, goes nowhere; the page answers again.
    run_until([] { return false; }, 2s);
    const nlohmann::ordered_json free_again{{"url", server_.url("/busy")}, {"title", "Busy"}, {"selection", nullptr}};
    EXPECT_EQ(invoke("get_content_context", {{"tabId", TAB}}), "ok " + free_again.dump());
}

}  // namespace
}  // namespace nerim::platform::gtk
