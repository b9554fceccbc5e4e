// HIP-5: a Handshake top-level domain may hand its names to a registry contract on Ethereum
// (its nameserver reads "0x<40 hex digits>._eth"). A name under it resolves through the
// registry's resolver contract for the name's zone: its TXT, A, AAAA and CNAME records, and
// for the zone itself its content hash.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/eth_address.hpp"
#include "net/eth_rpc.hpp"
#include "net/http_client.hpp"
#include "net/keccak.hpp"
#include "resolver/dns/dns_wire.hpp"
#include "resolver/registry.hpp"
#include "resolver/resolver.hpp"

namespace nerim::resolver::hip5 {

// Registries learned from what users type are bounded; the oldest entry goes first.
inline constexpr std::size_t RESOLVER_CACHE_CAPACITY = 4096;
inline constexpr std::chrono::seconds RESOLVER_FRESH_FOR{1799};
inline constexpr std::uint64_t CONTENTHASH_TTL = 300;

// The registry of the first nameserver name that is a HIP-5 delegation.
std::optional<net::Address> hip5_registry_from_ns(const std::vector<std::string>& ns_names);

// The last two labels of the name ("a.b.c" -> "b.c"); a single label is its own zone.
std::string hip5_zone(std::string_view name);

// Each non-empty label with its length byte, then a zero byte.
net::Bytes encode_dns_name(std::string_view name);

// Records of the resolver's wire answer; unreadable bytes are logged and read as none.
std::vector<dns_wire::DnsRecord> decode_dns_records(std::string_view name, std::uint16_t rtype, net::ByteView bytes);

// The outcome of one record call: its bytes, or a ResolutionFailed.
using CallOutcome = std::expected<net::Bytes, ResolverError>;

struct TargetWithTtl {
    ContentTarget target;
    std::uint64_t ttl = 0;
};

// Picks the content: TXT, then the content hash (`contenthash` none: not asked), then A, AAAA,
// CNAME; the first call that failed on the way ends it.
std::expected<TargetWithTtl, ResolverError> hip5_content_from_records(const std::string& name,
                                                                      const net::Address& registry,
                                                                      const CallOutcome& txt,
                                                                      const std::optional<CallOutcome>& contenthash,
                                                                      const CallOutcome& a, const CallOutcome& aaaa,
                                                                      const CallOutcome& cname);

class Hip5State {
public:
    // `http` carries the JSON-RPC bounds (10 s, 4 MiB); its copies share one connection pool.
    explicit Hip5State(std::vector<std::string> rpc_urls,
                       net::HttpClient http = net::HttpClient(net::EthRpcClient::http_options()),
                       Clock clock = std::chrono::steady_clock::now);

    // Never throws, so a caller may join it with another lookup without either being cancelled.
    net::Task<ResolveResult> resolve_via_hip5(std::string name, net::Address registry) const;

    std::optional<net::Address> cached_resolver(const net::Address& registry, const net::Hash32& node) const;
    void store_resolver(const net::Address& registry, const net::Hash32& node, const net::Address& resolver) const;
    std::size_t cached_count() const;

private:
    using Key = std::pair<decltype(net::Address::bytes), net::Hash32>;
    struct Entry {
        Instant stored_at;
        net::Address resolver;
        std::list<Key>::iterator age_order;
    };

    net::Task<std::expected<TargetWithTtl, ResolverError>> lookup_at(const std::string& url,
                                                                     const std::string& normalised,
                                                                     const net::Address& registry) const;

    std::vector<std::string> rpc_urls_;
    mutable net::HttpClient http_;
    Clock clock_;

    mutable std::mutex cache_mutex_;
    mutable std::map<Key, Entry> cache_;
    mutable std::list<Key> cache_by_age_;  // oldest first
};

}  // namespace nerim::resolver::hip5
