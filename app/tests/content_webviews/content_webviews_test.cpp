// Content webview commands and handlers with the recording platform: placement rules, hiding,
// not-found texts, the addresses a tab may open, and what the webviews report to the page.
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/calls.hpp"
#include "content_webviews/content_webviews.hpp"
#include "kit/captured_log.hpp"
#include "platform/fake.hpp"
#include "state/app_state.hpp"

namespace nerim::content_webviews {
namespace {

using platform::FakePlatform;
using platform::HistoryCommand;
using platform::PageLoad;
using testkit::CapturedLog;

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

struct Fixture {
    FakePlatform app;
    std::unique_ptr<state::AppState> state = state::AppState::create();

    // Debug lines of the commands' own target too, which the find and context tests read.
    Fixture() { CapturedLog::get("info,nerim::content_webviews=debug").take(); }

    platform::FakeWebview& created(std::uint32_t tab) {
        EXPECT_TRUE(create_content_webview(app, tab).has_value());
        return *app.fake_webview(label_of(tab));
    }

    std::vector<FakePlatform::Emitted> emitted() const { return app.emitted(); }
};

struct BoundsCase {
    std::string name;
    platform::Size inner;
    double scale;
    std::optional<platform::Size> monitor;
    double x, y, width, height;
    double applied_x, applied_y, applied_width, applied_height;
    double window_width, window_height;
    bool clamped;
    std::string log_line;
};

void PrintTo(const BoundsCase& c, std::ostream* out) { *out << c.name; }

class Bounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(Bounds, AreSanitisedStretchedAppliedAndRecorded) {
    const BoundsCase& c = GetParam();
    Fixture f;
    auto& view = f.created(1);
    f.app.main_window()->inner = c.inner;
    f.app.main_window()->scale = c.scale;
    if (c.monitor) {
        platform::Monitor monitor;
        monitor.size = *c.monitor;
        f.app.main_window()->monitor = std::optional<platform::Monitor>{monitor};
    }
    CapturedLog::get().take();

    ASSERT_TRUE(resize_content_webview(f.app, *f.state, 1, c.x, c.y, c.width, c.height).has_value());

