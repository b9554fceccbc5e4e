// The agent panel's MCP tools: every tool of an endpoint across the server's pages, and one
// tool called with an argument object. Both use the endpoint's session and re-initialize once
// when the server has forgotten it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_error.hpp"
#include "agent/endpoint.hpp"
#include "agent/mcp_session.hpp"
#include "net/runtime.hpp"

namespace nerim::agent {

// A listing sends at most 10 requests and keeps at most 200 tools.
inline constexpr int MCP_MAX_LIST_REQUESTS = 10;
inline constexpr std::size_t MCP_MAX_TOOLS = 200;
// Names of 1 to 256 characters (Unicode scalar values).
inline constexpr std::size_t MCP_MAX_TOOL_NAME = 256;
// Arguments of at most 256 KiB as compact JSON text.
inline constexpr std::size_t MCP_MAX_ARGUMENT_BYTES = std::size_t{256} << 10;

struct McpTool {
    std::string name;
    std::optional<std::string> title;
    std::optional<std::string> description;
    nlohmann::json input_schema;
    std::optional<nlohmann::json> output_schema;
    std::optional<nlohmann::json> annotations;
};

struct McpToolList {
    std::optional<nlohmann::json> server;  // the session's server information
    std::string protocol_version;
    std::vector<McpTool> tools;
};

struct McpCallResult {
    std::vector<nlohmann::json> content;
    std::optional<nlohmann::json> structured_content;
    bool is_error = false;  // the tool's own failure; the command still succeeds
};

// Members in field order; absent optional members left out, a null sent by the server kept.
void to_json(nlohmann::ordered_json& json, const McpTool& tool);
void to_json(nlohmann::ordered_json& json, const McpToolList& list);
void to_json(nlohmann::ordered_json& json, const McpCallResult& result);

// One element of a tools/list result, or nothing when it is to be skipped.
std::optional<McpTool> read_mcp_tool(const nlohmann::json& element);

// A tools/call result; never fails.
McpCallResult read_tool_call_result(const nlohmann::json& result);

net::Task<AgentResult<McpToolList>> list_mcp_tools(McpSessions& sessions, std::string url, AgentProfile profile);

net::Task<AgentResult<McpCallResult>> call_mcp_tool(McpSessions& sessions, std::string url, std::string name,
                                                    nlohmann::json arguments, AgentProfile profile);

}  // namespace nerim::agent
