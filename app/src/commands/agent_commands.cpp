#include "commands/agent_commands.hpp"

// GCC 12 misreads Asio's coroutine frame allocator (aligned_alloc paired with its own
// operator delete) as a mismatched pair; the pairing is Asio's and correct.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "log/log.hpp"
#include "state/app_state.hpp"

namespace nerim::agent {

commands::Failure to_failure(const AgentError& error) {
    return commands::Failure::object(agent_error_to_json(error));
}

}  // namespace nerim::agent

namespace nerim::commands {
namespace {

constexpr std::string_view LOG_TARGET = "nerim::commands";

std::string skill_for_log(const std::optional<std::string>& skill_id) {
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
    log::debug(LOG_TARGET, "agent panel: a2a message/send @ {} skill={} text={}", agent::url_for_log(url),
               skill_for_log(skill_id), text);
    return agent::send_a2a_message(std::move(url), std::move(text), std::move(skill_id), state.agent_profile);
}

}  // namespace nerim::commands
