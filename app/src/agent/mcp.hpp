// The lowest layer of the MCP client over Streamable HTTP: one JSON-RPC request is one POST,
// and its one answer comes back as a JSON body or inside a stream of server-sent events.
// The client only POSTs: no standing GET stream, no resumption, no answers to the server's own
// requests (such a message is matched by its id like any other).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/agent_error.hpp"
#include "agent/mcp_session.hpp"
#include "net/http_client.hpp"
#include "net/runtime.hpp"
#include "net/url.hpp"

namespace nerim::agent {

inline constexpr std::string_view MCP_PROTOCOL_VERSION = "2025-06-18";
inline constexpr std::string_view MCP_CLIENT_NAME = "NERIM";
inline constexpr std::string_view MCP_CLIENT_VERSION = "0.1.22";
// Answer caps: the handshake and tool lists 1 MiB, tool results 8 MiB.
inline constexpr std::size_t MCP_ANSWER_CAP = std::size_t{1} << 20;
inline constexpr std::size_t MCP_CALL_ANSWER_CAP = std::size_t{8} << 20;

// The next id of the process-wide request counter (1, 2, ...); no id is used twice.
std::uint64_t next_mcp_request_id();

// The endpoint policy, and no legacy HTTP+SSE endpoint (a path ending in "/sse").
AgentResult<net::Url> check_mcp_endpoint(std::string_view url);

// One command run's client and the endpoint it talks to.
struct McpClient {
    net::Url url;
    net::HttpClient http;
};

// The agent client profile with the command's total time limit, which bounds each request
// from sending to the end of its answer, a stream included.
McpClient build_mcp_client(net::Url url, std::chrono::milliseconds connect_timeout,
                           std::chrono::milliseconds total_timeout);

// POSTs the body with the session's headers and waits for the status and headers. `cap` bounds
// the answer's body.
net::Task<AgentResult<net::HttpResponse>> mcp_build_request(const McpClient& client, const nlohmann::json& body,
                                                            const McpSession* session, std::size_t cap);

// One request: its result, or the failure.
net::Task<AgentResult<nlohmann::json>> mcp_send(const McpClient& client, std::string method, nlohmann::json params,
                                                const McpSession* session, std::size_t cap);

// The answer to request `id` in a JSON body or an event stream; a stream is read only until it.
net::Task<AgentResult<nlohmann::json>> mcp_read_response(net::HttpResponse response, std::uint64_t id, std::size_t cap);

// One JSON-RPC message judged against request `id`: nothing when it does not answer it,
// else its result or its failure.
std::optional<AgentResult<nlohmann::json>> read_jsonrpc_response(const nlohmann::json& message, std::uint64_t id);

}  // namespace nerim::agent
