/*
 * Lists an endpoint's tools and calls one of them, turning the server's JSON into typed results
 * and those into the panel's JSON. Both commands take the same path: check the endpoint, build a
 * client, get the session for the endpoint's key, send, and on a rejected session open a new one
 * and send once more. The readers are lenient about optional members, while a listing page without
 * its array fails the command. The to_json overloads write snake_case names in a fixed order.
 */
#include "agent/mcp_tools.hpp"

#include <fmt/format.h>

#include "agent/mcp.hpp"
#include "net/utf8.hpp"

namespace nerim::agent {
namespace {

using nlohmann::json;

bool is_tool_name(std::string_view name) {
    // Counts characters, not bytes: 256 times "é" is 512 bytes of UTF-8 and still passes.
    const auto length = net::utf8::count_scalars(name);
    return length >= 1 && length <= MCP_MAX_TOOL_NAME;
}

std::optional<std::string> text_member(const json& element, std::string_view name) {
    const json* value = find_member(element, name);
    // A member of another type counts as absent, so a numeric title does not cost the tool its
    // place in the list.
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<json> any_member(const json& element, std::string_view name) {
    const json* value = find_member(element, name);
    // Only a missing member gives nullopt; one sent as null gives an optional that holds a JSON
    // null.
    if (!value) return std::nullopt;
    return *value;
}

json list_params(const std::optional<std::string>& cursor) {
    // The first request has no cursor and sends {}; later ones send the cursor of the page before.
    if (!cursor) return json::object();
    return {{"cursor", *cursor}};
}

json call_params(const std::string& name, const json& arguments) { return {{"arguments", arguments}, {"name", name}}; }

// Every page until the server names no next one, 10 requests or 200 tools.
net::Task<AgentResult<std::vector<McpTool>>> list_pages(const McpClient& client, const McpSession& session) {
    std::vector<McpTool> tools;
    std::optional<std::string> cursor;
    // The bound also ends a listing whose server names a next page every time; the tools gathered
    // so far are then returned as a success.
    for (int sent = 0; sent < MCP_MAX_LIST_REQUESTS; ++sent) {
        auto result = co_await mcp_send(client, "tools/list", list_params(cursor), &session, MCP_ANSWER_CAP);
        if (!result) co_return std::unexpected(result.error());
        // Points into this round's result, so it is valid only until the end of the loop body.
        const json* page = find_member(*result, "tools");
        // Fails the whole listing, even when earlier pages were read well.
        if (!page || !page->is_array()) co_return std::unexpected(protocol("tools/list result has no `tools` array"));
        for (const auto& element : *page) {
            // Skipped elements do not count towards the limit. With pages of 150 and 100 usable
            // tools, the listing stops after the 50th of the second page.
            if (auto tool = read_mcp_tool(element)) tools.push_back(std::move(*tool));
            if (tools.size() == MCP_MAX_TOOLS) co_return tools;
        }
        const json* next = find_member(*result, "nextCursor");
        if (!next || !next->is_string() || next->get_ref<const std::string&>().empty()) break;
        // A copy, because the result it comes from is gone when the next request is sent.
        cursor = next->get<std::string>();
    }
    co_return tools;
}

// `params` is held by reference while the request runs, so the caller must keep it alive until the
// task has finished; call_mcp_tool awaits it at once.
net::Task<AgentResult<json>> send_call(const McpClient& client, const McpSession& session, const json& params) {
    co_return co_await mcp_send(client, "tools/call", params, &session, MCP_CALL_ANSWER_CAP);
}

void put_optional(nlohmann::ordered_json& out, const char* name, const std::optional<json>& value) {
    if (value) out[name] = *value;
}

}  // namespace

// nlohmann::json finds these overloads by argument type, which is how assigning list.tools below
// writes each tool through this one. The ordered type keeps members in the order they are
// assigned.
void to_json(nlohmann::ordered_json& out, const McpTool& tool) {
    out = nlohmann::ordered_json::object();
    out["name"] = tool.name;
    if (tool.title) out["title"] = *tool.title;
    if (tool.description) out["description"] = *tool.description;
    out["input_schema"] = tool.input_schema;
    put_optional(out, "output_schema", tool.output_schema);
    put_optional(out, "annotations", tool.annotations);
}

void to_json(nlohmann::ordered_json& out, const McpToolList& list) {
    out = nlohmann::ordered_json::object();
    put_optional(out, "server", list.server);
    out["protocol_version"] = list.protocol_version;
    out["tools"] = list.tools;
}

void to_json(nlohmann::ordered_json& out, const McpCallResult& result) {
    out = nlohmann::ordered_json::object();
    out["content"] = nlohmann::ordered_json::array();
    // Each block is converted from the sorted json type, so its own members appear in alphabetical
    // order, not in the server's.
    for (const auto& block : result.content) out["content"].push_back(nlohmann::ordered_json(block));
    put_optional(out, "structured_content", result.structured_content);
    out["is_error"] = result.is_error;
}

std::optional<McpTool> read_mcp_tool(const json& element) {
    auto name = text_member(element, "name");
    if (!name || !is_tool_name(*name)) return std::nullopt;
    McpTool tool;
    tool.name = std::move(*name);
    tool.title = text_member(element, "title");
    tool.description = text_member(element, "description");
    // A tool without a schema gets that of an object with no listed properties, so input_schema is
    // always written. The fallback replaces only a missing member: a null from the server stays
    // null.
    tool.input_schema =
        any_member(element, "inputSchema").value_or(json{{"type", "object"}, {"properties", json::object()}});
    tool.output_schema = any_member(element, "outputSchema");
    tool.annotations = any_member(element, "annotations");
    return tool;
}

McpCallResult read_tool_call_result(const json& result) {
    McpCallResult read;
    // Missing content, or content that is no array, leaves the list empty.
    if (const json* content = find_member(result, "content"); content && content->is_array()) {
        read.content.assign(content->begin(), content->end());
    }
    read.structured_content = any_member(result, "structuredContent");
    const json* is_error = find_member(result, "isError");
    // Only a real boolean true marks a failure; the string "true" does not. The type test comes
    // first because get<bool> throws on other types.
    read.is_error = is_error && is_error->is_boolean() && is_error->get<bool>();
    return read;
}

net::Task<AgentResult<McpToolList>> list_mcp_tools(McpSessions& sessions, std::string url, AgentProfile profile) {
    auto endpoint = check_mcp_endpoint(url);
    if (!endpoint) co_return std::unexpected(endpoint.error());
    // Read before the next line moves the endpoint into the client.
    const std::string key = endpoint->href();
    const auto client = build_mcp_client(std::move(*endpoint), profile.connect_timeout, profile.list_tools_timeout);

    auto session = co_await ensure_mcp_session(sessions, key, client);
    if (!session) co_return std::unexpected(session.error());
    auto tools = co_await list_pages(client, *session);
    // A session the server has forgotten: a fresh one, and the listing from its first page.
    if (!tools && session_rejected(tools.error(), *session)) {
        session = co_await reinitialize_mcp_session(sessions, key, client, tools.error());
        if (!session) co_return std::unexpected(session.error());
        // This second outcome is final: another rejection is returned as the error, so one command
        // cannot loop over new sessions. The result below describes the new session, not the
        // rejected one.
        tools = co_await list_pages(client, *session);
    }
    if (!tools) co_return std::unexpected(tools.error());
    co_return McpToolList{session->server_info, session->protocol_version, std::move(*tools)};
}

net::Task<AgentResult<McpCallResult>> call_mcp_tool(McpSessions& sessions, std::string url, std::string name,
                                                    json arguments, AgentProfile profile) {
    // The caller's input is checked before anything is sent, so a bad name or bad arguments cost
    // no request and open no session.
    if (!is_tool_name(name)) co_return std::unexpected(protocol("Invalid tool name"));
    if (!arguments.is_object()) co_return std::unexpected(protocol("Tool arguments must be a JSON object"));
    // Measures the serialised text: {"a":1} counts as 7 bytes. Exactly 262144 bytes still pass.
    if (arguments.dump().size() > MCP_MAX_ARGUMENT_BYTES) {
        co_return std::unexpected(AgentError::of(
            AgentErrorKind::TooLarge, fmt::format("Arguments exceed the {} KiB limit", MCP_MAX_ARGUMENT_BYTES / 1024)));
    }
    auto endpoint = check_mcp_endpoint(url);
    if (!endpoint) co_return std::unexpected(endpoint.error());
    const std::string key = endpoint->href();
    const auto client = build_mcp_client(std::move(*endpoint), profile.connect_timeout, profile.call_tool_timeout);
    // Built once and kept for the whole command, so that a repeated call carries the same name and
    // arguments.
    const json params = call_params(name, arguments);

    auto session = co_await ensure_mcp_session(sessions, key, client);
    if (!session) co_return std::unexpected(session.error());
    auto result = co_await send_call(client, *session, params);
    // A session the server has forgotten: a fresh one, and the same call once more.
    if (!result && session_rejected(result.error(), *session)) {
        session = co_await reinitialize_mcp_session(sessions, key, client, result.error());
        if (!session) co_return std::unexpected(session.error());
        result = co_await send_call(client, *session, params);
    }
    if (!result) co_return std::unexpected(result.error());
    co_return read_tool_call_result(*result);
}

}  // namespace nerim::agent
