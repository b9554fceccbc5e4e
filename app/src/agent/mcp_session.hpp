// One MCP session per agent endpoint, kept in memory for the run of the browser.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nerim::agent {

struct McpSession {
    std::string protocol_version;             // the server's "protocolVersion", as it came
    std::optional<std::string> session_id;    // the "mcp-session-id" header, when usable
    std::optional<nlohmann::json> server_info;  // the "serverInfo" member, any JSON value
};

}  // namespace nerim::agent
