/*
 * Resolves a ".kiv" name by reading its records from contracts on Polygon and choosing one answer
 * from them. The name is lower-cased and checked, then the configured endpoints are tried in turn:
 * one attempt gathers a KivRecords from a single endpoint, so records of different endpoints are
 * not mixed. A failed attempt moves on to the next endpoint, while an unregistered name ends the
 * search. The first set of records read is then turned into content, an agent card or a web
 * address. The resolver holds settings and HTTP clients but stores no answers.
 */
#include "resolver/kiv/kiv.hpp"

#include <algorithm>
#include <tuple>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "ascii/ascii.hpp"
#include "log/log.hpp"
#include "net/eth_rpc.hpp"
#include "net/url.hpp"
#include "resolver/contenthash.hpp"
#include "resolver/contract_calls.hpp"
#include "resolver/kiv/kiv_manifest.hpp"

namespace nerim::resolver::kiv {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view TARGET = "nerim::resolver::kiv";
constexpr std::string_view SUFFIX = ".kiv";

std::unexpected<ResolverError> failed(std::string text) {
    return std::unexpected(ResolverError::resolution_failed(std::move(text)));
}

// Every answer of the resolver has this form.
ResolveResult kiv_http_resolution(std::string name, ContentTarget content) {
    return Resolution{RESOLUTION_TTL, std::move(content), std::move(name), "kiv"};
}

// One text record; a failed lookup reads as an empty record.
net::Task<std::string> kiv_text_record(net::EthRpcClient rpc, net::Address resolver, Node node, std::string_view key) {
    // The key is only a view that must outlive the coroutine; the callers pass constants from
    // KIV_TEXT_KEYS.
    auto value = co_await finish_text_call(start_eth_call(build_text_call(std::move(rpc), resolver, node, key)));
    co_return value ? std::move(*value) : std::string();
}

// Capitals are refused, so the name has to be lower-cased before the check. A dot is refused too,
// which keeps names to one label: "a.b.kiv" is not valid.
bool is_label_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// A web address as the "url" record gives it: a bare host gets "https://".
std::string web_address(const std::string& url) {
    if (url.starts_with("http://") || url.starts_with("https://")) return url;
    return "https://" + url;
}

}  // namespace

std::vector<std::string> default_rpc_urls() {
    return {DEFAULT_POLYGON_RPC_URLS.begin(), DEFAULT_POLYGON_RPC_URLS.end()};
}

bool is_valid_kiv_name(std::string_view name) {
    // The bounds are the 4 bytes of ".kiv" plus a label of 1 to 63 bytes: "a.kiv" has 5 and just
    // passes, while ".kiv" has 4 and fails.
    if (name.size() < 5 || name.size() > 67 || !name.ends_with(SUFFIX)) return false;
    return std::ranges::all_of(name.substr(0, name.size() - SUFFIX.size()), is_label_byte);
}

std::expected<net::Address, std::string> parse_kiv_address(std::string_view text) {
    if (text.empty()) return std::unexpected("no address is set");
    if (text.starts_with("0x")) text.remove_prefix(2);
    if (text.size() != 40 || !std::ranges::all_of(text, ascii::is_hex_digit))
        return std::unexpected("expected an optional \"0x\" and 40 hexadecimal digits");
    // The checks above leave exactly 40 hexadecimal digits, so the result is dereferenced without
    // a test.
    return *net::Address::from_hex("0x" + std::string(text));
}

