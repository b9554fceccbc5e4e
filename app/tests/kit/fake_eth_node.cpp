/*
 * Plays a JSON-RPC node: a request body is parsed, its eth_call is logged, and the answer stored
 * for that address and input is sent back, or else the address's general answer, or else empty
 * data. The ENS setters are built on the same two answer tables. Tables, call log and delay are
 * guarded by one mutex, as tests change them while the server runs.
 */
#include "kit/fake_eth_node.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "net/hex.hpp"

namespace nerim::testkit {
namespace {

using nlohmann::json;

// Both the setters and the lookup build their keys here from parsed addresses, so the spelling of
// an address in a request does not matter.
std::string key_of(const net::Address& address) { return net::to_hex(address.bytes); }

Reply rpc_reply(const json& id, const EthAnswer& answer) {
    // A whole reply wins over an error, and an error over a result.
    if (answer.reply) {
        Reply written = *answer.reply;
        // The id is put in as JSON, so a string id keeps its quotes and the number 7 becomes 7.
        for (auto at = written.body.find("{id}"); at != std::string::npos; at = written.body.find("{id}"))
            written.body.replace(at, 4, id.dump());
        return written;
    }
    json reply = {{"jsonrpc", "2.0"}, {"id", id}};
    if (answer.error) reply["error"] = {{"code", answer.error->first}, {"message", answer.error->second}};
    else reply["result"] = "0x" + net::to_hex(answer.result.value_or(net::Bytes{}));
    return {.body = reply.dump(), .content_type = "application/json"};
}

}  // namespace

// An address is right-aligned in its word: 12 zero bytes, then its 20.
net::Bytes abi_word(const net::Address& address) {
    net::Bytes out(32, 0);
    std::ranges::copy(address.bytes, out.begin() + 12);
    return out;
}

// Writes an offset word of 32, a length word, then the data padded to whole words. Five bytes get
// 27 zeros, 96 bytes in all; an empty value is just the first two words.
net::Bytes abi_bytes(const net::Bytes& value) {
    net::Bytes out(32, 0);
    out[31] = 32;
    net::Bytes length(32, 0);
    for (int i = 0; i < 8; ++i) length[31 - i] = static_cast<std::uint8_t>(value.size() >> (8 * i));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), value.begin(), value.end());
    // The outer remainder keeps a length that is already a multiple of 32 from gaining an extra
    // word.
    out.resize(out.size() + (32 - value.size() % 32) % 32, 0);
    return out;
}

net::Bytes abi_values(const std::vector<net::abi::Argument>& values) {
    // The function name only affects the four selector bytes, which are cut off below.
    net::Bytes call = net::abi::encode_call("values()", values);
    return net::Bytes(call.begin() + 4, call.end());  // without the selector
}

net::Bytes abi_record_data(const net::Address& resolver, const net::Address& owner, std::vector<std::string> values) {
    return abi_values(
        {net::abi::address(resolver), net::abi::address(owner), net::abi::string_array(std::move(values))});
}

FakeEthNode::FakeEthNode() {
    server_.handle("/", [this](const LoggedRequest& request) {
        // reply_to takes and releases the mutex itself, so it must run before the lock below; the
        // mutex is not recursive and would deadlock. The node's delay replaces any delay set in a
        // stored reply.
        Reply reply = reply_to(request.body);
        std::lock_guard lock(mutex_);
        reply.delay = delay_;
        return reply;
    });
}

void FakeEthNode::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

void FakeEthNode::answer(const net::Address& to, const net::Bytes& input, EthAnswer answer) {
    std::lock_guard lock(mutex_);
    exact_[{key_of(to), net::to_hex(input)}] = std::move(answer);
}

void FakeEthNode::answer_any(const net::Address& to, EthAnswer answer) {
    std::lock_guard lock(mutex_);
    any_[key_of(to)] = std::move(answer);
}

void FakeEthNode::set_ens_resolver(const net::Address& registry, const net::abi::Word& node,
                                   const net::Address& resolver) {
    // The zero word covers other calls to the registry. Exact answers live in their own table, so
    // adding a second node keeps the first.
    answer_any(registry, EthAnswer::returning(net::Bytes(32, 0)));
    answer(registry, net::abi::encode_call("resolver(bytes32)", {net::abi::bytes32(node)}),
           EthAnswer::returning(abi_word(resolver)));
}

void FakeEthNode::set_contenthash(const net::Address& resolver, const net::abi::Word& node,
                                  const net::Bytes& contenthash) {
    answer_any(resolver, EthAnswer::returning(abi_bytes({})));
    answer(resolver, net::abi::encode_call("contenthash(bytes32)", {net::abi::bytes32(node)}),
           EthAnswer::returning(abi_bytes(contenthash)));
}

std::vector<EthCallSeen> FakeEthNode::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

Reply FakeEthNode::reply_to(const std::string& body) {
    // With exceptions off, broken JSON yields a discarded value, which is no object and gets the
    // "method not found" error with a null id.
    json request = json::parse(body, nullptr, false);
    if (!request.is_object() || request.value("method", "") != "eth_call")
        return rpc_reply(request.is_object() ? request.value("id", json()) : json(),
                         EthAnswer::failing(-32601, "method not found"));
    const json& call = request["params"][0];
    auto to = net::Address::from_hex(call.value("to", ""));
    auto input = net::from_hex(call.value("input", call.value("data", "")));
    if (!to || !input) return rpc_reply(request["id"], EthAnswer::failing(-32602, "invalid params"));

    std::lock_guard lock(mutex_);
    // Logged before the lookup, so calls without a stored answer count too, while requests refused
    // above do not.
    calls_.push_back({*to, *input});
    EthAnswer answer = EthAnswer::returning({});
    if (auto exact = exact_.find({key_of(*to), net::to_hex(*input)}); exact != exact_.end()) answer = exact->second;
    else if (auto any = any_.find(key_of(*to)); any != any_.end()) answer = any->second;
    return rpc_reply(request["id"], answer);
}

}  // namespace nerim::testkit
