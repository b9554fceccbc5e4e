// Endpoint tables that a test puts in place of the built-in ones, so that the whole program can
// run against peers on loopback and never reaches the internet while a test drives it. The
// environment variable NERIM_TEST_ENDPOINTS names a JSON file with one member per table; a
// missing member keeps the built-in table. This is a test seam, not a user setting.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/fetch.hpp"
#include "resolver/default_registry.hpp"

namespace nerim {

inline constexpr const char* TEST_ENDPOINTS_VARIABLE = "NERIM_TEST_ENDPOINTS";

struct TestEndpoints {
    std::optional<std::string> doh_endpoint;                        // "doh_endpoint"
    std::optional<std::vector<std::string>> eth_rpc_urls;           // "eth_rpc_urls"
    std::optional<std::vector<std::string>> ud_rpc_urls;            // "ud_rpc_urls": Polygon, Base, Ethereum
    std::optional<std::string> ud_profile_api;                      // "ud_profile_api"
    std::optional<std::string> freename_api;                        // "freename_api"
    std::optional<std::vector<std::string>>
        freename_rpc_urls;      // "freename_rpc_urls": Polygon, Base, Aurora, Cronos, BSC
    std::optional<std::vector<std::string>> ipfs_public_gateways;   // "ipfs_public_gateways"
    std::optional<std::string> ipfs_subdomain_gateway;              // "ipfs_subdomain_gateway"
    std::optional<std::filesystem::path> ipfs_repo;                 // "ipfs_repo"
    std::optional<std::vector<std::string>> arweave_gateways;       // "arweave_gateways"
    std::optional<std::vector<std::string>> kiv_rpc_urls;           // "kiv_rpc_urls"
    std::optional<std::string> kiv_registry;                        // "kiv_registry"
    std::optional<std::vector<std::string>> kiv_manifest_gateways;  // "kiv_manifest_gateways"
    // Web pages, fetched by the back end and shown by the content webviews, go through this
    // proxy ("http://127.0.0.1:<port>")...
    std::optional<std::string> https_proxy;                         // "https_proxy"
    // ...and are trusted when their server shows this PEM certificate: the back end takes it as
    // its only certificate authority (web pages and kiv manifests), the content webviews accept it
    // for the DNS names it carries.
    std::optional<std::filesystem::path> ca_file;                   // "ca_file"
    std::optional<std::vector<std::string>> hns_doh_endpoints;      // "hns_doh_endpoints"
    std::optional<std::string> hns_explorer_url;                    // "hns_explorer_url"
    std::optional<std::string> hns_public_doh_endpoint;             // "hns_public_doh_endpoint"
    std::optional<std::uint16_t> hns_nameserver_port;               // "hns_nameserver_port"
    // Every HTTP request of the naming systems gives up after this long, so a test of a silent
    // peer need not wait out the built-in limits.
    std::optional<std::chrono::milliseconds> naming_time_limit;     // "naming_time_limit_ms"

    bool operator==(const TestEndpoints&) const = default;
};

// The file's text as a JSON object of known members of the right types; the error names what
// is wrong.
std::expected<TestEndpoints, std::string> parse_test_endpoints(std::string_view json_text);

std::expected<TestEndpoints, std::string> read_test_endpoints(const std::filesystem::path& file);

// None when the variable is unset or empty; an error when the file it names cannot be used.
std::expected<std::optional<TestEndpoints>, std::string> test_endpoints_from_environment();

// The naming systems and the content sources with the test's tables where it gave them (over
// `base` for the naming systems).
resolver::ResolverEndpoints resolver_endpoints(const TestEndpoints& endpoints, resolver::ResolverEndpoints base = {});
content::ContentSources content_sources(const TestEndpoints& endpoints);

}  // namespace nerim