    EXPECT_EQ(view.position, (platform::LogicalPosition{c.applied_x, c.applied_y}));
    EXPECT_EQ(view.size, (platform::LogicalSize{c.applied_width, c.applied_height}));
    const auto record = f.state->content_bounds.get();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->applied_x, c.applied_x);
    EXPECT_EQ(record->applied_height, c.applied_height);
    EXPECT_EQ(record->window_width, c.window_width);
    EXPECT_EQ(record->window_height, c.window_height);
    EXPECT_EQ(record->clamped, c.clamped);
    EXPECT_TRUE(record->visible);
    EXPECT_EQ(record->tab_id, 1u);
    EXPECT_EQ(CapturedLog::get().take(), std::vector<std::string>{c.log_line});
}

INSTANTIATE_TEST_SUITE_P(
    ContentWebviews, Bounds,
    ::testing::Values(
        BoundsCase{"negative_and_oversized_values_are_clamped",
                   {1280, 800},
                   1,
                   {},
                   -3,
                   -5,
                   25000,
                   300,
                   0,
                   0,
                   20000,
                   800,
                   1280,
                   800,
                   true,
                   "WARN nerim::content_webviews: content webview 1 bounds sanitized: requested "
                   "[-3.0,-5.0,25000.0,300.0] -> applied [0.0,0.0,20000.0,800.0] (window logical 1280x800, scale 1)"},
        BoundsCase{"the_height_reaches_the_window_bottom",
                   {1280, 800},
                   1,
                   {},
                   0,
                   40,
                   300,
                   100,
                   0,
                   40,
                   300,
                   760,
                   1280,
                   800,
                   false,
                   "INFO nerim::content_webviews: content webview 1 bounds [0.0,40.0,300.0,760.0] (window logical "
                   "1280x800, scale 1)"},
        BoundsCase{"no_stretch_within_a_pixel_of_the_bottom",
                   {1280, 800},
                   1,
                   {},
                   0,
                   799.5,
                   300,
                   10,
                   0,
                   799.5,
                   300,
                   10,
                   1280,
                   800,
                   false,
                   "INFO nerim::content_webviews: content webview 1 bounds [0.0,799.5,300.0,10.0] (window logical "
                   "1280x800, scale 1)"},
        BoundsCase{"physical_size_divided_by_the_scale",
                   {1920, 1200},
                   1.5,
                   {},
                   0,
                   76,
                   1280,
                   10,
                   0,
                   76,
                   1280,
                   724,
                   1280,
                   800,
                   false,
                   "INFO nerim::content_webviews: content webview 1 bounds [0.0,76.0,1280.0,724.0] (window logical "
                   "1280x800, scale 1.5)"},
        BoundsCase{"a_minimised_window_uses_its_monitor",
                   {0, 768},
                   2,
                   platform::Size{2560, 1450},
                   0,
                   76,
                   100,
                   10,
                   0,
                   76,
                   100,
                   649,
                   1280,
                   725,
                   false,
                   "INFO nerim::content_webviews: content webview 1 bounds [0.0,76.0,100.0,649.0] (window logical "
                   "1280x725, scale 2)"},
        BoundsCase{
            "no_size_known_means_no_stretch",
            {0, 0},
            0,
            {},
            1,
            2,
            3,
            4,
            1,
            2,
            3,
            4,
            0,
            0,
            false,
            "INFO nerim::content_webviews: content webview 1 bounds [1.0,2.0,3.0,4.0] (window logical 0x0, scale 1)"},
        BoundsCase{
            "non_finite_values_become_zero",
            {1280, 800},
            1,
            {},
            NOT_A_NUMBER,
            900,
            INF,
            -INF,
            0,
            900,
            0,
            0,
            1280,
            800,
            true,
            "WARN nerim::content_webviews: content webview 1 bounds sanitized: requested [nan,900.0,inf,-inf] -> "
            "applied [0.0,900.0,0.0,0.0] (window logical 1280x800, scale 1)"}),
    [](const auto& info) { return info.param.name; });

TEST(ContentWebviews, WithoutAMainWindowBoundsApplyToAZeroWindowAtScaleOne) {
    Fixture f;
    auto& view = f.created(2);
    f.app.remove_main_window();
    ASSERT_TRUE(show_content_webview(f.app, *f.state, 2, true, 10, 20, 30, 40).has_value());
    EXPECT_EQ(view.size, (platform::LogicalSize{30, 40}));
    const auto record = *f.state->content_bounds.get();
    EXPECT_EQ(std::tuple(record.window_width, record.window_height, record.scale), std::tuple(0.0, 0.0, 1.0));
}

TEST(ContentWebviews, AFailedPositionSkipsTheSizeAndKeepsTheLastRecord) {
    Fixture f;
    auto& view = f.created(1);
    ASSERT_TRUE(resize_content_webview(f.app, *f.state, 1, 0, 76, 500, 500).has_value());
    const auto before = *f.state->content_bounds.get();
    view.position_failure = "the window is closed";
    EXPECT_EQ(resize_content_webview(f.app, *f.state, 1, 5, 76, 600, 500).error(), "the window is closed");
    EXPECT_EQ(view.calls().back(), "set_position 5,76");
    EXPECT_EQ(f.state->content_bounds.get()->applied_width, before.applied_width);
    view.position_failure.reset();
    view.size_failure = "no size";
    EXPECT_EQ(resize_content_webview(f.app, *f.state, 1, 5, 76, 600, 500).error(), "no size");
    EXPECT_EQ(f.state->content_bounds.get()->applied_width, before.applied_width);
}

TEST(ContentWebviews, HidingMovesOffScreenKeepsTheSizeAndClearsOnlyItsOwnRecord) {
    Fixture f;
    auto& two = f.created(2);
    auto& three = f.created(3);
    ASSERT_TRUE(show_content_webview(f.app, *f.state, 2, true, 0, 76, 640, 400).has_value());
    CapturedLog::get().take();

    ASSERT_TRUE(show_content_webview(f.app, *f.state, 3, false, 1, 2, 3, 4).has_value());
    EXPECT_EQ(three.position, OFF_SCREEN);
    EXPECT_EQ(three.size, INITIAL_SIZE);
    EXPECT_TRUE(f.state->content_bounds.get()->visible) << "the record is tab 2's";

    ASSERT_TRUE(show_content_webview(f.app, *f.state, 2, false, 0, 0, 0, 0).has_value());
    EXPECT_EQ(two.position, OFF_SCREEN);
    EXPECT_EQ(two.size.width, 640);
    const auto record = *f.state->content_bounds.get();
    EXPECT_FALSE(record.visible);
    EXPECT_EQ(record.applied_width, 640);
    EXPECT_TRUE(CapturedLog::get().take().empty()) << "hiding writes no log line";
}

TEST(ContentWebviews, CreatingBuildsAnOffScreenBlankWebviewOnceOverTheMainWindow) {
    Fixture f;
    ASSERT_TRUE(create_content_webview(f.app, 7).has_value());
    auto* view = f.app.fake_webview("content-7");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->spec.url, "about:blank");
    EXPECT_EQ(view->position, OFF_SCREEN);
    EXPECT_EQ(view->size, INITIAL_SIZE);
    EXPECT_NE(view->spec.init_script.find("https://newtab.nerim.invalid/newtab?u="), std::string::npos);
    EXPECT_EQ(f.app.webview_parents().at("content-7"), "main");

