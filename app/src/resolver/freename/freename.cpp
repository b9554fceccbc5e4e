/*
 * Resolves names through the Freename web API first and falls back to contracts on several chains.
 * Records from the API are brought into key and value pairs, from which a target is chosen by a
 * fixed order of preference. Names ending in ".kiv" are first tried as an agent card assembled
 * from "kiv-" values, and then like other names. The kind of the API's error steers the fallback,
 * so the lookup must keep "not found" apart from other failures.
 */
#include "resolver/freename/freename.hpp"

#include <charconv>

#include <fmt/format.h>

#include "ascii/ascii.hpp"
#include "log/log.hpp"
#include "net/url_encoding.hpp"
#include "resolver/registry.hpp"
#include "resolver/tld_tables.hpp"

namespace nerim::resolver::freename {
namespace {

constexpr std::string_view TARGET = "nerim::resolver::freename";
constexpr std::uint64_t RESOLUTION_TTL = 300;
constexpr std::chrono::seconds API_TIME_LIMIT{5};

constexpr std::string_view IPFS_LINK = "dnslink=/ipfs/";
constexpr std::string_view IPNS_LINK = "dnslink=/ipns/";
// Does two jobs: a value with this prefix makes the records a card, and the rest of it is the
// card's version.
constexpr std::string_view CARD_MARKER = "kiv-version=";

ResolverError failed(std::string text) { return ResolverError::resolution_failed(std::move(text)); }

// Case-sensitive, and the dot is required: "kiv" alone does not match.
bool is_kiv_name(std::string_view name) { return name.ends_with(".kiv"); }

// A text record that points at IPFS or IPNS content.
std::optional<ContentTarget> txt_target(std::string_view value) {
    const std::string_view text = ascii::trim(value);
    if (text.starts_with(IPFS_LINK)) {
        const auto rest = ascii::trim(text.substr(IPFS_LINK.size()));
        // A link with nothing behind it gives no target: it falls through to the end, as the bare
        // CID test is not tried for it.
        if (!rest.empty()) return Ipfs{std::string(rest)};
    } else if (text.starts_with(IPNS_LINK)) {
        const auto rest = ascii::trim(text.substr(IPNS_LINK.size()));
        if (!rest.empty()) return IpnsPath{std::string(rest)};
    } else if (text.starts_with("Qm") || text.starts_with("bafy")) {
        // A bare CID is known by its first letters alone; the whole trimmed text is passed on.
        return Ipfs{std::string(text)};
    }
    return std::nullopt;
}

// An unsigned 32-bit decimal with at most one leading '+', as a card's version is written.
std::optional<std::uint32_t> card_version(std::string_view text) {
    // from_chars accepts no '+' itself, so one is removed here; "++1" still fails.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t version = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
    // The whole text must be used up: "2" gives 2, while "2x", an empty text and 4294967296 (one
    // too large) give nothing.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return version;
}

// One "kiv-" value applied to the card; values of no known prefix change nothing.
void apply_card_value(std::string_view value, store::AgentManifest& card) {
    // Gives the text after the prefix as a copy, or nothing when the prefix does not match. An
    // empty rest still counts as a match, so the branches below test for it where it matters.
    auto rest_after = [&](std::string_view prefix) -> std::optional<std::string> {
        if (!value.starts_with(prefix)) return std::nullopt;
        return std::string(value.substr(prefix.size()));
    };
    if (auto rest = rest_after(CARD_MARKER)) {
        // The marker with an unreadable version still counts, as version 1.
        card.version = card_version(*rest).value_or(1);
    } else if (auto rest = rest_after("kiv-name=")) {
        // For single fields the last value wins, and this one may even be set to empty. Icon and
        // website ignore empty values, and protocols, capabilities and endpoints are collected in
        // record order.
        card.name = std::move(*rest);
    } else if (auto rest = rest_after("kiv-description=")) {
        card.description = std::move(*rest);
    } else if (auto rest = rest_after("kiv-pricing=")) {
        card.pricing = std::move(*rest);
    } else if (auto rest = rest_after("kiv-owner=")) {
        card.owner = std::move(*rest);
    } else if (auto rest = rest_after("kiv-icon=")) {
        if (!rest->empty()) card.icon = std::move(*rest);
    } else if (auto rest = rest_after("kiv-website=")) {
        if (!rest->empty()) card.website = std::move(*rest);
    } else if (auto rest = rest_after("kiv-protocol=")) {
        if (!rest->empty()) card.protocols.push_back(std::move(*rest));
    } else if (auto rest = rest_after("kiv-cap=")) {
        if (!rest->empty()) card.capabilities.push_back(std::move(*rest));
    } else if (auto rest = rest_after("kiv-endpoint-")) {
        const auto equals = rest->find('=');
        if (equals == std::string::npos) return;
        std::string protocol = rest->substr(0, equals);
        std::string url = rest->substr(equals + 1);
        if (!protocol.empty() && !url.empty())
            card.endpoints.push_back({std::move(protocol), std::move(url), std::nullopt});
    }
}

}  // namespace

std::vector<std::string> default_rpc_urls() { return {DEFAULT_RPC_URLS.begin(), DEFAULT_RPC_URLS.end()}; }

std::vector<FreenameChain> freename_chains(const std::vector<std::string>& rpc_urls) {
    constexpr std::array<std::string_view, 5> names = {"Polygon", "Base", "Aurora", "Cronos", "BSC"};
    std::vector<FreenameChain> chains;
    // Names and URLs are paired by position, so the order of the URLs matters. Three URLs give
    // Polygon, Base and Aurora; a sixth would be ignored.
    for (std::size_t i = 0; i < names.size() && i < rpc_urls.size(); ++i)
        chains.push_back({std::string(names[i]), rpc_urls[i]});
    return chains;
}

net::HttpClientOptions api_client_options() {
    net::HttpClientOptions options;
    options.total_timeout = API_TIME_LIMIT;
    options.max_body_bytes = MAX_API_BYTES;
    return options;
}

FreenameResolver::FreenameResolver(std::string api, std::vector<std::string> rpc_urls, net::HttpClient api_http,
                                   net::HttpClient rpc_http, std::chrono::milliseconds budget)
    : api_(std::move(api)),
      chains_(freename_chains(rpc_urls)),
      api_http_(std::move(api_http)),
      rpc_http_(std::move(rpc_http)),
      budget_(budget) {}

// Wider than owns(): it accepts any TLD outside the common ones, while owns() is limited to
// Freename's own table.
bool FreenameResolver::can_resolve(std::string_view tld) const { return !tld_tables::is_common_tld(tld); }

bool FreenameResolver::owns(std::string_view tld) const { return tld_tables::is_freename_tld(tld); }

net::Task<ResolveResult> FreenameResolver::resolve(std::string name) const {
    log::info(TARGET, "Freename resolving: {}", name);
    auto answer = co_await freename_api_lookup(api_http_, api_, name);
    if (answer) co_return answer;

    // Only a name under Freename's own TLDs may be on a chain without the API knowing it.
    if (answer.error().kind() == ResolverError::Kind::NotFound && !tld_tables::is_freename_tld(tld_of(name))) {
        // Failures of any other kind, such as a timeout, do go on to the chains, even for a TLD
        // that is not Freename's.
        log::debug(TARGET, "Freename API 404 for {} on a non-Freename TLD; skipping on-chain", name);
        co_return answer;
    }
    log::debug(TARGET, "Freename API failed for {}: {}, trying on-chain", name, answer.error().display());
    auto onchain = co_await freename_onchain_lookup(name, chains_, rpc_http_, budget_);
    // When the chains could not settle it either, why the API failed is part of the answer.
    if (!onchain && onchain.error().kind() == ResolverError::Kind::ResolutionFailed &&
        answer.error().kind() == ResolverError::Kind::ResolutionFailed)
        co_return std::unexpected(failed(onchain.error().text() + "; " + answer.error().text()));
    // Otherwise the on-chain result stands alone, whether a target or an error, and the API's
    // error remains in the log.
    co_return onchain;
}

net::Task<ResolveResult> freename_api_lookup(net::HttpClient client, std::string api, std::string name) {
    // Captures `name` by reference, which holds across the co_awaits because the parameter is a
    // copy kept in the coroutine.
    auto not_found = [&] { return std::unexpected(ResolverError::not_found(name + " on Freename")); };
    // "." and ".." would be read as a step through the API's own paths, not as a name.
    if (name == "." || name == "..") co_return not_found();

    auto response = co_await client.get(fmt::format("{}/{}", api, net::percent_encode(name)));
    if (!response) co_return std::unexpected(failed("Freename API error: " + response.error().message));
    // Must come before the general status test. As a plain HTTP failure, a 404 would send names
    // under other TLDs to the chains as well.
    if (response->status() == 404) co_return not_found();
    if (!response->is_success())
        co_return std::unexpected(failed("Freename API returned HTTP " + response->status_text()));
    auto body = co_await response->body();
    if (!body) co_return std::unexpected(failed("Freename JSON parse error: " + body.error().message));
    auto parsed = parse_freename_response(*body);
    if (!parsed) co_return std::unexpected(failed("Freename JSON parse error: " + parsed.error()));

    const RecordPairs pairs = freename_api_records(parsed->data.records);
    const std::string& network = parsed->data.network;
    // The card has priority over a website or IPFS record. Without a card, the name is handled
    // like any other below.
    if (is_kiv_name(name)) {
        if (auto card = freename_agent_card(pairs)) {
            log::info(TARGET, "Freename API resolved {} ({}) → {}", name, network, agent_summary(*card));
            co_return Resolution{RESOLUTION_TTL, Agent(std::move(*card)), name, "freename"};
        }
    }
    if (auto content = freename_records_target(pairs)) {
        log::info(TARGET, "Freename API resolved {} ({}) → {}", name, network, debug_text(*content));
        co_return Resolution{RESOLUTION_TTL, std::move(*content), name, "freename"};
    }
    co_return std::unexpected(ResolverError::no_content_hash("No web-renderable records for Freename domain: " + name));
}

RecordPairs freename_api_records(const std::vector<ApiRecord>& records) {
    RecordPairs pairs;
    for (const ApiRecord& record : records) {
        if (record.value.empty()) continue;
        // The record's own key wins; without one, a type "A" gives "record.A.0", the form that
        // freename_records_target looks for. A record with neither is kept under an empty key,
        // since the agent card is read from values alone.
        std::string key = record.key && !record.key->empty() ? *record.key
                          : record.type                      ? fmt::format("record.{}.0", *record.type)
                                                             : std::string();
        pairs.push_back({std::move(key), record.value});
    }
    return pairs;
}

std::optional<ContentTarget> freename_records_target(const RecordPairs& pairs) {
    using unstoppable::first_value;
    // The order is the preference: IPFS content, then a website redirect, then an address record,
    // then text records.
    if (auto cid = first_value(pairs, {"token.IPFS.0", "dweb.ipfs.hash"})) return Ipfs{*cid};
    if (auto url = first_value(pairs, {"redirect.WEBSITE.0"})) return Http{unstoppable::redirect_url(*url)};
    if (auto address = first_value(pairs, {"record.A.0"})) return Http{"http://" + *address};
    for (const RecordPair& pair : pairs) {
        // Several text records can share this key, and the first may hold something unrelated, so
        // they are tried in turn until one gives a target.
        if (pair.key != "record.TXT.0") continue;
        if (auto content = txt_target(pair.value)) return content;
    }
    return std::nullopt;
}

std::optional<ContentTarget> freename_onchain_target(std::string_view name, const RecordPairs& pairs) {
    // The same choice as in the API lookup: a card first for ".kiv" names, then the ordinary
    // records.
    if (is_kiv_name(name)) {
        if (auto card = freename_agent_card(pairs)) return Agent(std::move(*card));
    }
    return freename_records_target(pairs);
}

std::optional<store::AgentManifest> freename_agent_card(const RecordPairs& pairs) {
    // Views into `pairs`, with no copies; text that ends up in the card is copied by
    // apply_card_value.
    std::vector<std::string_view> values;
    for (const RecordPair& pair : pairs) {
        // White space goes first, then quotes at both ends, so that a quoted value still starts
        // with its prefix. Spaces inside the quotes stay.
        std::string_view value = ascii::trim(pair.value);
        while (value.starts_with('"')) value.remove_prefix(1);
        while (value.ends_with('"')) value.remove_suffix(1);
        values.push_back(value);
    }
    // The marker may be in any record, so all values are searched before a card is begun; other
    // "kiv-" values alone do not make one.
    if (std::ranges::none_of(values, [](std::string_view v) { return v.starts_with(CARD_MARKER); }))
        return std::nullopt;

    store::AgentManifest card;
    card.version = 1;
    card.verified = false;
    card.manifest_status = "legacy";
    // Nine characters is the least that can matter: "kiv-name=" and "kiv-icon=" are that long, and
    // "kiv-cap=" has eight but needs at least one more.
    for (std::string_view value : values)
        if (value.size() >= 9) apply_card_value(value, card);
    return card;
}

}  // namespace nerim::resolver::freename
