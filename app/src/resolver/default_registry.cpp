/*
 * Builds the resolvers with their HTTP clients and pins the built-in TLDs to systems by short
 * name. default_resolvers takes the endpoints by value and hands their strings and lists on to the
 * resolvers, passing client options through limited so that one optional time limit reaches them
 * all. pin_default_routes needs only the registry and relies on the order of its pins.
 */
#include "resolver/default_registry.hpp"

#include <algorithm>

#include "resolver/dns/dns.hpp"
#include "resolver/ens/ens.hpp"
#include "resolver/handshake/handshake.hpp"
#include "resolver/kiv/kiv.hpp"
#include "resolver/tld_tables.hpp"

namespace nerim::resolver {

namespace {

// A system's own client options, unless the endpoints set a shorter limit on every request.
net::HttpClientOptions limited(net::HttpClientOptions options, const ResolverEndpoints& endpoints) {
    if (endpoints.time_limit) {
        // The limit can only shorten. With timeouts of 5 s to connect and 10 s in total, a limit
        // of 2 s sets both to 2 s, while one of 7 s leaves the first and cuts the second to 7 s.
        options.connect_timeout = std::min(options.connect_timeout, *endpoints.time_limit);
        options.total_timeout = std::min(options.total_timeout, *endpoints.time_limit);
    }
    return options;
}

net::HttpClient client(net::HttpClientOptions options, const ResolverEndpoints& endpoints) {
    return net::HttpClient(limited(std::move(options), endpoints));
}

// Copies what it needs out of endpoints, since the Ethereum RPC list is used again for ENS
// afterwards.
std::shared_ptr<NameResolver> hns_resolver(const ResolverEndpoints& endpoints) {
    handshake::HnsSettings settings;
    settings.doh_endpoints = endpoints.hns_doh_endpoints;
    settings.chain.explorer_url = endpoints.hns_explorer_url;
    settings.chain.public_doh_endpoint = endpoints.hns_public_doh_endpoint;
    settings.chain.exchange.port = endpoints.hns_nameserver_port;
    settings.rpc_urls = endpoints.eth_rpc_urls;
    // The RPC side receives options rather than a finished client, so the limit is applied here
    // separately from the client built below.
    settings.rpc_client = limited(net::EthRpcClient::http_options(), endpoints);
    return handshake::HnsResolver::create(std::move(settings), client(handshake::client_options(), endpoints));
}

}  // namespace

std::vector<std::shared_ptr<NameResolver>> default_resolvers(ResolverEndpoints endpoints) {
    // Each call makes a separate client; kiv and ens get one each.
    const auto eth_rpc = [&] { return client(net::EthRpcClient::http_options(), endpoints); };
    // One client for the JSON-RPC calls of both on-chain registries: one connection pool.
    const net::HttpClient rpc_http = eth_rpc();
    // A braced list is evaluated in order, and the moves depend on it: hns_resolver must copy
    // eth_rpc_urls before the ENS entry moves it away. Building clients along the way reads only
    // time_limit and ca_file, which are never moved.
    return {
        std::make_shared<dns::DnsResolver>(client(dns::doh_client_options(), endpoints),
                                           std::move(endpoints.doh_endpoint)),
        std::make_shared<kiv::KivResolver>(
            std::move(endpoints.kiv), client(kiv::manifest_client_options(endpoints.ca_file), endpoints), eth_rpc()),
        hns_resolver(endpoints),
        std::make_shared<freename::FreenameResolver>(std::move(endpoints.freename_api),
                                                     std::move(endpoints.freename_rpc_urls),
                                                     client(freename::api_client_options(), endpoints), rpc_http),
        std::make_shared<unstoppable::UdResolver>(std::move(endpoints.ud_rpc_urls), std::move(endpoints.ud_profile_api),
                                                  rpc_http, client(unstoppable::profile_client_options(), endpoints)),
        std::make_shared<ens::EnsResolver>(std::move(endpoints.eth_rpc_urls), ens::default_registry(), eth_rpc()),
    };
}

void pin_default_routes(ResolverRegistry& registry) {
    for (const auto& tld : tld_tables::list_lines(tld_tables::icann_list_text())) registry.route_pin(tld, "dns");
    for (auto tld : tld_tables::UNSTOPPABLE_TLDS) registry.route_pin(tld, "ud");
    for (auto tld : tld_tables::FREENAME_TLDS) registry.route_pin(tld, "freename");
    // These two come after the tables so that an entry of the same name in one of them cannot keep
    // the TLD.
    registry.route_pin("kiv", "kiv");
    registry.route_pin("eth", "ens");
}

}  // namespace nerim::resolver
