#include "startup/tray.hpp"

#include "window_placement/placement.hpp"

namespace nerim {
namespace {

constexpr const char* kBringToFront = "tray-bring-to-front";
constexpr const char* kResetWindow = "tray-reset-window";
constexpr const char* kQuit = "tray-quit";
constexpr int kLeftButton = 1;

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
    platform::Tray tray{
        .id = "main",
        .tooltip = "NERIM",
        .menu = {{kBringToFront, "Bring to front"}, {kResetWindow, "Reset window"}, {"", ""}, {kQuit, "Quit NERIM"}},
        .menu_on_left_click = false,
        .on_menu = [&app](const std::string& id) { on_tray_menu_event(app, id); },
        .on_click = [&app](platform::TrayClick click) { on_tray_icon_event(app, click); },
    };
    return app.build_tray(std::move(tray));
}

void on_tray_menu_event(platform::Platform& app, const std::string& id) {
    if (id == kBringToFront) bring_to_front(app);
    else if (id == kResetWindow) window_placement::reset_main_window(app);
    else if (id == kQuit) quit(app);
}

void on_tray_icon_event(platform::Platform& app, platform::TrayClick click) {
    if (click.button == kLeftButton && click.released) bring_to_front(app);
}

}  // namespace nerim
