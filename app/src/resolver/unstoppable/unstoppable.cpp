/*
 * Turns a name into one content target, either through contract calls on up to three chains or
 * through one HTTP request for a profile. resolve picks the path by TLD and tries the chains in
 * turn, stopping at the first whose records give a target. Both paths reduce their answer to
 * non-empty key and value pairs, so ud_records_target ranks them by the same steps. A failing
 * chain does not end the lookup; ChainOutcomes gathers the failures and decides the final error.
 */
#include "resolver/unstoppable/unstoppable.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log/log.hpp"
#include "net/url.hpp"
#include "net/url_encoding.hpp"
#include "outside_json/outside_json.hpp"
#include "resolver/contract_calls.hpp"
#include "resolver/registry.hpp"
#include "resolver/tld_tables.hpp"

namespace nerim::resolver::unstoppable {
namespace {

constexpr std::string_view TARGET = "nerim::resolver::unstoppable";
constexpr std::uint64_t RESOLUTION_TTL = 300;

// The service's record readers, one per chain, in the order the chains are asked.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> CHAIN_TABLE = {{
    {"Polygon", "0x91EDd8708062bd4233f4Dd0FCE15A7cb4d500091"},
    {"Base", "0x78c4b414e1abdf0de267deda01dffd4cd0817a16"},
    {"Ethereum", "0x578853aa776Eef10CeE6c4dd2B5862bdcE767A8B"},
}};

constexpr std::chrono::seconds PROFILE_TIME_LIMIT{10};

ResolverError failed(std::string text) { return ResolverError::resolution_failed(std::move(text)); }

}  // namespace

std::vector<std::string> default_rpc_urls() { return {DEFAULT_RPC_URLS.begin(), DEFAULT_RPC_URLS.end()}; }

// Pairs table rows with endpoints by position and stops at the shorter list: two URLs give Polygon
// and Base only, and a fourth URL is ignored. An empty list gives no chains, and resolve then
// answers not found for names it would look up on a chain.
std::vector<UdChain> ud_chains(const std::vector<std::string>& rpc_urls) {
    std::vector<UdChain> chains;
    for (std::size_t i = 0; i < CHAIN_TABLE.size() && i < rpc_urls.size(); ++i)
        chains.push_back({std::string(CHAIN_TABLE[i].first), rpc_urls[i], std::string(CHAIN_TABLE[i].second)});
    return chains;
}

net::HttpClientOptions profile_client_options() {
    net::HttpClientOptions options;
    options.total_timeout = PROFILE_TIME_LIMIT;
    options.max_body_bytes = MAX_PROFILE_BYTES;
    return options;
}

UdResolver::UdResolver(std::vector<std::string> rpc_urls, std::string profile_api, net::HttpClient rpc_http,
                       net::HttpClient profile_http)
    : chains_(ud_chains(rpc_urls)),
      profile_api_(std::move(profile_api)),
      rpc_http_(std::move(rpc_http)),
      profile_http_(std::move(profile_http)) {}

bool UdResolver::can_resolve(std::string_view tld) const { return tld_tables::is_unstoppable_tld(tld); }

// The name is taken by value because the coroutine may suspend and still needs it afterwards. The
// resolver must outlive the returned task, which keeps reading its members.
net::Task<ResolveResult> UdResolver::resolve(std::string name) const {
    log::info(TARGET, "UD resolving: {}", name);
    if (tld_tables::is_unstoppable_non_evm_tld(tld_of(name))) {
        log::info(TARGET, "UD: {} is non-EVM, using Profile API", name);
        co_return co_await profile_lookup(name);
    }

    const net::abi::Word token_id = ud_token_id(name);
    ChainOutcomes outcomes;
    for (const UdChain& chain : chains_) {
        auto answer = co_await chain_query(chain, token_id);
        if (!answer) {
            log::debug(TARGET, "UD: {} query failed for {}: {}", chain.name, name, answer.error().display());
            outcomes.failed(answer.error());
            continue;
        }
        if (!*answer) {
            log::debug(TARGET, "UD: {} not registered on {}", name, chain.name);
            continue;
        }
        // Must come before the checks for usable records: a chain that holds the name without a
        // target still settles the lookup as not found, even when another chain failed. The loop
        // goes on, since a later chain may yet give a target.
        outcomes.found();
        const RecordPairs& pairs = **answer;
        if (pairs.empty()) {
            log::debug(TARGET, "UD: no records on {} for {}", chain.name, name);
            continue;
        }
        auto content = ud_records_target(pairs);
        if (!content) {
            log::debug(TARGET, "UD: {} has records on {} but none are web-renderable", name, chain.name);
            continue;
        }
        log::info(TARGET, "UD resolved {} on {} -> {}", name, chain.name, debug_text(*content));
        co_return Resolution{RESOLUTION_TTL, std::move(*content), name, "ud"};
    }
    // With Polygon failing and the name unregistered on Base and Ethereum, this is a failed
    // resolution quoting Polygon's error. Had Base held the name without usable records, it would
    // be not found.
    co_return std::unexpected(
        outcomes.answer("Unstoppable Domains", name, ResolverError::not_found(name + " on Unstoppable Domains")));
}

