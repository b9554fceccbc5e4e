// Bringing the main window back, against the recording platform: the on-screen geometry, the
// order of the window operations and the reset request served once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/captured_log.hpp"
#include "platform/fake.hpp"
#include "window_placement/placement.hpp"

namespace nerim::window_placement {

// Checks the recovery of a lost window in two layers: first the plain geometry of reachable_on and
// to_string, then the functions that focus, reset or check the main window of a fake platform,
// which records each window operation as text. Expected records are built from FOCUS and
// reset_calls, so the order of operations is compared as well as their presence. The fixture
// clears the log capture and the process-wide reset flag before each test.
void PrintTo(const Rect& rect, std::ostream* out) { *out << to_string(rect); }

namespace {

using platform::FakePlatform;
using platform::Monitor;
using testkit::CapturedLog;
using Calls = std::vector<std::string>;

// Takes the full bounds and the work area separately, since the code under test uses both. The
// casts narrow to the platform's 32-bit fields: x and y may be negative, widths and heights may
// not.
Monitor monitor(Rect full, Rect work) {
    return Monitor{"test",
                   {static_cast<std::int32_t>(full.x), static_cast<std::int32_t>(full.y)},
                   {static_cast<std::uint32_t>(full.w), static_cast<std::uint32_t>(full.h)},
                   {static_cast<std::int32_t>(work.x), static_cast<std::int32_t>(work.y)},
                   {static_cast<std::uint32_t>(work.w), static_cast<std::uint32_t>(work.h)},
                   1.0};
}

// The pin is set and then cleared, so the window is raised but does not stay above the others.
const Calls FOCUS{"show", "set_focus", "set_always_on_top true", "set_always_on_top false"};

// The calls a reset makes, in order. The position is absent when no primary monitor is known; when
// present it comes before "center", so the centring follows the move to that monitor.
Calls reset_calls(std::optional<std::string> position) {
    Calls calls{"unmaximize", "unminimize", "set_logical_size 1024x768"};
    if (position) calls.push_back(*position);
    calls.push_back("center");
    calls.insert(calls.end(), FOCUS.begin(), FOCUS.end());
    return calls;
}

TEST(Reachable, AWindowNeeds100PixelsOfWidthAnd20OfItsTop40RowsInsideOneWorkArea) {
    // A 1920 x 1080 monitor whose bottom 40 rows are a taskbar, beside a second one on the right.
    const std::vector<Rect> areas{{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}};
    struct Case {
        const char* what;
        Rect window;
        // The work area expected to hold the window, or nullopt when it counts as unreachable.
        std::optional<Rect> on;
    };
    // The pairs sit on either side of each limit. At x = -740 a window 800 wide shows 60 pixels,
    // too few; at -700 it shows exactly 100. At y = -25 only 15 of the top 40 rows are inside, at
    // -20 the required 20 are. When two areas qualify the earlier one wins: 120 pixels on the
    // first beat 680 on the second. A window 10 rows high passes with all 10 inside but not with
    // 5. The last width exceeds a signed 32-bit integer, so the sums need a wider type.
    const std::vector<Case> cases{
        {"well inside the first", {100, 100, 800, 600}, areas[0]},
        {"left 60 pixels on the first", {-740, 100, 800, 600}, std::nullopt},
        {"left 100 pixels on the first", {-700, 100, 800, 600}, areas[0]},
        {"top 25 pixels above the work area", {100, -25, 800, 600}, std::nullopt},
        {"top 20 pixels above the work area", {100, -20, 800, 600}, areas[0]},
        {"over the taskbar only", {100, 1045, 800, 600}, std::nullopt},
        {"top strip just above the taskbar", {100, 1020, 800, 600}, areas[0]},
        {"spanning both, 20 pixels on the first", {1900, 100, 800, 600}, areas[1]},
        {"spanning both, 120 pixels on the first", {1800, 100, 800, 600}, areas[0]},
        {"on the second only", {2000, 500, 800, 600}, areas[1]},
        {"below every monitor", {100, 5000, 800, 600}, std::nullopt},
        {"a window 10 rows high, all of them inside", {100, 100, 800, 10}, areas[0]},
        {"a window 10 rows high, half of them inside", {100, -5, 800, 10}, std::nullopt},
        {"far off at the extremes of 32 bits",
         {-2147483648LL, -2147483648LL, 4294967295LL, 4294967295LL},
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(reachable_on(c.window, areas), c.on) << c.what;
    // With no work areas at all, even a window in an ordinary place is unreachable.
    EXPECT_EQ(reachable_on({100, 100, 800, 600}, {}), std::nullopt);
}

TEST(Reachable, RectanglesReadAsTheLogLinesWriteThem) {
    const std::vector<Rect> areas{{0, 0, 1920, 1040}, {-1280, 0, 1280, 1024}};
    EXPECT_EQ(to_string(Rect{10, 20, 1024, 768}), "Rect { x: 10, y: 20, w: 1024, h: 768 }");
    EXPECT_EQ(to_string(areas), "[Rect { x: 0, y: 0, w: 1920, h: 1040 }, Rect { x: -1280, y: 0, w: 1280, h: 1024 }]");
    EXPECT_EQ(to_string(std::vector<Rect>{}), "[]");
}

class PlacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        CapturedLog::get().take();
        // The flag is shared by the whole process, so a value left by another test would turn a
        // plain check into a reset.
        reset_window_requested.store(false);
        app_.monitors = std::vector<Monitor>{monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040})};
        // The value is an optional inside a Result: the query itself can fail, or succeed and find
        // no primary monitor.
        app_.primary = std::optional<Monitor>{monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040})};
    }
    void TearDown() override { reset_window_requested.store(false); }

    // Valid only while the fake still has its main window, so not after remove_main_window().
    platform::FakeWindow& main() { return *app_.main_window(); }

    FakePlatform app_;
};

