// The application's freedesktop desktop entry: how the desktop starts the program and which
// tasks it offers beside the launcher (its Actions).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace nerim::platform::gtk {

// The entry's file name: the application identifier, so that the desktop ties it to the window.
inline constexpr const char* DESKTOP_FILE_NAME = "ai.nerim.browser.desktop";
// The icon's name in the user's icon theme, where the entry's writer puts it.
inline constexpr const char* APP_ICON_NAME = "ai.nerim.browser";

// The entry's text with `tasks` as its Actions, every Exec line starting `executable`.
std::string desktop_entry_text(const std::filesystem::path& executable, const std::vector<LaunchTask>& tasks);

// The user's data directory: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
Result<std::filesystem::path> user_data_home();

// Writes the entry for the running program into <data home>/applications, replacing the one an
// earlier start wrote; the file is never seen half-written. Answers the file's path. The
// application icon goes into the user's icon theme beside it, where it can.
Result<std::filesystem::path> write_desktop_entry(const std::vector<LaunchTask>& tasks);

}  // namespace nerim::platform::gtk