net::Task<UdResolver::ChainAnswer> UdResolver::chain_query(UdChain chain, net::abi::Word token_id) const {
    // A bad endpoint counts as this chain's failure before a client is built for it, so the
    // remaining chains are still asked.
    if (auto fault = net::endpoint_url_error(chain.rpc_url))
        co_return std::unexpected(failed(fmt::format("Invalid {} RPC URL: {}", chain.name, *fault)));
    net::EthRpcClient rpc(chain.rpc_url, rpc_http_);
    auto reader = net::Address::from_hex(chain.proxy_reader);
    if (!reader)
        co_return std::unexpected(
            failed(fmt::format("Invalid ProxyReader address: not 0x and 40 hex digits: {}", chain.proxy_reader)));

    // The answer lists values without their keys, so the list that was sent is kept to pair them
    // by position.
    std::vector<std::string> keys = to_string_vec(RECORD_KEYS);
    auto data = co_await finish_get_data_call(start_eth_call(build_get_data_call(rpc, *reader, keys, token_id)));
    if (!data)
        co_return std::unexpected(
            failed(fmt::format("ProxyReader call failed on {}: {}", chain.name, data.error().display())));
    // A zero owner is how an unregistered name shows up in a successful call, so it ends as an
    // empty optional and not as an error.
    if (data->owner.is_zero()) co_return std::nullopt;
    co_return pair_nonempty_values(keys, data->values);
}

net::Task<ResolveResult> UdResolver::profile_lookup(std::string name) const {
    // The name is one path segment, whatever it holds.
    auto response =
        co_await profile_http_.get(fmt::format("{}/profile/public/{}", profile_api_, net::percent_encode(name)));
    if (!response) co_return std::unexpected(failed("UD API: " + response.error().message));
    // Tested before the general status check, which would otherwise turn an unknown name into a
    // failed resolution.
    if (response->status() == 404) co_return std::unexpected(ResolverError::not_found(name + " via UD API"));
    if (!response->is_success()) co_return std::unexpected(failed("UD API: HTTP " + response->status_text()));
    auto body = co_await response->body();
    if (!body) co_return std::unexpected(failed("UD API parse: " + body.error().message));

    const auto profile = outside_json::parse(*body);
    if (!profile) co_return std::unexpected(failed("UD API parse: " + profile.error()));
    RecordPairs pairs;
    // A profile that is not an object, or has no "records" object, leaves the pairs empty and ends
    // as a missing content hash, not as a parse failure.
    if (profile->is_object()) {
        auto records = profile->find("records");
        if (records != profile->end() && records->is_object()) pairs = ud_api_records(*records);
    }
    if (pairs.empty()) co_return std::unexpected(ResolverError::no_content_hash(name + " (no records via UD API)"));
    auto content = ud_records_target(pairs);
    if (!content)
        co_return std::unexpected(
            ResolverError::no_content_hash(fmt::format("UD API: {} has records but none are web-renderable", name)));
    log::info(TARGET, "UD resolved {} via API -> {}", name, debug_text(*content));
    co_return Resolution{RESOLUTION_TTL, std::move(*content), name, "ud"};
}

net::abi::Word ud_token_id(std::string_view name) { return namehash(unicode_lower(name)); }

std::optional<ContentTarget> ud_records_target(const RecordPairs& pairs) {
    // Preference between kinds is fixed by the order of these steps, but within a kind by the
    // order of the pairs. For redirects a chain answer puts ipfs.redirect_domain.value first, as
    // RECORD_KEYS does, while the profile's sorted keys put browser.redirect_url first.
    if (auto cid = first_value(pairs, {"ipfs.html.value", "dweb.ipfs.hash"})) return Ipfs{*cid};
    if (auto id = first_value(pairs, {"dweb.arweave.hash"})) return Arweave{*id};
    if (auto url = first_value(pairs, {"browser.redirect_url", "ipfs.redirect_domain.value"}))
        return Http{redirect_url(*url)};
    if (auto v4 = first_value(pairs, {"dns.A"})) return Http{"http://" + *v4};
    // An IPv6 literal needs brackets in a URL, so that its colons are not taken for the start of a
    // port.
    if (auto v6 = first_value(pairs, {"dns.AAAA"})) return Http{"http://[" + *v6 + "]"};
    return std::nullopt;
}

RecordPairs ud_api_records(const nlohmann::json& records) {
    RecordPairs pairs;
    for (const auto& [key, value] : records.items()) {
        // The type test must come first, as get_ref throws on a value that is not a string.
        // Numbers, nulls and nested objects are skipped.
        if (value.is_string() && !value.get_ref<const std::string&>().empty())
            pairs.push_back({key, value.get<std::string>()});
    }
    return pairs;
}

ResolverError ChainOutcomes::answer(std::string_view service, std::string_view name, ResolverError not_found) const {
    if (found_ || failures_.empty()) return not_found;
    return ResolverError::resolution_failed(
        fmt::format("not every {} chain answered for {}: {}", service, name, fmt::join(failures_, "; ")));
}

std::vector<std::string> to_string_vec(std::span<const std::string_view> texts) { return {texts.begin(), texts.end()}; }

RecordPairs pair_nonempty_values(const std::vector<std::string>& keys, const std::vector<std::string>& values) {
    RecordPairs pairs;
    for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i)
        if (!values[i].empty()) pairs.push_back({keys[i], values[i]});
    return pairs;
}

std::optional<std::string> first_value(const RecordPairs& pairs, std::initializer_list<std::string_view> keys) {
    // Pairs form the outer loop, so the order of `keys` carries no priority: with pairs b, a and
    // keys a, b the value of b is returned.
    for (const RecordPair& pair : pairs)
        for (std::string_view key : keys)
            if (pair.key == key) return pair.value;
    return std::nullopt;
}

std::string redirect_url(const std::string& value) {
    if (value.starts_with("http://") || value.starts_with("https://")) return value;
    return "https://" + value;
}

}  // namespace nerim::resolver::unstoppable
