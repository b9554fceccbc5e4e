// The Ethereum Name Service: names under "eth" resolve through the ENS registry contract to
// their resolver contract, and from it to an EIP-1577 content hash. Endpoints are tried in
// order; only a failing endpoint moves on to the next.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "net/eth_address.hpp"
#include "net/eth_rpc.hpp"
#include "net/http_client.hpp"
#include "resolver/resolver.hpp"

namespace nerim::resolver::ens {

// Keyless public Ethereum mainnet endpoints (they appear in logs), tried in this order.
inline constexpr std::array<std::string_view, 3> DEFAULT_ETH_RPC_URLS = {
    "https://ethereum-rpc.publicnode.com",
    "https://eth.llamarpc.com",
    "https://eth.drpc.org",
};

// The ENS registry on Ethereum mainnet.
inline constexpr std::string_view ENS_REGISTRY = "0x00000000000C2E074eC69A0dFb2997BA6C7d2e1e";

std::vector<std::string> default_rpc_urls();
net::Address default_registry();

class EnsResolver final : public NameResolver {
public:
    // `http` carries the JSON-RPC time limit; its copies share one connection pool.
    explicit EnsResolver(std::vector<std::string> rpc_urls = default_rpc_urls(),
                         net::Address registry = default_registry(),
                         net::HttpClient http = net::HttpClient(net::EthRpcClient::http_options()));

    std::string_view name() const override { return "ens"; }
    bool can_resolve(std::string_view tld) const override { return tld == "eth"; }
    bool owns(std::string_view tld) const override { return can_resolve(tld); }
    net::Task<ResolveResult> resolve(std::string name) const override;

    const std::vector<std::string>& rpc_urls() const { return rpc_urls_; }

private:
    std::vector<std::string> rpc_urls_;
    net::Address registry_;
    net::HttpClient http_;
};

}  // namespace nerim::resolver::ens