    ASSERT_TRUE(show_content_webview(f.app, *f.state, 7, true, 0, 76, 100, 100).has_value());
    ASSERT_TRUE(create_content_webview(f.app, 7).has_value());
    EXPECT_EQ(f.app.fake_webview("content-7"), view) << "the second create changes nothing";
    EXPECT_EQ(view->position, (platform::LogicalPosition{0, 76}));
}

TEST(ContentWebviews, CreatingFailsWithoutAMainWindowOrWithTheShellsText) {
    Fixture f;
    f.app.add_webview_failure = "the web engine is gone";
    EXPECT_EQ(create_content_webview(f.app, 1).error(), "the web engine is gone");
    f.app.remove_main_window();
    EXPECT_EQ(create_content_webview(f.app, 1).error(), "main window not found");
}

TEST(ContentWebviews, ATabWithoutAWebviewIsNotFoundExceptWhenDestroyed) {
    Fixture f;
    const std::string text = "content webview content-3 not found";
    EXPECT_EQ(navigate_content_webview(f.app, 3, "https://a.test/").error(), text);
    EXPECT_EQ(show_content_webview(f.app, *f.state, 3, true, 0, 0, 1, 1).error(), text);
    EXPECT_EQ(show_content_webview(f.app, *f.state, 3, false, 0, 0, 1, 1).error(), text);
    EXPECT_EQ(resize_content_webview(f.app, *f.state, 3, 0, 0, 1, 1).error(), text);
    EXPECT_EQ(focus_content_webview(f.app, 3).error(), text);
    EXPECT_TRUE(destroy_content_webview(f.app, 3).has_value());
    EXPECT_FALSE(f.state->content_bounds.get().has_value());
}

TEST(ContentWebviews, DestroyingFreesTheLabelForAFreshWebview) {
    Fixture f;
    auto& first = f.created(4);
    ASSERT_TRUE(navigate_content_webview(f.app, 4, "https://a.test/").has_value());
    ASSERT_TRUE(destroy_content_webview(f.app, 4).has_value());
    EXPECT_EQ(f.app.fake_webview("content-4"), nullptr);
    auto& second = f.created(4);
    EXPECT_TRUE(second.calls().empty());
    (void)first;
    f.app.close_webview_failure = "cannot close";
    EXPECT_EQ(destroy_content_webview(f.app, 4).error(), "cannot close");
}

