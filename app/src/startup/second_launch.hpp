// What the running instance does when the program is started again: open the Markdown file
// the new launch named, reset the window's placement, or come to the front.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/platform.hpp"

namespace nerim::state {
struct AppState;
}

namespace nerim {

// The first argument after the program path whose extension is a Markdown one (md, mkd, mdwn,
// mdown, mdtext, markdown; any letter case), unchanged.
std::optional<std::string> find_markdown_arg(std::span<const std::string> args);

// The Markdown path a launch names (as find_markdown_arg finds it), made absolute against the
// launch's working directory `cwd` (left as it is when `cwd` is empty). Every launch, first or
// second, hands its path on in this form: the running instance has a directory of its own, and a
// tab opened from the path may be reloaded after a restart from anywhere.
std::optional<std::string> markdown_path_of_launch(std::span<const std::string> args, const std::string& cwd);

// Keeps the path for the page (until it takes it), tells a page that has started at once (one
// still starting takes it, behind the paths of the launches before, as it starts) and raises
// the main window.
void open_markdown_in_ui(platform::Platform& app, state::AppState* state, const std::string& path);

// The single-instance guard's callback: `args` are the new launch's arguments, program path
// first; `cwd` is its working directory, against which a relative Markdown path is read.
void on_second_instance(platform::Platform& app, state::AppState* state, std::span<const std::string> args,
                        const std::string& cwd);

}  // namespace nerim
