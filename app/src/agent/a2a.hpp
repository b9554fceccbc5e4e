// The Agent-to-Agent (A2A) client: finding and reading an agent's card (an A2A agent card or a
// kiv manifest) into a short summary, and sending one message with JSON-RPC "message/send".
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_error.hpp"
#include "agent/endpoint.hpp"
#include "net/runtime.hpp"
#include "net/url.hpp"

namespace nerim::agent {

// A card body may hold 1 MiB, an answer to a message 8 MiB.
inline constexpr std::size_t CARD_BODY_CAP = std::size_t{1} << 20;
inline constexpr std::size_t MESSAGE_ANSWER_CAP = std::size_t{8} << 20;
// A card is fetched with at most three redirects.
inline constexpr int CARD_MAX_REQUESTS = 4;
// Counted in Unicode scalar values.
inline constexpr std::size_t MESSAGE_MAX_CHARACTERS = 16384;

struct AgentSkill {
    std::string id;  // never empty
    std::optional<std::string> name;
    std::optional<std::string> description;
    bool operator==(const AgentSkill&) const = default;
};

struct AgentCardSummary {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> rpc_url;  // where messages are posted
    std::vector<AgentSkill> skills;
    std::optional<std::string> icon_url;  // always https
    std::string raw_kind;                 // "a2a" or "kiv-manifest"
    std::optional<std::string> card_url;  // the URL that finally served the document
    bool operator==(const AgentCardSummary&) const = default;
};

// Members in field order, absent ones left out.
void to_json(nlohmann::ordered_json& json, const AgentSkill& skill);
void to_json(nlohmann::ordered_json& json, const AgentCardSummary& summary);

// The URL itself, then the origin's "/.well-known/agent-card.json" and "/.well-known/agent.json",
// each once.
std::vector<net::Url> card_url_candidates(const net::Url& url);

// Reads a parsed card document; `card_url` is what relative URLs in it resolve against.
AgentResult<AgentCardSummary> parse_agent_document(const nlohmann::json& document, const net::Url& card_url);

// The text as an absolute URL or else relative to the base, if it passes the endpoint policy.
std::optional<net::Url> resolve_card_url(std::string_view text, const net::Url* base);

// Finds and reads the card behind the URL, trying the candidates one after another and
// following each one's redirects by hand.
net::Task<AgentResult<AgentCardSummary>> fetch_agent_card(std::string url, AgentProfile profile);

struct A2aSendResult {
    std::vector<std::string> texts;  // the agent's reply texts
    nlohmann::json raw;              // the JSON-RPC "result" as received
};

void to_json(nlohmann::ordered_json& json, const A2aSendResult& result);

// "nerim-{milliseconds since 1970}-{n}", n counting the process's messages, so that two
// messages of one millisecond still differ.
std::string next_message_id(std::chrono::system_clock::time_point now);

// The JSON-RPC request body; an empty skill id sends no metadata.
nlohmann::json build_a2a_message_send(std::string_view text, const std::optional<std::string>& skill_id,
                                      std::string message_id);

// The human-readable texts of a message or task result.
std::vector<std::string> a2a_result_texts(const nlohmann::json& result);

// The answer body to a message/send request: the result and its texts, or the failure. Only an
// answer to our request counts: an error may come without its id (the agent could not read ours),
// a result never.
AgentResult<A2aSendResult> read_a2a_send_answer(std::string_view body);

// Sends one message and waits for the one answer.
net::Task<AgentResult<A2aSendResult>> send_a2a_message(std::string url, std::string text,
                                                       std::optional<std::string> skill_id, AgentProfile profile);

}  // namespace nerim::agent
