// The kiv agent naming system: a ".kiv" name is a token of one registry contract on Polygon,
// which points it at a resolver contract holding its records: a content hash, the URI of a
// manifest its owner signed, text records and one endpoint URL per agent protocol. The name
// resolves to the content, to an agent card (from the manifest, or from the records alone) or to
// a web address, in that order of preference. Polygon endpoints are tried in order; only a
// failing endpoint moves on to the next.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/bytes.hpp"
#include "net/eth_address.hpp"
#include "net/eth_rpc.hpp"
#include "net/http_client.hpp"
#include "resolver/resolver.hpp"
#include "store/agent_manifest.hpp"

namespace nerim::resolver::kiv {

// Keyless public Polygon endpoints (they appear in logs), tried in this order.
inline constexpr std::array<std::string_view, 2> DEFAULT_POLYGON_RPC_URLS = {
    "https://polygon-bor-rpc.publicnode.com",
    "https://polygon.drpc.org",
};

// No deployed kiv registry is known yet: until the user sets one, every endpoint attempt fails
// with "bad registry address".
inline constexpr std::string_view DEFAULT_REGISTRY_ADDRESS = "";

// The text records read of every name, and the agent protocols asked for an endpoint, in order.
inline constexpr std::array<std::string_view, 4> KIV_TEXT_KEYS = {"url", "name", "description", "avatar"};
inline constexpr std::array<std::string_view, 5> KIV_ENDPOINT_PROTOCOLS = {"mcp", "a2a", "http", "ws", "grpc"};

// How long the registry and the domain cache may keep an answer.
inline constexpr std::uint64_t RESOLUTION_TTL = 300;

std::vector<std::string> default_rpc_urls();
std::vector<std::string> default_manifest_gateways();

// Where the resolver looks: built-in defaults, replaced by the user's settings or by a test.
struct KivSettings {
    std::vector<std::string> rpc_urls = default_rpc_urls();
    std::string registry_address = std::string(DEFAULT_REGISTRY_ADDRESS);
    // Bases of IPFS path gateways ("https://host/ipfs/") for "ipfs://" manifests, tried in order.
    std::vector<std::string> manifest_gateways = default_manifest_gateways();
};

// The records of one name as one endpoint reported them.
struct KivRecords {
    net::Bytes contenthash;
    std::string manifest_uri;
    std::string url;
    std::string name;
    std::string description;
    std::string avatar;
    std::vector<store::AgentEndpoint> endpoints;  // in protocol order
    std::optional<net::Address> owner;            // absent when unknown or zero
};

// One label of "a"-"z", "0"-"9" and "-" (1 to 63 of them) followed by ".kiv"; the name is
// already lower-cased.
bool is_valid_kiv_name(std::string_view name);

// An optional "0x" and exactly 40 hexadecimal digits of either case; the error says what is wrong.
std::expected<net::Address, std::string> parse_kiv_address(std::string_view text);

// The agent card of the on-chain records alone: "none" without a note, "unavailable" with one.
store::AgentManifest onchain_agent_card(const std::string& name, const KivRecords& records,
                                        std::optional<std::string> note = std::nullopt);

// The options of the manifest fetches' client: 10 s per request, User-Agent "NERIM", redirects
// to https only; `ca_file` in place of the system's certificates when given.
net::HttpClientOptions manifest_client_options(std::optional<std::string> ca_file = std::nullopt);

class KivResolver final : public NameResolver {
public:
    // `manifest_client` fetches manifests only; `rpc_http` carries the JSON-RPC calls (its copies
    // share one connection pool, and its options bound every call).
    explicit KivResolver(KivSettings settings = {},
                         net::HttpClient manifest_client = net::HttpClient(manifest_client_options()),
                         net::HttpClient rpc_http = net::HttpClient(net::EthRpcClient::http_options()));

    std::string_view name() const override { return "kiv"; }
    // Exactly "kiv": a name typed in capitals reaches this resolver only when forced.
    bool can_resolve(std::string_view tld) const override { return tld == "kiv"; }
    bool owns(std::string_view tld) const override { return can_resolve(tld); }
    net::Task<ResolveResult> resolve(std::string name) const override;

    const KivSettings& settings() const { return settings_; }

private:
    net::Task<std::expected<KivRecords, ResolverError>> read_kiv_records(std::string url, std::string name) const;
    net::Task<ResolveResult> choose(std::string name, KivRecords records) const;

    KivSettings settings_;
    net::HttpClient manifest_client_;
    net::HttpClient rpc_http_;
};

}  // namespace nerim::resolver::kiv
