// The command dispatcher: the one way the shell page reaches the back end.
#pragma once

#include "platform/page_messages.hpp"

namespace nerim::platform {
class Platform;
}
namespace nerim::state {
struct AppState;
}

namespace nerim::commands {

// The dispatcher takes the calls the page's bridge hands over, in the bridge's own types.
using Value = platform::PageValue;

// Fulfils (ok = true) or rejects (ok = false) the page's promise with a JSON value.
// The dispatcher calls it exactly once per handled call, always on the main thread.
using Answer = platform::PageAnswer;

using Payload = platform::PagePayload;

using Call = platform::PageCall;

// What the shell supplies to commands: the application handle and the managed state.
struct Shell {
    platform::Platform& app;
    state::AppState& state;
};

// Matches the name against the command table. Returns false, without answering, when the
// name is no command (the bridge then rejects with "Command {} not found").
bool invoke_handler(Call call, Shell shell);

}  // namespace nerim::commands