TEST(ContentWebviews, ATabOpensOnlyWebAddressesAndTheBlankPage) {
    Fixture f;
    auto& view = f.created(1);
    for (const std::string url : {"https://example.com/a?b=c", "http://127.0.0.1:8080/", "about:blank"}) {
        EXPECT_TRUE(navigate_content_webview(f.app, 1, url).has_value()) << url;
        EXPECT_EQ(view.calls().back(), "navigate " + url);
    }
    const auto calls = view.calls().size();
    const std::vector<std::pair<std::string, std::string>> refused{
        {"file:///etc/passwd", "a tab opens only http, https and about:blank addresses, not file:"},
        {"nerim://app/index.html", "a tab opens only http, https and about:blank addresses, not nerim:"},
        {"example.com/page", "relative URL without a base"},
        {"javascript:alert(1)", "a tab opens only http, https and about:blank addresses, not javascript:"},
    };
    for (const auto& [url, text] : refused) EXPECT_EQ(navigate_content_webview(f.app, 1, url).error(), text) << url;
    EXPECT_EQ(view.calls().size(), calls) << "nothing refused reached the webview";
    view.navigate_failure = "engine says no";
    EXPECT_EQ(navigate_content_webview(f.app, 1, "https://a.test/").error(), "engine says no");
}

struct SentinelCase {
    std::string url;
    bool sentinel;
    std::optional<std::string> target;
};

TEST(ContentWebviews, TheSentinelHostIsCancelledAndItsFirstUValueOpened) {
    const std::vector<SentinelCase> cases{
        {"https://newtab.nerim.invalid/newtab?u=https%3A%2F%2Fa.test%2Fx%3Fy%3D1", true, "https://a.test/x?y=1"},
        {"https://newtab.nerim.invalid/newtab", true, std::nullopt},
        {"https://newtab.nerim.invalid/newtab?v=1&u=https%3A%2F%2Ffirst.test%2F&u=https%3A%2F%2Fsecond.test%2F", true,
         "https://first.test/"},
        {"http://newtab.nerim.invalid/other?u=http%3A%2F%2Fa.test%2F", true, "http://a.test/"},
        {"https://example.com/newtab?u=https%3A%2F%2Fa.test%2F", false, std::nullopt},
        {"https://sub.newtab.nerim.invalid/newtab?u=x", false, std::nullopt},
        // Read as the engine reads them: in a web address "\" is "/", so the first goes to
        // evil.example and the second to the sentinel host, although curl's URL parser takes what
        // comes before "\@" for a user name; and host names are case-blind.
        {"https://evil.example\\@newtab.nerim.invalid/newtab?u=https%3A%2F%2Fa.test%2F", false, std::nullopt},
        {"https://newtab.nerim.invalid\\@evil.example/newtab?u=https%3A%2F%2Fa.test%2F", true, "https://a.test/"},
        {"https://NewTab.Nerim.Invalid/newtab?u=https%3A%2F%2Fa.test%2F", true, "https://a.test/"},
    };
    for (const auto& c : cases) {
        Fixture f;
        CapturedLog::get().take();
        EXPECT_EQ(on_content_navigation(f.app, 5, {c.url, true}), !c.sentinel) << c.url;
        const auto emitted = f.emitted();
        if (c.target) {
            ASSERT_EQ(emitted.size(), 1u) << c.url;
            EXPECT_EQ(emitted[0].event, "open-url");
            EXPECT_EQ(emitted[0].payload, nlohmann::json(*c.target));
            EXPECT_EQ(CapturedLog::get().take(" INFO "),
                      std::vector<std::string>{"INFO nerim::content_webviews: New-window request from tab 5 -> " +
                                               *c.target});
        } else {
            EXPECT_TRUE(emitted.empty()) << c.url;
        }
    }
    // The query is read as form data: "+" is a space.
    EXPECT_EQ(parse_sentinel("http://newtab.nerim.invalid/other?u=a+b%20c")->target, "a b c");
}

