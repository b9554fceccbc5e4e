// The two tasks the desktop offers beside the launcher: each starts the program again with a
// switch, which the running instance receives as a second launch.
#pragma once

#include <vector>

#include "platform/platform.hpp"

namespace nerim::window_placement::jump_list {

// "Bring to front" (--bring-to-front) above "Reset window" (--reset-window).
std::vector<platform::LaunchTask> window_tasks();

// Replaces the desktop's tasks with the two window tasks; a failure is logged and set-up goes on.
void register_jump_list(platform::Platform& app);

}  // namespace nerim::window_placement::jump_list
