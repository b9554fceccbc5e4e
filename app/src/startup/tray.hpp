// The tray icon: a left click brings the main window forward; its menu brings it forward,
// resets its placement or quits.
#pragma once

#include <string>

#include "platform/platform.hpp"

namespace nerim {

// Builds the icon and its menu; the window shell's error when it cannot (the caller goes on
// without a tray).
platform::Result<void> build_tray(platform::Platform& app);

// Runs the chosen menu entry; an unknown id does nothing.
void on_tray_menu_event(platform::Platform& app, const std::string& id);

// Raises the main window when the left button is released on the icon; other clicks do nothing.
void on_tray_icon_event(platform::Platform& app, platform::TrayClick click);

}  // namespace nerim
