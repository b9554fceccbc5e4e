// Freename, the naming system "freename": names under the uncommon TLDs. The Freename resolver
// API answers first; when it cannot (a failure, nothing usable, or "not found" for a name under
// one of Freename's own TLDs), the Freename registry contract is asked on five chains at once
// and the first chain with a usable record wins within a budget of 1500 ms. A ".kiv" name whose
// text records carry "kiv-" values answers a legacy agent card instead of a web target.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/abi.hpp"
#include "net/eth_rpc.hpp"
#include "net/http_client.hpp"
#include "resolver/resolver.hpp"
#include "resolver/unstoppable/unstoppable.hpp"
#include "store/agent_manifest.hpp"

namespace nerim::resolver::freename {

using unstoppable::ChainOutcomes;
using unstoppable::RecordPair;
using unstoppable::RecordPairs;

// The resolver API; a name's records are at "<base>/<name>".
inline constexpr std::string_view DEFAULT_API = "https://apis.freename.io/api/v1/resolver/FNS";

// Keyless public JSON-RPC endpoints of Polygon, Base, Aurora, Cronos and BSC, in chain-table order.
inline constexpr std::array<std::string_view, 5> DEFAULT_RPC_URLS = {
    "https://polygon-bor-rpc.publicnode.com",
    "https://base-rpc.publicnode.com",
    "https://mainnet.aurora.dev",
    "https://evm.cronos.org",
    "https://bsc-rpc.publicnode.com",
};

// The Freename registry, at this address on every chain of the table.
inline constexpr std::string_view FNS_CONTRACT = "0x465ea4967479A96D4490d575b5a6cC2B4A4BEE65";

// The record keys asked of the contract, in the order its answer lists their values.
inline constexpr std::array<std::string_view, 5> RECORD_KEYS = {
    "dweb.ipfs.hash", "token.IPFS.0", "redirect.WEBSITE.0", "record.A.0", "record.TXT.0",
};

// The whole on-chain lookup answers within this time of asking the chains, whatever they do.
inline constexpr std::chrono::milliseconds ONCHAIN_BUDGET{1500};

// An API answer is a few kilobytes; anything past this is not one.
inline constexpr std::size_t MAX_API_BYTES = 1 << 20;

struct FreenameChain {
    std::string name;  // as messages show it
    std::string rpc_url;
};

std::vector<std::string> default_rpc_urls();

// The chain table (Polygon, Base, Aurora, Cronos, BSC) with these endpoints, in that order.
std::vector<FreenameChain> freename_chains(const std::vector<std::string>& rpc_urls = default_rpc_urls());

// The API client: 5 s per request, no User-Agent, a capped body.
net::HttpClientOptions api_client_options();

// ---- the API's answer -------------------------------------------------------------------------

struct ApiRecord {
    std::optional<std::string> key;
    std::optional<std::string> type;
    std::string value;
    bool operator==(const ApiRecord&) const = default;
};

struct ApiData {
    std::string name;
    std::string network;
    std::vector<ApiRecord> records;
    bool operator==(const ApiData&) const = default;
};

struct ApiResponse {
    ApiData data;
    bool operator==(const ApiResponse&) const = default;
};

// One JSON document and nothing after it. Each record is an object (unknown members ignored)
// or an array of its members in order; a missing or repeated member or a value of the wrong
// type makes the whole answer unreadable. The error is the reader's text.
std::expected<ApiResponse, std::string> parse_freename_response(std::string_view body);

// ---- the resolver ---------------------------------------------------------------------------------

class FreenameResolver final : public NameResolver {
public:
    // `api_http` carries the API's limits; `rpc_http` those of every JSON-RPC call.
    explicit FreenameResolver(std::string api = std::string(DEFAULT_API),
                              std::vector<std::string> rpc_urls = default_rpc_urls(),
                              net::HttpClient api_http = net::HttpClient(api_client_options()),
                              net::HttpClient rpc_http = net::HttpClient(net::EthRpcClient::http_options()),
                              std::chrono::milliseconds budget = ONCHAIN_BUDGET);

    std::string_view name() const override { return "freename"; }
    // Every uncommon TLD, as a candidate; only its own TLDs as their owner.
    bool can_resolve(std::string_view tld) const override;
    bool owns(std::string_view tld) const override;
    net::Task<ResolveResult> resolve(std::string name) const override;

    const std::string& api() const { return api_; }
    const std::vector<FreenameChain>& chains() const { return chains_; }

private:
    std::string api_;
    std::vector<FreenameChain> chains_;
    net::HttpClient api_http_;
    net::HttpClient rpc_http_;
    std::chrono::milliseconds budget_;
};

// The API request for the name and the reading of its answer.
net::Task<ResolveResult> freename_api_lookup(net::HttpClient client, std::string api, std::string name);

// The answer's records as pairs; a record without a key is named "record.<type>.0".
RecordPairs freename_api_records(const std::vector<ApiRecord>& records);

// The target the records point at: an IPFS hash, then a website, then an address, then the
// first text record that holds an IPFS or IPNS pointer.
std::optional<ContentTarget> freename_records_target(const RecordPairs& pairs);

// For a ".kiv" name the agent card first, else the web target.
std::optional<ContentTarget> freename_onchain_target(std::string_view name, const RecordPairs& pairs);

// The legacy agent card of "kiv-" values (whatever their keys); none without "kiv-version=".
std::optional<store::AgentManifest> freename_agent_card(const RecordPairs& pairs);

// ---- the contract fallback ------------------------------------------------------------------------

// Keccak-256 of the name after its first label, followed by the hash of that label.
std::expected<net::abi::Word, ResolverError> freename_token_id(std::string_view name);

// What one chain answered.
struct ChainRecords {
    std::string chain;
    std::expected<RecordPairs, ResolverError> pairs;
};

// One chain's records of the token.
net::Task<ChainRecords> freename_lookup(FreenameChain chain, net::abi::Word token_id, net::HttpClient rpc_http);

// Every chain at once; the first usable answer wins and the chains still asked are cancelled.
net::Task<ResolveResult> freename_onchain_lookup(std::string name, std::vector<FreenameChain> chains,
                                                 net::HttpClient rpc_http,
                                                 std::chrono::milliseconds budget = ONCHAIN_BUDGET);

}  // namespace nerim::resolver::freename
