// Ethereum JSON-RPC over HTTP: read-only `eth_call` requests against one endpoint.
//
//     EthRpcClient rpc(url, http);
//     auto result = co_await rpc.eth_call(registry, call_data);   // bytes, or EthRpcError
//
// Cancelling the awaiting coroutine cancels the HTTP exchange at once (see HttpClient).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "net/bytes.hpp"
#include "net/eth_address.hpp"
#include "net/http_client.hpp"
#include "net/runtime.hpp"

namespace nerim::net {

struct EthRpcError {
    enum class Kind {
        Transport,  // the HTTP exchange failed or answered no JSON-RPC reply
        Rpc,        // the server answered a JSON-RPC error object
        Decode,     // the result could not be read as the contract's return type
    };
    Kind kind = Kind::Transport;
    std::string message;  // what users see

    const std::string& display() const { return message; }
};

class EthRpcClient {
public:
    // A silent endpoint must not hang a resolution, and an answer is never larger than this.
    static constexpr std::chrono::seconds CALL_TIMEOUT{10};
    static constexpr std::size_t MAX_ANSWER_BYTES = 4 * 1024 * 1024;

    // The options of an HTTP client fit for JSON-RPC calls; share one such client between
    // the EthRpcClients of all endpoints so they share its connection pool.
    static HttpClientOptions http_options();

    EthRpcClient(std::string url, HttpClient http);

    const std::string& url() const { return url_; }

    // The call's `to` and `input` at `block` ("latest" when none); the result's bytes.
    Task<std::expected<Bytes, EthRpcError>> eth_call(Address to, Bytes input, std::optional<std::string> block = {});

private:
    std::string url_;
    HttpClient http_;
};

}  // namespace nerim::net
