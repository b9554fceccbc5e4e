// A kiv registry and its record resolver as a JSON-RPC node on loopback answers them: for tests
// that need kiv names without running a chain (the whole-program peers, fall-over between
// endpoints). Names are added by their node (the EIP-137 namehash of the name).
//
//   nerim::testkit::FakeKivChain chain;
//   chain.add(namehash("site.kiv"), {.owner = owner, .contenthash = ipfs_hash});
//   chain.add(namehash("helper.kiv"), {.owner = owner, .manifest = "https://…/helper.json"});
//   KivResolver kiv({.rpc_urls = {chain.url()}, .registry_address = chain.registry().checksummed()});
//
// A name that was not added has no resolver (it is not registered); records that were not set
// read as empty.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/fake_eth_node.hpp"
#include "net/abi.hpp"
#include "net/bytes.hpp"
#include "net/eth_address.hpp"

namespace nerim::testkit {

struct KivNameRecords {
    std::optional<net::Address> owner;  // none: ownerOf reverts, as for a token no one owns
    net::Bytes contenthash = {};
    std::string manifest = {};
    std::vector<std::pair<std::string, std::string>> texts = {};      // key, value
    std::vector<std::pair<std::string, std::string>> endpoints = {};  // protocol, URL
};

class FakeKivChain {
public:
    FakeKivChain();

    std::string url() const { return node_.url(); }
    const net::Address& registry() const { return registry_; }
    const net::Address& resolver() const { return resolver_; }

    void add(const net::abi::Word& node, const KivNameRecords& records);

    FakeEthNode& node() { return node_; }

private:
    FakeEthNode node_;
    net::Address registry_;
    net::Address resolver_;
};

}  // namespace nerim::testkit
