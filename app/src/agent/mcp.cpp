/*
 * Sends a JSON-RPC request to an MCP endpoint over HTTP and finds the answer to it in what comes
 * back. mcp_send draws an id, wraps the call, posts it with mcp_build_request and passes a
 * successful response to mcp_read_response, which picks the plain JSON or the event stream reader
 * by content type. Both readers match messages to the request by that id, through find_answer and
 * read_jsonrpc_response, and both stop at the caller's byte cap. check_mcp_endpoint and
 * build_mcp_client prepare the client beforehand. The id counter is the only shared state.
 */
#include "agent/mcp.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "agent/endpoint.hpp"
#include "agent/sse.hpp"
#include "ascii/ascii.hpp"
#include "outside_json/outside_json.hpp"

namespace nerim::agent {
namespace {

using nlohmann::json;

constexpr std::string_view LEGACY_TRANSPORT =
    "This agent publishes the legacy HTTP+SSE transport; NERIM speaks MCP Streamable HTTP only";

// One counter serves the whole process, and it is atomic so that concurrent requests get different
// ids.
std::atomic<std::uint64_t> next_request_id{1};

// "+5" and "005" name request 5; "-5", " 5", "5.0" and "" name none.
bool string_names(std::string_view text, std::uint64_t id) {
    // Only one sign is removed; the second one in "++5" then fails the digit test.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161, digit 5 still
        // fits and gives UINT64_MAX, but for digit 6 the bound drops to 1844674407370955160 and
        // the text is rejected instead of wrapping round to a small id.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return value == id;
}

bool answers(const json& message, std::uint64_t id) {
    const json* message_id = find_member(message, "id");
    if (!message_id) return false;
    // The JSON parser stores whole numbers without a minus sign as unsigned, so 7 matches request
    // 7 while 7.0, a floating-point value, does not.
    if (message_id->is_number_unsigned()) return message_id->get<std::uint64_t>() == id;
    if (message_id->is_string()) return string_names(message_id->get_ref<const std::string&>(), id);
    return false;  // negative and fractional numbers, and other types, never match
}

// The first message of a body or an event that answers the request; a batch is searched in order.
std::optional<AgentResult<json>> find_answer(const json& value, std::uint64_t id) {
    // The outer optional says whether the request was answered at all, the inner result how. An
    // error answer therefore ends the search just as a success does, and an empty batch gives
    // nullopt.
    if (!value.is_array()) return read_jsonrpc_response(value, id);
    for (const auto& message : value) {
        if (auto answer = read_jsonrpc_response(message, id)) return answer;
    }
    return std::nullopt;
}

// A missing or unprintable header becomes an empty string, which sends the response to the JSON
// reader. Lowering the case lets "Text/Event-Stream" match.
std::string content_type_of(const net::HttpResponse& response) {
    const auto header = response.header("content-type");
    if (!header || header->empty() || !is_visible_ascii_or_tab(*header)) return {};
    return ascii::lower(*header);
}

net::Task<AgentResult<json>> read_json_body(net::HttpResponse response, std::uint64_t id, std::size_t cap) {
    auto body = co_await read_body_capped(std::move(response), cap);
    if (!body) co_return std::unexpected(body.error());
    if (body->empty()) co_return std::unexpected(protocol("Empty response to a JSON-RPC request"));
    // The lambda refers to `body`, which stays in this coroutine's frame until the await below has
    // finished; it must not be moved from before then.
    auto parse = net::runtime().offload_when_large(body->size(), [&] { return parse_json_answer(*body); });
    auto value = co_await std::move(parse);
    if (!value) co_return std::unexpected(value.error());
    if (auto answer = find_answer(*value, id)) co_return std::move(*answer);
    co_return std::unexpected(protocol("Response did not contain an answer to our request"));
}

// Reads events only until the answer: the rest of the stream is never waited for. Every byte
// counts toward the cap before its chunk is parsed, so no pending line outgrows it.
net::Task<AgentResult<json>> read_event_stream(net::HttpResponse response, std::uint64_t id, std::size_t cap) {
    // The decoder lives outside the loop because an event may be split over several chunks, and
    // its first part has to be kept until the rest arrives.
    SseDecoder decoder;
    std::size_t total = 0;
    while (true) {
        // There are three outcomes: an error, an empty optional at the end of the stream, or a
        // chunk. The end is a failure here, since an answer would already have returned.
        auto chunk = co_await response.read_some();
        if (!chunk) {
            if (chunk.error().kind == net::HttpErrorKind::TooLarge) co_return std::unexpected(response_too_large(cap));
            co_return std::unexpected(agent_error_from_http(chunk.error()));
        }
        if (!*chunk) co_return std::unexpected(protocol("The event stream ended before the agent answered"));
        // The count covers the whole stream, not one event. With a cap of 100, chunks of 60 and 40
        // bytes pass and one more byte fails, even if each event is small.
        total += (*chunk)->size();
        if (total > cap) co_return std::unexpected(response_too_large(cap));
        const auto events = parse_sse_events(decoder, **chunk);
        for (const auto& event : events) {
            // An "endpoint" event marks the older transport, where answers do not arrive on the
            // request's own response, so waiting further would be pointless.
            if (event.event == "endpoint") {
                co_return std::unexpected(
                    AgentError::of(AgentErrorKind::UnsupportedTransport, std::string(LEGACY_TRANSPORT)));
            }
            if (event.data.empty()) continue;
            auto parse =
                net::runtime().offload_when_large(event.data.size(), [&] { return outside_json::parse(event.data); });
            const auto value = co_await std::move(parse);
            // Event data that is not JSON is skipped and reading goes on, whereas read_json_body
            // fails on such a body. Messages with other ids, such as notifications, are passed
            // over too.
            if (!value) continue;
            if (auto answer = find_answer(*value, id)) co_return std::move(*answer);
        }
    }
}

json request_envelope(std::uint64_t id, const std::string& method, json params) {
    // nlohmann::json turns this list into an object because each entry is a pair that starts with
    // a string.
    return {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

net::HttpRequest post_of(const McpClient& client, const json& body, const McpSession* session, std::size_t cap) {
    net::HttpRequest request{
        .method = net::HttpMethod::Post,
        .url = client.url.href(),
        .headers = {{"Accept", "application/json, text/event-stream"}, {"Content-Type", "application/json"}},
        .body = body.dump(),
        .max_body_bytes = cap};
    // Without a session neither header is sent. A session that has no id still sends its protocol
    // version.
    if (session) {
        request.headers.push_back({"mcp-protocol-version", session->protocol_version});
        if (session->session_id) request.headers.push_back({"mcp-session-id", *session->session_id});
    }
    return request;
}

// Values the server chose go back as headers: a byte a header may not carry (a line break, a
// NUL, anything outside visible ASCII) stops the request before it is sent.
std::optional<net::HttpError> refused_header(const net::HttpRequest& request) {
    // Reports the first bad header by name, without its value, and uses the log form of the URL so
    // that no credentials reach the message.
    for (const auto& header : request.headers) {
        if (is_visible_ascii_or_tab(header.value)) continue;
        return net::HttpError{
            net::HttpErrorKind::InvalidRequest, false,
            fmt::format("error building request for url ({}): the value of header \"{}\" may not be sent",
                        url_for_log(request.url), header.name),
            std::nullopt};
    }
    return std::nullopt;
}

}  // namespace

// fetch_add returns the value before the increment, so the first id is 1.
std::uint64_t next_mcp_request_id() { return next_request_id.fetch_add(1); }

AgentResult<net::Url> check_mcp_endpoint(std::string_view url) {
    auto endpoint = validate_endpoint_url(url);
    if (!endpoint) return endpoint;
    // Only this view is shortened; the returned URL keeps its slashes. "/sse/" and "/v1/sse" are
    // refused, while "/ssefeed" and "/sse/messages" pass.
    std::string_view path = endpoint->path();
    while (path.ends_with('/')) path.remove_suffix(1);
    if (path == "/sse" || path.ends_with("/sse")) {
        return std::unexpected(AgentError::of(AgentErrorKind::UnsupportedTransport, std::string(LEGACY_TRANSPORT)));
    }
    return endpoint;
}

McpClient build_mcp_client(net::Url url, std::chrono::milliseconds connect_timeout,
                           std::chrono::milliseconds total_timeout) {
    return {std::move(url), agent_client(connect_timeout, total_timeout)};
}

// The HTTP status is not judged here: an error status comes back as a normal response, and the
// caller has to check it.
net::Task<AgentResult<net::HttpResponse>> mcp_build_request(const McpClient& client, const json& body,
                                                            const McpSession* session, std::size_t cap) {
    auto request = post_of(client, body, session, cap);
    // agent_error_from_http has no case for InvalidRequest, so this refusal arrives as kind
    // Network with its text unchanged.
    if (auto refused = refused_header(request)) co_return std::unexpected(agent_error_from_http(*refused));
    auto http = client.http;  // a client is only its settings: copies share the engine
    auto response = co_await http.send(std::move(request));
    if (!response) co_return std::unexpected(agent_error_from_http(response.error()));
    co_return std::move(*response);
}

net::Task<AgentResult<json>> mcp_send(const McpClient& client, std::string method, json params,
                                      const McpSession* session, std::size_t cap) {
    // The same id goes into the envelope and to the reader; if they differed, no answer would
    // match.
    const std::uint64_t id = next_mcp_request_id();
    const json envelope = request_envelope(id, method, std::move(params));
    auto response = co_await mcp_build_request(client, envelope, session, cap);
    if (!response) co_return std::unexpected(response.error());
    if (!response->is_success()) {
        const int status = response->status();
        co_return std::unexpected(AgentError::http(status, fmt::format("`{}` failed with HTTP {}", method, status)));
    }
    co_return co_await mcp_read_response(std::move(*response), id, cap);
}

net::Task<AgentResult<json>> mcp_read_response(net::HttpResponse response, std::uint64_t id, std::size_t cap) {
    // Testing only the beginning accepts parameters, as in "text/event-stream; charset=utf-8". Any
    // other type, or none, is read as one JSON body.
    if (content_type_of(response).starts_with("text/event-stream")) {
        co_return co_await read_event_stream(std::move(response), id, cap);
    }
    co_return co_await read_json_body(std::move(response), id, cap);
}

// nullopt means that the message is not for this request and the search may go on; a value, even
// an error, is final. "error" is looked at before "result", so it wins when both are present, and
// a null "result" still counts as success.
std::optional<AgentResult<json>> read_jsonrpc_response(const json& message, std::uint64_t id) {
    if (!answers(message, id)) return std::nullopt;
    if (const json* error = find_member(message, "error")) return std::unexpected(jsonrpc_error(*error));
    if (const json* result = find_member(message, "result")) return *result;
    return std::unexpected(protocol("JSON-RPC response has neither result nor error"));
}

}  // namespace nerim::agent
