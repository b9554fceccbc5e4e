/*
 * Sets up the tray icon and turns its events into actions on the main window. build_tray registers
 * two callbacks that forward to on_tray_menu_event and on_tray_icon_event. The menu ids are shared
 * constants: the id a menu entry is built with is the one the handler compares, so both sides
 * change together.
 */
#include "startup/tray.hpp"

#include "window_placement/placement.hpp"

namespace nerim {
namespace {

constexpr const char* BRING_TO_FRONT = "tray-bring-to-front";
constexpr const char* RESET_WINDOW = "tray-reset-window";
constexpr const char* QUIT = "tray-quit";
constexpr int LEFT_BUTTON = 1;

void bring_to_front(platform::Platform& app) {
    if (platform::Window* main = app.window("main")) window_placement::focus_window(*main);
}

// Closing the last window ends the application; without one there is nothing to close.
void quit(platform::Platform& app) {
    if (platform::Window* main = app.window("main")) main->close();
    else app.exit(0);
}

}  // namespace

platform::Result<void> build_tray(platform::Platform& app) {
    // Both callbacks hold `app` by reference, so it must outlive the tray.
    platform::Tray tray{
        .id = "main",
        .tooltip = "NERIM",
        .menu = {{BRING_TO_FRONT, "Bring to front"}, {RESET_WINDOW, "Reset window"}, {"", ""}, {QUIT, "Quit NERIM"}},
        .menu_on_left_click = false,
        .on_menu = [&app](const std::string& id) { on_tray_menu_event(app, id); },
        .on_click = [&app](platform::TrayClick click) { on_tray_icon_event(app, click); },
    };
    return app.build_tray(std::move(tray));
}

void on_tray_menu_event(platform::Platform& app, const std::string& id) {
    if (id == BRING_TO_FRONT) bring_to_front(app);
    else if (id == RESET_WINDOW) window_placement::reset_main_window(app);
    else if (id == QUIT) quit(app);
}

void on_tray_icon_event(platform::Platform& app, platform::TrayClick click) {
    // A press arrives with `released` false and is passed over, so one click raises the window
    // once.
    if (click.button == LEFT_BUTTON && click.released) bring_to_front(app);
}

}  // namespace nerim
