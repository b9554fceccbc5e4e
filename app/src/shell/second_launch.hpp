// What the running instance does when the program is started again: open the Markdown file
// the new launch named, reset the window's placement, or come to the front.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/platform.hpp"

namespace nerim::state { struct AppState; }

namespace nerim {

// The first argument after the program path whose extension is a Markdown one (md, mkd, mdwn,
// mdown, mdtext, markdown; any letter case), unchanged.
std::optional<std::string> find_markdown_arg(std::span<const std::string> args);

// Keeps the path for the page (until it takes it), tells a running page at once and raises
// the main window.
void open_markdown_in_ui(platform::Platform& app, state::AppState* state, const std::string& path);

// The single-instance guard's callback: `args` are the new launch's arguments, program path
// first; `cwd` is its working directory, against which a relative Markdown path is read.
void on_second_instance(platform::Platform& app, state::AppState* state, std::span<const std::string> args,
                        const std::string& cwd);

}  // namespace nerim
