// One MCP session per agent endpoint, kept in memory for the run of the browser: opened with
// the initialize handshake on first use, forgotten when the server rejects it or the user asks
// for a fresh start. Nothing is sent to the server when a session is forgotten.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_error.hpp"
#include "net/locked.hpp"
#include "net/runtime.hpp"

namespace nerim::agent {

struct McpSession {
    std::string protocol_version;             // the server's "protocolVersion", as it came
    std::optional<std::string> session_id;    // the "mcp-session-id" header, when usable
    std::optional<nlohmann::json> server_info;  // the "serverInfo" member, any JSON value
};

// Keyed by the normalised endpoint URL text; callers get copies, the map keeps its own.
using McpSessions = net::Locked<std::map<std::string, McpSession>>;

struct McpClient;

// A copy of the endpoint's session; without one, a fresh handshake (initialize, then the
// initialized notification) whose session is stored once it is complete. Two commands that
// both find none both shake hands, and the later store wins.
net::Task<AgentResult<McpSession>> ensure_mcp_session(McpSessions& sessions, std::string key, const McpClient& client);

// Forgets the session stored under exactly this key, if any.
std::optional<McpSession> remove_mcp_session(McpSessions& sessions, const std::string& key);

// A request failed with the session it carried: the server has forgotten the session when it
// answers 400 or 404 to one that has an id. A command re-initializes once at most.
bool session_rejected(const AgentError& error, const McpSession& used);

// Forgets the rejected session (with a DEBUG line) and opens a new one.
net::Task<AgentResult<McpSession>> reinitialize_mcp_session(McpSessions& sessions, std::string key,
                                                            const McpClient& client, const AgentError& rejection);

}  // namespace nerim::agent
