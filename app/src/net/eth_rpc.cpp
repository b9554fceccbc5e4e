#include "net/eth_rpc.hpp"

#include <atomic>
#include <memory>

#include <curl/curl.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/hex.hpp"

namespace nerim::net {
namespace {

using nlohmann::json;

std::atomic<std::uint64_t> next_request_id{1};

EthRpcError transport(std::string message) { return {EthRpcError::Kind::Transport, std::move(message)}; }

std::string request_body(const Address& to, const Bytes& input, const std::string& block) {
    std::string data = "0x" + to_hex(input);
    // Nodes differ in which of the two names they read; both carry the same bytes.
    json call = {{"to", "0x" + to_hex(to.bytes)}, {"input", data}, {"data", data}};
    json request = {{"jsonrpc", "2.0"},
                    {"id", next_request_id.fetch_add(1)},
                    {"method", "eth_call"},
                    {"params", json::array({call, block})}};
    return request.dump();
}

std::string rpc_error_text(const json& error) {
    std::string message = error.value("message", std::string());
    std::string text = error.contains("code") && error["code"].is_number_integer()
                           ? fmt::format("server returned an error response: error code {}: {}",
                                         error["code"].get<std::int64_t>(), message)
                           : fmt::format("server returned an error response: {}", message);
    if (error.contains("data") && !error["data"].is_null())
        text += fmt::format(", data: {}", error["data"].dump());
    return text;
}

// The reply object's `result` as bytes, or its `error`.
std::expected<Bytes, EthRpcError> read_reply(const std::string& body, const HttpResponse& response) {
    json reply = json::parse(body, nullptr, false);
    if (reply.is_object() && reply.contains("error") && reply["error"].is_object())
        return std::unexpected(EthRpcError{EthRpcError::Kind::Rpc, rpc_error_text(reply["error"])});
    if (!response.is_success())
        return std::unexpected(transport(fmt::format("HTTP error {} with body: {}", response.status_text(),
                                                     body.substr(0, 200))));
    if (!reply.is_object() || !reply.contains("result"))
        return std::unexpected(transport("invalid JSON-RPC reply: no result"));
    const json& result = reply["result"];
    auto bytes = result.is_string() ? from_hex(result.get<std::string>()) : std::nullopt;
    if (!bytes) return std::unexpected(transport("invalid JSON-RPC reply: result is not hex data"));
    return *bytes;
}

}  // namespace

HttpClientOptions EthRpcClient::http_options() {
    HttpClientOptions options;
    options.connect_timeout = call_timeout;
    options.total_timeout = call_timeout;
    return options;
}

EthRpcClient::EthRpcClient(std::string url, HttpClient http) : url_(std::move(url)), http_(std::move(http)) {}

Task<std::expected<Bytes, EthRpcError>> EthRpcClient::eth_call(Address to, Bytes input,
                                                               std::optional<std::string> block) {
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = url_;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = request_body(to, input, block.value_or("latest"));
    request.max_body_bytes = max_answer_bytes;

    auto response = co_await http_.send(std::move(request));
    if (!response) co_return std::unexpected(transport(response.error().message));
    auto body = co_await response->body();
    if (!body) co_return std::unexpected(transport(body.error().message));
    co_return read_reply(*body, *response);
}

std::string url_for_display(std::string_view url) {
    auto scheme_end = url.find("://");
    std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    std::size_t authority_end = url.find_first_of("/?#", authority);
    auto at = url.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority) return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(at + 1));
}

std::optional<std::string> endpoint_url_error(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed) return "out of memory";
    CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return curl_url_strerror(rc);
    return std::nullopt;
}

}  // namespace nerim::net
