/*
 * Turns a JSON file of endpoint tables into the resolver endpoints and content sources a test runs
 * with. Text flows from test_endpoints_from_environment through read_test_endpoints to
 * parse_test_endpoints, which looks each member up in KEYS and lets read check and store it. Each
 * layer puts its own context in front of an error, and the first fault ends the parse. The result
 * is then applied in two halves: resolver_endpoints lays it over a base, content_sources builds
 * fetchers from it.
 */
#include "state/test_endpoints.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "outside_json/outside_json.hpp"
#include "state/small_file.hpp"

namespace nerim {
namespace {

using TextMember = std::optional<std::string> TestEndpoints::*;
using ListMember = std::optional<std::vector<std::string>> TestEndpoints::*;
using PathMember = std::optional<std::filesystem::path> TestEndpoints::*;
using PortMember = std::optional<std::uint16_t> TestEndpoints::*;
using DurationMember = std::optional<std::chrono::milliseconds> TestEndpoints::*;

// Ties a JSON member name to the TestEndpoints field it fills. The type of the field pointer
// selects the variant alternative, and with it the check that read applies; `length` matters for
// lists alone.
struct Key {
    std::string_view name;
    std::variant<TextMember, ListMember, PathMember, PortMember, DurationMember> member;
    std::size_t length = 0;  // a list of exactly this many entries (one per chain of a table); 0: any
};

// A new table needs a row here, or its name is refused as unknown, and a line in
// resolver_endpoints or content_sources, or its value has no effect there. The JSON name need not
// equal the field's: naming_time_limit_ms fills naming_time_limit.
constexpr std::array KEYS{
    Key{"doh_endpoint", &TestEndpoints::doh_endpoint},
    Key{"eth_rpc_urls", &TestEndpoints::eth_rpc_urls},
    Key{"ud_rpc_urls", &TestEndpoints::ud_rpc_urls, 3},
    Key{"ud_profile_api", &TestEndpoints::ud_profile_api},
    Key{"freename_api", &TestEndpoints::freename_api},
    Key{"freename_rpc_urls", &TestEndpoints::freename_rpc_urls, 5},
    Key{"ipfs_public_gateways", &TestEndpoints::ipfs_public_gateways},
    Key{"ipfs_subdomain_gateway", &TestEndpoints::ipfs_subdomain_gateway},
    Key{"ipfs_repo", &TestEndpoints::ipfs_repo},
    Key{"arweave_gateways", &TestEndpoints::arweave_gateways},
    Key{"kiv_rpc_urls", &TestEndpoints::kiv_rpc_urls},
    Key{"kiv_registry", &TestEndpoints::kiv_registry},
    Key{"kiv_manifest_gateways", &TestEndpoints::kiv_manifest_gateways},
    Key{"https_proxy", &TestEndpoints::https_proxy},
    Key{"ca_file", &TestEndpoints::ca_file},
    Key{"hns_doh_endpoints", &TestEndpoints::hns_doh_endpoints},
    Key{"hns_explorer_url", &TestEndpoints::hns_explorer_url},
    Key{"hns_public_doh_endpoint", &TestEndpoints::hns_public_doh_endpoint},
    Key{"hns_nameserver_port", &TestEndpoints::hns_nameserver_port},
    Key{"naming_time_limit_ms", &TestEndpoints::naming_time_limit},
};

bool is_text(const nlohmann::json& value) { return value.is_string() && !value.get_ref<const std::string&>().empty(); }

using Fault = std::optional<std::string>;

// The web page fetch's own limit, kept when a test only changes where pages come from.
constexpr std::chrono::seconds WEB_PAGE_TIME_LIMIT{30};

// Checks `value` by the kind of field the key points to and stores it through the member pointer.
// Returns nothing on success; on a fault the field is left untouched and the text names the key.
Fault read(const Key& key, const nlohmann::json& value, TestEndpoints& out) {
    if (const auto* text = std::get_if<TextMember>(&key.member)) {
        if (!is_text(value)) return fmt::format("\"{}\" must be a non-empty text", key.name);
        out.*(*text) = value.get<std::string>();
    } else if (const auto* list = std::get_if<ListMember>(&key.member)) {
        // An empty array passes this test, so [] replaces a table with an empty list unless the
        // key has a fixed length.
        if (!value.is_array() || !std::ranges::all_of(value, is_text))
            return fmt::format("\"{}\" must be a list of non-empty texts", key.name);
        // The entries are matched to chains by position, so a list of two for ud_rpc_urls, which
        // needs three, is refused rather than shifted or cut short.
        if (key.length && value.size() != key.length)
            return fmt::format("\"{}\" must list exactly {} URLs", key.name, key.length);
        out.*(*list) = value.get<std::vector<std::string>>();
    } else if (const auto* port = std::get_if<PortMember>(&key.member)) {
        // The range is checked in 64 bits before the cast below, where 65536 would turn into 0. An
        // unsigned number too large for int64 reads as negative and fails the lower bound; 8080.0
        // is not an integer and fails too.
        if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > 65'535)
            return fmt::format("\"{}\" must be a port number from 1 to 65535", key.name);
        out.*(*port) = static_cast<std::uint16_t>(value.get<std::int64_t>());
    } else if (const auto* duration = std::get_if<DurationMember>(&key.member)) {
        // The upper bound, 600000 ms, is ten minutes; zero is refused.
        if (!value.is_number_integer() || value.get<std::int64_t>() < 1 || value.get<std::int64_t>() > 600'000)
            return fmt::format("\"{}\" must be a number of milliseconds from 1 to 600000", key.name);
        out.*(*duration) = std::chrono::milliseconds(value.get<std::int64_t>());
    } else {
        // Relative paths would depend on the directory the program happens to start in.
        if (!is_text(value) || !std::filesystem::path(value.get<std::string>()).is_absolute())
            return fmt::format("\"{}\" must be an absolute path", key.name);
        // The four other alternatives are ruled out above, so this std::get cannot throw.
        out.*std::get<PathMember>(key.member) = std::filesystem::path(value.get<std::string>());
    }
    return std::nullopt;
}

// Returns a pointer into KEYS, which lives as long as the program, or null for an unknown name.
const Key* find_key(std::string_view name) {
    for (const auto& key : KEYS)
        if (key.name == name) return &key;
    return nullptr;
}

}  // namespace

// An empty object is valid and gives a TestEndpoints with no field set. After a fault the fields
// already filled are dropped with the local object, so callers get a complete result or an error.
std::expected<TestEndpoints, std::string> parse_test_endpoints(std::string_view json_text) {
    const auto json = outside_json::parse(json_text);
    if (!json) return std::unexpected(fmt::format("not valid JSON: {}", json.error()));
    if (!json->is_object()) return std::unexpected("not a JSON object");
    TestEndpoints endpoints;
    for (const auto& [name, value] : json->items()) {
        const Key* key = find_key(name);
        // A misspelt key would leave its built-in table, and so the internet, in place.
        if (!key) return std::unexpected(fmt::format("unknown key \"{}\"", name));
        if (auto fault = read(*key, value, endpoints)) return std::unexpected(std::move(*fault));
    }
    return endpoints;
}

// Read as the settings file is; a file the variable names must be there.
std::expected<TestEndpoints, std::string> read_test_endpoints(const std::filesystem::path& file) {
    auto text = state::read_small_file(file);
    if (!text) return std::unexpected(fmt::format("{}: {}", file.string(), text.error()));
    // read_small_file reports a missing file as an empty optional, not as an error. It becomes one
    // here, in the system's words for ENOENT.
    if (!*text) return std::unexpected(fmt::format("{}: {}", file.string(), std::strerror(ENOENT)));
    auto endpoints = parse_test_endpoints(**text);
    if (!endpoints) return std::unexpected(fmt::format("{}: {}", file.string(), endpoints.error()));
    return endpoints;
}

std::expected<std::optional<TestEndpoints>, std::string> test_endpoints_from_environment() {
    const char* file = std::getenv(TEST_ENDPOINTS_VARIABLE);
    if (!file || !*file) return std::optional<TestEndpoints>{};
    auto endpoints = read_test_endpoints(file);
    // The finished text reads from the outside in, for example: NERIM_TEST_ENDPOINTS: /tmp/t.json:
    // not a JSON object.
    if (!endpoints) return std::unexpected(fmt::format("{}: {}", TEST_ENDPOINTS_VARIABLE, endpoints.error()));
    return std::optional<TestEndpoints>{std::move(*endpoints)};
}

// Copies each table the test gave over `base`; a field left unset keeps the base's value, which
// may come from the user's settings. The IPFS, Arweave and proxy tables are not used here but in
// content_sources, while ca_file serves both.
resolver::ResolverEndpoints resolver_endpoints(const TestEndpoints& endpoints, resolver::ResolverEndpoints base) {
    resolver::ResolverEndpoints out = std::move(base);
    if (endpoints.doh_endpoint) out.doh_endpoint = *endpoints.doh_endpoint;
    if (endpoints.eth_rpc_urls) out.eth_rpc_urls = *endpoints.eth_rpc_urls;
    if (endpoints.hns_doh_endpoints) out.hns_doh_endpoints = *endpoints.hns_doh_endpoints;
    if (endpoints.hns_explorer_url) out.hns_explorer_url = *endpoints.hns_explorer_url;
    if (endpoints.hns_public_doh_endpoint) out.hns_public_doh_endpoint = *endpoints.hns_public_doh_endpoint;
    if (endpoints.hns_nameserver_port) out.hns_nameserver_port = *endpoints.hns_nameserver_port;
    if (endpoints.kiv_rpc_urls) out.kiv.rpc_urls = *endpoints.kiv_rpc_urls;
    if (endpoints.kiv_registry) out.kiv.registry_address = *endpoints.kiv_registry;
    if (endpoints.kiv_manifest_gateways) out.kiv.manifest_gateways = *endpoints.kiv_manifest_gateways;
    if (endpoints.ca_file) out.ca_file = endpoints.ca_file->string();
    if (endpoints.ud_rpc_urls) out.ud_rpc_urls = *endpoints.ud_rpc_urls;
    if (endpoints.ud_profile_api) out.ud_profile_api = *endpoints.ud_profile_api;
    if (endpoints.freename_api) out.freename_api = *endpoints.freename_api;
    if (endpoints.freename_rpc_urls) out.freename_rpc_urls = *endpoints.freename_rpc_urls;
    if (endpoints.naming_time_limit) out.time_limit = *endpoints.naming_time_limit;
    return out;
}

// Builds the sources without a base to lay them over: what the test left out comes from the
// content library's own defaults.
content::ContentSources content_sources(const TestEndpoints& endpoints) {
    namespace ipfs = content::ipfs;
    const auto gateways = endpoints.ipfs_public_gateways.value_or(ipfs::default_public_gateways());
    // The local gateway and API are handed on as functions, not as URLs, so the lookup is left to
    // the fetchers instead of being done here.
    std::function<std::string()> local_gateway = ipfs::local_gateway_url;
    std::function<std::string()> local_api = [] { return ipfs::local_api_url(); };
    if (const auto& repo = endpoints.ipfs_repo) {
        // `repo` is captured by value, so these functions stay valid after `endpoints` is gone.
        local_gateway = [repo] { return ipfs::gateway_url_of_repo(repo); };
        local_api = [repo] { return ipfs::local_api_url(repo); };
    }

    content::ContentSources sources;
    sources.ipfs = ipfs::IpfsFetcher(gateways, local_gateway);
    // Comes after sources.ipfs is set, because the IPNS fetcher is given that fetcher and should
    // get the one with the test's gateways.
    sources.ipns = content::ipns::IpnsFetcher({gateways, local_gateway, local_api}, sources.ipfs);
    if (endpoints.arweave_gateways) sources.arweave = content::arweave::ArweaveFetcher(*endpoints.arweave_gateways);
    const auto ca_file = endpoints.ca_file ? std::optional(endpoints.ca_file->string()) : std::nullopt;
    // Set whether or not the test names a certificate or a proxy; a missing one is passed as
    // nullopt.
    sources.http = content::http::HttpFetcher(WEB_PAGE_TIME_LIMIT, ca_file, endpoints.https_proxy);
    if (endpoints.ipfs_subdomain_gateway) sources.subdomain_gateway = *endpoints.ipfs_subdomain_gateway;
    return sources;
}

}  // namespace nerim
