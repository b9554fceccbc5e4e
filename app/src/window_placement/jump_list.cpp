/*
 * Builds the two launcher tasks and hands them to the platform layer in one call, logging the
 * outcome either way.
 */
#include "window_placement/jump_list.hpp"

#include "log/log.hpp"

namespace nerim::window_placement::jump_list {

std::vector<platform::LaunchTask> window_tasks() {
    return {
        {"bring-to-front", "Bring to front", "--bring-to-front", "Bring the NERIM window in front of other windows"},
        {"reset-window", "Reset window", "--reset-window",
         "Move the NERIM window back to the main screen at its default size"},
    };
}

void register_jump_list(platform::Platform& app) {
    // The return inside this branch keeps the success line from being logged after a failure; the
    // caller gets no sign of it.
    if (auto set = app.set_launch_tasks(window_tasks()); !set) {
        log::warn("nerim::window_placement", "jump list: could not add window tasks: {}", set.error());
        return;
    }
    log::info("nerim::window_placement::jump_list", "jump list: Bring to front and Reset window tasks registered");
}

}  // namespace nerim::window_placement::jump_list
