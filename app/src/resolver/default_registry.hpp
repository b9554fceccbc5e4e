// The registry as the application builds it at start-up: the six naming systems in trial order
// and the pinned routes of the built-in TLD tables.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resolver/dns/dns.hpp"
#include "resolver/ens/ens.hpp"
#include "resolver/freename/freename.hpp"
#include "resolver/handshake/handshake.hpp"
#include "resolver/kiv/kiv.hpp"
#include "resolver/registry.hpp"
#include "resolver/unstoppable/unstoppable.hpp"

namespace nerim::resolver {

// The endpoint tables of the naming systems, the built-in ones unless a test gives its own.
struct ResolverEndpoints {
    std::string doh_endpoint = std::string(dns::DEFAULT_DOH_ENDPOINT);
    std::vector<std::string> eth_rpc_urls = ens::default_rpc_urls();  // ENS and HIP-5 alike
    std::vector<std::string> hns_doh_endpoints = handshake::default_doh_endpoints();
    std::string hns_explorer_url = std::string(hns_chain::DEFAULT_EXPLORER_URL);
    std::string hns_public_doh_endpoint = std::string(hns_chain::DEFAULT_PUBLIC_DOH_ENDPOINT);
    std::uint16_t hns_nameserver_port = 53;
    kiv::KivSettings kiv = {};
    // A PEM file of trusted certificates in place of the system's, for the kiv manifest fetches.
    std::optional<std::string> ca_file = {};
    std::vector<std::string> ud_rpc_urls = unstoppable::default_rpc_urls();
    std::string ud_profile_api = std::string(unstoppable::DEFAULT_PROFILE_API);
    std::string freename_api = std::string(freename::DEFAULT_API);
    std::vector<std::string> freename_rpc_urls = freename::default_rpc_urls();
    // A test's limit on every HTTP request of the naming systems, where it is shorter than their own.
    std::optional<std::chrono::milliseconds> time_limit = {};
};

// dns, kiv, hns, freename, ud, ens.
std::vector<std::shared_ptr<NameResolver>> default_resolvers(ResolverEndpoints endpoints = {});

// ICANN TLDs to "dns", Unstoppable TLDs to "ud", the Freename TLDs to "freename", then "kiv" to
// "kiv" and "eth" to "ens"; a later pin of a TLD wins, so "pg" ends as "ud" and "kiv" as "kiv".
void pin_default_routes(ResolverRegistry& registry);

}  // namespace nerim::resolver
