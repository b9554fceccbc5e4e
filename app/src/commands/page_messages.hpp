// The messages the shell page's half of the bridge sends, handled the same way wherever the
// page runs: {"kind":"invoke","cmd":...,"args"|"bytes":...} goes to the command dispatcher,
// {"kind":"window","verb":...,"args":...} to one of the window operations the page may use.
#pragma once

#include <functional>
#include <string>

#include "commands/dispatch.hpp"
#include "platform/platform.hpp"

namespace nerim::commands {

// Hands a call to the dispatcher; false when no command has that name.
using CommandHandler = std::function<bool(Call)>;

// Call on the main thread. `answer` settles the page's promise: now, or later for an asynchronous
// command. `window` answers the window operations; null makes them fail.
void handle_page_message(const std::string& text, platform::Window* window, const CommandHandler& commands,
                         const Answer& answer);

}  // namespace nerim::commands