store::AgentManifest onchain_agent_card(const std::string& name, const KivRecords& records,
                                        std::optional<std::string> note) {
    // An empty record means "not set", which the card shows as an absent field rather than as an
    // empty text.
    auto non_empty = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional(text); };
    store::AgentManifest card;
    card.version = 3;
    card.name = records.name.empty() ? name : records.name;
    card.description = non_empty(records.description);
    // The endpoints come in protocol order with at most one per protocol, so comparing with the
    // last entry is enough to list each protocol once.
    for (const auto& endpoint : records.endpoints)
        if (card.protocols.empty() || card.protocols.back() != endpoint.protocol)
            card.protocols.push_back(endpoint.protocol);
    card.endpoints = records.endpoints;
    if (records.owner) card.owner = records.owner->checksummed();
    card.icon = non_empty(records.avatar);
    card.website = non_empty(records.url);
    // Records alone carry no manifest signature to check, so this card is not marked verified.
    card.verified = false;
    card.manifest_uri = non_empty(records.manifest_uri);
    // A note is passed when a manifest exists but could not be fetched; without one the name has
    // no manifest at all.
    card.manifest_status = note ? "unavailable" : "none";
    card.note = std::move(note);
    return card;
}

KivResolver::KivResolver(KivSettings settings, net::HttpClient manifest_client, net::HttpClient rpc_http)
    : settings_(std::move(settings)), manifest_client_(std::move(manifest_client)), rpc_http_(std::move(rpc_http)) {}

net::Task<ResolveResult> KivResolver::resolve(std::string received) const {
    // Capitals and look-alikes such as the Kelvin sign name the same token as their small letters.
    const std::string name = unicode_lower(received);
    if (!is_valid_kiv_name(name)) co_return std::unexpected(ResolverError::not_found("Not a valid .kiv name: " + name));

    // Keeps the failure of the latest endpoint for the caller. With no endpoint configured the
    // loop does not run, and the error carries just the name.
    std::optional<ResolverError> last_error;
    for (const auto& url : settings_.rpc_urls) {
        auto records = co_await read_kiv_records(url, name);
        if (records) co_return co_await choose(name, std::move(*records));
        // The registry's own word that the name is free settles it; no other endpoint is asked.
        if (records.error().kind() == ResolverError::Kind::NotFound) co_return std::unexpected(records.error());
        log::warn(TARGET, "KIV: {}", records.error().display());
        last_error = std::move(records.error());
    }
    co_return std::unexpected(last_error.value_or(ResolverError::resolution_failed(name)));
}

