// Start-up: `run` builds the application and hands the main thread to the event loop;
// `setup_app` performs the application's own start-up steps once window "main" exists.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace nerim::state {
struct AppState;
}

namespace nerim {

// What the set-up hook is given: the window shell, the managed state, the start arguments (the
// program path first) and the working directory the program was started in.
struct App {
    platform::Platform& platform;
    state::AppState& state;
    std::vector<std::string> args;
    std::string cwd;
};

// True when an argument after the program path is exactly "--reset-window".
bool has_reset_window_switch(std::span<const std::string> args);

void setup_app(App& app);

// The handler of window "main"'s events: a resize or a change of scale asks the page to send
// its content webview's bounds again ("webview-resync"); resizes and moves are also passed on
// as the window's notifications ("window-resized", "window-moved"), which save its placement.
void on_main_window_event(platform::Platform& platform, platform::WindowEvent event);

// The program's main body; returns the process's exit code.
int run(int argc, char** argv);

}  // namespace nerim
