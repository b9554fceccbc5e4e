// The messages of the page half of the bridge, handled as the app's bridge handles them:
// {"kind":"invoke","cmd":...,"args"|"bytes":...} goes to the command dispatcher,
// {"kind":"window","verb":...,"args":...} to a window operation of the main window.
#pragma once

#include <functional>
#include <string>

#include "commands/dispatch.hpp"

namespace nerim::test_host {

// Settles the page's promise: fulfilled (ok) or rejected with the value. Called exactly once.
using Reply = std::function<void(bool ok, commands::Value value)>;

// Call on the main thread. The reply comes now or, for an asynchronous command, later from the
// main thread.
void handle_page_message(const std::string& text, commands::Shell shell, Reply reply);

}  // namespace nerim::test_host
