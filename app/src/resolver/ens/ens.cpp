/*
 * Resolves a name with two contract calls: the registry gives the resolver contract for the hashed
 * name, and that contract gives the content hash. Both calls go to the same endpoint, and a
 * failure of either starts again from the registry on the next one. An answer that arrives is
 * final even when it is negative, so a missing resolver or an unusable hash ends the search.
 */
#include "resolver/ens/ens.hpp"

#include <optional>

#include "log/log.hpp"
#include "net/eth_rpc.hpp"
#include "net/hex.hpp"
#include "net/url.hpp"
#include "resolver/contenthash.hpp"
#include "resolver/contract_calls.hpp"

namespace nerim::resolver::ens {
namespace {

constexpr std::string_view TARGET = "nerim::resolver::ens";
constexpr std::uint64_t RESOLUTION_TTL = 300;

// A content hash that settles the resolution one way or the other.
ResolveResult settle(const std::string& name, const net::Bytes& contenthash) {
    if (contenthash.empty()) return std::unexpected(ResolverError::no_content_hash(name));
    log::info(TARGET, "ENS contenthash for {}: {} bytes (0x{})", name, contenthash.size(), net::to_hex(contenthash));
    auto decoded = decode_contenthash(contenthash);
    if (!decoded)
        return std::unexpected(
            ResolverError::unsupported_content_type("Failed to decode contenthash: " + decoded.error()));
    return Resolution{RESOLUTION_TTL, std::move(*decoded), name, "ens"};
}

}  // namespace

std::vector<std::string> default_rpc_urls() { return {DEFAULT_ETH_RPC_URLS.begin(), DEFAULT_ETH_RPC_URLS.end()}; }

// Dereferenced without a check, so ENS_REGISTRY must stay a well-formed address.
net::Address default_registry() { return *net::Address::from_hex(ENS_REGISTRY); }

EnsResolver::EnsResolver(std::vector<std::string> rpc_urls, net::Address registry, net::HttpClient http)
    : rpc_urls_(std::move(rpc_urls)), registry_(registry), http_(std::move(http)) {}

net::Task<ResolveResult> EnsResolver::resolve(std::string name) const {
    log::info(TARGET, "ENS resolving: {}", name);
    // Names are hashed in their lower-case form: "Vitalik.eth" is the name "vitalik.eth".
    const Node node = namehash(unicode_lower(name));
    // Holds the latest endpoint failure. It stays empty when there are no URLs or all were skipped
    // as invalid.
    std::optional<ResolverError> last_error;

    for (const auto& url : rpc_urls_) {
        // The form of the URL used in the log lines below.
        const std::string shown = net::url_for_display(url);
        if (auto invalid = net::endpoint_url_error(url)) {
            log::warn(TARGET, "ENS skipping invalid RPC URL {}: {}", shown, *invalid);
            continue;
        }
        net::EthRpcClient rpc(url, http_);

        auto resolver = co_await finish_resolver_call(start_eth_call(build_resolver_call(rpc, registry_, node)));
        if (!resolver) {
            log::warn(TARGET, "ENS RPC {} failed for {}: {}", shown, name, resolver.error().display());
            last_error = ResolverError::resolution_failed("Failed to get resolver: " + resolver.error().display());
            continue;
        }
        // A zero address is the registry's own answer that nothing is set, so other endpoints are
        // not asked.
        if (resolver->is_zero()) co_return std::unexpected(ResolverError::not_found("No resolver set for " + name));
        log::info(TARGET, "ENS resolver for {} is at {} (via {})", name, resolver->checksummed(), shown);

        auto contenthash =
            co_await finish_contenthash_call(start_eth_call(build_contenthash_call(rpc, *resolver, node)));
        if (!contenthash) {
            log::warn(TARGET, "ENS contenthash call failed on {}: {}", shown, contenthash.error().display());
            last_error = ResolverError::resolution_failed("contenthash call failed: " + contenthash.error().display());
            continue;
        }
        // Returned even if it is an error: an empty or undecodable hash came from the contract,
        // not from a failing endpoint.
        co_return settle(name, *contenthash);
    }
    // With two failing endpoints, the error of the second is reported; the first is found in the
    // log alone.
    co_return std::unexpected(last_error.value_or(ResolverError::resolution_failed("No ENS RPC endpoints available")));
}

}  // namespace nerim::resolver::ens