// A page opens a tab only by the user's own action and only for a web address, whichever way
// it asks: the sentinel navigation of the page script or the engine's own new-window request.
TEST(ContentWebviews, APageOpensATabOnlyByTheUsersOwnActionAndOnlyForAWebAddress) {
    const auto sentinel = [](std::string_view target) {
        std::string encoded;
        for (const unsigned char c : target) encoded += std::isalnum(c) ? std::string(1, c) : fmt::format("%{:02X}", c);
        return "https://newtab.nerim.invalid/newtab?u=" + encoded;
    };
    const struct {
        std::string target;
        bool gesture;
        bool opened;
    } cases[] = {
        {"https://a.test/x", true, true},
        {"http://a.test/", true, true},
        {"https://a.test/x", false, false},
        {"javascript:alert(1)", true, false},
        {"file:///etc/passwd", true, false},
        {"nerim://app/index.html", true, false},
        {"about:blank", true, false},
        {"data:text/html,hi", true, false},
        {"", true, false},
    };
    for (const auto& c : cases) {
        for (const bool via_sentinel : {true, false}) {
            Fixture f;
            if (via_sentinel) {
                EXPECT_FALSE(on_content_navigation(f.app, 2, {sentinel(c.target), c.gesture})) << c.target;
            } else {
                on_new_window_request(f.app, 2, {c.target, c.gesture});
            }
            const auto emitted = f.emitted();
            ASSERT_EQ(emitted.size(), c.opened ? 1u : 0u) << c.target << (via_sentinel ? " (sentinel)" : " (engine)");
            if (c.opened) {
                EXPECT_EQ(emitted[0].payload, nlohmann::json(c.target));
            }
        }
    }
    Fixture f;
    CapturedLog::get().take();
    on_new_window_request(f.app, 2, {"https://a.test/", false});
    on_new_window_request(f.app, 2, {"file:///etc/passwd", true});
    EXPECT_EQ(CapturedLog::get().take(" nerim::content_webviews: "),
              (std::vector<std::string>{
                  "DEBUG nerim::content_webviews: New-window request from tab 2 dropped: not the user's own action",
                  "DEBUG nerim::content_webviews: New-window request from tab 2 dropped: not a web address"}));
}

// Local files, the engine's compiled-in resources and the shell page's own origin are refused
// in every frame by the webview's own policy; what web pages make of their own is theirs.
TEST(ContentWebviews, NoFrameLoadsTheProgramsOwnFiles) {
    const struct {
        std::string url;
        bool allowed;
    } cases[] = {
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"resource:///org/gtk/libgtk/theme/Adwaita/gtk-contained.css", false},
        {"nerim://app/index.html", false},
        {"Nerim://app/", false},
        {"https://a.test/", true},
        {"http://a.test/", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"blob:https://a.test/0b9c4d7e-2f57-4a0e-9d1d-5f5a3c3a7b11", true},
        {"data:text/html,<p>hi</p>", true},
    };
    for (const auto& c : cases) {
        Fixture f;
        for (const bool gesture : {false, true})
            EXPECT_EQ(on_content_navigation(f.app, 3, {c.url, gesture}), c.allowed) << c.url;
        EXPECT_TRUE(f.emitted().empty()) << c.url;
    }
    CapturedLog::get().take();
    Fixture f;
    on_content_navigation(f.app, 3, {"file:///etc/passwd", true});
    EXPECT_EQ(CapturedLog::get().take(" nerim::content_webviews: "),
              std::vector<std::string>{
                  "DEBUG nerim::content_webviews: Content webview tab 3 refused to load file:///etc/passwd"});
}

TEST(ContentWebviews, FocusingGivesTheTabsPageTheKeyboard) {
    Fixture f;
    ASSERT_TRUE(create_content_webview(f.app, 5).has_value());
    ASSERT_TRUE(focus_content_webview(f.app, 5).has_value());
    EXPECT_EQ(f.app.fake_webview("content-5")->calls().back(), "focus");
}

// The page's own menu: the shell page carries out Back, Forward and Reload for the tab.
TEST(ContentWebviews, APagesMenuHandsBackForwardAndReloadToTheShellPage) {
    Fixture f;
    ASSERT_TRUE(create_content_webview(f.app, 6).has_value());
    const auto& spec = f.app.fake_webview("content-6")->spec;
    ASSERT_TRUE(spec.on_history_command);
    for (const auto command : {HistoryCommand::Back, HistoryCommand::Forward, HistoryCommand::Reload})
        spec.on_history_command(command);
    std::vector<std::string> sent;
    for (const auto& e : f.emitted()) sent.push_back(e.event + " " + e.payload.dump());
    EXPECT_EQ(sent, (std::vector<std::string>{R"(content-history-command {"command":"back","tab_id":6})",
                                              R"(content-history-command {"command":"forward","tab_id":6})",
                                              R"(content-history-command {"command":"reload","tab_id":6})"}));
}