net::Task<std::expected<KivRecords, ResolverError>> KivResolver::read_kiv_records(std::string url,
                                                                                  std::string name) const {
    // Log lines and error texts use this display form instead of the configured URL.
    const std::string shown = net::url_for_display(url);
    if (auto invalid = net::endpoint_url_error(url))
        co_return failed(fmt::format("Invalid Polygon RPC URL {}: {}", shown, *invalid));
    const net::EthRpcClient rpc(url, rpc_http_);
    // The address is parsed on each attempt, so a bad setting shows up as a failure of every
    // endpoint and not as "not found".
    auto registry = parse_kiv_address(settings_.registry_address);
    if (!registry) co_return failed(fmt::format("bad registry address: {}", registry.error()));
    const Node node = ens_namehash(name);
    const net::abi::Word& token_id = node;  // the node's bytes read as a big-endian number

    auto resolver = co_await finish_resolver_call(start_eth_call(build_resolver_of_call(rpc, *registry, token_id)));
    if (!resolver) co_return failed(fmt::format("resolverOf failed on {}: {}", shown, resolver.error().display()));
    // A zero address is the registry's answer for a name it does not know. It must stay NotFound,
    // the one kind that stops resolve from asking further endpoints.
    if (resolver->is_zero())
        co_return std::unexpected(ResolverError::not_found(name + " is not registered on the kiv registry"));

    KivRecords records;
    // A name without an owner makes ownerOf revert; either way the owner stays unknown.
    auto owner = co_await finish_resolver_call(start_eth_call(build_owner_of_call(rpc, *registry, token_id)));
    if (owner && !owner->is_zero()) records.owner = *owner;

    auto contenthash = co_await finish_contenthash_call(start_eth_call(build_contenthash_call(rpc, *resolver, node)));
    // The content hash ranks first in choose. Reading a failed call as "no content hash" would
    // quietly hand out a lower-ranked answer, so the whole attempt fails and the next endpoint is
    // asked.
    if (!contenthash)
        co_return failed(fmt::format("{} failed on {}: {}", "contenthash", shown, contenthash.error().display()));
    records.contenthash = std::move(*contenthash);

    auto manifest_uri = co_await finish_text_call(start_eth_call(build_agent_manifest_call(rpc, *resolver, node)));
    // Fails the attempt for the same reason: without the URI, choose would pass over a manifest
    // that exists.
    if (!manifest_uri)
        co_return failed(fmt::format("{} failed on {}: {}", "agentManifest", shown, manifest_uri.error().display()));
    records.manifest_uri = std::move(*manifest_uri);

    // The four lookups run at the same time and their results come back as one tuple in the order
    // of the operands. That order must match both KIV_TEXT_KEYS and the tie below, or the texts
    // land in the wrong fields.
    auto texts = (kiv_text_record(rpc, *resolver, node, KIV_TEXT_KEYS[0]) &&
                  kiv_text_record(rpc, *resolver, node, KIV_TEXT_KEYS[1]) &&
                  kiv_text_record(rpc, *resolver, node, KIV_TEXT_KEYS[2]) &&
                  kiv_text_record(rpc, *resolver, node, KIV_TEXT_KEYS[3]));
    std::tie(records.url, records.name, records.description, records.avatar) = co_await std::move(texts);

    // One call after another keeps the endpoints in protocol order. A failed call and an empty
    // answer are both skipped, so one missing endpoint does not cost the name its other records.
    for (auto protocol : KIV_ENDPOINT_PROTOCOLS) {
        auto endpoint =
            co_await finish_text_call(start_eth_call(build_agent_endpoint_call(rpc, *resolver, node, protocol)));
        if (endpoint && !endpoint->empty())
            records.endpoints.push_back({std::string(protocol), std::move(*endpoint), std::nullopt});
    }
    co_return records;
}

net::Task<ResolveResult> KivResolver::choose(std::string name, KivRecords records) const {
    // Each step either answers or leaves the name to the next one. An undecodable content hash is
    // only logged, so a manifest or the other records can still serve the name.
    if (!records.contenthash.empty()) {
        auto content = decode_contenthash(records.contenthash);
        if (content) {
            log::info(TARGET, "KIV resolved {} \u2192 {}", name, debug_text(*content));
            co_return kiv_http_resolution(std::move(name), std::move(*content));
        }
        log::warn(TARGET, "KIV: contenthash for {} not decodable: {}", name, content.error());
    }
    // This branch settles the name even when the manifest cannot be fetched: the card is then
    // built from the on-chain records and carries a note.
    if (!records.manifest_uri.empty()) {
        // Named first: GCC 12 destroys a braced temporary argument of a coroutine twice.
        ManifestSources sources{manifest_client_, settings_.manifest_gateways};
        auto card = co_await kiv_manifest_card(std::move(sources), name, records);
        co_return kiv_http_resolution(std::move(name), Agent(std::move(card)));
    }
    // A card needs at least an endpoint, a name or a description. A "url" alone becomes a plain
    // web address, and an avatar alone counts as no records.
    if (records.endpoints.empty() && records.name.empty() && records.description.empty()) {
        if (!records.url.empty()) co_return kiv_http_resolution(std::move(name), Http{web_address(records.url)});
        co_return std::unexpected(
            ResolverError::no_content_hash(name + " is registered on the kiv registry but has no records yet"));
    }
    log::info(TARGET, "KIV resolved {} \u2192 agent card from on-chain records", name);
    // No note is given, so the card's manifest status reads "none".
    auto card = onchain_agent_card(name, records);
    co_return kiv_http_resolution(std::move(name), Agent(std::move(card)));
}

}  // namespace nerim::resolver::kiv
