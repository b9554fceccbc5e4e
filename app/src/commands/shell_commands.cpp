#include "commands/shell_commands.hpp"

#include "content/gateway.hpp"
#include "state/app_state.hpp"

namespace nerim::commands {

void toggle_devtools(platform::Platform&) {}

std::optional<std::uint16_t> gateway_port() { return content::gateway::gateway_port(); }

std::optional<std::string> take_pending_markdown_file(state::AppState& state) {
    return state.pending_markdown.exchange(std::nullopt);
}

}  // namespace nerim::commands
