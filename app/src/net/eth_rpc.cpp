/*
 * Sends one eth_call as an HTTP POST and sorts the answer into result bytes or an EthRpcError.
 * eth_call draws an id from a counter shared by all clients, builds the body with it, waits for
 * the response and then for its body, and hands both to read_reply with the same id. read_reply
 * checks the id, the error object, the HTTP status and the result in that order, and this order
 * decides which failure is reported.
 */
#include "net/eth_rpc.hpp"

#include <atomic>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/hex.hpp"
#include "net/jsonrpc.hpp"
#include "outside_json/outside_json.hpp"

namespace nerim::net {
namespace {

using nlohmann::json;

// Atomic, so that calls running at the same time on different threads still draw different ids,
// starting at 1.
std::atomic<std::uint64_t> next_request_id{1};

EthRpcError transport(std::string message) { return {EthRpcError::Kind::Transport, std::move(message)}; }

EthRpcError invalid_reply(std::string_view what) { return transport(fmt::format("invalid JSON-RPC reply: {}", what)); }

std::string request_body(std::uint64_t id, const Address& to, const Bytes& input, const std::string& block) {
    std::string data = "0x" + to_hex(input);
    // Nodes differ in which of the two names they read; both carry the same bytes.
    json call = {{"to", "0x" + to_hex(to.bytes)}, {"input", data}, {"data", data}};
    json request = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "eth_call"}, {"params", json::array({call, block})}};
    return request.dump();
}

// The node's error in its own words, bounded like the rest of what a peer says. The message
// must be a text when there is one; the data, any JSON value, is quoted, not copied whole.
std::expected<std::string, EthRpcError> rpc_error_text(const json& error) {
    const auto message = error.find("message");
    if (message != error.end() && !message->is_null() && !message->is_string())
        return std::unexpected(
            invalid_reply(fmt::format("error message is not a text: {}", outside_json::excerpt_json(*message))));
    const std::string said = message != error.end() && message->is_string()
                                 ? outside_json::bounded(message->get_ref<const std::string&>())
                                 : "";
    // The code is shown only when it is an integer. Code 3 with the message "execution reverted"
    // gives "server returned an error response: error code 3: execution reverted"; without a code
    // that part is left out.
    const auto code = error.find("code");
    std::string text =
        code != error.end() && code->is_number_integer()
            ? fmt::format("server returned an error response: error code {}: {}", code->get<std::int64_t>(), said)
            : fmt::format("server returned an error response: {}", said);
    if (const auto data = error.find("data"); data != error.end() && !data->is_null())
        text += fmt::format(", data: {}", outside_json::excerpt_json(*data));
    return text;
}

// The reply object's `result` as bytes, or its `error`; only a reply to request `id` counts.
std::expected<Bytes, EthRpcError> read_reply(const std::string& body, const HttpResponse& response, std::uint64_t id) {
    const auto parsed = outside_json::parse(body);
    // A body that does not parse becomes JSON null, on which find returns end(), so the error
    // lookup needs no special case. The parse failure itself is reported only after the HTTP
    // status has been checked.
    const json reply = parsed.value_or(json());
    const auto addressee = net::addressee(reply, id);
    if (addressee == JsonRpcAddressee::Other)
        return std::unexpected(invalid_reply(fmt::format("id {} is not the request's id {}", quoted_id(reply), id)));
    // Comes before the status check, so an error object sent with a failing HTTP status is still
    // reported as Rpc, with the node's own message.
    if (const auto error = reply.find("error"); reply.is_object() && error != reply.end() && error->is_object()) {
        auto text = rpc_error_text(*error);
        if (!text) return std::unexpected(std::move(text.error()));
        return std::unexpected(EthRpcError{EthRpcError::Kind::Rpc, std::move(*text)});
    }
    if (!response.is_success())
        return std::unexpected(
            transport(fmt::format("HTTP error {} with body: {}", response.status_text(), outside_json::excerpt(body))));
    if (!parsed) return std::unexpected(invalid_reply(fmt::format("not JSON: {}", parsed.error())));
    if (!reply.is_object() || !reply.contains("result")) return std::unexpected(invalid_reply("no result"));
    // Stricter than for errors: an error object is accepted above unless the id belongs to another
    // request, but a result counts only with this request's id.
    if (addressee != JsonRpcAddressee::Request)
        return std::unexpected(invalid_reply(fmt::format("a result without the request's id {}", id)));
    const json& result = reply["result"];
    auto bytes = result.is_string() ? from_hex(result.get<std::string>()) : std::nullopt;
    if (!bytes) return std::unexpected(invalid_reply("result is not hex data"));
    return *bytes;
}

}  // namespace

HttpClientOptions EthRpcClient::http_options() {
    HttpClientOptions options;
    options.connect_timeout = CALL_TIMEOUT;
    // The total limit covers connecting too, so a call ends within 10 seconds, not 20.
    options.total_timeout = CALL_TIMEOUT;
    return options;
}

EthRpcClient::EthRpcClient(std::string url, HttpClient http) : url_(std::move(url)), http_(std::move(http)) {}

// The arguments are taken by value so that they live in the coroutine's frame and stay valid while
// it is suspended.
Task<std::expected<Bytes, EthRpcError>> EthRpcClient::eth_call(Address to, Bytes input,
                                                               std::optional<std::string> block) {
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = url_;
    request.headers = {{"Content-Type", "application/json"}};
    // Kept in a local because the request is moved away below, while read_reply still needs the
    // id.
    const std::uint64_t id = next_request_id.fetch_add(1);
    request.body = request_body(id, to, input, block.value_or("latest"));
    request.max_body_bytes = MAX_ANSWER_BYTES;

    auto response = co_await http_.send(std::move(request));
    if (!response) co_return std::unexpected(transport(response.error().message));
    auto body = co_await response->body();
    if (!body) co_return std::unexpected(transport(body.error().message));
    co_return read_reply(*body, *response, id);
}

}  // namespace nerim::net
