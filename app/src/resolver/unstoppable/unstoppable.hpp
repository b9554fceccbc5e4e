// Unstoppable Domains, the naming system "ud": a name under one of the service's TLDs resolves
// from its ProxyReader contracts on Polygon, Base and Ethereum, asked one chain after another,
// or, for the TLDs the service keeps off-chain, from its public profile API. The records found
// are turned into one content target by fixed preference (IPFS, Arweave, redirect, address).
#pragma once

#include <array>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/abi.hpp"
#include "net/eth_rpc.hpp"
#include "net/http_client.hpp"
#include "resolver/resolver.hpp"

namespace nerim::resolver::unstoppable {

// Keyless public JSON-RPC endpoints of Polygon, Base and Ethereum, in chain-table order.
inline constexpr std::array<std::string_view, 3> DEFAULT_RPC_URLS = {
    "https://polygon-bor-rpc.publicnode.com",
    "https://base-rpc.publicnode.com",
    "https://ethereum-rpc.publicnode.com",
};

// The service's public profile API; a name's profile is at "/profile/public/<name>".
inline constexpr std::string_view DEFAULT_PROFILE_API = "https://api.unstoppabledomains.com";

// The record keys asked of a ProxyReader, in the order its answer lists their values.
inline constexpr std::array<std::string_view, 7> RECORD_KEYS = {
    "dweb.ipfs.hash",       "ipfs.html.value", "dweb.arweave.hash", "ipfs.redirect_domain.value",
    "browser.redirect_url", "dns.A",           "dns.AAAA",
};

// A profile answer is a few kilobytes; anything past this is not one.
inline constexpr std::size_t MAX_PROFILE_BYTES = 1 << 20;

// A record key with its value; the value is never empty.
struct RecordPair {
    std::string key;
    std::string value;
    bool operator==(const RecordPair&) const = default;
};
using RecordPairs = std::vector<RecordPair>;

// One chain the name is looked up on: its name as messages show it, its endpoint, and the
// service's record-reader contract there.
struct UdChain {
    std::string name;
    std::string rpc_url;
    std::string proxy_reader;
};

std::vector<std::string> default_rpc_urls();

// The chain table (Polygon, Base, Ethereum) with these endpoints, in that order.
std::vector<UdChain> ud_chains(const std::vector<std::string>& rpc_urls = default_rpc_urls());

// The profile request: 10 s in all, no User-Agent, a capped body.
net::HttpClientOptions profile_client_options();

class UdResolver final : public NameResolver {
public:
    // `rpc_http` carries the JSON-RPC time and size limits; `profile_http` the profile request's.
    explicit UdResolver(std::vector<std::string> rpc_urls = default_rpc_urls(),
                        std::string profile_api = std::string(DEFAULT_PROFILE_API),
                        net::HttpClient rpc_http = net::HttpClient(net::EthRpcClient::http_options()),
                        net::HttpClient profile_http = net::HttpClient(profile_client_options()));

    std::string_view name() const override { return "ud"; }
    bool can_resolve(std::string_view tld) const override;
    bool owns(std::string_view tld) const override { return can_resolve(tld); }
    net::Task<ResolveResult> resolve(std::string name) const override;

    const std::vector<UdChain>& chains() const { return chains_; }
    const std::string& profile_api() const { return profile_api_; }

private:
    // The pairs of a registered name, none for an unregistered one.
    using ChainAnswer = std::expected<std::optional<RecordPairs>, ResolverError>;

    net::Task<ChainAnswer> chain_query(UdChain chain, net::abi::Word token_id) const;
    net::Task<ResolveResult> profile_lookup(std::string name) const;

    std::vector<UdChain> chains_;
    std::string profile_api_;
    net::HttpClient rpc_http_;
    mutable net::HttpClient profile_http_;  // shared by concurrent lookups, as the client allows
};

// The name's token id: the EIP-137 namehash of the name lower-cased (Unicode), as the
// registries mint lower-case labels only. Labels are otherwise hashed as written; "" gives 0.
net::abi::Word ud_token_id(std::string_view name);

// The target the records point at: an IPFS hash, then an Arweave id, then a redirect, then an
// IPv4 and an IPv6 address; within one kind the first pair in list order wins.
std::optional<ContentTarget> ud_records_target(const RecordPairs& pairs);

// The non-empty string members of a profile's "records" object, in byte order of the keys.
RecordPairs ud_api_records(const nlohmann::json& records);

// ---- shared with the Freename resolver -------------------------------------------------------

std::vector<std::string> to_string_vec(std::span<const std::string_view> texts);

// What the chains of one lookup said when none of them gave a target. A chain that holds the
// name (with nothing usable) settles it as not found. Otherwise any chain that failed may be the
// one that holds it, so the lookup itself failed, and the answer names each chain's failure.
class ChainOutcomes {
public:
    void found() { found_ = true; }
    void failed(const ResolverError& failure) { failures_.push_back(failure.text()); }

    // `not_found`, unless no chain held the name and at least one failed: then the failed lookup
    // of `name` on `service`, with each chain's failure.
    ResolverError answer(std::string_view service, std::string_view name, ResolverError not_found) const;

private:
    bool found_ = false;
    std::vector<std::string> failures_;
};

// The pairs of keys and values side by side (up to the shorter list) whose value is non-empty.
RecordPairs pair_nonempty_values(const std::vector<std::string>& keys, const std::vector<std::string>& values);

// The value of the first pair, in list order, whose key is one of `keys`.
std::optional<std::string> first_value(const RecordPairs& pairs, std::initializer_list<std::string_view> keys);

// A redirect record as a URL: kept when it starts with "http://" or "https://" (exactly so),
// otherwise "https://" in front.
std::string redirect_url(const std::string& value);

}  // namespace nerim::resolver::unstoppable
