// The main window brought back under a real window manager: reset to its default size and
// place, rescued when moved off every monitor, and the start's reset request served once by the
// page's visibility check. Each test process runs its own X server and window manager, so that
// moving windows around disturbs no other suite.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "gtk_kit.hpp"
#include "platform/gtk/gtk_platform.hpp"
#include "state/app_state.hpp"
#include "window_placement/placement.hpp"

// Last: the X11 headers behind it define macros (None, Bool) that other headers use as names.
#include <gdk/gdkx.h>

namespace nerim::window_placement {
namespace {

using platform::Position;
using platform::Size;

using gtk_test::PrivateDisplay;

class WindowPlacementTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // GTK opens one display per process; one opened by another suite cannot be swapped.
        if (gdk_display_get_default()) return;
        display_ = new PrivateDisplay;
        if (!display_->start(/*window_manager=*/true)) return;
        gtk_test::ensure_gtk();
        gtk_test::run_until(
            [] { return std::string(gdk_x11_screen_get_window_manager_name(gdk_screen_get_default())) != "unknown"; });
        state_ = state::AppState::create().release();
        int argc = 0;
        char** argv = nullptr;
        auto built = platform::gtk::GtkPlatform::build(argc, argv, [](commands::Call call) {
            return commands::invoke_handler(std::move(call), commands::Shell{*app_, *state_});
        });
        if (built) app_ = built->release();
    }

    // The X server and the window manager end with the suite; the process ends right after.
    static void TearDownTestSuite() {
        delete display_;
        display_ = nullptr;
    }

    void SetUp() override {
        if (!app_) GTEST_SKIP() << "needs a display of its own: run this suite in a process of its own (ctest does)";
        main_ = app_->window("main");
        ASSERT_NE(main_, nullptr);
    }

    bool settled_at(Position position, Size size) {
        return gtk_test::run_until([&] { return main_->outer_position() == position && main_->outer_size() == size; },
                                   std::chrono::seconds(5));
    }

    void place(Position position, Size size) {
        main_->set_logical_size({static_cast<double>(size.width), static_cast<double>(size.height)});
        main_->set_position(position);
        ASSERT_TRUE(settled_at(position, size)) << where();
    }

    std::string where() {
        const auto p = main_->outer_position();
        const auto s = main_->outer_size();
        return p && s ? fmt::format("window at {},{} size {}x{}", p->x, p->y, s->width, s->height) : "unreadable";
    }

    // Calls a command of the page the way the bridge does; answers its JSON text.
    std::string invoke(const std::string& name) {
        std::optional<std::string> answer;
        commands::invoke_handler(
            {name, nlohmann::json::object(),
             [&](bool ok, commands::Value value) { answer = (ok ? "ok " : "error ") + value.dump(); }},
            commands::Shell{*app_, *state_});
        gtk_test::run_until([&] { return answer.has_value(); });
        return answer.value_or("no answer");
    }

    static inline PrivateDisplay* display_ = nullptr;
    static inline state::AppState* state_ = nullptr;
    static inline platform::gtk::GtkPlatform* app_ = nullptr;
    platform::Window* main_ = nullptr;
};

TEST_F(WindowPlacementTest, ResetBringsTheWindowBackTo1024By768CentredOnTheScreen) {
    place({10, 10}, {800, 600});
    reset_main_window(*app_);
    EXPECT_TRUE(settled_at({128, 128}, {1024, 768})) << where();
}

TEST_F(WindowPlacementTest, AWindowMovedOffEveryMonitorIsRescuedAndAReachableOneStays) {
    // The window manager keeps a few columns of a window on the screen; 80 are too few to grab.
    place({-720, 100}, {800, 600});
    ensure_window_on_screen(*app_);
    EXPECT_TRUE(settled_at({128, 128}, {1024, 768})) << where();

    place({-690, 10}, {800, 600});  // 110 pixels of its width still on the screen
    ensure_window_on_screen(*app_);
    gtk_test::run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(settled_at({-690, 10}, {800, 600})) << where();
}

TEST_F(WindowPlacementTest, TheStartsResetRequestIsServedByTheFirstVisibilityCheckOnly) {
    reset_window_requested.store(true);
    place({10, 10}, {800, 600});
    EXPECT_EQ(invoke("ensure_window_visible"), "ok null");
    EXPECT_TRUE(settled_at({128, 128}, {1024, 768})) << where();

    place({10, 10}, {800, 600});
    EXPECT_EQ(invoke("ensure_window_visible"), "ok null");
    gtk_test::run_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(settled_at({10, 10}, {800, 600})) << where();
}

}  // namespace
}  // namespace nerim::window_placement
