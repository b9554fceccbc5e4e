// An Ethereum JSON-RPC peer on loopback that answers `eth_call` with real ABI-encoded data,
// as a node would for the contracts a test deploys on it.
//
//   nerim::testkit::FakeEthNode node;
//   node.set_ens_resolver(registry, node_of("vitalik.eth"), resolver);
//   node.set_contenthash(resolver, node_of("vitalik.eth"), contenthash_bytes);
//   EnsResolver ens({node.url()}, registry);
//   EXPECT_EQ(node.calls(), 2);
//
// A call to an address with no answer set returns "0x", as a call to an account without code does.
// A malformed answer is given whole: node.answer_any(to, EthAnswer::replying({.body = R"({"id":{id}})"})).
// A node that never answers is a TcpPeer::silent() (it also sees the client hang up).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/http_server.hpp"
#include "net/abi.hpp"
#include "net/bytes.hpp"
#include "net/eth_address.hpp"

namespace nerim::testkit {

struct EthAnswer {
    std::optional<net::Bytes> result;                  // the call's return data
    std::optional<std::pair<int, std::string>> error;  // a JSON-RPC error object instead
    std::optional<Reply> reply;                        // or the whole HTTP answer, as written

    static EthAnswer returning(net::Bytes data) { return {std::move(data), std::nullopt, std::nullopt}; }
    static EthAnswer failing(int code, std::string message) {
        return {std::nullopt, std::pair{code, std::move(message)}, std::nullopt};
    }
    // An answer no well-behaved node gives; "{id}" in its body stands for the request's id.
    static EthAnswer replying(Reply reply) { return {std::nullopt, std::nullopt, std::move(reply)}; }
};

struct EthCallSeen {
    net::Address to;
    net::Bytes input;
};

class FakeEthNode {
public:
    FakeEthNode();

    std::string url() const { return server_.url("/"); }

    // The answer to one exact call.
    void answer(const net::Address& to, const net::Bytes& input, EthAnswer answer);
    // The answer to every call of `to` that has no exact answer.
    void answer_any(const net::Address& to, EthAnswer answer);

    // Every answer from now on comes this much later: a slow chain.
    void set_delay(std::chrono::milliseconds delay);

    // ENS as deployed: the registry answers `resolver(node)` (zero for unknown nodes) and a
    // resolver answers `contenthash(node)` (empty bytes for unknown nodes).
    void set_ens_resolver(const net::Address& registry, const net::abi::Word& node, const net::Address& resolver);
    void set_contenthash(const net::Address& resolver, const net::abi::Word& node, const net::Bytes& contenthash);

    std::vector<EthCallSeen> calls() const;
    HttpServer& server() { return server_; }

private:
    Reply reply_to(const std::string& body);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, EthAnswer> exact_;
    std::map<std::string, EthAnswer> any_;
    std::vector<EthCallSeen> calls_;
    std::chrono::milliseconds delay_{0};
    // Last, so it stops before the answers its handler reads go away: a request a client gave
    // up on may still be in the handler.
    HttpServer server_;
};

// ABI encodings of return values.
net::Bytes abi_word(const net::Address& address);
net::Bytes abi_bytes(const net::Bytes& value);
// The head-and-tail encoding of the values, as a function returning them gives it back.
net::Bytes abi_values(const std::vector<net::abi::Argument>& values);
// `getData(string[],uint256)` of a ProxyReader: (resolver, owner, values).
net::Bytes abi_record_data(const net::Address& resolver, const net::Address& owner, std::vector<std::string> values);

}  // namespace nerim::testkit
