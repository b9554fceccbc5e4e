// The on-chain path of Handshake names: a name's resource read from a public name explorer (cached,
// one fetch per name at a time), and a referral walk that asks the TLD's own nameservers directly
// and follows referrals down to the site's servers, within one budget of time and exchanges.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "net/http_client.hpp"
#include "net/runtime.hpp"
#include "resolver/dns/dns_wire.hpp"
#include "resolver/handshake/chain/hns_exchange.hpp"
#include "resolver/handshake/chain/hns_resource.hpp"
#include "resolver/registry.hpp"
#include "resolver/resolver.hpp"

namespace nerim::resolver::hns_chain {

// A public explorer whose name pages show the raw resource after `RAW_RESOURCE_MARKER`.
inline constexpr std::string_view DEFAULT_EXPLORER_URL = "https://e.hnsfans.com/name/";
// A keyless public DNS-over-HTTPS service, used only to find nameserver addresses.
inline constexpr std::string_view DEFAULT_PUBLIC_DOH_ENDPOINT = "https://dns.google/dns-query";

// A page larger than any name page; resources are at most a few hundred bytes.
inline constexpr std::size_t MAX_EXPLORER_BODY_BYTES = std::size_t{2} << 20;
inline constexpr std::size_t MAX_DOH_BODY_BYTES = 65'535;  // a whole DNS message
// Peers choose the names, so the resource cache is bounded; the oldest entry goes first.
inline constexpr std::size_t EXPLORER_CACHE_CAPACITY = 1024;
inline constexpr std::chrono::seconds EXPLORER_CACHE_FRESH_FOR{599};

inline constexpr int MAX_PASSES = 7;
inline constexpr std::size_t MAX_LOCATED_NAMES = 3;
inline constexpr std::uint8_t MAX_LOCATING_DEPTH = 2;  // deeper walks use glue only

// One walk with every walk nested in it gets this much: a hostile zone could otherwise keep one
// question going for hours and aim many thousands of packets at addresses it names.
struct WalkLimits {
    std::chrono::milliseconds time = std::chrono::seconds(15);
    std::size_t exchanges = 100;
};

struct ChainSettings {
    std::string explorer_url = std::string(DEFAULT_EXPLORER_URL);  // the name follows directly
    std::string public_doh_endpoint = std::string(DEFAULT_PUBLIC_DOH_ENDPOINT);
    ExchangeSettings exchange = {};
    WalkLimits walk = {};
};

// The state every walk of the Handshake resolver shares: the HTTP client (connect 3 s, total
// 4 s), the explorer's resource cache and the per-name single-flight locks.
class ChainShared {
public:
    ChainShared(net::HttpClient client, ChainSettings settings = {}, Clock clock = std::chrono::steady_clock::now);

    ChainShared(const ChainShared&) = delete;
    ChainShared& operator=(const ChainShared&) = delete;

    net::HttpClient& client() { return client_; }
    const ChainSettings& settings() const { return settings_; }
    Instant now() const { return clock_(); }

    // The fresh resource of a name, if any.
    std::shared_ptr<const HnsResource> cached(const std::string& name) const;
    void store(const std::string& name, std::shared_ptr<const HnsResource> resource);
    std::size_t cached_count() const;

    // Held while one lookup of a name fetches it; dropped when no lookup holds or waits for it.
    class NameLock;
    std::shared_ptr<NameLock> name_lock(const std::string& name, boost::asio::any_io_executor executor);
    void release(const std::string& name, const std::shared_ptr<NameLock>& lock);
    std::size_t lock_count() const;

    // Nameserver exchanges made by every walk so far.
    std::uint64_t exchange_count() const { return exchanges_; }
    void count_exchanges(std::uint64_t made) { exchanges_ += made; }

private:
    struct CacheEntry {
        Instant stored_at;
        std::shared_ptr<const HnsResource> resource;
        std::list<std::string>::iterator age_order;
    };

    net::HttpClient client_;
    ChainSettings settings_;
    Clock clock_;

    mutable std::mutex cache_mutex_;
    std::unordered_map<std::string, CacheEntry> cache_;
    std::list<std::string> cache_by_age_;  // oldest first

    mutable std::mutex locks_mutex_;
    std::unordered_map<std::string, std::shared_ptr<NameLock>> locks_;

    std::atomic<std::uint64_t> exchanges_{0};
};

using ResourceResult = std::expected<std::shared_ptr<const HnsResource>, ResolverError>;
using MessageResult = std::expected<dns_wire::DnsMessage, ResolverError>;

// The explorer page's URL: the name as one path segment, percent-encoded but for the RFC 3986
// unreserved characters.
std::string explorer_page_url(std::string_view prefix, std::string_view name);

// The resource of a name from the explorer, or a ResolutionFailed beginning "HNS chain: ".
net::Task<ResourceResult> explorer_lookup(std::shared_ptr<ChainShared> chain, std::string name);

// Answers a question (name lower-cased, no trailing dot) from the TLD's on-chain resource and
// its nameservers, following referrals.
net::Task<MessageResult> chain_resolve(std::shared_ptr<ChainShared> chain, std::string name, std::uint16_t qtype);

struct NamedAddress {
    std::string name;
    boost::asio::ip::address address;
};

// Pieces of the walk, exposed for their tests.
std::vector<std::string> referral_ns_names(const std::vector<dns_wire::DnsRecord>& authority);
std::vector<NamedAddress> referral_glue(const std::vector<dns_wire::DnsRecord>& additional);
std::vector<boost::asio::ip::address> glue_addresses_for(const std::vector<NamedAddress>& glue,
                                                         const std::vector<std::string>& names);
// The answer of a TLD whose resource names no servers: its texts as TXT records of the TLD.
dns_wire::DnsMessage answer_from_resource(const HnsResource& resource, std::string_view tld, std::string_view name,
                                          std::uint16_t qtype);

}  // namespace nerim::resolver::hns_chain
