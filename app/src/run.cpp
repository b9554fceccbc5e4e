// `run`, apart from the set-up steps so that they can be tested without the window shell.
#include <cstdio>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "lib.hpp"
#include "platform/gtk/gtk_platform.hpp"
#include "state.hpp"

namespace nerim {
namespace {

// A start-up step that cannot go on stops the process the way a broken invariant does.
[[noreturn]] void stop(const char* step, const std::string& why) {
    std::fprintf(stderr, "nerim: start-up failed while %s: %s\n", step, why.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace

int run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto state = state::AppState::create();
    if (!state) stop("building the application state", "no state");

    platform::gtk::GtkPlatform* shell = nullptr;
    auto commands = [&shell, &state](commands::Call call) {
        return commands::invoke_handler(std::move(call), commands::Shell{*shell, *state});
    };
    auto built = platform::gtk::GtkPlatform::build(argc, argv, commands);
    if (!built) stop("building the application window", built.error());
    shell = built->get();

    App app{*shell, *state, std::move(args)};
    setup_app(app);
    shell->run();
    return 0;
}

}  // namespace nerim