TEST_F(PlacementTest, FocusUnminimisesOnlyAMinimisedWindowAndPinsItOnTopJustOnce) {
    focus_window(main());
    EXPECT_EQ(main().calls(), FOCUS);

    FakePlatform minimised;
    minimised.main_window()->minimized = true;
    focus_window(*minimised.main_window());
    Calls expected{"unminimize"};
    expected.insert(expected.end(), FOCUS.begin(), FOCUS.end());
    EXPECT_EQ(minimised.main_window()->calls(), expected);

    FakePlatform unknown;
    // A failed query counts as "not minimised": the window is still shown and raised, without an
    // unminimize call.
    unknown.main_window()->minimized = std::unexpected("no answer");
    focus_window(*unknown.main_window());
    EXPECT_EQ(unknown.main_window()->calls(), FOCUS);
}

TEST_F(PlacementTest, ResetPutsTheWindowAtItsDefaultSizeOnThePrimaryMonitorCentredAndInFront) {
    // The full bounds start at 1920,0 and the work area at 1920,30, so the expected position shows
    // that the reset uses the full bounds.
    app_.primary = std::optional<Monitor>{monitor({1920, 0, 1280, 1024}, {1920, 30, 1280, 994})};
    reset_main_window(app_);
    EXPECT_EQ(main().calls(), reset_calls("set_position 1920,0"));
    EXPECT_EQ(CapturedLog::get().take(),
              std::vector<std::string>{"INFO nerim::window_placement: window: reset to default size, centered"});
}

TEST_F(PlacementTest, ResetWithoutAPrimaryMonitorStillResizesCentresAndRaises) {
    // Covers both ways of having no primary monitor, an empty answer and a failed query. Either
    // one drops only the set_position step.
    for (auto primary : {platform::Result<std::optional<Monitor>>(std::optional<Monitor>{}),
                         platform::Result<std::optional<Monitor>>(std::unexpected("no display"))}) {
        FakePlatform app;
        app.primary = primary;
        reset_main_window(app);
        EXPECT_EQ(app.main_window()->calls(), reset_calls(std::nullopt));
    }
}

