// The one failure record of the agent protocol commands: what the page's error handler
// receives, and the words for every way an agent request can fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"

namespace nerim::agent {

// In code order 0 to 8.
enum class AgentErrorKind : std::uint8_t {
    InvalidUrl,            // the URL does not parse, or has no host
    BlockedUrl,            // the endpoint policy refuses the URL
    Timeout,               // the HTTP client gave up waiting
    Network,               // the agent could not be reached, and client failures not listed elsewhere
    Http,                  // a status the caller does not accept; `status` is set
    Protocol,              // an answer that is not what the protocol asks for
    Rpc,                   // a JSON-RPC error object
    TooLarge,              // a body or an outgoing message over its limit
    UnsupportedTransport,  // an MCP endpoint of the legacy HTTP+SSE transport only
};

// "invalid_url", ...: the name the page sees.
std::string_view json_name(AgentErrorKind kind);
// "InvalidUrl", ...: the name in display texts and log lines.
std::string_view debug_name(AgentErrorKind kind);

struct AgentError {
    std::string message;
    std::optional<std::uint16_t> status;  // only for kind Http
    AgentErrorKind kind = AgentErrorKind::Network;

    static AgentError of(AgentErrorKind kind, std::string message) { return {std::move(message), std::nullopt, kind}; }
    static AgentError http(int status, std::string message) {
        return {std::move(message), static_cast<std::uint16_t>(status), AgentErrorKind::Http};
    }

    // "Http: message (HTTP 404)", or "Timeout: message" without a status; a message that names
    // its status already ("`tools/list` failed with HTTP 404") is not followed by it again.
    std::string display() const;

    bool operator==(const AgentError&) const = default;
};

// An answer that is not what the protocol asks for, in these words.
inline AgentError protocol(std::string message) { return AgentError::of(AgentErrorKind::Protocol, std::move(message)); }

template <class T>
using AgentResult = std::expected<T, AgentError>;

// {"kind", "message", "status"}: "status" only when there is one, never null.
nlohmann::ordered_json agent_error_to_json(const AgentError& error);

// An HTTP client failure in the agent's words: time-outs, connection and sending failures,
// failures while reading the body, and the client's own text for everything else.
AgentError agent_error_from_http(const net::HttpError& error);

// "Response exceeded the {} KiB limit", the cap in whole KiB.
AgentError response_too_large(std::size_t cap);

// A member of a JSON object; null when the value is no object or has no such member.
const nlohmann::json* find_member(const nlohmann::json& value, std::string_view name);

// A JSON-RPC error member as an rpc failure: "{message} (code {code})", the message bounded as
// every peer's text is, with "Unknown error" for a message that is no text and 0 for a code that
// is no signed 64-bit integer.
AgentError jsonrpc_error(const nlohmann::json& error);

// A JSON answer body parsed, or the protocol failure "Response is not JSON: {}".
std::expected<nlohmann::json, AgentError> parse_json_answer(std::string_view body);

}  // namespace nerim::agent
