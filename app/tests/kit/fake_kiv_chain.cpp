/*
 * Sets up a fake node as a registry and a resolver at two fixed addresses. The constructor stores
 * the general answers that unknown names get, and add stores exact answers for one name's calls,
 * which take precedence over them.
 */
#include "kit/fake_kiv_chain.hpp"

namespace nerim::testkit {
namespace {

namespace abi = net::abi;

net::Bytes text_bytes(const std::string& text) { return net::Bytes(text.begin(), text.end()); }

}  // namespace

FakeKivChain::FakeKivChain()
    : registry_(*net::Address::from_hex("0x4b1f000000000000000000000000000000000001")),
      resolver_(*net::Address::from_hex("0x4b1f000000000000000000000000000000000002")) {
    node_.answer_any(registry_, EthAnswer::returning(abi_word(net::Address{})));
    node_.answer_any(resolver_, EthAnswer::returning(abi_bytes({})));
}

// Adding a node again replaces the answers it sets anew, but text keys and protocols given only
// the first time keep their old answers.
void FakeKivChain::add(const abi::Word& node, const KivNameRecords& records) {
    auto answer_registry = [&](std::string_view function, EthAnswer answer) {
        // The registry takes the node as a uint256 token number and the resolver takes it as
        // bytes32.
        node_.answer(registry_, abi::encode_call(function, {abi::uint256(node)}), std::move(answer));
    };
    auto answer_resolver = [&](std::string_view function, std::vector<abi::Argument> arguments,
                               const net::Bytes& value) {
        node_.answer(resolver_, abi::encode_call(function, arguments), EthAnswer::returning(abi_bytes(value)));
    };
    answer_registry("resolverOf(uint256)", EthAnswer::returning(abi_word(resolver_)));
    // Without an owner only this call fails, with a JSON-RPC error; resolverOf still names the
    // resolver, so the name's records stay readable.
    answer_registry("ownerOf(uint256)", records.owner
                                            ? EthAnswer::returning(abi_word(*records.owner))
                                            : EthAnswer::failing(3, "execution reverted: ERC721: invalid token ID"));
    answer_resolver("contenthash(bytes32)", {abi::bytes32(node)}, records.contenthash);
    answer_resolver("agentManifest(bytes32)", {abi::bytes32(node)}, text_bytes(records.manifest));
    for (const auto& [key, value] : records.texts)
        answer_resolver("text(bytes32,string)", {abi::bytes32(node), abi::string(key)}, text_bytes(value));
    for (const auto& [protocol, url] : records.endpoints)
        answer_resolver("agentEndpoint(bytes32,string)", {abi::bytes32(node), abi::string(protocol)}, text_bytes(url));
}

}  // namespace nerim::testkit
