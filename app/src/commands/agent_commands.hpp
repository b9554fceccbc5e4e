// The bodies of the agent commands: an agent's name to its card, the A2A card and message, and
// the MCP tools with their sessions.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <type_traits>

#include "agent/a2a.hpp"
#include "agent/agent_error.hpp"
#include "agent/card_resolution.hpp"
#include "agent/mcp_tools.hpp"
#include "commands/outcome.hpp"
#include "net/runtime.hpp"

namespace nerim::state {
struct AppState;
}

namespace nerim::agent {

// A failed agent request rejects the page's call with the error's object, not with a text.
commands::Failure to_failure(const AgentError& error);

// An agent request that failed in a way no step foresaw: most likely an answer it could not read.
AgentError fault_error(std::type_identity<AgentError>, std::string text);

}  // namespace nerim::agent

namespace nerim::commands {

net::Task<std::expected<agent::AgentCardResult, std::string>> resolve_agent_card(state::AppState& state,
                                                                                 std::string domain, bool force);

net::Task<agent::AgentResult<agent::AgentCardSummary>> agent_a2a_card(state::AppState& state, std::string url);

net::Task<agent::AgentResult<agent::A2aSendResult>> agent_a2a_send(state::AppState& state, std::string url,
                                                                   std::string text,
                                                                   std::optional<std::string> skill_id);

net::Task<agent::AgentResult<agent::McpToolList>> agent_mcp_list_tools(state::AppState& state, std::string url);

net::Task<agent::AgentResult<agent::McpCallResult>> agent_mcp_call_tool(state::AppState& state, std::string url,
                                                                        std::string name, nlohmann::json arguments);

// Forgets the session of the endpoint under any spelling of its URL (the key the tool commands
// store it under); a text that is no usable endpoint forgets nothing. True when one was forgotten.
bool agent_mcp_reset_session(state::AppState& state, const std::string& url);

}  // namespace nerim::commands
