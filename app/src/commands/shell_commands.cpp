#include "commands/shell_commands.hpp"

#include "content/gateway.hpp"
#include "platform/platform.hpp"
#include "state/app_state.hpp"

namespace nerim::commands {

void toggle_devtools(platform::Platform&) {}

std::optional<std::uint16_t> gateway_port() { return content::gateway::gateway_port(); }

std::optional<std::string> take_pending_markdown_file(platform::Platform& app, state::AppState& state) {
    auto taken = state.pending_markdown.take();
    // Posted, so that the page has this answer before it hears of the later files.
    if (!taken.later.empty()) {
        app.post_to_main([&app, later = std::move(taken.later)] {
            for (const auto& path : later) app.emit("open-markdown-file", path);
        });
    }
    return std::move(taken.first);
}

}  // namespace nerim::commands