// A file the page led to that would be saved: nothing is, the log says so without the address's
// password, and the page shows the words, the address carried as an inert string literal.
TEST(ContentWebviews, ARefusedDownloadIsLoggedAndToldOnThePage) {
    Fixture f;
    ASSERT_TRUE(create_content_webview(f.app, 8).has_value());
    const auto& spec = f.app.fake_webview("content-8")->spec;
    ASSERT_TRUE(spec.on_download_refused);
    CapturedLog::get().take();
    spec.on_download_refused("https://bob:pw@shop.com/a\"b'</script>.zip");
    EXPECT_EQ(
        CapturedLog::get().take(" INFO "),
        std::vector<std::string>{
            "INFO nerim::content_webviews: Content webview tab 8 did not download https://shop.com/a\"b'</script>.zip: "
            "NERIM does not download files"});
    const auto calls = f.app.fake_webview("content-8")->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_THAT(calls.back(),
                ::testing::HasSubstr(
                    R"(notice.textContent = "NERIM does not download files: https://shop.com/a\"b'</script>.zip";)"));
    EXPECT_THAT(calls.back(), ::testing::Not(::testing::HasSubstr("bob")));
    EXPECT_TRUE(f.emitted().empty()) << "the shell page is not involved";
}

TEST(ContentWebviews, PageLoadsReportTheTabAndAddressAndAFinishedPageItsTitle) {
    Fixture f;
    on_content_page_load(f.app, 9, "https://user:secret@a.test/page", PageLoad::Started);
    on_content_page_load(f.app, 9, "https://user:secret@a.test/page", PageLoad::Finished, "A \"quoted\" title");
    on_content_page_load(f.app, 9, "https://a.test/untitled", PageLoad::Finished);
    const auto emitted = f.emitted();
    ASSERT_EQ(emitted.size(), 3u);
    EXPECT_EQ(emitted[0].event, "content-url-changed");
    EXPECT_EQ(emitted[0].payload.dump(), R"({"tab_id":9,"url":"https://user:secret@a.test/page"})");
    EXPECT_EQ(emitted[1].event, "content-page-loaded");
    EXPECT_EQ(
        emitted[1].payload,
        (nlohmann::json{{"tab_id", 9}, {"url", "https://user:secret@a.test/page"}, {"title", "A \"quoted\" title"}}));
    EXPECT_EQ(emitted[2].payload,
              (nlohmann::json{{"tab_id", 9}, {"url", "https://a.test/untitled"}, {"title", nullptr}}));
    EXPECT_EQ(
        CapturedLog::get().take(" INFO "),
        std::vector<std::string>{"INFO nerim::content_webviews: Content webview tab 9 loaded: https://a.test/page"});
}

TEST(ContentWebviews, TheCommandTableRunsTheBodiesAndAnswersAtOnce) {
    commands::testing::Calls calls;
    auto created = calls.call("create_content_webview", nlohmann::json{{"tabId", 6}});
    ASSERT_EQ(created.answers.size(), 1u);
    EXPECT_TRUE(created.answers[0].ok);
    EXPECT_EQ(created.answers[0].value, nullptr);
    auto shown =
        calls.call("show_content_webview",
                   commands::testing::parse(R"({"tabId":6,"visible":true,"x":0,"y":76,"width":1024,"height":692})"));
    EXPECT_TRUE(shown.answers.at(0).ok);
    EXPECT_EQ(calls.state->content_bounds.get()->applied_height, 768 - 76);
    auto missing = calls.call("navigate_content_webview", nlohmann::json{{"tabId", 8}, {"url", "https://a.test/"}});
    EXPECT_FALSE(missing.answers.at(0).ok);
    EXPECT_EQ(missing.answers.at(0).value, "content webview content-8 not found");
}

}  // namespace
}  // namespace nerim::content_webviews
