// The tray icon and its menu against the recording platform.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake.hpp"
#include "startup/tray.hpp"

namespace nerim {
namespace {

using platform::FakePlatform;
using Calls = std::vector<std::string>;

// One raise of the window as the fake records it; both the menu entry and the click on the icon
// must produce exactly this.
const Calls TRAY_FOCUS{"show", "set_focus", "set_always_on_top true", "set_always_on_top false"};

TEST(Tray, HasTheMainIconWithTooltipAndTheFourEntriesInOrder) {
    FakePlatform app;
    ASSERT_TRUE(build_tray(app));
    ASSERT_TRUE(app.tray);
    EXPECT_EQ(app.tray->id, "main");
    EXPECT_EQ(app.tray->tooltip, "NERIM");
    EXPECT_FALSE(app.tray->menu_on_left_click);
    std::vector<std::pair<std::string, std::string>> menu;
    for (const auto& entry : app.tray->menu) menu.emplace_back(entry.id, entry.label);
    // Ids are compared along with labels because the menu handler is given only the id: a changed
    // id would leave an entry that shows but does nothing.
    EXPECT_EQ(menu, (std::vector<std::pair<std::string, std::string>>{{"tray-bring-to-front", "Bring to front"},
                                                                      {"tray-reset-window", "Reset window"},
                                                                      {"", ""},
                                                                      {"tray-quit", "Quit NERIM"}}));
}

TEST(Tray, ABuildFailureIsHandedBack) {
    FakePlatform app;
    app.tray_failure = "no tray host";
    // The platform's message comes back unchanged as the error of the result, so the caller
    // decides what a missing tray means.
    EXPECT_EQ(build_tray(app).error(), "no tray host");
}

TEST(Tray, MenuEntriesBringToFrontResetAndQuitByTheirExactIds) {
    struct Case {
        std::string id;
        Calls calls;
    };
    // Ids must match to the letter: another case or a trailing blank does nothing. Reset ends with
    // a raise, so a window that was hidden or minimized is also brought into view.
    const std::vector<Case> cases{
        {"tray-bring-to-front", TRAY_FOCUS},
        {"tray-reset-window",
         {"unmaximize", "unminimize", "set_logical_size 1024x768", "center", "show", "set_focus",
          "set_always_on_top true", "set_always_on_top false"}},
        {"tray-quit", {"close"}},
        {"TRAY-QUIT", {}},
        {"tray-quit ", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        FakePlatform app;
        ASSERT_TRUE(build_tray(app));
        app.tray->on_menu(c.id);
        EXPECT_EQ(app.main_window()->calls(), c.calls) << c.id;
        // Holds for tray-quit too: while there is a main window, quitting asks it to close and
        // does not end the application directly.
        EXPECT_EQ(app.exit_code, std::nullopt) << c.id;
    }
}

TEST(Tray, QuitWithoutAMainWindowEndsTheApplicationWithCodeZero) {
    FakePlatform app;
    ASSERT_TRUE(build_tray(app));
    // The window goes away after the tray was built, so the handler has to cope with its absence
    // at the time of the click.
    app.remove_main_window();
    app.tray->on_menu("tray-bring-to-front");
    EXPECT_EQ(app.exit_code, std::nullopt);
    // With no window left to close, quitting has to end the application itself, here with exit
    // code 0.
    app.tray->on_menu("tray-quit");
    EXPECT_EQ(app.exit_code, 0);
}

TEST(Tray, OnlyReleasingTheLeftButtonOnTheIconRaisesTheWindow) {
    struct Case {
        platform::TrayClick click;
        bool raises;
    };
    // Button 1 is the left one. Its press is ignored and its release counts, so a full click
    // raises the window once rather than twice. Releasing button 2 or 3 does nothing.
    const std::vector<Case> cases{{{1, true}, true}, {{1, false}, false}, {{3, true}, false}, {{2, true}, false}};
    for (const auto& c : cases) {
        FakePlatform app;
        ASSERT_TRUE(build_tray(app));
        app.tray->on_click(c.click);
        EXPECT_EQ(app.main_window()->calls(), c.raises ? TRAY_FOCUS : Calls{})
            << c.click.button << (c.click.released ? " up" : " down");
    }
}

}  // namespace
}  // namespace nerim
