/*
 * Connects the application's commands to the agent layer: each one takes the shared state, picks
 * the parts its task needs and passes the caller's arguments on. The four panel commands that send
 * requests first write a DEBUG line. These functions are no coroutines, so that line is written at
 * the call, and the task they return does the rest. The session map is passed by reference and
 * must outlive that task.
 */
#include "commands/agent_commands.hpp"

#include "agent/mcp.hpp"
#include "log/log.hpp"
#include "state/app_state.hpp"

namespace nerim::agent {

commands::Failure to_failure(const AgentError& error) { return commands::Failure::object(agent_error_to_json(error)); }

// The unused first parameter carries the error type, so that overload resolution can choose this
// function by the error a command returns.
AgentError fault_error(std::type_identity<AgentError>, std::string text) {
    return protocol(fmt::format("The agent request failed: {}", text));
}

}  // namespace nerim::agent

namespace nerim::commands {
namespace {

constexpr std::string_view LOG_TARGET = "nerim::commands";

std::string skill_for_log(const std::optional<std::string>& skill_id) {
    // The quotes keep an id that reads none apart from a missing id.
    return skill_id ? fmt::format("\"{}\"", *skill_id) : "none";
}

}  // namespace

net::Task<std::expected<agent::AgentCardResult, std::string>> resolve_agent_card(state::AppState& state,
                                                                                 std::string domain, bool force) {
    return agent::resolve_agent_card(state.registry, state.domain_cache, std::move(domain), force);
}

net::Task<agent::AgentResult<agent::AgentCardSummary>> agent_a2a_card(state::AppState& state, std::string url) {
    log::debug(LOG_TARGET, "agent panel: a2a card {}", agent::url_for_log(url));
    return agent::fetch_agent_card(std::move(url), state.agent_profile);
}

net::Task<agent::AgentResult<agent::A2aSendResult>> agent_a2a_send(state::AppState& state, std::string url,
                                                                   std::string text,
                                                                   std::optional<std::string> skill_id) {
    // Has to come before the return, which moves the logged strings away.
    log::debug(LOG_TARGET, "agent panel: a2a message/send @ {} skill={} text={}", agent::url_for_log(url),
               skill_for_log(skill_id), text);
    return agent::send_a2a_message(std::move(url), std::move(text), std::move(skill_id), state.agent_profile);
}

net::Task<agent::AgentResult<agent::McpToolList>> agent_mcp_list_tools(state::AppState& state, std::string url) {
    log::debug(LOG_TARGET, "agent panel: tools/list {}", agent::url_for_log(url));
    return agent::list_mcp_tools(state.mcp_sessions, std::move(url), state.agent_profile);
}

net::Task<agent::AgentResult<agent::McpCallResult>> agent_mcp_call_tool(state::AppState& state, std::string url,
                                                                        std::string name, nlohmann::json arguments) {
    log::debug(LOG_TARGET, "agent panel: tools/call {} @ {} args={}", name, agent::url_for_log(url), arguments.dump());
    return agent::call_mcp_tool(state.mcp_sessions, std::move(url), std::move(name), std::move(arguments),
                                state.agent_profile);
}

bool agent_mcp_reset_session(state::AppState& state, const std::string& url) {
    // The text goes through the same check as in the tool commands, so href() gives the key under
    // which they stored the session, however the URL was spelled.
    const auto endpoint = agent::check_mcp_endpoint(url);
    // False both for a refused URL and for an endpoint with no stored session. After a reset, the
    // next tool command shakes hands again.
    return endpoint && agent::remove_mcp_session(state.mcp_sessions, endpoint->href()).has_value();
}

}  // namespace nerim::commands