TEST_F(PlacementTest, WithoutAMainWindowNothingHappensAndNothingIsLogged) {
    app_.remove_main_window();
    reset_main_window(app_);
    ensure_window_on_screen(app_);
    // Even a pending request must do nothing without a window. TearDown clears the flag, so it
    // cannot reach the next test.
    reset_window_requested.store(true);
    ensure_window_visible(app_);
    EXPECT_TRUE(CapturedLog::get().take().empty());
}

TEST_F(PlacementTest, AWindowOffEveryMonitorIsResetWithAWarningNamingTheGeometry) {
    // The right edge is at -740 + 800 = 60, so a strip is still visible but narrower than the 100
    // pixels needed; the window is treated as lost.
    main().position = platform::Position{-740, 100};
    main().size = platform::Size{800, 600};
    ensure_window_on_screen(app_);
    EXPECT_EQ(main().calls(), reset_calls("set_position 0,0"));
    EXPECT_EQ(CapturedLog::get().take(),
              (std::vector<std::string>{
                  "WARN nerim::window_placement: window: Rect { x: -740, y: 100, w: 800, h: 600 } is off every "
                  "monitor [Rect { x: 0, y: 0, w: 1920, h: 1040 }]; resetting",
                  "INFO nerim::window_placement: window: reset to default size, centered"}));
}

TEST_F(PlacementTest, AReachableWindowIsLeftWhereItIs) {
    // Exactly 100 pixels remain on the monitor, the smallest width that still counts as reachable.
    main().position = platform::Position{-700, 100};
    main().size = platform::Size{800, 600};
    ensure_window_on_screen(app_);
    EXPECT_TRUE(main().calls().empty());
}

TEST_F(PlacementTest, MaximisedMinimisedOrUnreadableWindowsAreNeverMoved) {
    struct Case {
        const char* what;
        std::function<void(FakePlatform&)> arrange;
    };
    // Each entry alone must be enough to stop the check. An empty monitor list counts as not
    // knowing where the screens are, not as proof that the window is off them.
    const std::vector<Case> cases{
        {"maximised", [](FakePlatform& a) { a.main_window()->maximized = true; }},
        {"minimised", [](FakePlatform& a) { a.main_window()->minimized = true; }},
        {"position unreadable", [](FakePlatform& a) { a.main_window()->position = std::unexpected("x"); }},
        {"size unreadable", [](FakePlatform& a) { a.main_window()->size = std::unexpected("x"); }},
        {"monitors unreadable", [](FakePlatform& a) { a.monitors = std::unexpected("x"); }},
        {"no monitors", [](FakePlatform& a) { a.monitors = std::vector<Monitor>{}; }},
    };
    for (const auto& c : cases) {
        FakePlatform app;
        app.monitors = app_.monitors;
        // Far off every monitor, so the window would be reset but for the state that arrange()
        // sets next. This must come before arrange(), which may replace the position with an
        // error.
        app.main_window()->position = platform::Position{-5000, -5000};
        c.arrange(app);
        ensure_window_on_screen(app);
        EXPECT_TRUE(app.main_window()->calls().empty()) << c.what;
    }
    EXPECT_TRUE(CapturedLog::get().take().empty());
}

TEST_F(PlacementTest, AFailedMaximisedQueryDoesNotStopTheCheck) {
    // Unlike an unreadable position or size, an unreadable maximised state does not end the check;
    // the window is handled as not maximised.
    main().maximized = std::unexpected("no answer");
    main().position = platform::Position{-5000, 0};
    ensure_window_on_screen(app_);
    EXPECT_EQ(main().calls(), reset_calls("set_position 0,0"));
}

TEST_F(PlacementTest, TheResetRequestIsServedByTheFirstVisibilityCheckOnly) {
    reset_window_requested.store(true);
    ensure_window_visible(app_);
    EXPECT_EQ(main().calls(), reset_calls("set_position 0,0"));
    EXPECT_FALSE(reset_window_requested.load());

    ensure_window_visible(app_);  // on screen: only checked
    // The fake keeps all calls since its creation, so an unchanged list means that the second
    // check added none.
    EXPECT_EQ(main().calls(), reset_calls("set_position 0,0"));
}

}  // namespace
}  // namespace nerim::window_placement
