// The bodies of the agent commands: an agent's name to its card, and the A2A card and message.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "agent/a2a.hpp"
#include "agent/agent_error.hpp"
#include "agent/card_resolution.hpp"
#include "commands/outcome.hpp"
#include "net/runtime.hpp"

namespace nerim::state { struct AppState; }

namespace nerim::agent {

// A failed agent request rejects the page's call with the error's object, not with a text.
commands::Failure to_failure(const AgentError& error);

}  // namespace nerim::agent

namespace nerim::commands {

net::Task<std::expected<agent::AgentCardResult, std::string>> resolve_agent_card(state::AppState& state,
                                                                                 std::string domain, bool force);

net::Task<agent::AgentResult<agent::AgentCardSummary>> agent_a2a_card(state::AppState& state, std::string url);

net::Task<agent::AgentResult<agent::A2aSendResult>> agent_a2a_send(state::AppState& state, std::string url,
                                                                   std::string text,
                                                                   std::optional<std::string> skill_id);

}  // namespace nerim::commands
