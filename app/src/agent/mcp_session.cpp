/*
 * Opens, stores and forgets the sessions that MCP requests carry. A command asks
 * ensure_mcp_session for one, which answers from the shared map or runs the two-request handshake.
 * When a request made with that session fails, session_rejected judges the failure and
 * reinitialize_mcp_session replaces the stored entry. The map is not locked while a request is
 * awaited, so its content can change between the lookup and the store.
 */
#include "agent/mcp_session.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "agent/endpoint.hpp"
#include "agent/mcp.hpp"
#include "log/log.hpp"

namespace nerim::agent {
namespace {

using nlohmann::json;

constexpr std::string_view LOG_TARGET = "nerim::agent::mcp";

json initialize_params() {
    // The empty object is spelled out because a bare {} would become a JSON null here.
    return {{"capabilities", json::object()},
            {"clientInfo", {{"name", MCP_CLIENT_NAME}, {"version", MCP_CLIENT_VERSION}}},
            {"protocolVersion", MCP_PROTOCOL_VERSION}};
}

json request_of(std::uint64_t id, json params) {
    return {{"id", id}, {"jsonrpc", "2.0"}, {"method", "initialize"}, {"params", std::move(params)}};
}

json initialized_notification() { return {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}; }

// Only a value that can be sent back as a header is kept.
std::optional<std::string> usable_session_id(const net::HttpResponse& response) {
    const auto header = response.header("mcp-session-id");
    if (!header || header->empty()) return std::nullopt;
    // One byte outside the range, such as 0x7F or 0xC3, discards the whole id; the handshake still
    // goes on and the session simply has none.
    const bool visible = std::all_of(header->begin(), header->end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
    if (!visible) return std::nullopt;
    return std::string(*header);
}

AgentError refused(std::string_view method, int status) {
    return AgentError::http(status, fmt::format("`{}` failed with HTTP {}", method, status));
}

// initialize, then notifications/initialized with the new session's headers.
net::Task<AgentResult<McpSession>> handshake(const McpClient& client) {
    // Kept in a variable because the same id goes into the request and later picks out its answer.
    // The notification below has no id, so only its status is checked.
    const std::uint64_t id = next_mcp_request_id();
    const json request = request_of(id, initialize_params());
    auto answer = co_await mcp_build_request(client, request, nullptr, MCP_ANSWER_CAP);
    if (!answer) co_return std::unexpected(answer.error());
    if (!answer->is_success()) co_return std::unexpected(refused("initialize", answer->status()));

    McpSession session;
    // The header has to be read before the next line moves the response away.
    session.session_id = usable_session_id(*answer);
    auto result = co_await mcp_read_response(std::move(*answer), id, MCP_ANSWER_CAP);
    if (!result) co_return std::unexpected(result.error());
    const json* version = find_member(*result, "protocolVersion");
    // The order of the tests matters: get_ref throws on a value that is not a string.
    if (!version || !version->is_string() || version->get_ref<const std::string&>().empty()) {
        co_return std::unexpected(AgentError::of(AgentErrorKind::Protocol, "initialize result has no protocolVersion"));
    }
    session.protocol_version = version->get<std::string>();
    if (const json* server_info = find_member(*result, "serverInfo")) session.server_info = *server_info;

    const json notification = initialized_notification();
    auto accepted = co_await mcp_build_request(client, notification, &session, MCP_ANSWER_CAP);
    if (!accepted) co_return std::unexpected(accepted.error());
    if (!accepted->is_success()) co_return std::unexpected(refused("notifications/initialized", accepted->status()));
    co_return session;
}

}  // namespace

net::Task<AgentResult<McpSession>> ensure_mcp_session(McpSessions& sessions, std::string key, const McpClient& client) {
    {
        // The block releases the map before the handshake is awaited; held longer, it would shut
        // out other commands for two network round trips.
        auto map = sessions.lock();
        if (auto found = map->find(key); found != map->end()) co_return found->second;
    }
    auto session = co_await handshake(client);
    // A failed handshake stores nothing, so the next command tries again from the start.
    if (session) sessions.lock()->insert_or_assign(std::move(key), *session);
    co_return session;
}

std::optional<McpSession> remove_mcp_session(McpSessions& sessions, const std::string& key) {
    auto map = sessions.lock();
    auto found = map->find(key);
    if (found == map->end()) return std::nullopt;
    // Moved out first, since erase destroys the entry.
    auto removed = std::move(found->second);
    map->erase(found);
    return removed;
}

bool session_rejected(const AgentError& error, const McpSession& used) {
    // With an id, a 404 means a lost session; the same 404 without an id, or a 500 with one, stays
    // an ordinary failure.
    return error.kind == AgentErrorKind::Http && (error.status == 400 || error.status == 404) && used.session_id;
}

net::Task<AgentResult<McpSession>> reinitialize_mcp_session(McpSessions& sessions, std::string key,
                                                            const McpClient& client, const AgentError& rejection) {
    log::debug(LOG_TARGET, "MCP session for {} rejected ({}); re-initializing once", url_for_log(key),
               rejection.display());
    // Without this removal the next call would find the rejected session in the map and return it
    // again.
    remove_mcp_session(sessions, key);
    co_return co_await ensure_mcp_session(sessions, std::move(key), client);
}

}  // namespace nerim::agent
