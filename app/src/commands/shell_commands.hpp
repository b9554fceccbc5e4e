// The bodies of the shell's own small commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nerim::platform {
class Platform;
}
namespace nerim::state {
struct AppState;
}

namespace nerim::commands {

// F12 and Ctrl+Shift+I reach the page instead of the engine; there are no developer tools to open.
void toggle_devtools(platform::Platform& app);

// The loopback gateway's bound port, none before it is bound.
std::optional<std::uint16_t> gateway_port();

// Hands the page the Markdown path waiting since start-up or a later launch, and empties the slot.
// The paths of launches that came while the page was starting follow, in order, as
// "open-markdown-file" events after this answer.
std::optional<std::string> take_pending_markdown_file(platform::Platform& app, state::AppState& state);

}  // namespace nerim::commands
