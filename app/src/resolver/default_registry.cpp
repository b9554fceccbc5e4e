#include "resolver/default_registry.hpp"

#include "resolver/dns.hpp"
#include "resolver/ens.hpp"
#include "resolver/pending.hpp"
#include "resolver/tld_tables.hpp"

namespace nerim::resolver {

std::vector<std::shared_ptr<NameResolver>> default_resolvers(ResolverEndpoints endpoints) {
    return {
        std::make_shared<dns::DnsResolver>(net::HttpClient(dns::doh_client_options()), std::move(endpoints.doh_endpoint)),
        pending_kiv_resolver(),
        pending_hns_resolver(),
        pending_freename_resolver(),
        pending_ud_resolver(),
        std::make_shared<ens::EnsResolver>(std::move(endpoints.eth_rpc_urls)),
    };
}

void pin_default_routes(ResolverRegistry& registry) {
    for (const auto& tld : tld_tables::list_lines(tld_tables::icann_list_text())) registry.route_pin(tld, "dns");
    for (auto tld : tld_tables::unstoppable_tlds) registry.route_pin(tld, "ud");
    for (auto tld : tld_tables::freename_tlds) registry.route_pin(tld, "freename");
    registry.route_pin("kiv", "kiv");
    registry.route_pin("eth", "ens");
}

}  // namespace nerim::resolver
