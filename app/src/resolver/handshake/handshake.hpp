// The naming system "hns": names under every top-level domain but the common ones. A TLD that
// delegates to an Ethereum registry (HIP-5) is answered by that registry; the others through a
// Handshake DNS-over-HTTPS resolver, or, when that fails, by walking the TLD's own nameservers
// from its on-chain resource. What each TLD delegates to is learnt in the background and kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/eth_address.hpp"
#include "net/eth_rpc.hpp"
#include "net/http_client.hpp"
#include "resolver/dns/dns_wire.hpp"
#include "resolver/ens/ens.hpp"
#include "resolver/handshake/chain/hns_chain.hpp"
#include "resolver/handshake/hip5.hpp"
#include "resolver/registry.hpp"
#include "resolver/resolver.hpp"

namespace nerim::resolver::handshake {

// A keyless public Handshake resolver speaking RFC 8484.
inline constexpr std::string_view DEFAULT_DOH_ENDPOINT = "https://hnsdoh.com/dns-query";
std::vector<std::string> default_doh_endpoints();

// The HIP-5 registry of the TLD "hns" on Ethereum, known before any probe.
inline constexpr std::string_view HNS_REGISTRY = "0x667ab1d9f98817ffb28cd61b911f921181c669b3";

inline constexpr std::chrono::seconds TLD_FRESH_FOR{21599};
inline constexpr std::chrono::seconds DOH_FAILURE_MEMORY{60};
inline constexpr std::chrono::milliseconds DOH_RETRY_PAUSE{300};
inline constexpr int DOH_ATTEMPTS = 2;
inline constexpr std::size_t MAX_DOH_BODY_BYTES = 65'535;  // a whole DNS message
// TLDs come from what users type: the cache is bounded, oldest first, the seeded entries kept.
inline constexpr std::size_t TLD_CACHE_CAPACITY = 4096;

// Connect 3 s, total 4 s, no default headers: DoH answers and explorer pages are small.
net::HttpClientOptions client_options();

struct HnsSettings {
    std::vector<std::string> doh_endpoints = default_doh_endpoints();
    hns_chain::ChainSettings chain = {};
    std::vector<std::string> rpc_urls = ens::default_rpc_urls();  // the same table as ENS
    net::HttpClientOptions rpc_client = net::EthRpcClient::http_options();  // of the HIP-5 lookups
};

// What the chain says about a TLD: a HIP-5 registry, or none (its own nameservers answer).
struct TldDelegation {
    std::optional<net::Address> hip5_registry;
    bool operator==(const TldDelegation&) const = default;
};

class TldCache {
public:
    explicit TldCache(Clock clock);

    // A fresh entry; clears its verify flag and sets `verify` when it was set.
    std::optional<TldDelegation> lookup(const std::string& tld, bool& verify);
    void store(const std::string& tld, TldDelegation delegation);
    void seed(const std::string& tld, TldDelegation delegation);
    std::size_t size() const;

private:
    struct Entry {
        Instant stored_at;
        TldDelegation delegation;
        bool verify = false;
        bool seeded = false;
        std::list<std::string>::iterator age_order;  // only for entries that may be evicted
    };

    Clock clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::list<std::string> by_age_;  // evictable entries, oldest first
};

// A TXT answer that names content, with that record's TTL.
struct TxtTarget {
    ContentTarget target;
    std::uint32_t ttl = 0;
};
// A target, no target (NOERROR without a usable TXT text), or the lookup's error.
using TxtOutcome = std::expected<std::optional<TxtTarget>, ResolverError>;
using MessageResult = std::expected<dns_wire::DnsMessage, ResolverError>;

class HnsResolver final : public NameResolver {
public:
    static std::shared_ptr<HnsResolver> create(HnsSettings settings = {},
                                               net::HttpClient client = net::HttpClient(client_options()),
                                               Clock clock = std::chrono::steady_clock::now);

    std::string_view name() const override { return "hns"; }
    // Every uncommon TLD, as a candidate only: Handshake names share them with other systems.
    bool can_resolve(std::string_view tld) const override;
    bool owns(std::string_view) const override { return false; }
    net::Task<ResolveResult> resolve(std::string name) const override;

    // The pieces, in the order a resolution uses them. `question` is the checked host name
    // (dns::question_name), `name` the name as typed, for logs and texts.
    net::Task<MessageResult> hns_doh_query(std::string question, std::string name, std::uint16_t qtype) const;
    net::Task<TxtOutcome> lookup_txt_target(std::string question, std::string name) const;
    net::Task<ResolveResult> hns_content_from_dns(std::string question, std::string name, TxtOutcome txt) const;

    const std::shared_ptr<TldCache>& tld_cache() const { return tld_cache_; }
    const std::shared_ptr<hns_chain::ChainShared>& chain() const { return chain_; }
    const hip5::Hip5State& hip5() const { return hip5_; }

    HnsResolver(HnsSettings settings, net::HttpClient client, Clock clock);

private:
    net::Task<ResolveResult> resolve_hns(std::string name) const;
    net::Task<ResolveResult> hip5_route(std::string question, std::string name, net::Address registry) const;
    net::Task<ResolveResult> nameservers_route(std::string question, std::string name) const;
    net::Task<ResolveResult> miss_route(std::string question, std::string name, std::string tld) const;
    struct DohFailure {
        std::string text;
        bool retryable = false;
    };
    net::Task<std::expected<dns_wire::DnsMessage, DohFailure>> doh_attempt(const std::string& endpoint,
                                                                           const std::string& url) const;
    net::Task<MessageResult> chain_fallback(const std::string& question, const std::string& name, std::uint16_t qtype,
                                            std::string doh_text) const;
    bool doh_recently_failed() const;
    void remember_doh_failure() const;

    std::vector<std::string> doh_endpoints_;
    mutable net::HttpClient client_;
    Clock clock_;
    std::shared_ptr<hns_chain::ChainShared> chain_;
    std::shared_ptr<TldCache> tld_cache_;
    hip5::Hip5State hip5_;

    mutable std::mutex doh_mutex_;
    mutable std::optional<Instant> doh_failed_until_;
};

// Reads the TLD's resource and records what it delegates to; none when the explorer fails.
net::Task<std::optional<TldDelegation>> probe_tld_delegation(std::string tld,
                                                             std::shared_ptr<hns_chain::ChainShared> chain,
                                                             std::shared_ptr<TldCache> tld_cache);

}  // namespace nerim::resolver::handshake
